#pragma once
// The preview modes of a source (its algorithm parameters' `preview`), played
// instead of the voice when a render input has both `play_source` and
// `play_synth` set: a synthesized tone per counting note ("synth"), the notes
// re-rendered with one fixed edit ("tempo", "pitch", "formants"), or the
// source with its sibilant ranges kept or removed ("sibilance").
//
// Thread safety: pure; the re-render modes run `render_source` on the
// caller's thread (which starts and joins its own channel threads).

#include <optional>

#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"
#include "render/driver/render_input.hpp"

namespace nv::render {

// Absent for the mode "off" (the caller then plays the source) and without
// audio. Never NaN from finite input: a non-finite frame level or percentage
// reads as 0; a `synth_harmonics` of 0 gives no tone.
std::optional<AudioBuffer> render_synth_tones(const RenderInput& input, const RenderConfig& config);

// The note with every edit but its assignment reset (the re-render modes'
// starting point): no timing, pitch, formant, gain, mute, fade or sibilant
// balance edit.
Note preview_note_copy(const Note& note);

}  // namespace nv::render
