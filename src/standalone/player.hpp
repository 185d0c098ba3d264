#pragma once
// The standalone's player and input capture: the output callback plays the
// worker's playback snapshot from the play position (looping between the
// locators, with a metronome click), lets the engine's monitor and preview
// voices sound, advances the position and keeps the peaks; the input
// callback hands each input block to the recorder, the engine's transfer
// capture.
//
// A device that runs at another rate than the project plays the snapshot
// through the project's resampler, so the position advances at the project's
// rate in real time; recordings are made at the input device's rate and
// labelled with it.
//
// Both callbacks take no lock, allocate nothing and never wait: the snapshot
// arrives through a hazard cell, the transport as atomics, the recorder is
// guarded by a flag the input callback only tries once per block.
//
//   auto shared = std::make_shared<PlayerShared>();
//   auto [recorder, link] = make_recorder();     // link: the worker's side
//   Player player(shared, recorder);
//   player.open(settings);                       // both streams; notices in status()
//   shared->playing = true;

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/hazard.hpp"
#include "engine/monitor.hpp"
#include "engine/preview.hpp"
#include "engine/transfer.hpp"
#include "math/resampler.hpp"
#include "standalone/audio_devices.hpp"

namespace nv::standalone {

struct MetronomeClick {
  std::int64_t position = 0;  // project samples
  bool downbeat = false;
};

// The project rendered for playback, at `sample_rate`.
struct PlaybackSnapshot {
  std::uint32_t sample_rate = 48000;
  std::vector<float> left;
  std::vector<float> right;
  std::vector<MetronomeClick> clicks;  // by position
};

// The project's rate to the output device's, made by the worker whenever
// either changes, so the callback never builds one.
struct RateConverter {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::optional<Resampler> resampler;
};

// What the callbacks share with the window, the worker and the command
// channel. Atomics only, beside the hand-over cells.
struct PlayerShared {
  HazardCell<PlaybackSnapshot> snapshot{std::make_shared<const PlaybackSnapshot>()};
  HazardCell<RateConverter> converter{std::make_shared<const RateConverter>()};
  std::atomic<std::uint32_t> device_rate{0};  // the output stream's, 0 without one
  MonitorSlot monitor;
  PreviewChannel preview;
  std::atomic<std::uint32_t> sample_rate{48000};  // the project's
  std::atomic<std::int64_t> position{0};          // project samples
  std::atomic<std::int64_t> locate_to{-1};        // pending locate, taken by the next block
  std::atomic<std::uint64_t> locate_serial{0};    // +1 per locate
  std::atomic<std::uint64_t> played_samples{0};   // output frames played while playing
  std::atomic<float> peak_left{0.0f};
  std::atomic<float> peak_right{0.0f};
  std::atomic<bool> playing{false};
  std::atomic<bool> recording{false};
  std::atomic<bool> cycle_on{false};
  std::atomic<std::int64_t> cycle_start{0};
  std::atomic<std::int64_t> cycle_end{0};
  std::atomic<bool> metronome{false};
};

// Moves the play position; the output block under way cannot undo it.
void locate(PlayerShared& shared, std::int64_t position);

// The rate a take was started at, noted by the input callback and read by
// the worker when it picks the take up: a stream reopened at another rate
// must not relabel the takes still queued. `sequence` is odd while the entry
// is being written; `stamp` numbers the notes (the newest for a take holds).
struct TakeRate {
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::uint64_t> stamp{0};
  std::atomic<const Recording*> take{nullptr};
  std::atomic<std::uint32_t> rate{0};
};
// Far more than the takes that can wait at once (8 finished, 2 kept empty).
inline constexpr std::size_t kTakeRates = 32;

// The engine's transfer capture behind a flag: the input callback tries it
// once per block; other threads take it with RecorderLock.
struct Recorder {
  TransferCapture capture;
  std::atomic<bool> busy{false};
  std::atomic<std::uint32_t> sample_rate{0};  // the input stream's, 0 without one
  std::array<TakeRate, kTakeRates> take_rates;
  std::uint64_t take_rates_noted = 0;             // the input callback's
  std::atomic<std::uint64_t> skipped_blocks{0};   // input blocks lost to a busy recorder
  std::atomic<std::uint64_t> recorded_frames{0};  // input frames handed to the capture
  // Armed and rolling input that no take held (no empty take was ready, the
  // take could not grow, or the recorder was busy), and takes overwritten
  // because the finished queue was full: the worker reports both.
  std::atomic<std::uint64_t> lost_frames{0};
  std::atomic<std::uint64_t> lost_takes{0};
};

// Waits (yielding) for the recorder; never on an audio thread.
class RecorderLock {
 public:
  explicit RecorderLock(Recorder& recorder);
  ~RecorderLock();
  RecorderLock(const RecorderLock&) = delete;
  RecorderLock& operator=(const RecorderLock&) = delete;

 private:
  Recorder& recorder_;
};

struct NewRecorder {
  std::shared_ptr<Recorder> recorder;
  TransferLink link;  // the worker's side
};
// Rings of 8 recordings and 64 blocks.
NewRecorder make_recorder();

// A finished take and the rate it was recorded at; `host_start` and the
// sample counts are frames at that rate.
struct RecordedTake {
  std::unique_ptr<Recording> recording;
  std::uint32_t sample_rate = 0;
};
// Worker: the next finished take, or an empty one; labelled with the rate
// noted when it started, else (a take the input callback did not start) the
// recorder's.
RecordedTake take_recorded_take(TransferLink& link, const Recorder& recorder);

// Called at the start (true) and end (false) of every callback, on the
// callback's thread; for tests that count what the callback does.
struct CallbackProbe {
  void (*fn)(void* context, bool entering) = nullptr;
  void* context = nullptr;
};

// The output callback's state.
struct OutputState {
  PlayerShared* shared = nullptr;
  std::size_t channels = 1;
  std::uint32_t device_rate = 48000;
  MonitorVoice monitor_voice;
  PreviewVoice preview_voice;
  PreviewParams preview_params;
  // Project to device rate, when they differ; made with the stream.
  std::optional<Resampler> resampler;
  std::uint32_t resampled_from = 0;  // the project rate the resampler was made for
  double fraction = 0.0;             // position's fractional part while resampling
  CallbackProbe probe;
};

// The input callback's state.
inline constexpr std::size_t kInputScratchFrames = 16384;
struct InputState {
  PlayerShared* shared = nullptr;
  Recorder* recorder = nullptr;
  std::size_t channels = 1;
  std::uint32_t device_rate = 48000;
  std::vector<float> scratch[2];  // kInputScratchFrames each
  std::size_t scratch_channels = 1;
  std::int64_t device_position = 0;  // capture position, input frames
  std::uint64_t locate_serial = 0;
  bool was_rolling = false;
  std::uint64_t lost_takes_seen = 0;      // the capture's count already passed on
  const Recording* rated_take = nullptr;  // the take whose rate this stream noted
  CallbackProbe probe;
};

void prepare_output_state(OutputState& state, std::uint32_t device_rate, std::size_t channels);
void prepare_input_state(InputState& state, std::uint32_t device_rate, std::size_t channels);

// The callbacks over interleaved blocks of `channels` samples per frame.
void play_output_block(OutputState& state, std::span<float> block, std::size_t channels) noexcept;
void on_input_block(InputState& state, std::span<const float> block, std::size_t channels) noexcept;

// The device side of the player's status.
struct AudioStatus {
  std::optional<std::string> output;
  std::optional<std::uint32_t> output_rate;
  std::optional<std::string> input;
  std::optional<std::uint32_t> input_rate;
  std::vector<std::string> notices;  // the output's first
  std::uint64_t underruns = 0;
};

// Both streams with their callback states.
class Player {
 public:
  Player(std::shared_ptr<PlayerShared> shared, std::shared_ptr<Recorder> recorder);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Releases the old streams, then opens the output and input devices the
  // settings name (or the defaults) with fresh callback states.
  void open(const AudioSettings& settings);
  // Stops and closes both streams; a take under way is finished.
  void close();

  AudioStatus status() const;
  const AudioStream* output() const { return output_.get(); }
  const AudioStream* input() const { return input_.get(); }

  // Probes installed in the states the next open makes.
  CallbackProbe output_probe;
  CallbackProbe input_probe;

 private:
  std::shared_ptr<PlayerShared> shared_;
  std::shared_ptr<Recorder> recorder_;
  std::unique_ptr<OutputState> output_state_;
  std::unique_ptr<InputState> input_state_;
  std::unique_ptr<AudioStream> output_;
  std::unique_ptr<AudioStream> input_;
  std::vector<std::string> notices_;
};

}  // namespace nv::standalone
