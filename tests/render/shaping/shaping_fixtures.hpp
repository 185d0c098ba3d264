#pragma once
// Small sources for the sound shaping tests: a tone of chosen harmonic
// amplitudes at a low sample rate (short windows keep the tests fast), its
// detection track and notes, and the measurements the judges use.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/document/sound_settings.hpp"
#include "model/json/json.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"

namespace nv::render::shaping::test {

inline constexpr std::uint32_t kRate = 8000;
inline constexpr std::uint32_t kHop = 64;
// 0.064 s at 8000 Hz: a window of 512 samples, hop 128, bins of 15.625 Hz.
inline constexpr double kWindowSeconds = 0.064;
inline constexpr std::size_t kN = 512;
inline constexpr float kBinWidth = 15.625f;

inline SoundConfig small_config() {
  SoundConfig c;
  c.window_seconds = kWindowSeconds;
  return c;
}

// Harmonic h (from 1) at amplitude amps[h - 1], f0 Hz, start phases spread.
inline std::vector<float> tone(std::size_t n, double f0, const std::vector<double>& amps,
                               std::uint32_t rate = kRate) {
  std::vector<float> x(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0.0;
    for (std::size_t h = 1; h <= amps.size(); ++h)
      if (h * f0 < rate / 2.0)
        v += amps[h - 1] *
             std::sin(2.0 * std::numbers::pi * h * f0 * static_cast<double>(i) / rate + 0.7 * h);
    x[i] = static_cast<float>(v);
  }
  return x;
}

// The tone with raised-cosine fades of `fade` samples at both ends, as a
// recording starts and ends (no step of its own at the ends).
inline std::vector<float> faded_tone(std::size_t n, double f0, const std::vector<double>& amps,
                                     std::size_t fade = 160) {
  std::vector<float> x = tone(n, f0, amps);
  for (std::size_t i = 0; i < std::min(fade, n); ++i) {
    const auto g =
        static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) /
                                                static_cast<double>(fade)));
    x[i] *= g;
    x[n - 1 - i] *= g;
  }
  return x;
}

inline AudioBuffer buffer(std::vector<float> x, std::size_t channels = 1,
                          std::uint32_t rate = kRate) {
  AudioBuffer a;
  a.sample_rate = rate;
  a.channels.assign(channels, std::move(x));
  return a;
}

// A constant fundamental over `frames` analysis frames of kHop samples.
inline DetectionData steady_analysis(std::size_t samples, float f0, std::uint32_t hop = kHop) {
  DetectionData d;
  d.hop = hop;
  d.sample_rate = kRate;
  d.pitch.assign(samples / hop + 2, f0);
  return d;
}

inline Note note(std::int64_t start, std::int64_t end, float centre_cents = 6000.0f) {
  Note n;
  n.span = {start, end};
  n.analysed.centre_cents = centre_cents;
  return n;
}

inline float peak(const std::vector<float>& x) {
  float p = 0.0f;
  for (float v : x) p = std::max(p, std::abs(v));
  return p;
}

inline float largest_step(const std::vector<float>& x) {
  float s = 0.0f;
  for (std::size_t i = 1; i < x.size(); ++i) s = std::max(s, std::abs(x[i] - x[i - 1]));
  return s;
}

inline bool all_finite(const AudioBuffer& a) {
  for (const auto& c : a.channels)
    for (float v : c)
      if (!std::isfinite(v)) return false;
  return true;
}

inline float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
  float d = 0.0f;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// JSON text that must parse (a test input); null when it does not.
inline json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value{};
}

// A read that must succeed (`error` empty) or fail with exactly `error`, or
// with a message holding it when `exact` is false.
template <class T>
void expect_read(const std::expected<T, json::JsonError>& r, std::string_view error,
                 bool exact = true) {
  if (error.empty()) {
    ASSERT_TRUE(r.has_value()) << r.error().message;
  } else if (r.has_value()) {
    ADD_FAILURE() << "read, expected: " << error;
  } else if (exact) {
    EXPECT_EQ(r.error().message, error);
  } else {
    EXPECT_NE(r.error().message.find(error), std::string::npos) << r.error().message;
  }
}

}  // namespace nv::render::shaping::test
