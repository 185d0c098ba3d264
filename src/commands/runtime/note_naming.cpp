/*
 * Gives notes the semitone they are called by, and walks the project's notes for the commands that
 * select or export them. The document's naming preference picks one of two paths: each source
 * against its own tuning offset, or the active notes of all sources together against one set of
 * pitch classes. The walks share one cursor in the sequence object, so a call goes on after the
 * last note taken, whichever member took it, and the document must outlive the walk unchanged.
 */
#include "commands/runtime/note_naming.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/harmony/naming.hpp"
#include "analysis/harmony/tuning_offset.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/saturating.hpp"
#include "math/signal.hpp"
#include "model/document/document.hpp"

namespace nv {

namespace {

// The remainder takes the sign of the dividend, so semitone -1 gives -1 and needs 12 added to
// become 11. The result stays in 0 to 11, which scale_classes relies on as an index.
int pitch_class_of(std::int64_t semitone) {
  const std::int64_t r = semitone % 12;
  return static_cast<int>(r < 0 ? r + 12 : r);
}

float edited_pitch(const Note& n) {
  return n.analysed.centre_cents + n.edits.pitch_offset_cents;
}

double seconds_of(std::int64_t samples, std::uint32_t rate) {
  return static_cast<double>(samples) / static_cast<double>(rate == 0 ? 1 : rate);
}

// A source sample on the timeline. Time edits may be any 64-bit delta, so
// the sum saturates instead of overflowing.
std::int64_t on_timeline(std::int64_t offset, std::int64_t sample) {
  return saturating_add(offset, sample);
}

// The scale's own pitch classes, or none where notes name their own set: the
// plain chromatic scale, a non-cyclic scale, or a period other than an octave.
bool scale_names_its_classes(const Scale& scale) {
  return !(scale_is_standard_chromatic(scale) || scale.non_cyclic ||
           std::abs(scale.period_cents - 1200.0) > 0.01);
}

PitchClassSet scale_classes(const Scale& scale) {
  PitchClassSet set{};
  for (const ScaleStep& step : scale.steps) {
    // Tonic 2 with no offset and a step of 700 cents gives 900, hence class 9. A step between
    // semitones goes to the nearest one, so two steps may share a class.
    const double cents = scale.tonic * 100.0 + scale.tonic_offset_cents + step.cents;
    set[static_cast<std::size_t>(pitch_class_of(nearest_i64(cents / 100.0)))] = true;
  }
  return set;
}

// Where a tuning estimate in cents puts the naming grid: (-50, 50] cents from
// the reference pitch's own grid.
double naming_offset(double estimate, double reference_cents) {
  // Adding 50 before the remainder and taking it off afterwards wraps the difference to the
  // nearest grid line. An estimate of 30 against a reference of -40 differs by 70, which becomes
  // 120, then 20, then -30. The reference is narrowed as the callers narrow it, so that both use
  // the same value.
  const double f =
      std::fmod(estimate - static_cast<double>(static_cast<float>(reference_cents)) + 50.0, 100.0);
  double w = f < 0.0 ? f + 100.0 : f;
  w -= 50.0;
  // A difference of exactly 50 arrives here as -50 and is answered as 50, so the half-way point
  // has a single value. NaN fails the comparison too and gives 50.
  return w > -50.0 ? w : 50.0;
}

double source_tuning(const ProjectState& state, const Source& source) {
  if (!source.detection) return 0.0;
  return estimate_tuning_offset(*source.detection, source.notes.to_vector(), 0.0,
                                effective_tuning_config(state))
      .cents;
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t s = static_cast<std::int64_t>(a) + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

CalledSemitones called_semitones_by_source_offset(const ProjectState& state) {
  const Document& doc = state.document;
  const double u = static_cast<double>(static_cast<float>(reference_offset_cents(doc)));
  CalledSemitones out;
  for (const Source& source : doc.sources) {
    const CalledSemitones base = source_called_semitones(state, source.id);
    const double n = naming_offset(source_tuning(state, source), reference_offset_cents(doc));
    for (const Note& note : source.notes) {
      if (!note_is_active(note)) continue;
      const double centre = note.analysed.centre_cents;
      const double shift = note.edits.pitch_offset_cents;
      std::int32_t v;
      if (auto it = base.find(note.id); it != base.end()) {
        // The edit plus the distance of the centre from its called semitone on the source's grid.
        // With u and n at 0, a centre of 6040 called 60 and an edit of 80 cents leave 120, so the
        // note becomes 61.
        const double rest = shift + (centre - u - n - 100.0 * it->second);
        v = saturating_add(it->second, nearest_i32(rest / 100.0));
      } else {
        // Notes that source_called_semitones leaves out, being unpitched or without a finite
        // centre, are rounded straight from the edited pitch.
        v = nearest_i32((centre + shift - u - n) / 100.0);
      }
      out[note.id] = v;
    }
  }
  return out;
}

}  // namespace

NamingConfig effective_naming_config(const ProjectState& state) {
  return state.detect.naming;
}
TuningOffsetConfig effective_tuning_config(const ProjectState& state) {
  return state.detect.tuning;
}

double reference_offset_cents(const Document& doc) {
  // A reference of 440 gives 0 cents, and 442 about 7.85.
  return ratio_to_cents(doc.reference_pitch / 440.0);
}

CalledSemitones called_semitones(const ProjectState& state) {
  const Document& doc = state.document;
  if (doc.prefs.pitch_naming == PitchNaming::offset)
    return called_semitones_by_source_offset(state);
  const float r = static_cast<float>(reference_offset_cents(doc));
  const NamingConfig naming = effective_naming_config(state);

  // Every active note gets a name, but only the pitched ones, with their edited lengths in
  // seconds, help to find the pitch classes.
  std::vector<const Note*> active;
  std::vector<std::pair<double, double>> pitched;
  for (const Source& source : doc.sources)
    for (const Note& note : source.notes) {
      if (!note_is_active(note)) continue;
      active.push_back(&note);
      if (note.analysed.plausibility > 0.0f) {
        const EditedSpan span = note_edited_span(note);
        pitched.emplace_back(edited_pitch(note),
                             seconds_of(span.end - span.start, doc.sample_rate));
      }
    }

  // The fallback set comes from the notes of all sources at once, so editing or muting one note
  // may change what another is called.
  const std::optional<PitchClassSet> set = scale_names_its_classes(doc.scale)
                                               ? std::optional(scale_classes(doc.scale))
                                               : note_pitch_class_set(pitched, r, naming);
  CalledSemitones out;
  for (const Note* note : active)
    out[note->id] = name_note_semitone(edited_pitch(*note), r, set, naming);
  return out;
}

// Works from analysed centres and unedited spans, muted notes included;
// called_semitones_by_source_offset adds the pitch edits afterwards.
CalledSemitones source_called_semitones(const ProjectState& state, std::uint32_t source_id) {
  const Document& doc = state.document;
  const auto it = std::find_if(doc.sources.begin(), doc.sources.end(),
                               [&](const Source& s) { return s.id == source_id; });
  if (it == doc.sources.end()) return {};
  const Source& source = *it;
  const double d = reference_offset_cents(doc);
  const double n = naming_offset(source_tuning(state, source), d);

  std::vector<const Note*> candidates;
  std::vector<std::pair<double, double>> points;
  for (const Note& note : source.notes) {
    // Written as a negation so that a NaN plausibility is dropped as well.
    if (!(note.analysed.plausibility > 0.0f) || !std::isfinite(note.analysed.centre_cents))
      continue;
    candidates.push_back(&note);
    points.emplace_back(note.analysed.centre_cents,
                        seconds_of(note.span.end - note.span.start, doc.sample_rate));
  }
  const std::optional<PitchClassSet> set =
      scale_names_its_classes(doc.scale) ? std::optional(scale_classes(doc.scale)) : std::nullopt;
  // The two offsets add up to the source's own tuning modulo 100 cents: an estimate of 30 with a
  // reference of -40 gives -30 - 40 = -70, the same grid as 30.
  const std::vector<std::int32_t> semitones =
      name_note_semitones(points, n + static_cast<double>(static_cast<float>(d)),
                          PitchClassSetChoice{set}, effective_naming_config(state));
  CalledSemitones out;
  // Candidates and points were filled in step, so one index serves both. The shorter length bounds
  // the loop in case fewer names come back.
  for (std::size_t i = 0; i < std::min(candidates.size(), semitones.size()); ++i)
    out[candidates[i]->id] = semitones[i];
  return out;
}

// --- the note walks ---------------------------------------------------------------

std::optional<std::pair<const Source*, const Note*>> NoteSequence::advance() {
  // Empty sources are passed over. The cursor steps past a note before handing it out, so a note
  // that fails a caller's test is used up too. At the end source_ stays at the source count, and
  // further calls keep answering none.
  while (source_ < doc_.sources.size()) {
    const Source& s = doc_.sources[source_];
    if (note_ < s.notes.size()) return std::pair{&s, &s.notes[note_++]};
    ++source_;
    note_ = 0;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> NoteSequence::next_note_same_pitch(
    std::span<const std::int32_t> pitches) {
  while (auto at = advance()) {
    // The rounded pitch is compared, not the called semitone, and muted notes are met as well.
    const std::int32_t p = rounded_edited_pitch(*at->second);
    if (std::find(pitches.begin(), pitches.end(), p) != pitches.end()) return at->second->id;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> NoteSequence::next_note_shifted_pitch_class(
    std::span<const std::int32_t> pitches, std::int64_t shift) {
  while (auto at = advance()) {
    const int c = pitch_class_of(rounded_edited_pitch(*at->second));
    // The pitch is widened before the shift, so one near the 32-bit limit cannot overflow. Pitch
    // 60 with shift 7 gives class 7, which a note at 55 matches as well as one at 67.
    for (std::int32_t p : pitches)
      if (pitch_class_of(static_cast<std::int64_t>(p) + shift) == c) return at->second->id;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> NoteSequence::next_note_same_pitch_class(
    std::span<const std::int32_t> pitches) {
  return next_note_shifted_pitch_class(pitches, 0);
}

std::optional<std::uint64_t> NoteSequence::next_note_fifth_pitch_class(
    std::span<const std::int32_t> pitches) {
  return next_note_shifted_pitch_class(pitches, 7);
}

std::optional<std::uint64_t> NoteSequence::next_hidden_note(SampleSpan span, float pitch_cents) {
  while (auto at = advance()) {
    const EditedSpan e = note_edited_span(*at->second);
    // Spans that only touch do not overlap: a note ending at sample 200 is passed over for a span
    // starting there.
    if (!(e.start < span.end && e.end > span.start)) continue;
    if (std::abs(edited_pitch(*at->second) - pitch_cents) < 50.0f) return at->second->id;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> NoteSequence::next_note_same_beat(std::span<const double> positions) {
  while (auto at = advance()) {
    // Note spans are in source samples while the tempo map is asked about the project timeline, so
    // the source's offset goes in first.
    const std::int64_t sample = on_timeline(source_timeline_offset(doc_, at->first->id),
                                            note_edited_span(*at->second).start);
    const double beat = tempo_map_sample_to_beat(doc_.tempo, static_cast<double>(sample));
    const double within = time_signature_beat_to_bar(doc_.time_signatures, beat).beat;
    for (double p : positions)
      if (std::abs(within - p) < 0.125) return at->second->id;
  }
  return std::nullopt;
}

std::optional<ExportedNoteRow> NoteSequence::next_exported_note_json(
    const CalledSemitones& called) {
  while (auto at = advance()) {
    const Note& n = *at->second;
    // Unlike the other walks, this one leaves out inactive notes.
    if (!note_is_active(n)) continue;
    const std::int64_t base = source_timeline_offset(doc_, at->first->id);
    const std::uint32_t rate = doc_.sample_rate;
    const EditedSpan span = note_edited_span(n);
    ExportedNoteRow row;
    row.id = n.id;
    row.source = at->first->id;
    row.start = seconds_of(on_timeline(base, span.start), rate);
    row.end = seconds_of(on_timeline(base, span.end), rate);
    row.onset = seconds_of(on_timeline(base, note_edited_onset(n)), rate);
    row.offset = seconds_of(on_timeline(base, note_edited_offset(n)), rate);
    const float midi = edited_pitch(n) / 100.0f;
    // JSON has no infinity or NaN, so such a pitch leaves the field empty.
    if (std::isfinite(midi)) row.midi = midi;
    if (auto it = called.find(n.id); it != called.end()) row.name = it->second;
    row.pitched = n.analysed.plausibility > 0.0f;
    for (const SampleSpan& s : n.analysed.sibilants)
      row.sibilants.push_back({seconds_of(on_timeline(base, s.start), rate),
                               seconds_of(on_timeline(base, s.end), rate)});
    return row;
  }
  return std::nullopt;
}

std::vector<TuningRow> source_tuning_offset_rows(const ProjectState& state,
                                                 const TuningOffsetConfig& config) {
  const Document& doc = state.document;
  const double r = reference_offset_cents(doc);
  std::vector<TuningRow> rows;
  for (const Source& source : doc.sources) {
    // A source without detection data gets no row, rather than one of zeros that would look like
    // an estimate.
    if (!source.detection) continue;
    const TuningEstimate e =
        estimate_tuning_offset(*source.detection, source.notes.to_vector(), 0.0, config);
    rows.push_back({source.id, e.cents, e.confidence, e.notes_used, naming_offset(e.cents, r)});
  }
  return rows;
}

std::vector<KeyAlternativeRow> key_alternative_rows(
    std::span<const std::pair<std::uint8_t, KeyMode>> alternatives, std::uint8_t tonic,
    KeyMode mode) {
  std::vector<KeyAlternativeRow> rows;
  // An alternative is dropped only when both parts match: the same tonic in another mode stays.
  for (const auto& [t, m] : alternatives)
    if (t != tonic || m != mode) rows.push_back({t, m});
  return rows;
}

}  // namespace nv
