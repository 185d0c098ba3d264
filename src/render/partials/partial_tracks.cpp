#include "render/partials/partial_tracks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace nv::render {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Longest stretch between two frames synthesised; a pair of centres farther
// apart is a fault of the caller and would otherwise run for hours.
constexpr std::int64_t kMaxPairSpan = std::int64_t{1} << 31;
}  // namespace

double partial_start_phase(std::uint64_t t) {
  const std::uint64_t x = (t + 1) * 0x9E3779B97F4A7C15ull;
  const std::uint64_t y = x ^ (x >> 29);
  const std::uint64_t z = y * 0xBF58476D1CE4E5B9ull;
  const std::uint64_t r = ((z >> 32) ^ z) & 0xFFFFFFull;
  return kTwoPi * static_cast<double>(r) / 16777216.0;
}

void synthesize_partial_tracks(std::span<const PartialFrame> frames, std::span<float> output,
                               double sample_rate, double hop) {
  const std::size_t count = frames.size();
  if (count < 2 || !(sample_rate > 0.0) || !std::isfinite(sample_rate)) return;
  // The fundamental track: the last finite value carried forward; what is
  // left before the first finite value takes that first value (0 when none).
  double first_finite = 0.0;
  for (const auto& f : frames)
    if (std::isfinite(f.f0)) {
      first_finite = f.f0;
      break;
    }
  const double omega = kTwoPi / sample_rate;
  const double h_len = hop;
  const auto out_len = static_cast<std::int64_t>(output.size());
  // Start phases of the first harmonics, computed once per call.
  std::array<double, 256> start_phase{};
  for (std::size_t t = 1; t <= start_phase.size(); ++t) start_phase[t - 1] = partial_start_phase(t);
  double phase = 0.0;
  double prev_f0 = first_finite;
  bool have_prev = false;
  for (std::size_t j = 0; j + 1 < count; ++j) {
    const PartialFrame& a = frames[j];
    const PartialFrame& b = frames[j + 1];
    double h = std::isfinite(a.f0) ? a.f0 : (have_prev ? prev_f0 : first_finite);
    if (std::isfinite(a.f0)) have_prev = true;
    prev_f0 = h;
    const double g = std::isfinite(b.f0) ? b.f0 : h;
    const std::size_t partials = std::max(a.amplitudes.size(), b.amplitudes.size());
    bool sounding = false;
    for (float v : a.amplitudes) sounding = sounding || v > 0.0f;
    for (float v : b.amplitudes) sounding = sounding || v > 0.0f;
    if (sounding && h_len != 0.0 && std::isfinite(h_len)) {
      const std::int64_t begin = std::max(a.centre, std::int64_t{0});
      const std::int64_t end = std::min({b.centre, out_len, a.centre + kMaxPairSpan});
      for (std::int64_t m = begin; m < end; ++m) {
        const double d = static_cast<double>(m - a.centre);
        const double phi = omega * (h * d + (g - h) * d * d / (2.0 * h_len)) + phase;
        double sum = 0.0;
        for (std::size_t t = 1; t <= partials; ++t) {
          const double u = t <= a.amplitudes.size() ? a.amplitudes[t - 1] : 0.0;
          const double v = t <= b.amplitudes.size() ? b.amplitudes[t - 1] : 0.0;
          if (!(u > 0.0) && !(v > 0.0)) continue;
          const double amp = u + (v - u) * d / h_len;
          sum += amp *
                 std::cos((t <= start_phase.size() ? start_phase[t - 1] : partial_start_phase(t)) +
                          static_cast<double>(t) * phi);
        }
        output[static_cast<std::size_t>(m)] += static_cast<float>(sum);
      }
    }
    phase += omega * (h + g) / 2.0 * h_len;
  }
}

}  // namespace nv::render
