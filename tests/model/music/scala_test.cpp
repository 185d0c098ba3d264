/*
 * Checks the readers and writers for two text formats, scale files and keyboard mappings.
 * Table-driven cases feed text to a parser and compare the resulting fields, or the exact error
 * message on failure. Writer tests compare the text produced, then pass it back to the parser,
 * because what a writer accepts has to be readable again. Both formats share the limit of 4096
 * entries, and it is tested on each side of the boundary. Lossy points, such as six written
 * decimals and the dropped first step, are stated as expectations.
 */
#include "model/music/scala.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/music/scale_catalogue.hpp"

namespace nv {
namespace {

std::vector<double> cents_of(const Scale& scale) {
  std::vector<double> out;
  for (const ScaleStep& step : scale.steps) out.push_back(step.cents);
  return out;
}

// Turns the ratio n/d into cents, with 1200 to the octave: 3/2 gives 1200 * log2(1.5), about
// 701.955.
double cents(double n, double d) {
  return 1200.0 * std::log2(n / d);
}

// Files as a scale archive holds them, written by hand from the published
// format: "!" comments, a description, the count, then one pitch per line as
// cents (with a dot) or a ratio (integers are ratios n/1), text after a value
// being a label.
struct Readable {
  const char* name;
  std::string text;
  const char* scale_name;
  // Starts with a 0 that stands on no line of the file, since the reader supplies it. The last
  // pitch line is absent here because it becomes the period, so a file with a count of 12 gives 12
  // steps: the implied 0 and the first 11 pitches.
  std::vector<double> steps;
  // In cents, taken from the last counted pitch, so 2/1 gives 1200 and 3/1 gives about 1901.955.
  double period;
};

// The table is a function-local static, built at the first call, so the returned reference stays
// valid after the function ends. Steps are listed in file order: the case with -5.0 and .5 expects
// 0, -5, 0.5, with no sorting.
const std::vector<Readable>& readable_files() {
  static const std::vector<Readable> files{
      {"quarter-comma meantone with labels and ratios",
       "! meanquar.scl\n"
       "!\n"
       "1/4-comma meantone scale. Pietro Aaron's temp. (1523). 6/5 beats twice 3/2\n"
       " 12\n"
       "!\n"
       " 76.04900\n"
       " 193.15686\n"
       " 310.26471\n"
       " 5/4\n"
       " 503.42157\n"
       " 579.47057\n"
       " 696.57843\n"
       " 25/16\n"
       " 889.73529\n"
       " 1006.84314\n"
       " 1082.89214\n"
       " 2/1\n",
       "1/4-comma meantone scale. Pietro Aaron's temp. (1523). 6/5 beats twice 3/2",
       {0, 76.049, 193.15686, 310.26471, cents(5, 4), 503.42157, 579.47057, 696.57843,
        cents(25, 16), 889.73529, 1006.84314, 1082.89214},
       1200},
      {"just pentatonic with CRLF line ends, tabs and an integer octave",
       "! pent_just.scl\r\n"
       "!\r\n"
       "Just pentatonic\r\n"
       "5\t! notes\r\n"
       "!\r\n"
       "9/8\tmajor whole tone\r\n"
       "5/4 major third\r\n"
       "\t3/2   perfect fifth\r\n"
       "5/3\r\n"
       "2\r\n",
       "Just pentatonic",
       {0, cents(9, 8), cents(5, 4), cents(3, 2), cents(5, 3)},
       1200},
      {"comments among the pitches and no final line feed",
       "!\n!\nJust\n 2\n! the fifth comes next\n 3/2\n!\n 2/1",
       "Just",
       {0, cents(3, 2)},
       1200},
      {"tritave scale with cents of every form",
       "! bp.scl\n"
       "Bohlen-Pierce, equal-tempered\n"
       "4\n"
       " 146.304\n"
       " +292.608 plus sign\n"
       " 438.91e0\n"
       " 3/1\n",
       "Bohlen-Pierce, equal-tempered",
       {0, 146.304, 292.608, 438.91},
       cents(3, 1)},
      {"negative cents and a fraction without a leading digit",
       "neg\n3\n-5.0\n.5\n1200.\n",
       "neg",
       {0, -5.0, 0.5},
       1200},
      {"empty description gives the name Scala", "! nameless\n\n 1\n 2/1\n", "Scala", {0}, 1200},
      {"count with a leading plus and trailing words; lines after the last pitch are not read",
       "x\n+2 notes\n700.0\n1200.0\n this line is not a pitch\n",
       "x",
       {0, 700},
       1200},
      {"description keeps inner blanks and is trimmed",
       "  Two   words  \n1\n2/1\n",
       "Two   words",
       {0},
       1200},
  };
  return files;
}

TEST(ParseScl, ReadsArchiveFiles) {
  for (const Readable& c : readable_files()) {
    SCOPED_TRACE(c.name);
    // The tonic is an argument rather than something in the file. A nonzero 5 shows that it is
    // passed through and not left at a default.
    const auto scale = parse_scl(c.text, 5);
    ASSERT_TRUE(scale) << scale.error().message;
    EXPECT_EQ(scale->name, c.scale_name);
    EXPECT_EQ(scale->tonic, 5);
    EXPECT_EQ(scale->tonic_offset_cents, 0);
    EXPECT_FALSE(scale->non_cyclic);
    EXPECT_TRUE(scale->stretch_curve.empty());
    EXPECT_NEAR(scale->period_cents, c.period, 1e-9);
    // Has to be a fatal check, because the loop below indexes both vectors by the same counter and
    // would run past the end of the shorter one.
    ASSERT_EQ(scale->steps.size(), c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(scale->steps[i].cents, c.steps[i], 1e-9);
      EXPECT_EQ(scale->steps[i].kind, DegreeKind::primary);
      EXPECT_TRUE(scale->steps[i].name.empty());
    }
  }
}

TEST(ParseScl, ErrorTextsAndLimits) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // The 4096 pitches are 1.0 to 4096.0. The last becomes the period and the other 4095 join the
  // implied 0, so the result holds 4096 steps with a period of 4096.0, as checked at the end of
  // the test.
  std::string at_limit = "big\n4096\n";
  for (int i = 1; i <= 4096; ++i) at_limit += std::to_string(i) + ".0\n";
  // A dot decides how a pitch is read, and with it which message comes out: "1e999." fails as
  // cents, while "nan" and "inf/1" have no dot and fail as ratios. 1e300/1e-300 has two finite
  // parts, but the quotient 1e600 exceeds a double. A blank line is not skipped in this format: in
  // the count's place it means a missing count, in a pitch's place an empty pitch.
  const Case cases[] = {
      {"nothing", "", "missing description"},
      {"comments only", "! a\n! b\n", "missing description"},
      {"no count line", "name\n", "missing note count"},
      {"empty count line", "name\n\n1\n2/1\n", "missing note count"},
      {"count in letters", "name\nfive\n", "bad note count"},
      {"negative count", "name\n-5\n", "bad note count"},
      {"count with a fraction", "name\n2.5\n", "bad note count"},
      {"count past 64 bits", "name\n99999999999999999999\n", "bad note count"},
      {"count above the limit", "name\n4097\n", "too many notes"},
      {"zero count", "name\n0\n", "empty scale"},
      {"text ends before the pitches", "name\n3\n100.0\n200.0\n", "missing pitch line"},
      {"empty pitch line", "name\n2\n100.0\n\n1200.0\n", "empty pitch"},
      {"white space only pitch line", "name\n1\n \t \n", "empty pitch"},
      {"two decimal points", "name\n1\n1.2.3\n", "bad cents 1.2.3"},
      {"cents with letters", "name\n1\n12.5ct\n", "bad cents 12.5ct"},
      {"cents far past a double", "name\n1\n1e999.\n", "bad cents 1e999."},
      {"ratio 0/1", "name\n1\n0/1\n", "non positive ratio"},
      {"negative ratio", "name\n1\n-3/2\n", "non positive ratio"},
      {"zero denominator", "name\n1\n3/0\n", "non positive ratio"},
      {"two slashes", "name\n1\n3//2\n", "bad ratio"},
      {"ratio with letters", "name\n1\nthree/2\n", "bad ratio"},
      {"empty denominator", "name\n1\n3/\n", "bad ratio"},
      {"infinite numerator", "name\n1\ninf/1\n", "bad ratio"},
      {"not-a-number numerator", "name\n1\nnan\n", "bad ratio"},
      {"quotient overflows", "name\n1\n1e300/1e-300\n", "bad ratio"},
      {"first failure ends the read", "name\n2\n3//2\n1.2.3\n", "bad ratio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scale = parse_scl(c.text, 0);
    // Stops the case here on an unexpected success, since there would be no error to read the
    // message from.
    ASSERT_FALSE(scale);
    EXPECT_EQ(scale.error().message, c.error);
  }
  const auto largest = parse_scl(at_limit, 0);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->steps.size(), 4096u);
  EXPECT_EQ(largest->period_cents, 4096.0);
}

TEST(WriteScl, ChromaticText) {
  std::string expected =
      "! Chromatic.scl\n"
      "!\n"
      "Chromatic\n"
      " 12\n"
      "!\n";
  // Starts at 100 because the tonic gets no line, and runs to 1200, which is the period. That
  // makes twelve lines, matching the count in the header.
  for (int c = 100; c <= 1200; c += 100) expected += " " + std::to_string(c) + ".000000\n";
  EXPECT_EQ(*write_scl(chromatic_scale()), expected);
}

TEST(WriteScl, NamesAndFirstStep) {
  Scale s = scale_from_cents("Two words", 3, std::vector<double>{50, 300.1234567});
  // Replaces the period that came with the new scale, so the last line of the expected text is
  // known to be 1150.
  s.period_cents = 1150;
  const std::string text = *write_scl(s);
  // The count is 2 although only one step is written, because the period counts as a pitch. The 50
  // at index 0 leaves no trace, 300.1234567 is rounded to six decimals, and the blank in the name
  // turns into an underscore in the first comment line only.
  EXPECT_EQ(text,
            "! Two_words.scl\n"
            "!\n"
            "Two words\n"
            " 2\n"
            "!\n"
            " 300.123457\n"
            " 1150.000000\n");
  // The step at index 0 is never written, so the scale reads back starting at 0.
  const auto back = parse_scl(text, 3);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "Two words");
  EXPECT_EQ(cents_of(*back), (std::vector<double>{0, 300.123457}));
  EXPECT_EQ(back->period_cents, 1150);
}

TEST(WriteScl, LineBreaksInNamesStayOnOneLine) {
  struct Case {
    const char* name;
    const char* scale_name;
    const char* read_name;
  };
  // Each line break character becomes one blank, so "\r\n" leaves two. The blank from a trailing
  // line feed is trimmed when the description is read. Without the replacement, the first name
  // would put "3" where the reader looks for the note count.
  const Case cases[] = {
      {"line feed", "Evil\n3\n100.0", "Evil 3 100.0"},
      {"carriage return and line feed", "A\r\nB", "A  B"},
      {"trailing line feed", "Name\n", "Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scale s = chromatic_scale();
    s.name = c.scale_name;
    const std::string text = *write_scl(s);
    // Five header lines and twelve pitch lines, whatever the name holds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    // A carriage return would not change the line feed count above, so it needs its own check.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const auto back = parse_scl(text, 0);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->name, c.read_name);
    EXPECT_EQ(back->steps.size(), 12u);
  }
}

TEST(WriteScl, CatalogueReadsBack) {
  for (const Scale& s : builtin_scales()) {
    SCOPED_TRACE(s.name);
    // Tonic 0 is enough here, as the tonic is not part of the written text and is not compared
    // afterwards.
    const auto back = parse_scl(*write_scl(s), 0);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->name, s.name);
    ASSERT_EQ(back->steps.size(), s.steps.size());
    // Six decimals are written.
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      // Rounding to six decimals moves a value by at most half a unit in the last place, which is
      // 0.0000005.
      EXPECT_NEAR(back->steps[i].cents, s.steps[i].cents, 5e-7);
    }
    EXPECT_NEAR(back->period_cents, s.period_cents, 5e-7);
  }
}

// A name whose description line would start with "!" reads back as a
// comment, and the count line then as the name: the marks are left out.
TEST(WriteScl, NamesStartingWithACommentMarkReadBack) {
  struct Case {
    const char* name;
    const char* scale_name;
    const char* read_name;
  };
  // Blanks between leading marks are dropped together with them, so " ! !  Odd one" keeps only
  // "Odd one". A name made of marks alone leaves an empty description, for which the reader
  // supplies "Scala". Marks after the first other character are kept.
  const Case cases[] = {
      {"one mark", "!Odd", "Odd"},
      {"marks and blanks", " ! !  Odd one", "Odd one"},
      {"marks only", "!!", "Scala"},
      {"mark inside kept", "Odd!name", "Odd!name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scale s = chromatic_scale();
    s.name = c.scale_name;
    const auto text = write_scl(s);
    ASSERT_TRUE(text) << text.error().message;
    const auto back = parse_scl(*text, 0);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->name, c.read_name);
    // Twelve steps and a period of 1200 show that the count line was still found in its place and
    // not taken for the name.
    EXPECT_EQ(back->steps.size(), 12u);
    EXPECT_EQ(back->period_cents, 1200.0);
  }
}

// The writer refuses what the reader would refuse, rather than write a file
// that does not read back ("nan" pitch lines, a count of 0, too many notes).
TEST(WriteScl, RefusesScalesThatWouldNotReadBack) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    const char* name;
    std::vector<double> steps;
    double period;
    const char* error;
  };
  // The bad steps stand at index 1 or later, because index 0 is not checked. Cases with a bad
  // period have finite steps, so each case has one reason to fail and the message is unambiguous.
  const Case cases[] = {
      {"no steps", {}, 1200, "a scale without steps cannot be written"},
      {"too many steps", std::vector<double>(4097, 1.0), 1200, "scale has more than 4096 steps"},
      {"not-a-number step", {0, nan, 700}, 1200, "scale step is not finite"},
      {"infinite step", {0, -inf}, 1200, "scale step is not finite"},
      {"not-a-number period", {0, 700}, nan, "scale period is not finite"},
      {"infinite period", {0, 700}, inf, "scale period is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scale s = scale_from_cents("Bad", 0, c.steps);
    // Set after the scale is built, so that the table alone decides the period.
    s.period_cents = c.period;
    const auto text = write_scl(s);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, c.error);
  }
  // Step 0 is never written, so whatever it holds does not matter.
  Scale first_unwritten = scale_from_cents("Odd", 0, std::vector<double>{nan, 700});
  const auto text = write_scl(first_unwritten);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(parse_scl(*text, 0));
  // 4096 steps is the limit of both sides.
  const auto largest = write_scl(scale_from_cents("Big", 0, std::vector<double>(4096, 1.0)));
  ASSERT_TRUE(largest);
  EXPECT_TRUE(parse_scl(*largest, 0));
}

TEST(ParseKbm, ReadsMappings) {
  // The reader goes by position, not by the comment texts: size, first note, last note, middle
  // note, reference note, reference frequency, octave degree, then one line per mapping entry.
  const std::string twelve =
      "! a12.kbm\n"
      "!\n"
      "! Size of map:\n"
      "12\n"
      "! First MIDI note number to retune:\n"
      "0\n"
      "! Last MIDI note number to retune:\n"
      "127\n"
      "! Middle note where the first entry of the mapping is mapped to:\n"
      "60\n"
      "! Reference note for which frequency is given:\n"
      "69\n"
      "! Frequency to tune the above note to (floating point e.g. 440.0):\n"
      "440.0\n"
      "! Scale degree to consider as formal octave:\n"
      "12\n"
      "! Mapping.\n"
      "0\n1\n2\n3\n4\n5\n6\n7\n8\nX\n10\n11\n";
  const auto m = parse_kbm(twelve);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->size, 12u);
  EXPECT_EQ(m->first_note, 0);
  EXPECT_EQ(m->last_note, 127);
  EXPECT_EQ(m->middle_note, 60);
  EXPECT_EQ(m->reference_note, 69);
  EXPECT_EQ(m->reference_frequency, 440.0);
  EXPECT_EQ(m->octave_degree, 12u);
  // Fatal, because entries 9 and 10 are read by index next.
  ASSERT_EQ(m->mapping.size(), 12u);
  // The "X" line keeps its place as an entry without a value, so the line after it is still entry
  // 10 and not entry 9.
  EXPECT_FALSE(m->mapping[9]);
  EXPECT_EQ(m->mapping[10], 10u);

  // Writing reproduces the values after its own comment line.
  std::string expected =
      "! Norvane - Vantone keyboard mapping\n12\n0\n127\n60\n69\n440.000000\n12\n";
  // Unmapped entries are written as a lower-case "x" even though the source text had a capital
  // one. The comments of the source are not kept either, so the text differs while the values
  // agree.
  for (int i = 0; i < 12; ++i) expected += i == 9 ? std::string("x\n") : std::to_string(i) + "\n";
  EXPECT_EQ(*write_kbm(*m), expected);
  EXPECT_EQ(*parse_kbm(*write_kbm(*m)), *m);

  // A pattern of white keys with black keys unmapped, CRLF ends, blank lines,
  // negative keys and a fractional reference.
  const auto white = parse_kbm(
      "! white.kbm\r\n\r\n7\r\n-10\r\n+200\r\n60\r\n57\r\n  220.5  \r\n7\r\n"
      "0\r\nx\r\n1\r\nx\r\n2\r\n3\r\nx\r\n! more\r\n");
  // Unlike in scale files, blank lines are skipped here. The notes are not limited to 0 to 127, as
  // -10 and +200 are both taken.
  ASSERT_TRUE(white) << white.error().message;
  EXPECT_EQ(white->first_note, -10);
  EXPECT_EQ(white->last_note, 200);
  EXPECT_EQ(white->reference_frequency, 220.5);
  // Seven entries for seven keys, of which four carry the degrees 0 to 3.
  const std::vector<std::optional<std::uint64_t>> pattern{0, std::nullopt, 1, std::nullopt, 2,
                                                          3, std::nullopt};
  EXPECT_EQ(white->mapping, pattern);

  // A size of 0 is valid and needs no mapping lines, whereas a scale file with a count of 0 is
  // refused.
  const auto empty = parse_kbm("0\n0\n127\n60\n69\n440\n0\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->mapping.empty());
}

// A mapping that does not hold `size` entries would read back short (or
// lose its tail), so it is not written; nor is what the reader refuses.
TEST(WriteKbm, RefusesMappingsThatWouldNotReadBack) {
  KeyboardMapping good;
  // Size and mapping are separate fields that must be kept in step by hand: the writer compares
  // them and fails when they differ.
  good.size = 3;
  good.mapping = {0, std::nullopt, 2};
  ASSERT_TRUE(write_kbm(good));
  EXPECT_EQ(*parse_kbm(*write_kbm(good)), good);

  struct Case {
    const char* name;
    std::uint64_t size;
    std::size_t entries;
    double frequency;
    const char* error;
  };
  // The case above the limit has 5000 entries to match its size of 5000, so the limit is the only
  // thing wrong with it. The frequency cases likewise hold one entry for a size of 1.
  const Case cases[] = {
      {"fewer entries than the size", 12, 8, 440, "mapping does not hold size entries"},
      {"more entries than the size", 2, 3, 440, "mapping does not hold size entries"},
      {"size above the limit", 5000, 5000, 440, "mapping too large"},
      {"infinite frequency", 1, 1, INFINITY, "reference frequency is not finite"},
      {"not-a-number frequency", 1, 1, std::nan(""), "reference frequency is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardMapping m;
    m.size = c.size;
    m.mapping.assign(c.entries, std::uint64_t{1});
    m.reference_frequency = c.frequency;
    const auto text = write_kbm(m);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, c.error);
  }
}

TEST(ParseKbm, ErrorTextsAndLimits) {
  // A complete header for twelve entries. Cases append entry lines to it, so they get past the
  // header and fail in the mapping.
  const std::string header = "12\n0\n127\n60\n69\n440.0\n12\n";
  std::string eight = header;
  for (int i = 0; i < 8; ++i) eight += std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // Header cases stop one line further each time, so the message names the first field that is
  // absent. Text after a number is an error here ("12 ! size", "69 A4"), although a scale file
  // allows words after its count. A size of 5000 is reported only once the whole header has been
  // read, so a bad octave degree wins over it.
  const Case cases[] = {
      {"nothing", "", "missing size"},
      {"comments only", "! x\n\n", "missing size"},
      {"comment after the size", "12 ! size\n", "bad size"},
      {"negative size", "-1\n", "bad size"},
      {"no first note", "12\n", "missing first note"},
      {"bad first note", "12\nzero\n", "bad first note"},
      {"first note past 32 bits", "12\n3000000000\n", "bad first note"},
      {"no last note", "12\n0\n", "missing last note"},
      {"bad last note", "12\n0\n1.5\n", "bad last note"},
      {"no middle note", "12\n0\n127\n", "missing middle note"},
      {"bad middle note", "12\n0\n127\nC4\n", "bad middle note"},
      {"no reference note", "12\n0\n127\n60\n", "missing reference note"},
      {"bad reference note", "12\n0\n127\n60\n69 A4\n", "bad reference note"},
      {"no reference frequency", "12\n0\n127\n60\n69\n", "missing reference frequency"},
      {"bad reference frequency", "12\n0\n127\n60\n69\n440Hz\n", "bad reference frequency"},
      {"infinite reference frequency", "12\n0\n127\n60\n69\ninf\n", "bad reference frequency"},
      {"not-a-number reference frequency", "12\n0\n127\n60\n69\nnan\n", "bad reference frequency"},
      {"no octave degree", "12\n0\n127\n60\n69\n440\n", "missing octave degree"},
      {"negative octave degree", "12\n0\n127\n60\n69\n440\n-12\n", "bad octave degree"},
      {"size above the limit", "5000\n0\n127\n60\n69\n440\n12\n", "mapping too large"},
      {"header checked before the size", "5000\n0\n127\n60\n69\n440\n-1\n", "bad octave degree"},
      {"eight of twelve entries", eight, "missing mapping entry"},
      {"bad entry", header + "0\n1\ny\n", "bad mapping"},
      {"negative entry", header + "0\n-1\n", "bad mapping"},
      {"two x", header + "xx\n", "bad mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = parse_kbm(c.text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, c.error);
  }
  std::string at_limit = "4096\n0\n127\n60\n69\n440\n4096\n";
  // Unmapped entries count towards the size like mapped ones, so 4096 "x" lines fill the mapping.
  for (int i = 0; i < 4096; ++i) at_limit += "x\n";
  const auto largest = parse_kbm(at_limit);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->mapping.size(), 4096u);
}

}  // namespace
}  // namespace nv
