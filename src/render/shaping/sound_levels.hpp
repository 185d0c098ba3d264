#pragma once
// The level stages that finish the sound shaping, in their order: dynamics
// (a level-dependent gain that expands or compresses the loudness contour
// against a reference level), the amplitude envelope at the start of every
// active, unmuted note, and the output gain. Each applies one gain per sample
// to every channel alike, in place.
//
// Thread safety: pure functions of their arguments apart from the audio they
// change. `apply_dynamics` sizes its frame table once; the sample loops do
// not allocate.

#include <span>

#include "model/document/note.hpp"
#include "model/document/sound_settings.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"
#include "render/common/time_map.hpp"

namespace nv::render::shaping {

// Slope and offset (dB) the dynamics curve gives for `dynamics_pct`.
struct DynamicsCurve {
  float slope = 0.0f;
  float offset_db = 0.0f;
};
DynamicsCurve dynamics_curve(float dynamics_pct, const SoundConfig& config);

// Each stage does nothing when its setting is neutral.
void apply_dynamics(AudioBuffer& audio, float dynamics_pct, const SoundConfig& config);
void apply_amplitude_envelope(AudioBuffer& audio, std::span<const Note> notes,
                              std::span<const TimeMapPoint> time_map, const SynthEnvelope& envelope,
                              const SoundConfig& config);
void apply_output_gain(AudioBuffer& audio, float gain_db);

// The three in their order.
void apply_sound_levels(AudioBuffer& audio, std::span<const Note> notes,
                        std::span<const TimeMapPoint> time_map, const SoundEditorSettings& settings,
                        const SoundConfig& config);

}  // namespace nv::render::shaping
