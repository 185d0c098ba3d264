#pragma once
// Note anatomy: the way in (glide or scoop into a note), the stable runs and
// the way out of one note's pitch curve. The stable runs steer the pitch
// centre and the drift; the note stores them as its `anatomy` when the
// segmentation settings ask for it.
//
// Pure function on the calling thread.

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/notes/note_settings.hpp"
#include "model/document/note.hpp"

namespace nv {

// Frame indices into the given curves; ranges are half-open.
struct AnatomyFrames {
  std::vector<FrameSpan> stable;    // stable runs in time order
  std::uint64_t start = 0;          // first voiced frame
  std::uint64_t way_in_end = 0;     // the way in is [start, way_in_end)
  std::uint64_t way_out_start = 0;  // the way out is [way_out_start, end)
  std::uint64_t end = 0;            // one past the last voiced frame
  friend bool operator==(const AnatomyFrames&, const AnatomyFrames&) = default;
};

// `pitch_cents` holds NaN or infinities where a frame is unvoiced; `level`
// should be as long as the pitch curve (frames past its end count as 0).
AnatomyFrames analyze_note_anatomy(std::span<const float> pitch_cents, std::span<const float> level,
                                   double frame_seconds, const AnatomyConfig& config);

// The note's `Anatomy` (frame spans relative to the note's first frame).
Anatomy anatomy_from_frames(const AnatomyFrames& frames);

}  // namespace nv
