#pragma once
// Test signals with a known fundamental: harmonic tones with glides,
// vibrato, octave leaps, silence and noise, each with its true f0 per sample
// (0 where nothing is voiced).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nv::test {

struct Segment {
  double seconds = 0.5;
  double start_hz = 0.0;  // 0: silence (or noise only)
  double end_hz = 0.0;    // glide target on a log axis; 0: same as start_hz
  double vibrato_cents = 0.0;
  double vibrato_hz = 5.5;
};

struct PitchSignal {
  std::vector<float> samples;
  std::vector<double> f0;  // per sample
  std::uint32_t sample_rate = 44100;
};

struct SignalSpec {
  std::string name;
  std::vector<Segment> segments;
  int harmonics = 10;
  double amplitude = 0.3;
  double snr_db = 200.0;  // white noise over the whole signal, relative to the tone's power
  std::uint32_t seed = 1;
};

// Harmonic k has amplitude 1/k, its phase continuous across segments;
// harmonics above 0.45 of the sample rate are left out.
inline PitchSignal make_signal(const SignalSpec& recipe, std::uint32_t sample_rate) {
  PitchSignal out;
  out.sample_rate = sample_rate;
  const double sr = sample_rate;
  double phase = 0.0;
  double tone_power = 0.0;
  std::size_t voiced = 0;
  for (const Segment& seg : recipe.segments) {
    const auto count = static_cast<std::size_t>(std::llround(seg.seconds * sr));
    const double end_hz = seg.end_hz > 0.0 ? seg.end_hz : seg.start_hz;
    for (std::size_t i = 0; i < count; ++i) {
      const double u = static_cast<double>(i) / static_cast<double>(count);
      double f = 0.0;
      if (seg.start_hz > 0.0) {
        f = seg.start_hz * std::pow(end_hz / seg.start_hz, u);
        const double t = static_cast<double>(i) / sr;
        f *= std::exp2(seg.vibrato_cents / 1200.0 * std::sin(2.0 * M_PI * seg.vibrato_hz * t));
      }
      double x = 0.0;
      if (f > 0.0) {
        phase += 2.0 * M_PI * f / sr;
        for (int k = 1; k <= recipe.harmonics && k * f < 0.45 * sr; ++k) {
          x += std::sin(k * phase) / k;
        }
        x *= recipe.amplitude;
        tone_power += x * x;
        ++voiced;
      } else {
        phase = 0.0;
      }
      out.samples.push_back(static_cast<float>(x));
      out.f0.push_back(f);
    }
  }
  if (recipe.snr_db < 100.0) {
    const double power = voiced > 0 ? tone_power / static_cast<double>(voiced) : 0.01;
    const double sigma = std::sqrt(power / std::pow(10.0, recipe.snr_db / 10.0));
    std::mt19937 rng(recipe.seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (float& s : out.samples) s = static_cast<float>(s + noise(rng));
  }
  return out;
}

inline std::vector<float> white_noise(std::size_t count, double sigma, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<float> out(count);
  for (float& s : out) s = static_cast<float>(noise(rng));
  return out;
}

inline std::vector<float> sine(std::size_t count, double hz, double sample_rate,
                               double amplitude = 0.5) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(amplitude *
                                std::sin(2.0 * M_PI * hz * static_cast<double>(i) / sample_rate));
  }
  return out;
}

}  // namespace nv::test
