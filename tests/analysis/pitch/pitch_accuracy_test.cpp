// Pitch accuracy of frame analysis plus the classic tracker on signals with a
// known f0, at the two common sample rates.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/pitch_test_signals.hpp"
#include "analysis/pitch/track.hpp"

namespace nv {
namespace {

// Holds raw counts so that several signals can be pooled by adding the fields before any ratio is
// taken. Accuracy divides by all voiced frames, not by the hits, so a missed frame lowers accuracy
// as well as recall and accuracy can't exceed recall. An empty class gives the ideal ratio, 1 or
// 0, instead of dividing by zero.
struct Score {
  std::size_t voiced = 0;       // scored frames with a true pitch
  std::size_t within = 0;       // ... tracked within 50 cents
  std::size_t voiced_hits = 0;  // ... tracked as voiced at all
  std::size_t unvoiced = 0;     // scored frames without a true pitch
  std::size_t false_alarm = 0;  // ... tracked as voiced
  double accuracy() const { return voiced ? double(within) / voiced : 1.0; }
  double recall() const { return voiced ? double(voiced_hits) / voiced : 1.0; }
  double false_alarms() const { return unvoiced ? double(false_alarm) / unvoiced : 0.0; }
};

// Frames within `margin` seconds of a voicing change or a pitch jump are not
// scored: there the truth itself is ambiguous for any windowed analysis.
Score score(const test::PitchSignal& s, const TrackedPitch& t, std::size_t hop, double margin) {
  // Signed, because the subtraction below may pass the start of the signal before it is clamped to
  // 0. With a margin of 0.03 s at 48000 Hz the reach is about 1440 samples to each side.
  const auto reach = static_cast<std::ptrdiff_t>(margin * s.sample_rate);
  std::vector<char> skip(s.f0.size(), 0);
  for (std::size_t i = 1; i < s.f0.size(); ++i) {
    // The truth holds one value per sample, so a glide or vibrato moves far less than 0.05 octave
    // (60 cents) per step and stays scored, while a leap from 196 to 392 Hz is a full octave and
    // is skipped. The logarithm never sees a zero: it is reached only when both neighbours are
    // voiced.
    const bool change = (s.f0[i] > 0) != (s.f0[i - 1] > 0) ||
                        (s.f0[i] > 0 && std::fabs(std::log2(s.f0[i] / s.f0[i - 1])) > 0.05);
    if (!change) continue;
    const auto lo = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(i) - reach);
    const auto hi = std::min<std::ptrdiff_t>(s.f0.size(), static_cast<std::ptrdiff_t>(i) + reach);
    for (auto k = lo; k < hi; ++k) skip[static_cast<std::size_t>(k)] = 1;
  }
  Score sc;
  for (std::size_t f = 0; f < t.pitch_hz.size(); ++f) {
    // Frame f is compared with the truth at sample f * hop, and frames that start beyond the truth
    // are left out of both classes.
    const std::size_t at = f * hop;
    if (at >= s.f0.size() || skip[at]) continue;
    const double truth = s.f0[at];
    const float got = t.pitch_hz[f];
    if (truth > 0) {
      ++sc.voiced;
      // NaN is the tracker's mark for an unvoiced frame. An octave error still counts as a voiced
      // hit but is 1200 cents off, so it lowers accuracy and leaves recall alone.
      if (!std::isnan(got)) {
        ++sc.voiced_hits;
        if (std::fabs(1200.0 * std::log2(got / truth)) <= 50.0) ++sc.within;
      }
    } else {
      ++sc.unvoiced;
      if (!std::isnan(got)) ++sc.false_alarm;
    }
  }
  return sc;
}

// Each recipe isolates one kind of pitch movement, so a failure under its trace name points at the
// kind that broke.
std::vector<test::SignalSpec> clean_set() {
  using test::Segment;
  return {
      {"steady tones",
       {{0.2}, {0.8, 82.4}, {0.3}, {0.8, 220.0}, {0.3}, {0.8, 660.0}, {0.3}, {0.8, 1000.0}, {0.2}}},
      {"vibrato",
       {{0.2}, {1.5, 330.0, 0.0, 60.0, 5.5}, {0.2}, {1.5, 110.0, 0.0, 40.0, 6.5}, {0.2}}},
      {"glides", {{0.2}, {1.5, 150.0, 600.0}, {0.2}, {1.5, 900.0, 70.0}, {0.2}}},
      {"octave leaps",
       {{0.2}, {0.4, 196.0}, {0.4, 392.0}, {0.4, 196.0}, {0.4, 392.0}, {0.4, 98.0}, {0.2}}},
      {"few harmonics", {{0.2}, {1.0, 300.0}, {0.2}, {1.0, 75.0}, {0.2}}, 3},
  };
}

// A single recipe may drop to 0.95 accuracy, but the frames of all recipes pooled at one rate must
// reach 0.98. Recall and false alarms are judged only on the pool.
TEST(PitchAccuracy, CleanSignalsAtBothRates) {
  for (std::uint32_t sr : {44100u, 48000u}) {
    Score total;
    for (const auto& recipe : clean_set()) {
      SCOPED_TRACE(recipe.name + " at " + std::to_string(sr));
      const test::PitchSignal s = test::make_signal(recipe, sr);
      auto frames = analyze_frames(s.samples, sr, FrameConfig{}, {});
      // The result is wrapped twice, so both layers must hold a value before the double
      // dereference below.
      ASSERT_TRUE(frames && *frames);
      const TrackedPitch t = track_pitch_plain(**frames, sr, TrackConfig{});
      const Score sc = score(s, t, (*frames)->hop, 0.03);
      std::printf("%-16s %5u Hz: accuracy %.4f recall %.4f false alarms %.4f (%zu frames)\n",
                  recipe.name.c_str(), sr, sc.accuracy(), sc.recall(), sc.false_alarms(),
                  sc.voiced + sc.unvoiced);
      EXPECT_GE(sc.accuracy(), 0.95);
      total.voiced += sc.voiced;
      total.within += sc.within;
      total.voiced_hits += sc.voiced_hits;
      total.unvoiced += sc.unvoiced;
      total.false_alarm += sc.false_alarm;
    }
    SCOPED_TRACE(sr);
    EXPECT_GE(total.accuracy(), 0.98);
    EXPECT_GE(total.recall(), 0.98);
    EXPECT_LE(total.false_alarms(), 0.02);
  }
}

TEST(PitchAccuracy, NoiseAndSilenceStayUnvoiced) {
  for (std::uint32_t sr : {44100u, 48000u}) {
    SCOPED_TRACE(sr);
    // Noise alone, then a tone in the same noise at 20 dB SNR.
    test::SignalSpec recipe{"noise then tone", {{1.0}, {1.0, 247.0}, {0.5}}, 10, 0.3, 20.0, 5};
    const test::PitchSignal s = test::make_signal(recipe, sr);
    auto frames = analyze_frames(s.samples, sr, FrameConfig{}, {});
    ASSERT_TRUE(frames && *frames);
    const TrackedPitch t = track_pitch_plain(**frames, sr, TrackConfig{});
    const Score sc = score(s, t, (*frames)->hop, 0.03);
    std::printf("noise %5u Hz: accuracy %.4f recall %.4f false alarms %.4f\n", sr, sc.accuracy(),
                sc.recall(), sc.false_alarms());
    EXPECT_GE(sc.accuracy(), 0.97);
    EXPECT_LE(sc.false_alarms(), 0.05);
  }
}

}  // namespace
}  // namespace nv
