/*
 * Creates new documents, hands out ids from the three counters, and answers lookups and timing
 * questions about tracks, sources and notes. Lookups scan the stored lists in order and return
 * pointers into the document itself, so a pointer is good only until the list it points into
 * changes. Running out of ids is reported as an `Error`, whereas a lookup that finds nothing gives
 * null, none or 0. The timing functions build on one another: the analysed onset is held within
 * the span, the offset is held at or after that onset, and the edit deltas are added last.
 */
#include "model/document/document.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "math/saturating.hpp"

namespace nv {

namespace {

template <typename Id>
std::expected<Id, Error> draw(Id& counter, const char* what) {
  // Tested before anything is written, so a failed draw leaves the counter unchanged. With a
  // 32-bit counter the last id handed out is 4294967294.
  if (counter == std::numeric_limits<Id>::max()) {
    return std::unexpected(make_error(std::string("no ") + what + " id is left to hand out"));
  }
  const Id id = counter;
  counter = static_cast<Id>(counter + 1);
  return id;
}

template <typename Id>
std::expected<void, Error> raise_above(Id& counter, std::optional<Id> largest, const char* what) {
  if (!largest) return {};
  if (*largest == std::numeric_limits<Id>::max()) {
    return std::unexpected(make_error(std::string(what) + " id " + std::to_string(*largest) +
                                      " leaves no id to hand out"));
  }
  // Counters only go up: with a largest id of 7, a counter at 3 becomes 8 and one at 12 stays. The
  // addition cannot wrap because the maximum was refused above.
  counter = std::max(counter, static_cast<Id>(*largest + 1));
  return {};
}

template <typename T>
void keep_max(std::optional<T>& m, T v) {
  // The first value is taken whatever its sign, which a running maximum starting at 0 would not
  // do.
  if (!m || v > *m) m = v;
}

// Total order on centres for sorting: numbers ascending, NaN after every number.
bool centre_less(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Where spans overlap, the first stored one wins. A beat in a gap, a NaN beat or an empty span
// gives no match.
template <typename Span>
const Span* span_at_beat(const std::vector<Span>& spans, double beat) {
  for (const Span& s : spans) {
    if (s.start_beat <= beat && beat < s.end_beat) return &s;
  }
  return nullptr;
}

}  // namespace

Document new_document(std::uint32_t sample_rate) {
  Document doc;
  doc.schema_version = 2;
  doc.rules = 7;
  doc.sample_rate = sample_rate;
  doc.tempo = TempoMap{};  // one point at beat 0, sample 0, 120 bpm
  // Has to follow the assignment of the fresh map, which would otherwise overwrite the rate.
  doc.tempo.sample_rate = sample_rate;
  doc.time_signatures = TimeSignatureMap{};
  doc.scale = chromatic_scale();
  doc.reference_pitch = 440.0;
  doc.reference_source = ReferenceSource::concert;
  doc.prefs = DocumentPrefs{};
  doc.prefs.pitch_naming = PitchNaming::offset;
  doc.next_note_id = 1;
  doc.next_source_id = 1;
  doc.next_track_id = 1;
  return doc;
}

std::expected<std::uint64_t, Error> draw_note_id(std::uint64_t& next_note_id) {
  return draw(next_note_id, "note");
}
std::expected<std::uint64_t, Error> draw_note_id(Document& doc) {
  return draw(doc.next_note_id, "note");
}
std::expected<std::uint32_t, Error> draw_source_id(Document& doc) {
  return draw(doc.next_source_id, "source");
}
std::expected<std::uint32_t, Error> draw_track_id(Document& doc) {
  return draw(doc.next_track_id, "track");
}

std::expected<void, Error> raise_id_counters(Document& doc) {
  std::optional<std::uint64_t> note_max;
  std::optional<std::uint32_t> source_max;
  std::optional<std::uint32_t> track_max;
  for (const Source& s : doc.sources) {
    keep_max(source_max, s.id);
    for (const Note& n : s.notes) keep_max(note_max, n.id);
    // Potential notes are counted too, because they share one id space with the notes.
    for (const Note& n : s.potential_notes) keep_max(note_max, n.id);
  }
  for (const Track& t : doc.tracks) keep_max(track_max, t.id);
  // Counters are raised in turn, so a refusal over sources or tracks leaves the earlier ones
  // already raised.
  if (auto r = raise_above(doc.next_note_id, note_max, "note"); !r) return r;
  if (auto r = raise_above(doc.next_source_id, source_max, "source"); !r) return r;
  return raise_above(doc.next_track_id, track_max, "track");
}

const Source* find_source(const Document& doc, std::uint32_t id) {
  for (const Source& s : doc.sources) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

Source* find_source(Document& doc, std::uint32_t id) {
  // The cast to const selects the other overload; without it this function would call itself
  // endlessly. Removing const from the result is allowed because the caller's document is not
  // const.
  return const_cast<Source*>(find_source(static_cast<const Document&>(doc), id));
}

const Note* find_note(const Document& doc, std::uint64_t id) {
  const auto found = find_note_with_source(doc, id);
  return found ? found->note : nullptr;
}

Note* find_note(Document& doc, std::uint64_t id) {
  // Found through the list read alone, so that only the chunk of the note
  // answered is made this document's own (the pointer may be written).
  for (Source& s : doc.sources)
    if (const auto i = std::as_const(s.notes).find_id(id)) return &s.notes[*i];
  return nullptr;
}

std::optional<NoteWithSource> find_note_with_source(const Document& doc, std::uint64_t id) {
  for (const Source& s : doc.sources)
    if (const auto i = s.notes.find_id(id)) return NoteWithSource{s.id, &s.notes[*i]};
  return std::nullopt;
}

const Track* track_of_source(const Document& doc, std::uint32_t source_id) {
  for (const Track& t : doc.tracks) {
    for (const Clip& c : t.clips) {
      if (c.source == source_id) return &t;
    }
  }
  return nullptr;
}

std::int64_t source_timeline_offset(const Document& doc, std::uint32_t source_id) {
  for (const Track& t : doc.tracks) {
    for (const Clip& c : t.clips) {
      // A clip at position 48000 with offset 12000 puts source sample 0 at 36000. The result is
      // negative when the offset exceeds the position.
      if (c.source == source_id) return saturating_sub(c.position, c.offset);
    }
  }
  return 0;
}

const KeySpan* key_at_beat(const Document& doc, double beat) {
  return span_at_beat(doc.keys, beat);
}
const ChordSpan* chord_at_beat(const Document& doc, double beat) {
  return span_at_beat(doc.chords, beat);
}

std::int64_t document_end_sample(const Document& doc) {
  std::optional<std::int64_t> end;
  for (const Track& t : doc.tracks) {
    // A single clip at position -500 with length 200 gives -300, not 0.
    for (const Clip& c : t.clips) keep_max(end, saturating_add(c.position, c.length));
  }
  return end.value_or(0);
}

void settle_note_lists(Document& doc) {
  for (Source& s : doc.sources) {
    s.notes.settle();
    s.potential_notes.settle();
  }
}

void sort_source_notes(Source& source) {
  // Orders by the unedited span start, so time edits do not affect the order. Note pointers taken
  // earlier may refer to a different note afterwards.
  std::stable_sort(source.notes.begin(), source.notes.end(), [](const Note& a, const Note& b) {
    if (a.span.start != b.span.start) return a.span.start < b.span.start;
    return centre_less(a.analysed.centre_cents, b.analysed.centre_cents);
  });
}

std::int64_t note_onset(const Note& note) {
  const std::int64_t s = note.span.start;
  const std::int64_t e = note.span.end;
  // For a span of 1000 to 5000, an onset of 800 becomes 1000 and one of 6000 becomes 5000. Taking
  // the maximum last means the start wins even if the end lies before it.
  return std::max(s, std::min(e, note.analysed.onset.value_or(s)));
}

std::int64_t note_offset(const Note& note) {
  // Only the lower side is bounded, so an analysed offset may lie beyond the span's end.
  return std::max(note.analysed.offset.value_or(note.span.end), note_onset(note));
}

std::int64_t note_edited_onset(const Note& note) {
  return saturating_add(note_onset(note), note.edits.time.start_delta);
}

std::int64_t note_edited_offset(const Note& note) {
  return saturating_add(note_offset(note), note.edits.time.end_delta);
}

EditedSpan note_edited_span(const Note& note) {
  const std::int64_t start = saturating_add(note.span.start, note.edits.time.start_delta);
  const std::int64_t end = saturating_add(note.span.end, note.edits.time.end_delta);
  // A span of 1000 to 2000 with a start delta of 1500 and no end delta becomes 2500 to 2500:
  // empty, never reversed.
  return EditedSpan{start, std::max(end, start)};
}

bool note_edits_are_neutral(const NoteEdits& e) {
  // Comparisons are written as `== value` so that a NaN fails its test.
  if (!(e.pitch_offset_cents == 0.0f)) return false;
  // These two are scales, so their neutral value is 100 rather than 0.
  if (!(e.pitch_curve_scale.modulation_pct == 100.0f && e.pitch_curve_scale.drift_pct == 100.0f))
    return false;
  // Transitions, fades and a forced pitch count as edits by being present, whatever values they
  // hold.
  if (e.pitch_transition) return false;
  if (!(e.formant_cents == 0.0f)) return false;
  if (e.formant_transition) return false;
  if (e.time.start_delta != 0 || e.time.end_delta != 0) return false;
  if (!e.time.handles.empty()) return false;
  if (!(e.time.attack_speed_pct == 0.0f)) return false;
  if (e.assignment.forced_pitch_cents) return false;
  if (!(e.gain_db == 0.0f)) return false;
  if (e.muted) return false;
  if (e.fade_in || e.fade_out) return false;
  if (!(e.sibilant_balance_pct == 0.0f)) return false;
  return !e.amplitude_transition;
}

}  // namespace nv
