#pragma once
// The share of a source's spectral energy that lies in a low band (by
// default 20 Hz to 120 Hz), after optional removal of per-frame and per-bin
// noise floors and of the band around the fundamental of every voiced note.
// The tempo detection compares it with `mix_tracker_min_low_share`.
//
// The frame spectra run as a data-parallel map on the analysis pool; each
// worker chunk owns its FFT plan. Only the band powers of a frame are kept.
// Thread safety: a pure function. Not real-time safe.

#include <cstdint>
#include <span>

#include "analysis/tempo/tempo_config.hpp"

namespace nv {

struct VoicedNote {
  std::int64_t start = 0;  // samples
  std::int64_t end = 0;    // samples
  double frequency = 0.0;  // Hz
};

// In [0, 1] for ordinary input; 0 when nothing can be measured (audio
// shorter than a frame, a frame below 2 or not a power of two, silence).
double band_energy_share(std::span<const float> samples, std::uint32_t sample_rate, double lower_hz,
                         double upper_hz, std::span<const VoicedNote> notes,
                         const RhythmConfig& config);

}  // namespace nv
