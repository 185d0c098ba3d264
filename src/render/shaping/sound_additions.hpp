#pragma once
// The additions of the sound shaping's spectral stage that scaling bins
// cannot make, applied to one voiced frame after its bin gains: harmonics
// created above the content when the formants move up, the amplitudes of the
// sinusoidal tail partials above the content, a noise floor above the
// content, and the pull of the harmonic phases towards alignment with the
// fundamental. Random phases come from a fixed integer hash of the frame
// start and the bin, so a render repeats bit for bit.
//
// Thread safety: pure functions of their arguments. None allocates except
// `tail_amplitudes`, which writes into a vector the caller owns.

#include <cstdint>
#include <span>
#include <vector>

#include "math/fft.hpp"
#include "render/shaping/harmonic_frames.hpp"
#include "render/shaping/sound_context.hpp"

namespace nv::render::shaping {

// Most tail partials per frame, whatever `tail_partials` asks: a guard
// against hostile settings (the default is 24).
inline constexpr std::uint64_t kMaxTailPartials = 512;
// Most harmonics a formant shift creates per frame (a guard against absurd
// shifts; two octaves up on 64 harmonics make 268).
inline constexpr std::uint64_t kMaxCreatedHarmonic = 4096;
// Offset of the created harmonics' phase keys, apart from the floor's.
inline constexpr std::uint64_t kCreatedPhaseKey = 100003;

// What the spectral stage hands over for one voiced frame.
struct FrameShape {
  std::span<Complex> spectrum;  // N/2 + 1 bins, changed in place
  std::int64_t start = 0;       // the frame's first sample
  const HarmonicFrame* frame = nullptr;
  std::span<const float> targets;   // one per measured harmonic, normalisation included
  float normalisation_db = 0.0f;    // g
  float peak_db = 0.0f;             // P, the frame's largest level
  std::uint64_t content_count = 0;  // C
  float bin_width = 0.0f;           // Y = sample rate / N
};

// A note's phase offsets on one channel, filled from its first voiced frame
// (possibly with none) and kept for the rest of the channel.
struct PhaseCache {
  bool filled = false;
  std::uint64_t count = 0;
  HarmonicLevels offsets{};
};

// theta(s, j) in [0, 2 pi).
float random_phase(std::int64_t start, std::uint64_t key);

// The overall formant ratio at time 0 that decides which harmonics are created.
float created_formant_ratio(const SoundContext& context);
void add_created_harmonics(FrameShape& shape, const SoundContext& context);
// Empty when the frame makes no tail; else C zeros and then the tail partials'
// amplitudes.
void tail_amplitudes(const FrameShape& shape, const SoundContext& context, std::vector<float>& out);
void add_noise_floor(FrameShape& shape, const SoundContext& context);
void align_phases(FrameShape& shape, PhaseCache& cache, const SoundContext& context);

}  // namespace nv::render::shaping
