// The audio device layer and the player: the notices and the name search as
// tables, the callbacks driven directly, and the real streams against a JACK
// server with its dummy driver (skipped where jackd is missing). The
// callbacks' locks, waits, I/O and allocations are counted on their own
// threads through the counting wrappers.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "standalone/audio_devices.hpp"
#include "standalone/player.hpp"
#include "support/counting_calls.hpp"
#include "support/counting_new.hpp"

extern char** environ;

namespace nv::standalone {
namespace {

using namespace std::chrono_literals;

AudioSettings settings_of(std::uint32_t rate, std::uint32_t buffer, std::string device = {}) {
  AudioSettings s;
  s.audio_device = std::move(device);
  s.sample_rate = rate;
  s.buffer_size = buffer;
  return s;
}

TEST(AudioDevices, FindsDevicesByName) {
  const std::vector<std::string> names{"system", "Loopback Device", "loop", "USB Audio"};
  struct Case {
    const char* wanted;
    std::optional<std::size_t> found;
  } cases[] = {
      {"", std::nullopt}, {"   ", std::nullopt},
      {"system", 0},      {"  USB Audio \t", 3},
      {"  usb ", 3},      {"loop", 2},  // exact name wins
      {"LOOPBACK", 1},    {"absent", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_device_by_name(names, c.wanted), c.found) << "wanted \"" << c.wanted << "\"";
}

TEST(AudioDevices, NoticesSayEveryDeviation) {
  const std::vector<std::string> names{"system", "other"};
  const AudioSettings settings = settings_of(96000, 0);
  struct Case {
    const char* direction;
    const char* wanted;
    std::optional<std::size_t> chosen;
    OpenOutcome outcome;
    std::vector<std::string> notices;
  } cases[] = {
      {"Input", "", std::nullopt, {}, {"There is no input device."}},
      {"Output", "nothing", std::nullopt, {}, {"There is no output device."}},
      {"Output",
       " nothing ",
       0,
       {.failed = true},
       {"Output device \"nothing\" was not found, so system is used.",
        "Output device system could not be opened, so there is no output audio."}},
      {"Output",
       "OTHER",
       1,
       {.rate = 48000, .buffer_refused = true},
       {"Output device other does not support 96000 Hz and runs at 48000 Hz.",
        "Output device other refused a buffer of 0 frames and runs at its default buffer size."}},
      {"Input", "", 0, {.rate = 96000}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_device_notices(c.direction, c.wanted, names, c.chosen, c.outcome, settings),
              c.notices)
        << c.direction << " " << c.wanted;
}

// A sine of `hz` at `rate`, `seconds` long, in both channels.
std::shared_ptr<const PlaybackSnapshot> sine_snapshot(std::uint32_t rate, double hz,
                                                      double seconds) {
  auto s = std::make_shared<PlaybackSnapshot>();
  s->sample_rate = rate;
  const auto n = static_cast<std::size_t>(rate * seconds);
  s->left.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    s->left[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
  s->right = s->left;
  return s;
}

// Rising zero crossings per second of channel 0 of an interleaved block.
double frequency_of(std::span<const float> block, std::size_t channels, double rate) {
  std::size_t rising = 0;
  for (std::size_t i = channels; i < block.size(); i += channels)
    if (block[i - channels] < 0.0f && block[i] >= 0.0f) ++rising;
  return rising * rate / (block.size() / channels);
}

TEST(Player, ADeviceAtAnotherRatePlaysAtTheProjectsSpeed) {
  struct Case {
    std::uint32_t project_rate, device_rate;
  } cases[] = {{44100, 48000}, {48000, 44100}, {48000, 48000}};
  for (const Case& c : cases) {
    PlayerShared shared;
    shared.sample_rate = c.project_rate;
    store_hazard_value(shared.snapshot, sine_snapshot(c.project_rate, 1000.0, 2.0));
    shared.playing = true;
    OutputState state;
    state.shared = &shared;
    prepare_output_state(state, c.device_rate, 2);
    std::vector<float> out;
    std::vector<float> block(2 * 256);
    for (std::size_t b = 0; b < c.device_rate / 256; ++b) {  // about one second
      play_output_block(state, block, 2);
      out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_NEAR(frequency_of(out, 2, c.device_rate), 1000.0, 5.0)
        << c.project_rate << " on " << c.device_rate;
    const double seconds = static_cast<double>(out.size() / 2) / c.device_rate;
    EXPECT_NEAR(static_cast<double>(shared.position.load()), seconds * c.project_rate, 2.0);
  }
}

TEST(Player, CycleMetronomeAndMonoOutput) {
  PlayerShared shared;
  auto snap = std::make_shared<PlaybackSnapshot>();
  snap->left.assign(200000, 0.0f);
  snap->right.assign(200000, 0.25f);
  snap->clicks = {{48000, true}};
  store_hazard_value(shared.snapshot, std::shared_ptr<const PlaybackSnapshot>(snap));
  shared.playing = true;
  shared.cycle_on = true;
  shared.cycle_start = 48000;
  shared.cycle_end = 96000;
  shared.metronome = true;
  locate(shared, 95900);
  OutputState state;
  state.shared = &shared;
  prepare_output_state(state, 48000, 1);
  std::vector<float> block(1000);
  play_output_block(state, block, 1);
  // 100 frames to the cycle's end, then 900 from its start, under the click.
  EXPECT_EQ(shared.position.load(), 48900);
  EXPECT_FLOAT_EQ(block[100], 0.0f);                             // the click starts at 0
  EXPECT_NEAR(block[108], 0.3f * (1 - 8 / 960.0f), 0.01f);       // a quarter period in
  EXPECT_EQ(shared.peak_left.load(), shared.peak_right.load());  // mono: one peak
}

struct InputFixture {
  PlayerShared shared;
  NewRecorder made = make_recorder();
  InputState state;
  explicit InputFixture(std::size_t channels) {
    state.shared = &shared;
    state.recorder = made.recorder.get();
    prepare_input_state(state, 48000, channels);
    refill_transfer_capture(made.link, 2, 2);
    shared.playing = true;
    shared.recording = true;
  }
  RecordedTake stop() {
    shared.playing = false;
    std::vector<float> none;
    on_input_block(state, none, 1);
    return take_recorded_take(made.link, *made.recorder);
  }
};

TEST(Player, InputBeyondTheScratchSizeIsRecorded) {
  struct Case {
    std::size_t channels, frames;
  } cases[] = {{1, 20000}, {4, 20000}, {2, 512}};
  for (const Case& c : cases) {
    InputFixture f(c.channels);
    std::vector<float> block(c.frames * c.channels);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % c.channels);
    on_input_block(f.state, block, c.channels);
    RecordedTake take = f.stop();
    ASSERT_TRUE(take.recording) << c.channels;
    EXPECT_EQ(take.recording->written.load(), c.frames);
    EXPECT_EQ(take.sample_rate, 48000u);
    const std::vector<float> right = take_transfer_chunk(*take.recording, 1);
    ASSERT_EQ(right.size(), c.frames);
    EXPECT_EQ(right.back(), c.channels >= 2 ? 1.0f : 0.0f);  // mono fills both channels
  }
}

TEST(Player, InputThatNoTakeCouldHoldIsCounted) {
  std::vector<float> block(2 * 256, 0.1f);
  // Ten takes (a locate before each block ends the one before) while the
  // worker takes none: the queue holds eight, the ninth is overwritten.
  InputFixture f(2);
  for (int k = 0; k < 10; ++k) {
    refill_transfer_capture(f.made.link, 2, 2);
    locate(f.shared, k * 100000);
    on_input_block(f.state, block, 2);
  }
  EXPECT_EQ(f.made.recorder->lost_takes.load(), 1u);
  EXPECT_EQ(f.made.recorder->lost_frames.load(), 0u);

  // No empty take waiting: armed and rolling input is counted as lost;
  // input while not armed is not.
  InputFixture g(2);
  while (g.made.recorder->capture.empty->pop()) {
  }
  on_input_block(g.state, block, 2);
  EXPECT_EQ(g.made.recorder->lost_frames.load(), 256u);
  EXPECT_EQ(g.made.recorder->recorded_frames.load(), 0u);
  g.shared.recording = false;
  on_input_block(g.state, block, 2);
  EXPECT_EQ(g.made.recorder->lost_frames.load(), 256u);
}

TEST(Player, ABlockMeetingABusyRecorderIsCounted) {
  InputFixture f(2);
  std::vector<float> block(2 * 256, 0.1f);
  {
    RecorderLock lock(*f.made.recorder);
    on_input_block(f.state, block, 2);
  }
  EXPECT_EQ(f.made.recorder->skipped_blocks.load(), 1u);
}

// --- against a JACK server ----------------------------------------------------

std::optional<std::string> find_program(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / name;
    if (std::filesystem::exists(p)) return p.string();
  }
  return std::nullopt;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Waits for `pid` at most `limit`; kills it when it is still running.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A JACK server of its own, with the dummy driver at 48000 Hz, 256 frames.
class JackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto jackd = find_program("jackd");
    const auto jack_wait = find_program("jack_wait");
    if (!jackd || !jack_wait) GTEST_SKIP() << "jackd or jack_wait is missing";
    const std::string name = "nv-standalone-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    server_ = spawn({*jackd, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"});
    ASSERT_GT(server_, 0);
    const pid_t waiter = spawn({*jack_wait, "-w", "-t", "10"});
    ASSERT_GT(waiter, 0);
    const int status = wait_bounded(waiter, 15s);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the JACK server did not start";
    shutdown_audio_layer();  // look for the server afresh
  }
  void TearDown() override {
    shutdown_audio_layer();
    if (server_ > 0) {
      kill(server_, SIGTERM);
      wait_bounded(server_, 10s);
    }
  }
  pid_t server_ = -1;
};

// What one callback thread did between the probe's enter and leave.
struct CallCount {
  std::size_t enter_allocations = 0, enter_frees = 0;
  test::BlockingCalls enter_calls;
  std::atomic<std::size_t> allocations{0}, frees{0}, locks{0}, waits{0}, io{0}, calls{0};
  static void probe(void* ctx, bool entering) {
    auto& c = *static_cast<CallCount*>(ctx);
    if (entering) {
      c.enter_allocations = test::thread_allocations();
      c.enter_frees = test::thread_frees();
      c.enter_calls = test::thread_blocking_calls();
      return;
    }
    const test::BlockingCalls now = test::thread_blocking_calls();
    c.allocations += test::thread_allocations() - c.enter_allocations;
    c.frees += test::thread_frees() - c.enter_frees;
    c.locks += now.locks - c.enter_calls.locks;
    c.waits += now.waits - c.enter_calls.waits;
    c.io += now.io - c.enter_calls.io;
    c.calls += 1;
  }
};

void expect_clean(const CallCount& c, const char* which) {
  EXPECT_GT(c.calls.load(), 10u) << which;
  EXPECT_EQ(c.allocations.load(), 0u) << which;
  EXPECT_EQ(c.frees.load(), 0u) << which;
  EXPECT_EQ(c.locks.load(), 0u) << which;
  EXPECT_EQ(c.waits.load(), 0u) << which;
  EXPECT_EQ(c.io.load(), 0u) << which;
}

// The position's advance over three seconds, in project samples per second
// of the steady clock and per second of the device's own frames (which a
// loaded machine's missed cycles do not skew).
struct Rates {
  double wall = 0.0;
  double device = 0.0;
  std::uint64_t device_frames = 0;  // what the device ran while measured
};
Rates measured_rate(PlayerShared& shared, const AudioStream& stream) {
  std::this_thread::sleep_for(200ms);  // past the start
  const auto t0 = std::chrono::steady_clock::now();
  const std::int64_t p0 = shared.position.load();
  const std::uint64_t f0 = stream.counters().frames.load();
  std::this_thread::sleep_for(3s);
  const std::int64_t p1 = shared.position.load();
  const std::uint64_t f1 = stream.counters().frames.load();
  const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
  const double frames = static_cast<double>(f1 - f0);
  return {static_cast<double>(p1 - p0) / dt.count(),
          frames > 0 ? static_cast<double>(p1 - p0) / frames * stream.sample_rate() : 0.0, f1 - f0};
}

TEST_F(JackServer, PlaysAtTheDevicesRateWithoutLockingOrAllocating) {
  auto shared = std::make_shared<PlayerShared>();
  store_hazard_value(shared->snapshot, sine_snapshot(48000, 440.0, 5.0));
  NewRecorder made = make_recorder();
  refill_transfer_capture(made.link, 2, 2);
  Player player(shared, made.recorder);
  CallCount out_calls, in_calls;
  player.output_probe = {CallCount::probe, &out_calls};
  player.input_probe = {CallCount::probe, &in_calls};
  player.open(settings_of(48000, 256));
  const AudioStatus status = player.status();
  ASSERT_TRUE(status.output) << (status.notices.empty() ? "" : status.notices.front());
  EXPECT_EQ(status.output_rate, 48000u);
  ASSERT_TRUE(status.input);
  EXPECT_EQ(status.notices, std::vector<std::string>{});

  shared->metronome = true;
  shared->recording = true;
  shared->playing = true;
  // A loaded machine starves the dummy server for a while, so the rate
  // against the wall clock is only reported; against the device's own
  // frames it must hold.
  const Rates rate = measured_rate(*shared, *player.output());
  RecordProperty("position_per_wall_second", std::to_string(rate.wall));
  EXPECT_GT(rate.wall, 0.0);
  EXPECT_NEAR(rate.device, 48000.0, 48000.0 * 0.005);  // a block read apart at most
  shared->playing = false;
  std::this_thread::sleep_for(100ms);
  player.close();

  expect_clean(out_calls, "output");
  expect_clean(in_calls, "input");
  EXPECT_GT(shared->peak_left.load(), 0.4f);
  RecordedTake take = take_recorded_take(made.link, *made.recorder);
  ASSERT_TRUE(take.recording);
  EXPECT_EQ(take.sample_rate, 48000u);
  // The take holds about what the device ran while the rate was measured (a
  // loaded machine starves the dummy server, so not 3 s of wall time); the
  // input is a stream of its own, which may miss a few cycles more.
  EXPECT_GE(take.recording->written.load(), rate.device_frames * 9 / 10);
  EXPECT_GT(rate.device_frames, 48000u / 2);
  EXPECT_EQ(made.recorder->skipped_blocks.load(), 0u);
}

TEST_F(JackServer, AProjectAtAnotherRatePlaysAtItsOwnSpeed) {
  auto shared = std::make_shared<PlayerShared>();
  shared->sample_rate = 44100;
  store_hazard_value(shared->snapshot, sine_snapshot(44100, 440.0, 5.0));
  Player player(shared, nullptr);
  CallCount out_calls;
  player.output_probe = {CallCount::probe, &out_calls};
  player.open(settings_of(44100, 0));
  const AudioStatus status = player.status();
  ASSERT_TRUE(status.output);
  ASSERT_EQ(status.output_rate, 48000u);
  const std::string& name = *status.output;
  EXPECT_EQ(status.notices,
            (std::vector<std::string>{
                "Output device " + name + " does not support 44100 Hz and runs at 48000 Hz.",
                "Output device " + name +
                    " refused a buffer of 0 frames and runs at its default buffer size."}));
  shared->playing = true;
  const Rates rate = measured_rate(*shared, *player.output());
  EXPECT_NEAR(rate.device, 44100.0, 44100.0 * 0.005);  // resampled, not played fast
  RecordProperty("position_per_wall_second", std::to_string(rate.wall));
  EXPECT_GT(rate.wall, 0.0);
  player.close();
  expect_clean(out_calls, "output");
}

TEST_F(JackServer, AWantedNameThatMatchesNothingFallsBackToTheDefault) {
  const std::vector<std::string> outputs = output_device_names();
  ASSERT_FALSE(outputs.empty());
  auto shared = std::make_shared<PlayerShared>();
  Player player(shared, nullptr);
  player.open(settings_of(48000, 256, "  no such device  "));
  const AudioStatus status = player.status();
  ASSERT_TRUE(status.output);
  ASSERT_FALSE(status.notices.empty());
  EXPECT_EQ(status.notices.front(),
            "Output device \"no such device\" was not found, so " + *status.output + " is used.");
}

}  // namespace
}  // namespace nv::standalone
