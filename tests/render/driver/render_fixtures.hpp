#pragma once
// Generated sources for the render tests: a harmonic tone with a known f0
// track, its detection data and one note per voiced stretch.

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/driver/render_input.hpp"

namespace nv::render::test {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::uint32_t kHop = 256;

// f0 in Hz as a function of seconds; 0 means silence (unvoiced).
using F0Curve = std::function<double(double)>;

// A tone of `harmonics` equal-level harmonics following `f0`, continuous in
// phase, at amplitude 0.3.
inline AudioBuffer make_tone(double seconds, const F0Curve& f0, int harmonics = 6,
                             std::size_t channels = 1) {
  const std::size_t n = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> x(n, 0.0f);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double f = f0(static_cast<double>(i) / kRate);
    if (f > 0.0) {
      double v = 0.0;
      for (int h = 1; h <= harmonics; ++h)
        if (h * f < kRate / 2.0) v += std::sin(h * phase) / harmonics;
      x[i] = static_cast<float>(0.3 * v);
      phase += 2.0 * std::numbers::pi * f / kRate;
    }
  }
  AudioBuffer a;
  a.sample_rate = kRate;
  a.channels.assign(channels, x);
  return a;
}

inline DetectionData make_detection(const AudioBuffer& audio, const F0Curve& f0) {
  DetectionData d;
  d.hop = kHop;
  d.sample_rate = kRate;
  const std::size_t frames = audio_frames(audio) / kHop + 1;
  for (std::size_t t = 0; t < frames; ++t) {
    const double f = f0(static_cast<double>(t * kHop) / kRate);
    d.pitch.push_back(f > 0.0 ? static_cast<float>(f) : std::nanf(""));
    double e = 0.0;
    const std::size_t c = t * kHop;
    for (std::size_t i = c; i < std::min(c + kHop, audio.channels[0].size()); ++i)
      e += audio.channels[0][i] * audio.channels[0][i];
    d.rms.push_back(static_cast<float>(std::sqrt(e / kHop)));
  }
  return d;
}

inline double hz_to_cents(double hz) {
  return 6900.0 + 1200.0 * std::log2(hz / 440.0);
}

// A note over source samples [start, end) with its curve and drift from `f0`.
inline Note make_note(std::uint64_t id, std::int64_t start, std::int64_t end, const F0Curve& f0) {
  Note n;
  n.id = id;
  n.span = {start, end};
  n.analysed.frame_start = static_cast<std::uint64_t>(start) / kHop;
  const std::uint64_t last = static_cast<std::uint64_t>(end) / kHop;
  double sum = 0.0;
  int count = 0;
  for (std::uint64_t t = n.analysed.frame_start; t <= last; ++t) {
    const double f = f0(static_cast<double>(t * kHop) / kRate);
    if (f > 0.0) {
      sum += hz_to_cents(f);
      ++count;
    }
  }
  n.analysed.centre_cents = static_cast<float>(count ? sum / count : 6900.0);
  for (std::uint64_t t = n.analysed.frame_start; t <= last; ++t) {
    const double f = f0(static_cast<double>(t * kHop) / kRate);
    const float c =
        f > 0.0 ? static_cast<float>(hz_to_cents(f) - n.analysed.centre_cents) : std::nanf("");
    n.analysed.curve.push_back(c);
    n.analysed.drift.push_back(c);
  }
  return n;
}

// One second of a steady 220 Hz tone with one note over [4800, 43200),
// rendered by PSOLA unless a test says otherwise.
struct ToneSource {
  AudioBuffer audio;
  DetectionData analysis;
  std::vector<Note> notes;
  RenderInput input() const {
    RenderInput in;
    in.audio = &audio;
    in.analysis = &analysis;
    in.notes = notes;
    in.params.engine = RenderEngine::psola;
    return in;
  }
};

inline ToneSource make_tone_source(std::size_t channels = 1, int harmonics = 1) {
  const auto steady = [](double) { return 220.0; };
  ToneSource s;
  s.audio = make_tone(1.0, steady, harmonics, channels);
  s.analysis = make_detection(s.audio, steady);
  s.notes.push_back(make_note(1, 4800, 43200, steady));
  s.notes[0].analysed.plausibility = 1.0f;
  return s;
}

// Frequency from zero crossings (rising) of x over [from, to).
inline double zero_crossing_hz(const std::vector<float>& x, std::size_t from, std::size_t to) {
  std::vector<double> ups;
  for (std::size_t i = from + 1; i < to && i < x.size(); ++i)
    if (x[i - 1] < 0.0f && x[i] >= 0.0f)
      ups.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
  if (ups.size() < 2) return 0.0;
  return (ups.size() - 1) * static_cast<double>(kRate) / (ups.back() - ups.front());
}

// Frequency of the shortest lag whose normalised autocorrelation over
// [from, to) comes within 5 % of the best lag in 50 to 1000 Hz (the period,
// not a multiple of it), refined by a parabola.
inline double autocorr_hz(const std::vector<float>& x, std::size_t from, std::size_t to) {
  const std::size_t lo = kRate / 1000, hi = kRate / 50;
  std::vector<double> r(hi + 2, 0.0);
  for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = from; i + lag < to; ++i) {
      ab += double(x[i]) * x[i + lag];
      aa += double(x[i]) * x[i];
      bb += double(x[i + lag]) * x[i + lag];
    }
    r[lag] = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
  }
  double best = 0;
  for (std::size_t lag = lo; lag <= hi; ++lag) best = std::max(best, r[lag]);
  for (std::size_t lag = lo; lag <= hi; ++lag)
    if (r[lag] >= 0.95 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      const double d = r[lag - 1] - 2 * r[lag] + r[lag + 1];
      const double delta = d < 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / d : 0.0;
      return kRate / (lag + delta);
    }
  return 0.0;
}

}  // namespace nv::render::test
