#pragma once
// The sound shaping of a source's render: the sound editor's settings
// applied to the rendered output as the render's last pass, after the
// engines, the level-match repair and the note gain.
//
// The spectral stage analyses and resynthesises each channel with
// short-time Fourier frames a quarter window apart. Every frame is measured
// (harmonic_frames.hpp), each harmonic gets a target level change from the
// bars, the register blend, the equaliser, the emphasis, the formant shift,
// the tilt and the macros, the targets are normalised so the summed
// amplitude of the harmonics stays, and every bin takes the gain of its
// nearest harmonic; the additions (sound_additions.hpp) follow, and the tail
// partials are synthesised once after the last frame. The level stages
// (sound_levels.hpp) finish the pass.
//
// Neutral settings leave the audio untouched; settings whose only edit is the
// dynamics resynthesise each channel with all targets 0, which gives the input
// back within rounding.
//
// Thread safety: runs wholly on the calling thread; shares no state. Every
// buffer of a channel is sized before its frame loop.

#include <cstdint>
#include <span>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/document/sound_settings.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"
#include "render/common/time_map.hpp"
#include "render/shaping/harmonic_frames.hpp"
#include "render/shaping/sound_context.hpp"

namespace nv::render::shaping {

// What the target of one harmonic depends on besides the settings.
struct FrameState {
  const HarmonicFrame* frame = nullptr;
  std::span<const float> note_levels;  // the note's means; empty outside notes
  std::span<const float> mean_levels;  // the channel's means
  float register_weight = 0.5f;        // 0 low register .. 1 high register
  float formant_shift_cents = 0.0f;    // overall shift with its envelope
  float tilt_db_per_octave = 0.0f;
  std::uint64_t content_count = 0;
};

// The emphasis factor the curve gives for `emphasis_pct`.
float emphasis_factor(float emphasis_pct, const SoundConfig& config);

// The register weight of a pitch against the median: 0.5 at the median, 0
// and 1 one half crossover below and above.
float register_weight(float pitch_cents, float median_cents, float crossover_cents);

// C: one more than the highest harmonic index within `floor_content_range_db`
// of the frame's largest level; 0 when none.
std::uint64_t content_count(std::span<const float> levels, float range_db, float& peak_db);

// The target level change of harmonic k (from 1) in dB, before normalisation.
float harmonic_target_db(std::uint64_t k, const FrameState& state, const SoundContext& context);

// Changes `audio` in place; never fails.
void apply_sound(AudioBuffer& audio, const DetectionData& analysis, std::span<const Note> notes,
                 const TimeMap& time_map, const SoundEditorSettings& settings,
                 const SoundConfig& config);

}  // namespace nv::render::shaping
