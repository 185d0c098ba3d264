#pragma once
// The failure value of every JSON reader and writer of the system.

#include <cstdint>
#include <string>
#include <string_view>

namespace nv::json {

// What kind of failure a JsonError is, for callers that react to some kinds
// (all of them read the message unchanged).
enum class JsonErrorKind : std::uint8_t {
  syntax,           // the text is not JSON, or is nested too deep ("trailing characters", ...)
  invalid_type,     // "invalid type: <found>, expected <what>"
  invalid_value,    // "invalid value: ..." (a number outside its field, a map of several keys)
  invalid_length,   // "invalid length <n>, expected <what>"
  missing_field,    // "missing field `k`"
  duplicate_field,  // "duplicate field `k`"
  unknown_field,    // "unknown field `k`, ..."
  unknown_variant,  // "unknown variant `v`, ..."
  refused,          // a record's own check refused the value, or a writer refused to write
};

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::syntax;
  // The reader's own text, exactly as users read it ("missing field `tempo`").
  std::string message;
  // Where the mapper stood when it failed ("notes[3].edits.gain_db"); empty at
  // the top level and for syntax errors. Kept apart from the message because
  // several callers must show the message unchanged.
  std::string path;
  // 1-based position in the JSON text; 0 when the reader worked on a value
  // tree and so knows no position.
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // The message, followed by " at line L column C" when a position is known.
  std::string text() const;
};

}  // namespace nv::json
