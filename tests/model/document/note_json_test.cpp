/*
 * Checks how notes, and the file record around them, are turned into JSON text and read back. Most
 * tests go through two helpers, write_notes and read_notes, while note_text builds a one-note list
 * in which a single part is replaced by the form under test. Round trips compare text with text,
 * because a curve may hold NaN and NaN is not equal to itself. Accepted forms and error messages
 * are kept in tables, one row per rule of the reader. The last test covers the schema published
 * for fades and, where the Python validator is installed, has it judge sample arguments.
 */
#include "model/document/note_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/document/document.hpp"
#include "support/schema_judge.hpp"

namespace nv {
namespace {

// Inside a curve or drift array this is written as null and read back as NaN. For a plain number
// such as energy the null does not read back.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A note whose every optional part is present.
Note full_note() {
  Note n;
  n.id = 42;
  n.kind = NoteKind::potential;
  n.span = SampleSpan{-480, 96000};
  n.analysed.centre_cents = 6900.25f;
  n.analysed.frame_start = 12;
  // Holds NaN next to 0.1f on purpose. The nearest float to 0.1 would print as 0.10000000149011612
  // if it were widened to double first, so this value shows whether the writer keeps to 32 bits.
  n.analysed.curve = std::vector<float>{6899.5f, kNaN, 0.1f};
  n.analysed.drift = std::vector<float>{6900.0f, 6900.0f, kNaN};
  n.analysed.energy = 0.3f;
  n.analysed.peak = 1e-7f;
  n.analysed.plausibility = 0.95f;
  n.analysed.sibilants = {SampleSpan{10, 20}};
  n.analysed.start_point = -3;
  n.analysed.tail = 90000;
  n.analysed.onset = 0;
  n.analysed.offset = 95000;
  n.analysed.anatomy = Anatomy{{0, 1}, {{1, 2}, {2, 3}}, {3, 3}};
  NoteEdits& e = n.edits;
  e.pitch_offset_cents = -12.5f;
  e.pitch_manual = true;
  e.pitch_curve_scale = {50.0f, -25.0f};
  e.pitch_transition = TransitionShape{33.3f};
  e.formant_cents = 100.0f;
  e.gain_db = -6.0f;
  e.muted = true;
  e.fade_in = Fade{0.25f, -1.0f};
  e.fade_out = Fade{0.1f, 0.5f};
  e.sibilant_balance_pct = 20.0f;
  // Filled by position: start_delta, end_delta, handles, attack_speed_pct, manual. The single
  // handle has position 48000 and delta -120. Two neighbouring members of the same type could be
  // swapped without a compile error, so keep this in step with the struct.
  e.time = TimeEdits{-5, 7, {{48000, -120}}, 12.0f, true};
  // By position again: activated, forced_pitch_cents, sibilant_ranges, energy_share_pct,
  // starting_point. The false for activated is a set value and differs from an absent one, which
  // is written as null.
  e.assignment = AssignmentEdits{false, 6000.0f, std::vector<SampleSpan>{{1, 2}}, 40.0f, 77};
  n.separation_before = SeparationType::hard;
  n.began_soft = true;
  n.revision = 3;
  return n;
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns a string. After a failure the caller still receives whatever is in out, and the test is
// already marked as failed.
std::string write_notes(const std::vector<Note>& notes) {
  std::string out;
  const auto r = write_note_array(out, notes);
  EXPECT_TRUE(r) << r.error().message;
  return out;
}

// The array reader stops after the closing bracket, so finish is needed to reject text that
// follows it. An error in the array is returned first, which keeps the message tied to the
// earliest problem.
std::expected<std::vector<Note>, json::JsonError> read_notes(std::string_view text) {
  json::TextReader reader(text);
  auto notes = read_note_array(reader);
  if (!notes) return notes;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return notes;
}

// One note as JSON text with the given members in place of the defaults below.
std::string note_text(const std::string& analysed = "", const std::string& edits = "{}",
                      const std::string& kind = "\"active\"",
                      const std::string& separation = "\"none\"") {
  // An empty analysed argument selects this default, which leaves out start_point, tail, onset,
  // offset and anatomy. The arguments are pasted in as raw JSON, so a string value must bring its
  // own quotes; that also lets a row pass an object or a number where a string is expected.
  const std::string a = analysed.empty()
                            ? R"({"centre_cents": 6900, "frame_start": 0, "curve": [], "drift": [],
      "energy": 0, "peak": 0, "plausibility": 0, "sibilants": []})"
                            : analysed;
  return R"([{"id": 1, "kind": )" + kind + R"(, "span": {"start": 0, "end": 10}, "analysed": )" +
         a + R"(, "edits": )" + edits + R"(, "separation_before": )" + separation +
         R"(, "began_soft": false, "revision": 0}])";
}

TEST(NoteJson, FullNoteRoundTripsByteForByte) {
  // The default note is added so that one round trip covers both set and absent optional members.
  const std::string first = write_notes({full_note(), Note{}});
  const auto read = read_notes(first);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->size(), 2u);
  // Equal text after a second write shows that nothing was lost, including the NaN entries, which
  // comparing the notes themselves would report as different.
  EXPECT_EQ(write_notes(*read), first);
  const Note& n = (*read)[0];
  EXPECT_TRUE(std::isnan(n.analysed.curve[1]));
  EXPECT_EQ(n.analysed.curve[2], 0.1f);
  // The edits hold no NaN, so they can be compared directly.
  EXPECT_EQ(n.edits, full_note().edits);
  // 32-bit floats are written in their own shortest form, not widened.
  EXPECT_NE(first.find("\"peak\": 1e-7"), std::string::npos) << first;
  // The match comes from the fade_out length, which is followed by another member. The 0.1 in the
  // analysed curve is the last entry of its array and has no comma after it.
  EXPECT_NE(first.find("0.1,"), std::string::npos);
  EXPECT_NE(first.find("null"), std::string::npos);
}

TEST(NoteJson, LayoutOfANoteWithoutOptionalAnalysis) {
  Note n;
  n.id = 7;
  n.span = {0, 10};
  const std::string text = write_notes({n});
  // Fixes the key order, the two-space indent and the absence of a final newline. Absent members
  // are treated in two ways: start_point, tail and the optional edits are written as null, while
  // onset, offset and anatomy are left out altogether. Whole floats keep their ".0", which sets
  // them apart from integers.
  const std::string want = R"([
  {
    "id": 7,
    "kind": "active",
    "span": {
      "start": 0,
      "end": 10
    },
    "analysed": {
      "centre_cents": 0.0,
      "frame_start": 0,
      "curve": [],
      "drift": [],
      "energy": 0.0,
      "peak": 0.0,
      "plausibility": 0.0,
      "sibilants": [],
      "start_point": null,
      "tail": null
    },
    "edits": {
      "pitch_offset_cents": 0.0,
      "pitch_manual": false,
      "pitch_curve_scale": {
        "modulation_pct": 100.0,
        "drift_pct": 100.0
      },
      "pitch_transition": null,
      "formant_cents": 0.0,
      "formant_transition": null,
      "gain_db": 0.0,
      "gain_manual": false,
      "muted": false,
      "amplitude_transition": null,
      "fade_in": null,
      "fade_out": null,
      "sibilant_balance_pct": 0.0,
      "time": {
        "start_delta": 0,
        "end_delta": 0,
        "handles": [],
        "attack_speed_pct": 0.0,
        "manual": false
      },
      "assignment": {
        "activated": null,
        "forced_pitch_cents": null,
        "sibilant_ranges": null,
        "energy_share_pct": null,
        "starting_point": null
      }
    },
    "separation_before": "none",
    "began_soft": false,
    "revision": 0
  }
])";
  EXPECT_EQ(text, want);
  // An empty list stays on one line, with no break between the brackets.
  EXPECT_EQ(write_notes({}), "[]");
  const auto empty = read_notes("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A record may come as an object or as an array of its members in declaration order. Each row
// checks just the members that its form affects, and the loop makes sure that exactly one note was
// read before it looks at it.
TEST(NoteJson, ReadsEveryAcceptedForm) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(const Note&)> check;
  };
  const Case cases[] = {
      {"kind as one-key object", note_text("", "{}", R"({"potential": null})"),
       [](const Note& n) { EXPECT_EQ(n.kind, NoteKind::potential); }},
      {"hard separation", note_text("", "{}", "\"active\"", "\"hard\""),
       [](const Note& n) { EXPECT_EQ(n.separation_before, SeparationType::hard); }},
      {"integer centre", note_text(),
       [](const Note& n) { EXPECT_EQ(n.analysed.centre_cents, 6900.0f); }},
      {"analysis as an array of ten",
       note_text(R"([6900, 3, [1, null], [2], 1, 2, 3, [[0, 4]], null, 5])"),
       [](const Note& n) {
         // The ten entries run from centre_cents to tail, so the second one, 3, is the frame start
         // and the last one, 5, is the tail.
         EXPECT_EQ(n.analysed.frame_start, 3u);
         EXPECT_TRUE(std::isnan(n.analysed.curve[1]));
         EXPECT_EQ(n.analysed.sibilants[0], (SampleSpan{0, 4}));
         EXPECT_FALSE(n.analysed.start_point);
         EXPECT_EQ(n.analysed.tail, 5);
         // An array may end after tail; the three optional members behind it are then absent.
         EXPECT_FALSE(n.analysed.onset || n.analysed.offset || n.analysed.anatomy);
       }},
      {"empty edits are neutral", note_text(),
       [](const Note& n) {
         EXPECT_EQ(n.edits, NoteEdits{});
         EXPECT_TRUE(note_edits_are_neutral(n.edits));
       }},
      {"unknown key skipped",
       R"([{"colour": [1, {"x": 2}], "id": 1, "kind": "active", "span": [0, 10],
          "analysed": {"centre_cents": 1, "frame_start": 0, "curve": [], "drift": [], "energy": 0,
          "peak": 0, "plausibility": 0, "sibilants": []}, "edits": {}, "separation_before": "none",
          "began_soft": false, "revision": 0}])",
       [](const Note& n) {
         // The unknown value holds a nested array and object, and the reader must step over all of
         // it to find the next key. The span is given as a pair here, so the row covers that form
         // too.
         EXPECT_EQ(n.span, (SampleSpan{0, 10}));
       }},
      {"missing curve scale gives 100 and 100", note_text("", R"({"gain_db": -3})"),
       [](const Note& n) {
         // The neutral scale is 100 percent, so a missing scale must not become zero, which would
         // flatten the curve. This applies when the whole member is missing; a scale object with
         // one of its two keys left out is an error.
         EXPECT_EQ(n.edits.pitch_curve_scale, (PitchCurveScale{100, 100}));
         EXPECT_EQ(n.edits.gain_db, -3.0f);
       }},
      {"null transition is absent", note_text("", R"({"pitch_transition": null})"),
       [](const Note& n) { EXPECT_FALSE(n.edits.pitch_transition); }},
      {"fade with integer curve", note_text("", R"({"fade_in": {"length": 0.25, "curve": -1}})"),
       [](const Note& n) {
         EXPECT_EQ(n.edits.fade_in, (Fade{0.25f, -1.0f}));
       }},
      {"time with one handle",
       note_text("", R"({"time": {"handles": [{"position": 48000, "delta": -120}]}})"),
       [](const Note& n) {
         EXPECT_EQ(n.edits.time, (TimeEdits{0, 0, {{48000, -120}}, 0.0f, false}));
       }},
      {"handle as an array", note_text("", R"({"time": {"handles": [[48000, -120]]}})"),
       [](const Note& n) {
         EXPECT_EQ(n.edits.time.handles, (std::vector<TimeHandle>{{48000, -120}}));
       }},
      {"deactivated", note_text("", R"({"assignment": {"activated": false}})"),
       [](const Note& n) {
         EXPECT_EQ(n.edits.assignment, (AssignmentEdits{false, {}, {}, {}, {}}));
       }},
      {"edits as an array of three", note_text("", R"([5, true, [10, 20]])"),
       [](const Note& n) {
         // Three entries fill pitch_offset_cents, pitch_manual and pitch_curve_scale in that
         // order, and every later member keeps its default.
         EXPECT_EQ(n.edits.pitch_offset_cents, 5.0f);
         EXPECT_TRUE(n.edits.pitch_manual);
         EXPECT_EQ(n.edits.pitch_curve_scale, (PitchCurveScale{10, 20}));
         EXPECT_FALSE(n.edits.muted);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto notes = read_notes(c.text);
    ASSERT_TRUE(notes) << notes.error().text();
    ASSERT_EQ(notes->size(), 1u);
    c.check((*notes)[0]);
  }
}

// Messages are compared in full, so any change of wording in the reader shows up here. A bad value
// or a repeated key is reported as soon as it is met: the row with id -1 lacks nearly every
// member, yet the error is about the number. Missing members are noticed when the object ends.
TEST(NoteJson, ReaderErrorTexts) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // Analysis in array form needs at least ten entries, so nine fail, and the message names the
  // full count of 13. As an object the same data may omit tail. The curve row uses 1e39 because
  // the largest float is about 3.4e38; the number is valid JSON and a valid double, and it fails
  // on the narrower range.
  const Case cases[] = {
      {"not a list", "{}", "invalid type: map, expected a sequence"},
      {"kind spelled with a capital", note_text("", "{}", "\"Active\""),
       "unknown variant `Active`, expected one of `active`, `potential`, `silent`"},
      {"separation as a number", note_text("", "{}", "\"active\"", "2"), "expected value"},
      {"analysis of nine elements", note_text(R"([1, 0, [], [], 0, 0, 0, [], null])"),
       "invalid length 9, expected struct NoteAnalysis with 13 elements"},
      {"negative id", R"([{"id": -1}])", "invalid value: integer `-1`, expected u64"},
      {"id twice", R"([{"id": 1, "id": 2}])", "duplicate field `id`"},
      {"curve scale without drift",
       note_text("", R"({"pitch_curve_scale": {"modulation_pct": 50}})"),
       "missing field `drift_pct`"},
      {"empty transition", note_text("", R"({"pitch_transition": {}})"),
       "missing field `steepness_pct`"},
      {"short handle", note_text("", R"({"time": {"handles": [[48000]]}})"),
       "invalid length 1, expected struct TimeHandle with 2 elements"},
      {"null for a float", note_text("", R"({"gain_db": null})"),
       "invalid type: unit value, expected f32"},
      {"curve entry too large",
       note_text(R"({"centre_cents": 1, "frame_start": 0, "curve": [1e39], "drift": [],
          "energy": 0, "peak": 0, "plausibility": 0, "sibilants": []})"),
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
      {"note missing its revision",
       R"([{"id": 1, "kind": "active", "span": [0, 1], "analysed": [1, 0, [], [], 0,
          0, 0, [], null, null], "edits": {}, "separation_before": "none", "began_soft": false}])",
       "missing field `revision`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto notes = read_notes(c.text);
    ASSERT_FALSE(notes);
    EXPECT_EQ(notes.error().message, c.message);
    EXPECT_GT(notes.error().line, 0u);  // read from text: the position is known
  }
}

TEST(NoteJson, NonFiniteScalarsAreRefusedWhenAsked) {
  Note n = full_note();
  // Energy is a plain number, so NaN has no agreed form there, unlike in the curve, where null
  // marks an entry without a value.
  n.analysed.energy = kNaN;
  std::string out;
  json::WriteOptions refuse;
  refuse.non_finite = json::NonFinite::refuse;
  EXPECT_FALSE(write_note_array(out, {n}, refuse));
  // A refused write must leave the output empty, so a caller cannot mistake half a document for a
  // result.
  EXPECT_TRUE(out.empty());
  // The curve may hold NaN whatever the writer is asked.
  EXPECT_TRUE(write_note_array(out, {full_note()}, refuse));
  // Written as null, a scalar does not read back.
  const std::string nulled = write_notes({n});
  // The default options wrote the NaN as null without complaint, and the loss becomes visible at
  // this point, because a float that is not optional does not accept null.
  EXPECT_FALSE(read_notes(nulled));
}

TEST(NotesFileJson, RoundTripAndRequiredMembers) {
  NotesFile file{3, Algorithm::poly_decay, {full_note()}};
  const auto text = write_notes_file(file);
  ASSERT_TRUE(text);
  // With a start position of 0, rfind can match just at the beginning of the text, so a result of
  // 0 means the text starts with this prefix and npos means it does not.
  EXPECT_EQ(text->rfind("{\n  \"source\": 3,\n  \"algorithm\": \"poly_decay\",\n  \"notes\": [", 0),
            0u);
  EXPECT_NE(text->back(), '\n');
  const auto read = read_notes_file(*text);
  ASSERT_TRUE(read) << read.error().text();
  // Compared as text for the same reason as single notes: the curve contains NaN.
  EXPECT_EQ(write_notes_file(*read).value(), *text);

  // Keys may come in any order, whereas the array form below depends on position: source,
  // algorithm, notes.
  const auto any_order = read_notes_file(R"({"notes": [], "algorithm": "melodic", "source": 1})");
  ASSERT_TRUE(any_order);
  EXPECT_EQ(any_order->algorithm, Algorithm::melodic);
  const auto as_array = read_notes_file(R"([2, "percussive", []])");
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->source, 2u);
  const auto short_array = read_notes_file(R"([2, "percussive"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message,
            "invalid length 2, expected struct NotesFile with 3 elements");
  const auto missing = read_notes_file(R"({"source": 1, "notes": []})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `algorithm`");
  // The object is complete, so the stray x after it is the sole cause of the failure.
  const auto trailing = read_notes_file(R"({"source": 1, "algorithm": "melodic", "notes": []} x)");
  ASSERT_FALSE(trailing);
}

// An argument record of the shape the note commands publish: two optional fades.
struct TwoFades {
  std::optional<Fade> fade_in;
  std::optional<Fade> fade_out;
};
// Ties the JSON keys to the members at compile time. The Tag parameter carries no data and serves
// to pick the overload for this type, so the struct itself stays a plain aggregate.
constexpr auto json_record(json::Tag<TwoFades>) {
  return json::record<TwoFades>({.name = "TwoFades"}, json::field("fade_in", &TwoFades::fade_in),
                                json::field("fade_out", &TwoFades::fade_out));
}

TEST(FadeSchema, IsPublishedOnceAndPassesAnOutsideValidator) {
  const json::Value fade = json::root_schema<Fade>();
  EXPECT_EQ(fade["type"], "object");
  EXPECT_EQ(fade["required"], json::Value::array({"length", "curve"}));
  // The limits are those of a 32-bit float written as doubles. The range of 0 to 1 for the length
  // appears just in the description, so a validator would accept a length of 2.
  EXPECT_EQ(fade["properties"]["length"], (json::Value{{"type", "number"},
                                                       {"format", "float"},
                                                       {"minimum", -3.4028234663852886e38},
                                                       {"maximum", 3.4028234663852886e38}}));
  EXPECT_EQ(fade["description"],
            "A fade: `length` as a fraction of the note length including its tail up to the next "
            "note's start "
            "(0 to 1), `curve` from -1 (logarithmic) to 1 (exponential), 0 linear.");

  const json::Value args = json::root_schema<TwoFades>();
  // Both members use Fade, yet it is defined once and referred to twice.
  ASSERT_EQ(args["definitions"].size(), 1u);
  // An optional member becomes a choice between a reference to the definition and null.
  const json::Value optional_ref =
      json::Value::array({{{"$ref", "#/definitions/Fade"}}, {{"type", "null"}}});
  EXPECT_EQ(args["properties"]["fade_in"]["anyOf"], optional_ref);
  EXPECT_EQ(args["properties"]["fade_out"]["anyOf"], optional_ref);

  // Skipping leaves the test at this point, so the checks that need no Python come first and run
  // on every machine.
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  // The first sample is complete and uses null for the absent fade. The second lacks curve, which
  // is required, and the third gives a string where length must be a number.
  const test::SchemaJudgement j = test::judge_schemas(
      {{"FadeArgs", args}},
      {{"FadeArgs",
        json::Value::parse(R"({"fade_in": {"length": 0.25, "curve": -1}, "fade_out": null})")},
       {"FadeArgs", json::Value::parse(R"({"fade_in": {"length": 0.25}})")},
       {"FadeArgs", json::Value::parse(R"({"fade_out": {"length": "x", "curve": 0}})")}});
  // The verdicts mean nothing if the validator did not run, so the test stops here and shows its
  // failure text.
  ASSERT_TRUE(j.ran) << j.failure;
  EXPECT_EQ(j.schema_errors, json::Value::object());
  // Verdicts come back in the order of the samples above.
  EXPECT_EQ(j.valid, (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace nv
