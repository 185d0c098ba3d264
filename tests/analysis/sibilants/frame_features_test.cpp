// The fifteen sibilant frame features and the frame model's probabilities.

#include "analysis/sibilants/frame_features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/sibilants/detail/frame_math.hpp"
#include "analysis/sibilants/track_fixture.hpp"
#include "math/analysis_pool.hpp"

namespace nv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The frame loops' max and min give the library's std::fmax and std::fmin:
// signed zeros either way round (equal, of either sign), NaN on either side
// or both, infinities, a subnormal.
TEST(SibilantFrameFeatures, MaxAndMinAreTheLibrarys) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, -3.5f, kInf, -kInf, kNaN, -kNaN};
  const auto same = [](float x, float y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  for (float a : values) {
    for (float b : values) {
      SCOPED_TRACE(testing::Message() << a << " " << b);
      EXPECT_TRUE(same(detail::max_nan(a, b), std::fmax(a, b))) << detail::max_nan(a, b);
      EXPECT_TRUE(same(detail::min_nan(a, b), std::fmin(a, b))) << detail::min_nan(a, b);
    }
  }
}

TEST(SibilantFrameFeatures, EdgeCases) {
  const SibilantConfig config = default_sibilant_config();
  EXPECT_TRUE(sibilant_frame_features(PitchTrack{}, config).empty());

  PitchTrack t = test::phrase_track(200);
  auto rows = sibilant_frame_features(t, config);
  ASSERT_EQ(rows.size(), 200u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const float hz = t.pitch_hz[i];
    EXPECT_EQ(rows[i][6], hz > 0.0f ? 1.0f : 0.0f);  // NaN and 0 are unvoiced
    EXPECT_FLOAT_EQ(rows[i][0], 20.0f * std::log10(t.rms[i] + 1e-9f));
    EXPECT_LE(rows[i][1], 0.0f);
    EXPECT_EQ(rows[i][7], t.zcr[i]);
  }
  EXPECT_EQ(rows[0][10], 0.0f);  // the "before" windows are empty at frame 0
  EXPECT_EQ(rows[0][12], 0.0f);

  t.zcr.resize(10);  // too short: feature 7 is 0 everywhere
  for (const auto& r : sibilant_frame_features(t, config)) ASSERT_EQ(r[7], 0.0f);

  for (float& hz : t.pitch_hz) hz = kNaN;  // no voice: no voiced share
  for (const auto& r : sibilant_frame_features(t, config)) ASSERT_EQ(r[14], 0.0f);

  PitchTrack one = test::phrase_track(1);
  ASSERT_EQ(sibilant_frame_features(one, config).size(), 1u);
  one.flux.clear();  // shorter than the pitch list: invalid input, no rows
  EXPECT_TRUE(sibilant_frame_features(one, config).empty());
}

// The three window means (the noisiness ratio before and after, the
// voiced share around) of every frame are the means written out, bit for
// bit, whether a frame's windows are whole or clipped at either end, in
// order or on the pool; a ratio list shorter than the levels is read only
// as far as it goes.
TEST(SibilantFrameFeatures, WindowMeansAreTheMeansInOrder) {
  const auto mean = [](const std::vector<float>& v, std::size_t lo, std::size_t hi) {
    if (hi <= lo) return 0.0f;
    float sum = 0.0f;
    for (std::size_t k = lo; k < hi; ++k) sum += v[k];
    return sum / static_cast<float>(hi - lo);
  };
  struct Case {
    const char* name;
    std::size_t frames;
    std::size_t ratios;  // entries of high_ratio kept (the rest cut off)
    bool parallel;
  };
  const Case cases[] = {{"a long phrase in order", 3001, 3001, false},
                        {"a long phrase on the pool", 5003, 5003, true},
                        {"shorter than the windows", 30, 30, false},
                        {"a ratio list shorter than the levels", 400, 390, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PitchTrack t = test::phrase_track(c.frames);
    for (std::size_t i = 0; i < t.high_ratio.size(); ++i)
      t.high_ratio[i] += 1e-3f * static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    // The pitch list decides the rows; the ratios may stop short of the levels.
    t.pitch_hz.resize(std::min(c.frames, c.ratios));
    t.high_ratio.resize(c.ratios);
    SibilantConfig config = default_sibilant_config();
    config.parallel_frames = c.parallel;
    const auto pool = analysis_thread_pool();
    const auto rows = sibilant_frame_features(t, config);
    const std::size_t frames = t.pitch_hz.size();
    ASSERT_EQ(rows.size(), frames);
    const double fps = static_cast<double>(t.sample_rate) / static_cast<double>(t.hop);
    const auto count = [&](double ms) { return detail::nearest_count(ms / 1000.0 * fps); };
    const std::size_t c0 = count(config.context_ms.first), c1 = count(config.context_ms.second);
    const std::size_t v = count(config.voicing_ms);
    const std::size_t nh = std::min(t.rms.size(), t.high_ratio.size());
    std::vector<float> voiced(frames);
    for (std::size_t i = 0; i < frames; ++i) voiced[i] = t.pitch_hz[i] > 0.0f ? 1.0f : 0.0f;
    const auto clip = [](std::size_t x, std::size_t n) { return std::min(x, n); };
    for (std::size_t i = 0; i < frames; ++i) {
      SCOPED_TRACE(i);
      const float before =
          mean(t.high_ratio, clip(i > c1 ? i - c1 : 0, nh), clip(i > c0 ? i - c0 : 0, nh));
      const float after = mean(t.high_ratio, clip(i + c0, nh), clip(i + c1, nh));
      const float around = mean(voiced, clip(i > v ? i - v : 0, frames), clip(i + v, frames));
      ASSERT_EQ(std::bit_cast<std::uint32_t>(rows[i][12]), std::bit_cast<std::uint32_t>(before));
      ASSERT_EQ(std::bit_cast<std::uint32_t>(rows[i][13]), std::bit_cast<std::uint32_t>(after));
      ASSERT_EQ(std::bit_cast<std::uint32_t>(rows[i][14]), std::bit_cast<std::uint32_t>(around));
    }
  }
}

TEST(SibilantFrameFeatures, WindowsAndNormalisation) {
  // 10 frames at 100 frames per second: slope s = 5, loud (5, 15), context
  // (3, 10), voicing 10 with the defaults.
  PitchTrack t;
  t.hop = 480;
  t.sample_rate = 48000;
  for (int i = 0; i < 10; ++i) {
    t.pitch_hz.push_back(i < 5 ? 200.0f : 0.0f);
    t.confidence.push_back(0.5f);
    t.rms.push_back(i == 9 ? 1.0f : 0.1f);
    t.flatness.push_back(0.0f);
    t.high_ratio.push_back(static_cast<float>(i));
    t.flux.push_back(static_cast<float>(i + 1));  // the 90th percentile entry is 9
  }
  const auto rows = sibilant_frame_features(t, default_sibilant_config());
  EXPECT_FLOAT_EQ(rows[3][4], 4.0f / (9.0f + 1e-9f));
  EXPECT_NEAR(rows[3][8], 0.0f, 1e-7f);                   // log-odds of 0.5
  EXPECT_FLOAT_EQ(rows[3][9], rows[8][0] - rows[0][0]);   // t + 5 and t - 5 clamped to 0
  EXPECT_FLOAT_EQ(rows[3][11], rows[9][0] - rows[3][0]);  // loudest in [8, 18)
  EXPECT_EQ(rows[3][10], 0.0f);                           // [-12, -2): empty
  EXPECT_FLOAT_EQ(rows[9][12], 2.5f);  // mean high ratio of [-1, 6) cut to frames 0..5
  EXPECT_FLOAT_EQ(rows[0][13], 6.0f);  // mean of frames 3..9
  EXPECT_FLOAT_EQ(rows[0][14], 0.5f);  // voiced share of frames 0..9
}

TEST(SibilantFrameFeatures, PoolRowsEqualRowsInOrder) {
  const PitchTrack t = test::phrase_track(5000);
  SibilantConfig config = default_sibilant_config();
  config.parallel_frames = false;
  const auto in_order = sibilant_frame_features(t, config);
  config.parallel_frames = true;
  std::vector<SibilantFrameRow> parallel;
  if (auto pool = analysis_thread_pool())
    parallel = pool->install([&] { return sibilant_frame_features(t, config); });
  else
    parallel = sibilant_frame_features(t, config);
  EXPECT_EQ(parallel, in_order);
}

TEST(SibilantFrameProbabilities, FromTheFrameModelOrNone) {
  const PitchTrack t = test::phrase_track(100);
  SibilantConfig config = default_sibilant_config();
  config.frame_model = TreeEnsemble{};
  EXPECT_TRUE(sibilant_frame_probabilities(t, config).empty());  // segmentation's rule mask then
  // Voiced frames score -2, unvoiced ones +2.
  config.frame_model.tree_roots = {0};
  config.frame_model.tree_nodes = {{6, 0.5f, 1, 2, 0}, {-1, 0, 0, 0, 2}, {-1, 0, 0, 0, -2}};
  const auto p = sibilant_frame_probabilities(t, config);
  ASSERT_EQ(p.size(), 100u);
  for (std::size_t i = 0; i < p.size(); ++i)
    EXPECT_FLOAT_EQ(p[i], logistic(t.pitch_hz[i] > 0.0f ? -2.0f : 2.0f)) << i;
}

}  // namespace
}  // namespace nv
