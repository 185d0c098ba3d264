/*
 * Pins the display text of storage errors: to_string joins a kind's prefix and its message, and
 * display writes the same form into a string the caller already holds. A table covers errors built
 * from plain strings and from a version number. JSON errors then go in as the reader's own error
 * type and must gain their line and column.
 */
#include "model/storage/storage_error.hpp"

#include <gtest/gtest.h>

#include "model/json/json.hpp"

namespace nv {
namespace {

TEST(StorageError, DisplayTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // 4294967295 is the largest 32-bit unsigned value, so a trip through a signed int would show up
  // as -1. With an empty message the prefix keeps its colon and trailing space.
  const Case cases[] = {
      {"io", to_string(ProjectError::io("No such file or directory")),
       "io: No such file or directory"},
      {"zip", to_string(ProjectError::zip("Not a zip archive")), "zip: Not a zip archive"},
      {"json", to_string(ProjectError::json("missing field `tempo` at line 3 column 1")),
       "json: missing field `tempo` at line 3 column 1"},
      {"malformed", to_string(ProjectError::malformed("no project.json")),
       "malformed: no project.json"},
      {"schema version", to_string(ProjectError::unsupported_schema_version(3)),
       "unsupported schema version 3"},
      {"schema version max", to_string(ProjectError::unsupported_schema_version(4294967295u)),
       "unsupported schema version 4294967295"},
      {"audio io", to_string(AudioError::io("Permission denied")), "io: Permission denied"},
      {"audio wav", to_string(AudioError::wav("bad header")), "wav: bad header"},
      {"audio decode", to_string(AudioError::decode("no audio stream")), "decode: no audio stream"},
      {"audio unsupported empty", to_string(AudioError::unsupported("")), "unsupported: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(StorageError, WrapsTheJsonReadersMessageWithItsPosition) {
  json::JsonError e;
  e.message = "missing field `tempo`";
  e.line = 4;
  e.column = 1;
  EXPECT_EQ(to_string(ProjectError::json(e)), "json: missing field `tempo` at line 4 column 1");
  // Columns count from 1: on the second line `1` stands in column 8 and the stray `2`, where a
  // comma or brace was due, in column 10.
  auto parsed = json::parse("{\n  \"a\": 1 2");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(to_string(ProjectError::json(parsed.error())),
            "json: expected `,` or `}` at line 2 column 10");
}

TEST(StorageError, DisplayAppendsToSink) {
  std::string sink = "song.nvp: ";
  display(ProjectError::malformed("no project.json"), sink);
  EXPECT_EQ(sink, "song.nvp: malformed: no project.json");
}

}  // namespace
}  // namespace nv
