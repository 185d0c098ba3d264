/*
 * Pins down the conversion between note numbers and their text in both directions. The first test
 * feeds fixed strings to the parser and expects a number or no value. The second prints numbers,
 * then parses the printed text again, so a change to either function that breaks their agreement
 * shows up there.
 */
#include "model/music/note_name.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace nv {
namespace {

TEST(NoteNames, Parse) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::int32_t> note;
  };
  // C4 is 60 and an octave is 12 notes, so a note is 12 * (octave + 1) plus the semitone of its
  // letter. E-178956972 gives 12 * -178956971 + 4 = -2147483648, which still fits, while octave
  // 2147483647 fits in 32 bits but its note does not.
  const Case cases[] = {
      {"C4", "C4", 60},
      {"A4", "A4", 69},
      {"lower-case sharp", "c#4", 61},
      {"flat", "Db4", 61},
      {"B flat", "Bb3", 58},
      {"C flat", "Cb4", 59},
      {"negative octave", "C-1", 0},
      {"B sharp", "B#3", 60},
      {"plus sign", "C+4", 60},
      {"spaces around", " c4 ", 60},
      {"unicode spaces around", "\u3000\u00a0C4\u2003\t", 60},
      {"lowest B", "B-2", -1},
      {"H is no note", "H4", std::nullopt},
      {"bare letter", "C", std::nullopt},
      {"bare sharp", "C#", std::nullopt},
      {"space inside", "C 4", std::nullopt},
      {"double sharp", "C##4", std::nullopt},
      {"capital B is no accidental", "CB4", std::nullopt},
      {"empty", "", std::nullopt},
      {"only spaces", "  ", std::nullopt},
      {"sign alone", "C-", std::nullopt},
      {"two signs", "C+-4", std::nullopt},
      {"fraction", "C4.5", std::nullopt},
      {"octave beyond 32 bits", "C2147483648", std::nullopt},
      {"note beyond 32 bits", "C2147483647", std::nullopt},
      {"lowest note", "E-178956972", std::numeric_limits<std::int32_t>::min()},
      {"broken utf-8 after", "C4\xe3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_note_name(c.text), c.note);
  }
}

TEST(NoteNames, PrintAndReadBack) {
  struct Case {
    std::int32_t note;
    const char* text;
  };
  const Case cases[] = {{60, "C4"},  {61, "C#4"}, {70, "A#4"}, {0, "C-1"},
                        {-1, "B-2"}, {127, "G9"}, {12, "C0"},  {-13, "B-3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(note_name(c.note), c.text);
  }
  // Both ends of the integer range must survive printing, and -12 and 11 sit at octave edges below
  // zero.
  const std::int32_t extremes[] = {std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max(), -12, 11};
  for (std::int32_t n : extremes) {
    SCOPED_TRACE(n);
    EXPECT_EQ(parse_note_name(note_name(n)), n);
  }
  for (std::int32_t n = -300; n <= 300; ++n) ASSERT_EQ(parse_note_name(note_name(n)), n) << n;
}

}  // namespace
}  // namespace nv
