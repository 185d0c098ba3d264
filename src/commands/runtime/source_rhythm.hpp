#pragma once
// The rhythm of one source's notes: the notes that sound turned into the
// events of the rhythm analysis, that analysis run on its own or laid on the
// beats of the project tempo map, a found beat list turned into a tempo map,
// and the timeline position of the point of a note that timing work looks at.
// The quantize-time macro, the tempo decision of an import and the tempo
// commands share them.
//
// Units: positions are timeline samples at the document's rate (never a
// source's own rate); event onsets and beat times are seconds from the
// source's sample 0 (timeline sample `source_timeline_offset`). Every
// analysis runs with the rhythm settings of the effective detection settings.
//
// Pure readers of the project state; safe on any thread that may read it.

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/tempo/rhythm.hpp"
#include "model/document/macro_settings.hpp"
#include "model/document/note.hpp"
#include "model/music/tempo_map.hpp"

namespace nv {

struct ProjectState;

// The rhythm analysis of one source with the ids of its events' notes, in
// event order (`note_ids[k]` is the note of event k; its length is the
// number of events). In `estimate`, `lines` are the beat times and
// `positions[k]` the grid place of event k, in the segment's own beat count
// (`beat` − `segments[s].first_beat` + `segments[s].first_line` is the index
// in `lines` of the beat before the event).
struct SourceRhythm {
  RhythmEstimate estimate;
  std::vector<std::uint64_t> note_ids;
};

// The events of the source's sounding notes (activated, or not overridden and
// of the active kind) with a plausibility above 0, sorted by onset (stable),
// and their notes' ids in the same order. Empty for an unknown source or a
// document rate of 0.
struct SourceNoteEvents {
  std::vector<RhythmEvent> events;
  std::vector<std::uint64_t> note_ids;
};

// Timeline sample of the note's unedited `anchor`, placed by the clip of
// source `source_id`. The audible start is the assigned starting point, else
// the detected one, else the onset, else the span start; "onset" is the
// onset clamped into the span; "voiced" and "vowel" are the first frame with
// a pitch (not before the span start) when the source holding the note has
// detection data, else the audible start.
double note_anchor_position(const ProjectState& state, std::uint32_t source_id, const Note& note,
                            QuantizeAnchor anchor);

// The same anchor in source samples, given the frame hop of the detection
// data of the source holding the note (0: it has none). For walks over many
// notes, which look each holder up once.
double note_anchor_sample(const Note& note, QuantizeAnchor anchor, std::uint32_t hop);

// The frame hop of the first source (document order) holding a note of this
// id, 0 when that source has no detection data or no source holds it.
std::uint32_t note_holder_hop(const ProjectState& state, std::uint64_t note_id);

SourceNoteEvents source_note_events(const ProjectState& state, std::uint32_t source_id);

// The rhythm the analysis finds in the source's notes on their own.
SourceRhythm source_rhythm(const ProjectState& state, std::uint32_t source_id);

// The source's notes placed on the whole beats of the project tempo map, from
// one beat before the last beat at or before the first onset to one beat
// after the first beat at or after the last note end. A beat range of more
// than `tempo_max_whole_beats` beats, or one not finite, gives no beats and
// so the empty estimate.
SourceRhythm source_rhythm_on_project_beats(const ProjectState& state, std::uint32_t source_id);

// The tempo map through the estimate's beats placed on the timeline (first
// beat number 0, origin detected); none with fewer than two beats or beats
// that do not ascend strictly once rounded to samples.
std::optional<TempoMap> file_tempo_from_beats(const ProjectState& state, std::uint32_t source_id,
                                              const RhythmEstimate& estimate);

}  // namespace nv
