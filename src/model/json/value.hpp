#pragma once
// The JSON value tree and the text helpers every reader, writer and message
// shares.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/json/error.hpp"
#include "model/json/names.hpp"

namespace nv::json {

// Objects keep their keys in ascending byte order and hold each key once; a
// number is an unsigned integer, a negative integer or a double.
using Value = nlohmann::json;

// Arrays and objects nested deeper than this are refused by the parsers.
inline constexpr std::size_t max_depth = 128;

// The one nesting rule of every JSON reader of the system (the engine's text
// parser and tree reader, the command decoder, the server's request parser):
// a parser that counts as it goes may open another array or object while
// fewer than max_depth are open around it ("recursion limit exceeded"
// otherwise).
constexpr bool nesting_allows(std::size_t open_levels) {
  return open_levels < max_depth;
}
// Levels of arrays and objects in `v` (0 for a scalar), counted without
// recursion so that a hostile tree cannot exhaust the stack; counting stops
// once it passes `limit`.
std::size_t nesting_depth(const Value& v, std::size_t limit = max_depth);
// True when `v` nests arrays and objects deeper than `limit` levels.
inline bool nesting_exceeds(const Value& v, std::size_t limit = max_depth) {
  return nesting_depth(v, limit) > limit;
}

// Parses JSON text into a value tree. Only white space may follow the value.
// A key given twice keeps its later value. Failures carry line and column:
// "trailing characters", "recursion limit exceeded", "EOF while parsing a
// value", ...
std::expected<Value, JsonError> parse(std::string_view text);

// The text of an unexpected value inside reader messages: "unit value",
// "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string found_text(const Value& v);
std::string found_double(double d);  // "floating point `2.0`"
std::string found_string(std::string_view s);

// Shortest text that reads back as the same value. Whole values keep ".0";
// NaN and infinities give "NaN", "inf", "-inf" (callers decide how to write
// them, JSON has no spelling for them).
void append_shortest(std::string& out, double d);
void append_shortest(std::string& out, float f);
// The same in plain decimal notation (no exponent), as messages show numbers.
std::string plain_decimal(double d);

// Appends s as a JSON string with quotes. Refuses (returns false, appends
// nothing) text that is not valid UTF-8, which no JSON reader would take back.
bool append_quoted(std::string& out, std::string_view s);
bool valid_utf8(std::string_view s);

}  // namespace nv::json
