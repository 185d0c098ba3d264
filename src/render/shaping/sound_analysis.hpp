#pragma once
// The sound editor's view of a source: the average harmonic spectrum of its
// notes, per harmonic number and per semitone band, and for the selected
// notes how far their spectrum lies from that average (what the spectrum copy
// turns into bar settings). Measures the unedited source: neutral settings,
// no time map, the first channel.
//
// Thread safety: pure functions.

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"
#include "render/shaping/harmonic_frames.hpp"

namespace nv::render::shaping {

struct SoundAnalysis {
  std::vector<float> harmonic_levels;  // 64: mean dB of harmonic i + 1; NaN where unmeasured
  std::vector<float> band_levels;      // 85: mean dB of the harmonics in band b; NaN where none
  // Selected minus all, 0 where either is not finite; empty when no selected
  // frame exists.
  std::vector<float> selected_harmonic_offsets;
  std::vector<float> selected_band_offsets;
};

using LevelPair = std::pair<std::uint64_t, float>;
using PairFunction = std::function<void(const HarmonicFrame&, std::vector<LevelPair>&)>;

// (i, level i) for every measured harmonic.
void harmonic_pairs(const HarmonicFrame& frame, std::vector<LevelPair>& out);
// (band, level i) for every harmonic whose semitone band lies in 0 .. 84;
// the others are left out, not clamped.
void band_pairs(const HarmonicFrame& frame, std::vector<LevelPair>& out);

// Per index the mean of the values the pairs give, NaN for an index no pair
// reached; pairs at or beyond `length` are passed over.
std::vector<float> average_pairs(std::span<const HarmonicFrame* const> frames,
                                 const PairFunction& pairs, std::size_t length);

SoundAnalysis analyze_sound(const AudioBuffer& audio, const DetectionData& analysis,
                            std::span<const Note> notes, std::span<const std::uint64_t> selection,
                            const SoundConfig& config);

}  // namespace nv::render::shaping
