#pragma once
// The command server's JSON parse of request lines: it bounds nesting and
// reports the parser's message instead of throwing. UTF-8 checks and
// trimming are in platform/unicode_text.hpp.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nv::detail {

// Deeper values are refused: writing them back out recurses once per level.
inline constexpr std::size_t max_json_depth = 128;

// One JSON value filling `text`. The error is the parser's message, giving
// line and column, or the nesting limit.
std::expected<nlohmann::json, std::string> parse_json_limited(std::string_view text);

}  // namespace nv::detail
