#pragma once
// Harmonic levels of one channel, frame by frame, as the sound editor sees
// them: short-time Fourier frames a quarter window apart, each frame's
// fundamental read from the source's analysis at the source position the
// frame renders, and the peak level of up to 64 harmonics, with the
// per-harmonic means over all frames and over each note.
//
// Levels are 20 log10 of magnitudes of the unnormalised transform of a
// Hann-windowed frame: a steady sinusoid of amplitude A centred on a bin reads
// 20 log10(A N / 4), so 4/N turns a level back into an amplitude.
//
// Thread safety: pure functions. `measure_harmonic_frames` sizes every buffer
// before its frame loop; the loop itself does not allocate.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "model/document/sound_settings.hpp"
#include "render/shaping/sound_context.hpp"

namespace nv::render::shaping {

// The lowest level a harmonic reads (a peak of 1e-9 or less).
inline constexpr float kHarmonicFloorDb = -180.0f;

using HarmonicLevels = std::array<float, kSoundHarmonicCount>;

// One analysis frame. `levels` holds `harmonic_count` measured entries
// (harmonic 1 at index 0); the rest of the array is unused.
struct HarmonicFrame {
  bool in_note = false;
  std::uint64_t note_index = 0;  // meaningful only when in_note
  std::uint64_t harmonic_count = 0;
  HarmonicLevels levels{};
  std::int64_t start = 0;  // first sample of the frame; negative for the first frames
  float f0 = 0.0f;         // Hz as read from the analysis; NaN where it has no frame

  std::span<const float> measured() const { return {levels.data(), harmonic_count}; }
};

struct HarmonicFrames {
  std::vector<HarmonicFrame> frames;
  HarmonicLevels mean_levels{};             // NaN where no frame measured that harmonic
  std::vector<HarmonicLevels> note_levels;  // one per note of the slice; NaN where none
};

// Never fails. A window the context cannot analyse (see `sound_window_usable`)
// gives no frames and NaN means.
HarmonicFrames measure_harmonic_frames(std::span<const float> samples, const SoundContext& context);

// The semitone band of `frequency` (band b centred on 440 * 2^((b - 26)/12)
// Hz, clamped to 0 .. 84) looked up in `bands`; 0 for frequencies of 0 or
// less and for bands past the slice's end.
float eq_band_gain_db(float frequency, std::span<const float> bands);

// The band index of a frequency before clamping: round(12 log2(f / 440) + 69)
// - 43, halves away from zero, -43 for NaN.
std::int64_t semitone_band(double frequency);

}  // namespace nv::render::shaping
