#pragma once
// Small pitch tracks for the note detection tests: 100 frames per second
// (hop 480 at 48 kHz), so seconds in the settings map onto whole frames.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/pitch/pitch_detector.hpp"

namespace nv::test {

inline constexpr float kUnvoiced = std::numeric_limits<float>::quiet_NaN();
inline constexpr std::uint32_t kHop = 480;
inline constexpr std::uint32_t kRate = 48000;

// Hz of a pitch in cents on the 440 Hz scale (6900 = A4).
inline float cents_hz(double cents) {
  return static_cast<float>(440.0 * std::pow(2.0, (cents - 6900.0) / 1200.0));
}

// A track with the given pitch (Hz, NaN unvoiced) and level per frame;
// flux, flatness, high_ratio and confidence are flat unless set later.
inline PitchTrack make_track(std::vector<float> pitch_hz, std::vector<float> rms) {
  PitchTrack t;
  const std::size_t n = pitch_hz.size();
  t.pitch_hz = std::move(pitch_hz);
  t.rms = std::move(rms);
  t.rms.resize(n, 0.0f);
  t.confidence.assign(n, 0.9f);
  t.flatness.assign(n, 0.1f);
  t.high_ratio.assign(n, 0.01f);
  t.flux.assign(n, 0.0f);
  t.band_flux.assign(n, 0.0f);
  t.zcr.assign(n, 0.01f);
  t.hop = kHop;
  t.sample_rate = kRate;
  return t;
}

// Frames [from, to) of `v` set to `value`.
inline void fill(std::vector<float>& v, std::size_t from, std::size_t to, float value) {
  if (v.size() < to) v.resize(to, 0.0f);
  for (std::size_t i = from; i < to; ++i) v[i] = value;
}

}  // namespace nv::test
