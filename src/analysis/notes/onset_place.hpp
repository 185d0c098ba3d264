#pragma once
// Onset placement: each note's analysed `onset` moves to where the pitched
// note really begins (after a consonant or breath, or once a glide from the
// previous note has mostly arrived) and its `offset` to where the voicing
// ends. The spans stay as they are.
//
// Runs on the calling thread; changes only the notes it is given.

#include <span>

#include "analysis/notes/note_settings.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "model/document/note.hpp"

namespace nv {

// Notes in ascending time order; notes with a plausibility of 0 or less are
// left alone.
void place_note_onsets(std::span<Note> notes, const PitchTrack& track, double reference_hz,
                       const OnsetPlacementConfig& config);

}  // namespace nv
