/*
 * Checks the two steps that turn a row of neural salience into pitch candidates: picking up to
 * three peaks from the row, then merging those peaks with the period candidates YIN found. The
 * first tests feed hand-made rows to the peak picker. The last one fills in peaks directly, so the
 * merge rules are tested apart from the picking. Frequencies there are chosen to give round
 * periods: 441 Hz at 44100 Hz is exactly 100 samples.
 */
#include "analysis/pitch/fusion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace nv {
namespace {

// Each bump is a bell five bins wide, and overlapping bumps add up. Its centre gets exactly
// `height`, as exp(0) is 1, so tests can compare saliences without a tolerance.
std::vector<float> bump_row(std::initializer_list<std::pair<std::size_t, float>> bumps) {
  std::vector<float> row(kSalienceBins, 0.0f);
  for (auto [centre, height] : bumps) {
    for (int d = -2; d <= 2; ++d) {
      // Signed arithmetic lets a bump at bin 0 or 1 reach below the row and be skipped; an
      // unsigned index would wrap round.
      const auto j = static_cast<std::ptrdiff_t>(centre) + d;
      if (j >= 0 && j < static_cast<std::ptrdiff_t>(kSalienceBins)) {
        row[static_cast<std::size_t>(j)] += height * std::exp(-0.5f * d * d);
      }
    }
  }
  return row;
}

// Cents count from 10 Hz, so bin 0 at 32.70 Hz lies near 2051 cents.
TEST(SaliencePeaks, BinLayout) {
  EXPECT_NEAR(10.0 * std::exp2(salience_bin_cents(0) / 1200.0), 32.70, 0.01);
  EXPECT_NEAR(10.0 * std::exp2(salience_bin_cents(359) / 1200.0), 1975.5, 0.1);
}

TEST(SaliencePeaks, EmptyAndZeroRows) {
  for (const auto& row : {std::vector<float>{}, std::vector<float>(kSalienceBins, 0.0f)}) {
    const PitchPeaks p = salience_peaks(row);
    EXPECT_EQ(p.hz, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(p.salience, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(p.entropy, 1.0f);
  }
}

TEST(SaliencePeaks, WeightedMeanAndSpacing) {
  // One lopsided bump: the pitch follows the weighted mean of the nine bins.
  std::vector<float> row(kSalienceBins, 0.0f);
  row[100] = 1.0f;
  row[101] = 0.5f;
  row[99] = 0.1f;
  PitchPeaks p = salience_peaks(row);
  // The weights sum to 1.6, and the heavier upper neighbour pulls the mean above bin 100.
  const float mean = (salience_bin_cents(99) * 0.1f + salience_bin_cents(100) * 1.0f +
                      salience_bin_cents(101) * 0.5f) /
                     1.6f;
  EXPECT_NEAR(p.hz[0], 10.0f * std::exp2(mean / 1200.0f), 1e-3f);
  EXPECT_GT(p.hz[0], 10.0f * std::exp2(salience_bin_cents(100) / 1200.0f));
  // The salience is the peak bin's own height, not the 1.6 its neighbourhood sums to.
  EXPECT_EQ(p.salience[0], 1.0f);
  EXPECT_EQ(p.hz[1], 0.0f);
  EXPECT_GT(p.entropy, 0.0f);
  EXPECT_LT(p.entropy, 0.2f);

  // A second peak 4 bins away is never taken; one 5 bins away is.
  struct Case {
    const char* name;
    std::size_t second;
    bool taken;
  };
  for (const Case c : {Case{"4 bins", 204, false}, Case{"5 bins", 205, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> r(kSalienceBins, 0.0f);
    r[200] = 0.9f;
    // Both second bins are local maxima of equal height, so spacing alone decides.
    r[c.second] = 0.6f;
    p = salience_peaks(r);
    EXPECT_EQ(p.salience[0], 0.9f);
    EXPECT_EQ(p.salience[1], c.taken ? 0.6f : 0.0f);
  }

  // Bin 0 is a peak when it rises above the virtual zero to its left.
  std::vector<float> edge(kSalienceBins, 0.0f);
  edge[0] = 0.7f;
  edge[1] = 0.2f;
  EXPECT_EQ(salience_peaks(edge).salience[0], 0.7f);

  // Three strongest of four well-separated bumps, highest first.
  p = salience_peaks(bump_row({{50, 0.3f}, {120, 0.9f}, {200, 0.5f}, {300, 0.7f}}));
  EXPECT_EQ(p.salience, (std::array<float, 3>{0.9f, 0.7f, 0.5f}));
}

TEST(MergeNeuralCandidates, Rules) {
  const std::uint32_t sr = 44100;
  PitchPeaks peaks;
  // 445 Hz is about 16 cents above 441 Hz, close enough to count as the same pitch.
  peaks.hz = {441.0f, 330.0f, 445.0f};
  peaks.salience = {0.8f, 0.4f, 0.3f};
  {
    SCOPED_TRACE("replace_yin: the peaks alone, the third merged into the first");
    std::vector<PitchCandidate> c = {{50.0f, 0.01f}, {200.0f, 0.02f}};
    merge_neural_candidates(c, peaks, sr, FusionConfig{});
    ASSERT_EQ(c.size(), 2u);
    EXPECT_FLOAT_EQ(c[0].period, 100.0f);
    // The dip falls as salience rises: 0.05 + (1 - 0.8) * 0.5 = 0.15 here, and 0.35 for the peak
    // of salience 0.4.
    EXPECT_FLOAT_EQ(c[0].dip, 0.05f + 0.2f * 0.5f);
    EXPECT_FLOAT_EQ(c[1].period, sr / 330.0f);
    EXPECT_FLOAT_EQ(c[1].dip, 0.05f + 0.6f * 0.5f);
  }
  {
    SCOPED_TRACE("keep YIN: a candidate 1 semitone away snaps and stands for the peak");
    FusionConfig config;
    config.replace_yin = false;
    const float one_up = 100.0f / std::exp2(1.0f / 12.0f);
    std::vector<PitchCandidate> c = {{one_up, 0.12f}, {400.0f, 0.3f}};
    PitchPeaks single;
    single.hz = {441.0f, 0.0f, 0.0f};
    single.salience = {0.8f, 0.0f, 0.0f};
    merge_neural_candidates(c, single, sr, config);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_FLOAT_EQ(c[0].period, 100.0f);
    // Only the period moves. The dip stays at 0.12, below the 0.15 the peak would have brought.
    EXPECT_FLOAT_EQ(c[0].dip, 0.12f);
    EXPECT_FLOAT_EQ(c[1].period, 400.0f);  // two octaves away: untouched
  }
  {
    SCOPED_TRACE("a weak first peak adds and snaps nothing");
    FusionConfig config;
    config.replace_yin = false;
    // 105 samples is near enough to 100 to snap, so it is the low salience that prevents it.
    std::vector<PitchCandidate> c = {{105.0f, 0.2f}};
    PitchPeaks weak;
    weak.hz = {441.0f, 0.0f, 0.0f};
    weak.salience = {0.05f, 0.0f, 0.0f};
    merge_neural_candidates(c, weak, sr, config);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_FLOAT_EQ(c[0].period, 105.0f);
  }
  {
    SCOPED_TRACE("snapping off");
    FusionConfig config;
    config.replace_yin = false;
    config.snap_semitones = 0.0f;
    std::vector<PitchCandidate> c = {{105.0f, 0.2f}};
    PitchPeaks single;
    single.hz = {441.0f, 0.0f, 0.0f};
    single.salience = {0.9f, 0.0f, 0.0f};
    merge_neural_candidates(c, single, sr, config);
    ASSERT_EQ(c.size(), 2u);  // 0.84 semitones away: beyond the merge distance
    EXPECT_FLOAT_EQ(c[0].period, 105.0f);
    EXPECT_FLOAT_EQ(c[1].period, 100.0f);
  }
}

}  // namespace
}  // namespace nv
