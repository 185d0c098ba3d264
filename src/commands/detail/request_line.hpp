#pragma once
// Text handling of the command server's request lines: UTF-8 validity, the
// trimming of white space and a JSON parse that bounds nesting and reports
// the parser's message instead of throwing.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nv::detail {

// Deeper values are refused: writing them back out recurses once per level.
inline constexpr std::size_t max_json_depth = 128;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` (valid UTF-8) without Unicode white space (the White_Space property:
// tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) at either end.
std::string_view trim_unicode_space(std::string_view text);

// One JSON value filling `text`. The error is the parser's message, giving
// line and column, or the nesting limit.
std::expected<nlohmann::json, std::string> parse_json_limited(std::string_view text);

}  // namespace nv::detail
