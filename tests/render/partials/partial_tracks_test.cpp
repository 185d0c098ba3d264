// Partial-track synthesis against the direct form it replaces: one cosine
// per sounding harmonic per sample, kept here as the reference.

#include "render/partials/partial_tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace nv::render {
namespace {

// Checks synthesize_partial_tracks against a slow reference that evaluates the phase formula
// afresh at each sample. The case builders produce frame lists with steady, gliding, missing and
// silent content; each list goes through both routines into equally prefilled outputs, and the
// largest difference is judged against the level of the added signal. Two further tests need no
// reference: one moves the frames against the output start and demands identical samples, the
// other feeds extreme numbers and asks only for finite output.
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The direct form: every sample's phase from the closed formula, one cosine
// per harmonic, amplitudes interpolated per sample.
void reference_tracks(std::span<const PartialFrame> frames, std::span<float> output,
                      double sample_rate, double hop) {
  // A pair of neighbouring frames is the unit of synthesis, so fewer than two frames add nothing.
  // Writing the rate test as !(sample_rate > 0.0) turns away NaN together with zero and negative
  // rates.
  const std::size_t count = frames.size();
  if (count < 2 || !(sample_rate > 0.0) || !std::isfinite(sample_rate)) return;
  double first_finite = 0.0;
  // Frames ahead of the first finite f0 borrow that value. If no frame has one, first_finite stays
  // 0 and the phase never moves.
  for (const auto& f : frames)
    if (std::isfinite(f.f0)) {
      first_finite = f.f0;
      break;
    }
  const double omega = kTwoPi / sample_rate;
  const auto out_len = static_cast<std::int64_t>(output.size());
  double phase = 0.0;
  double prev_f0 = first_finite;
  bool have_prev = false;
  for (std::size_t j = 0; j + 1 < count; ++j) {
    const PartialFrame& a = frames[j];
    const PartialFrame& b = frames[j + 1];
    // A frame without f0 takes the value last used, and a missing end value g repeats h, so the
    // pair is held flat. With finite values 190 at frame 4 and 220 at frame 7, pairs 4-5 and 5-6
    // run at 190 and pair 6-7 glides from 190 to 220.
    double h = std::isfinite(a.f0) ? a.f0 : (have_prev ? prev_f0 : first_finite);
    if (std::isfinite(a.f0)) have_prev = true;
    prev_f0 = h;
    const double g = std::isfinite(b.f0) ? b.f0 : h;
    const std::size_t partials = std::max(a.amplitudes.size(), b.amplitudes.size());
    // One positive amplitude at either end makes the pair sound. NaN, zero and negative values
    // fail v > 0 and cannot do so by themselves.
    bool sounding = false;
    for (float v : a.amplitudes) sounding = sounding || v > 0.0f;
    for (float v : b.amplitudes) sounding = sounding || v > 0.0f;
    if (sounding && hop != 0.0 && std::isfinite(hop)) {
      // Only the sample range is clipped to the output; d below still counts from the true centre.
      // A pair centred at -500 therefore starts at sample 0 with d = 500, already partway through
      // its glide and its amplitude ramp.
      const std::int64_t begin = std::max(a.centre, std::int64_t{0});
      const std::int64_t end = std::min(b.centre, out_len);
      for (std::int64_t m = begin; m < end; ++m) {
        const double d = static_cast<double>(m - a.centre);
        // Integral of a frequency running linearly from h to g over hop samples, hence the square
        // term halved. Harmonic t multiplies this shared phase by t, which keeps the harmonics
        // locked to one another.
        const double phi = omega * (h * d + (g - h) * d * d / (2.0 * hop)) + phase;
        double sum = 0.0;
        for (std::size_t t = 1; t <= partials; ++t) {
          // The shorter list counts as zero beyond its end, so a harmonic present in one frame
          // only fades in or out across the pair.
          const double u = t <= a.amplitudes.size() ? a.amplitudes[t - 1] : 0.0;
          const double v = t <= b.amplitudes.size() ? b.amplitudes[t - 1] : 0.0;
          // A partial is dropped only when neither end is positive. From -0.5 to 0.5 it is kept
          // and passes through zero halfway, while from 0 to -1 it stays silent.
          if (!(u > 0.0) && !(v > 0.0)) continue;
          // The ramp divides by hop, not by the distance between centres, and is not clamped. With
          // centres 700 apart, hop 500 and amplitudes 0.1 to 0.2, d = 699 gives 0.1 + 0.1 * 699 /
          // 500, about 0.24.
          const double amp = u + (v - u) * d / hop;
          sum += amp * std::cos(partial_start_phase(t) + static_cast<double>(t) * phi);
        }
        output[static_cast<std::size_t>(m)] += static_cast<float>(sum);
      }
    }
    // This equals the phi formula at d = hop: h * hop + (g - h) * hop / 2 = (h + g) / 2 * hop. It
    // stands outside the sounding test because silent pairs and pairs off the output must advance
    // the phase too, or later pairs would start at the wrong place.
    phase += omega * (h + g) / 2.0 * hop;
  }
}

// Frames `hop` apart from `first`, f0 and amplitudes from functions of the
// frame index.
std::vector<PartialFrame> make_frames(std::size_t count, std::int64_t first, std::int64_t hop,
                                      const std::function<float(std::size_t)>& f0,
                                      const std::function<std::vector<float>(std::size_t)>& amps) {
  std::vector<PartialFrame> frames;
  for (std::size_t j = 0; j < count; ++j)
    frames.push_back({amps(j), first + static_cast<std::int64_t>(j) * hop, f0(j)});
  return frames;
}

// Tail-like lists: `n` partials from harmonic `lowest` on, falling 3 dB each.
std::vector<float> tail(std::size_t lowest, std::size_t n, float level) {
  // Harmonics count from 1 and list index 0 is harmonic 1, so lowest - 1 zeros come first and
  // lowest must be at least 1. tail(12, 24, level) has 35 entries, the first 11 of them zero.
  std::vector<float> a(lowest - 1 + n, 0.0f);
  for (std::size_t k = 0; k < n; ++k)
    a[lowest - 1 + k] = level * std::pow(10.0f, -0.15f * static_cast<float>(k));
  return a;
}

// One input for both routines. length is chosen apart from the frame centres, so the tracks may
// start before the output, end short of it or run past it.
struct Case {
  std::string name;
  std::vector<PartialFrame> frames;
  std::size_t length;
  double rate;
  double hop;
  float prefill = 0.0f;  // value every output sample holds before the call
};

std::vector<Case> equivalence_cases() {
  std::vector<Case> cases;
  cases.push_back(
      {"steady tone",
       make_frames(
           4, 0, 480, [](auto) { return 100.0f; }, [](auto) { return std::vector<float>{1.0f}; }),
       1440, 48000.0, 480.0});
  // The 40 frames end at 39 * 512 while the output holds 40 * 512 samples, so the last 512 must
  // keep their prefill. The modulo also puts zeros into the ramps: harmonic 1 is zero at frames 0,
  // 7, 14 and so on.
  cases.push_back(
      {"glide and amplitude ramps",
       make_frames(
           40, 0, 512, [](std::size_t j) { return 100.0f + 5.0f * static_cast<float>(j); },
           [](std::size_t j) {
             std::vector<float> a(10);
             for (std::size_t k = 0; k < a.size(); ++k)
               a[k] = 0.1f * static_cast<float>((j + k) % 7) / static_cast<float>(k + 1);
             return a;
           }),
       40 * 512, 48000.0, 512.0});
  // Starting at -512 puts sample 0 in the middle of the first pair. The 11 leading zeros of each
  // list make harmonic 12 the lowest that sounds.
  cases.push_back({"tail partials over a vibrato (sound shaping's use)",
                   make_frames(
                       48, -512, 1024,
                       [](std::size_t j) {
                         return static_cast<float>(
                             220.0 * std::exp2(0.03 * std::sin(0.7 * static_cast<double>(j))));
                       },
                       [](std::size_t j) {
                         return tail(12, 24, 0.05f * (1.0f + 0.02f * static_cast<float>(j % 5)));
                       }),
                   47 * 1024, 48000.0, 1024.0});
  // The list lengths run 1, 4, 7, 3, 6, 2, 5, 1, so neighbouring frames never agree and harmonics
  // enter and leave in each pair.
  cases.push_back({"lists of different lengths fade in and out",
                   make_frames(
                       8, 0, 300, [](auto) { return 330.0f; },
                       [](std::size_t j) { return std::vector<float>(1 + (j * 3) % 7, 0.2f); }),
                   2400, 44100.0, 300.0});
  // Each frame has every third harmonic at zero, shifted by one from frame to frame. No harmonic
  // is zero at both ends of a pair, so all 300 sound throughout, some of them as fades.
  cases.push_back({"three hundred harmonics (several banks, start phases past the table)",
                   make_frames(
                       6, 0, 256, [](std::size_t j) { return 50.0f + static_cast<float>(j); },
                       [](std::size_t j) {
                         std::vector<float> a(300);
                         for (std::size_t k = 0; k < a.size(); ++k)
                           a[k] = (k + j) % 3 == 0 ? 0.0f : 0.01f;
                         return a;
                       }),
                   1500, 48000.0, 256.0});
  cases.push_back({"frames without f0 carry the last one",
                   make_frames(
                       10, 0, 400,
                       [](std::size_t j) {
                         return j < 2 || j == 5 || j == 6 ? kNaN
                                                          : 150.0f + 10.0f * static_cast<float>(j);
                       },
                       [](auto) {
                         return std::vector<float>{0.3f, 0.2f, 0.1f};
                       }),
                   4000, 48000.0, 400.0});
  // With h = g = 0 the cosines keep their start phases, and only the second harmonic's amplitude,
  // 0 to 0.1 to 0.2, changes the output.
  cases.push_back({"no finite f0: constant phase",
                   make_frames(
                       3, 0, 200, [](auto) { return kNaN; },
                       [](std::size_t j) {
                         return std::vector<float>{0.5f, 0.1f * static_cast<float>(j)};
                       }),
                   400, 48000.0, 200.0});
  // The pair from -1500 to -500 gives no samples, only phase. The next one starts at d = 500, and
  // the last, from 2500, is cut at sample 2800.
  cases.push_back(
      {"output starts inside a pair (negative centres)",
       make_frames(
           6, -1500, 1000, [](std::size_t j) { return 200.0f + 30.0f * static_cast<float>(j); },
           [](auto) { return tail(3, 5, 0.2f); }),
       2800, 48000.0, 1000.0});
  // Samples 0 to 99 lie before the first centre and keep their prefill. The pairs starting at 1500
  // and 2200 lie wholly past the end, so their sample ranges are empty.
  cases.push_back({"pairs running past the output end",
                   make_frames(
                       5, 100, 700, [](auto) { return 440.0f; },
                       [](auto) {
                         return std::vector<float>{0.4f, 0.0f, 0.2f};
                       }),
                   1500, 48000.0, 700.0});
  cases.push_back({"one long pair (several seed blocks) with a wide glide",
                   make_frames(
                       2, 0, 20000, [](std::size_t j) { return j == 0 ? 80.0f : 1200.0f; },
                       [](auto) {
                         return std::vector<float>{0.3f, 0.2f, 0.1f, 0.05f};
                       }),
                   20000, 48000.0, 20000.0});
  cases.push_back({"centres farther apart than the hop (amplitudes extrapolate)",
                   make_frames(
                       4, 0, 700, [](auto) { return 250.0f; },
                       [](std::size_t j) {
                         return std::vector<float>{0.1f + 0.1f * static_cast<float>(j), 0.05f};
                       }),
                   2100, 48000.0, 500.0});
  cases.push_back(
      {"a negative amplitude beside a positive one",
       {{{-0.5f, 0.2f}, 0, 300.0f}, {{0.5f, 0.0f}, 600, 300.0f}, {{0.0f, -1.0f}, 1200, 310.0f}},
       1200,
       48000.0,
       600.0});
  // The pair from 500 to 1000 writes nothing but still advances the phase by 315 Hz * 500 / 8000 =
  // 19.6875 cycles. The tone growing in from 1000 shows whether that advance was kept.
  cases.push_back({"a silent pair between sounding ones",
                   {{{0.5f}, 0, 300.0f},
                    {{0.0f}, 500, 310.0f},
                    {{0.0f}, 1000, 320.0f},
                    {{0.5f}, 1500, 330.0f},
                    {{0.5f}, 2000, 340.0f}},
                   2000,
                   8000.0,
                   500.0});
  cases.push_back(
      {"added onto a signal already there",
       make_frames(
           5, 0, 256, [](auto) { return 700.0f; }, [](auto) { return tail(2, 6, 0.1f); }),
       1024, 48000.0, 256.0, 0.25f});
  return cases;
}

// RMS about offset. Passing the prefill as the offset leaves the level of the added tracks alone;
// otherwise a constant 0.25 would raise the level and loosen the relative bound.
double rms(std::span<const float> x, float offset) {
  double s = 0.0;
  for (float v : x) s += (static_cast<double>(v) - offset) * (static_cast<double>(v) - offset);
  return x.empty() ? 0.0 : std::sqrt(s / static_cast<double>(x.size()));
}

TEST(PartialTracks, EqualsTheDirectFormWithinRounding) {
  for (const Case& c : equivalence_cases()) {
    std::vector<float> expected(c.length, c.prefill), got(c.length, c.prefill);
    reference_tracks(c.frames, expected, c.rate, c.hop);
    synthesize_partial_tracks(c.frames, got, c.rate, c.hop);
    const double level = rms(expected, c.prefill);
    // Guards the division by level below and makes sure the case sounds at all, since two silent
    // outputs would agree without proving anything.
    ASSERT_GT(level, 1e-4) << c.name;
    double worst = 0.0;
    for (std::size_t m = 0; m < c.length; ++m)
      worst = std::max(worst, std::abs(static_cast<double>(got[m]) - expected[m]));
    // The largest difference against the output's RMS, in dB.
    const double db = worst == 0.0 ? -400.0 : 20.0 * std::log10(worst / level);
    // -120 dB is a ratio of 1e-6: at an RMS of 0.1 no sample may differ by more than 1e-7.
    EXPECT_LE(db, -120.0) << c.name << ": largest difference " << worst << " at RMS " << level;
  }
}

TEST(PartialTracks, ResultDoesNotDependOnWhereTheOutputStarts) {
  // The same tracks written into a window that starts at several offsets
  // inside a pair (and across a seed point) give the same samples.
  const auto frames = make_frames(
      6, 0, 1500, [](std::size_t j) { return 180.0f + 7.0f * static_cast<float>(j); },
      [](auto) { return tail(4, 8, 0.1f); });
  std::vector<float> full(7500, 0.0f);
  synthesize_partial_tracks(frames, full, 48000.0, 1500.0);
  // Shift 1499 starts the output on the last sample of the first pair. Shift 2600 moves that pair
  // wholly before the output and starts at d = 1100 of the second, so the skipped pair still has
  // to supply its phase.
  for (std::int64_t shift : {1, 777, 1024, 1499, 2600}) {
    auto moved = frames;
    for (auto& f : moved) f.centre -= shift;
    // Shortened by the shift, so both outputs end on the last centre and each sample of part has a
    // counterpart in full.
    std::vector<float> part(full.size() - static_cast<std::size_t>(shift), 0.0f);
    synthesize_partial_tracks(moved, part, 48000.0, 1500.0);
    for (std::size_t m = 0; m < part.size(); ++m)
      ASSERT_EQ(part[m], full[m + static_cast<std::size_t>(shift)])
          << "shift " << shift << " at " << m;
  }
}

// Asks for finite samples only, not for particular values. The direct form could not judge these
// cases: with a centre at kMin, its m - a.centre would overflow the 64-bit integer.
TEST(PartialTracks, HostileInputStaysFinite) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The largest float is finite itself, but sums and products of it overflow. Eight partials of
  // this amplitude can add up to more than a float holds.
  const float huge = std::numeric_limits<float>::max();
  struct Hostile {
    const char* name;
    std::vector<PartialFrame> frames;
    double rate;
    double hop;
    std::size_t length = 600;
  };
  const std::vector<float> tone{0.5f, 0.3f, 0.2f};
  const std::vector<Hostile> cases{
      {"huge f0", {{tone, 0, huge}, {tone, 300, huge}, {tone, 600, huge}}, 48000.0, 300.0},
      {"f0 far above Nyquist",
       {{tone, 0, 1e9f}, {tone, 300, 3e9f}, {tone, 600, 1e9f}},
       48000.0,
       300.0},
      {"huge negative f0",
       {{tone, 0, -1e30f}, {tone, 300, -huge}, {tone, 600, 0.0f}},
       48000.0,
       300.0},
      {"infinite and NaN f0 only",
       {{tone, 0, kInf}, {tone, 300, -kInf}, {tone, 600, kNaN}},
       48000.0,
       300.0},
      {"hop zero", {{tone, 0, 200.0f}, {tone, 300, 200.0f}}, 48000.0, 0.0},
      {"hop NaN", {{tone, 0, 200.0f}, {tone, 300, 200.0f}}, 48000.0, std::nan("")},
      {"hop infinite", {{tone, 0, 200.0f}, {tone, 300, 200.0f}}, 48000.0, HUGE_VAL},
      {"hop tiny", {{tone, 0, 200.0f}, {tone, 300, 400.0f}, {tone, 600, 200.0f}}, 48000.0, 1e-300},
      {"hop huge", {{tone, 0, 200.0f}, {tone, 300, 400.0f}, {tone, 600, 200.0f}}, 48000.0, 1e300},
      {"hop negative",
       {{tone, 0, 200.0f}, {tone, 300, 400.0f}, {tone, 600, 200.0f}},
       48000.0,
       -300.0},
      {"NaN and infinite amplitudes",
       {{{kNaN, kInf, 0.2f}, 0, 200.0f}, {{0.1f, -kInf, kNaN}, 300, 200.0f}, {{kInf}, 600, 200.0f}},
       48000.0,
       300.0},
      {"huge amplitudes",
       {{std::vector<float>(8, huge), 0, 200.0f}, {std::vector<float>(8, huge), 300, 200.0f}},
       48000.0,
       300.0},
      {"sample rate tiny", {{tone, 0, 200.0f}, {tone, 300, 200.0f}}, 1e-300, 300.0},
      {"sample rate zero", {{tone, 0, 200.0f}, {tone, 300, 200.0f}}, 0.0, 300.0},
      {"sample rate NaN", {{tone, 0, 200.0f}, {tone, 300, 200.0f}}, std::nan(""), 300.0},
      {"centres at the ends of the integer range",
       {{tone, kMin, 200.0f}, {tone, kMax, 200.0f}, {tone, kMin, 200.0f}, {tone, kMax - 1, 200.0f}},
       48000.0,
       300.0},
      {"reversed centres",
       {{tone, 600, 200.0f}, {tone, 0, 200.0f}, {tone, 300, 200.0f}},
       48000.0,
       300.0},
      {"empty amplitude lists", {{{}, 0, 200.0f}, {{}, 300, 200.0f}}, 48000.0, 300.0},
      {"zero-length output", {{tone, 0, 200.0f}, {tone, 300, 200.0f}}, 48000.0, 300.0, 0},
      {"no frames", {}, 48000.0, 300.0},
  };
  for (const Hostile& c : cases) {
    std::vector<float> out(c.length, 0.0f);
    synthesize_partial_tracks(c.frames, out, c.rate, c.hop);
    ASSERT_EQ(out.size(), c.length) << c.name;
    for (std::size_t m = 0; m < out.size(); ++m)
      ASSERT_TRUE(std::isfinite(out[m])) << c.name << " at " << m;
  }
}

}  // namespace
}  // namespace nv::render
