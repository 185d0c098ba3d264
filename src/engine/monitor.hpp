#pragma once
// The monitor voice: a short looping excerpt of the note the user drags,
// rendered with the note's current edits. The editor asks through the slot,
// the worker renders excerpts (update_monitor_audio), the audio thread plays
// them (adopt_monitor_buffer once per block, monitor_next_sample per frame).
//
// Threads: the slot's request fields are atomics written by the editor's
// thread before it raises the counters (release) and read by the worker after
// it saw them (acquire). Excerpts reach the audio thread through a hazard cell
// whose only writer is the worker. The voice belongs to the audio thread: its
// two buffers are made at creation and excerpts are copied into them, so the
// audio thread never allocates or frees.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/hazard.hpp"

namespace nv {

struct EngineShared;
struct ProjectState;

inline constexpr std::size_t kMonitorBufferFrames = 32768;

// One rendered excerpt.
struct MonitorBuffer {
  std::vector<std::vector<float>> channels;  // at most two
  std::uint64_t serial = 0;
  std::uint64_t request_token = 0;  // the token it was rendered for
};

struct MonitorSlot {
  double excerpt_length_ms = 50.0;
  double seam_fade_ms = 8.0;
  float ramp_ms = 6.0f;  // gain ramp and excerpt-change crossfade
  float monitor_gain = 1.0f;
  HazardCell<MonitorBuffer> excerpt{std::make_shared<const MonitorBuffer>()};
  std::atomic<std::uint64_t> request_token{0};  // +1 per new note
  std::atomic<std::uint64_t> note_id{0};
  std::atomic<std::uint64_t> request_counter{0};  // +1 per request needing a render
  std::atomic<std::uint64_t> handled_counter{0};  // request counter value last served
  std::atomic<std::uint64_t> serial_counter{0};
  std::atomic<float> pitch_shift{0.0f};
  std::atomic<bool> enabled{false};
};

// The editor's requests (the host bridge's preview).
void monitor_audition_note(MonitorSlot& slot, std::uint64_t note_id);
void monitor_set_pitch_shift(MonitorSlot& slot, float pitch_shift);
void monitor_stop(MonitorSlot& slot);

// Worker: renders the requested excerpt and publishes it; true when one was
// published. Takes the project lock for the render.
bool update_monitor_audio(EngineShared& shared);
// The same for a slot beside any project behind its lock (the standalone's).
bool update_monitor_audio(MonitorSlot& slot, std::mutex& project_mutex,
                          const ProjectState& project);

// The excerpt seam: the start of each channel crossfaded with what follows
// `excerpt_frames`, then the channel cut to that length, so the loop joins
// without a click (fade_frames is the crossfade's length).
void make_excerpt_loop(std::vector<float>& channel, std::size_t excerpt_frames,
                       std::size_t fade_frames);

struct MonitorVoiceBuffer {
  std::vector<float> left;
  std::vector<float> right;
  std::size_t frames = 0;  // in use
  std::size_t position = 0;
};

struct MonitorVoice {
  std::array<MonitorVoiceBuffer, 2> buffers;
  std::uint64_t installed_serial = 0;
  std::uint64_t last_token = 0;
  std::uint32_t active = 0;
  std::uint32_t crossfade_remaining = 0;
  std::uint32_t crossfade_length = 1;
  float current_gain = 0.0f;
  float target_gain = 0.0f;
  float gain_step = 1.0f;
  float output_gain = 1.0f;
};

// Both buffers of 32768 zeroed frames.
MonitorVoice new_monitor_voice();

struct MonitorFrame {
  float gain = 0.0f;  // blend toward the excerpt
  float left = 0.0f;
  float right = 0.0f;
};

// Audio thread, once per block before the per-frame calls. Real-time safe.
void adopt_monitor_buffer(MonitorVoice& voice, MonitorSlot& slot, double sample_rate) noexcept;
// Audio thread, once per frame. Real-time safe.
MonitorFrame monitor_next_sample(MonitorVoice& voice) noexcept;

}  // namespace nv
