#pragma once
// Which semitone each note is "called", taking the scale, the reference pitch
// and the sources' tuning offsets into account, and the walks over the
// project's notes that the selection, key, export and scale commands collect
// their results from.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "analysis/harmony/harmony_config.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/document/json_forms.hpp"
#include "model/json/json.hpp"

namespace nv {

// Note id to its called semitone (MIDI numbering, 60 = C4). Notes the map
// lacks are named by their rounded edited pitch.
using CalledSemitones = std::map<std::uint64_t, std::int32_t>;

// The naming and tuning-offset settings the commands name notes with: the
// `naming` and `tuning` entries of the effective detection settings.
NamingConfig effective_naming_config(const ProjectState& state);
TuningOffsetConfig effective_tuning_config(const ProjectState& state);

// The active notes of every source, named after the document's naming rule.
CalledSemitones called_semitones(const ProjectState& state);
// The pitched notes of one source, named against its own tuning offset; empty
// when no source has the id.
CalledSemitones source_called_semitones(const ProjectState& state, std::uint32_t source_id);

// How far the reference pitch lies from 440 Hz, in cents.
double reference_offset_cents(const Document& doc);

// --- rows of the export, key and scale commands ---------------------------------

struct ExportedNoteRow {
  std::uint64_t id = 0;
  std::uint32_t source = 0;
  double start = 0.0;  // seconds on the project timeline
  double end = 0.0;
  double onset = 0.0;
  double offset = 0.0;
  std::optional<float> midi;  // null when not a number
  std::optional<std::int32_t> name;
  bool pitched = false;
  std::vector<std::array<double, 2>> sibilants;  // [start, end] seconds
};

struct TuningRow {
  std::uint32_t source = 0;
  double cents_440 = 0.0;
  double confidence = 0.0;
  std::uint64_t notes_used = 0;
  double naming_offset = 0.0;
};

struct KeyAlternativeRow {
  std::uint8_t tonic = 0;
  KeyMode mode = KeyMode::major;
};

// Their JSON forms: objects whose keys the value writer puts in sorted order.
constexpr auto json_record(json::Tag<ExportedNoteRow>) {
  using R = ExportedNoteRow;
  return json::record<R>({.name = "ExportedNoteRow"}, json::field("id", &R::id),
                         json::field("source", &R::source), json::field("start", &R::start),
                         json::field("end", &R::end), json::field("onset", &R::onset),
                         json::field("offset", &R::offset), json::field("midi", &R::midi),
                         json::field("name", &R::name), json::field("pitched", &R::pitched),
                         json::field("sibilants", &R::sibilants));
}

constexpr auto json_record(json::Tag<TuningRow>) {
  using R = TuningRow;
  return json::record<R>(
      {.name = "TuningRow"}, json::field("source", &R::source),
      json::field("cents_440", &R::cents_440), json::field("confidence", &R::confidence),
      json::field("notes_used", &R::notes_used), json::field("naming_offset", &R::naming_offset));
}

constexpr auto json_record(json::Tag<KeyAlternativeRow>) {
  using R = KeyAlternativeRow;
  return json::record<R>({.name = "KeyAlternativeRow"}, json::field("tonic", &R::tonic),
                         json::field("mode", &R::mode));
}

// The walks over all notes: sources in document order, each source's notes
// in stored order. Each member answers the next note after the last one it
// answered that passes its test, or none at the end.
class NoteSequence {
 public:
  explicit NoteSequence(const Document& doc) : doc_(doc) {}

  // The rounded edited pitch equals one of `pitches`.
  std::optional<std::uint64_t> next_note_same_pitch(std::span<const std::int32_t> pitches);
  // Its pitch class equals that of one of `pitches`.
  std::optional<std::uint64_t> next_note_same_pitch_class(std::span<const std::int32_t> pitches);
  // Its pitch class is a fifth above that of one of `pitches`.
  std::optional<std::uint64_t> next_note_fifth_pitch_class(std::span<const std::int32_t> pitches);
  // Its edited span overlaps `span` (source samples, any source) and its
  // edited pitch lies less than 50 cents from `pitch_cents`.
  std::optional<std::uint64_t> next_hidden_note(SampleSpan span, float pitch_cents);
  // Its position within its bar lies less than 0.125 quarter notes from one of `positions`.
  std::optional<std::uint64_t> next_note_same_beat(std::span<const double> positions);
  // The next active note's export row.
  std::optional<ExportedNoteRow> next_exported_note_json(const CalledSemitones& called);

 private:
  // The next note of the walk with its source, or none at the end.
  std::optional<std::pair<const Source*, const Note*>> advance();
  // The next note whose pitch class is that of one of `pitches` raised by
  // `shift` semitones.
  std::optional<std::uint64_t> next_note_shifted_pitch_class(std::span<const std::int32_t> pitches,
                                                             std::int64_t shift);

  const Document& doc_;
  std::size_t source_ = 0;
  std::size_t note_ = 0;
};

// The tuning row of each source with detection data, in document order.
std::vector<TuningRow> source_tuning_offset_rows(const ProjectState& state,
                                                 const TuningOffsetConfig& config);

// A key's alternatives that differ from the key's own tonic or mode.
std::vector<KeyAlternativeRow> key_alternative_rows(
    std::span<const std::pair<std::uint8_t, KeyMode>> alternatives, std::uint8_t tonic,
    KeyMode mode);

}  // namespace nv
