#pragma once
// Level-match repair: a note that was processed (pitch, formant or timing)
// but whose level the user did not touch keeps the RMS level it has in the
// source. Runs on the rendered output after the regions and before the gain
// curve and the sound pass.
//
// Thread safety: changes only `output`; single caller.

#include <span>

#include "model/document/note.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"
#include "render/common/time_map.hpp"

namespace nv::render {

// Scales each qualifying note's output span, with raised-cosine edges of
// `level_match_ramp_seconds`, when its level differs from the source's by
// more than `level_match_db` and at most `level_match_max_db`: by twice the
// amount the difference lies beyond `level_match_db`, up to the whole
// difference (reached at twice `level_match_db`).
void level_match_pass(AudioBuffer& output, const AudioBuffer& source, std::span<const Note> notes,
                      const TimeMap& map, const RepairConfig& config);

}  // namespace nv::render
