#pragma once
// One ARA document as the plug-in keeps it: the document controller whose
// address the host holds, the records behind the host's references (musical
// contexts, audio sources, audio modifications, playback regions), the
// per-source analysis status, the worker's record, and the shared
// `AraDocumentState` that the controller, the worker, the detection threads,
// the command server and the bound plug-in instances all hold.
//
// References handed to the host are the addresses of these records; every
// entry point looks a reference up in its list (`find_*`) before it follows it.
//
// Locks, always in this order (never the other way round, never a host call
// while one is held):
//   the process-wide controller list (factory.hpp)
//   -> the controller's object-list lock (`AraDocumentController::objects_mutex`)
//   -> the host-context mutex (`AraDocumentState::host_context_mutex`)
//   -> the `ProjectState` mutex (`AraDocumentState::project_mutex`)
//      -> the restored-archive slot
//   -> one audio source's status locks (reader, host audio, notification, read gate)
// Rendering takes its own locks in the order render.hpp gives, after the
// object-list lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/harmony/harmony_config.hpp"
#include "ara/ara_api.hpp"
#include "commands/runtime/project_state.hpp"
#include "commands/server/command_server.hpp"
#include "model/document/host_records.hpp"
#include "render/driver/incremental.hpp"

namespace nv::ara {

struct AraPlugInBinding;  // a bound plug-in instance (binding.hpp)
struct AraNotesReader;    // a content reader handed to the host (content.hpp)

// Reference-counted per-channel samples without a rate of their own; the
// renderer and the host-audio copy share them without copying. A buffer's
// channels can be shared without a copy through the aliasing constructor:
// `SharedChannels(buffer, &buffer->channels)`.
using ChannelSamples = std::vector<std::vector<float>>;
using SharedChannels = std::shared_ptr<const ChannelSamples>;

// --- analysis status ------------------------------------------------------------------

enum class AraAnalysisState : std::uint8_t {
  idle = 0,       // never analysed
  queued = 1,     // a job waits in the worker's channel
  reading = 2,    // samples are being read from the host
  detecting = 3,  // samples read; detection and installation under way
  done = 4,
  failed = 5,
  cancelled = 6,
};

// "Idle", "Queued", ... as traces and "instance.info" print them.
std::string_view analysis_state_name(AraAnalysisState state);
// Queued, Reading or Detecting.
bool analysis_running(AraAnalysisState state);

// Constants of the analysis pipeline, fixed when the document is created.
struct AraAnalysisTiming {
  std::chrono::milliseconds tick{5};       // worker poll while detecting; ticker sleep
  std::chrono::milliseconds stall{250};    // unchanged detection progress before extrapolating
  std::chrono::milliseconds settle{2000};  // time constant of the installation curve
  std::int64_t read_chunk = 65536;         // frames per readAudioSamples call
  float read_share = 0.1f;                 // part of the bar given to reading
  float extrapolation_cap = 0.1f;          // most extrapolation adds above the reference
  float apply_share = 0.05f;               // part of the bar given to installing
  float reserve = 0.02f;                   // gap between detection's end and installing
};

// One per ARA audio source, shared by the source record, the jobs working on
// it, the notification code and the renderer.
struct AraAnalysisStatus {
  // The host's audio reader for this source (created by the host thread,
  // destroyed by it once the analysis no longer reads).
  std::mutex reader_mutex;
  ARAAudioReaderHostRef reader = nullptr;
  // The host audio copy, present from the end of reading to the end of the
  // analysis; played while the source has no rendering.
  std::mutex host_audio_mutex;
  SharedChannels host_audio;
  // 0..1; raised only by `raise_analysis_progress` (compare and swap), stored
  // directly only when queueing (0) and at the end (1).
  std::atomic<float> progress{0.0f};
  // What the host was told (report_analysis_progress) and whether it must be
  // told that the content changed.
  std::mutex notify_mutex;
  float last_reported = 0.0f;
  bool started_reported = false;
  bool content_changed = false;
  // The read gate: set around every readAudioSamples call. A host thread that
  // must be sure no read runs (samples access off, content changed, source
  // destroyed) sets `cancel` and waits for the gate to open; the host call
  // itself runs without any lock of ours held.
  std::mutex read_mutex;
  std::condition_variable read_done;
  bool reading = false;
  std::atomic<AraAnalysisState> state{AraAnalysisState::idle};
  // Raised by every queueing: a job whose number is no longer the status's
  // has been replaced (its reader may be gone) and must neither read nor
  // write the status any more.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> analysis_requested{false};
  std::atomic<bool> reanalyse{false};
};

// Raises the progress to `value` (clamped to 0..1); never lowers it; NaN never raises.
void raise_analysis_progress(AraAnalysisStatus& status, float value);
// Waits until no readAudioSamples call of this source is running.
void wait_for_read_gate(AraAnalysisStatus& status);

// --- the records behind the host's references -----------------------------------------------

struct AraMusicalContext {
  ARAMusicalContextHostRef host_ref = nullptr;
};

struct AraAudioSource {
  std::string name;                             // UTF-8, invalid sequences replaced
  std::string persistent_id;                    // the same
  std::optional<std::uint32_t> project_source;  // the Document source the analysis made
  std::shared_ptr<AraAnalysisStatus> status = std::make_shared<AraAnalysisStatus>();
  ARAAudioSourceHostRef host_ref = nullptr;
  double sample_rate = 48000.0;
  std::int64_t sample_count = 0;
  std::int32_t channel_count = 1;
  bool samples_access = false;
};

struct AraAudioModification {
  std::string name;
  ARAAudioModificationHostRef host_ref = nullptr;
  AraAudioSource* source = nullptr;
};

struct AraPlaybackRegion {
  ARAPlaybackRegionHostRef host_ref = nullptr;
  AraAudioModification* modification = nullptr;
  double start_in_modification = 0.0;  // seconds
  double duration_in_modification = 0.0;
  double start_in_playback = 0.0;
  double duration_in_playback = 0.0;
  AraMusicalContext* musical_context = nullptr;  // null when none
  std::int32_t transformation_flags = 0;
};

// --- the worker ------------------------------------------------------------------------

struct AnalyseJob {
  std::string name;
  std::string persistent_id;
  std::optional<std::uint32_t> project_source;  // set when an imported source is read again
  std::shared_ptr<AraAnalysisStatus> status;
  std::int64_t sample_count = 0;
  std::uint32_t channel_count = 0;  // a negative host value reads 0
  double sample_rate = 0.0;
  std::uint64_t generation = 0;  // the status's generation when queued
};
struct RedetectJob {
  std::shared_ptr<AraAnalysisStatus> status;
  std::uint64_t generation = 0;
  std::uint32_t project_source = 0;
  std::optional<Algorithm> algorithm;
};
struct RenderJob {};
using AraJob = std::variant<AnalyseJob, RedetectJob, RenderJob>;

// Jobs posted and not yet finished; waiters are woken whenever one finishes.
struct PendingJobs {
  std::mutex mutex;
  std::condition_variable finished;
  std::uint64_t count = 0;
};

// The job channel: first in first out, many senders, one receiver.
struct AraJobChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<AraJob> jobs;
  bool senders_closed = false;  // the last sender is gone: the receiver drains and ends
  bool receiver_gone = false;   // no worker takes jobs: every send fails
};

struct AraWorker {
  std::shared_ptr<PendingJobs> pending = std::make_shared<PendingJobs>();
  std::shared_ptr<std::atomic<bool>> render_requested = std::make_shared<std::atomic<bool>>(false);
  std::mutex sender_mutex;                // before `pending->mutex`
  std::shared_ptr<AraJobChannel> sender;  // empty before spawning and after stopping
  std::mutex thread_mutex;
  std::thread thread;
};

// --- the host's musical context as last read ---------------------------------------------

struct HostContextSnapshot {
  std::vector<HostTempoEntry> tempo_entries;
  std::vector<HostBar> bar_signatures;
  std::vector<HostChord> chords;
  std::vector<HostKey> keys;
  double offset_seconds = 0.0;  // song time at project sample 0
  std::uint32_t sample_rate = 0;
};

// --- the shared document state ------------------------------------------------------------

// What the renderer keeps of one source's last incremental render, with the
// audio and detection data it was made from.
struct IncrementalCacheEntry {
  render::IncrementalRender render;
  std::shared_ptr<const AudioBuffer> audio;
  std::shared_ptr<const DetectionData> detection;
};

struct AraDocumentState {
  AraAnalysisTiming timing;
  AraWorker worker;

  // The document's project, at 48000 Hz until the first host source sets the rate.
  std::mutex project_mutex;
  ProjectState project;

  // Bound plug-in instances, in bind order (binding.hpp adds and removes).
  std::mutex bindings_mutex;
  std::vector<AraPlugInBinding*> bindings;

  // Rendering (render.hpp): source id -> current rendering; (source id,
  // host-rate bits) -> rendering resampled to that rate; source id -> last
  // incremental render.
  std::mutex rendered_mutex;
  std::map<std::uint32_t, SharedChannels> rendered;
  std::mutex resample_mutex;
  std::map<std::pair<std::uint32_t, std::uint64_t>, SharedChannels> resampled;

  // The last restored archive, kept so that sources the host creates later
  // adopt their archived analysis (archive.hpp).
  std::mutex restored_mutex;
  std::optional<Document> restored;

  std::mutex host_context_mutex;
  std::optional<HostContextSnapshot> host_context;

  std::mutex incremental_mutex;
  std::map<std::uint32_t, IncrementalCacheEntry> incremental;
  static constexpr double render_margin_seconds = 2.0;

  // Detection threads abandoned on cancel, joined by the controller's destroy.
  std::mutex detached_mutex;
  std::vector<std::thread> detached_detections;

  std::mutex publish_mutex;  // serialises publishing (render.hpp)

  // The project changed and the host must be told (notifyModelUpdates).
  std::atomic<bool> document_changed{false};
  // The host's content changed, or a source entered the project:
  // sync_host_context must run (notifyModelUpdates).
  std::atomic<bool> model_sync{false};

  explicit AraDocumentState(std::uint32_t sample_rate);
};

// --- the document controller -------------------------------------------------------------------

struct AraDocumentController {
  std::shared_ptr<AraDocumentState> state;
  ARADocumentControllerInstance instance{};
  ARADocumentControllerHostInstance host{};  // the host's, copied (unread members zero)

  // The object lists, each in creation order, behind the object-list lock.
  std::mutex objects_mutex;
  std::vector<std::unique_ptr<AraMusicalContext>> musical_contexts;
  std::vector<std::unique_ptr<AraAudioSource>> audio_sources;
  std::vector<std::unique_ptr<AraAudioModification>> audio_modifications;
  std::vector<std::unique_ptr<AraPlaybackRegion>> playback_regions;

  // Content readers handed to the host and not yet destroyed.
  std::mutex readers_mutex;
  std::vector<AraNotesReader*> readers;

  std::mutex server_mutex;
  std::optional<CommandServer> server;

  std::atomic<bool> editing{false};  // between beginEditing and endEditing
};

// Lookups by address, with the object-list lock held by the caller; null when
// the reference is not one of this controller's live records.
AraMusicalContext* find_musical_context(AraDocumentController& c, const void* ref);
AraAudioSource* find_audio_source(AraDocumentController& c, const void* ref);
AraAudioModification* find_audio_modification(AraDocumentController& c, const void* ref);
AraPlaybackRegion* find_playback_region(AraDocumentController& c, const void* ref);

// The controller a host reference names: the reference is the controller's
// own address.
inline AraDocumentController* controller_of(ARADocumentControllerRef ref) {
  return reinterpret_cast<AraDocumentController*>(ref);
}

}  // namespace nv::ara
