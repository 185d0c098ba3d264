#pragma once
// The note-detection algorithm of a source, with its stored names. The JSON
// reader calls `algorithm_from_name` for the strict form; commands reading a
// name typed by a user call `parse_algorithm_name` (after handling "auto" and
// "automatic" themselves). Pure functions; safe on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace nv {

enum class Algorithm : std::uint8_t {
  universal = 0,
  percussive = 1,
  percussive_pitched = 2,
  melodic = 3,
  poly_sustain = 4,
  poly_decay = 5,
};

// Indexed by the enumeration's value; also the order in which error texts list them.
inline constexpr std::array<std::string_view, 6> algorithm_names{
    "universal", "percussive", "percussive_pitched", "melodic", "poly_sustain", "poly_decay"};

std::string_view algorithm_name(Algorithm algorithm);

// Exact, case-sensitive match of one of the six names; any other text fails
// with "unknown variant `<text>`, expected one of `universal`, ..., `poly_decay`".
std::expected<Algorithm, Error> algorithm_from_name(std::string_view name);

// Lenient reading of a typed name: ASCII letters lower-cased, blanks and
// hyphens read as underscores, and "polyphonic_sustain"/"polyphonic_decay"
// accepted as aliases. Nothing is trimmed. None when it names no algorithm.
std::optional<Algorithm> parse_algorithm_name(std::string_view text);

}  // namespace nv
