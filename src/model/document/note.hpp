#pragma once
// One note of a source: identity, kind, the source samples it covers, what
// detection measured (`NoteAnalysis`) and what the user changed (`NoteEdits`).
//
// The scalar floats of the analysis are finite; only the entries of `curve`
// and `drift` may be NaN (a frame without a pitch).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/document/note_edits.hpp"
#include "model/music/algorithm.hpp"
#include "model/music/sample_span.hpp"

namespace nv {

enum class NoteKind : std::uint8_t {
  active = 0,     // a played note
  potential = 1,  // deactivated: kept and drawn as a silhouette, not played
  silent = 2,     // deleted: kept in its list, muted, skipped when drawing
};

enum class SeparationType : std::uint8_t {
  none = 0,  // no separation from a note before
  soft = 1,  // the note joins the note before it
  hard = 2,
};

// One value per analysis frame, from a note's first frame on; a frame without
// a value holds NaN (stored as null). In every other respect a vector of
// floats, which it converts from.
struct FrameValues : std::vector<float> {
  using std::vector<float>::vector;
  FrameValues() = default;
  FrameValues(std::vector<float> values) : std::vector<float>(std::move(values)) {}
};

// A half-open range of analysis frames.
struct FrameSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const FrameSpan&, const FrameSpan&) = default;
};

// The note's parts along its frames; frame 0 is the frame at `frame_start`.
struct Anatomy {
  FrameSpan way_in;
  std::vector<FrameSpan> stable;
  FrameSpan way_out;
  friend bool operator==(const Anatomy&, const Anatomy&) = default;
};

struct NoteAnalysis {
  float centre_cents = 0.0f;      // cents above MIDI note 0 (A4 = 6900)
  std::uint64_t frame_start = 0;  // analysis frame at which curve and drift begin
  FrameValues curve;              // detected pitch per frame, NaN without pitch
  FrameValues drift;              // smoothed curve per frame
  float energy = 0.0f;
  float peak = 0.0f;
  float plausibility = 0.0f;
  std::vector<SampleSpan> sibilants;
  std::optional<std::int64_t> start_point;  // detected musical starting point
  std::optional<std::int64_t> tail;         // where the decaying end begins
  std::optional<std::int64_t> onset;        // absent: the span's start
  std::optional<std::int64_t> offset;       // absent: the span's end
  std::optional<Anatomy> anatomy;
};

struct Note {
  std::uint64_t id = 0;  // unique within the document
  NoteKind kind = NoteKind::active;
  SampleSpan span;  // source samples
  NoteAnalysis analysed;
  NoteEdits edits;
  SeparationType separation_before = SeparationType::none;
  bool began_soft = false;
  std::uint64_t revision = 0;  // raised by every command that changes the note
};

// The per-source notes file "notes/<source id>.json" of the project archive.
struct NotesFile {
  std::uint32_t source = 0;
  Algorithm algorithm = Algorithm::universal;
  std::vector<Note> notes;
};

}  // namespace nv
