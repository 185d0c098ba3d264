// The readers of the small argument and scale-file records: what each accepts,
// the exact message of each refusal, and, for the readers of JSON text, the
// position every message ends with.

#include "model/document/host_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/document/macro_settings_json.hpp"
#include "model/document/playback_readers.hpp"
#include "support/schema_judge.hpp"

namespace nv {
namespace {

// A reader under test: the JSON text in, "" on success or the error text out
// (the message, with " at line L column C" where the reader knows a position).
using Reader = std::function<std::string(std::string_view)>;

// Feeds a decoder that takes a parsed value. A parse failure gets its own prefix, so a typo in a
// case cannot be mistaken for a refusal by the decoder. The value no longer knows where it stood
// in the text, so these messages carry no position.
template <auto Decode>
std::string from_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "unparsable case: " + v.error().text();
  // Decoders get the value by move; v must not be read for its content afterwards.
  auto r = Decode(std::move(*v));
  return r ? "" : r.error().text();
}

// Feeds a parser that reads straight from the text and knows its position. finish is not called
// here, so text left over after the value does not fail a case; tests that care call finish on a
// reader of their own.
template <auto Parse>
std::string from_text(std::string_view text) {
  json::TextReader reader(text);
  auto r = Parse(reader);
  return r ? "" : r.error().text();
}

// The members are bare pointers, so a string built for a case must outlive the call of run. expect
// is compared in full, down to the column.
struct Case {
  const char* name;
  Reader reader;
  const char* text;
  const char* expect;  // empty: reads
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    EXPECT_EQ(c.reader(c.text), c.expect);
  }
}

// The names with text_ go through from_text and expect positions in their messages; the others go
// through from_value and expect none. The wording can differ as well: an array that is too long is
// an invalid length for the decoders and trailing characters for the text parsers.
const Reader edge = from_value<decode_edge>;
const Reader degree_kind = from_value<decode_degree_kind>;
const Reader naming = from_value<decode_pitch_naming>;
const Reader spans = from_value<decode_sample_span>;
const Reader host_chords = from_value<decode_host_chord>;
const Reader host_bars = from_value<decode_host_bar>;
const Reader points = from_value<decode_stretch_points>;
const Reader host_ranges = from_value<decode_host_ranges>;
const Reader tempo_entries = from_value<decode_host_tempo_entries>;
const Reader relevance = from_value<decode_relevance>;
const Reader fade = from_value<decode_fade>;
const Reader text_scale = from_text<parse_scale>;
const Reader text_steps = from_text<parse_scale_steps>;
const Reader text_kind = from_text<parse_degree_kind>;
const Reader text_points = from_text<parse_stretch_points>;
const Reader text_relevance = from_text<parse_relevance>;

// The order of the names is part of the message and has to follow the list the reader prints.
constexpr const char* kind_names =
    "expected one of `primary`, `secondary`, `ascending`, `descending`, `non_scale`";

// An enumeration reads as its name, or as an object with that name as its single key and null as
// the content. Names match by exact case. Null is refused for an edge but stands for no value in a
// degree kind.
TEST(SettingsReaders, Enumerations) {
  run({
      {"edge by name", edge, R"("end")", ""},
      {"edge one-member object", edge, R"({"start": null})", ""},
      {"edge unknown", edge, R"("middle")", "unknown variant `middle`, expected `start` or `end`"},
      {"edge null", edge, "null", "invalid type: unit value, expected string or map"},
      {"edge two members", edge, R"({"start": null, "end": null})",
       "invalid value: map, expected map with a single key"},
      {"edge empty object", edge, "{}", "invalid value: map, expected map with a single key"},
      {"edge number", edge, "3", "invalid type: integer `3`, expected string or map"},
      {"edge content", edge, R"({"end": 1})", "invalid type: integer `1`, expected unit"},
      {"kind null is none", degree_kind, "null", ""},
      {"kind by name", degree_kind, R"("non_scale")", ""},
      {"kind capitalised", degree_kind, R"("Primary")",
       "unknown variant `Primary`, expected one of `primary`, `secondary`, `ascending`, "
       "`descending`, `non_scale`"},
      {"kind number", degree_kind, "1", "invalid type: integer `1`, expected string or map"},
      {"naming floor", naming, R"("floor")", ""},
      {"naming offset object", naming, R"({"offset": null})", ""},
      {"naming unknown", naming, R"("round")",
       "unknown variant `round`, expected one of `floor`, `nearest`, `offset`"},
      {"naming number", naming, "1", "invalid type: integer `1`, expected string or map"},
  });
}

TEST(SettingsReaders, EnumerationValues) {
  // The result has two layers: the outer one tells whether reading worked, the inner one whether a
  // kind was given. Null passes the first and leaves the second empty.
  auto kind = decode_degree_kind(json::Value(nullptr));
  ASSERT_TRUE(kind.has_value());
  EXPECT_FALSE(kind->has_value());
  kind = decode_degree_kind(json::Value("descending"));
  ASSERT_TRUE(kind.has_value());
  EXPECT_EQ(*kind, DegreeKind::descending);
  EXPECT_EQ(decode_edge(json::Value("end")).value(), Edge::end);
  // run sees acceptance alone, so the value that comes out of the object form is checked here.
  EXPECT_EQ(decode_pitch_naming(json::parse(R"({"offset": null})").value()).value(),
            PitchNaming::offset);
}

// A span reads as [start, end] or as an object. Unknown keys of the object are skipped, but a
// surplus array element is refused. Of two missing members start is reported first, so {} names
// start. 9223372036854775808 is 2^63, one above the largest i64, and counts as a wrong value,
// while 1.5 counts as a wrong type.
TEST(SettingsReaders, SampleSpanList) {
  run({
      {"null", spans, "null", ""},
      {"empty", spans, "[]", ""},
      {"both forms, extra key", spans, R"([[0, 100], {"start": 200, "end": 300, "note": 7}])", ""},
      {"not a list", spans, "5", "invalid type: integer `5`, expected a sequence"},
      {"element not a record", spans, "[5]",
       "invalid type: integer `5`, expected struct SampleSpan"},
      {"short array", spans, "[[0]]",
       "invalid length 1, expected struct SampleSpan with 2 elements"},
      {"long array", spans, "[[0, 1, 2]]", "invalid length 3, expected fewer elements in array"},
      {"no end", spans, R"([{"start": 5}])", "missing field `end`"},
      {"nothing", spans, "[{}]", "missing field `start`"},
      {"end before start", spans, "[[10, 5]]", ""},
      {"negative", spans, "[[-10, 5]]", ""},
      {"fraction", spans, R"([{"start": 1.5, "end": 2}])",
       "invalid type: floating point `1.5`, expected i64"},
      {"above i64", spans, "[[0, 9223372036854775808]]",
       "invalid value: integer `9223372036854775808`, expected i64"},
  });
  auto none = decode_sample_span(json::Value(nullptr));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // An empty list and null both read, yet stay distinct: a list with nothing in it against no
  // list.
  auto empty = decode_sample_span(json::Value::array());
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
  // Neither order nor sign is judged: the values come back unchanged.
  auto two = decode_sample_span(json::parse(R"([[10, 5], {"start": -3, "end": 4}])").value());
  ASSERT_TRUE(two.has_value() && two->has_value());
  EXPECT_EQ(**two, (std::vector<SampleSpan>{{10, 5}, {-3, 4}}));
}

// In the object form chord may be left out, but the array form goes by position and needs both
// elements, so [4] is refused and [4, null] is the way to give no chord.
TEST(SettingsReaders, HostChordsAndBars) {
  // The type of a number follows its spelling: 3.0 is refused as u32 although it is whole, and -1
  // is an integer with a wrong value. Null is no substitute for a list here, unlike for spans.
  run({
      {"chord absent", host_chords, R"([{"quarter": 4}])", ""},
      {"chord null", host_chords, R"([{"quarter": 4, "chord": null}])", ""},
      {"array with null chord", host_chords, "[[4, null]]", ""},
      {"array without chord", host_chords, "[[4]]",
       "invalid length 1, expected struct HostChord with 2 elements"},
      {"no quarter", host_chords, R"([{"chord": null}])", "missing field `quarter`"},
      {"null list", host_chords, "null", "invalid type: unit value, expected a sequence"},
      {"boolean quarter", host_chords, R"([{"quarter": true}])",
       "invalid type: boolean `true`, expected f64"},
      {"element not a record", host_chords, "[1]",
       "invalid type: integer `1`, expected struct HostChord"},
      {"bar", host_bars, R"([{"quarter": 0, "numerator": 3, "denominator": 4}])", ""},
      {"zero kept", host_bars, "[[0, 0, 0]]", ""},
      {"bar without numerator", host_bars, R"([{"quarter": 0}])", "missing field `numerator`"},
      {"bar without denominator", host_bars, R"([{"quarter": 0, "numerator": 3}])",
       "missing field `denominator`"},
      {"short bar", host_bars, "[[0, 3]]",
       "invalid length 2, expected struct HostBar with 3 elements"},
      {"negative numerator", host_bars, "[[0, -1, 4]]",
       "invalid value: integer `-1`, expected u32"},
      {"float numerator", host_bars, "[[0, 3.0, 4]]",
       "invalid type: floating point `3.0`, expected u32"},
      {"long bar", host_bars, "[[0, 3, 4, 5]]",
       "invalid length 4, expected fewer elements in array"},
      {"null bars", host_bars, "null", "invalid type: unit value, expected a sequence"},
  });
  // The inner chord uses the array form too; its third member is left out and reads as nullopt.
  auto chords =
      decode_host_chord(json::parse(R"([[0, [9, "minor"]], {"quarter": 8}])").value()).value();
  ASSERT_EQ(chords.size(), 2u);
  EXPECT_EQ(chords[0].chord, (Chord{9, ChordQuality::minor, std::nullopt}));
  EXPECT_EQ(chords[1].quarter, 8.0);
  EXPECT_FALSE(chords[1].chord.has_value());
  EXPECT_TRUE(decode_host_bar(json::Value::array()).value().empty());
}

// 4294967295 is 2^32 - 1, the largest u32, and 4294967296 the first source above it. The seconds
// are not held to a spelling in this way: 0 and 1 read without a decimal point.
TEST(SettingsReaders, PointRangeAndTempoEntryLists) {
  run({
      {"points both forms", points, R"([[0, 0], {"pitch_cents": 1200, "stretch_cents": 5}])", ""},
      {"point short", points, "[[0]]",
       "invalid length 1, expected struct StretchPoint with 2 elements"},
      {"point long", points, "[[0, 0, 0]]", "invalid length 3, expected fewer elements in array"},
      {"point without stretch", points, R"([{"pitch_cents": 1, "note": 2}])",
       "missing field `stretch_cents`"},
      {"points as a map", points, R"({"pitch_cents": 1})",
       "invalid type: map, expected a sequence"},
      {"points null", points, "null", "invalid type: unit value, expected a sequence"},
      {"range", host_ranges, R"([{"source": 4294967295, "start_seconds": 0, "end_seconds": 1}])",
       ""},
      {"range source negative", host_ranges, "[[-1, 0, 1]]",
       "invalid value: integer `-1`, expected u32"},
      {"range source above u32", host_ranges, "[[4294967296, 0, 1]]",
       "invalid value: integer `4294967296`, expected u32"},
      {"range source float", host_ranges, "[[2.0, 0, 1]]",
       "invalid type: floating point `2.0`, expected u32"},
      {"range short", host_ranges, "[[1, 0]]",
       "invalid length 2, expected struct HostRange with 3 elements"},
      {"range missing end", host_ranges, R"([{"source": 1, "start_seconds": 0}])",
       "missing field `end_seconds`"},
      {"tempo entry", tempo_entries, R"([{"quarter": 4, "seconds": 2}, [3, 6]])", ""},
      {"tempo entry short", tempo_entries, "[[2]]",
       "invalid length 1, expected struct HostTempoEntry with 2 elements"},
      {"tempo entry not a record", tempo_entries, R"(["x"])",
       "invalid type: string \"x\", expected struct HostTempoEntry"},
  });
  // As an array an entry is [seconds, quarter], the reverse of how the object is written here.
  // Acceptance cannot show a swap of two numbers, so the decoded lists are compared: [2, 4] must
  // give seconds 2 and quarter 4.
  EXPECT_EQ(
      decode_host_tempo_entries(json::parse(R"([{"quarter": 4, "seconds": 2}])").value()).value(),
      decode_host_tempo_entries(json::parse("[[2, 4]]").value()).value());
}

// Null means no fade, but a fade once given needs both members, as neither has a default. Their
// range is not judged here: 1.5 and -2 come back unchanged.
TEST(SettingsReaders, Fade) {
  run({
      {"null", fade, "null", ""},
      {"object", fade, R"({"length": 0.25, "curve": 0})", ""},
      {"no curve", fade, R"({"length": 0.25})", "missing field `curve`"},
      {"no length", fade, R"({"curve": 1})", "missing field `length`"},
      {"short", fade, "[0.5]", "invalid length 1, expected struct Fade with 2 elements"},
      {"empty array", fade, "[]", "invalid length 0, expected struct Fade with 2 elements"},
      {"long", fade, "[0.5, 0, 0]", "invalid length 3, expected fewer elements in array"},
      {"array", fade, "[0.5, 0]", ""},
      {"extra key", fade, R"({"length": 0.5, "curve": 0, "shape": 2})", ""},
      {"boolean", fade, "true", "invalid type: boolean `true`, expected struct Fade"},
      {"not clamped", fade, "[1.5, -2]", ""},
  });
  auto none = decode_fade(json::Value(nullptr));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto f = decode_fade(json::parse("[1.5, -2]").value());
  ASSERT_TRUE(f.has_value() && f->has_value());
  EXPECT_EQ((*f)->length, 1.5f);
  EXPECT_EQ((*f)->curve, -2.0f);
}

// A member left out keeps its default, so {} and [] both read. Array elements fill the members
// from the front, and a sixth has no member to go to.
TEST(SettingsReaders, RelevanceFromAValue) {
  run({
      {"object", relevance, "{}", ""},
      {"array", relevance, "[]", ""},
      {"unknown key", relevance, R"({"pitch": true, "other": 1})", ""},
      {"not a boolean", relevance, R"({"tonic": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"six booleans", relevance, "[true, true, true, true, true, true]",
       "invalid length 6, expected fewer elements in array"},
      {"not a record", relevance, "3", "invalid type: integer `3`, expected struct Relevance"},
  });
  // The fourth member, pitch, is the one whose default is false.
  const Relevance defaults{true, true, true, false, true};
  EXPECT_EQ(decode_relevance(json::Value::object()).value(), defaults);
  EXPECT_EQ(decode_relevance(json::Value::array()).value(), defaults);
  EXPECT_EQ(decode_relevance(json::parse("[false]").value()).value(),
            (Relevance{false, true, true, false, true}));
  // Naming pitch turns the one false default on, so the five are all true; the 1 under the unknown
  // key is not held to be a boolean.
  EXPECT_EQ(decode_relevance(json::parse(R"({"pitch": true, "other": 1})").value()).value(),
            (Relevance{true, true, true, true, true}));
}

// The readers of JSON text: each message ends with where reading stopped.
TEST(SettingsTextReaders, StretchPoints) {
  // Columns count from 1. In [{"pitch_cents": 6900}] the missing member is reported at the closing
  // brace, column 22. A duplicate is reported just after the second key, a wrong type at the first
  // character of the value, and a surplus element at the comma before it, column 10 in [[6900, 3,
  // 0]]. A member that is skipped still has to be valid JSON.
  run({
      {"empty", text_points, "[]", ""},
      {"both forms", text_points, R"([{"pitch_cents": 6900, "stretch_cents": 3}, [7200, -1.5]])",
       ""},
      {"unknown member", text_points, R"([{"stretch_cents": 3, "pitch_cents": 6900, "note": "x"}])",
       ""},
      {"missing stretch", text_points, R"([{"pitch_cents": 6900}])",
       "missing field `stretch_cents` at line 1 column 22"},
      {"duplicate", text_points, R"([{"pitch_cents": 1, "pitch_cents": 2, "stretch_cents": 0}])",
       "duplicate field `pitch_cents` at line 1 column 34"},
      {"short", text_points, "[[6900]]",
       "invalid length 1, expected struct StretchPoint with 2 elements at line 1 column 7"},
      {"long", text_points, "[[6900, 3, 0]]", "trailing characters at line 1 column 10"},
      {"element not a record", text_points, "[6900]",
       "invalid type: integer `6900`, expected struct StretchPoint at line 1 column 2"},
      {"map", text_points, R"({"pitch_cents": 1})",
       "invalid type: map, expected a sequence at line 1 column 1"},
      {"unknown member must be JSON", text_points, R"([{"note": [1, }])",
       "expected value at line 1 column 15"},
      {"second line", text_points, "[\n  [1, 2],\n  [3]\n]",
       "invalid length 1, expected struct StretchPoint with 2 elements at line 3 column 5"},
  });
  // The text goes on after the list with a comma and a number; parsing must succeed all the same
  // and leave them unread.
  json::TextReader reader(R"([{"pitch_cents": 6900, "stretch_cents": 3}, [7200, -1.5]] , 1)");
  auto got = parse_stretch_points(reader);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].pitch_cents, 6900.0);
  EXPECT_EQ((*got)[0].stretch_cents, 3.0);
  EXPECT_EQ((*got)[1].pitch_cents, 7200.0);
  EXPECT_EQ((*got)[1].stretch_cents, -1.5);
  // The reader stands just after the closing bracket: what follows is the caller's.
  EXPECT_FALSE(reader.finish().has_value());
}

// The inside of an object, without braces and without steps, which the callers of scale_with add.
constexpr const char* major = R"("name": "Major", "tonic": 0, "period_cents": 1200)";

// The comma comes in together with the members, so an empty argument still gives a well-formed
// object.
std::string scale_with(std::string_view members) {
  return std::string("{") + major + (members.empty() ? "" : ", ") + std::string(members) + "}";
}

TEST(SettingsTextReaders, Scale) {
  const std::string extra_ok = scale_with(R"("steps": [], "comment": {"any": [1, 2]})");
  // The column 82 expected for this text counts the 50 characters of the brace and major in front,
  // so a change to major moves it.
  const std::string extra_bad = scale_with(R"("steps": [], "comment": [1, 2})");
  const std::string dup = R"({"name": "a", "name": "b", "tonic": 0})";
  // Members are checked as they arrive, so a wrong steps in front is reported before the missing
  // tonic. The array form has eight slots, with defaults for the third and the last three.
  // ["Major", 0] therefore reports length 3, not 2: the default fills the third slot and reading
  // stops at the period. tonic is a u8, so 255 reads and 256 does not.
  run({
      {"required only", text_scale,
       R"({"name": "Major", "tonic": 0, "period_cents": 1200, "steps": []})", ""},
      {"other order", text_scale,
       R"({"steps": [], "period_cents": 1200, "tonic": 0, "name": "Major"})", ""},
      {"steps first and wrong", text_scale, R"({"steps": 5, "name": "x"})",
       "invalid type: integer `5`, expected a sequence at line 1 column 11"},
      {"duplicate name", text_scale, dup.c_str(), "duplicate field `name` at line 1 column 21"},
      {"unknown member", text_scale, extra_ok.c_str(), ""},
      {"unknown member not JSON", text_scale, extra_bad.c_str(),
       "expected `,` or `]` at line 1 column 82"},
      {"no tonic", text_scale, R"({"name": "x", "period_cents": 1200})",
       "missing field `tonic` at line 1 column 35"},
      {"no period", text_scale, R"({"name": "x", "tonic": 0})",
       "missing field `period_cents` at line 1 column 25"},
      {"nothing", text_scale, "{}", "missing field `name` at line 1 column 2"},
      {"tonic 255", text_scale, R"({"name": "x", "tonic": 255, "period_cents": 1, "steps": []})",
       ""},
      {"tonic 256", text_scale, R"({"name": "x", "tonic": 256})",
       "invalid value: integer `256`, expected u8 at line 1 column 24"},
      {"tonic -1", text_scale, R"({"name": "x", "tonic": -1})",
       "invalid value: integer `-1`, expected u8 at line 1 column 24"},
      {"tonic 2.0", text_scale, R"({"name": "x", "tonic": 2.0})",
       "invalid type: floating point `2.0`, expected u8 at line 1 column 24"},
      {"array with defaults", text_scale, R"(["Major", 0, 0, 1200, []])", ""},
      {"array name only", text_scale, R"(["Major"])",
       "invalid length 1, expected struct Scale with 8 elements at line 1 column 9"},
      {"array empty", text_scale, "[]",
       "invalid length 0, expected struct Scale with 8 elements at line 1 column 2"},
      {"array missing period after default", text_scale, R"(["Major", 0])",
       "invalid length 3, expected struct Scale with 8 elements at line 1 column 12"},
      {"array of nine", text_scale, R"(["Major", 0, 0, 1200, [], 0, [], false, 1])",
       "trailing characters at line 1 column 39"},
      {"not a record", text_scale, "true",
       "invalid type: boolean `true`, expected struct Scale at line 1 column 1"},
  });
  // Five of the eight elements are given; the last three must come out as 0, an empty curve and
  // false.
  json::TextReader reader(R"(["Major", 0, 0, 1200, []])");
  auto s = parse_scale(reader);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->name, "Major");
  EXPECT_EQ(s->tonic_offset_cents, 0.0);
  EXPECT_EQ(s->period_cents, 1200.0);
  EXPECT_TRUE(s->steps.empty());
  EXPECT_EQ(s->stretch_cents_per_octave, 0.0);
  EXPECT_TRUE(s->stretch_curve.empty());
  EXPECT_FALSE(s->non_cyclic);
  EXPECT_TRUE(reader.finish().has_value());
}

TEST(SettingsTextReaders, StepsAndDegreeKinds) {
  // Column 25 is the opening quote of the unknown name, so the message points at the value and not
  // at the end of the step.
  const std::string unknown_kind =
      std::string("unknown variant `major`, ") + kind_names + " at line 1 column 25";
  // cents and kind are required in both forms, the name is not. label is no member of a step and
  // is skipped as an unknown key. For a number in place of a kind the text parser reports an
  // expected value, where the decoder names the type it found.
  run({
      {"no kind", text_steps, R"([{"cents": 100}])", "missing field `kind` at line 1 column 15"},
      {"no cents", text_steps, R"([{"kind": "primary"}])",
       "missing field `cents` at line 1 column 20"},
      {"unknown kind", text_steps, R"([{"cents": 100, "kind": "major"}])", unknown_kind.c_str()},
      {"label ignored", text_steps, R"([{"cents": 100, "kind": "primary", "label": "x"}])", ""},
      {"empty step", text_steps, "[[]]",
       "invalid length 0, expected struct ScaleStep with 3 elements at line 1 column 3"},
      {"step of one", text_steps, "[[100]]",
       "invalid length 1, expected struct ScaleStep with 3 elements at line 1 column 6"},
      {"step without name", text_steps, R"([[100, "primary"]])", ""},
      {"steps not a list", text_steps, "{}",
       "invalid type: map, expected a sequence at line 1 column 1"},
      {"kind object", text_kind, R"( { "ascending" : null } )", ""},
      {"kind content", text_kind, R"({"ascending": 1})",
       "invalid type: integer `1`, expected unit at line 1 column 15"},
      {"kind number", text_kind, "3", "expected value at line 1 column 1"},
  });
  json::TextReader reader(
      R"([{"cents": 100, "kind": "primary", "label": "x"}, [200, {"ascending": null}]])");
  auto steps = parse_scale_steps(reader);
  ASSERT_TRUE(steps.has_value()) << steps.error().text();
  ASSERT_EQ(steps->size(), 2u);
  // The skipped label must not end up as the name, which stays empty.
  EXPECT_EQ((*steps)[0].name, "");
  EXPECT_EQ((*steps)[1].kind, DegreeKind::ascending);
}

TEST(SettingsTextReaders, Relevance) {
  // A repeated pitch is refused instead of letting the later one win. A sixth boolean stops
  // reading at the comma after the fifth, column 30. Spaces around the array are accepted.
  run({
      {"object", text_relevance, "{}", ""},
      {"array", text_relevance, " [false] ", ""},
      {"duplicate", text_relevance, R"({"pitch": true, "pitch": false})",
       "duplicate field `pitch` at line 1 column 24"},
      {"six", text_relevance, "[true, true, true, true, true, true]",
       "trailing characters at line 1 column 30"},
      {"not a boolean", text_relevance, R"([1])",
       "invalid type: integer `1`, expected a boolean at line 1 column 2"},
      {"not a record", text_relevance, R"("yes")",
       "invalid type: string \"yes\", expected struct Relevance at line 1 column 1"},
      {"unknown any value", text_relevance, R"({"note": {"a": [null]}, "stretch": false})", ""},
  });
  json::TextReader reader("[false]");
  EXPECT_EQ(parse_relevance(reader).value(), (Relevance{false, true, true, false, true}));
  json::TextReader keyed(R"({"note": 1, "stretch": false})");
  // stretch is the fifth member; pitch is not named and keeps its default false.
  EXPECT_EQ(parse_relevance(keyed).value(), (Relevance{true, true, true, false, false}));
}

// The published schemas are valid draft-07, and the outside judge and our
// reader agree on which objects are records of each kind: an integer's width
// by its bounds, and unknown keys of a record that refuses them.
TEST(SettingsReaders, SchemasJudgedAlike) {
  // The judge depends on a Python package, so its absence skips the test instead of failing it.
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  // One kind of record: its schema, our reader reduced to a yes or no, and the texts put to both.
  // std::function gives the readers for different types one common type, so that they fit in one
  // list.
  struct Entry {
    const char* name;
    json::Value schema;
    std::function<bool(json::Value)> ours;
    std::vector<const char*> instances;
  };
  // The tag argument lets T be deduced, since a lambda has no short syntax for an explicit
  // template argument. The reader that comes back drops the decoded value and keeps whether it
  // read.
  auto reads = []<class T>(json::Tag<T>) {
    return [](json::Value v) { return json::read<T>(std::move(v)).has_value(); };
  };
  std::vector<Entry> entries = {
      {"Edge",
       json::root_schema<Edge>(),
       reads(json::Tag<Edge>{}),
       {R"("start")", R"("end")", R"("middle")", "1"}},
      {"Relevance",
       json::root_schema<Relevance>(),
       reads(json::Tag<Relevance>{}),
       {"{}", R"({"pitch": true, "x": 1})", R"({"tonic": 1})", R"({"mode": null})"}},
      {"HostChord",
       json::root_schema<HostChord>(),
       reads(json::Tag<HostChord>{}),
       {R"({"quarter": 4})", R"({"quarter": 4, "chord": {"root": 2, "quality": "minor"}})",
        R"({"chord": null})", R"({"quarter": "4"})"}},
      {"HostBar",
       json::root_schema<HostBar>(),
       reads(json::Tag<HostBar>{}),
       {R"({"quarter": 0, "numerator": 3, "denominator": 4})",
        R"({"quarter": 0, "numerator": -1, "denominator": 4})",
        R"({"quarter": 0, "numerator": 3})"}},
      {"HostRange",
       json::root_schema<HostRange>(),
       reads(json::Tag<HostRange>{}),
       {R"({"source": 4294967295, "start_seconds": 0, "end_seconds": 1.5})",
        R"({"source": 4294967296, "start_seconds": 0, "end_seconds": 1.5})",
        R"({"source": -1, "start_seconds": 0, "end_seconds": 1.5})",
        R"({"source": 1.5, "start_seconds": 0, "end_seconds": 1})",
        R"({"source": 1, "start_seconds": 0})"}},
      {"HostTempoEntry",
       json::root_schema<HostTempoEntry>(),
       reads(json::Tag<HostTempoEntry>{}),
       {R"({"seconds": 2, "quarter": 4})", R"({"seconds": 2})",
        R"({"seconds": true, "quarter": 4})"}},
  };
  entries.push_back(
      {"MacroConfig",
       json::root_schema<MacroConfig>(),
       reads(json::Tag<MacroConfig>{}),
       {"{}", R"({"quantize_rhythm": 1})", R"({"rule": 1})",
        R"({"quantize_percent_law": {"tolerance": {"unit_seconds": 0.5}}})",
        R"({"quantize_percent_law": {"tolerance": {}}})",
        R"({"quantize_percent_law": "tolerance"})", R"({"quantize_stretch_limits": [1, 2, 3]})",
        R"({"level_percent_points": [[0, 1]]})",
        R"({"quantize_coarse_anchor": null, "rhythm_anchor": "vowel"})"}});
  json::Value schemas = json::Value::object();
  std::vector<std::pair<std::string, json::Value>> instances;
  // The expected verdicts come from our reader, not from the table, so this proves agreement and
  // not which texts ought to read. instances and expected grow together, and the same index means
  // the same text.
  std::vector<bool> expected;
  for (const auto& e : entries) {
    // The name links an instance to its schema, so names must differ; a second entry with the same
    // name would replace the first schema.
    schemas[e.name] = e.schema;
    for (const char* text : e.instances) {
      instances.emplace_back(e.name, json::Value::parse(text));
      // The text is parsed a second time because the reader takes a value of its own, apart from
      // the one kept for the judge.
      expected.push_back(e.ours(json::Value::parse(text)));
    }
  }
  const test::SchemaJudgement j = test::judge_schemas(schemas, instances);
  // If the judge did not run, its verdicts mean nothing, so the test stops here with the reason.
  ASSERT_TRUE(j.ran) << j.failure;
  // An empty object means that no schema was reported as invalid.
  EXPECT_EQ(j.schema_errors, json::Value::object());
  ASSERT_EQ(j.valid.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(instances[i].first + " " + instances[i].second.dump());
    EXPECT_EQ(j.valid[i], expected[i]);
  }
}

// The playback enumerations: names and single-key objects read; numbers,
// null and unknown names are refused with the name list.
TEST(SettingsReaders, PlaybackEnumerations) {
  const Reader mode = from_value<decode_preview_mode>;
  const Reader character = from_value<decode_playback_character>;
  const Reader law = from_value<decode_level_law>;
  // An empty object and one with two keys get the same message, as both fail to have a single key.
  // The word after expected depends on the number of names: two are joined by or, three and more
  // follow one of.
  run({
      {"mode by name", mode, R"("sibilance")", ""},
      {"mode single key", mode, R"({"formants": null})", ""},
      {"mode content", mode, R"({"synth": 1})", "invalid type: integer `1`, expected unit"},
      {"mode two keys", mode, R"({"off": null, "synth": null})",
       "invalid value: map, expected map with a single key"},
      {"mode empty map", mode, "{}", "invalid value: map, expected map with a single key"},
      {"mode unknown", mode, R"("formant")",
       "unknown variant `formant`, expected one of `off`, `synth`, `tempo`, `pitch`, "
       "`formants`, `sibilance`"},
      {"mode null", mode, "null", "invalid type: unit value, expected string or map"},
      {"character crisp", character, R"("crisp")", ""},
      {"character case", character, R"("Crisp")",
       "unknown variant `Crisp`, expected `smooth` or `crisp`"},
      {"character number", character, "1", "invalid type: integer `1`, expected string or map"},
      {"law by name", law, R"("log_blend")", ""},
      {"law number", law, "0", "invalid type: integer `0`, expected string or map"},
      {"law unknown", law, R"("mean")",
       "unknown variant `mean`, expected one of `linear_mean`, `median_level`, `log_blend`"},
      {"law array", law, R"(["log_blend"])", "invalid type: sequence, expected string or map"},
  });
  // run cannot tell one accepted name from another, so the enumerators are compared here, once
  // through the object form.
  EXPECT_EQ(decode_preview_mode(json::Value("synth")).value(), PreviewMode::synth);
  EXPECT_EQ(decode_playback_character(json::Value("crisp")).value(), PlaybackCharacter::crisp);
  EXPECT_EQ(decode_level_law(json::parse(R"({"median_level": null})").value()).value(),
            LevelLaw::median_level);
}

}  // namespace
}  // namespace nv
