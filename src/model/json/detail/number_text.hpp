#pragma once
// The shortest text of a number written into a buffer of the caller's, for
// writers that put a value together with what comes before it: the same
// characters as append_shortest (value.hpp) appends.

#include <cstddef>

namespace nv::json::detail {

// The most characters shortest_text writes.
inline constexpr std::size_t kShortestTextMax = 64;

// Writes the text into `out` (room for kShortestTextMax characters) and
// answers its length.
std::size_t shortest_text(char* out, double d);
std::size_t shortest_text(char* out, float f);

}  // namespace nv::json::detail
