// Neural pitch estimation and the SwiftF0 octave check, on generated graphs
// whose pitch output is the position of each frame's first sample.
#include "analysis/pitch/neural_pitch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "analysis/pitch/swiftf0_octave.hpp"
#include "nn/test_graphs.hpp"

namespace nv {
namespace {

using test::load_graph;

// Returning true lets a run go on; false asks it to stop.
const auto keep_going = [](float) { return true; };

// Each sample holds its own index, so a frame's pitch tells where in the audio it was read. Floats
// hold whole numbers exactly up to 2^24, well above the 2.4 million samples used below.
std::vector<float> positions(std::size_t n) {
  std::vector<float> x(n);
  std::iota(x.begin(), x.end(), 0.0f);
  return x;
}

TEST(SwiftF0Chunked, PiecesOfSixtySecondsJoinOnTheGrid) {
  NetModel model = load_graph("swiftf0");
  const std::uint32_t rate = 16000;
  // 150 s make pieces of 60, 60 and 30 s, and 2400000 / 256 = 9375 frames.
  std::vector<float> x = positions(150 * rate);
  std::vector<float> fractions;
  auto out = run_swiftf0_chunked(model, x, rate, 1, [&](float f) {
    fractions.push_back(f);
    return true;
  });
  ASSERT_EQ(out.status, NeuralStatus::done);
  ASSERT_EQ(out.frames.pitch.size(), 150u * rate / 256);
  // Pieces 2 and 3 start half a second early and drop 31 frames (31.25
  // would be exact), so their frames sit 64 samples early.
  for (std::size_t j = 0; j < out.frames.pitch.size(); ++j) {
    // Frame 3750 is the first of piece 2, which starts at sample 952000. Dropping 31 frames (7936
    // samples) leads to 959936, 64 short of 960000. Piece 3 starts from its own position, so the
    // offset stays 64 and does not grow.
    float expected = float(256 * j) - (j >= 3750 ? 64.0f : 0.0f);
    ASSERT_EQ(out.frames.pitch[j], expected) << "frame " << j;
  }
  // Three pieces must give more than three reports, so one report for each piece would not pass.
  ASSERT_GT(fractions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_FLOAT_EQ(fractions.back(), 1.0f);

  // Eight pieces at once: the same frames, one report after the batch.
  fractions.clear();
  // Eight is more than the three pieces, so all of them fit in one batch.
  auto batch = run_swiftf0_chunked(model, x, rate, 8, [&](float f) {
    fractions.push_back(f);
    return true;
  });
  ASSERT_EQ(batch.status, NeuralStatus::done);
  EXPECT_EQ(batch.frames.pitch, out.frames.pitch);
  EXPECT_EQ(fractions, std::vector<float>{1.0f});
}

// The start is given in samples at the input rate, here 60 s at 48 kHz. A chunk reads half a
// second of context on each side where there is audio, so the first gets it only at its end. The
// skipped frames are still in the chunk's output: the second has 3812 frames, the 31 to drop
// included.
TEST(SwiftF0Chunked, ChunkContextAtOtherRates) {
  NetModel model = load_graph("swiftf0");
  std::vector<float> x(150 * 48000, 0.25f);
  auto first = run_swiftf0_chunk(model, x, 48000, 0, keep_going);
  auto second = run_swiftf0_chunk(model, x, 48000, 60 * 48000, keep_going);
  ASSERT_EQ(first.status, NeuralStatus::done);
  ASSERT_EQ(second.status, NeuralStatus::done);
  EXPECT_EQ(first.skip, 0u);
  EXPECT_EQ(second.skip, 31u);
  // 60.5 s and 61 s of audio at 16 kHz.
  EXPECT_EQ(first.frames.pitch.size(), 60500u * 16 / 256);
  EXPECT_EQ(second.frames.pitch.size(), 61000u * 16 / 256);
}

TEST(SwiftF0Chunked, FailureAndStop) {
  std::vector<float> x = positions(16000);
  auto failed = run_swiftf0_chunked(load_graph("swiftf0_int"), x, 16000, 1, keep_going);
  EXPECT_EQ(failed.status, NeuralStatus::failed);
  // Stopping at the first report gives no partial frames.
  auto stopped =
      run_swiftf0_chunked(load_graph("swiftf0"), x, 16000, 1, [](float) { return false; });
  EXPECT_EQ(stopped.status, NeuralStatus::stopped);
  EXPECT_TRUE(stopped.frames.pitch.empty());
}

// Confidence is interpolated linearly even where the pitch jumps: 0.2 and 0.4 give 0.3 in both
// halfway cases. Only the pitch switches to the later frame, since a mean of 200 and 400 Hz would
// be a note neither frame heard.
TEST(SwiftF0Guide, ResamplingOntoAnalysisFrames) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    SwiftF0Frames frames;
    std::size_t frame;
    float pitch;
    float confidence;
  };
  // 16 kHz with a hop of 128: analysis frame i lies at 0.5 i SwiftF0 frames.
  const Case cases[] = {
      {"halfway between near pitches: geometric mean",
       {{200, 205}, {0.2f, 0.4f}},
       1,
       std::sqrt(200.0f * 205.0f),
       0.3f},
      {"halfway across a jump: the later frame", {{200, 400}, {0.2f, 0.4f}}, 1, 400, 0.3f},
      {"on a frame", {{200, 400}, {0.2f, 0.4f}}, 0, 200, 0.2f},
      {"past the end: the last frame", {{200, 205}, {0.2f, 0.4f}}, 9, 205, 0.4f},
      {"no frames", {{}, {}}, 3, nan, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PitchGuide g = guide_on_frames(c.frames, 16000, 128, 10, 0.0);
    // The guide has as many frames as asked for, even when there are no SwiftF0 frames to read.
    ASSERT_EQ(g.pitch_hz.size(), 10u);
    // NaN never equals itself, so it needs a check of its own.
    if (std::isnan(c.pitch))
      EXPECT_TRUE(std::isnan(g.pitch_hz[c.frame]));
    else
      EXPECT_FLOAT_EQ(g.pitch_hz[c.frame], c.pitch);
    EXPECT_FLOAT_EQ(g.confidence[c.frame], c.confidence);
  }
}

TEST(FcpeFrames, OnePeakSetPerFrame) {
  NetModel model = load_graph("fcpe");
  std::vector<float> x(4800, 0.0f);  // 0.1 s at 48 kHz
  auto frames = fcpe_pitch_frames_with(model, x, 48000);
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 11u);  // 1600 samples at 16 kHz / 160 + 1
  // Silence in, bins out: each row is 0, 1, ..., 359, whose only peak is
  // the last bin.
  std::vector<float> row(360);
  std::iota(row.begin(), row.end(), 0.0f);
  // The expected value comes from the peak picker itself, so this checks that the model's row
  // reaches it unchanged.
  EXPECT_EQ((*frames)[0], salience_peaks(row));
  EXPECT_FALSE(fcpe_pitch_frames_with(load_graph("fcpe_empty"), x, 48000).has_value());
}

TEST(OctaveCheck, ShiftAndAlignment) {
  // Four semitones up is 44100 * 2^(4/12) = 55562.5..., rounded to a whole rate. The ratio is
  // taken from the rounded rate, so it differs slightly from 2^(1/3).
  OctaveShift s = octave_shift(4.0, 44100);
  EXPECT_EQ(s.shifted_rate, 55563u);
  EXPECT_DOUBLE_EQ(s.ratio, 55563.0 / 44100.0);
  SwiftF0Frames second{std::vector<float>(200, 1.0f), std::vector<float>(200, 0.5f)};
  // Frame 100 of the first pass falls at 100 / 1.26 = 79.4 in the faster second pass, so it reads
  // frame 79. Alignment leaves the pitch as the second pass gave it, still raised by the ratio.
  second.pitch[79] = 7.0f;
  auto alt = align_octave_frames(second, s.ratio, 300);
  ASSERT_EQ(alt.size(), 300u);
  EXPECT_TRUE(alt[100].present);
  EXPECT_EQ(alt[100].pitch, 7.0f);
  EXPECT_FALSE(alt[299].present);  // round(299 / 1.26) = 237 is past the second pass
}

TEST(OctaveCheck, ReplacesOnlyConfidentDisagreements) {
  const double ratio = 55563.0 / 44100.0;
  struct Case {
    const char* name;
    float alt_pitch;
    float alt_confidence;
    float pitch;
    float confidence;
  };
  // Alternatives carry the raised pitch, about 554 Hz for a true 440 Hz, and the check divides the
  // ratio out before comparing.
  const float at_440 = static_cast<float>(440.0 * ratio);
  // The disagreement has to be more than the limit, so 600 cents against a limit of 600 keeps the
  // first reading.
  const float at_600_cents = static_cast<float>(220.0 * std::pow(2.0, 0.5) * ratio);
  const Case cases[] = {
      {"more confident octave", at_440, 0.9f, 440.0f, 0.9f},
      {"less confident octave", at_440, 0.3f, 220.0f, 0.4f},
      {"exactly 600 cents", at_600_cents, 0.9f, 220.0f, 0.4f},
      {"alternative at 0 Hz", 0.0f, 0.9f, 220.0f, 0.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OctaveAlternative> alts = {{true, c.alt_pitch, c.alt_confidence}};
    // A replacement brings its own confidence along with its pitch, so 0.4 becomes 0.9 in the
    // first case.
    auto out = apply_octave_check({{220.0f}, {0.4f}}, &alts, ratio, 600.0f);
    EXPECT_NEAR(out.pitch[0], c.pitch, 1e-3f);
    EXPECT_EQ(out.confidence[0], c.confidence);
  }
  // Without alternatives the first pass comes back as it was.
  auto unchanged = apply_octave_check({{220.0f}, {0.4f}}, nullptr, ratio, 600.0f);
  EXPECT_EQ(unchanged.pitch[0], 220.0f);
}

TEST(OctaveCheck, DoubtfulRegions) {
  NeuralConfig config;
  // Frames are confident at 0.9 except the listed ones, which 0.3 makes doubtful.
  auto first_with = [](std::initializer_list<std::size_t> doubtful) {
    SwiftF0Frames f{std::vector<float>(300, 220.0f), std::vector<float>(300, 0.9f)};
    for (std::size_t j : doubtful) f.confidence[j] = 0.3f;
    return f;
  };
  // With the default config no YIN candidates are needed for a region to be found.
  CandidateLists none;
  // Regions are half-open, and a doubtful frame is widened by 8 on each side: 100 gives 92 to 109
  // and 130 gives 122 to 139. The 13 frames between them are bridged, while the 83 frames left
  // between 100 and 200 in the next check are not.
  EXPECT_EQ(find_octave_regions(first_with({100, 130}), none, 40, 16000, config),
            (std::vector<OctaveRegion>{{92, 139}}));
  EXPECT_EQ(find_octave_regions(first_with({100, 200}), none, 40, 16000, config),
            (std::vector<OctaveRegion>{{92, 109}, {192, 209}}));
  // Widening is cut at the track's ends, 0 and 300.
  EXPECT_EQ(find_octave_regions(first_with({2, 299}), none, 40, 16000, config),
            (std::vector<OctaveRegion>{{0, 11}, {291, 300}}));
  auto nan_confidence = first_with({});
  // NaN has to count as doubtful, though a plain "less than" comparison with it is false.
  nan_confidence.confidence[50] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(find_octave_regions(nan_confidence, none, 40, 16000, config),
            (std::vector<OctaveRegion>{{42, 59}}));

  // With YIN confirmation: analysis frames of 40 samples at 16 kHz, so
  // SwiftF0 frame 100 covers analysis frames 640 .. 645.
  config.octave_alt_require_yin = true;
  // One SwiftF0 frame spans 256 / 40 = 6.4 analysis frames. 1300 lists reach past frame 1285, the
  // last one needed below.
  std::vector<std::vector<PitchCandidate>> lists(1300);
  lists[642] = {{16000.0f / 220.0f, 0.1f},
                {16000.0f / 440.0f, 0.12f}};  // an octave up, near-best dip
  // SwiftF0 frame 200 (analysis frames 1280 .. 1285): the octave's dip is
  // too far above the best one.
  lists[1282] = {{16000.0f / 220.0f, 0.1f}, {16000.0f / 440.0f, 0.4f}};
  auto candidates = CandidateLists::from_lists(lists);
  // Both frames are doubtful, so only the YIN dips can tell them apart.
  auto first = first_with({100, 200});
  EXPECT_EQ(find_octave_regions(first, candidates, 40, 16000, config),
            (std::vector<OctaveRegion>{{92, 109}}));
}

TEST(OctaveCheck, EveryArrangementRunsAndStops) {
  NetModel model = load_graph("swiftf0");
  std::vector<float> x(3 * 16000, 0.25f);
  CandidateLists none;
  struct Case {
    const char* name;
    bool together;
    bool runs_only;
  };
  const Case cases[] = {
      {"parallel", true, false}, {"sequential", false, false}, {"regions", false, true}};
  // A single pass without the check is the reference for all three arrangements.
  auto plain = run_swiftf0_chunked(model, x, 16000, 1, keep_going);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NeuralConfig config;
    config.passes_together = c.together;
    config.octave_check_runs_only = c.runs_only;
    std::vector<float> fractions;
    DetectProgress progress = [&](float f) {
      fractions.push_back(f);
      return true;
    };
    auto out = octave_checked_swiftf0(model, x, 16000, config, none, 40, progress);
    ASSERT_EQ(out.status, NeuralStatus::done);
    // Both passes are fully confident, so nothing is replaced.
    EXPECT_EQ(out.frames.pitch, plain.frames.pitch);
    ASSERT_FALSE(fractions.empty());
    // Only the range of the fractions is checked, not their order.
    for (float f : fractions) EXPECT_TRUE(f >= 0.0f && f <= 1.0f) << f;
    if (c.runs_only) {
      // The first pass accounts for the lower half of the progress.
      EXPECT_EQ(fractions.back(), 0.5f);  // no doubtful frame: no second pass
    }

    DetectProgress stop = [](float) { return false; };
    EXPECT_EQ(octave_checked_swiftf0(model, x, 16000, config, none, 40, stop).status,
              NeuralStatus::stopped);
  }
  // A failing first pass fails the whole estimate.
  NeuralConfig config;
  DetectProgress go = [](float) { return true; };
  EXPECT_EQ(
      octave_checked_swiftf0(load_graph("swiftf0_int"), x, 16000, config, none, 40, go).status,
      NeuralStatus::failed);
}

// The margin only gives the model context: a region of frames 100 to 120 returns exactly 20
// alternatives, none for the margin. At 16 kHz the region runs from 1.6 s to 1.92 s, well inside
// the 10 s of audio.
TEST(OctaveCheck, RegionPassReadsTheRegionWithItsMargin) {
  NetModel model = load_graph("swiftf0");
  std::vector<float> x(10 * 16000, 0.25f);
  OctaveShift shift = octave_shift(4.0, 16000);
  auto alt = run_octave_region(model, x, 16000, shift, {100, 120}, 0.5);
  ASSERT_TRUE(alt.has_value());
  ASSERT_EQ(alt->size(), 20u);
  for (const auto& a : *alt) EXPECT_TRUE(a.present);
  // A failed model gives no alternatives at all, not a list of absent ones.
  EXPECT_FALSE(run_octave_region(load_graph("swiftf0_int"), x, 16000, shift, {100, 120}, 0.5));
}

}  // namespace
}  // namespace nv
