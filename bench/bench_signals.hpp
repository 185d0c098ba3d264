#pragma once
// Test signals shared by the benchmarks and probes of bench/.

#include <cmath>
#include <cstdint>
#include <vector>

namespace nv::bench {

// A sung-like line: a harmonic tone with vibrato, its pitch stepping every
// half second over two octaves, with short rests.
inline std::vector<float> melody(double seconds, std::uint32_t rate = 48000) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  double phase = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const int step = static_cast<int>(t * 2.0);
    if (std::fmod(t, 0.5) > 0.45) {
      phase = 0.0;
      continue;
    }
    const double f = 110.0 * std::exp2(((step * 7) % 24) / 12.0) *
                     std::exp2(0.4 / 12.0 * std::sin(2 * M_PI * 5.5 * t));
    phase += 2 * M_PI * f / rate;
    double v = 0.0;
    for (int k = 1; k <= 12 && k * f < 20000.0; ++k) v += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.2 * v);
  }
  return x;
}

}  // namespace nv::bench
