// The background beat job: it runs on a thread of its own and its beats
// arrive through the pending cell; without audio, or with too few onsets,
// it sends no beats; a cell nobody waits for any more does not stop it.
#include "commands/runtime/beat_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "nn/models.hpp"
#include "support/counting_new.hpp"

namespace nv {
namespace {

std::shared_ptr<const AudioBuffer> clicks(std::size_t channels) {
  auto audio = std::make_shared<AudioBuffer>();
  audio->sample_rate = 22050;
  std::vector<float> x(22050 * 8, 0.0f);
  for (double t = 0.5; t < 7.8; t += 0.5)
    for (std::size_t k = 0; k < 400; ++k)
      x[static_cast<std::size_t>(t * 22050) + k] =
          0.8f * std::exp(-static_cast<float>(k) / 90.0f) *
          std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * static_cast<float>(k) / 22050.0f);
  audio->channels.assign(channels, x);
  return audio;
}

std::shared_ptr<const DetectionData> with_events(std::size_t n) {
  auto d = std::make_shared<DetectionData>();
  d->events.resize(n);
  return d;
}

TEST(BackgroundBeatJob, SendsTheBeatsThroughTheCell) {
  struct Case {
    const char* name;
    std::shared_ptr<const AudioBuffer> audio;
    std::size_t events;
    bool beats;
  };
  const Case cases[] = {
      {"stereo clicks", clicks(2), 16, true},
      {"mono clicks", clicks(1), 16, true},
      {"too few onsets", clicks(1), 3, false},
      {"no audio", nullptr, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [cell, sender] = BeatsCell::pending();
    std::thread worker(
        background_beat_job,
        BeatJob{
            std::move(sender), default_detect_config_record(), c.audio, with_events(c.events), {}});
    const Beats* beats = cell.get();  // waits for the job
    worker.join();
    ASSERT_TRUE(cell.is_filled());
    EXPECT_EQ(beats != nullptr, c.beats);
    if (beats) {
      if (has_embedded_model("beat_this")) {
        EXPECT_EQ(beats->tracker, "beat_this") << beats->tracker_note;
      } else {
        EXPECT_EQ(beats->tracker, "onset");
        EXPECT_EQ(beats->tracker_note,
                  "the Beat This model is not installed (none beside the executable or compiled "
                  "in)");
      }
      ASSERT_GE(beats->beats.size(), 10u);
      EXPECT_NEAR(static_cast<double>(beats->beats[5] - beats->beats[4]), 11025.0, 300.0);
    }
  }
}

// The job's beats with and without a start ahead: the same answer, whether
// the early work fits the job (then it is taken) or not (then the job makes
// the beats itself and the early work is stopped).
TEST(BeatsAhead, GivesTheJobsOwnBeats) {
  const auto mono = clicks(1);
  const auto stereo = clicks(2);
  const DetectConfig settings = default_detect_config_record();
  DetectConfig slower = settings;
  slower.tempo.min_onsets += 1;
  DetectConfig other_features = settings;
  other_features.tempo.features.hop_seconds *= 2.0;
  struct Case {
    const char* name;
    std::shared_ptr<const AudioBuffer> started_on;
    const DetectConfig* started_with;
    std::shared_ptr<const AudioBuffer> job_audio;
    const DetectConfig* job_settings;
    std::size_t events;
    bool taken;
  };
  const Case cases[] = {
      {"mono", mono, &settings, mono, &settings, 16, true},
      {"stereo", stereo, &settings, stereo, &settings, 16, true},
      {"too few onsets", mono, &settings, mono, &settings, 3, true},
      {"other audio", stereo, &settings, mono, &settings, 16, false},
      {"another onset minimum", mono, &settings, mono, &slower, 16, false},
      {"other features", mono, &other_features, mono, &settings, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ahead = BeatsAhead::start(c.started_on, c.started_with->tempo);
    ASSERT_NE(ahead, nullptr);
    auto [plain_cell, plain_sender] = BeatsCell::pending();
    background_beat_job(
        BeatJob{std::move(plain_sender), *c.job_settings, c.job_audio, with_events(c.events), {}});
    const Beats* plain = plain_cell.get();
    const auto detection = with_events(c.events);
    EXPECT_EQ(ahead->take(c.job_audio, c.job_settings->tempo, c.events).has_value(), c.taken);
    ahead = BeatsAhead::start(c.started_on, c.started_with->tempo);
    auto [cell, sender] = BeatsCell::pending();
    background_beat_job(
        BeatJob{std::move(sender), *c.job_settings, c.job_audio, detection, std::move(ahead)});
    const Beats* beats = cell.get();
    ASSERT_EQ(beats != nullptr, plain != nullptr);
    EXPECT_EQ(beats != nullptr, c.events >= c.job_settings->tempo.min_onsets);
    if (!beats) continue;
    EXPECT_EQ(beats->beats, plain->beats);
    EXPECT_EQ(beats->downbeats, plain->downbeats);
    EXPECT_EQ(beats->confidence, plain->confidence);
    EXPECT_EQ(beats->tracker, plain->tracker);
    EXPECT_EQ(beats->tracker_note, plain->tracker_note);
  }
  // Dropped unused while it runs: told to stop and joined.
  auto dropped = BeatsAhead::start(mono, settings.tempo);
  dropped.reset();
  EXPECT_EQ(BeatsAhead::start(nullptr, settings.tempo), nullptr);
}

// Out of memory on the job's thread: the cell gets no beats and the process
// goes on (an exception leaving the thread would end it).
TEST(BackgroundBeatJob, AFailedAllocationAnswersNoBeats) {
  auto [cell, sender] = BeatsCell::pending();
  std::thread worker([job = BeatJob{std::move(sender),
                                    default_detect_config_record(),
                                    clicks(1),
                                    with_events(16),
                                    {}}]() mutable {
    test::AllocationLimit limit(64 * 1024);  // the mono mix alone is 690 KiB
    background_beat_job(std::move(job));
  });
  const Beats* beats = cell.get();
  worker.join();
  ASSERT_TRUE(cell.is_filled());
  EXPECT_EQ(beats, nullptr);
}

TEST(BackgroundBeatJob, EndsQuietlyWhenNobodyWaits) {
  BeatsSender sender;
  {
    auto pending = BeatsCell::pending();
    sender = std::move(pending.second);
  }  // the cell, the receiving end, is gone
  std::thread worker(
      background_beat_job,
      BeatJob{std::move(sender), default_detect_config_record(), clicks(1), with_events(16), {}});
  worker.join();
  SUCCEED();
}

TEST(BeatWorker, RunsJobsOnItsOwnThreadAndDropsWaitingOnesWhenItEnds) {
  std::vector<BeatsCell> cells;
  {
    BeatWorker worker;
    for (int i = 0; i < 3; ++i) {
      auto [cell, sender] = BeatsCell::pending();
      cells.push_back(cell);
      worker.submit(BeatJob{
          std::move(sender), default_detect_config_record(), clicks(1), with_events(16), {}});
    }
    // The first job's beats arrive while the worker lives.
    EXPECT_NE(cells[0].get(), nullptr);
  }  // joined: the job running finishes, the ones still waiting are dropped
  for (const BeatsCell& cell : cells) {
    (void)cell.get();  // none waits forever
    EXPECT_TRUE(cell.is_filled());
  }
  BeatWorker idle;
  idle.wait_idle();  // nothing handed in: returns at once
}

TEST(BeatWorker, AStoppedWorkerRunsLaterJobsOnTheCaller) {
  BeatWorker worker;
  auto [first, first_sender] = BeatsCell::pending();
  worker.submit(BeatJob{
      std::move(first_sender), default_detect_config_record(), clicks(1), with_events(16), {}});
  worker.stop();  // joined: the first job ended or was dropped
  (void)first.get();
  // A job handed in afterwards is answered by its caller, rather than
  // queued for a thread that is gone (its cell would wait forever).
  auto [later, later_sender] = BeatsCell::pending();
  worker.submit(BeatJob{
      std::move(later_sender), default_detect_config_record(), clicks(1), with_events(16), {}});
  EXPECT_NE(later.get(), nullptr);
  worker.stop();  // again: nothing left to join
}

}  // namespace
}  // namespace nv
