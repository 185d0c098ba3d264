/*
 * Builds a pitch track frame by frame, choosing the pitch from the frame's place in the track and
 * then filling the other lists according to whether that pitch is voiced. The lists therefore
 * agree with each other on where the gap is. Each list grows by one entry a frame, except `mfcc`,
 * which grows by `mfcc_count`.
 */
#pragma once
// A small generated pitch track for the sibilant and boundary tests: a
// sung phrase of three notes (a step, a glide, a gap with noise), with
// every frame list filled deterministically.

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "analysis/pitch/pitch_detector.hpp"

namespace nv::test {

inline PitchTrack phrase_track(std::size_t n = 600, std::uint32_t hop = 240,
                               std::uint32_t sample_rate = 48000, std::size_t mfcc_count = 12) {
  PitchTrack t;
  t.hop = hop;
  t.sample_rate = sample_rate;
  t.mfcc_count = mfcc_count;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 0; i < n; ++i) {
    // Places are fractions of the track, so the phrase stretches with `n`: with 400 frames the gap
    // covers frames 180 to 219.
    const double x = static_cast<double>(i) / static_cast<double>(n);
    float hz;
    if (x < 0.3)
      hz = 220.0f;
    else if (x < 0.45)
      hz = static_cast<float>(220.0 * std::pow(2.0, (x - 0.3) / 0.15 * 7.0 / 12.0));  // glide
    else if (x < 0.55)
      hz = (i % 2 == 0) ? nan : 0.0f;  // a gap: NaN and 0 both unvoiced
    else
      hz = 293.66f;
    t.pitch_hz.push_back(hz);
    // Negated so that NaN counts as a gap too; `hz <= 0.0f` would be false for it.
    const bool gap = !(hz > 0.0f);
    t.confidence.push_back(gap ? 0.1f + 0.05f * static_cast<float>(std::sin(i * 0.7))
                               : 0.85f + 0.1f * static_cast<float>(std::sin(i * 0.13)));
    const double env = gap ? 0.02 : 0.3 * (0.6 + 0.4 * std::sin(x * 19.0));
    t.rms.push_back(static_cast<float>(env + 0.01 * std::sin(i * 1.3)));
    t.flatness.push_back(gap ? 0.6f : 0.05f + 0.02f * static_cast<float>(std::cos(i * 0.3)));
    t.high_ratio.push_back(gap ? 0.5f + 0.1f * static_cast<float>(std::sin(i * 0.9))
                               : 0.05f + 0.01f * static_cast<float>(i % 5));
    t.flux.push_back(static_cast<float>(std::fabs(std::sin(i * 0.37)) * (i % 60 == 0 ? 5 : 1)));
    t.band_flux.push_back(static_cast<float>(std::fabs(std::cos(i * 0.21))));
    t.zcr.push_back(gap ? 0.4f : 0.02f);
    for (std::size_t k = 0; k < mfcc_count; ++k)
      t.mfcc.push_back(static_cast<float>(std::sin(i * 0.05 * (k + 1) + k) * (x < 0.3 ? 1 : 2)));
    // Frame 10 alone has a NaN second formant.
    t.formants.push_back({static_cast<float>(500 + 200 * std::sin(x * 7)),
                          i == 10 ? nan : static_cast<float>(1500 + 300 * std::cos(x * 5))});
  }
  return t;
}

}  // namespace nv::test
