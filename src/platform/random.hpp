#pragma once
// The operating system's random source, for secrets (access tokens) rather
// than for reproducible randomness, and the comparison that goes with them.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "platform/error.hpp"

namespace nv {

// Fills `out` from the kernel's random source (getrandom). Blocks only until
// the kernel's pool is first initialised, early at boot. Thread-safe.
std::expected<void, Error> fill_random(std::span<std::byte> out);

// Equality of two texts whose time does not depend on where they differ, so
// a client cannot find a secret byte by byte from reply times. Texts of
// different lengths compare unequal at once: lengths are not secret here.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace nv
