/*
 * Plays the project and captures input in two audio callbacks that share state with the other
 * threads mainly through atomics. Player::open makes a state object per stream and passes its
 * address to the callbacks; the prepare functions fill it before the stream starts.
 * play_output_block then mixes playback, metronome, monitor and preview and raises the peaks,
 * while on_input_block feeds the capture under the recorder's busy flag. That flag is tried once
 * by the callback and waited for by RecorderLock. Finished recordings leave through
 * take_recorded_take, which pairs each with the rate noted when it started.
 */
#include "standalone/player.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace nv::standalone {

namespace {

// A failed exchange reloads `seen`, so the loop ends as soon as the value is stored or another
// thread has stored one at least as high.
void raise_peak(std::atomic<float>& peak, float value) noexcept {
  float seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// The click sounding at project position x (fractional while resampling).
float click_at(std::span<const MetronomeClick> clicks, double x, float project_rate) noexcept {
  // Finds the last click at or before x, which requires the clicks to be sorted by position.
  auto after = std::upper_bound(
      clicks.begin(), clicks.end(), x,
      [](double v, const MetronomeClick& c) { return v < static_cast<double>(c.position); });
  if (after == clicks.begin()) return 0.0f;
  const MetronomeClick& click = *(after - 1);
  const double d = x - static_cast<double>(click.position);
  // A click lasts 20 ms: 960 samples at a project rate of 48000.
  const double length = std::floor(project_rate * 0.02f);
  // A rate of 0 gives length 0 and returns here, before the division by the rate below.
  if (length <= 0.0 || d >= length) return 0.0f;
  const double f = click.downbeat ? 1500.0 : 1000.0;
  // The gain falls in a straight line from 0.3 to 0: halfway through, at d = 480 of 960, it is
  // 0.15.
  return static_cast<float>((1.0 - d / length) * 0.3 *
                            std::sin(2.0 * std::numbers::pi * f * d / project_rate));
}

// Positions before the start read the first sample; positions past the end read silence, so
// playback may run beyond the audio and the channels may differ in length.
float sample_of(const std::vector<float>& channel, std::int64_t p) noexcept {
  if (p < 0) p = 0;
  return static_cast<std::size_t>(p) < channel.size() ? channel[static_cast<std::size_t>(p)] : 0.0f;
}

// Reports entry with true and exit with false. The destructor covers early returns too, such as
// the one on_input_block takes when the recorder is busy.
struct ProbeScope {
  const CallbackProbe& probe;
  explicit ProbeScope(const CallbackProbe& p) : probe(p) {
    if (probe.fn != nullptr) probe.fn(probe.context, true);
  }
  ~ProbeScope() {
    if (probe.fn != nullptr) probe.fn(probe.context, false);
  }
};

}  // namespace

// Leaves a request in locate_to for the next playing block and also sets position, so the new
// place shows while stopped. The clamp matters because -1 in locate_to means no request. The
// serial tells the input callback of a locate even when the position is unchanged.
void locate(PlayerShared& shared, std::int64_t position) {
  position = std::max<std::int64_t>(position, 0);
  shared.locate_to.store(position);
  shared.position.store(position);
  shared.locate_serial.fetch_add(1);
}

// Waits until the flag is free, while the input callback gives up at once and loses its block.
// Hold this lock only briefly, and never from an audio callback.
RecorderLock::RecorderLock(Recorder& recorder) : recorder_(recorder) {
  while (recorder_.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}
RecorderLock::~RecorderLock() {
  recorder_.busy.store(false, std::memory_order_release);
}

NewRecorder make_recorder() {
  TransferPair pair = new_transfer_capture(8, 64);
  auto recorder = std::make_shared<Recorder>();
  // The two ends of the pair part here: the capture is filled by the input callback, the link goes
  // to whoever calls take_recorded_take.
  recorder->capture = std::move(pair.capture);
  return {std::move(recorder), std::move(pair.link)};
}

namespace {

// Input callback: notes the rate of the take the capture now holds, before
// the take can be handed over, so the worker's pop sees the note.
void note_take_rate(Recorder& recorder, const Recording* take, std::uint32_t rate) noexcept {
  // Entries form a ring, so a new note overwrites the one made kTakeRates notes earlier. The stamp
  // tells their order.
  const std::uint64_t stamp = ++recorder.take_rates_noted;
  TakeRate& entry = recorder.take_rates[stamp % kTakeRates];
  const std::uint64_t sequence = entry.sequence.load(std::memory_order_relaxed);
  // An odd sequence marks the entry as being written: 4 becomes 5 here and 6 at the end. The fence
  // keeps the three stores below from becoming visible ahead of the odd value.
  entry.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  entry.stamp.store(stamp, std::memory_order_relaxed);
  entry.take.store(take, std::memory_order_relaxed);
  entry.rate.store(rate, std::memory_order_relaxed);
  // The release store publishes the fields together with the even sequence that vouches for them.
  entry.sequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace

RecordedTake take_recorded_take(TransferLink& link, const Recorder& recorder) {
  RecordedTake take;
  take.recording = take_finished_recording(link);
  if (!take.recording) return take;
  // The fallback when no note matches, for instance because the ring has overwritten it: the rate
  // of the input stream prepared last.
  take.sample_rate = recorder.sample_rate.load();
  std::uint64_t newest = 0;
  for (const TakeRate& entry : recorder.take_rates) {
    std::uint64_t stamp = 0;
    const Recording* which = nullptr;
    std::uint32_t rate = 0;
    while (true) {  // an entry rewritten while it is read is read again
      // The three fields belong together only if the sequence is even and unchanged after reading
      // them. The acquire fence keeps their loads ahead of the second look at the sequence.
      const std::uint64_t sequence = entry.sequence.load(std::memory_order_acquire);
      stamp = entry.stamp.load(std::memory_order_relaxed);
      which = entry.take.load(std::memory_order_relaxed);
      rate = entry.rate.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence % 2 == 0 && entry.sequence.load(std::memory_order_relaxed) == sequence) break;
      std::this_thread::yield();
    }
    // Takes are matched by address, and a later take may get the address of one already freed. The
    // highest stamp therefore wins: of two notes for the same address with stamps 3 and 11, the
    // one with 11 counts.
    if (which == take.recording.get() && stamp > newest && rate > 0) {
      newest = stamp;
      take.sample_rate = rate;
    }
  }
  return take;
}

// Runs before the stream starts, so it may allocate and may write the state without guarding
// against the callback.
void prepare_output_state(OutputState& state, std::uint32_t device_rate, std::size_t channels) {
  state.channels = std::max<std::size_t>(channels, 1);
  state.device_rate = device_rate;
  state.monitor_voice = new_monitor_voice();
  state.preview_voice = {};
  state.preview_params = {};
  state.fraction = 0.0;
  state.resampler.reset();
  state.resampled_from = 0;
  state.shared->device_rate.store(device_rate);
  const std::uint32_t project_rate = state.shared->sample_rate.load();
  if (project_rate != device_rate && project_rate > 0 && device_rate > 0) {
    // If no converter can be made, resampled_from stays 0 and play_output_block turns to the
    // shared converter instead.
    if (auto r = Resampler::create(project_rate, device_rate, ResampleGain::unity)) {
      state.resampler = std::move(*r);
      state.resampled_from = project_rate;
    }
  }
}

void prepare_input_state(InputState& state, std::uint32_t device_rate, std::size_t channels) {
  state.channels = std::max<std::size_t>(channels, 1);
  state.device_rate = device_rate;
  // At most two channels are captured; of a device with more, the first two.
  state.scratch_channels = state.channels >= 2 ? 2 : 1;
  // Sized here because the callback must not allocate. kInputScratchFrames is also the largest
  // part on_input_block hands to the capture at once.
  for (auto& s : state.scratch) s.assign(kInputScratchFrames, 0.0f);
  state.device_position = 0;
  state.locate_serial = state.shared->locate_serial.load();
  // Makes the first rolling block line up with the play position, even when no locate has happened
  // since.
  state.was_rolling = false;
  // No stream feeds the capture now, so its count is read without a race.
  state.lost_takes_seen = state.recorder != nullptr ? state.recorder->capture.lost_takes : 0;
  state.rated_take = nullptr;
  if (state.recorder != nullptr) state.recorder->sample_rate.store(device_rate);
}

void play_output_block(OutputState& state, std::span<float> block, std::size_t channels) noexcept {
  ProbeScope probe(state.probe);
  PlayerShared& shared = *state.shared;
  const std::size_t c = std::max<std::size_t>(channels, 1);
  // Counts whole frames: 512 floats at 2 channels are 256 frames.
  const std::size_t n = block.size() / c;
  // Everything below adds to or blends with the block, so it must start from silence. This is also
  // what sounds while stopped.
  std::fill(block.begin(), block.end(), 0.0f);

  if (shared.playing.load(std::memory_order_acquire)) {
    const bool cycle_on = shared.cycle_on.load(std::memory_order_relaxed);
    const std::int64_t cycle_start = shared.cycle_start.load(std::memory_order_relaxed);
    const std::int64_t cycle_end = shared.cycle_end.load(std::memory_order_relaxed);
    // An empty or reversed range plays straight through as if the cycle were off.
    const bool cycle = cycle_on && cycle_start < cycle_end;
    const bool metronome = shared.metronome.load(std::memory_order_relaxed);
    const auto project_rate =
        static_cast<float>(shared.sample_rate.load(std::memory_order_relaxed));

    std::int64_t p = shared.position.load(std::memory_order_acquire);
    // The exchange consumes the request, so each locate is applied once. It overrides the position
    // just loaded and drops the fraction left from the old place.
    if (const std::int64_t to = shared.locate_to.exchange(-1, std::memory_order_acq_rel); to >= 0) {
      p = to;
      state.fraction = 0.0;
    }
    // The snapshot may be used only until the matching unprotect() after the loop.
    const PlaybackSnapshot* snap = shared.snapshot.protect();
    const std::uint32_t project_rate_now = shared.sample_rate.load(std::memory_order_relaxed);
    // The stream's own converter, made for the project's rate at opening;
    // after the project's rate changed, the one the worker made since.
    const Resampler* resampler = nullptr;
    const RateConverter* converter = nullptr;
    // The stream's own converter fits only while the project still has the rate it was made for.
    if (state.resampler.has_value() && state.resampled_from == project_rate_now) {
      resampler = &*state.resampler;
    } else if (project_rate_now != state.device_rate) {
      converter = shared.converter.protect();
      // Both rates must match, since the project's rate or the device may have changed since this
      // converter was made. Without a match, samples are taken one for one.
      if (converter->resampler && converter->from == project_rate_now &&
          converter->to == state.device_rate)
        resampler = &*converter->resampler;
    }
    const bool resample = resampler != nullptr;
    // Project samples per device frame.
    const double step = resample ? static_cast<double>(project_rate_now) / state.device_rate : 1.0;
    double x = static_cast<double>(p) + (resample ? state.fraction : 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      // Keeps the fractional part across the jump: in a cycle from 1000 to 2000, x = 2000.4
      // continues at 1000.4. A position already beyond the end jumps to the start in the same way.
      if (cycle && x >= static_cast<double>(cycle_end))
        x = static_cast<double>(cycle_start) + (resample ? x - std::floor(x) : 0.0);
      float* frame = block.data() + i * c;
      if (resample) {
        frame[0] = resample_sample_at(*resampler, snap->left, std::max(x, 0.0));
        // Playback fills the first two channels only; further ones stay silent here.
        if (c >= 2) frame[1] = resample_sample_at(*resampler, snap->right, std::max(x, 0.0));
      } else {
        const auto ip = static_cast<std::int64_t>(x);
        frame[0] = sample_of(snap->left, ip);
        if (c >= 2) frame[1] = sample_of(snap->right, ip);
      }
      if (metronome && !snap->clicks.empty()) {
        const float click = click_at(snap->clicks, resample ? x : std::floor(x), project_rate);
        frame[0] += click;
        if (c >= 2) frame[1] += click;
      }
      x += step;
    }
    const double whole = std::floor(x);
    // The shared position holds whole samples, so the rest is carried in the state. At a step of
    // 0.91875, 256 frames advance by 235.2: position gains 235 and 0.2 waits for the next block.
    // Dropping it would make playback drift.
    state.fraction = x - whole;
    shared.snapshot.unprotect();
    if (converter != nullptr) shared.converter.unprotect();
    // A locate that landed during this block wins over the advanced value.
    if (shared.locate_to.load(std::memory_order_acquire) < 0)
      shared.position.store(static_cast<std::int64_t>(whole), std::memory_order_release);
    // Counts device frames, not project samples, and only while playing.
    shared.played_samples.fetch_add(n, std::memory_order_relaxed);
  }

  const double rate = state.device_rate;
  adopt_monitor_buffer(state.monitor_voice, shared.monitor, rate);
  for (std::size_t i = 0; i < n; ++i) {
    // With the current and the target gain both at zero, the rest of the block cannot change.
    if (state.monitor_voice.current_gain == 0.0f && state.monitor_voice.target_gain == 0.0f) break;
    const MonitorFrame m = monitor_next_sample(state.monitor_voice);
    if (m.gain <= 0.0f) continue;
    float* frame = block.data() + i * c;
    // A crossfade, not a sum: at gain 1 the monitor replaces the mix. A mix of 0.8 and a monitor
    // of 0.4 at gain 0.5 give 0.6.
    frame[0] += m.gain * (m.left - frame[0]);
    for (std::size_t k = 1; k < c; ++k) frame[k] += m.gain * (m.right - frame[k]);
  }

  (void)shared.preview.try_take(state.preview_params);
  // Added after the monitor's crossfade, so the monitor does not fade the preview out.
  for (std::size_t i = 0; i < n; ++i) {
    const float s = preview_next_sample(state.preview_voice, state.preview_params, rate);
    // Skips one frame rather than leaving the loop, because a sounding wave may pass through zero.
    if (s == 0.0f) continue;
    float* frame = block.data() + i * c;
    for (std::size_t k = 0; k < c; ++k) frame[k] += s;
  }

  float left = 0.0f;
  float right = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float* frame = block.data() + i * c;
    left = std::max(left, std::fabs(frame[0]));
    // The right peak covers every channel from the second on.
    for (std::size_t k = 1; k < c; ++k) right = std::max(right, std::fabs(frame[k]));
  }
  if (c == 1) right = left;
  raise_peak(shared.peak_left, left);
  raise_peak(shared.peak_right, right);
}

void on_input_block(InputState& state, std::span<const float> block,
                    std::size_t channels) noexcept {
  ProbeScope probe(state.probe);
  PlayerShared& shared = *state.shared;
  Recorder& recorder = *state.recorder;
  const std::size_t c = std::max<std::size_t>(channels, 1);
  const std::size_t total = block.size() / c;
  const std::int64_t position = shared.position.load(std::memory_order_acquire);
  const bool armed = shared.recording.load(std::memory_order_acquire);
  const bool rolling = shared.playing.load(std::memory_order_acquire);
  const std::uint64_t serial = shared.locate_serial.load(std::memory_order_acquire);
  const std::uint32_t project_rate = shared.sample_rate.load(std::memory_order_relaxed);

  // The capture position runs on in input frames while playback runs
  // contiguously; a start or a locate puts it back under the play position.
  if (rolling && (!state.was_rolling || serial != state.locate_serial)) {
    // Converts the play position to input frames and steps back by the block's length, so the
    // block ends there. Position 48000 in a 48000 project is frame 44100 on a 44100 device; a
    // block of 256 then starts at 43844.
    const double at = project_rate > 0 ? static_cast<double>(std::max<std::int64_t>(position, 0)) *
                                             state.device_rate / project_rate
                                       : 0.0;
    state.device_position =
        std::max<std::int64_t>(std::llround(at) - static_cast<std::int64_t>(total), 0);
  }
  // Updated before the busy test, so a block that is skipped still uses up its start or locate.
  state.was_rolling = rolling;
  state.locate_serial = serial;

  // Tried once, because the audio thread must not wait for the other side.
  if (recorder.busy.exchange(true, std::memory_order_acquire)) {
    recorder.skipped_blocks.fetch_add(1, std::memory_order_relaxed);
    if (armed && rolling) recorder.lost_frames.fetch_add(total, std::memory_order_relaxed);
    // The skipped frames still took time; without this step, later blocks would be captured too
    // early.
    state.device_position += static_cast<std::int64_t>(total);
    return;
  }
  // A block longer than the scratch channels is captured in parts, so none
  // of it is lost.
  // An empty block still tells the capture about a stop or a disarm.
  for (std::size_t first = 0; first == 0 || first < total; first += kInputScratchFrames) {
    const std::size_t n = std::min(kInputScratchFrames, total - first);
    for (std::size_t k = 0; k < state.scratch_channels; ++k) {
      // A block with fewer channels than the scratch repeats its last channel.
      const std::size_t from = std::min(k, c - 1);
      float* dst = state.scratch[k].data();
      for (std::size_t i = 0; i < n; ++i) dst[i] = block[(first + i) * c + from];
    }
    // For mono, 1 % 1 is 0, so the second span points at the first channel and the call below
    // passes only one of them.
    std::span<const float> parts[2] = {
        std::span<const float>(state.scratch[0].data(), n),
        std::span<const float>(state.scratch[1 % state.scratch_channels].data(), n)};
    capture_block_for_transfer(
        recorder.capture, std::span<const std::span<const float>>(parts, state.scratch_channels),
        state.device_position, armed, rolling);
    // Every take that starts is noted once, at the rate of the stream that
    // records it.
    if (!recorder.capture.recording) {
      // Forgetting the take here lets the next one be noted even if it gets the same address.
      state.rated_take = nullptr;
    } else if (const Recording* held = recorder.capture.held.get(); held != state.rated_take) {
      note_take_rate(recorder, held, state.device_rate);
      state.rated_take = held;
    }
    // Read after the capture call, so frames count as recorded only if the capture really holds a
    // take; armed and rolling frames without one count as lost.
    if (armed && rolling)
      (recorder.capture.recording ? recorder.recorded_frames : recorder.lost_frames)
          .fetch_add(n, std::memory_order_relaxed);
    state.device_position += static_cast<std::int64_t>(n);
  }
  // The capture's count is a running total, so only the growth is added: from 3 to 5 adds 2.
  if (const std::uint64_t lost = recorder.capture.lost_takes; lost != state.lost_takes_seen) {
    recorder.lost_takes.fetch_add(lost - state.lost_takes_seen, std::memory_order_relaxed);
    state.lost_takes_seen = lost;
  }
  recorder.busy.store(false, std::memory_order_release);
}

Player::Player(std::shared_ptr<PlayerShared> shared, std::shared_ptr<Recorder> recorder)
    : shared_(std::move(shared)), recorder_(std::move(recorder)) {}

Player::~Player() {
  close();
}

// The streams go first, because destroying them stops the callbacks. Only then is the take in
// progress finished, so no block can arrive after its end.
void Player::close() {
  output_.reset();
  input_.reset();
  shared_->device_rate.store(0);
  // The rate stays: takes still queued were made at it.
  if (recorder_) {
    // The callback is gone by now, but another thread may still hold the recorder.
    RecorderLock lock(*recorder_);
    finish_recording(recorder_->capture);
  }
}

void Player::open(const AudioSettings& settings) {
  // The running callbacks hold plain pointers to the state objects, so the streams must be closed
  // before those are replaced below.
  close();
  output_state_ = std::make_unique<OutputState>();
  output_state_->shared = shared_.get();
  // The probe is copied at opening; a change to it takes effect with the next open().
  output_state_->probe = output_probe;
  OpenedStream out = open_output_stream(
      settings,
      [](void* ctx, std::span<float> b, std::size_t ch) {
        play_output_block(*static_cast<OutputState*>(ctx), b, ch);
      },
      output_state_.get(),
      [](void* ctx, std::uint32_t rate, std::size_t ch) {
        prepare_output_state(*static_cast<OutputState*>(ctx), rate, ch);
      });
  output_ = std::move(out.stream);
  notices_ = std::move(out.notices);

  // on_input_block dereferences the recorder unchecked, so without one no input stream is opened.
  if (recorder_) {
    input_state_ = std::make_unique<InputState>();
    input_state_->shared = shared_.get();
    input_state_->recorder = recorder_.get();
    input_state_->probe = input_probe;
    OpenedStream in = open_input_stream(
        settings,
        [](void* ctx, std::span<const float> b, std::size_t ch) {
          on_input_block(*static_cast<InputState*>(ctx), b, ch);
        },
        input_state_.get(),
        [](void* ctx, std::uint32_t rate, std::size_t ch) {
          prepare_input_state(*static_cast<InputState*>(ctx), rate, ch);
        });
    input_ = std::move(in.stream);
    notices_.insert(notices_.end(), in.notices.begin(), in.notices.end());
  }
}

// Reads the stream pointers without a lock, so it must not run at the same time as open() or
// close(). A missing stream leaves its name and rate at their defaults, and underruns adds up both
// directions.
AudioStatus Player::status() const {
  AudioStatus s;
  if (output_) {
    s.output = output_->device_name();
    s.output_rate = output_->sample_rate();
    s.underruns += output_->counters().underruns.load();
  }
  if (input_) {
    s.input = input_->device_name();
    s.input_rate = input_->sample_rate();
    s.underruns += input_->counters().underruns.load();
  }
  s.notices = notices_;
  return s;
}

}  // namespace nv::standalone
