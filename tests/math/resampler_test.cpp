#include "math/resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "math/analysis_pool.hpp"

namespace nv {
namespace {

Resampler make(std::uint32_t in, std::uint32_t out, ResampleGain gain = ResampleGain::ratio) {
  return Resampler::create(in, out, gain).value();
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

TEST(Resampler, OutputLengths) {
  struct Case {
    const char* name;
    std::uint32_t in, out;
    std::size_t input, output;
  };
  const Case cases[] = {
      {"equal rates", 48000, 48000, 1234, 1234},
      {"44.1 to 48 kHz", 44100, 48000, 1000, 1088},
      {"48 to 16 kHz", 48000, 16000, 3000, 1000},
      {"48 to 22.05 kHz", 48000, 22050, 1, 0},  // 0.459 rounds to 0
      {"empty input", 16000, 48000, 0, 0},
      {"half rounds away from zero", 2, 1, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Resampler r = make(c.in, c.out);
    EXPECT_EQ(resample(r, noise(c.input, 1)).value().size(), c.output);
  }
}

TEST(Resampler, RefusesRatesParametersAndRunawayLengths) {
  struct Case {
    const char* name;
    std::uint32_t in, out;
    ResampleParams params;
    const char* message;
  };
  const Case cases[] = {
      {"input rate 0", 0, 48000, {}, "sample rate must be positive"},
      {"output rate 0", 48000, 0, {}, "sample rate must be positive"},
      {"no taps", 48000, 44100, {.half_width = 0}, "resampler parameters out of range"},
      {"absurd taps", 48000, 44100, {.half_width = 1u << 30}, "resampler parameters out of range"},
      {"empty table", 48000, 44100, {.table_size = 0}, "resampler parameters out of range"},
      {"absurd table",
       48000,
       44100,
       {.table_size = 1ull << 40},
       "resampler parameters out of range"},
      {"NaN beta", 48000, 44100, {.beta = std::nan("")}, "resampler parameters out of range"},
      {"negative beta", 48000, 44100, {.beta = -1}, "resampler parameters out of range"},
      {"zero cutoff", 48000, 44100, {.cutoff = 0}, "resampler parameters out of range"},
      {"cutoff above 1", 48000, 44100, {.cutoff = 1.5}, "resampler parameters out of range"},
      {"infinite cutoff", 48000, 44100, {.cutoff = INFINITY}, "resampler parameters out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Resampler::create(c.in, c.out, ResampleGain::unity, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
  // 1 Hz to 4.29 GHz would make 4.29e12 samples from 1000.
  const Resampler huge = make(1, 4294967295u);
  const std::vector<float> input(1000, 0.5f);
  ASSERT_FALSE(resample(huge, input).has_value());
  EXPECT_EQ(resample(huge, input).error().message, "resampled audio too long");
  EXPECT_FALSE(resample_parallel(huge, input, 64).has_value());
}

// At ratio 1 an impulse reaches the outputs whose 64 taps cover it at a
// distance below half_width, and its own position gets table[0] = fc = 0.95.
TEST(Resampler, EqualRatesKernel) {
  const Resampler r = make(44100, 44100);
  ASSERT_EQ(r.table().size(), 513u);
  EXPECT_FLOAT_EQ(r.table()[0], 0.95f);
  std::vector<float> impulse(1000);
  impulse[500] = 1.0f;
  const std::vector<float> out = resample(r, impulse).value();
  ASSERT_EQ(out.size(), impulse.size());
  EXPECT_FLOAT_EQ(out[500], 0.95f);
  for (std::size_t o = 0; o < out.size(); ++o) {
    if (o <= 468 || o >= 532) {
      EXPECT_EQ(out[o], 0.0f) << o;
    }
  }
  EXPECT_NE(out[469], 0.0f);
  EXPECT_NE(out[531], 0.0f);
  EXPECT_LT(out[501], 0.1f);  // side lobes are small
  EXPECT_GT(std::abs(out[501]), 0.0f);
}

// A constant input shows each form's level away from the edges (where taps
// start to read silence).
TEST(Resampler, LevelsOfBothForms) {
  struct Case {
    const char* name;
    std::uint32_t in, out;
    ResampleGain gain;
    double level;
    double tolerance;  // the truncated kernel's DC gain ripples by under 2 %
  };
  const Case cases[] = {
      {"48 to 16 kHz, analysis level", 48000, 16000, ResampleGain::ratio, 1.0 / 3.0, 0.01},
      {"48 to 16 kHz, unity", 48000, 16000, ResampleGain::unity, 1.0, 0.02},
      {"44.1 to 22.05 kHz, analysis level", 44100, 22050, ResampleGain::ratio, 0.5, 0.01},
      {"44.1 to 22.05 kHz, unity", 44100, 22050, ResampleGain::unity, 1.0, 0.02},
      {"44.1 to 48 kHz, analysis level", 44100, 48000, ResampleGain::ratio, 1.0, 0.02},
      {"44.1 to 48 kHz, unity", 44100, 48000, ResampleGain::unity, 1.0, 0.02},
  };
  const std::vector<float> constant(3000, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Resampler r = make(c.in, c.out, c.gain);
    const std::vector<float> out = resample(r, constant).value();
    const std::size_t edge = std::size_t(std::ceil(40 * r.ratio()));
    for (std::size_t i = edge; i + edge < out.size(); ++i) {
      ASSERT_NEAR(out[i], c.level, c.tolerance) << i;
    }
  }
}

// A tone well inside the pass band keeps its RMS through the unity form.
TEST(Resampler, UnityFormKeepsToneLevel) {
  const Resampler r = make(48000, 16000, ResampleGain::unity);
  std::vector<float> tone(48000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * std::sin(2 * M_PI * 440.0 * i / 48000.0);
  const std::vector<float> out = resample(r, tone).value();
  double energy = 0;
  for (std::size_t i = 100; i + 100 < out.size(); ++i) energy += double(out[i]) * out[i];
  EXPECT_NEAR(std::sqrt(energy / double(out.size() - 200)), 0.5 / std::sqrt(2.0), 0.01);
}

// Stretches of one output are formed one at a time, longer ones eight side by
// side, and stretches of eight periods of phases or more a phase's outputs of
// eight periods side by side (from wherever the stretch starts, up to where
// the last taps leave the input): the same bits every way.
TEST(Resampler, ParallelEqualsSerial) {
  const std::vector<float> input = noise(20000, 3);
  const struct {
    std::uint32_t in, out;
  } rates[] = {{44100, 48000}, {48000, 22050}, {22050, 22050},
               {48000, 16000}, {44100, 22050}, {48000, 44100}};
  auto pool = analysis_thread_pool();
  for (const auto& rate : rates) {
    const Resampler r = make(rate.in, rate.out);
    const std::vector<float> serial = resample(r, input).value();
    for (std::size_t chunk : {0u, 1u, 7u, 1177u, 4096u, 1000000u}) {
      SCOPED_TRACE(testing::Message() << rate.in << " -> " << rate.out << ", chunk " << chunk);
      EXPECT_EQ(resample_parallel(r, input, chunk).value(), serial);  // outside any pool
      if (pool) {
        EXPECT_EQ(pool->install([&] { return resample_parallel(r, input, chunk).value(); }),
                  serial);
      }
    }
  }
}

// Outputs written from any first sample into a buffer of their own are the
// whole signal's, near both ends and inside (where eight periods run side
// by side), for stretches shorter and longer than a period's block.
TEST(Resampler, OutputsIntoABufferOfTheirOwnAreTheWholeSignals) {
  const std::vector<float> input = noise(20000, 4);
  for (const auto& [in, out] : {std::pair{48000u, 22050u}, {44100u, 22050u}, {48000u, 16000u}}) {
    const Resampler r = make(in, out);
    const std::vector<float> whole = resample(r, input).value();
    for (std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{1000},
                              whole.size() - 3000, whole.size() - 7}) {
      for (std::size_t length : {std::size_t{1}, std::size_t{9}, std::size_t{2900}}) {
        SCOPED_TRACE(testing::Message() << in << " -> " << out << ", " << first << " + " << length);
        const std::size_t n = std::min(length, whole.size() - first);
        std::vector<float> part(n, -1.0f);
        resample_block_into(r, input, first, part);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + first));
      }
    }
  }
}

// The whole-signal forms take their weights from precomputed phases at the
// exact rational positions; they agree with the per-sample kernel at
// i / ratio to within float rounding of the 64-term sums, also near the
// ends, for odd tap counts, and for ratios without phases (tap by tap).
TEST(Resampler, WholeSignalFormsMatchThePerSampleKernel) {
  struct Case {
    const char* name;
    std::uint32_t in, out;
    ResampleParams params;
    std::uint64_t phases;
  };
  const Case cases[] = {
      {"48 to 22.05 kHz", 48000, 22050, {}, 147},
      {"44.1 to 48 kHz", 44100, 48000, {}, 160},
      {"48 to 16 kHz", 48000, 16000, {}, 1},
      {"22.05 to 44.1 kHz", 22050, 44100, {}, 2},
      {"equal rates", 44100, 44100, {}, 1},
      {"odd tap count", 48000, 44100, {.half_width = 5}, 147},
      {"no rational phases", 44101, 48000, {}, 0},
  };
  const std::vector<float> input = noise(6000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Resampler r = Resampler::create(c.in, c.out, ResampleGain::ratio, c.params).value();
    EXPECT_EQ(r.phases(), c.phases);
    const std::vector<float> out = resample(r, input).value();
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float ref = resample_sample_at(r, input, static_cast<double>(i) / r.ratio());
      if (c.phases == 0) {
        ASSERT_EQ(out[i], ref) << i;
      } else {
        ASSERT_NEAR(out[i], ref, 2e-5) << i;
      }
    }
  }
}

TEST(Resampler, RangeRewritesOnlyWhatTheStretchReaches) {
  struct Case {
    const char* name;
    std::uint32_t in, out;
    std::size_t first, end;
    std::size_t lo, hi;  // rewritten outputs [lo, hi)
  };
  const Case cases[] = {
      {"equal rates", 48000, 48000, 1000, 1010, 967, 1043},
      {"near the start", 48000, 48000, 10, 12, 0, 45},
      {"near the end", 48000, 48000, 1990, 2000, 1957, 2000},
      // floor((1000 - 33) * 0.5) = 483, ceil((1010 + 33) * 0.5) = 522
      {"downsampling by two", 48000, 24000, 1000, 1010, 483, 522},
  };
  const std::vector<float> input = noise(2000, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Resampler r = make(c.in, c.out);
    const std::vector<float> full = resample(r, input).value();
    std::vector<float> out(full.size(), -7.0f);
    resample_range(r, input, out, c.first, c.end);
    for (std::size_t o = 0; o < out.size(); ++o) {
      if (o >= c.lo && o < c.hi) {
        ASSERT_EQ(out[o], full[o]) << o;
      } else {
        ASSERT_EQ(out[o], -7.0f) << o;
      }
    }
  }
}

TEST(Resampler, PositionsOutsideTheInputReadSilence) {
  const Resampler r = make(48000, 48000);
  const std::vector<float> input(100, 1.0f);
  EXPECT_EQ(resample_sample_at(r, input, -1000.0), 0.0f);
  EXPECT_EQ(resample_sample_at(r, input, 1e30), 0.0f);
  EXPECT_EQ(resample_sample_at(r, input, -1e30), 0.0f);
  EXPECT_EQ(resample_sample_at(r, {}, 3.0), 0.0f);
  EXPECT_EQ(resample_sample_at(r, input, std::nan("")),
            0.0f);  // no tap is at a distance below half_width
}

}  // namespace
}  // namespace nv
