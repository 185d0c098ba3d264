#pragma once
// The playback engine of a plug-in instance.
//
// Two records. `Engine` is what the host's audio thread touches once
// processing runs: the monitor and preview voices, the audio-thread side of
// the transfer capture, and a handle to `EngineShared`. `EngineShared` is
// shared by the audio thread, the worker thread, the command server and the
// editor's host bridge; it holds the instance's `ProjectState` behind a mutex,
// the render-state hand-over cell and the host transport snapshot.
//
// The audio thread never takes the project mutex, never allocates, frees,
// waits or does I/O: rendered audio reaches it through the hand-over cell,
// audition excerpts through the monitor slot's cell, preview requests and the
// loop range through sequence locks, everything else as single atomics. The
// one exception is an offline block, which may sleep while it waits for the
// rendering of the current request.
//
// Lock order when more than one is held: the process-wide engine registry,
// the project mutex, the harmony cache mutex, the channel-name mutex. The host
// tempo events mutex, the transfer-folder mutex and the cells' mutexes are
// taken alone.
//
//   auto [engine, link] = new_engine(48000);
//   // host thread: restore_engine_state(*engine.shared, bytes);
//   // worker: spawn_worker(engine.shared, std::move(link), 2, settings, 20ms);
//   // audio thread, per block:
//   engine_process(engine, inputs, outputs, transport);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "engine/monitor.hpp"
#include "engine/preview.hpp"
#include "engine/render_state.hpp"
#include "engine/seqlock.hpp"
#include "engine/transfer.hpp"
#include "model/music/chord_key.hpp"

namespace nv {

// Chords and keys as this engine last exchanged them with the other engines
// of the process, and the registry version seen then.
struct HarmonyCache {
  std::vector<ChordSpan> chords;
  std::vector<KeySpan> keys;
  std::uint64_t version = 0;
};

// A tempo change heard while the host rolled.
struct HostTempoEvent {
  std::int64_t position = 0;  // host samples
  double bpm = 0.0;
};

// The host's loop range of the last block; -1 and -1 without an active loop.
struct CycleSpan {
  std::int64_t start = -1;
  std::int64_t end = -1;
};

struct EngineShared {
  MonitorSlot monitor;

  std::mutex harmony_mutex;
  HarmonyCache harmony;  // under harmony_mutex

  std::atomic<std::uint64_t> blocks{0};            // engine_process calls
  std::atomic<std::uint64_t> playing_blocks{0};    // ... while playing or offline
  std::atomic<std::uint64_t> rendered_samples{0};  // output frames replaced from renderings
  std::atomic<std::uint64_t> misses{0};            // takes lost to a full finished queue

  std::mutex host_tempo_events_mutex;
  std::vector<HostTempoEvent> host_tempo_events;  // under host_tempo_events_mutex

  std::mutex channel_name_mutex;
  std::string channel_name;  // under channel_name_mutex; empty until the host names it

  std::mutex project_mutex;
  ProjectState project;  // under project_mutex; never touched by the audio thread

  // The rendering the audio thread plays; never empty (an empty rendering
  // plays nothing). Writers: the worker and restore_engine_state.
  RenderCell render_state{std::make_shared<const RenderState>()};

  SeqLocked<CycleSpan> cycle;                        // written by the audio thread
  std::atomic<std::uint64_t> requested_revision{0};  // only grows
  std::atomic<std::uint64_t> sample_rate{0};         // host processing rate, Hz

  std::mutex transfer_folder_mutex;
  std::filesystem::path transfer_folder;  // under transfer_folder_mutex

  std::atomic<std::int64_t> host_position{0};  // just after the last block
  std::atomic<double> host_tempo{0.0};         // bpm of the last block; <= 0: none
  PreviewChannel preview;
  std::atomic<float> peak_left{0.0f};
  std::atomic<float> peak_right{0.0f};
  std::atomic<bool> armed{false};    // copy of the project's record-arm switch (worker)
  std::atomic<bool> stop{false};     // set once by the owner at shutdown
  std::atomic<bool> rolling{false};  // playing or offline in the last block
};

struct Engine {
  MonitorVoice monitor_voice;
  // Longest wait of an offline block for the rendering of the current
  // request, and the sleep between two looks.
  std::chrono::nanoseconds offline_wait_limit = std::chrono::seconds(60);
  std::chrono::nanoseconds offline_poll_period = std::chrono::milliseconds(2);
  TransferCapture capture;
  PreviewVoice preview_voice;
  std::shared_ptr<EngineShared> shared;

  // The audio thread's own state.
  PreviewParams preview_params;  // last whole copy of the preview request
  // The request (revision and rate) whose offline wait ran out: later blocks
  // of the same request do not wait again.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> timed_out_request;
  std::uint64_t lost_takes_counted = 0;  // capture.lost_takes already added to the misses
};

// What the host tells the engine with every block.
struct HostTransport {
  bool cycle_active = false;
  std::int64_t cycle_start = 0;
  std::int64_t cycle_end = 0;  // exclusive
  std::int64_t position = 0;   // host timeline position of the block's first frame
  double tempo = 0.0;          // bpm
  bool playing = false;
  bool offline = false;  // rendering faster than real time
};

struct NewEngine {
  Engine engine;
  TransferLink link;  // the worker's side of the capture: hand it to spawn_worker once
};

// --- creation and state ---------------------------------------------------------

// A project at `sample_rate`, an empty rendering, the voices and the capture
// (queues of 8 recordings and 64 blocks), the transfer folder of
// transfer_dir().
NewEngine new_engine(std::uint32_t sample_rate);

// The project archive of the current document, under the project lock; empty
// when it cannot be written.
std::string save_engine_state(EngineShared& shared);

// Empty bytes change nothing. Otherwise reads the archive (a failure answers
// the reader's message and changes nothing), builds a fresh project at the
// stored rate with each source's audio loaded (a source whose audio cannot be
// loaded is marked missing), swaps it in under the lock, raises the requested
// revision and publishes a rendering of it before it returns.
std::expected<void, std::string> restore_engine_state(EngineShared& shared, std::string_view bytes);

void set_channel_name(EngineShared& shared, std::string name);

// --- the worker's render preparation (engine_worker.cpp) -----------------------

// The rendering of the project for `revision` at the engine's sample rate.
RenderState prepare_render_state(EngineShared& shared, std::uint64_t revision);

// --- audio thread ---------------------------------------------------------------

// One host block: input passed through, captured for transfer when armed,
// overlaid with rendered regions while rolling, monitor excerpt blended in,
// tone preview added, output metered, transport snapshot left in `shared`.
// The block length is the length of output channel 0 (0 without outputs);
// every output channel holds at least that many samples. Inputs and outputs
// may be the same buffers.
void engine_process(Engine& engine, std::span<const std::span<const float>> inputs,
                    std::span<const std::span<float>> outputs, const HostTransport& transport);

// --- the editor shell's view of the engine ---------------------------------------

// A note audition request of the editor.
struct NotePreviewRequest {
  enum class Kind : std::uint8_t { audition, pitch_shift, stop };
  Kind kind = Kind::stop;
  std::uint64_t note_id = 0;  // audition
  float pitch_shift = 0.0f;   // pitch_shift, cents
};

struct MeterPeaks {
  float left = 0.0f;
  float right = 0.0f;
};

// What the editor asks of the engine it sits on (the plug-ins' host bridge).
// Called from the editor's window thread, some calls with the editor's
// project lock held: none of them takes the engine's project lock except
// set_transfer and, for an instance bound to an ARA document, transfer_enabled.
class EngineBridge {
 public:
  explicit EngineBridge(std::shared_ptr<EngineShared> shared, bool ara = false)
      : shared_(std::move(shared)), ara_(ara) {}

  std::int64_t playhead() const;
  bool is_playing() const;
  std::optional<double> host_tempo() const;  // known when above 0
  // Takes the tempo events heard, leaving the list empty.
  std::vector<std::pair<double, double>> host_tempo_entries();
  void document_changed();
  void set_transfer(bool on);
  // `editor_state` is the project the editor holds locked.
  bool transfer_enabled(const ProjectState& editor_state) const;
  void preview(const NotePreviewRequest& request);
  void audition_pitches(std::span<const double> frequencies);
  void audition_chord(std::span<const double> frequencies);
  MeterPeaks take_meter_peaks();
  bool is_ara() const { return ara_; }

 private:
  std::shared_ptr<EngineShared> shared_;
  bool ara_ = false;
};

}  // namespace nv
