#pragma once
// The persistent project: tracks and their clips, the audio sources with their
// notes, the project tempo map, time signatures, chords, keys, the scale and
// reference pitch, the document preferences, the selection, the locators, the
// applied macro settings and the three id counters.
//
// A `Document` is a plain value: copying it copies every list except each
// source's note lists, whose pieces copies share until one of them writes,
// and its detection data (see source.hpp). It does no locking; its owner (one
// `ProjectState`) serialises access.
//
// Units: clip positions and lengths and the locators are timeline samples at
// `sample_rate`; clip offsets, note spans and note timing are source samples;
// chord and key spans are beats of the project tempo map.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "model/document/document_prefs.hpp"
#include "model/document/note.hpp"
#include "model/document/source.hpp"
#include "model/document/track.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/sample_span.hpp"
#include "model/music/scale.hpp"
#include "model/music/tempo_map.hpp"
#include "model/music/time_signature.hpp"
#include "platform/error.hpp"

namespace nv {

struct Document {
  std::uint32_t schema_version = 2;  // set from `rules` by the project archive
  std::uint32_t rules = 7;           // rule set the effective settings derive from
  std::uint32_t sample_rate = 48000;
  std::vector<Track> tracks;
  std::vector<Source> sources;
  TempoMap tempo;
  TimeSignatureMap time_signatures;
  std::vector<ChordSpan> chords;
  std::vector<KeySpan> keys;
  HostContext host_context;
  Scale scale;
  double reference_pitch = 440.0;  // A4 in Hz
  ReferenceSource reference_source = ReferenceSource::concert;
  DocumentPrefs prefs;
  std::vector<std::uint64_t> selection;
  std::vector<std::uint64_t> last_selection;
  std::optional<SampleSpan> locators;  // timeline samples
  bool assignment_mode = false;
  bool compare = false;
  AppliedMacros applied_macros;
  std::uint64_t next_note_id = 1;
  std::uint32_t next_source_id = 1;
  std::uint32_t next_track_id = 1;
};

// A new project at the given rate: one tempo point at 120 bpm, 4/4 at bar 0,
// the chromatic scale, A4 = 440 Hz, pitch naming "offset", counters at 1.
Document new_document(std::uint32_t sample_rate);

// --- ids --------------------------------------------------------------------
// An id is the counter's value, after which the counter goes up by one. A
// counter that has reached its type's maximum hands out nothing more: the
// maximum itself would leave the counter nowhere to go, and wrapping would
// hand out 0 and then ids already in use.
std::expected<std::uint64_t, Error> draw_note_id(std::uint64_t& next_note_id);
std::expected<std::uint64_t, Error> draw_note_id(Document& doc);
std::expected<std::uint32_t, Error> draw_source_id(Document& doc);
std::expected<std::uint32_t, Error> draw_track_id(Document& doc);

// Raises each counter above the largest id of its kind in the document (notes
// and potential notes of every source, sources, tracks), so that a document
// whose stored counters lag behind its ids never hands out an id twice.
// Refuses a document whose largest id is already its type's maximum.
std::expected<void, Error> raise_id_counters(Document& doc);

// --- lookups (first match in stored order) ------------------------------------
const Source* find_source(const Document& doc, std::uint32_t id);
Source* find_source(Document& doc, std::uint32_t id);
// Searches each source's `notes`, not its potential notes.
const Note* find_note(const Document& doc, std::uint64_t id);
Note* find_note(Document& doc, std::uint64_t id);

struct NoteWithSource {
  std::uint32_t source = 0;  // id of the source that holds the note
  const Note* note = nullptr;
};
std::optional<NoteWithSource> find_note_with_source(const Document& doc, std::uint64_t id);

// The first track that has a clip of the source.
const Track* track_of_source(const Document& doc, std::uint32_t source_id);
// Timeline sample of the source's sample 0: position - offset of the first
// clip that plays it, 0 when none does.
std::int64_t source_timeline_offset(const Document& doc, std::uint32_t source_id);
// Half-open: a beat on a boundary belongs to the later span.
const KeySpan* key_at_beat(const Document& doc, double beat);
const ChordSpan* chord_at_beat(const Document& doc, double beat);
// The largest clip end (position + length); 0 without clips.
std::int64_t document_end_sample(const Document& doc);
// Stable sort of the source's notes by span start, then by analysed centre
// (NaN centres after every number, so that the order stays a strict weak
// ordering; equal keys keep their order). Potential notes stay as they are.
void sort_source_notes(Source& source);
// Brings what every source's note lists know for their lookups by id up to
// date with the writes since (NoteList::settle); the command dispatcher calls
// it around every command, so that lookups read only the notes it changed.
void settle_note_lists(Document& doc);

// --- note timing (source samples) ---------------------------------------------
std::int64_t note_onset(const Note& note);
std::int64_t note_offset(const Note& note);
std::int64_t note_edited_onset(const Note& note);
std::int64_t note_edited_offset(const Note& note);
struct EditedSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const EditedSpan&, const EditedSpan&) = default;
};
EditedSpan note_edited_span(const Note& note);
// True when the edits carry nothing audible.
bool note_edits_are_neutral(const NoteEdits& edits);

}  // namespace nv
