#include "analysis/pitch/frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/pitch/detail/frame_kernels.hpp"
#include "analysis/pitch/detail/yin_kernels.hpp"
#include "analysis/pitch/pitch_test_signals.hpp"

namespace nv {
namespace {

FrameAnalysis analyse(std::span<const float> samples, std::uint32_t sr,
                      const FrameConfig& config = {}) {
  auto result = analyze_frames(samples, sr, config, {});
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  EXPECT_TRUE(result && result->has_value());
  return std::move(**result);
}

TEST(FrameSizes, DerivedSizesAtCommonRates) {
  struct Case {
    const char* name;
    std::uint32_t sr;
    std::size_t len;
    FrameSizes want;
  };
  const Case cases[] = {
      {"44100", 44100, 1000, {110, 10, 939, 802, 25, 1741, 4096, 4, 1024, 92, 46, 185}},
      {"48000", 48000, 1000, {120, 9, 1022, 873, 27, 1895, 4096, 4, 1024, 85, 42, 170}},
      {"empty signal", 44100, 0, {110, 1, 939, 802, 25, 1741, 4096, 4, 1024, 92, 46, 185}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = frame_sizes(FrameConfig{}, c.sr, c.len);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->hop, c.want.hop);
    EXPECT_EQ(s->frames, c.want.frames);
    EXPECT_EQ(s->yin_window, c.want.yin_window);
    EXPECT_EQ(s->max_lag, c.want.max_lag);
    EXPECT_EQ(s->min_lag, c.want.min_lag);
    EXPECT_EQ(s->yin_span, c.want.yin_span);
    EXPECT_EQ(s->yin_fft, c.want.yin_fft);
    EXPECT_EQ(s->extra_frames, c.want.extra_frames);
    EXPECT_EQ(s->spectral_size, c.want.spectral_size);
    EXPECT_EQ(s->high_band_bin, c.want.high_band_bin);
    EXPECT_EQ(s->flux_lo_bin, c.want.flux_lo_bin);
    EXPECT_EQ(s->flux_hi_bin, c.want.flux_hi_bin);
  }
}

TEST(FrameSizes, SmallOrNegativeSettingsSaturate) {
  FrameConfig c;
  c.hop_seconds = -1.0;  // raised to 1 sample
  c.yin_centre_correction = 0.0;
  c.flux_band_hz = {0.0, 8000.0};  // never the DC bin
  auto s = frame_sizes(c, 44100, 10);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->hop, 1u);
  EXPECT_EQ(s->frames, 10u);
  EXPECT_EQ(s->extra_frames, 0u);
  EXPECT_EQ(s->flux_lo_bin, 1u);
}

TEST(FrameSizes, RefusesSettingsThatWouldReachBadSizes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    FrameConfig config;
    std::uint32_t sr;
    const char* mentions;
  };
  auto with = [](auto edit) {
    FrameConfig c;
    edit(c);
    return c;
  };
  const Case cases[] = {
      {"zero sample rate", {}, 0, "sample rate"},
      {"min_f0 zero", with([](FrameConfig& c) { c.min_f0 = 0.0; }), 44100, "min_f0"},
      {"min_f0 negative", with([](FrameConfig& c) { c.min_f0 = -5.0; }), 44100, "min_f0"},
      {"min_f0 NaN", with([&](FrameConfig& c) { c.min_f0 = nan; }), 44100, "min_f0"},
      {"min_f0 tiny", with([](FrameConfig& c) { c.min_f0 = 0.01; }), 44100, "min_f0"},
      {"max_candidates zero", with([](FrameConfig& c) { c.max_candidates = 0; }), 44100,
       "max_candidates"},
      {"max_candidates past back-pointers", with([](FrameConfig& c) { c.max_candidates = 70000; }),
       44100, "max_candidates"},
      {"yin window huge", with([](FrameConfig& c) { c.yin_window_seconds = 1e6; }), 44100,
       "yin_window"},
      {"spectral window huge", with([](FrameConfig& c) { c.spectral_window_seconds = 1e6; }), 44100,
       "spectral_window"},
      {"spectral window tiny", with([](FrameConfig& c) { c.spectral_window_seconds = 0.0; }), 44100,
       "spectral_window"},
      {"no mel bands", with([](FrameConfig& c) { c.mel_bands = 0; }), 44100, "mel_bands"},
      {"mel range NaN", with([&](FrameConfig& c) {
         c.mel_range_hz = {nan, 7600.0};
       }),
       44100, "mel_range"},
      {"mel range negative", with([](FrameConfig& c) {
         c.mel_range_hz = {-100.0, 7600.0};
       }),
       44100, "mel_range"},
      {"mel range infinite", with([](FrameConfig& c) {
         c.mel_range_hz = {100.0, std::numeric_limits<double>::infinity()};
       }),
       44100, "mel_range"},
      {"centre correction huge", with([](FrameConfig& c) { c.yin_centre_correction = 1e30; }),
       44100, "yin_centre_correction"},
      {"hop beyond 32 bits", with([](FrameConfig& c) { c.hop_seconds = 1e9; }), 44100,
       "hop_seconds"},
  };
  const std::vector<float> samples(4410, 0.1f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = frame_sizes(c.config, c.sr, samples.size());
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().message.find(c.mentions), std::string::npos) << s.error().message;
    auto r = analyze_frames(samples, c.sr, c.config, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, s.error().message);
  }
}

TEST(FrameAnalysis, MelFiltersPastNyquistReadTheLastBin) {
  // At 8 kHz the default range (up to 7600 Hz) passes the 4 kHz Nyquist
  // limit; a huge range passes it by far. The weights of bins past N/2 are
  // summed onto the last bin, as if each read it.
  struct Case {
    const char* name;
    std::uint32_t sr;
    std::pair<double, double> range;
  };
  for (const Case& c :
       {Case{"8 kHz defaults", 8000, {100.0, 7600.0}}, Case{"far past", 22050, {100.0, 1e6}}}) {
    SCOPED_TRACE(c.name);
    FrameConfig config;
    config.mel_range_hz = c.range;
    const auto sizes = *frame_sizes(config, c.sr, 1000);
    const auto plan = *detail::make_spectral_plan(sizes, config, c.sr);
    const double n = static_cast<double>(plan.size);
    const std::size_t last = plan.size / 2;
    auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    const double m_lo = mel(c.range.first), m_hi = mel(c.range.second);
    std::size_t folded_filters = 0;
    for (std::size_t b = 0; b < config.mel_bands; ++b) {
      const double l = hz(m_lo + b * (m_hi - m_lo) / 27.0) * n / c.sr;
      const double cc = hz(m_lo + (b + 1) * (m_hi - m_lo) / 27.0) * n / c.sr;
      const double r = hz(m_lo + (b + 2) * (m_hi - m_lo) / 27.0) * n / c.sr;
      const std::size_t k0 = static_cast<std::size_t>(std::ceil(l));
      const std::size_t k1 = std::max(k0, static_cast<std::size_t>(std::floor(r)));
      std::vector<double> want(last + 1, 0.0);
      for (std::size_t k = k0; k <= k1; ++k) {
        const double w =
            k <= cc ? (k - l) / std::max(cc - l, 1e-9) : (r - k) / std::max(r - cc, 1e-9);
        want[std::min(k, last)] += std::clamp(w, 0.0, 1.0);
      }
      folded_filters += k1 > last ? 1 : 0;
      for (std::size_t j = plan.filter_offsets[b]; j < plan.filter_offsets[b + 1]; ++j) {
        const std::size_t k = plan.filter_first[b] + (j - plan.filter_offsets[b]);
        ASSERT_LE(k, last);
        EXPECT_NEAR(plan.filter_weights[j], want[k], 1e-4 * std::max(1.0, want[k]))
            << b << " " << k;
        want[k] = 0.0;
      }
      for (double w : want) EXPECT_EQ(w, 0.0) << b;  // every weighted bin is in the plan
    }
    EXPECT_GT(folded_filters, 0u);
    const auto tone = test::sine(c.sr / 2, 440.0, c.sr);
    const FrameAnalysis a = analyse(tone, c.sr, config);
    for (float v : a.mfcc) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(FrameAnalysis, EmptyAndSilentSignals) {
  const FrameAnalysis empty = analyse({}, 44100);
  EXPECT_EQ(empty.frame_count(), 1u);
  EXPECT_EQ(empty.rms.size(), 1u);

  const std::vector<float> zeros(44100 / 2, 0.0f);
  const FrameAnalysis a = analyse(zeros, 44100);
  ASSERT_EQ(a.frame_count(), (zeros.size() + 109) / 110);
  for (std::size_t t = 0; t < a.frame_count(); ++t) {
    EXPECT_TRUE(a.candidates[t].empty());
    EXPECT_EQ(a.rms[t], 0.0f);
    EXPECT_EQ(a.zcr[t], 0.0f);
    EXPECT_EQ(a.flux[t], 0.0f);
  }
  // Every per-frame array has one entry per frame.
  EXPECT_EQ(a.flatness.size(), a.frame_count());
  EXPECT_EQ(a.high_ratio.size(), a.frame_count());
  EXPECT_EQ(a.band_flux.size(), a.frame_count());
  EXPECT_EQ(a.formants.size(), a.frame_count());
  EXPECT_EQ(a.mfcc.size(), a.frame_count() * 12);
  EXPECT_EQ(a.hop, 110u);

  // A silent frame has every log band at the floor ln(1e-20 * 1e-5): the
  // cosine rows below 2 * mel_bands sum to zero and give 0, the row at
  // 2 * mel_bands is -1 in every band and gives -2 ln(1e-25).
  FrameConfig few;
  few.mel_bands = 2;
  few.mfcc_count = 4;
  const FrameAnalysis b = analyse(zeros, 44100, few);
  ASSERT_EQ(b.mfcc_count, 4u);
  for (std::size_t t = 0; t < b.frame_count(); t += 97) {
    const auto row = b.mfcc_row(t);
    EXPECT_NEAR(row[0], 0.0f, 1e-4f);
    EXPECT_NEAR(row[1], 0.0f, 1e-4f);
    EXPECT_NEAR(row[2], 0.0f, 1e-4f);
    EXPECT_NEAR(row[3], -2.0 * std::log(1e-25), 1e-3);
  }
}

// A direct-sum YIN of one frame: the FFT correlation must give the same
// candidates.
std::vector<PitchCandidate> naive_yin(std::span<const float> x, std::int64_t start,
                                      const FrameSizes& s, const FrameConfig& c) {
  auto at = [&](std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(x.size()) ? double(x[i]) : 0.0;
  };
  const std::size_t W = s.yin_window, Lmax = s.max_lag;
  std::vector<double> d(Lmax + 1), dn(Lmax + 1);
  for (std::size_t tau = 0; tau <= Lmax; ++tau) {
    double sum = 0.0;
    for (std::size_t j = 0; j < W; ++j) {
      const double diff = at(start + j) - at(start + j + tau);
      sum += diff * diff;
    }
    d[tau] = sum;
  }
  dn[0] = 1.0;
  double running = 0.0;
  for (std::size_t tau = 1; tau <= Lmax; ++tau) {
    running += d[tau];
    dn[tau] = running > 0 ? tau * d[tau] / running : 1.0;
  }
  std::vector<PitchCandidate> out;
  for (std::size_t tau = s.min_lag; tau + 1 <= Lmax; ++tau) {
    const double a = dn[tau - 1], b = dn[tau], cc = dn[tau + 1];
    if (b < c.candidate_threshold && b <= a && b < cc) {
      const double k = a - 2 * b + cc;
      const double delta = std::fabs(k) > 1e-12 ? (a - cc) / (2 * k) : 0.0;
      out.push_back(
          {float(tau + std::clamp(delta, -0.5, 0.5)), float(b - 0.25 * (a - cc) * delta)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](auto& p, auto& q) { return p.dip < q.dip; });
  return out;
}

TEST(FrameAnalysis, YinKernelMatchesDirectSums) {
  const std::uint32_t sr = 44100;
  test::SignalSpec recipe{"vibrato", {{0.3, 196.0, 0.0, 40.0, 5.0}}, 8, 0.3, 30.0, 7};
  const auto signal = test::make_signal(recipe, sr);
  FrameConfig config;
  config.max_candidates = 64;  // see every dip
  config.shortest_keep_dip = 0.0f;
  const auto sizes = *frame_sizes(config, sr, signal.samples.size());
  const auto plan = *detail::make_yin_plan(sizes, config);
  detail::YinScratch scratch(plan);
  std::vector<PitchCandidate> out(config.max_candidates);
  ASSERT_TRUE(plan.shared_pairs);
  // The frame on its own stretch, and as the second of a pair, a hop into
  // the stretch of the frame before it.
  for (const std::int64_t lead : {std::int64_t{0}, static_cast<std::int64_t>(plan.hop)}) {
    for (std::int64_t start : {-500, 0, 3000, 7777, 12000}) {
      SCOPED_TRACE(::testing::Message() << start << " lead " << lead);
      const std::size_t n =
          detail::yin_frame_candidates(plan, signal.samples, start, start - lead, scratch, out);
      const auto want = naive_yin(signal.samples, start, sizes, config);
      ASSERT_EQ(n, want.size());
      for (std::size_t i = 0; i < n; ++i) {
        // 32-bit transforms of the correlation against double sums.
        EXPECT_NEAR(out[i].period, want[i].period, 2e-3);
        EXPECT_NEAR(out[i].dip, want[i].dip, 1e-4);
      }
    }
  }
}

// The placing at the full rate forms each lag's difference over every
// sample of the window, whatever the window's length leaves past its last
// full block of sums, and reads a span inside the signal, past its start or
// past its end alike. With coarse running sums on a straight line (S'(j) =
// j E', E' the coarse window's energy) the normalised difference is d(tau)
// over the full window's energy, so direct double sums give every value.
TEST(FrameAnalysis, PlacingMatchesDirectSums) {
  const std::uint32_t sr = 48000;
  constexpr std::size_t kFactor = 4;
  test::SignalSpec recipe{"tone", {{0.5, 180.0, 0.0, 0.0, 0.0}}, 8, 0.3, 30.0, 3};
  const auto signal = test::make_signal(recipe, sr);
  const std::vector<float>& x = signal.samples;
  std::vector<float> lowered;
  for (std::size_t i = 0; i < x.size(); i += kFactor) lowered.push_back(x[i]);
  const auto at = [&](std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(x.size()) ? double(x[i]) : 0.0;
  };
  const double period = double(sr) / 180.0;
  // Windows whose last block holds 0, 1, 30 and 31 of its 32 sums.
  for (const std::size_t window : {1024u, 1025u, 1022u, 1023u}) {
    FrameConfig config;
    config.yin_window_seconds = double(window) / sr;
    const auto sizes = *frame_sizes(config, sr, x.size());
    ASSERT_EQ(sizes.yin_window, window);
    const auto plan = *detail::make_yin_plan(sizes, config);
    detail::YinRefineScratch scratch(plan);
    const std::size_t coarse_lags = sizes.max_lag / kFactor + 1;
    const std::size_t coarse_window = window / kFactor;
    const auto end = static_cast<std::int64_t>(x.size());
    for (const std::int64_t start : {std::int64_t{-300}, std::int64_t{4000},
                                     end - static_cast<std::int64_t>(sizes.yin_span) + 200}) {
      SCOPED_TRACE(::testing::Message() << "window " << window << " start " << start);
      const std::int64_t coarse_start = start / static_cast<std::int64_t>(kFactor);
      double coarse_energy = 0.0;
      for (std::size_t j = 0; j < coarse_window; ++j) {
        const std::int64_t i = coarse_start + static_cast<std::int64_t>(j);
        if (i >= 0 && i < static_cast<std::int64_t>(lowered.size()))
          coarse_energy += double(lowered[i]) * lowered[i];
      }
      std::vector<double> sums(coarse_lags + 1);
      for (std::size_t j = 0; j < sums.size(); ++j) sums[j] = double(j) * coarse_energy;
      const detail::YinCoarseFrame frame{.factor = kFactor,
                                         .samples = lowered,
                                         .start = coarse_start,
                                         .window = coarse_window,
                                         .max_lag = coarse_lags,
                                         .sums = sums.data(),
                                         .stride = 1};
      const std::vector<PitchCandidate> coarse = {
          {static_cast<float>(period / kFactor), 0.05f},
          {static_cast<float>(2.0 * period / kFactor), 0.1f}};
      std::vector<PitchCandidate> out(plan.max_candidates);
      const std::size_t n =
          detail::yin_refine_candidates(plan, x, start, frame, coarse, scratch, out);
      ASSERT_EQ(n, 2u);
      double full_energy = 0.0;
      for (std::size_t j = 0; j < window; ++j) full_energy += at(start + j) * at(start + j);
      const auto normalised = [&](std::size_t tau) {
        double d = 0.0;
        for (std::size_t j = 0; j < window; ++j) {
          const double diff = at(start + j) - at(start + j + tau);
          d += diff * diff;
        }
        return d / full_energy;
      };
      for (std::size_t i = 0; i < n; ++i) {
        const auto tau = static_cast<std::size_t>(std::lround(out[i].period));
        const double a = normalised(tau - 1), b = normalised(tau), c = normalised(tau + 1);
        EXPECT_TRUE(b <= a && b < c) << out[i].period;
        const double k = a - 2 * b + c;
        const double delta = std::fabs(k) > 1e-12 ? (a - c) / (2 * k) : 0.0;
        EXPECT_NEAR(out[i].period, tau + std::clamp(delta, -0.5, 0.5), 1e-3);
        EXPECT_NEAR(out[i].dip, b - 0.25 * (a - c) * delta, 1e-5 * (b + 1e-3)) << out[i].period;
      }
    }
  }
}

// The silence test adds the squares in a faster order than the ordered sum
// it stands for; spans whose energy sits at the limit, a few rounding steps
// to either side, must still be judged as the ordered sum judges them.
// The placing's sums in vectors and in the plain loop a processor without
// AVX runs give the same bits: every length of a last block (0 to 31 terms
// past whole blocks of 32), with and without a second signal, for the three
// lags at once and for two energies at once, on values of every size, NaN,
// infinities and signed zeros.
TEST(FrameAnalysis, PlacingSumsInVectorsMatchThePlainLoop) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> x(300), y(303);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = unit(gen) * std::ldexp(1.0f, int(i % 41) - 20);
  for (float& v : y) v = unit(gen);
  std::vector<float> odd = x;
  odd[3] = -0.0f;
  odd[40] = std::numeric_limits<float>::infinity();
  odd[77] = std::numeric_limits<float>::quiet_NaN();
  odd[100] = 3e38f;
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const std::vector<float>* a : {&x, &odd}) {
    for (std::size_t n = 0; n <= 100; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << (a == &odd ? "odd values" : "plain values") << ", n " << n);
      const float* first = a->data();
      EXPECT_EQ(bits(detail::yin_squares(first, nullptr, n, true)),
                bits(detail::yin_squares(first, nullptr, n, false)));
      EXPECT_EQ(bits(detail::yin_squares(first, y.data(), n, true)),
                bits(detail::yin_squares(first, y.data(), n, false)));
      double vec[3], plain[3];
      detail::yin_squares_three(first, y.data(), n, vec, true);
      detail::yin_squares_three(first, y.data(), n, plain, false);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(vec[i]), bits(plain[i])) << "lag " << i;
      // Two energies side by side, each as it is alone.
      const std::size_t other = (n * 7) % 101;
      detail::yin_energies_two(first, n, y.data() + 1, other, vec, true);
      detail::yin_energies_two(first, n, y.data() + 1, other, plain, false);
      EXPECT_EQ(bits(vec[0]), bits(detail::yin_squares(first, nullptr, n, false)));
      EXPECT_EQ(bits(vec[1]), bits(detail::yin_squares(y.data() + 1, nullptr, other, false)));
      for (int i = 0; i < 2; ++i) EXPECT_EQ(bits(vec[i]), bits(plain[i])) << "energy " << i;
    }
  }
}

TEST(FrameAnalysis, SilenceTestAgreesWithTheOrderedSumAtTheLimit) {
  auto ordered_silent = [](std::span<const float> x) {
    double e = 0.0;
    for (float v : x) e += double(v) * v;
    return e < static_cast<double>(x.size()) * 1e-10;
  };
  auto energy = [](std::span<const float> x) {
    double e = 0.0;
    for (float v : x) e += double(v) * v;
    return e;
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{1741}, std::size_t{1895}}) {
    SCOPED_TRACE(n);
    const double limit = static_cast<double>(n) * 1e-10;
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    const float scale = static_cast<float>(std::sqrt(limit / energy(x)));
    for (float& v : x) v *= scale;
    // Walk the largest value one rounding step at a time onto the limit.
    std::size_t big = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::fabs(x[i]) > std::fabs(x[big])) big = i;
    }
    x[big] = std::fabs(x[big]);
    for (int step = 0; step < 100000; ++step) {
      const double e = energy(x);
      const float toward = e < limit ? std::numeric_limits<float>::infinity() : 0.0f;
      const float next = std::nextafter(x[big], toward);
      x[big] = next;
      if ((e < limit) != (energy(x) < limit)) break;
    }
    if (n >= 1000) {
      ASSERT_LT(std::fabs(energy(x) - limit), 1e-9 * limit) << "the span does not reach the limit";
    }
    const float centre = x[big];
    float v = centre;
    for (int i = 0; i < 4; ++i) v = std::nextafter(v, 0.0f);
    for (int i = 0; i < 8; ++i, v = std::nextafter(v, 1.0f)) {
      x[big] = v;
      EXPECT_EQ(detail::yin_span_is_silent(x), ordered_silent(x)) << "step " << i;
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> zeros(100, 0.0f), with_nan = {0.0f, nan, 0.0f}, with_inf = {inf, 0.0f};
  EXPECT_TRUE(detail::yin_span_is_silent(zeros));
  EXPECT_FALSE(detail::yin_span_is_silent(with_nan));
  EXPECT_FALSE(detail::yin_span_is_silent(with_inf));
}

// The rms adds the squares in a faster order than the ordered sum it stands
// for; frames whose root lies at the midpoint between two floats, and a few
// rounding steps to either side, must still round as the ordered sum rounds.
TEST(FrameAnalysis, RmsAgreesWithTheOrderedSumAtRoundingMidpoints) {
  auto squares = [](std::span<const float> x) {
    double e = 0.0;
    for (float v : x) e += double(v) * v;
    return e;
  };
  auto root = [&](std::span<const float> x) {
    return std::sqrt(squares(x) / static_cast<double>(x.size()));
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (std::size_t n : {std::size_t{1024}, std::size_t{2048}}) {
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(testing::Message() << n << " values, frame " << frame);
      std::vector<float> x(n);
      for (float& v : x) v = u(rng);
      // Scale the frame onto a midpoint, then walk first a large and then a
      // small value a rounding step at a time until the root crosses it.
      const auto f = static_cast<float>(root(x));
      const double mid = (double(f) + double(std::nextafter(f, 1.0f))) / 2.0;
      const double scale = mid / root(x);
      for (float& v : x) v = static_cast<float>(v * scale);
      auto nearest = [&](double magnitude) {
        std::size_t j = 0;
        for (std::size_t i = 0; i < n; ++i) {
          if (std::fabs(std::fabs(x[i]) - magnitude) < std::fabs(std::fabs(x[j]) - magnitude))
            j = i;
        }
        x[j] = std::fabs(x[j]);
        return j;
      };
      auto walk = [&](std::size_t j) {
        const bool below = root(x) < mid;
        for (int step = 0; step < 100000 && (root(x) < mid) == below; ++step) {
          x[j] = std::nextafter(x[j], below ? 1.0f : 0.0f);
        }
      };
      walk(nearest(0.5));
      const std::size_t j = nearest(std::sqrt(5e-7 * squares(x)));
      walk(j);
      ASSERT_LT(std::fabs(root(x) - mid), 2e-13 * mid) << "the walk did not reach the midpoint";
      float v = x[j];
      for (int i = 0; i < 3; ++i) v = std::nextafter(v, 0.0f);
      for (int i = 0; i < 7; ++i, v = std::nextafter(v, 1.0f)) {
        x[j] = v;
        EXPECT_EQ(detail::spectral_rms(x), static_cast<float>(root(x))) << "step " << i;
      }
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> zeros(64, 0.0f), with_nan = {0.5f, nan, 0.25f, 0.0f};
  EXPECT_EQ(detail::spectral_rms(zeros), 0.0f);
  EXPECT_TRUE(std::isnan(detail::spectral_rms(with_nan)));
}

// Pitch limits whose lag range is empty (max_f0 of 0 or nearly 0 makes the
// smallest lag saturate; a max_f0 below min_f0 puts it past the largest lag)
// give frames without candidates, never a read outside the difference buffer.
TEST(FrameAnalysis, EmptyLagRangesGiveNoCandidates) {
  const std::uint32_t sr = 44100;
  const auto tone = test::sine(sr / 10, 220.0, sr);
  struct Case {
    const char* name;
    double max_f0;
  };
  const Case cases[] = {
      {"max_f0 0", 0.0},
      {"max_f0 denormal", 1e-310},
      {"max_f0 below min_f0", 40.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameConfig config;
    config.max_f0 = c.max_f0;
    const FrameAnalysis a = analyse(tone, sr, config);
    EXPECT_TRUE(a.candidates.items.empty());
  }
}

// Spans that lie wholly before or after the signal read as silence.
TEST(FrameAnalysis, SpansOutsideTheSignalAreSilent) {
  const std::uint32_t sr = 44100;
  const auto tone = test::sine(sr / 10, 220.0, sr);
  const FrameConfig config;
  const auto sizes = *frame_sizes(config, sr, tone.size());
  const auto plan = *detail::make_yin_plan(sizes, config);
  detail::YinScratch scratch(plan);
  std::vector<PitchCandidate> out(config.max_candidates);
  const auto len = static_cast<std::int64_t>(tone.size());
  for (std::int64_t start : {std::int64_t{-1000000}, len, len + 5000}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(detail::yin_frame_candidates(plan, tone, start, scratch, out), 0u);
  }
  // The largest centre correction adds frames whose spans start past the end.
  FrameConfig far = config;
  far.yin_centre_correction = kMaxCentreCorrection;
  const FrameAnalysis a = analyse(tone, sr, far);
  EXPECT_EQ(a.frame_count(), sizes.frames);
}

TEST(FrameAnalysis, PureToneKeepsItsPeriod) {
  for (std::uint32_t sr : {44100u, 48000u}) {
    SCOPED_TRACE(sr);
    const double hz = sr / 100.0;  // a period of exactly 100 samples
    const auto tone = test::sine(sr / 2, hz, sr);
    FrameConfig config;
    config.yin_centre_correction = 0.0;
    const FrameAnalysis a = analyse(tone, sr, config);
    std::size_t checked = 0;
    for (std::size_t t = 20; t + 20 < a.frame_count(); ++t) {
      const auto list = a.candidates[t];
      ASSERT_FALSE(list.empty());
      bool has_fundamental = false;
      float shortest = 1e9f;
      EXPECT_GE(list.size(), 2u);
      for (const auto& c : list) {
        // Dips near 0 at the period and its multiples.
        EXPECT_LT(c.dip, 0.05f);
        EXPECT_NEAR(c.period / 100.0f, std::round(c.period / 100.0f), 1e-3f);
        has_fundamental |= std::fabs(c.period - 100.0f) < 0.05f;
        shortest = std::min(shortest, c.period);
      }
      EXPECT_TRUE(has_fundamental);
      EXPECT_NEAR(shortest, 100.0f, 0.05f);
      ++checked;
    }
    EXPECT_GT(checked, 100u);
  }
}

TEST(FrameAnalysis, KeepRuleHoldsTheShortestNearBestPeriod) {
  const std::uint32_t sr = 44100;
  const auto tone = test::sine(sr / 4, 441.0, sr);
  FrameConfig one;
  one.max_candidates = 1;
  one.yin_centre_correction = 0.0;
  FrameConfig no_keep = one;
  no_keep.shortest_keep_dip = 0.0f;
  FrameConfig all = no_keep;
  all.max_candidates = 6;
  const FrameAnalysis kept = analyse(tone, sr, one);
  const FrameAnalysis plain = analyse(tone, sr, no_keep);
  const FrameAnalysis sorted = analyse(tone, sr, all);
  for (std::size_t t = 20; t + 20 < kept.frame_count(); ++t) {
    ASSERT_EQ(kept.candidates[t].size(), 1u);
    EXPECT_NEAR(kept.candidates[t][0].period, 100.0f, 0.05f);
    // Without the keep rule the lists are only sorted and cut.
    ASSERT_EQ(plain.candidates[t].size(), 1u);
    EXPECT_EQ(plain.candidates[t][0], sorted.candidates[t][0]);
  }
}

TEST(FrameAnalysis, CentreCorrectionMovesCandidatesEarlier) {
  const std::uint32_t sr = 44100;
  std::vector<float> burst(sr / 2, 0.0f);
  const auto tone = test::sine(sr / 5, 441.0, sr);
  std::copy(tone.begin(), tone.end(), burst.begin() + sr / 10);
  FrameConfig off;
  off.yin_centre_correction = 0.0;
  FrameConfig on;
  const FrameAnalysis a = analyse(burst, sr, off);
  const FrameAnalysis b = analyse(burst, sr, on);
  auto first_with = [](const FrameAnalysis& f) {
    for (std::size_t t = 0; t < f.frame_count(); ++t) {
      if (!f.candidates[t].empty()) return t;
    }
    return f.frame_count();
  };
  auto last_with = [](const FrameAnalysis& f) {
    for (std::size_t t = f.frame_count(); t-- > 0;) {
      if (!f.candidates[t].empty()) return t;
    }
    return std::size_t{0};
  };
  // Period 100 at Lmax 802 and hop 110: (802 - 100) / 220 = 3.19 frames.
  EXPECT_EQ(first_with(a) - first_with(b), 3u);
  EXPECT_EQ(last_with(a) - last_with(b), 3u);
  for (std::size_t t = 0; t < b.frame_count(); ++t) {
    EXPECT_LE(b.candidates[t].size(), 6u);
    for (std::size_t i = 1; i < b.candidates[t].size(); ++i) {
      EXPECT_LE(b.candidates[t][i - 1].dip, b.candidates[t][i].dip);
    }
  }
}

TEST(FrameAnalysis, ProgressAndStop) {
  const std::uint32_t sr = 44100;
  const auto tone = test::sine(4400, 441.0, sr);
  {
    FrameConfig config;
    config.progress_block_frames = 0;  // counts as 1: one call per YIN frame
    const auto sizes = *frame_sizes(config, sr, tone.size());
    std::vector<float> seen;
    auto r = analyze_frames(tone, sr, config, [&](float f) {
      seen.push_back(f);
      return true;
    });
    ASSERT_TRUE(r && *r);
    ASSERT_EQ(seen.size(), sizes.frames + sizes.extra_frames + 1);  // one spectral block
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_FLOAT_EQ(seen[seen.size() - 2], 0.6f);
    EXPECT_FLOAT_EQ(seen.back(), 1.0f);
  }
  {
    int calls = 0;
    auto r = analyze_frames(tone, sr, FrameConfig{}, [&](float) {
      ++calls;
      return false;
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(calls, 1);
  }
}

TEST(FrameAnalysis, NoiseAndToneSpectralMeasures) {
  const std::uint32_t sr = 44100;
  const auto noise = test::white_noise(sr, 0.1, 3);
  const auto tone = test::sine(sr, 441.0, sr);
  const FrameAnalysis n = analyse(noise, sr);
  const FrameAnalysis t = analyse(tone, sr);
  double high = 0.0, flat_noise = 0.0, flat_tone = 0.0, zcr = 0.0, rms = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 20; i + 20 < n.frame_count(); ++i, ++count) {
    high += n.high_ratio[i];
    flat_noise += n.flatness[i];
    flat_tone += t.flatness[i];
    zcr += n.zcr[i];
    rms += n.rms[i];
  }
  const double expected_high = (512.0 - 92.0 + 1.0) / 512.0;
  EXPECT_NEAR(high / count, expected_high, 0.03);
  EXPECT_GT(flat_noise / count, 0.3);  // white noise: flatness about 0.56
  EXPECT_LT(flat_tone / count, 0.05);
  EXPECT_NEAR(zcr / count, 0.5, 0.05);  // a sign change every other sample
  EXPECT_NEAR(rms / count, 0.1, 0.01);
  EXPECT_NEAR(t.rms[100], 0.5 / std::sqrt(2.0), 0.01);
}

// The flatness's running product takes its binary exponent out by the
// bits of a double; at every level, from powers at the 1e-20 floor to
// powers near the top of the float range, it agrees with the geometric
// mean formed from one logarithm per bin.
TEST(FrameAnalysis, FlatnessAtEveryLevel) {
  const std::uint32_t sr = 48000;
  const FrameConfig config;
  std::vector<float> noise(8192);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float& v : noise) v = u(rng);
  const auto sizes = *frame_sizes(config, sr, noise.size());
  const auto plan = *detail::make_spectral_plan(sizes, config, sr);
  detail::SpectralScratch scratch(plan);
  std::vector<float> mfcc(config.mfcc_count), log_spectrum(plan.size / 2 + 1);
  for (float level : {0.0f, 1e-15f, 1e-6f, 1.0f, 1e12f}) {
    SCOPED_TRACE(level);
    std::vector<float> x(noise);
    for (float& v : x) v *= level;
    const std::size_t frame = 30;
    const auto v = detail::spectral_frame(plan, x, frame, scratch, mfcc, log_spectrum);
    double log_sum = 0.0, sum = 0.0;
    const std::size_t half = plan.size / 2;
    for (std::size_t k = 1; k <= half; ++k) {
      const double p = scratch.power[k] + 1e-20;
      log_sum += std::log(p);
      sum += p;
    }
    const double expected = std::exp(log_sum / half) / (sum / half);
    EXPECT_NEAR(v.flatness, expected, 1e-5 * expected);
    EXPECT_GT(v.flatness, level == 0.0f ? 0.99f : 0.3f);
  }
}

TEST(FrameAnalysis, FluxSeesOnsetsAndParallelMatchesSerial) {
  // Three spectral blocks, so piece and block edges both fall inside.
  const std::uint32_t sr = 44100;
  test::SignalSpec recipe{
      "steps", {{1.0, 220.0}, {0.3, 0.0}, {1.2, 330.0, 0.0, 50.0}, {0.4, 0.0}, {2.5, 147.0}},
      8,       0.3,
      200.0,   11};
  const auto signal = test::make_signal(recipe, sr);
  const FrameConfig config;
  const FrameAnalysis a = analyse(signal.samples, sr, config);
  const auto sizes = *frame_sizes(config, sr, signal.samples.size());
  ASSERT_GT(sizes.frames, 2048u);
  const auto plan = *detail::make_spectral_plan(sizes, config, sr);
  detail::SpectralScratch scratch(plan);
  std::vector<float> prev(plan.size / 2 + 1), cur(plan.size / 2 + 1), mfcc(config.mfcc_count);
  for (std::size_t t = 0; t < sizes.frames; ++t) {
    const auto v = detail::spectral_frame(plan, signal.samples, t, scratch, mfcc, cur);
    double flux = 0.0;
    for (std::size_t k = 1; k < cur.size() && t > 0; ++k) flux += std::max(0.0f, cur[k] - prev[k]);
    ASSERT_EQ(a.rms[t], v.rms) << t;
    // The analysis adds the rises in four parts: the same sum to its last
    // rounding step.
    ASSERT_NEAR(a.flux[t], flux, 1e-6 * flux) << t;
    ASSERT_EQ(a.formants[t], v.formants) << t;
    for (std::size_t m = 0; m < config.mfcc_count; ++m) ASSERT_EQ(a.mfcc_row(t)[m], mfcc[m]);
    std::swap(prev, cur);
  }
  // The tone entering after silence gives the largest flux near its start.
  const std::size_t onset = static_cast<std::size_t>(1.3 * sr / 110);
  float near_onset = 0.0f, steady = 0.0f;
  for (std::size_t t = onset - 5; t < onset + 5; ++t) near_onset = std::max(near_onset, a.flux[t]);
  for (std::size_t t = onset + 60; t < onset + 70; ++t) steady = std::max(steady, a.flux[t]);
  EXPECT_GT(near_onset, 10.0f * steady) << near_onset << " " << steady;
}

// At 22.05 kHz the candidates are searched for at the full rate.
TEST(FrameAnalysis, PooledYinBlocksMatchTheSerialKernel) {
  const std::uint32_t sr = 22050;
  test::SignalSpec recipe{
      "line", {{0.4, 180.0, 360.0, 40.0}, {0.2}, {0.5, 500.0, 0.0, 60.0}}, 8, 0.3, 20.0, 4};
  const auto signal = test::make_signal(recipe, sr);
  FrameConfig config;
  config.yin_centre_correction = 0.0;
  config.progress_block_frames = 333;  // many blocks, pieces of every size
  const FrameAnalysis a = analyse(signal.samples, sr, config);
  const auto sizes = *frame_sizes(config, sr, signal.samples.size());
  const auto plan = *detail::make_yin_plan(sizes, config);
  detail::YinScratch scratch(plan);
  std::vector<PitchCandidate> out(config.max_candidates);
  ASSERT_EQ(a.frame_count(), sizes.frames);
  for (std::size_t t = 0; t < sizes.frames; ++t) {
    const auto first_start = -static_cast<std::int64_t>(sizes.yin_span / 2);
    const auto start = static_cast<std::int64_t>(t * sizes.hop) + first_start;
    const std::int64_t shared = detail::yin_shared_start(plan, t, first_start);
    const std::size_t n =
        detail::yin_frame_candidates(plan, signal.samples, start, shared, scratch, out);
    ASSERT_EQ(a.candidates[t].size(), n) << t;
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(a.candidates[t][i], out[i]) << t;
  }
}

// From 24 kHz up the candidates are searched for at a half or a quarter of
// the rate and placed at the full one. Each frame keeps the full-rate
// search's candidates: the best one, and in a clearly voiced frame (a best
// dip below 0.3) every one whose dip lies near the best's (within the
// margin of the shortest-period keep), is found again; clean at its period
// to a small part of a sample, under noise within 5 % of it (the noise
// above the lower band breaks one dip into several a few lags apart at the
// full rate, and a weak one among them may go).
TEST(FrameAnalysis, LowerRateSearchKeepsTheFullRateCandidates) {
  struct Case {
    std::uint32_t sr;
    double snr_db;
    double period_share;  // of a candidate's period, at most
    double best_dip;      // the best candidate's dip differs at most by
  };
  for (const Case c : {Case{24000, 200.0, 5e-4, 0.01}, Case{44100, 200.0, 5e-4, 0.01},
                       Case{48000, 200.0, 5e-4, 0.01}, Case{96000, 200.0, 5e-4, 0.01},
                       Case{48000, 10.0, 0.05, 0.02}}) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, SNR " << c.snr_db);
    test::SignalSpec recipe{
        "line",
        {{0.4, 70.0, 140.0, 40.0}, {0.1}, {0.4, 200.0, 400.0, 60.0}, {0.4, 900.0, 1500.0, 30.0}},
        8,
        0.3,
        c.snr_db,
        6};
    const auto signal = test::make_signal(recipe, c.sr);
    FrameConfig config;
    config.yin_centre_correction = 0.0;
    const FrameAnalysis a = analyse(signal.samples, c.sr, config);
    const auto sizes = *frame_sizes(config, c.sr, signal.samples.size());
    const auto plan = *detail::make_yin_plan(sizes, config);
    detail::YinScratch scratch(plan);
    std::vector<PitchCandidate> out(config.max_candidates);
    ASSERT_EQ(a.frame_count(), sizes.frames);
    const auto first_start = -static_cast<std::int64_t>(sizes.yin_span / 2);
    std::size_t compared = 0, differing_lists = 0;
    for (std::size_t t = 0; t < sizes.frames; ++t) {
      const auto start = static_cast<std::int64_t>(t * sizes.hop) + first_start;
      const std::size_t n = detail::yin_frame_candidates(plan, signal.samples, start, scratch, out);
      const auto got = a.candidates[t];
      if (n == 0 || got.empty()) {
        differing_lists += (n == 0) != got.empty();
        continue;
      }
      ++compared;
      const auto nearest = [&](const PitchCandidate& want) {
        const PitchCandidate* best = &got[0];
        for (const auto& g : got) {
          if (std::fabs(g.period - want.period) < std::fabs(best->period - want.period)) best = &g;
        }
        return *best;
      };
      EXPECT_NEAR(nearest(out[0]).dip, out[0].dip, c.best_dip) << t;
      for (std::size_t i = 0; i < n; ++i) {
        // A dip at the end of the lag range may lie past the last lag the
        // lower rate reads.
        if ((i > 0 && !(out[0].dip < 0.3f)) || out[i].dip > out[0].dip + config.shortest_keep_dip ||
            out[i].period > 0.99f * float(sizes.max_lag))
          continue;
        EXPECT_NEAR(nearest(out[i]).period, out[i].period, c.period_share * out[i].period)
            << t << " " << i;
      }
    }
    EXPECT_GT(compared, sizes.frames / 2);
    EXPECT_LE(differing_lists, sizes.frames / 100);
  }
}

constexpr std::size_t kZeroStretch = 4800;  // samples of zeros around the quiet span

// Four frames side by side, one in each lane, give each frame's own values,
// whatever their neighbours are: silent, sounding, at the silence limit,
// at the signal's ends or past them, and whether or not lanes share the
// transform of one stretch.
TEST(FrameAnalysis, YinLanesMatchEachFrameAlone) {
  const std::uint32_t sr = 48000;
  test::SignalSpec recipe{
      "line", {{0.3, 180.0, 360.0, 40.0}, {0.2}, {0.3, 500.0, 0.0, 60.0}}, 8, 0.3, 20.0, 4};
  std::vector<float> x = test::make_signal(recipe, sr).samples;
  FrameConfig config;
  const auto sizes = *frame_sizes(config, sr, x.size());
  const auto plan = *detail::make_yin_plan(sizes, config);
  // One span of quiet noise whose energy lies at the silence limit, within
  // a rounding step or two, between stretches of zeros.
  x.resize(x.size() + kZeroStretch, 0.0f);
  const auto quiet = static_cast<std::int64_t>(x.size());
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> block(plan.span);
  for (float& v : block) v = u(rng);
  auto energy = [](std::span<const float> b) {
    double e = 0.0;
    for (float v : b) e += double(v) * v;
    return e;
  };
  const double limit = static_cast<double>(plan.span) * 1e-10;
  const float scale = static_cast<float>(std::sqrt(limit / energy(block)));
  for (float& v : block) v = std::fabs(v * scale);
  for (int step = 0; step < 100000; ++step) {
    const double e = energy(block);
    block[0] = std::nextafter(block[0], e < limit ? 1.0f : 0.0f);
    if ((e < limit) != (energy(block) < limit)) break;
  }
  ASSERT_LT(std::fabs(energy(block) - limit), 1e-9 * limit);
  x.insert(x.end(), block.begin(), block.end());
  x.resize(x.size() + kZeroStretch, 0.0f);
  const auto n = static_cast<std::int64_t>(x.size());
  const std::int64_t gap = static_cast<std::int64_t>(0.35 * sr);
  using Starts = std::array<std::int64_t, detail::kYinLanes>;
  struct Group {
    Starts starts;
    Starts shared;  // where each lane's stretch starts
  };
  const auto own = [](Starts starts) { return Group{starts, starts}; };
  ASSERT_TRUE(plan.shared_pairs);
  const std::int64_t hop = static_cast<std::int64_t>(plan.hop);
  const std::int64_t late = gap - 120 - hop;  // sounding, its pair's second span silent
  const std::vector<Group> groups = {
      own({-900, -300, 0, 120}),                    // the start, reaching before the signal
      own({4000, 4120, 4240, 4360}),                // all sounding
      own({gap, 4000, gap + 500, 20000}),           // silent lanes among sounding ones
      own({gap, gap + 120, gap + 240, gap + 360}),  // all silent
      own({quiet, 9000, quiet, quiet + 1}),         // at the silence limit
      own({n - 1000, n - 10, n, n + 5000}),         // the end and past it
      // Pairs a hop apart on one stretch, as the frame analysis runs them.
      {{4000, 4000 + hop, 4240, 4240 + hop}, {4000, 4000, 4240, 4240}},
      {{-900 - hop, -900, late, late + hop}, {-900 - hop, -900 - hop, late, late}},
      {{quiet - hop, quiet, n - 10, n - 10 + hop}, {quiet - hop, quiet - hop, n - 10, n - 10}},
      // The second frame of a pair whose first is in another group.
      {{4000 + hop, 9000, 9000 + hop, n}, {4000, 9000, 9000, n - hop}},
  };
  detail::YinLanesScratch lanes(plan);
  detail::YinScratch alone(plan);
  std::vector<PitchCandidate> slots(detail::kYinLanes * plan.max_candidates);
  std::vector<PitchCandidate> want(plan.max_candidates);
  float& edge = x[static_cast<std::size_t>(quiet)];
  const float centre = edge;
  for (int step = -2; step <= 2; ++step) {
    // The limit's own span a few rounding steps to either side.
    edge = centre;
    for (int i = 0; i < std::abs(step); ++i) edge = std::nextafter(edge, step < 0 ? 0.0f : 1.0f);
    for (const auto& [starts, shared] : groups) {
      SCOPED_TRACE(::testing::Message() << starts[0] << " step " << step);
      std::array<std::span<PitchCandidate>, detail::kYinLanes> out;
      for (std::size_t f = 0; f < detail::kYinLanes; ++f)
        out[f] = std::span(slots).subspan(f * plan.max_candidates, plan.max_candidates);
      std::array<std::size_t, detail::kYinLanes> counts{};
      detail::yin_lanes_candidates(plan, x, starts, shared, lanes, out, counts);
      for (std::size_t f = 0; f < detail::kYinLanes; ++f) {
        SCOPED_TRACE(f);
        const std::size_t count =
            detail::yin_frame_candidates(plan, x, starts[f], shared[f], alone, want);
        ASSERT_EQ(counts[f], count);
        for (std::size_t i = 0; i < count; ++i) {
          EXPECT_EQ(out[f][i].period, want[i].period);
          EXPECT_EQ(out[f][i].dip, want[i].dip);
        }
      }
    }
  }
}

TEST(FrameAnalysis, FormantsFollowSpectralPeaks) {
  // Harmonics of 110 Hz shaped by resonances at 700 and 1800 Hz.
  const std::uint32_t sr = 44100;
  std::vector<float> x(sr / 2, 0.0f);
  for (int k = 1; k * 110.0 < 5000.0; ++k) {
    const double f = k * 110.0;
    const double a = std::exp(-0.5 * std::pow((f - 700.0) / 120.0, 2)) +
                     0.5 * std::exp(-0.5 * std::pow((f - 1800.0) / 150.0, 2)) + 0.01;
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] += static_cast<float>(0.1 * a * std::sin(2 * M_PI * f * i / sr + k));
    }
  }
  const FrameAnalysis a = analyse(x, sr);
  const auto f = a.formants[a.frame_count() / 2];
  EXPECT_NEAR(f[0], 700.0f, 120.0f);
  EXPECT_NEAR(f[1], 1800.0f, 200.0f);
  // Silence keeps the default: the geometric middle of the formant range.
  const FrameAnalysis s = analyse(std::vector<float>(4000, 0.0f), sr);
  EXPECT_NEAR(s.formants[0][0], 935.41f, 0.01f);
  EXPECT_NEAR(s.formants[0][1], 935.41f, 0.01f);
}

}  // namespace
}  // namespace nv
