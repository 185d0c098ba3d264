// The pitch stage's four modes with every fallback road and its provenance
// tag. Models live in once-per-process slots, so every case that depends on
// what a slot holds runs in a fresh child process.
#include "analysis/pitch/pitch_detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "nn/detail/model_slots.hpp"
#include "nn/models.hpp"
#include "nn/test_graphs.hpp"

namespace nv {
namespace {

constexpr std::uint32_t kRate = 16000;

// The phase comes from the sample index in double precision instead of a running sum, so no
// rounding builds up along the signal.
std::vector<float> tone(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = float(0.5 * std::sin(2.0 * std::numbers::pi * 220.0 * double(i) / kRate));
  return x;
}

// Aborts on failure because it must return a value, which the ASSERT macros don't allow. In a
// child process the abort also prevents exit code 0, so the parent test fails.
FrameAnalysis frames_of(const std::vector<float>& x) {
  auto fa = analyze_frames(x, kRate, FrameConfig{}, {});
  if (!fa || !fa->has_value()) std::abort();
  return std::move(**fa);
}

// What one detection left behind, reduced to the facts that tell one fallback road from another.
struct Road {
  std::string_view tag;
  std::size_t progress_calls = 0;
  bool same_as_classic = false;
  std::size_t frames = 0;
};

// Detects the same half second of tone twice, first with the requested tracker and a counting
// progress callback, then with the classic tracker and no callback. Comparing both curves shows
// whether the mode really fell back, independently of what its tag says.
Road run_mode(PitchTracker mode, bool fusion = true) {
  auto x = tone(kRate / 2);
  PitchStageConfig config;
  config.tracker = mode;
  config.track.fusion.enabled = fusion;
  Road road;
  // Returning true lets the detection go on; the stopping test below returns false instead.
  DetectProgress progress = [&](float) {
    ++road.progress_calls;
    return true;
  };
  auto track =
      detect_pitch_track(frames_of(x), x, kRate, Algorithm::melodic, nullptr, config, progress);
  if (!track) std::abort();
  // Copied after the fusion switch is set, so the two runs differ in the tracker alone.
  PitchStageConfig classic_config = config;
  classic_config.tracker = PitchTracker::yin_viterbi;
  auto classic =
      detect_pitch_track(frames_of(x), x, kRate, Algorithm::melodic, nullptr, classic_config, {});
  road.tag = track->tracker;
  road.frames = track->pitch_hz.size();
  // NaN is unequal to itself, so two unvoiced frames need their own clause. Voiced frames must
  // match exactly, with no tolerance, since a fallback is expected to give the classic result
  // itself.
  auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
  };
  road.same_as_classic = same(track->pitch_hz, classic->pitch_hz);
  return road;
}

// Must run inside the child, before the first detection there. A refused installation aborts, so
// the case can't go on with an empty slot and pass by falling back.
void install(detail::ModelSlotId slot, const char* graph) {
  if (!detail::install_model_for_testing(slot, test::load_graph(graph))) std::abort();
}

class PitchModes : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary afresh for each child instead of only forking, so
  // the child doesn't inherit model slots that the parent has already filled.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs `body` in a child process; the child exits 0 when body returns true.
#define IN_CHILD(body) EXPECT_EXIT({ std::exit((body) ? 0 : 1); }, ::testing::ExitedWithCode(0), "")

// The value maybe accepts any number of progress calls, for roads where a model can fail before or
// after its first report.
enum class Reports { no, yes, maybe };

// Returns a bool instead of using EXPECT, because a failed expectation inside the child wouldn't
// reach the parent; only the exit code does. The observed road goes to stderr to explain a
// failure.
bool expect_road(PitchTracker mode, bool fusion, std::string_view tag, bool classic,
                 Reports reports) {
  Road r = run_mode(mode, fusion);
  bool progress_ok =
      reports == Reports::maybe || (r.progress_calls > 0) == (reports == Reports::yes);
  // The frame count matters because two empty curves would compare as equal and pass for a
  // fallback.
  bool ok = r.tag == tag && r.same_as_classic == classic && progress_ok && r.frames > 0;
  if (!ok)
    std::fprintf(stderr, "tag %.*s classic %d progress %zu\n", int(r.tag.size()), r.tag.data(),
                 int(r.same_as_classic), r.progress_calls);
  return ok;
}

// Takes a plain bool for the roads whose reporting is certain. A bool doesn't convert to the
// scoped enum, so the argument type alone picks the overload.
bool expect_road(PitchTracker mode, bool fusion, std::string_view tag, bool classic,
                 bool reports_progress) {
  return expect_road(mode, fusion, tag, classic, reports_progress ? Reports::yes : Reports::no);
}

TEST_F(PitchModes, NoGraphsEveryModeFallsBackToTheClassicTracker) {
  if (has_embedded_model("swiftf0")) GTEST_SKIP() << "this build holds the SwiftF0 graph";
  // The environment variable is cleared inside the child, so the parent's environment stays as it
  // was. The chain of && stops at the first wrong road, and only that one is printed.
  IN_CHILD(([] {
    ::unsetenv(kFcpeModelEnv);
    return expect_road(PitchTracker::yin_viterbi, true, "yin-viterbi-1", true, false) &&
           expect_road(PitchTracker::swift_f0_prior, true, "yin-viterbi-1 (swiftf0 missing)", true,
                       false) &&
           expect_road(PitchTracker::swift_f0_only, true, "yin-viterbi-1 (swiftf0 missing)", true,
                       false) &&
           expect_road(PitchTracker::speech_prior_only, true, "yin-viterbi-1 (fcpe missing)", true,
                       false);
  }()));
}

// With an FCPE graph that fails, the prior mode keeps SwiftF0 and its tag simply leaves fcpe out,
// whereas the mode that relies on FCPE alone drops to the classic curve.
TEST_F(PitchModes, SwiftF0WithoutFcpe) {
  IN_CHILD(([] {
    ::unsetenv(kFcpeModelEnv);
    install(detail::ModelSlotId::swiftf0, "swiftf0");
    install(detail::ModelSlotId::fcpe, "fcpe_empty");  // FCPE that always fails
    return expect_road(PitchTracker::swift_f0_prior, true, "yin-viterbi-swiftf0-1", false, true) &&
           expect_road(PitchTracker::swift_f0_only, true, "swiftf0-1", false, true) &&
           expect_road(PitchTracker::speech_prior_only, true, "yin-viterbi-1 (fcpe missing)", true,
                       false);
  }()));
}

// The tag names the models that took part: switching fusion off removes fcpe from it although the
// model is installed. The FCPE-only road reports no progress even though it isn't a fallback.
TEST_F(PitchModes, SwiftF0AndFcpe) {
  IN_CHILD(([] {
    install(detail::ModelSlotId::swiftf0, "swiftf0");
    install(detail::ModelSlotId::fcpe, "fcpe");
    return expect_road(PitchTracker::swift_f0_prior, true, "yin-viterbi-swiftf0-fcpe-1", false,
                       true) &&
           expect_road(PitchTracker::swift_f0_prior, false, "yin-viterbi-swiftf0-1", false, true) &&
           expect_road(PitchTracker::speech_prior_only, true, "fcpe-1", false, false);
  }()));
}

TEST_F(PitchModes, FailingSwiftF0FallsBack) {
  IN_CHILD(([] {
    // This graph loads, or install would abort, but fails when run. Its tag still says missing, so
    // that word covers a failing model as well as an absent one.
    install(detail::ModelSlotId::swiftf0, "swiftf0_int");
    // The failing first pass may end before any progress is reported.
    return expect_road(PitchTracker::swift_f0_prior, true, "yin-viterbi-1 (swiftf0 missing)", true,
                       Reports::maybe) &&
           expect_road(PitchTracker::swift_f0_only, true, "yin-viterbi-1 (swiftf0 missing)", true,
                       Reports::maybe);
  }()));
}

// A stop must give no track at all, unlike a model failure, which gives the classic one.
TEST_F(PitchModes, StoppingDuringSwiftF0GivesNoTrack) {
  IN_CHILD(([] {
    install(detail::ModelSlotId::swiftf0, "swiftf0");
    auto x = tone(kRate / 2);
    bool ok = true;
    for (PitchTracker mode : {PitchTracker::swift_f0_prior, PitchTracker::swift_f0_only}) {
      PitchStageConfig config;
      config.tracker = mode;
      DetectProgress stop = [](float) { return false; };
      ok = ok &&
           !detect_pitch_track(frames_of(x), x, kRate, Algorithm::melodic, nullptr, config, stop)
                .has_value();
    }
    return ok;
  }()));
}

// Without parameters the algorithm decides; with parameters their flag wins in both directions.
// Melodic with the flag set gets the robust costs, and universal with it cleared keeps the base
// costs.
TEST(PitchStage, RobustOverride) {
  TrackConfig base;
  AlgorithmParams robust;
  robust.robust_pitch_curve = true;
  AlgorithmParams plain;
  plain.robust_pitch_curve = false;
  struct Case {
    const char* name;
    Algorithm algorithm;
    const AlgorithmParams* params;
    bool overridden;
  };
  const Case cases[] = {
      {"melodic without parameters", Algorithm::melodic, nullptr, false},
      {"percussive_pitched without parameters", Algorithm::percussive_pitched, nullptr, false},
      {"percussive without parameters", Algorithm::percussive, nullptr, true},
      {"universal without parameters", Algorithm::universal, nullptr, true},
      {"poly_decay without parameters", Algorithm::poly_decay, nullptr, true},
      {"melodic asking for robustness", Algorithm::melodic, &robust, true},
      {"universal not asking", Algorithm::universal, &plain, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackConfig t = pitch_stage_track_config(base, c.algorithm, c.params);
    // The robust value replaces the base cost and isn't scaled from it, so exact float equality
    // holds in both branches.
    EXPECT_EQ(t.unvoiced_cost, c.overridden ? 0.22f : base.unvoiced_cost);
    EXPECT_EQ(t.jump_cost_per_semitone, c.overridden ? 0.05f : base.jump_cost_per_semitone);
  }
}

TEST(PitchStage, SwiftF0OnlyGate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // All four pitches are usable numbers, so the confidence alone decides: 0.5 passes, 0.49 and NaN
  // don't. Asking for five frames from four entries checks that the missing one becomes unvoiced.
  PitchGuide guide{{300, 301, 302, 303}, {0.5f, 0.49f, nan, 1.0f}};
  auto pitch = swiftf0_only_pitch(guide, 5);
  ASSERT_EQ(pitch.size(), 5u);
  EXPECT_EQ(pitch[0], 300.0f);
  EXPECT_TRUE(std::isnan(pitch[1]));
  EXPECT_TRUE(std::isnan(pitch[2]));
  EXPECT_EQ(pitch[3], 303.0f);
  EXPECT_TRUE(std::isnan(pitch[4]));  // beyond the guide
}

// Fills the first peak only; the remaining ones keep their defaults.
PitchPeaks peak(float hz, float salience, float entropy = 0.5f) {
  PitchPeaks p;
  p.hz[0] = hz;
  p.salience[0] = salience;
  p.entropy = entropy;
  return p;
}

// Frame 1 starts at 80 / 16000 = 0.005 s, position 0.5 between the two FCPE frames, and gives
// confidence (0.8 + 0.6) / 2 = 0.7. Close pitches blend to sqrt(200 * 210), about 204.9 Hz. An
// octave apart, one frame is taken whole, and the tie at 0.5 goes to the later one, 400 Hz.
TEST(PitchStage, FcpeOnlyTrack) {
  FusionConfig fusion;
  fusion.time_offset_seconds = 0.005f;  // analysis frame i at FCPE position i * hop / rate / 0.01
  struct Case {
    const char* name;
    std::vector<PitchPeaks> fcpe;
    std::size_t frame;  // hop 80 at 16 kHz: frame 1 lies halfway between FCPE frames 0 and 1
    float pitch;        // NaN: gated
    float confidence;
    // The defaults here let most cases leave out the last two settings.
    float only_threshold = 0.33f;
    bool entropy_voicing = false;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Frame 7 lies at position 3.5, beyond the last index 1, and holds that last frame. A salience
  // of 0 passes a threshold of 0, so equality counts as voiced. A frequency of 0 means no peak and
  // stays unvoiced even at confidence 0.9. With entropy voicing, entropy 0.25 gives confidence
  // 0.75 and the salience of 0.1 no longer gates the pitch.
  const Case cases[] = {
      {"84 cents apart: geometric",
       {peak(200, 0.8f), peak(210, 0.6f)},
       1,
       std::sqrt(200.f * 210.f),
       0.7f},
      {"an octave apart: the nearer frame", {peak(200, 0.8f), peak(400, 0.6f)}, 1, 400, 0.7f},
      {"on frame 0", {peak(200, 0.8f), peak(400, 0.6f)}, 0, 200, 0.8f},
      {"past the last frame", {peak(200, 0.8f), peak(400, 0.6f)}, 7, 400, 0.6f},
      {"below the threshold", {peak(200, 0.2f), peak(200, 0.2f)}, 1, nan, 0.2f},
      {"threshold 0 keeps every pitch", {peak(200, 0.0f), peak(200, 0.0f)}, 1, 200, 0.0f, 0.0f},
      {"no peak", {peak(0, 0.9f), peak(0, 0.9f)}, 0, nan, 0.9f},
      {"entropy voicing",
       {peak(200, 0.1f, 0.25f), peak(200, 0.1f, 0.25f)},
       0,
       200,
       0.75f,
       0.33f,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FusionConfig f = fusion;
    f.only_threshold = c.only_threshold;
    f.entropy_voicing = c.entropy_voicing;
    auto out = fcpe_only_track(c.fcpe, 8, 80, kRate, f);
    ASSERT_EQ(out.pitch_hz.size(), 8u);
    // NaN needs its own branch, since a nearness check against NaN fails even when both sides are
    // NaN.
    if (std::isnan(c.pitch))
      EXPECT_TRUE(std::isnan(out.pitch_hz[c.frame])) << out.pitch_hz[c.frame];
    else
      EXPECT_NEAR(out.pitch_hz[c.frame], c.pitch, 1e-3f);
    // Gating removes the pitch but not the confidence: the case below the threshold still reports
    // 0.2.
    EXPECT_NEAR(out.confidence[c.frame], c.confidence, 1e-6f);
  }
  // Without FCPE frames the track still has entries, all that are checked here being unvoiced with
  // confidence 0.
  auto none = fcpe_only_track({}, 3, 80, kRate, fusion);
  EXPECT_TRUE(std::isnan(none.pitch_hz[0]));
  EXPECT_EQ(none.confidence[0], 0.0f);
}

}  // namespace
}  // namespace nv
