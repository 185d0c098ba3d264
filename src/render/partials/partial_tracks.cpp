#include "render/partials/partial_tracks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace nv::render {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Longest stretch between two frames synthesised; a pair of centres farther
// apart is a fault of the caller and would otherwise run for hours.
constexpr std::int64_t kMaxPairSpan = std::int64_t{1} << 31;
// Harmonics synthesised together: their oscillators sit side by side so the
// sample loop runs over contiguous arrays.
constexpr std::size_t kBankSize = 64;
// Independent partial sums per sample (keeps the harmonic loop free of one
// long chain of additions); the bank is padded to a multiple of it.
constexpr std::size_t kSumLanes = 8;
// Samples between two exact re-seeds of the oscillators. Each oscillator is
// a rotation that itself rotates (the frequency glides linearly), so rounding
// grows with the distance from the last seed; seeds sit at multiples of this
// from the frame centre, so a sample never depends on where the output starts.
constexpr std::int64_t kSeedBlock = 1024;

// The oscillators of up to kBankSize harmonics for one pair of frames.
struct OscillatorBank {
  std::array<std::uint64_t, kBankSize> harmonic{};
  alignas(64) std::array<double, kBankSize> base{};      // amplitude at the frame centre
  alignas(64) std::array<double, kBankSize> slope{};     // amplitude change per sample
  alignas(64) std::array<double, kBankSize> zr{}, zi{};  // e^{i(theta + t phi)}
  alignas(64) std::array<double, kBankSize> rr{}, ri{};  // rotation to the next sample
  alignas(64) std::array<double, kBankSize> cr{}, ci{};  // change of that rotation per sample
  std::size_t size = 0;                                  // harmonics in use
  std::size_t padded = 0;  // size rounded up to kSumLanes (the extra lanes are zero)
};

// An amplitude that can take part: non-finite values count as missing.
double usable_amplitude(const std::vector<float>& list, std::size_t t) {
  if (t > list.size()) return 0.0;
  const double v = list[t - 1];
  return std::isfinite(v) ? v : 0.0;
}

// The parameters of one pair of frames.
struct PairTrack {
  double omega = 0.0;  // radians per sample per Hz
  double h = 0.0;      // fundamental at the first frame
  double g = 0.0;      // fundamental at the second frame
  double hop = 0.0;
  double phase = 0.0;  // fundamental's phase at the first frame

  // Fundamental's phase d samples after the first frame.
  [[nodiscard]] double phi(double d) const {
    return omega * (h * d + (g - h) * d * d / (2.0 * hop)) + phase;
  }
  // Fundamental's phase step from sample d to d + 1.
  [[nodiscard]] double step(double d) const {
    return omega * (h + (g - h) * (2.0 * d + 1.0) / (2.0 * hop));
  }
};

// Sets every oscillator to its exact state at sample d of the pair; a
// harmonic whose phase or amplitude cannot be formed is silenced.
void seed_bank(OscillatorBank& bank, const PairTrack& track, const double* start_phase,
               std::size_t table, double d) {
  const double phi = track.phi(d);
  const double step = track.step(d);
  for (std::size_t i = 0; i < bank.size; ++i) {
    const std::uint64_t t = bank.harmonic[i];
    const double tt = static_cast<double>(t);
    const double theta = t <= table ? start_phase[t - 1] : partial_start_phase(t);
    const double arg = theta + tt * phi;
    const double rot = tt * step;
    if (!std::isfinite(arg) || !std::isfinite(rot)) {
      bank.zr[i] = bank.zi[i] = bank.rr[i] = bank.ri[i] = 0.0;
      continue;
    }
    bank.zr[i] = std::cos(arg);
    bank.zi[i] = std::sin(arg);
    bank.rr[i] = std::cos(rot);
    bank.ri[i] = std::sin(rot);
  }
}

// Adds the bank's samples d0 .. d0 + count - 1 of the pair into sum.
void run_bank(OscillatorBank& bank, double d0, std::int64_t count, double* sum) {
  const std::size_t n = bank.padded;
  double* const zr = bank.zr.data();
  double* const zi = bank.zi.data();
  double* const rr = bank.rr.data();
  double* const ri = bank.ri.data();
  const double* const cr = bank.cr.data();
  const double* const ci = bank.ci.data();
  const double* const base = bank.base.data();
  const double* const slope = bank.slope.data();
  for (std::int64_t k = 0; k < count; ++k) {
    const double d = d0 + static_cast<double>(k);
    std::array<double, kSumLanes> lane{};
    for (std::size_t i0 = 0; i0 < n; i0 += kSumLanes)
      for (std::size_t l = 0; l < kSumLanes; ++l) {
        const std::size_t i = i0 + l;
        lane[l] += (base[i] + slope[i] * d) * zr[i];
        const double nzr = zr[i] * rr[i] - zi[i] * ri[i];
        const double nzi = zr[i] * ri[i] + zi[i] * rr[i];
        const double nrr = rr[i] * cr[i] - ri[i] * ci[i];
        const double nri = rr[i] * ci[i] + ri[i] * cr[i];
        zr[i] = nzr;
        zi[i] = nzi;
        rr[i] = nrr;
        ri[i] = nri;
      }
    double s = 0.0;
    for (double v : lane) s += v;
    sum[k] += s;
  }
}

// Gathers the next bank of sounding harmonics from harmonic `next` on;
// returns the harmonic after the last one looked at.
std::size_t gather_bank(OscillatorBank& bank, const PartialFrame& a, const PartialFrame& b,
                        const PairTrack& track, std::size_t next, std::size_t partials) {
  const double chirp = track.omega * (track.g - track.h) / track.hop;
  bank.size = 0;
  for (; next <= partials && bank.size < kBankSize; ++next) {
    const double u = usable_amplitude(a.amplitudes, next);
    const double v = usable_amplitude(b.amplitudes, next);
    if (!(u > 0.0) && !(v > 0.0)) continue;
    const double slope = (v - u) / track.hop;
    const double c = static_cast<double>(next) * chirp;
    if (!std::isfinite(slope) || !std::isfinite(c)) continue;
    const std::size_t i = bank.size++;
    bank.harmonic[i] = next;
    bank.base[i] = u;
    bank.slope[i] = slope;
    bank.cr[i] = std::cos(c);
    bank.ci[i] = std::sin(c);
  }
  bank.padded = (bank.size + kSumLanes - 1) / kSumLanes * kSumLanes;
  for (std::size_t i = bank.size; i < bank.padded; ++i) {
    bank.base[i] = bank.slope[i] = 0.0;
    bank.zr[i] = bank.zi[i] = bank.rr[i] = bank.ri[i] = bank.cr[i] = bank.ci[i] = 0.0;
  }
  return next;
}

// Adds one pair of frames into output samples [begin, end) (inside the
// output, begin >= a.centre).
void synthesize_pair(const PartialFrame& a, const PartialFrame& b, const PairTrack& track,
                     const double* start_phase, std::size_t table, std::int64_t begin,
                     std::int64_t end, std::span<float> output) {
  const std::size_t partials = std::max(a.amplitudes.size(), b.amplitudes.size());
  std::array<double, kSeedBlock> sum{};
  OscillatorBank bank;
  // Most pairs fit one bank: gathered once, re-seeded per block.
  const std::size_t after_first = gather_bank(bank, a, b, track, 1, partials);
  const bool one_bank = after_first > partials;
  // Seeds at multiples of kSeedBlock from the first frame; samples of the
  // first block before the output are synthesised and dropped.
  const std::int64_t first = begin - a.centre;
  const std::int64_t last = end - a.centre;
  for (std::int64_t seed = first / kSeedBlock * kSeedBlock; seed < last; seed += kSeedBlock) {
    const std::int64_t count = std::min(kSeedBlock, last - seed);
    std::fill_n(sum.begin(), count, 0.0);
    std::size_t next = 1;
    while (true) {
      if (!one_bank) next = gather_bank(bank, a, b, track, next, partials);
      if (bank.size > 0) {
        seed_bank(bank, track, start_phase, table, static_cast<double>(seed));
        run_bank(bank, static_cast<double>(seed), count, sum.data());
      }
      if (one_bank || next > partials) break;
    }
    for (std::int64_t k = std::max(seed, first) - seed; k < count; ++k) {
      const double s = sum[static_cast<std::size_t>(k)];
      if (!(std::abs(s) <= static_cast<double>(std::numeric_limits<float>::max()))) continue;
      float& out = output[static_cast<std::size_t>(a.centre + seed + k)];
      const float added = out + static_cast<float>(s);
      if (std::isfinite(added)) out = added;
    }
  }
}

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
    bool sounding = false;
    for (float v : a.amplitudes) sounding = sounding || (v > 0.0f && std::isfinite(v));
    for (float v : b.amplitudes) sounding = sounding || (v > 0.0f && std::isfinite(v));
    // Pairs wholly outside the output add nothing (the phase still runs on);
    // testing this first also keeps the index arithmetic below in range.
    const bool inside = a.centre < out_len && b.centre > 0 && b.centre > a.centre;
    if (sounding && inside && hop != 0.0 && std::isfinite(hop) && std::isfinite(phase)) {
      const std::int64_t begin = std::max(a.centre, std::int64_t{0});
      const std::int64_t end = std::min({b.centre, out_len, a.centre + kMaxPairSpan});
      const PairTrack track{omega, h, g, hop, phase};
      if (begin < end)
        synthesize_pair(a, b, track, start_phase.data(), start_phase.size(), begin, end, output);
    }
    phase += omega * (h + g) / 2.0 * hop;
  }
}

}  // namespace nv::render
