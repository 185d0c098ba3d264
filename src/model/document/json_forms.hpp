/*
 * Ties the music value types to JSON by overloads of json_record and json_enum, each picked by its
 * json::Tag parameter. The overloads stay in nv because the types live there, and
 * argument-dependent lookup through the tag's template argument searches that namespace. Their
 * return types are deduced, so a body has to be seen before anything uses it, and the forms of
 * parts stand above the records that hold them. The functions at the end hand text or parsed
 * values to the engine, which works from these descriptions; failures come back as a JsonError
 * inside std::expected. The descriptions are also published schema text, so rewording one changes
 * the schemas.
 */
#pragma once
// The JSON forms of the music types: sample spans, algorithm and pitch-naming
// names, the tempo map, time signatures, scales, chords and keys, tempo-edit
// shapes and the records of the detection metadata. Each form is a
// description for the record engine (model/json/json.hpp); reading, both
// writers and the published schemas come from it.
//
// Nine model types publish their schema once under "definitions" of the
// command schemas that use them: SampleSpan, Fade (model/note_json.hpp),
// DegreeKind, StretchPoint, TempoShape, Chord, ChordQuality, KeyMode and
// PitchNaming. The others are written inline where they are used.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/document/detection_records.hpp"
#include "model/json/json.hpp"
#include "model/music/algorithm.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/pitch_naming.hpp"
#include "model/music/sample_span.hpp"
#include "model/music/scale.hpp"
#include "model/music/tempo_edit.hpp"
#include "model/music/tempo_map.hpp"
#include "model/music/time_signature.hpp"

namespace nv {

namespace json_forms {
using json::is_absent;
using json::is_empty;
}  // namespace json_forms

// --- sample spans, algorithm, pitch naming -----------------------------------

constexpr auto json_record(json::Tag<SampleSpan>) {
  // Half open means that end is the first sample outside the span: start 100 and end 150 cover
  // samples 100 to 149, which is 50 samples. Both keys are required, so a span with one end
  // missing is refused rather than filled in.
  return json::record<SampleSpan>(
      {.name = "SampleSpan",
       .description = "A span in source samples, half open.",
       .definition = "SampleSpan",
       .identity = "norvane_vantone_model::analysis::SampleSpan"},
      json::field("start", &SampleSpan::start, {.presence = json::required}),
      json::field("end", &SampleSpan::end, {.presence = json::required}));
}

constexpr auto json_enum(json::Tag<Algorithm>) {
  // No enumerator is listed here, so the pairing of values with their JSON names rests wholly on
  // algorithm_names. A new algorithm has to be given its name there before it can be read or
  // written.
  return json::enumeration_of<Algorithm>({.name = "Algorithm"}, algorithm_names);
}

constexpr auto json_enum(json::Tag<PitchNaming>) {
  // Each value is listed by hand with its own description, so a new PitchNaming needs a line here
  // as well as a name in pitch_naming_names. As an example of the floor rule, a center at C4 -30
  // cents plus 28 gives -2, which is still below C4; the semitone at or below it is B3, and
  // measured from there the center is -30 + 100 = +70. The 28 in these texts is a literal that
  // equals the default of MacroConfig::floor_tolerance_cents, and it does not follow a change of
  // that setting.
  return json::enumeration<PitchNaming>(
      {.name = "PitchNaming",
       .description =
           "How a note's pitch center is named (the semitone its blob is assigned to).\n\n"
           "This naming calls a note by the semitone at or below its center plus 28 cents: "
           "C4 -30 cents is \"B3 +70\", C4 +55 cents is \"C4 +56\" and C4 +80 cents is "
           "\"Db4 -18\". Correct Pitch moves each note to that name.",
       .definition = "PitchNaming",
       .identity = "norvane_vantone_model::document::PitchNaming"},
      json::variant_of(
          pitch_naming_names, PitchNaming::floor,
          "The semitone at or below the center plus 28 cents (the usual naming of note "
          "editors)."),
      json::variant_of(pitch_naming_names, PitchNaming::nearest, "The nearest semitone."),
      json::variant_of(
          pitch_naming_names, PitchNaming::offset,
          "The nearest semitone after the tuning offset of the note's "
          "source is removed, with the scale of the phrase deciding a center close to half "
          "way. One function names the note for Correct Pitch, the display and the exports "
          "(`commands::names`). `assign` treats it as `Nearest`, which is what it is with "
          "an offset of 0."));
}

// --- tempo map and time signatures --------------------------------------------

constexpr auto json_enum(json::Tag<TempoOrigin>) {
  return json::enumeration_of<TempoOrigin>({.name = "TempoOrigin"}, tempo_origin_names);
}

constexpr auto json_record(json::Tag<TempoPoint>) {
  // One anchor of the map, pairing a beat with a sample position. Neither half means anything
  // alone, so both are required.
  return json::record<TempoPoint>(
      {.name = "TempoPoint"}, json::field("beat", &TempoPoint::beat, {.presence = json::required}),
      json::field("sample", &TempoPoint::sample, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<TempoMap>) {
  // Here origin is left out of the output when it is absent. This works only because the field is
  // not marked required: a required key dropped by the writer would make the written map
  // unreadable. The same rule holds for each omit_when below. The predicate is_absent takes the
  // type inside the optional, while is_empty takes the whole container or string type, so a change
  // of a member's type has to be carried into the template argument too.
  return json::record<TempoMap>(
      {.name = "TempoMap"},
      json::field("sample_rate", &TempoMap::sample_rate, {.presence = json::required}),
      json::field("points", &TempoMap::points, {.presence = json::required}),
      json::field("bpm", &TempoMap::bpm, {.presence = json::required}),
      json::field("free", &TempoMap::free),
      json::field("origin", &TempoMap::origin).omit_when(json_forms::is_absent<TempoOrigin>));
}

// Compiled once, in music_forms_json.cpp.
NV_JSON_COMPILED_APART(TempoMap);

constexpr auto json_record(json::Tag<TimeSignature>) {
  // The member is called auto_ because auto is a C++ keyword, while the JSON key is plain "auto".
  // Keys are separate strings from member names, so renaming a member leaves the format alone, but
  // renaming a key makes text written earlier unreadable under the new name.
  return json::record<TimeSignature>(
      {.name = "TimeSignature"},
      json::field("bar", &TimeSignature::bar, {.presence = json::required}),
      json::field("numerator", &TimeSignature::numerator, {.presence = json::required}),
      json::field("denominator", &TimeSignature::denominator, {.presence = json::required}),
      json::field("auto", &TimeSignature::auto_));
}

constexpr auto json_record(json::Tag<TimeSignatureMap>) {
  // The list is wrapped in an object, {"changes": [...]}, and is not a bare array. The key is
  // required and has no omit_when, so a map with no changes is still written with an empty list
  // and can be read back.
  return json::record<TimeSignatureMap>(
      {.name = "TimeSignatureMap"},
      json::field("changes", &TimeSignatureMap::changes, {.presence = json::required}));
}

// Compiled once, in music_forms_json.cpp.
NV_JSON_COMPILED_APART(TimeSignatureMap);

constexpr auto json_enum(json::Tag<TempoShape>) {
  // The shapes differ mostly in what happens at the edges of the selection. With an old tempo of
  // 120 BPM and a delta of 10, plateau gives 130 inside and 120 outside, ramp_keep climbs to 130
  // and stays there, and ramp_return climbs to 130 but is back at 120 after the selection. The
  // raise shape ignores the selection's end and holds 130 to the end of the curve. A delta of -10
  // mirrors these downwards.
  return json::enumeration<TempoShape>(
      {.name = "TempoShape",
       .description = "The shapes of the Tempo Editor's context sensitive tool. A "
                      "shape changes the tempo over a beat selection by up to `delta` BPM; a "
                      "negative delta makes a valley instead of a hill.",
       .definition = "TempoShape",
       .identity = "norvane_vantone_model::tempo::TempoShape"},
      json::variant_of(
          tempo_shape_names, TempoShape::hill,
          "A smooth bump (or valley) that returns to the old tempo at both ends of the "
          "selection."),
      json::variant_of(tempo_shape_names, TempoShape::plateau,
                       "The same change over the whole selection, with the old tempo outside it."),
      json::variant_of(tempo_shape_names, TempoShape::wave,
                       "One full sine wave over the selection."),
      json::variant_of(tempo_shape_names, TempoShape::ramp_keep,
                       "A linear change over the selection that keeps its level afterwards."),
      json::variant_of(
          tempo_shape_names, TempoShape::ramp_return,
          "A linear change over the selection that returns to the old tempo afterwards."),
      json::variant_of(
          tempo_shape_names, TempoShape::raise,
          "The same change from the selection start to the end of the curve (raise the "
          "whole curve)."));
}

// --- scales -------------------------------------------------------------------

constexpr auto json_enum(json::Tag<DegreeKind>) {
  // A non_scale degree is still a listed step with a position of its own, so code that looks for
  // snap targets has to test the kind and cannot take every step of a scale.
  return json::enumeration<DegreeKind>(
      {.name = "DegreeKind",
       .description = "The role of a scale degree (the Mode Ruler).",
       .definition = "DegreeKind",
       .identity = "norvane_vantone_model::scale::DegreeKind"},
      json::variant_of(degree_kind_names, DegreeKind::primary),
      json::variant_of(degree_kind_names, DegreeKind::secondary),
      json::variant_of(degree_kind_names, DegreeKind::ascending, "Used only ascending."),
      json::variant_of(degree_kind_names, DegreeKind::descending, "Used only descending."),
      json::variant_of(degree_kind_names, DegreeKind::non_scale,
                       "Not in the scale; never a snap target."));
}

constexpr auto json_record(json::Tag<ScaleStep>) {
  // The kind is required, so a step has to state its role and is not silently taken as a primary
  // degree. The name may be missing.
  return json::record<ScaleStep>(
      {.name = "ScaleStep"}, json::field("cents", &ScaleStep::cents, {.presence = json::required}),
      json::field("kind", &ScaleStep::kind, {.presence = json::required}),
      json::field("name", &ScaleStep::name));
}

constexpr auto json_record(json::Tag<StretchPoint>) {
  // The pitch axis is the MIDI note number times 100: A4 is note 69, hence 6900, and middle C,
  // note 60, lies at 6000. The other value is a deviation at that pitch, not a second absolute
  // pitch.
  return json::record<StretchPoint>(
      {.name = "StretchPoint",
       .description = "One handle of the Stretch Tuning curve.",
       .definition = "StretchPoint",
       .identity = "norvane_vantone_model::scale::StretchPoint"},
      json::field("pitch_cents", &StretchPoint::pitch_cents,
                  {.presence = json::required,
                   .description = "Absolute pitch in cents above MIDI 0 (the note A4 is 6900)."}),
      json::field("stretch_cents", &StretchPoint::stretch_cents,
                  {.presence = json::required,
                   .description = "How far the tuning is stretched at that pitch, in cents "
                                  "(positive is sharper)."}));
}

constexpr auto json_record(json::Tag<Scale>) {
  // The name, tonic, period and steps are what a scale cannot do without; the offset, stretch and
  // non_cyclic keys may be missing from the input. An empty stretch_curve is not written, so a
  // scale with no curve and one with an empty curve look the same in the output.
  return json::record<Scale>(
      {.name = "Scale"}, json::field("name", &Scale::name, {.presence = json::required}),
      json::field("tonic", &Scale::tonic, {.presence = json::required}),
      json::field("tonic_offset_cents", &Scale::tonic_offset_cents),
      json::field("period_cents", &Scale::period_cents, {.presence = json::required}),
      json::field("steps", &Scale::steps, {.presence = json::required}),
      json::field("stretch_cents_per_octave", &Scale::stretch_cents_per_octave),
      json::field("stretch_curve", &Scale::stretch_curve)
          .omit_when(json_forms::is_empty<std::vector<StretchPoint>>),
      json::field("non_cyclic", &Scale::non_cyclic));
}

// Compiled once, in music_forms_json.cpp.
NV_JSON_COMPILED_APART(Scale);

// --- chords and keys -----------------------------------------------------------

constexpr auto json_enum(json::Tag<ChordQuality>) {
  // Only the name of the quality goes into the JSON. The intervals that the description speaks of
  // are not part of the form, so code that needs them has to look them up from the value.
  return json::enumeration_of<ChordQuality>(
      {.name = "ChordQuality",
       .description = "Chord qualities with their intervals in semitones from the root.",
       .definition = "ChordQuality",
       .identity = "norvane_vantone_model::chords::ChordQuality"},
      chord_quality_names);
}

constexpr auto json_enum(json::Tag<KeyMode>) {
  // The open mode does not carry its own notes: a key span that uses it can be interpreted only
  // together with the project scale, so changing that scale changes what the span means.
  return json::enumeration<KeyMode>(
      {.name = "KeyMode",
       .description = "Modes for the Key Track (church modes included).",
       .definition = "KeyMode",
       .identity = "norvane_vantone_model::chords::KeyMode"},
      json::variant_of(key_mode_names, KeyMode::major),
      json::variant_of(key_mode_names, KeyMode::minor),
      json::variant_of(key_mode_names, KeyMode::dorian),
      json::variant_of(key_mode_names, KeyMode::phrygian),
      json::variant_of(key_mode_names, KeyMode::lydian),
      json::variant_of(key_mode_names, KeyMode::mixolydian),
      json::variant_of(key_mode_names, KeyMode::locrian),
      json::variant_of(key_mode_names, KeyMode::open,
                       "An open scale taken from the project scale."));
}

constexpr auto json_record(json::Tag<Chord>) {
  // A slash chord differs from a plain one only by its bass. That key is not required, and unlike
  // the origin of TempoMap it has no omit_when, so this form does not ask the writer to drop it
  // when there is no bass.
  return json::record<Chord>(
      {.name = "Chord",
       .description =
           "A chord: root pitch class, quality, optional bass pitch class (slash chord).",
       .definition = "Chord",
       .identity = "norvane_vantone_model::chords::Chord"},
      json::field("root", &Chord::root, {.presence = json::required}),
      json::field("quality", &Chord::quality, {.presence = json::required}),
      json::field("bass", &Chord::bass));
}

constexpr auto json_record(json::Tag<ChordSpan>) {
  // Positions are in beats, not samples or seconds, so placing a span in the audio needs the tempo
  // map. The chord key has to be present, whereas the alternatives may be missing.
  return json::record<ChordSpan>(
      {.name = "ChordSpan"},
      json::field("start_beat", &ChordSpan::start_beat, {.presence = json::required}),
      json::field("end_beat", &ChordSpan::end_beat, {.presence = json::required}),
      json::field("chord", &ChordSpan::chord, {.presence = json::required}),
      json::field("alternatives", &ChordSpan::alternatives));
}

// Compiled once, in harmony_forms_json.cpp.
NV_JSON_COMPILED_APART(ChordSpan);

constexpr auto json_record(json::Tag<KeySpan>) {
  // Unlike ChordSpan, this form has no optional part: a span without its tonic or mode is refused.
  return json::record<KeySpan>(
      {.name = "KeySpan"},
      json::field("start_beat", &KeySpan::start_beat, {.presence = json::required}),
      json::field("end_beat", &KeySpan::end_beat, {.presence = json::required}),
      json::field("tonic", &KeySpan::tonic, {.presence = json::required}),
      json::field("mode", &KeySpan::mode, {.presence = json::required}));
}

// Compiled once, in harmony_forms_json.cpp.
NV_JSON_COMPILED_APART(KeySpan);

// --- detection metadata records -------------------------------------------------

constexpr auto json_record(json::Tag<Beats>) {
  // The two tracker strings are dropped from the output when empty, so an empty string and a
  // missing key are not told apart after a round trip. The beat lists and the confidence are
  // required even when a list is empty.
  return json::record<Beats>(
      {.name = "Beats"}, json::field("beats", &Beats::beats, {.presence = json::required}),
      json::field("downbeats", &Beats::downbeats, {.presence = json::required}),
      json::field("confidence", &Beats::confidence, {.presence = json::required}),
      json::field("tracker", &Beats::tracker).omit_when(json_forms::is_empty<std::string>),
      json::field("tracker_note", &Beats::tracker_note)
          .omit_when(json_forms::is_empty<std::string>));
}

// Compiled once, in detection_forms_json.cpp.
NV_JSON_COMPILED_APART(Beats);

constexpr auto json_record(json::Tag<Event>) {
  return json::record<Event>(
      {.name = "Event"}, json::field("sample", &Event::sample, {.presence = json::required}),
      json::field("strength", &Event::strength, {.presence = json::required}));
}

// This enumeration and the next three give no definition, so a schema that contains
// AlgorithmParams spells out their names in place instead of referring to a shared entry.
constexpr auto json_enum(json::Tag<PlaybackType>) {
  return json::enumeration_of<PlaybackType>({.name = "PlaybackType"}, playback_type_names);
}
constexpr auto json_enum(json::Tag<RenderEngine>) {
  return json::enumeration_of<RenderEngine>({.name = "RenderEngine"}, render_engine_names);
}
constexpr auto json_enum(json::Tag<PlaybackCharacter>) {
  return json::enumeration_of<PlaybackCharacter>({.name = "PlaybackCharacter"},
                                                 playback_character_names);
}
constexpr auto json_enum(json::Tag<PreviewMode>) {
  return json::enumeration_of<PreviewMode>({.name = "PreviewMode"}, preview_mode_names);
}

constexpr auto json_record(json::Tag<AlgorithmParams>) {
  using P = AlgorithmParams;
  // None of these keys is marked required, so an object that sets only some of the parameters is
  // accepted. The units are part of the key names (_pct, _hz, _db); changing the unit of a value
  // under the same key would silently change the meaning of text already written.
  return json::record<P>(
      {.name = "AlgorithmParams"}, json::field("playback_type", &P::playback_type),
      json::field("engine", &P::engine), json::field("character", &P::character),
      json::field("transients_pct", &P::transients_pct),
      json::field("formant_correction_up_pct", &P::formant_correction_up_pct),
      json::field("formant_correction_down_pct", &P::formant_correction_down_pct),
      json::field("formant_character_pct", &P::formant_character_pct),
      json::field("formant_center_hz", &P::formant_center_hz),
      json::field("sibilant_handling", &P::sibilant_handling),
      json::field("robust_pitch_curve", &P::robust_pitch_curve),
      json::field("separate_auto", &P::separate_auto), json::field("preview", &P::preview),
      json::field("preview_sibilance_pct", &P::preview_sibilance_pct),
      json::field("synth_volume_db", &P::synth_volume_db));
}

// Compiled once, in detection_forms_json.cpp.
NV_JSON_COMPILED_APART(AlgorithmParams);

// --- the named readers and writers of these forms ---------------------------------
// Thin calls of the engine, under the names the rest of the system uses. The
// readers work at a text position (line and column in their messages, a
// repeated key refused); the writers append to a text in the layout asked for.

inline std::expected<void, json::JsonError> write_sample_span(const SampleSpan& span,
                                                              std::string& out,
                                                              json::WriteOptions options = {}) {
  // The text is added after whatever the string already holds, so a caller can build a larger
  // document piece by piece; one that wants the span alone has to pass an empty string.
  return json::append_text(out, span, options);
}
inline std::expected<SampleSpan, json::JsonError> read_sample_span(json::TextReader& reader) {
  // The reader is left just after the span, so a caller for whom the span is the whole input still
  // has to check that nothing follows it.
  return reader.read<SampleSpan>();
}

// Takes no layout options, unlike write_sample_span, since a single JSON string has no inner
// layout to choose.
inline std::expected<void, json::JsonError> write_algorithm_name(Algorithm algorithm,
                                                                 std::string& out) {
  return json::append_text(out, algorithm);
}
inline std::expected<Algorithm, json::JsonError> read_algorithm(json::TextReader& reader) {
  return reader.read<Algorithm>();
}

// The detection metadata's records; `beats` reads null as no beats.
inline std::expected<std::optional<Beats>, json::JsonError> read_beats(json::Value&& value) {
  // There are three outcomes to tell apart: an error, a successful read of null that yields an
  // empty optional, and a Beats record. Callers therefore test the expected first and then the
  // optional inside it. A named rvalue reference is itself an lvalue, so the std::move is needed
  // to pass the tree on as an rvalue; the caller should not rely on its contents afterwards.
  return json::read<std::optional<Beats>>(std::move(value));
}
inline std::expected<AlgorithmParams, json::JsonError> read_algorithm_params(json::Value&& value) {
  // The target has no optional around it, so null gets no meaning of its own here as it does in
  // read_beats. Both take an already parsed tree, so they have no text position to work from.
  return json::read<AlgorithmParams>(std::move(value));
}

}  // namespace nv
