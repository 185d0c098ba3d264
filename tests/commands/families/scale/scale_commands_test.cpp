// The scale commands: snap mode, naming, reference pitches, the project
// scale from the library, from cents, cyclic and equal; degrees, tonic and
// stretch; the tuning offset, detection, dynamic just tuning; Scala scale and
// keyboard-mapping files, judged by an independent Scala reader.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document_json.hpp"
#include "model/music/scale_catalogue.hpp"

namespace nv {
namespace {

namespace fs = std::filesystem;
using test::answer;
using test::run;

// The reply as compact JSON text, or the error's display text.
std::string reply(ProjectState& st, std::string_view command, std::string_view args) {
  // The result is falsy on a refusal, so a success is dumped as JSON and a failure becomes its
  // error text. One string covers both outcomes, and a test can compare either with the same
  // EXPECT_EQ.
  auto r = run(st, command, args);
  return r ? r->dump() : test::error_text(r);
}

// Gives the step cents in stored order without the period, so two scales can be compared as whole
// vectors even when their names and step names differ.
std::vector<double> cents_of(const Scale& s) {
  std::vector<double> out;
  for (const ScaleStep& step : s.steps) out.push_back(step.cents);
  return out;
}

// The members are plain pointers, so the tables below must be built from string literals, which
// outlive the vector that holds them.
struct Case {
  const char* command;
  const char* args;
  const char* reply;  // compact JSON, or the error text
};

// Each case on a new project; a refused one leaves the document as it was.
void expect_replies(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Every row fails at the same EXPECT line, so the trace is what tells which command and
    // arguments were at fault.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    ProjectState st = new_project_state(48000);
    // The text is taken before the command runs; the comparison after a refusal would otherwise
    // prove nothing.
    const std::string before = json::write_text(st.document).value_or("");
    const auto r = run(st, c.command, c.args);
    EXPECT_EQ(r ? r->dump() : test::error_text(r), c.reply);
    // Only refused commands are held to an unchanged document. The undo stack is not compared
    // here, so tests that care about it check it themselves.
    if (!r) {
      EXPECT_EQ(json::write_text(st.document).value_or(""), before);
    }
  }
}

TEST(ScaleCommands, SnapNamingAndReferencePitches) {
  // Arguments may come as an object or as a positional array, where null skips a place. Strictness
  // differs by command: set_snap ignores the extra field "other", while set_pitch_naming refuses
  // "x". For the reference pitch, hz wins over source, so the unknown source "nowhere" is not even
  // judged when hz is given. 500 is still allowed and 379.99 is not. With no notes to measure,
  // "detected" answers 440.
  expect_replies({
      {"scale.set_snap", R"({"mode": "chord"})", R"({"snap":"chord"})"},
      {"scale.set_snap", R"({"mode": "key", "other": 1})", R"({"snap":"key"})"},
      {"scale.set_snap", R"({"mode": "Key"})", "invalid arguments: bad snap mode Key"},
      {"scale.set_snap", R"({"mode": 3})",
       "invalid arguments: scale.set_snap: invalid type: integer `3`, expected a string"},
      {"scale.set_pitch_naming", R"(["nearest"])", R"({"naming":"nearest"})"},
      {"scale.set_pitch_naming", R"({"naming": {"offset": null}})", R"({"naming":"offset"})"},
      {"scale.set_pitch_naming", R"({"naming": "floor", "x": 1})",
       "invalid arguments: scale.set_pitch_naming: unknown field `x`, expected `naming`"},
      {"scale.set_reference_pitch", R"({"hz": 442, "source": "nowhere"})", R"({"hz":442.0})"},
      {"scale.set_reference_pitch", R"({"hz": 500})", R"({"hz":500.0})"},
      {"scale.set_reference_pitch", R"({"hz": 379.99})",
       "invalid arguments: reference pitch must be 380 to 500 Hz"},
      {"scale.set_reference_pitch", "{}", "invalid arguments: give hz or source"},
      {"scale.set_reference_pitch", R"({"source": "Concert"})",
       "invalid arguments: give hz or source"},
      {"scale.set_reference_pitch", R"([null, "concert"])", R"({"hz":440.0})"},
      {"scale.set_reference_pitch", R"({"source": "detected"})", R"({"hz":440.0})"},
      {"scale.set_default_reference_pitch", R"({"hz": 1000})",
       "invalid arguments: reference pitch must be 380 to 500 Hz"},
      {"scale.set_default_reference_pitch", R"([432, 1])",
       "invalid arguments: scale.set_default_reference_pitch: invalid length 2, expected fewer "
       "elements in array"},
  });

  // With null arguments the default command takes over the document's present pitch. The pitch is
  // set directly rather than by a command, so the empty undo stack below shows that storing a
  // default, which lives in the state and not in the document, takes no undo step.
  ProjectState st = new_project_state(48000);
  st.document.reference_pitch = 431.5;
  EXPECT_EQ(reply(st, "scale.set_default_reference_pitch", "null"), R"({"hz":431.5})");
  EXPECT_EQ(st.default_reference_pitch, 431.5);
  EXPECT_TRUE(st.undo_stack.empty());
  // Moved back to 440 first, so that an answer of 431.5 can only have come from the stored
  // default.
  st.document.reference_pitch = 440;
  EXPECT_EQ(reply(st, "scale.set_reference_pitch", R"({"source": "default"})"), R"({"hz":431.5})");
  EXPECT_EQ(st.document.reference_source, ReferenceSource::default_);
  answer(st, "scale.set_reference_pitch", R"({"hz": 450})");
  EXPECT_EQ(st.document.reference_source, ReferenceSource::typed);

  // Detected: the weighted mean distance of the plausible notes from their
  // semitones, weighted by length times energy: (10 * 1000 - 5 * 3000) / 4000.
  test::add_source(st, {{.id = 1, .start = 0, .end = 1000, .centre_cents = 6010},
                        {.id = 2, .start = 0, .end = 3000, .centre_cents = 5995},
                        {.id = 3, .start = 0, .end = 9000, .centre_cents = 6040}});
  // With equal energies the weight of a note is simply its length, which keeps the sum above easy
  // to check by hand.
  for (Note& n : st.document.sources[0].notes) n.analysed.energy = 1.0f;
  // Zero plausibility must drop the longest note. Were it counted, the mean would be (10000 -
  // 15000 + 360000) / 13000, about +27.3 cents, instead of -1.25.
  st.document.sources[0].notes[2].analysed.plausibility = 0.0f;
  const double hz =
      answer(st, "scale.set_reference_pitch", R"({"source": "detected"})").at("hz").get<double>();
  // The offset is applied to 440 Hz although the document stood at 450 just before, so detection
  // does not build on the current reference. -1.25 cents gives about 439.682 Hz.
  EXPECT_NEAR(hz, 440.0 * std::exp2(-1.25 / 1200.0), 1e-9);
  EXPECT_EQ(st.document.reference_source, ReferenceSource::detected);
}

TEST(ScaleCommands, ScalesFromTheLibraryCentsGeneratorsAndDivisions) {
  // A name is looked up without regard to case and takes precedence: "Nope" is refused even though
  // usable cents stand beside it. An integer tonic wraps at 12, so 14 becomes 2, but negative
  // numbers and floating point ones are refused. The cyclic scale [600, 4] stacks 0, 600, 1200 and
  // 1800, which fold to 0, 600, 0 and 600, so two steps remain after duplicates go. Counts are
  // clamped rather than refused: 0 gives one step, 10000 gives 4096.
  expect_replies({
      {"scale.set", R"({"name": "major"})", R"({"scale":"Major","tonic":0})"},
      {"scale.set", R"({"name": "Nope", "cents": [0, 100]})", "invalid arguments: no scale Nope"},
      {"scale.set", R"({"cents": [0, 200, 400], "tonic": 14})", R"({"scale":"Custom","tonic":2})"},
      {"scale.set", R"([null, null, "Bb"])", "invalid arguments: give name or cents"},
      {"scale.set", R"({"name": "Dorian", "tonic": "Bb"})", R"({"scale":"Dorian","tonic":10})"},
      {"scale.set", R"({"name": "Dorian", "tonic": -1})", "invalid arguments: bad tonic"},
      {"scale.set", R"({"name": "Dorian", "tonic": 2.0})", "invalid arguments: bad tonic"},
      {"scale.set", R"({"name": "Dorian", "tonic": "H"})", "invalid arguments: bad tonic H"},
      {"scale.set", R"({"name": "Dorian", "tonic": [1]})", "invalid arguments: bad tonic"},
      {"scale.set", R"({"cents": 100})",
       "invalid arguments: scale.set: invalid type: integer `100`, expected a sequence"},
      {"scale.set_tonic", R"({"tonic": "F#", "offset_cents": -7.5})", R"({"tonic":6})"},
      {"scale.set_tonic", R"([null])", "invalid arguments: bad tonic"},
      {"scale.set_tonic", R"({"offset_cents": 10})",
       "invalid arguments: scale.set_tonic: missing field `tonic`"},
      {"scale.create_cyclic", R"({"generator_cents": 700, "count": 12})", R"({"steps":12})"},
      {"scale.create_cyclic", R"([600, 4])", R"({"steps":2})"},
      {"scale.create_cyclic", R"({"generator_cents": -500, "count": 0})", R"({"steps":1})"},
      {"scale.create_equal", R"({"steps": 0})", R"({"steps":1})"},
      {"scale.create_equal", R"({"steps": 10000})", R"({"steps":4096})"},
      {"scale.create_equal", R"([19, 700])", R"({"steps":19})"},
      // A period of 0 or less, and steps that overflow, are refused: such a
      // scale would hold steps that are not numbers.
      {"scale.create_cyclic", R"({"generator_cents": 700, "count": 12, "period_cents": 0})",
       "invalid arguments: period_cents must be a finite number above 0"},
      {"scale.create_equal", R"({"steps": 12, "period_cents": -1200})",
       "invalid arguments: period_cents must be a finite number above 0"},
      {"scale.create_cyclic", R"({"generator_cents": 1e308, "count": 3, "period_cents": 1e308})",
       "invalid arguments: the scale's steps would not be finite numbers"},
      {"scale.create_equal", R"({"steps": 4096, "period_cents": 1e308})",
       "invalid arguments: the scale's steps would not be finite numbers"},
      {"scale.create_equal", R"({"steps": 12.0})",
       "invalid arguments: scale.create_equal: invalid type: floating point `12.0`, expected "
       "usize"},
  });

  ProjectState st = new_project_state(48000);
  // The list is left open here, so the same text can be closed and sent twice. One zero plus 4096
  // more makes 4097 entries, one above the limit.
  std::string many = R"({"cents": [0)";
  for (int i = 1; i <= 4096; ++i) many += ",0";
  EXPECT_EQ(reply(st, "scale.set", many + "]}"), "invalid arguments: give at most 4096 cents");
  // Cutting two characters removes the last ",0" and leaves exactly 4096 entries, the largest list
  // accepted. The repeated zeros are no reason for refusal.
  many.resize(many.size() - 2);
  EXPECT_EQ(reply(st, "scale.set", many + "]}"), R"({"scale":"Custom","tonic":0})");
  // Set directly to a value other than the default, to show further down that a generated scale
  // replaces the steps but keeps the tonic.
  st.document.scale.tonic = 3;
  answer(st, "scale.create_cyclic", R"({"generator_cents": 700, "count": 12})");
  // Twelve generators of 700 cents folded into 1200 reach every semitone once, for instance 2 *
  // 700 = 1400 becomes 200. Equality with the chromatic scale also proves that the steps come out
  // sorted, not in the order of generation.
  EXPECT_EQ(cents_of(st.document.scale), cents_of(chromatic_scale()));
  EXPECT_EQ(st.document.scale.name, "Cyclic");
  EXPECT_EQ(st.document.scale.tonic, 3);
  answer(st, "scale.create_equal", R"({"steps": 10000})");
  // The name carries the number that was asked for, although the steps are clamped to 4096.
  EXPECT_EQ(st.document.scale.name, "10000 EDO");
  answer(st, "scale.create_equal", R"({"steps": 5, "period_cents": 1000})");
  EXPECT_EQ(st.document.scale.name, "5 EDO");
  // The steps divide the given period and not an octave: 1000 / 5 = 200 cents each. The period
  // itself is not stored as a step.
  EXPECT_EQ(cents_of(st.document.scale), (std::vector<double>{0, 200, 400, 600, 800}));
  EXPECT_EQ(st.document.scale.period_cents, 1000.0);

  const json::Value library = answer(st, "scale.library", "[]");
  // The size must match before the first entry is read, because the next check indexes into the
  // array.
  ASSERT_EQ(library.size(), builtin_scales().size());
  EXPECT_EQ(library[0].dump(), R"({"name":"Major","period":1200.0,"steps":7})");
}

TEST(ScaleCommands, DegreesTonicAndStretch) {
  ProjectState st = new_project_state(48000);
  // A new project has the twelve chromatic degrees, numbered 0 to 11, so 12 is the first index out
  // of range.
  EXPECT_EQ(reply(st, "scale.set_degree", R"({"index": 12, "name": "x"})"),
            "invalid arguments: no such degree");
  EXPECT_EQ(reply(st, "scale.set_degree", R"({"index": 3, "cents": 310, "kind": "non_scale"})"),
            R"({"index":3})");
  EXPECT_EQ(st.document.scale.steps[3].cents, 310.0);
  EXPECT_EQ(st.document.scale.steps[3].kind, DegreeKind::non_scale);
  // Null in a positional array means "leave as it is": the cents stay at the 310 set above and
  // only the name changes.
  EXPECT_EQ(reply(st, "scale.set_degree", R"([3, null, null, "Re"])"), R"({"index":3})");
  EXPECT_EQ(st.document.scale.steps[3].cents, 310.0);
  EXPECT_EQ(st.document.scale.steps[3].name, "Re");
  EXPECT_EQ(reply(st, "scale.set_degree", R"({"index": 3, "kind": "major"})"),
            "invalid arguments: scale.set_degree: unknown variant `major`, expected one of "
            "`primary`, `secondary`, `ascending`, `descending`, `non_scale`");

  st.document.scale.stretch_curve = {{6000, 3}};
  // A single stretch value replaces a stretch curve, so the curve planted above has to be gone
  // afterwards.
  EXPECT_EQ(reply(st, "scale.stretch", "[1.5]"), R"({"stretch":1.5})");
  EXPECT_TRUE(st.document.scale.stretch_curve.empty());
  // The stretch counts per octave from 6000 cents: 8400 lies two octaves higher, and 2 * 1.5 = 3.
  EXPECT_EQ(scale_stretch_at(st.document.scale, 8400), 3.0);
}

// --- the tuning offset, detection, dynamic just tuning --------------------------------

TEST(ScaleAnalysis, TuningOffsetOfEachSourceWithDetectionData) {
  ProjectState st = new_project_state(48000);
  test::add_source(st, {{.id = 1, .start = 0, .end = 4800, .centre_cents = 6030}});
  test::add_source(st, {{.id = 2, .start = 0, .end = 4800, .centre_cents = 6030}});
  st.document.sources[1].detection = std::make_shared<DetectionData>();
  // 50 cents above 440 Hz: the naming offset of a 0-cent estimate lies at the edge, +50.
  st.document.reference_pitch = 440.0 * std::exp2(50.0 / 1200.0);
  // The reply lists source 2 alone, since source 1 has no detection data and is left out without
  // an error. A 0-cent estimate lies 50 cents below the reference; -50 and +50 name the same place
  // in a 100-cent semitone, and the reply must pick +50.
  EXPECT_EQ(reply(st, "scale.tuning_offset", R"({"estimator": "none"})"),
            R"({"estimator":"none","sources":[{"cents_440":0.0,"confidence":0.0,)"
            R"("naming_offset":50.0,"notes_used":1,"source":2}]})");
  const auto bad = run(st, "scale.tuning_offset", R"({"estimator": "median"})");
  // A success holds no error to read, so the test stops here rather than go on to the text.
  ASSERT_FALSE(bad);
  EXPECT_TRUE(test::error_text(bad).starts_with(
      "invalid arguments: estimator: unknown variant `median`, expected one of `circular_mean`"))
      << test::error_text(bad);
  EXPECT_EQ(reply(st, "scale.tuning_offset", R"({"estimator": "none", "verbose": true})"),
            "invalid arguments: scale.tuning_offset: unknown field `verbose`, expected "
            "`estimator`");
  // The estimator of the settings when none is named.
  st.detect.tuning.estimator = TuningEstimator::class_peaks;
  // The settings live in the project state beside the document, and null arguments make the
  // command fall back to them.
  EXPECT_EQ(answer(st, "scale.tuning_offset", "null").at("estimator"), "class_peaks");
}

// Notes on C, D, E and G (and one not plausible on F#), C the longest.
ProjectState melody() {
  // D and E lie 2 cents off their equal-tempered places, so a detector that merely snapped to
  // semitones would be told apart from one that reports the measured pitch. C lasts one second and
  // the others half a second each.
  ProjectState st = new_project_state(48000);
  test::add_source(st, {{.id = 1, .start = 0, .end = 48000, .centre_cents = 6000},
                        {.id = 2, .start = 48000, .end = 72000, .centre_cents = 6202},
                        {.id = 3, .start = 72000, .end = 96000, .centre_cents = 6398},
                        {.id = 4, .start = 96000, .end = 120000, .centre_cents = 6700},
                        {.id = 5, .start = 120000, .end = 144000, .centre_cents = 6600}});
  for (Note& n : st.document.sources[0].notes) n.analysed.energy = 1.0f;
  // Index 4 is the F# at 6600. If it were counted, detection would have a fifth pitch class to
  // report.
  st.document.sources[0].notes[4].analysed.plausibility = 0.0f;
  return st;
}

TEST(ScaleAnalysis, DetectReportsAndAppliesOnlyWhenAsked) {
  ProjectState st = melody();
  const json::Value found = answer(st, "scale.detect", "null");
  const auto steps = found.at("steps").get<std::vector<double>>();
  // Must be fatal, as the lines below index steps 1 to 3. The steps are cents above the tonic C,
  // so 6202 appears as 202.
  ASSERT_EQ(steps.size(), 4u) << found.dump();
  EXPECT_NEAR(steps[1], 202, 0.5);
  EXPECT_NEAR(steps[2], 398, 0.5);
  EXPECT_NEAR(steps[3], 700, 0.5);
  EXPECT_EQ(found.at("tonic"), 0);
  EXPECT_EQ(st.document.scale.name, "Chromatic");  // not applied, but an undo step taken
  // Reporting alone leaves the scale untouched but still pushes one undo entry.
  EXPECT_EQ(st.undo_stack.size(), 1u);

  // Only the selection when nothing is named.
  st.document.selection = {3, 4};
  // Notes 3 and 4 are E and G, hence two steps. An explicit "all" further down overrides this same
  // selection.
  EXPECT_EQ(answer(st, "scale.detect").at("steps").size(), 2u);
  EXPECT_EQ(reply(st, "scale.detect", R"({"select": "bogus"})"),
            "invalid arguments: bad selector clause 'bogus'");

  answer(st, "scale.detect", R"({"select": "all", "apply": true, "non_cyclic": true})");
  EXPECT_EQ(st.document.scale.name, "Detected");
  // A non-cyclic scale still needs a period above 0, so it gets one far beyond any musical pitch
  // and never repeats in practice.
  EXPECT_EQ(st.document.scale.period_cents, 1000000.0);
  EXPECT_TRUE(st.document.scale.non_cyclic);
}

// A project with notes at the given centres and one chord span over the first
// `in_chord` of them (each note one beat long at 120 BPM).
ProjectState chord_notes(const std::vector<float>& centres, std::size_t in_chord) {
  ProjectState st = new_project_state(48000);
  std::vector<test::NoteSpec> notes;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    // At 48000 samples a second and 120 BPM a beat is 24000 samples, so note i fills beat i to i +
    // 1. That is why a chord span from 0 to in_chord, counted in beats, covers exactly the first
    // in_chord notes.
    const std::int64_t start = static_cast<std::int64_t>(i) * 24000;
    // Ids start at 1, so the note at index 0 is the one the tests look up as note 1.
    notes.push_back(
        {.id = i + 1, .start = start, .end = start + 24000, .centre_cents = centres[i]});
  }
  test::add_source(st, notes);
  // With 0 no chord is added at all, which is how the tests get notes outside any chord.
  if (in_chord > 0)
    st.document.chords.push_back(ChordSpan{0.0, static_cast<double>(in_chord), Chord{}, {}});
  return st;
}

TEST(ScaleAnalysis, DynamicJustTuningCentresEachChordGroup) {
  // C, E and G under one chord: before centring C 3.910, E -9.776, G 5.865;
  // centred on (max + min) / 2 = -1.955.
  ProjectState st = chord_notes({6000, 6400, 6700}, 3);
  // Each raw offset sums the differences from the just intervals to the other notes, divided by
  // the size of the group, the note itself included. For C: E is 400 - 386.314 = 13.686 too high
  // and G is 700 - 701.955 = -1.955, and (13.686 - 1.955) / 3 = 3.910.
  const json::Value r = answer(st, "scale.dynamic_just_tuning", R"({"select": "all"})");
  EXPECT_EQ(r.at("changed").dump(), "[1,2,3]");
  EXPECT_NEAR(r.at("global_shift_cents").get<double>(), 0.0, 1e-9);
  // 3.910 + 1.955 = 5.865. Centring uses the midpoint of the extremes and not the mean, so the
  // lowest and highest offsets, -7.821 and 7.821, mirror each other while the three do not add up
  // to 0.
  EXPECT_NEAR(test::note(st, 1).edits.pitch_offset_cents, 5.8653, 1e-3);
  EXPECT_NEAR(test::note(st, 2).edits.pitch_offset_cents, -7.8213, 1e-3);
  EXPECT_NEAR(test::note(st, 3).edits.pitch_offset_cents, 7.8213, 1e-3);
  EXPECT_EQ(test::note(st, 1).revision, 1u);

  // Two notes on one semitone give each other nothing; an octave is class 0.
  // C, C, C5 and G: each C gets ((700 - 701.955)) / 4 from G, G gets
  // 3 * 1.955 / 4 back; centred around their mean.
  st = chord_notes({6000, 6000, 7200, 6700}, 4);
  // Without a selector and with nothing selected, the command still tunes all four notes.
  answer(st, "scale.dynamic_just_tuning");
  const float c = test::note(st, 1).edits.pitch_offset_cents;
  // Exact equality is meant here: notes of one pitch class must get the same offset, or unisons
  // and octaves would beat against each other.
  EXPECT_EQ(test::note(st, 2).edits.pitch_offset_cents, c);
  EXPECT_EQ(test::note(st, 3).edits.pitch_offset_cents, c);
  const double c_raw = (700 - 701.955) / 4;
  const double g_raw = 3 * (701.955 - 700) / 4;
  // In numbers, the raw offsets are -0.489 and 1.466 with the midpoint 0.489, so each C ends at
  // about -0.978 and G at +0.978.
  EXPECT_NEAR(c, c_raw - (c_raw + g_raw) / 2, 1e-3);
  EXPECT_NEAR(test::note(st, 4).edits.pitch_offset_cents, g_raw - (c_raw + g_raw) / 2, 1e-3);

  // Two chord spans are tuned apart: E alone under the second gets nothing.
  st = chord_notes({6000, 6700, 6400}, 2);
  // This span starts on the beat where the first one ends. E begins exactly there and must belong
  // to the second span only; counted in the first as well, it would be pulled by C and G.
  st.document.chords.push_back(ChordSpan{2.0, 3.0, Chord{}, {}});
  answer(st, "scale.dynamic_just_tuning");
  EXPECT_NEAR(test::note(st, 3).edits.pitch_offset_cents, 0.0, 1e-4);
  EXPECT_NEAR(test::note(st, 1).edits.pitch_offset_cents,
              -test::note(st, 2).edits.pitch_offset_cents, 1e-4);

  // Outside chords a note goes to the scale pitch of its named semitone:
  // 60 cents above C is C under floor naming, C# under nearest.
  st = chord_notes({6060}, 0);
  answer(st, "scale.set_pitch_naming", R"({"naming": "floor"})");
  answer(st, "scale.dynamic_just_tuning");
  // The offset runs from the note to its target: 6000 - 6060 = -60, and under nearest naming below
  // 6100 - 6060 = 40.
  EXPECT_EQ(test::note(st, 1).edits.pitch_offset_cents, -60.0f);
  answer(st, "scale.set_pitch_naming", R"({"naming": "nearest"})");
  // Clears the -60 of the first run, so that the second result cannot depend on it.
  test::note(st, 1).edits.pitch_offset_cents = 0.0f;
  answer(st, "scale.dynamic_just_tuning");
  EXPECT_EQ(test::note(st, 1).edits.pitch_offset_cents, 40.0f);

  // A well-formed selector that matches nothing is an error of the command itself, so its text
  // lacks the "invalid arguments" prefix.
  EXPECT_EQ(reply(st, "scale.dynamic_just_tuning", R"({"select": "ids:77"})"),
            "dynamic just tuning found no notes to tune");
  EXPECT_EQ(reply(st, "scale.dynamic_just_tuning", R"(["all", 1])"),
            "invalid arguments: scale.dynamic_just_tuning: invalid length 2, expected fewer "
            "elements in array");
}

// --- Scala files -------------------------------------------------------------------------

class ScalaFiles : public ::testing::Test {
 protected:
  // The process id and the test name together make the directory unique, so tests run in parallel
  // do not overwrite or delete each other's files.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nv-scala-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  // The path is dumped through JSON, so characters that need escaping in a string cannot break the
  // argument text.
  std::string path_arg(const char* name) const {
    return R"({"path": )" + json::Value(path(name)).dump() + "}";
  }
  // Binary mode keeps line endings as given, which matters for the text with carriage returns
  // below. The stream is a temporary and closes at the end of the statement, so the file is
  // complete before a command opens it.
  void write(const char* name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // The outside reader's answer, or null when python3 is missing.
  static json::Value judge(const char* what, const std::string& file) {
    // NV_SOURCE_DIR is a string literal joined at compile time, so the script is found whatever
    // the working directory is.
    const std::string cmd = "/usr/bin/python3 '" NV_SOURCE_DIR
                            "/tests/commands/families/scale/scala_judge.py' " +
                            std::string(what) + " '" + file + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return nullptr;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the script to end and returns its status. After a non-zero exit the output
    // is discarded and null returned, so a failed run is not taken for an answer.
    if (::pclose(p) != 0) return nullptr;
    return out.empty() ? json::Value() : json::Value::parse(out);
  }
  // Also imports a module, so an interpreter that starts but lacks its standard library counts as
  // missing.
  static bool have_python() { return std::system("/usr/bin/python3 -c 'import fractions'") == 0; }

  fs::path dir_;
};

TEST_F(ScalaFiles, WrittenScalesReadByAnOutsideReader) {
  if (!have_python()) GTEST_SKIP() << "python3 is not installed";
  ProjectState st = new_project_state(48000);
  // The raw string needs the delimiter j because the scale name ends in a parenthesis followed by
  // a quote, which would close a plain raw string too early.
  answer(st, "scale.set", R"j({"name": "Just Intonation (5 limit)", "tonic": 4})j");
  EXPECT_EQ(reply(st, "scale.save_scl", path_arg("just.scl")),
            R"({"path":)" + json::Value(path("just.scl")).dump() + "}");
  const json::Value read = judge("read-scl", path("just.scl"));
  ASSERT_TRUE(read.is_object());
  EXPECT_EQ(read.at("description"), "Just Intonation (5 limit)");
  const Scale& s = st.document.scale;
  // A Scala file leaves out the first degree at 0 cents and ends with the period instead. Twelve
  // degrees therefore give twelve lines, and line i - 1 holds degree i, with the period as the
  // last one.
  ASSERT_EQ(read.at("count"), s.steps.size());
  for (std::size_t i = 1; i < s.steps.size(); ++i)
    EXPECT_NEAR(read.at("cents")[i - 1].get<double>(), s.steps[i].cents, 5e-7);
  EXPECT_NEAR(read.at("cents").back().get<double>(), 1200.0, 5e-7);

  // Read back on the current tonic, with the same name and cents.
  st.document.scale.tonic = 7;
  // The tonic was changed after saving. A Scala scale file has no place for a tonic, so loading
  // must leave the project's own at 7.
  EXPECT_EQ(reply(st, "scale.load_scl", path_arg("just.scl")),
            R"j({"scale":"Just Intonation (5 limit)","steps":12})j");
  EXPECT_EQ(st.document.scale.tonic, 7);

  // Names that would break the text: a line feed, a leading "!".
  for (const char* name : {"two\nlines", "!bang"}) {
    SCOPED_TRACE(name);
    st.document.scale.name = name;
    answer(st, "scale.save_scl", path_arg("odd.scl"));
    EXPECT_EQ(judge("read-scl", path("odd.scl")).at("count"), 12);
    answer(st, "scale.load_scl", path_arg("odd.scl"));
    EXPECT_EQ(st.document.scale.steps.size(), 12u);
  }
}

TEST_F(ScalaFiles, FilesWrittenOutsideLoad) {
  if (!have_python()) GTEST_SKIP() << "python3 is not installed";
  // Here the script is the writer. Its answer is not used; the files it leaves in the directory
  // are the input for the load commands.
  judge("write-scl", path("judge.scl"));
  judge("write-kbm", path("judge.kbm"));
  ProjectState st = new_project_state(48000);
  st.document.scale.tonic = 5;
  EXPECT_EQ(reply(st, "scale.load_scl", path_arg("judge.scl")),
            R"({"scale":"Judge ratios","steps":4})");
  const std::vector<double> outside = judge("read-scl", path("judge.scl")).at("cents");
  // A reference into the document and not a copy, taken after the load, so it shows the loaded
  // steps.
  const Scale& s = st.document.scale;
  EXPECT_EQ(s.steps[0].cents, 0.0);
  for (std::size_t i = 1; i < s.steps.size(); ++i)
    EXPECT_NEAR(s.steps[i].cents, outside[i - 1], 1e-9);
  EXPECT_NEAR(s.steps[3].cents, 701.955, 5e-4);  // 3/2
  EXPECT_EQ(s.period_cents, 1200.0);
  EXPECT_EQ(s.tonic, 5);

  const double a4 = judge("read-kbm", path("judge.kbm")).at("a4_hz");
  EXPECT_NEAR(a4, 440.0, 5e-4);
  const json::Value kbm = answer(st, "scale.load_kbm", path_arg("judge.kbm"));
  EXPECT_NEAR(kbm.at("reference_pitch").get<double>(), a4, 1e-9);
  // The tonic is the pitch class of the mapping's middle note: 62 - 60 = 2. It replaces the 5 set
  // at the start, unlike loading a scale, which kept it.
  EXPECT_EQ(kbm.at("tonic"), 2);  // middle note 62
  EXPECT_EQ(st.document.reference_source, ReferenceSource::typed);
}

TEST_F(ScalaFiles, MappingsWrittenForTheProjectScale) {
  if (!have_python()) GTEST_SKIP() << "python3 is not installed";
  ProjectState st = new_project_state(48000);
  st.document.scale.tonic = 2;
  st.document.reference_pitch = 432.0;
  answer(st, "scale.save_kbm", path_arg("out.kbm"));
  const json::Value read = judge("read-kbm", path("out.kbm"));
  EXPECT_EQ(read.at("size"), 12);
  // The reverse of loading: tonic 2 is written as middle note 60 + 2 = 62, while the reference
  // stays on note 69, the A that carries the project's pitch.
  EXPECT_EQ(read.at("middle"), 62);
  EXPECT_EQ(read.at("reference_note"), 69);
  EXPECT_EQ(read.at("octave_degree"), 12);
  EXPECT_EQ(read.at("mapping").dump(), R"(["0","1","2","3","4","5","6","7","8","9","10","11"])");
  EXPECT_NEAR(read.at("a4_hz").get<double>(), 432.0, 1e-6);
  // Moved away from 432 before loading, so that the reply can only have got its pitch from the
  // file.
  st.document.reference_pitch = 440.0;
  EXPECT_EQ(reply(st, "scale.load_kbm", path_arg("out.kbm")),
            R"({"reference_pitch":432.0,"tonic":2})");
}

TEST_F(ScalaFiles, BadFilesChangeNothing) {
  // Declares and really contains 4097 notes, one above the limit, so a wrong count cannot be the
  // cause of the refusal.
  std::string many = "many\n4097\n";
  for (int i = 1; i <= 4097; ++i) many += std::to_string(i) + ".0\n";
  // Builds a mapping that is valid except for the values passed in. The order is fixed by the
  // format: size, first and last note, middle note, reference note, its frequency, octave degree,
  // then the twelve entries.
  auto kbm = [](const char* size, const char* ref_note, const char* ref_hz) {
    std::string t =
        std::string("! bad\n") + size + "\n0\n127\n60\n" + ref_note + "\n" + ref_hz + "\n12\n";
    for (int i = 0; i < 12; ++i) t += std::to_string(i) + "\n";
    return t;
  };
  // The text is an owned string, unlike in Case above, because several rows are built at run time.
  struct Bad {
    const char* name;
    std::string text;
    const char* command;
    const char* error;
  };
  // The first row also carries carriage returns and leading spaces; it must get past these and
  // fail on the ratio. -2147483648 still fits a 32-bit integer, so it is read and fails only as a
  // pitch, whereas 2147483648 is one too large and fails as a number. The size 4097 is refused for
  // itself, although only twelve entries follow.
  for (const Bad& c : std::vector<Bad>{
           {"zero.scl", "z\r\n 2\r\n 0/1\r\n 2/1\r\n", "scale.load_scl", "non positive ratio"},
           {"infinite.scl", "z\n2\n3/0\n2/1\n", "scale.load_scl", "non positive ratio"},
           {"letters.scl", "z\n2\n3/x\n2/1\n", "scale.load_scl", "bad ratio"},
           {"dots.scl", "z\n2\n1.2.3\n2/1\n", "scale.load_scl", "bad cents 1.2.3"},
           {"many.scl", many, "scale.load_scl", "too many notes"},
           {"freq0.kbm", kbm("12", "69", "0"), "scale.load_kbm",
            "the mapping's reference note and frequency give no usable reference pitch"},
           {"freqneg.kbm", kbm("12", "69", "-1"), "scale.load_kbm",
            "the mapping's reference note and frequency give no usable reference pitch"},
           {"lownote.kbm", kbm("12", "-2147483648", "440"), "scale.load_kbm",
            "the mapping's reference note and frequency give no usable reference pitch"},
           {"highnote.kbm", kbm("12", "2147483648", "440"), "scale.load_kbm", "bad reference note"},
           {"size.kbm", kbm("4097", "69", "440"), "scale.load_kbm", "mapping too large"},
       }) {
    SCOPED_TRACE(c.name);
    write(c.name, c.text);
    ProjectState st = new_project_state(48000);
    const std::string before = json::write_text(st.document).value_or("");
    EXPECT_EQ(reply(st, c.command, path_arg(c.name)), c.error);
    EXPECT_EQ(json::write_text(st.document).value_or(""), before);
    // The project is new for each file, so any entry here would come from the refused load.
    EXPECT_TRUE(st.undo_stack.empty());
  }

  // A FIFO named like a scale file is refused without blocking.
  ASSERT_EQ(::mkfifo(path("pipe.scl").c_str(), 0600), 0);
  ProjectState st = new_project_state(48000);
  // Opening a FIFO for reading normally waits until someone writes to it, and nobody does here. A
  // load that opened the file before checking its kind would hang the test instead of failing it.
  EXPECT_TRUE(reply(st, "scale.load_scl", path_arg("pipe.scl")).ends_with("not a regular file"));
  EXPECT_TRUE(
      reply(st, "scale.load_scl", path_arg("missing.scl")).starts_with(path("missing.scl")));
  // A scale with no degrees has nothing to write.
  st.document.scale.steps.clear();
  // The refusal has to come before the file is created; the check below makes sure that no empty
  // file stays behind.
  EXPECT_FALSE(run(st, "scale.save_scl", path_arg("empty.scl")));
  EXPECT_FALSE(fs::exists(path("empty.scl")));
}

}  // namespace
}  // namespace nv
