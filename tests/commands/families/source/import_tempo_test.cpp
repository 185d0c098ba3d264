// What an import does after its detection: the project tempo from the
// rhythm of a first source's notes, and the beat tracking the detection left
// out, finished before the answer or on the import beat worker.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "commands/command_fixture.hpp"
#include "commands/families/source/audio_fixture.hpp"
#include "commands/runtime/beat_job.hpp"
#include "model/document/detection_data.hpp"

namespace nv {
namespace {

using test::run;

// Notes every half second (120 bpm) for `seconds`, alternating two pitches.
std::string write_beat_phrase(const std::string& path, double seconds) {
  constexpr std::uint32_t rate = 22050;
  AudioBuffer b;
  b.sample_rate = rate;
  std::vector<float> x(static_cast<std::size_t>(rate * seconds), 0.0f);
  int k = 0;
  for (double start = 0.25; start + 0.35 < seconds; start += 0.5, ++k) {
    const double hz = k % 2 ? 262.0 : 220.0;
    const auto first = static_cast<std::size_t>(start * rate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.3 * rate); ++i) {
      const double t = static_cast<double>(i) / rate;
      const double env = std::min({1.0, t / 0.01, (0.3 - t) / 0.02});
      x[first + i] = static_cast<float>(0.5 * env * std::sin(2 * std::numbers::pi * hz * t));
    }
  }
  b.channels.push_back(std::move(x));
  (void)write_wav(path, b, SampleFormat::Int16);
  return path;
}

struct Case {
  const char* name;
  std::function<void(ProjectState&)> before;
  const char* algorithm;
  bool tempo;       // a "tempo" object in the answer
  bool detected;    // its origin
  bool background;  // "beats": "background"
};

TEST(ImportTempo, TheFirstSourcesRhythmDecidesTheTempo) {
  test::TempFolder dir;
  const std::string path = write_beat_phrase(dir / "beat.wav", 16.0);
  const Case cases[] = {
      {"rhythm in range", [](ProjectState&) {}, "melodic", true, true, true},
      {"percussive: beats before the answer", [](ProjectState&) {}, "percussive", true, true,
       false},
      {"median above the range", [](ProjectState& st) { st.detect.rhythm.max_bpm = 10.0; },
       "melodic", true, false, false},
      {"a user's tempo map", [](ProjectState& st) { st.document.tempo.origin = TempoOrigin::user; },
       "melodic", false, false, false},
      {"the host sets the tempo", [](ProjectState& st) { st.document.host_context.tempo = true; },
       "melodic", false, false, false},
      {"switched off", [](ProjectState& st) { st.detect.tempo_on_import = false; }, "melodic",
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    st.detect.tempo_on_import = true;
    st.separate_import_beats = true;
    c.before(st);
    const TempoMap map_before = st.document.tempo;
    json::Value args{{"path", path}, {"algorithm", c.algorithm}};
    auto r = run(st, "source.import", args.dump());
    ASSERT_TRUE(r) << test::error_text(r);
    ASSERT_EQ(r->contains("tempo"), c.tempo) << r->dump();
    const json::Value& d = (*r)["detection"];
    EXPECT_EQ(d.contains("beats"), c.background) << r->dump();
    if (c.background) {
      EXPECT_EQ(d["beats"], "background");
    }
    if (c.tempo) {
      const json::Value& t = (*r)["tempo"];
      if (c.detected) {
        EXPECT_EQ(t["origin"], "detected");
        EXPECT_NEAR(t["median_bpm"].get<double>(), 120.0, 3.0);
        EXPECT_EQ(t.size(), 2u) << t.dump();
        EXPECT_EQ(tempo_map_origin(st.document.tempo), TempoOrigin::detected);
        EXPECT_NEAR(st.document.tempo.bpm, 120.0, 3.0);
      } else {
        EXPECT_EQ(t["origin"], "default");
        EXPECT_EQ(t["reason"], "the rhythm of the notes is not reliable enough to give a tempo");
        EXPECT_TRUE(t["llr"].is_number());
        EXPECT_EQ(st.document.tempo.points, map_before.points);
      }
    }
    // Whichever way they were finished, the beats arrive; those not left
    // to the background are there when the answer comes, also where they
    // were made beside the decision.
    const Source& s = st.document.sources.at(0);
    ASSERT_TRUE(s.detection);
    if (!c.background) EXPECT_TRUE(s.detection->beats.is_filled());
    (void)detection_beats(*s.detection);
    EXPECT_TRUE(s.detection->beats.is_filled());

    // A second import never decides the tempo.
    auto second = run(st, "source.import", args.dump());
    ASSERT_TRUE(second) << test::error_text(second);
    EXPECT_FALSE(second->contains("tempo"));
    EXPECT_FALSE((*second)["detection"].contains("beats"));
  }
  import_beat_worker().wait_idle();
}

// A Melodic first source whose beats are wanted takes the beats path: its
// beats are tracked before the decision (never in the background) and the
// tempo detection decides (its tempo and tracker), or fails and says why
// (the failure's text, "beat_this"), and the import goes on either way.
TEST(ImportTempo, WantedBeatsAreTrackedFirstAndTheTempoDetectionDecides) {
  test::TempFolder dir;
  struct Beats {
    const char* name;
    std::string path;
    bool detected;
  };
  const Beats cases[] = {
      {"16 s at 120 bpm", write_beat_phrase(dir / "beat.wav", 16.0), true},
      {"one note: the tempo detection fails", write_beat_phrase(dir / "short.wav", 0.8), false},
  };
  for (const Beats& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    st.separate_import_beats = true;
    st.detect.rhythm.mix_tracker_min_low_share = 1e-9;  // every source's beats are wanted
    st.detect.rhythm.mix_tracker_min_beat_confidence = 0.0;
    auto r =
        run(st, "source.import", json::Value{{"path", c.path}, {"algorithm", "melodic"}}.dump());
    ASSERT_TRUE(r) << test::error_text(r);
    ASSERT_TRUE(r->contains("tempo")) << r->dump();
    const json::Value& t = (*r)["tempo"];
    EXPECT_FALSE((*r)["detection"].contains("beats")) << r->dump();
    if (c.detected) {
      EXPECT_EQ(t["origin"], "detected");
      EXPECT_NEAR(t["median_bpm"].get<double>(), 120.0, 3.0);
      EXPECT_TRUE(t["tracker"].is_string());
      EXPECT_FALSE(t.contains("reason"));
      EXPECT_EQ(tempo_map_origin(st.document.tempo), TempoOrigin::detected);
    } else {
      EXPECT_EQ(t, json::Value::parse(R"({"origin": "default", "reason": "no tempo could be )"
                                      R"(detected", "tracker": "beat_this"})"));
      EXPECT_EQ(tempo_map_origin(st.document.tempo), TempoOrigin::default_);
    }
  }
}

}  // namespace
}  // namespace nv
