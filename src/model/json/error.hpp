#pragma once
// The failure value of every JSON reader and writer of the system.

#include <cstdint>
#include <string>

namespace nv::json {

struct JsonError {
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
