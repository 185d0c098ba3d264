// JSON forms of the music types and the published model-type schemas.

#include "model/document/json_forms.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "model/document/note_json.hpp"
#include "support/read_cases.hpp"
#include "support/schema_judge.hpp"

namespace nv {
namespace {

json::Value js(const char* text) {
  return json::parse(text).value();
}

using test::ReadCase;

// Every case reads from the JSON text itself (as the document does) and
// through a value tree (as settings and commands do); the two give the same
// texts except where the case names a text-only message.
template <class T>
void check_both(std::initializer_list<ReadCase> cases,
                std::source_location where = std::source_location::current()) {
  // The default argument is evaluated at the call, so the location names the test's own line. It
  // is passed on to keep failures pointing there and not into this template.
  test::expect_text_reads<T>(cases, where);
  test::expect_reads<T>(cases, where);
}

TEST(JsonForms, SampleSpan) {
  // A record reads from an object with its keys in any order or from an array in field order, and
  // unknown keys are ignored. 9223372036854775808 is one more than the largest signed 64-bit
  // value.
  check_both<SampleSpan>({
      {"object with extra key", R"({"end": 9, "start": 2, "x": 1})", ""},
      {"array", "[2, 9]", ""},
      {"short array", "[2]", "invalid length 1, expected struct SampleSpan with 2 elements"},
      {"start alone", R"({"start": 2})", "missing field `end`"},
      {"fraction", R"({"start": 1.5, "end": 2})",
       "invalid type: floating point `1.5`, expected i64"},
      {"above i64", R"({"start": 9223372036854775808, "end": 2})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"null", "null", "invalid type: unit value, expected struct SampleSpan"},
  });
  // The text reader takes two elements and then wants the closing bracket, so it stops at the
  // comma. The tree reader knows the length and can report 3.
  test::expect_text_reads<SampleSpan>(
      {{"long array from text", "[2, 9, 10]", "trailing characters"}});
  test::expect_reads<SampleSpan>({{"long array from a tree", "[2, 9, 10]",
                                   "invalid length 3, expected fewer elements in array"}});
  // Reading does not order the ends, so code that uses a span has to cope with an end below its
  // start.
  auto s = json::read_text<SampleSpan>(R"({"start": 9, "end": 2})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (SampleSpan{9, 2}));  // read as stored
}

TEST(JsonForms, AlgorithmAndPitchNaming) {
  // A name may stand alone or be the only key of an object whose content is null. Names are case
  // sensitive, so Melodic is unknown although melodic reads.
  check_both<Algorithm>({
      {"string", R"("melodic")", ""},
      {"one-key object", R"({"melodic": null})", ""},
      {"content", R"({"melodic": 1})", "invalid type: integer `1`, expected unit"},
      {"two keys", R"({"melodic": null, "universal": null})",
       "invalid value: map, expected map with a single key"},
      {"unknown", R"("Melodic")",
       "unknown variant `Melodic`, expected one of `universal`, `percussive`, "
       "`percussive_pitched`, "
       "`melodic`, `poly_sustain`, `poly_decay`"},
  });
  test::expect_text_reads<Algorithm>({{"number from text", "3", "expected value"}});
  test::expect_reads<Algorithm>(
      {{"number from a tree", "3", "invalid type: integer `3`, expected string or map"}});
  auto n = json::read_text<PitchNaming>(R"("offset")");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, PitchNaming::offset);
}

TEST(JsonForms, NamedReadersWorkInsideALargerText) {
  // A span, then an algorithm, read one after the other from one text.
  json::TextReader r(R"({"start": 2, "end": 9}  {"poly_decay": null} )");
  auto span = read_sample_span(r);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(*span, (SampleSpan{2, 9}));
  auto algorithm = read_algorithm(r);
  ASSERT_TRUE(algorithm.has_value());
  EXPECT_EQ(*algorithm, Algorithm::poly_decay);
  EXPECT_TRUE(r.finish().has_value());

  // The writers append to the string and do not clear it, so the two results stand side by side
  // with no separator.
  std::string out;
  ASSERT_TRUE(write_sample_span(SampleSpan{-1, 5}, out, {.pretty = false}).has_value());
  ASSERT_TRUE(write_algorithm_name(Algorithm::percussive_pitched, out).has_value());
  EXPECT_EQ(out, R"({"start":-1,"end":5}"percussive_pitched")");

  // Null is a successful read of no beats: the outer result holds a value and the optional inside
  // is empty, so callers must test both.
  auto none = read_beats(json::Value(nullptr));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto params = read_algorithm_params(js(R"({"engine": "resample"})"));
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->engine, RenderEngine::resample);
}

TEST(JsonForms, TempoMapAndTimeSignatures) {
  // An array has five fields, yet the short one fails at index 2 because that is bpm, the first
  // required one missing. Missing keys are reported in field order too: with bpm alone the message
  // names sample_rate, not points. Null stands for an absent origin but is refused for bpm, and a
  // rate of 44100.0 is refused although its value is whole.
  check_both<TempoMap>({
      {"minimal", R"({"sample_rate": 44100, "points": [[0, 0]], "bpm": 100})", ""},
      {"missing order", R"({"bpm": 100})", "missing field `sample_rate`"},
      {"origin null is absent", R"({"sample_rate": 1, "points": [], "bpm": 1, "origin": null})",
       ""},
      {"origin one-key", R"({"sample_rate": 1, "points": [], "bpm": 1, "origin": {"host": null}})",
       ""},
      {"origin unknown", R"({"sample_rate": 1, "points": [], "bpm": 1, "origin": "auto"})",
       "unknown variant `auto`, expected one of `default`, `detected`, `user`, `host`"},
      {"short array", "[48000, []]", "invalid length 2, expected struct TempoMap with 5 elements"},
      {"fractional rate", R"({"sample_rate": 44100.0, "points": [], "bpm": 1})",
       "invalid type: floating point `44100.0`, expected u32"},
      {"point short", R"({"sample_rate": 1, "points": [[0]], "bpm": 1})",
       "invalid length 1, expected struct TempoPoint with 2 elements"},
      {"null bpm", R"({"sample_rate": 1, "points": [], "bpm": null})",
       "invalid type: unit value, expected f64"},
  });
  auto m = json::read_text<TempoMap>(R"({"sample_rate": 44100, "points": [[0, 0]], "bpm": 100})");
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->free);
  EXPECT_FALSE(m->origin.has_value());
  // Points read from arrays are written as objects, and whole numbers gain a decimal point because
  // the fields are floating point. An origin that is not set is left out, while free is written
  // even when false.
  auto back = json::write_text(*m, {.pretty = false});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(
      *back,
      R"({"sample_rate":44100,"points":[{"beat":0.0,"sample":0.0}],"bpm":100.0,"free":false})");

  // In the array case the outer brackets are the map, the next ones its list of changes and the
  // inner ones a signature. Bars are signed, so -1 reads, while 2147483648 is one above the 32-bit
  // maximum. An object may leave out the auto flag.
  check_both<TimeSignatureMap>({
      {"object", R"({"changes": [{"bar": -1, "numerator": 3, "denominator": 8}]})", ""},
      {"array", R"([[[0, 4, 4, true]]])", ""},
      {"empty array", "[]", "invalid length 0, expected struct TimeSignatureMap with 1 element"},
      {"missing order", R"({"changes": [{"denominator": 4}]})", "missing field `bar`"},
      {"short signature", R"({"changes": [[0, 4]]})",
       "invalid length 2, expected struct TimeSignature with 4 elements"},
      {"bar out of range", R"({"changes": [[2147483648, 4, 4]]})",
       "invalid value: integer `2147483648`, expected i32"},
  });
  TimeSignatureMap tsm;
  tsm.changes = {{0, 4, 4, false}, {8, 7, 8, true}};
  auto text = json::write_text(tsm, {.pretty = false});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(
      *text,
      R"({"changes":[{"bar":0,"numerator":4,"denominator":4,"auto":false},{"bar":8,"numerator":7,"denominator":8,"auto":true}]})");
}

TEST(JsonForms, Scale) {
  // Name, tonic, offset, period and steps take indexes 0 to 4. With the offset defaulted, arrays
  // of two and three elements both fail at index 3. A step may drop its name but not its kind,
  // hence length 1 for [0].
  check_both<Scale>({
      {"required only", R"({"name": "x", "tonic": 2, "period_cents": 1200, "steps": []})", ""},
      {"no steps", R"({"name": "x", "tonic": 2, "period_cents": 1200})", "missing field `steps`"},
      {"missing order", R"({"steps": []})", "missing field `name`"},
      {"step without name",
       R"({"name": "x", "tonic": 0, "period_cents": 1200, "steps": [[0, "primary"]]})", ""},
      {"step kind unknown",
       R"({"name": "x", "tonic": 0, "period_cents": 1200, "steps": [{"cents": 0, "kind": "major"}]})",
       "unknown variant `major`, expected one of `primary`, `secondary`, `ascending`, "
       "`descending`, `non_scale`"},
      {"tonic above u8", R"({"name": "x", "tonic": 256, "period_cents": 1200, "steps": []})",
       "invalid value: integer `256`, expected u8"},
      // The position of the first missing required element, past the defaulted offset.
      {"array missing period", R"(["x", 0])",
       "invalid length 3, expected struct Scale with 8 elements"},
      {"array missing period after offset", R"(["x", 0, 5])",
       "invalid length 3, expected struct Scale with 8 elements"},
      {"step array short", R"({"name": "x", "tonic": 0, "period_cents": 1200, "steps": [[0]]})",
       "invalid length 1, expected struct ScaleStep with 3 elements"},
      {"stretch point short",
       R"({"name": "x", "tonic": 0, "period_cents": 1, "steps": [], "stretch_curve": [[0]]})",
       "invalid length 1, expected struct StretchPoint with 2 elements"},
  });
  // Reading does not reduce the tonic to 0 to 11, so users of the field can meet larger values.
  auto s =
      json::read_text<Scale>(R"({"name": "x", "tonic": 14, "period_cents": 1200, "steps": []})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->tonic, 14);  // stored as given
  EXPECT_EQ(s->tonic_offset_cents, 0.0);
  EXPECT_TRUE(s->stretch_curve.empty());
  EXPECT_FALSE(s->non_cyclic);
  // An empty stretch curve is left out of the text, but empty steps are written as [], because
  // steps is a required key and the text could not be read back without it.
  auto text = json::write_text(*s, {.pretty = false});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(
      *text,
      R"({"name":"x","tonic":14,"tonic_offset_cents":0.0,"period_cents":1200.0,"steps":[],"stretch_cents_per_octave":0.0,"non_cyclic":false})");
}

TEST(JsonForms, ChordsAndKeys) {
  // The bass comes last and is optional, so two elements make a chord and one fails at the
  // quality. A float such as 1.0 is refused for the integer root, while 12 passes because it fits
  // in 8 bits.
  check_both<Chord>({
      {"object", R"({"root": 0, "quality": "major"})", ""},
      {"array", R"([0, "major"])", ""},
      {"root alone", R"({"root": 0})", "missing field `quality`"},
      {"whole float root", R"({"root": 1.0, "quality": "major"})",
       "invalid type: floating point `1.0`, expected u8"},
      {"root above 11 kept", R"({"root": 12, "quality": "major"})", ""},
      {"short array", "[0]", "invalid length 1, expected struct Chord with 3 elements"},
      {"null bass", R"({"root": 0, "quality": {"minor": null}, "bass": null})", ""},
  });
  // Records nest in either form: here an array chord sits inside an object span. Alternatives may
  // be missing but the chord may not, so [0, 4] fails at index 2.
  check_both<ChordSpan>({
      {"without alternatives", R"({"start_beat": 0, "end_beat": 4.5, "chord": [9, "minor7"]})", ""},
      {"short array", R"([0, 4])", "invalid length 2, expected struct ChordSpan with 4 elements"},
  });
  check_both<KeySpan>({
      {"object", R"({"start_beat": 0, "end_beat": 1, "tonic": 2, "mode": "dorian"})", ""},
      {"no mode", R"({"start_beat": 0, "end_beat": 1, "tonic": 2})", "missing field `mode`"},
      {"short array", R"([0, 1, 2])", "invalid length 3, expected struct KeySpan with 4 elements"},
  });
  // A chord without bass writes null, unlike the tempo map, which leaves an unset origin out.
  // Swapping one habit for the other would change the written texts.
  Chord c{9, ChordQuality::minor7, std::nullopt};
  ChordSpan span{0.0, 4.5, c, {Chord{0, ChordQuality::major, 4}}};
  auto text = json::write_text(span, {.pretty = false});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(
      *text,
      R"({"start_beat":0.0,"end_beat":4.5,"chord":{"root":9,"quality":"minor7","bass":null},"alternatives":[{"root":0,"quality":"major","bass":4}]})");
}

TEST(JsonForms, DetectionRecords) {
  // The tracker and its note are the last two of five fields and may be missing, so three array
  // elements are enough. Positions are signed, so -5 reads, but they must be whole.
  check_both<Beats>({
      {"three keys", R"({"beats": [0, 22050], "downbeats": [0], "confidence": 0.5})", ""},
      {"array of three", R"([[0, -5], [], 1])", ""},
      {"array of two", R"([[0], []])", "invalid length 2, expected struct Beats with 5 elements"},
      {"fraction position", R"({"beats": [1.5], "downbeats": [], "confidence": 0})",
       "invalid type: floating point `1.5`, expected i64"},
  });
  check_both<std::optional<Beats>>({{"null is no beats", "null", ""}});
  check_both<Event>({
      {"no strength", R"({"sample": 3})", "missing field `strength`"},
      {"short array", "[3]", "invalid length 1, expected struct Event with 2 elements"},
  });
  // No field is required, so an empty object reads and an array may stop early. The message for an
  // unknown name depends on the number of choices: two are joined by "or", a longer list starts
  // with "one of".
  check_both<AlgorithmParams>({
      {"empty", "{}", ""},
      {"engine", R"({"engine": "harmonic"})", ""},
      {"preview one-key", R"({"preview": {"pitch": null}})", ""},
      {"unknown engine", R"({"engine": "fast"})",
       "unknown variant `fast`, expected one of `auto`, `psola`, `harmonic`, `resample`"},
      {"two names", R"({"character": "soft"})",
       "unknown variant `soft`, expected `smooth` or `crisp`"},
      {"three names", R"(["complex", "psola", "crisp"])", ""},
      {"bool from number", R"({"separate_auto": 0})",
       "invalid type: integer `0`, expected a boolean"},
  });

  Beats b;
  b.beats = {0, 22050};
  b.downbeats = {0};
  b.confidence = 0.5f;
  b.tracker = "beat_this";
  auto text = json::write_text(b, {.pretty = false});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"beats":[0,22050],"downbeats":[0],"confidence":0.5,"tracker":"beat_this"})");

  auto params = json::read_text<AlgorithmParams>(R"(["complex", "psola", "crisp"])");
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->character, PlaybackCharacter::crisp);
  EXPECT_EQ(params->transients_pct, 50.0f);
  // Defaults are written in full, so a stored text keeps its meaning even if a default changes
  // later.
  auto defaults = json::write_text(AlgorithmParams{}, {.pretty = false});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(
      *defaults,
      R"({"playback_type":"tonal","engine":"auto","character":"smooth","transients_pct":50.0,)"
      R"("formant_correction_up_pct":100.0,"formant_correction_down_pct":100.0,"formant_character_pct":0.0,)"
      R"("formant_center_hz":1000.0,"sibilant_handling":true,"robust_pitch_curve":false,"separate_auto":true,)"
      R"("preview":"off","preview_sibilance_pct":0.0,"synth_volume_db":0.0})");
}

// A value of each record written, read and written again gives the same text,
// through the text reader and through a value tree.
template <class T>
void round_trip(const char* name, const T& v) {
  // The same lines run for every record, so the trace tells which one failed. A failed ASSERT
  // leaves only this function, and the caller goes on with the next record.
  SCOPED_TRACE(name);
  for (bool pretty : {true, false}) {
    // Texts are compared, not records, so a field lost on reading shows up as a changed text and
    // no equality operator is needed. A field that the writer itself drops would not show here;
    // the tests with literal texts cover that.
    auto first = json::write_text(v, {.pretty = pretty});
    ASSERT_TRUE(first.has_value());
    auto read = json::read_text<T>(*first);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    auto second = json::write_text(*read, {.pretty = pretty});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    auto tree = json::write_value(v);
    ASSERT_TRUE(tree.has_value());
    auto from_tree = json::read<T>(std::move(*tree));
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message;
    auto third = json::write_text(*from_tree, {.pretty = pretty});
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, *first);
  }
}

TEST(JsonForms, RoundTrips) {
  TempoMap tm;
  tm.sample_rate = 44100;
  tm.points = {{0.0, 0.0}, {4.0, 88200.5}, {7.25, 150000.0}};
  // Values such as 119.99 here, or 0.1f and 0.3f below, have no exact binary form, so reading must
  // land on a number that prints the same again.
  tm.bpm = 119.99;
  tm.origin = TempoOrigin::detected;
  round_trip("tempo map", tm);
  TimeSignatureMap tsm;
  tsm.changes.push_back({4, 3, 4, true});
  round_trip("time signatures", tsm);
  Scale sc;
  sc.name = "Just \"C\"";
  sc.tonic = 3;
  sc.tonic_offset_cents = -13.7;
  sc.steps = {{0.0, DegreeKind::primary, "1"}, {203.91, DegreeKind::ascending, ""}};
  sc.stretch_curve = {{6900.0, 3.5}};
  sc.non_cyclic = true;
  round_trip("scale", sc);
  round_trip("chord span", ChordSpan{1.5, 2.0, Chord{2, ChordQuality::sus4, 7}, {}});
  round_trip("key span", KeySpan{0.0, 16.0, 10, KeyMode::open});
  // A double cannot hold 9223372036854775807 and would round it up by one, so this end survives
  // only if integers stay integers on both paths.
  round_trip("span", SampleSpan{-3, 9223372036854775807});
  Beats b;
  b.beats = {-1, 2};
  b.confidence = 0.3f;
  b.tracker_note = "why";
  round_trip("beats", b);
  round_trip("event", Event{17, 0.1f});
  AlgorithmParams p;
  p.preview = PreviewMode::sibilance;
  p.formant_center_hz = 1234.5678f;
  round_trip("params", p);
}

// --- schemas --------------------------------------------------------------------

// An argument record of the kind the commands publish: two uses of one type
// give one definition.
struct TwoSpans {
  SampleSpan a;
  std::optional<SampleSpan> b;
  Chord chord;
  std::optional<TempoShape> shape;
  // The schema takes its default from this value: naming is published there with "floor".
  PitchNaming naming = PitchNaming::floor;
};
// The tag carries the type, so argument-dependent lookup can find this overload in the namespace
// of TwoSpans; keep it beside the struct. Fields not marked required may be missing from an
// instance.
constexpr auto json_record(json::Tag<TwoSpans>) {
  return json::record<TwoSpans>(
      {.name = "TwoSpans"}, json::field("a", &TwoSpans::a, {.presence = json::required}),
      json::field("b", &TwoSpans::b, {.description = "Optional second span."}),
      json::field("chord", &TwoSpans::chord, {.presence = json::required}),
      json::field("shape", &TwoSpans::shape), json::field("naming", &TwoSpans::naming));
}

TEST(JsonForms, ModelTypeSchemas) {
  json::Value span = json::root_schema<SampleSpan>();
  EXPECT_EQ(span, js(R"({
    "$schema": "http://json-schema.org/draft-07/schema#", "title": "SampleSpan",
    "description": "A span in source samples, half open.", "type": "object",
    "required": ["start", "end"],
    "properties": {"start": {"type": "integer", "format": "int64",
                             "minimum": -9223372036854775808, "maximum": 9223372036854775807},
                   "end": {"type": "integer", "format": "int64",
                           "minimum": -9223372036854775808, "maximum": 9223372036854775807}}})"));

  json::Value chord = json::root_schema<Chord>();
  EXPECT_EQ(chord["required"], json::Value::array({"root", "quality"}));
  EXPECT_EQ(chord["properties"]["quality"], js(R"({"$ref": "#/definitions/ChordQuality"})"));
  // An optional plain integer joins its type and null in one list, where an optional record needs
  // anyOf. The limits are those of 8 bits, in line with the reader, which keeps a root of 12.
  EXPECT_EQ(chord["properties"]["bass"], js(R"({"type": ["integer", "null"], "format": "uint8",
                                                         "minimum": 0.0, "maximum": 255,
                                                         "default": null})"));
  EXPECT_EQ(chord["definitions"]["ChordQuality"]["enum"].size(), 15u);
  EXPECT_FALSE(chord["definitions"]["ChordQuality"].contains("oneOf"));

  // Unlike ChordQuality, whose names form one enum, this type is split into branches and has no
  // type key on the outside.
  json::Value shape = json::root_schema<TempoShape>();
  ASSERT_TRUE(shape.contains("oneOf"));
  EXPECT_EQ(shape["oneOf"].size(), 6u);
  EXPECT_FALSE(shape.contains("type"));
  json::Value kind = json::root_schema<DegreeKind>();
  // The five degree names fill four branches, since primary and secondary share the first and the
  // other three stand alone.
  EXPECT_EQ(kind["oneOf"][0], js(R"({"type": "string", "enum": ["primary", "secondary"]})"));
  EXPECT_EQ(kind["oneOf"].size(), 4u);
  json::Value mode = json::root_schema<KeyMode>();
  EXPECT_EQ(mode["oneOf"][1]["enum"], json::Value::array({"open"}));

  json::Value args = json::root_schema<TwoSpans>();
  // The span is used by two fields but defined once, and ChordQuality comes in through Chord.
  EXPECT_EQ(args["definitions"].size(),
            5u);  // SampleSpan, Chord, ChordQuality, TempoShape, PitchNaming
  EXPECT_EQ(args["properties"]["a"], js(R"({"$ref": "#/definitions/SampleSpan"})"));
  EXPECT_EQ(args["properties"]["b"]["anyOf"],
            js(R"([{"$ref": "#/definitions/SampleSpan"}, {"type": "null"}])"));
  EXPECT_EQ(args["properties"]["b"]["description"], "Optional second span.");
  // In draft-07 the keys beside a reference are ignored, so the default needs the allOf wrapper to
  // count.
  EXPECT_EQ(args["properties"]["naming"],
            js(R"({"allOf": [{"$ref": "#/definitions/PitchNaming"}], "default": "floor"})"));
}

// The fade arguments of the note commands: two fades give one definition, an
// optional one is "anyOf" the reference and null.
struct FadeArgs {
  Fade fade_in;
  Fade fade_out;
  std::optional<Fade> maybe;
};
constexpr auto json_record(json::Tag<FadeArgs>) {
  return json::record<FadeArgs>(
      {.name = "FadeArgs"},
      json::field("fade_in", &FadeArgs::fade_in, {.presence = json::required}),
      json::field("fade_out", &FadeArgs::fade_out, {.presence = json::required}),
      json::field("maybe", &FadeArgs::maybe));
}

TEST(JsonForms, FadeSchemaIsDefinedOnce) {
  json::Value s = json::root_schema<FadeArgs>();
  ASSERT_EQ(s["definitions"].size(), 1u);
  EXPECT_EQ(s["definitions"]["Fade"]["required"], json::Value::array({"length", "curve"}));
  // The limits are the largest finite float, written with the digits of a double.
  EXPECT_EQ(s["definitions"]["Fade"]["properties"]["length"],
            js(R"({"type": "number", "format": "float",
                   "minimum": -3.4028234663852886e38, "maximum": 3.4028234663852886e38})"));
  // The schema does not forbid extra keys, which agrees with the span reader ignoring them.
  EXPECT_FALSE(s["definitions"]["Fade"].contains("additionalProperties"));
  EXPECT_EQ(s["properties"]["fade_in"], js(R"({"$ref": "#/definitions/Fade"})"));
  EXPECT_EQ(s["properties"]["fade_out"], js(R"({"$ref": "#/definitions/Fade"})"));
  EXPECT_EQ(s["properties"]["maybe"]["anyOf"],
            js(R"([{"$ref": "#/definitions/Fade"}, {"type": "null"}])"));
}

TEST(JsonForms, SchemaNamesOfDistinctTypesDoNotCollide) {
  json::SchemaRegistry r;
  // Both types give the same schema, so only the second argument, the identity of the type, can
  // tell them apart. The first to ask gets the plain name and the next gets a 2 added. Asking
  // again with a known identity returns its earlier name, so three calls leave two definitions.
  auto gen = [] { return json::Value{{"type", "object"}}; };
  EXPECT_EQ(r.define("Fade", "a::Fade", gen), js(R"({"$ref": "#/definitions/Fade"})"));
  EXPECT_EQ(r.define("Fade", "b::Fade", gen), js(R"({"$ref": "#/definitions/Fade2"})"));
  EXPECT_EQ(r.define("Fade", "a::Fade", gen), js(R"({"$ref": "#/definitions/Fade"})"));
  EXPECT_EQ(r.definitions().size(), 2u);
}

// The outside draft-07 judge (python3-jsonschema): every schema must be a
// valid draft-07 schema, and each instance must validate against the schema
// named with it.
TEST(JsonForms, SchemasPassAnOutsideDraft07Validator) {
  // Without the Python package the test is reported as skipped, not as passed.
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  struct Entry {
    std::string name;
    json::Value schema;
    std::vector<std::string> instances;
  };
  // Where an instance comes from write_text, the check also ties the writer to the schema: Chord{}
  // writes a null bass, for example, which the schema has to allow. The literal instances can
  // leave out optional keys, as TwoSpans does with naming.
  std::vector<Entry> entries = {
      {"SampleSpan", json::root_schema<SampleSpan>(), {json::write_text(SampleSpan{1, 5}).value()}},
      {"DegreeKind", json::root_schema<DegreeKind>(), {R"("non_scale")", R"("primary")"}},
      {"StretchPoint",
       json::root_schema<StretchPoint>(),
       {json::write_text(StretchPoint{6900, -2.5}).value()}},
      {"TempoShape", json::root_schema<TempoShape>(), {R"("ramp_keep")"}},
      {"Chord",
       json::root_schema<Chord>(),
       {json::write_text(Chord{4, ChordQuality::half_diminished7, 7}).value(),
        json::write_text(Chord{}).value()}},
      {"ChordQuality", json::root_schema<ChordQuality>(), {R"("minor_major7")"}},
      {"KeyMode", json::root_schema<KeyMode>(), {R"("open")", R"("lydian")"}},
      {"PitchNaming", json::root_schema<PitchNaming>(), {R"("floor")"}},
      {"Fade", json::root_schema<Fade>(), {R"({"length": 0.25, "curve": -1})"}},
      {"FadeArgs",
       json::root_schema<FadeArgs>(),
       {R"({"fade_in": {"length": 0, "curve": 0}, "fade_out": {"length": 1, "curve": 1}, "maybe": null})"}},
      {"TwoSpans",
       json::root_schema<TwoSpans>(),
       {R"({"a": {"start": 0, "end": 1}, "b": null, "chord": {"root": 1, "quality": "major"}, "shape": "wave"})"}},
      {"TempoMap", json::root_schema<TempoMap>(), {json::write_text(TempoMap{}).value()}},
      {"Scale", json::root_schema<Scale>(), {json::write_text(Scale{}).value()}},
      {"AlgorithmParams",
       json::root_schema<AlgorithmParams>(),
       {json::write_text(AlgorithmParams{}).value()}},
      {"Beats",
       json::root_schema<Beats>(),
       {R"({"beats": [1], "downbeats": [], "confidence": 1})"}},
  };
  // Schemas are keyed by name and instances refer to them by it, so a repeated entry name would
  // replace the earlier schema.
  json::Value schemas = json::Value::object();
  std::vector<std::pair<std::string, json::Value>> instances;
  // Runs in step with instances: whoever adds an instance must push its expected verdict too, or
  // later verdicts are compared with the wrong one.
  std::vector<bool> expected;
  for (const auto& e : entries) {
    schemas[e.name] = e.schema;
    for (const std::string& text : e.instances) {
      instances.emplace_back(e.name, json::Value::parse(text));
      expected.push_back(true);
    }
  }
  // A value outside an enumeration and a missing required key are refused.
  instances.emplace_back("Chord", json::Value{{"root", 1}, {"quality", "mayor"}});
  expected.push_back(false);
  instances.emplace_back("Chord", json::Value{{"root", 1}});
  expected.push_back(false);
  const test::SchemaJudgement j = test::judge_schemas(schemas, instances);
  // Tells a judge that gave no answer from one that refused something, and prints its reason.
  ASSERT_TRUE(j.ran) << j.failure;
  EXPECT_EQ(j.schema_errors, json::Value::object());
  // The loop below indexes both lists by the same number, so a count that differs has to stop the
  // test here.
  ASSERT_EQ(j.valid.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(instances[i].first + " " + instances[i].second.dump());
    EXPECT_EQ(j.valid[i], expected[i]);
  }
}

}  // namespace
}  // namespace nv
