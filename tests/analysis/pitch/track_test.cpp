#include "analysis/pitch/track.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/pitch/detail/track_costs.hpp"
#include "math/analysis_pool.hpp"

namespace nv {
namespace {

constexpr std::uint32_t kSr = 44100;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Frames built by hand: every frame at rms 1, flatness 0.
struct Frames {
  std::vector<std::vector<PitchCandidate>> lists;
  std::vector<float> rms;
  std::vector<float> flatness;
  void add(std::size_t count, std::vector<PitchCandidate> list, float level = 1.0f,
           float flat = 0.0f) {
    for (std::size_t i = 0; i < count; ++i) {
      lists.push_back(list);
      rms.push_back(level);
      flatness.push_back(flat);
    }
  }
  FrameAnalysis analysis() const {
    FrameAnalysis a;
    a.candidates = CandidateLists::from_lists(lists);
    a.rms = rms;
    a.flatness = flatness;
    a.hop = 110;
    return a;
  }
};

PitchCandidate at_hz(double hz, float dip) {
  return {static_cast<float>(kSr / hz), dip};
}

TEST(TrackCosts, JumpAndOctaveTerms) {
  const TrackConfig config;
  const detail::TrackCosts costs(config);
  struct Jump {
    const char* name;
    double semitones;
    float cost;
  };
  for (const Jump& j : {Jump{"free", 0.4, 0.0f}, Jump{"one semitone", 1.0, 0.6f * 0.02f},
                        Jump{"exactly 3: no surcharge", 3.0, 2.6f * 0.02f},
                        Jump{"3.01: surcharge", 3.01, 2.61f * 0.02f + 0.15f}}) {
    SCOPED_TRACE(j.name);
    EXPECT_NEAR(costs.jump_cost(j.semitones), j.cost, 1e-6f);
  }
  // Twice the reference period costs one octave of bias; shorter periods none.
  EXPECT_FLOAT_EQ(costs.candidate_cost({200.0f, 0.1f}, 100.0f, 0.0f), 0.1f + 0.12f);
  EXPECT_FLOAT_EQ(costs.candidate_cost({100.0f, 0.1f}, 100.0f, 0.0f), 0.1f);
  EXPECT_FLOAT_EQ(costs.candidate_cost({50.0f, 0.1f}, 100.0f, 0.3f), 0.4f);
}

TEST(TrackPitch, SteadyToneWithAQuietFrame) {
  Frames f;
  f.add(30, {at_hz(441.0, 0.05f), at_hz(220.5, 0.06f)});
  f.add(1, {at_hz(441.0, 0.05f)}, 0.009f);  // 41 dB below the loudest frame
  f.add(30, {at_hz(441.0, 0.05f), at_hz(220.5, 0.06f)});
  const TrackedPitch t = track_pitch_plain(f.analysis(), kSr, TrackConfig{});
  ASSERT_EQ(t.pitch_hz.size(), 61u);
  for (std::size_t i = 0; i < 61; ++i) {
    SCOPED_TRACE(i);
    if (i == 30) {
      EXPECT_TRUE(std::isnan(t.pitch_hz[i]));
      EXPECT_EQ(t.confidence[i], 0.0f);
      EXPECT_TRUE(std::isnan(t.filled_hz[i]));
    } else {
      EXPECT_FLOAT_EQ(t.pitch_hz[i], 441.0f);
      EXPECT_FLOAT_EQ(t.confidence[i], 0.95f);
      EXPECT_FLOAT_EQ(t.filled_hz[i], 441.0f);
    }
  }
}

TEST(TrackPitch, FrameDecisions) {
  // One frame: voicing costs the switch (0.25) plus the candidate's emission.
  // Over two frames the back-pointers decide the first frame: candidates a
  // fifth of a semitone apart jump for free, so every way in costs the same.
  struct Case {
    const char* name;
    std::vector<std::vector<PitchCandidate>> frames;  // the candidates of each frame
    float flatness;
    TrackConfig config;
    std::vector<float> want_hz;  // per frame; NaN: unvoiced
  };
  TrackConfig tie;
  tie.unvoiced_cost = 0.5f;
  TrackConfig no_bias;
  no_bias.octave_down_bias = 0.0f;
  const std::vector<PitchCandidate> near_pair = {{100.0f, 0.01f}, {101.0f, 0.01f}};
  const std::vector<PitchCandidate> steady = {at_hz(441.0, 0.05f), at_hz(300.0, 0.5f)};
  TrackConfig no_octave_context;
  no_octave_context.octave.enabled = false;
  const Case cases[] = {
      {"clean candidate voices", {{at_hz(441.0, 0.05f)}}, 0.0f, {}, {441.0f}},
      {"noisy frame: candidate 0.3 dearer, unvoiced 0.3 cheaper",
       {{at_hz(441.0, 0.05f)}},
       0.5f,
       {},
       {kNaN}},
      {"unvoiced wins a tie", {{{100.0f, 0.25f}}}, 0.0f, tie, {kNaN}},
      {"equal candidates: the lower state",
       {{{100.0f, 0.01f}, {150.0f, 0.01f}}},
       0.0f,
       no_bias,
       {kSr / 100.0f}},
      {"octave-down bias picks the shorter period",
       {{{200.0f, 0.01f}, {100.0f, 0.05f}}},
       0.0f,
       {},
       {kSr / 100.0f}},
      {"equal ways into a voiced frame: the lower predecessor",
       {near_pair, near_pair},
       0.0f,
       no_bias,
       {kSr / 100.0f, kSr / 100.0f}},
      {"equal ways into an unvoiced frame: the lower predecessor",
       {near_pair, near_pair, near_pair, {}},
       0.0f,
       no_bias,
       {kSr / 100.0f, kSr / 100.0f, kSr / 100.0f, kNaN}},
      // Into the octave frame, its candidate is the cheaper state (0.382 +
      // 0.1 against 0.32 + 0.25); out of it, the way back costs 0.382 from
      // the candidate and 0.25 from the unvoiced state, so only the frame
      // after it decides it.
      {"a lone octave frame between steady ones: decided by the frame after it",
       {steady, steady, {at_hz(882.0, 0.1f)}, steady, steady},
       0.0f,
       no_octave_context,
       {441.0f, 441.0f, kNaN, 441.0f, 441.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames f;
    for (const auto& list : c.frames) f.add(1, list, 1.0f, c.flatness);
    const TrackedPitch t = track_pitch_plain(f.analysis(), kSr, c.config);
    ASSERT_EQ(t.pitch_hz.size(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(i);
      if (std::isnan(c.want_hz[i])) {
        EXPECT_TRUE(std::isnan(t.pitch_hz[i]));
        // Unvoiced: 1 - the first candidate's dip.
        if (!c.frames[i].empty()) {
          EXPECT_FLOAT_EQ(t.confidence[i], 1.0f - c.frames[i][0].dip);
        }
      } else {
        EXPECT_FLOAT_EQ(t.pitch_hz[i], c.want_hz[i]);
      }
    }
  }
}

TEST(TrackPitch, EmptyInputGivesEmptyArrays) {
  const TrackedPitch t = track_pitch_plain(FrameAnalysis{}, kSr, TrackConfig{});
  EXPECT_TRUE(t.pitch_hz.empty());
  EXPECT_TRUE(t.confidence.empty());
  EXPECT_TRUE(t.filled_hz.empty());
}

TEST(TrackPitch, FilledCarriesTheBestCandidateThroughUnvoicedFrames) {
  Frames f;
  f.add(20, {at_hz(441.0, 0.05f)});
  // Too weak to voice; of two equally weak candidates the first fills.
  f.add(20, {at_hz(330.0, 0.55f), at_hz(300.0, 0.55f)});
  f.add(20, {at_hz(441.0, 0.05f)});
  TrackConfig no_bias;  // the two candidates cost the same
  no_bias.octave_down_bias = 0.0f;
  const TrackedPitch t = track_pitch_plain(f.analysis(), kSr, no_bias);
  for (std::size_t i = 20; i < 40; ++i) {
    EXPECT_TRUE(std::isnan(t.pitch_hz[i]));
    EXPECT_NEAR(t.filled_hz[i], 330.0f, 1e-2f);
    EXPECT_FLOAT_EQ(t.confidence[i], 0.45f);
  }
  EXPECT_FLOAT_EQ(t.filled_hz[5], t.pitch_hz[5]);
}

TEST(TrackPitch, GuideVoicingAndCandidates) {
  // 1: a guide with confidence 0 lowers the unvoiced cost by
  //    weight 2 * midpoint 0.5 * 2 * doubt (0.25 for a dip of 0.05).
  {
    Frames f;
    f.add(1, {at_hz(441.0, 0.05f)});
    PitchGuide g{{kNaN}, {0.0f}};
    EXPECT_FALSE(std::isnan(track_pitch_plain(f.analysis(), kSr, {}).pitch_hz[0]));
    const TrackedPitch t = track_pitch(f.analysis(), kSr, {}, &g, std::nullopt);
    EXPECT_TRUE(std::isnan(t.pitch_hz[0]));
  }
  // 2: a confident guide with no candidate near it adds its period (dip 0.6).
  {
    Frames f;
    f.add(10, {});
    PitchGuide g{std::vector<float>(10, 300.0f), std::vector<float>(10, 0.9f)};
    TrackConfig config;
    config.speech_max_sustained_share = 0.0f;
    const TrackedPitch t = track_pitch(f.analysis(), kSr, config, &g, std::nullopt);
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_NEAR(t.pitch_hz[i], 300.0f, 1e-3f);
      EXPECT_FLOAT_EQ(t.confidence[i], 0.4f);
    }
  }
  // 3: in full fusion without swiftf0_candidates no guide candidate is added.
  {
    Frames f;
    f.add(10, {});
    PitchGuide g{std::vector<float>(10, 300.0f), std::vector<float>(10, 0.9f)};
    TrackConfig config;
    config.fusion.speech_only = false;
    const std::vector<PitchPeaks> fcpe(5);  // no peaks
    const TrackedPitch t = track_pitch(f.analysis(), kSr, config, &g, std::span(fcpe));
    for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(std::isnan(t.pitch_hz[i]));
  }
}

TEST(TrackPitch, SpeechGuideSwitchesThePrior) {
  const std::size_t n = 400;
  Frames f;
  f.add(n, {});
  auto guide_with = [&](bool jumpy) {
    PitchGuide g{std::vector<float>(n), std::vector<float>(n, 0.9f)};
    for (std::size_t i = 0; i < n; ++i) {
      g.pitch_hz[i] = (jumpy && (i / 10) % 2 == 1) ? 300.0f : 200.0f;
    }
    return g;
  };
  const PitchGuide speech = guide_with(true);  // runs of 25 ms: nothing steady
  const PitchGuide held = guide_with(false);
  const float hop_s = 110.0f / kSr;
  EXPECT_FLOAT_EQ(sustained_share(speech, hop_s, 1.0f, 0.2f).share, 0.0f);
  EXPECT_FLOAT_EQ(sustained_share(held, hop_s, 1.0f, 0.2f).share, 1.0f);
  EXPECT_FLOAT_EQ(sustained_share(held, hop_s, 1.0f, 0.2f).voiced_frames, 400.0f);

  // The speech values give the guide candidate a dip of 0.3 instead of 0.6.
  const TrackedPitch s = track_pitch(f.analysis(), kSr, {}, &speech, std::nullopt);
  const TrackedPitch h = track_pitch(f.analysis(), kSr, {}, &held, std::nullopt);
  EXPECT_FLOAT_EQ(s.confidence[5], 0.7f);
  EXPECT_FLOAT_EQ(h.confidence[5], 0.4f);
}

TEST(SustainedShare, RunsAndVoicing) {
  // Runs of 5, 3 and 6 voiced frames (hop 0.01 s, shortest run 0.04 s = 4
  // frames); a confidence below 0.5 or a NaN pitch is unvoiced.
  PitchGuide g;
  auto push = [&](float hz, float conf, int count) {
    for (int i = 0; i < count; ++i) {
      g.pitch_hz.push_back(hz);
      g.confidence.push_back(conf);
    }
  };
  push(220.0f, 0.9f, 5);
  push(kNaN, 0.9f, 2);
  push(220.0f, 0.9f, 3);
  push(220.0f, 0.4f, 1);
  push(220.0f, 0.9f, 3);
  push(330.0f, 0.9f, 3);  // 7 semitones away: a new run of 3
  const SustainedShare s = sustained_share(g, 0.01f, 1.0f, 0.04f);
  EXPECT_FLOAT_EQ(s.voiced_frames, 14.0f);
  EXPECT_FLOAT_EQ(s.share, 5.0f / 14.0f);
  EXPECT_FLOAT_EQ(sustained_share(PitchGuide{}, 0.01f, 1.0f, 0.04f).voiced_frames, 1.0f);

  // The shortest run is 0.2 s over the hop, in 32 bits: 80 frames at
  // 48 kHz (a hop of 120 samples) and 81 at 44.1 kHz (110 samples).
  struct Case {
    const char* name;
    double sample_rate;
    double hop;
    int run;
    float want;
  };
  const Case cases[] = {
      {"48000, 80 frames", 48000, 120, 80, 1.0f},
      {"48000, 79 frames", 48000, 120, 79, 0.0f},
      {"44100, 81 frames", 44100, 110, 81, 1.0f},
      {"44100, 80 frames", 44100, 110, 80, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g = {};
    push(220.0f, 0.9f, c.run);
    const auto hop_seconds = static_cast<float>(c.hop / c.sample_rate);
    EXPECT_FLOAT_EQ(sustained_share(g, hop_seconds, 1.0f, 0.2f).share, c.want);
  }
}

TEST(TrackPitch, FcpeFramesAreResampledOntoTheAnalysisGrid) {
  // FCPE pitch rising 20 cents per 10 ms frame; in full fusion with
  // replace_yin the tracked pitch is the resampled FCPE pitch.
  const std::size_t n = 200;
  Frames f;
  f.add(n, {at_hz(100.0, 0.05f)});
  std::vector<PitchPeaks> fcpe(60);
  for (std::size_t k = 0; k < fcpe.size(); ++k) {
    fcpe[k].hz = {static_cast<float>(200.0 * std::exp2(20.0 * k / 1200.0)), 0.0f, 0.0f};
    fcpe[k].salience = {0.9f, 0.0f, 0.0f};
    fcpe[k].entropy = 0.2f;
  }
  PitchGuide g{std::vector<float>(n, kNaN), std::vector<float>(n, 0.0f)};
  TrackConfig config;
  config.fusion.speech_only = false;
  config.octave.enabled = false;
  const TrackedPitch t = track_pitch(f.analysis(), kSr, config, &g, std::span(fcpe));
  for (std::size_t i : {0u, 1u, 37u, 100u, 150u, 199u}) {
    SCOPED_TRACE(i);
    const double position = (i * 110.0 / kSr + 0.009 - 0.005) / 0.01;
    const double k = std::floor(position);
    const double want = 200.0 * std::exp2(20.0 * position / 1200.0);
    ASSERT_GE(k, 0.0);
    EXPECT_NEAR(t.pitch_hz[i], want, want * 1e-5);
  }
}

// Bit patterns, so that NaN frames compare equal.
std::vector<std::uint32_t> bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
  return out;
}

TEST(TrackPitch, FramesWithoutCandidatesSeparateTheDecoding) {
  // Over 5000 frames, two candidates an octave apart, in blocks where one
  // or the other is clearly the better or both are weak, with dips that
  // change from frame to frame: the path turns on the frames before and
  // after it. Some frames have no candidate, among them the first, the
  // last, a pair on either side of the 2048-frame boundary of the tracker's
  // jobs and a run of three. Decoded whole on pools of 1 and 5 threads,
  // every frame is as in the piece up to and including the frame without
  // candidates that ends it, decoded alone.
  const std::vector<std::size_t> silent = {0, 700, 701, 702, 2047, 2048, 3000, 4999};
  Frames whole;
  std::uint32_t seed = 12345;
  auto next = [&seed](float scale) {
    seed = seed * 1664525u + 1013904223u;
    return scale * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  std::size_t block_kind = 0;
  for (std::size_t i = 0; i < 5000; ++i) {
    if (i % 37 == 0) block_kind = static_cast<std::size_t>(next(3.0f));
    if (std::find(silent.begin(), silent.end(), i) != silent.end()) {
      whole.add(1, {});
      continue;
    }
    const float good = 0.03f + next(0.1f);
    const float weak = 0.35f + next(0.2f);
    const float high = block_kind == 0 ? good : weak;
    const float low = block_kind == 1 ? good : 0.35f + next(0.2f);
    whole.add(1, {at_hz(441.0, high), at_hz(220.5, low)});
  }
  TrackConfig config;
  config.octave.enabled = false;

  TrackedPitch pieces;
  std::size_t first = 0;
  for (std::size_t end : silent) {
    Frames piece;
    for (std::size_t i = first; i <= end; ++i) piece.add(1, whole.lists[i]);
    const TrackedPitch t = track_pitch_plain(piece.analysis(), kSr, config);
    pieces.pitch_hz.insert(pieces.pitch_hz.end(), t.pitch_hz.begin(), t.pitch_hz.end());
    pieces.confidence.insert(pieces.confidence.end(), t.confidence.begin(), t.confidence.end());
    pieces.filled_hz.insert(pieces.filled_hz.end(), t.filled_hz.begin(), t.filled_hz.end());
    first = end + 1;
  }
  // The fixture's paths do turn: all three states are taken often.
  std::size_t low_frames = 0;
  std::size_t unvoiced_frames = 0;
  for (float hz : pieces.pitch_hz) {
    low_frames += hz < 300.0f ? 1 : 0;
    unvoiced_frames += std::isnan(hz) ? 1 : 0;
  }
  EXPECT_GT(low_frames, 500u);
  EXPECT_GT(unvoiced_frames, 500u);
  EXPECT_GT(5000u - low_frames - unvoiced_frames, 500u);

  for (std::size_t threads : {1u, 5u}) {
    SCOPED_TRACE(threads);
    auto pool = AnalysisPool::build(threads);
    ASSERT_TRUE(pool);
    const TrackedPitch t =
        pool->install([&] { return track_pitch_plain(whole.analysis(), kSr, config); });
    EXPECT_EQ(bits(t.pitch_hz), bits(pieces.pitch_hz));
    EXPECT_EQ(bits(t.confidence), bits(pieces.confidence));
    EXPECT_EQ(bits(t.filled_hz), bits(pieces.filled_hz));
  }

  // A cost that is not finite does not shift to 0 in a frame without
  // candidates, so what follows is decoded on from it: with an unvoiced
  // state that cannot be paid for, every frame after the first such frame
  // is left unvoiced, as frame after frame.
  TrackConfig unpayable = config;
  unpayable.unvoiced_cost = std::numeric_limits<float>::infinity();
  Frames gap;
  gap.add(3, {at_hz(441.0, 0.05f)});
  gap.add(1, {});
  gap.add(3, {at_hz(441.0, 0.05f)});
  const TrackedPitch u = track_pitch_plain(gap.analysis(), kSr, unpayable);
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::isnan(u.pitch_hz[i]), i >= 3);
  }
}

TEST(TrackPitch, TooManyCandidatesForTheBackPointers) {
  Frames f;
  f.add(3, {at_hz(441.0, 0.05f)});
  std::vector<PitchCandidate> crowd(70000, {400.0f, 0.5f});
  crowd[0] = at_hz(441.0, 0.04f);
  f.add(1, crowd);
  f.add(3, {at_hz(441.0, 0.05f)});
  const TrackedPitch t = track_pitch_plain(f.analysis(), kSr, {});
  for (float hz : t.pitch_hz) EXPECT_FLOAT_EQ(hz, 441.0f);
}

}  // namespace
}  // namespace nv
