#pragma once
// The standalone's worker, "norvane-vantone-standalone-worker": one thread
// doing for the application what the engine's worker does in the plug-ins.
// Every pass (5 ms apart) it keeps the recorder supplied with empty takes and
// zeroed sample blocks, writes each finished take as a WAV file into the
// recordings folder and imports it into the project, copies the transport
// settings of the project where the audio callbacks read them as atomics,
// renders the note the editor auditions for the monitor voice, keeps the
// converter from the project's rate to the output device's rate ready, and
// renders the whole project into a new playback snapshot whenever
// `change_count` moved.
//
// Takes are written at the rate the input device recorded them at, and
// placed at the project position where they began.
//
// Threads: started by start-up and joined at shut-down, after the audio
// streams were closed: on `stop` it writes the takes still queued (without
// importing them, the project is going away) and ends. The project lock is
// taken one step at a time, never nested with another lock of this folder;
// rendering runs on a copy without it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "commands/runtime/project_state.hpp"
#include "standalone/player.hpp"

namespace nv::standalone {

struct StandaloneShared;

// What a render of the playback mix needs, copied under the project lock.
struct RenderCopy {
  Document document;
  std::map<std::uint32_t, std::shared_ptr<const AudioBuffer>> audio;  // shared, not copied
  float master_db = 0.0f;
  RenderConfig render;
  TempoMap click_map;  // the tempo grid the editor shows
};
RenderCopy make_render_copy(const ProjectState& project);

// One click per beat from beat 0 to the beat 600 s after `end`; a downbeat
// every numerator-of-the-first-signature beats (every beat for 0).
std::vector<MetronomeClick> metronome_clicks(const TempoMap& map,
                                             const TimeSignatureMap& signatures, std::int64_t end,
                                             std::uint32_t sample_rate);

// The whole project mixed to stereo times the master gain, with its clicks.
PlaybackSnapshot build_playback_snapshot(const RenderCopy& copy);

// "recording-{seconds}.wav" in `folder`; "recording-{seconds}-{n}.wav" from
// n = 2 on when that file exists already.
std::filesystem::path recording_file_name(const std::filesystem::path& folder,
                                          std::uint64_t seconds);

struct StandaloneWorker {
  std::shared_ptr<StandaloneShared> shared;
  std::shared_ptr<Recorder> recorder;
  TransferLink link;
  std::filesystem::path folder;  // recordings
  std::uint64_t rendered = 0;    // change_count of the last published snapshot
  std::uint32_t converter_from = 0;
  std::uint32_t converter_to = 0;
  std::uint64_t lost_frames_reported = 0;  // the recorder's counts already reported
  std::uint64_t lost_takes_reported = 0;
  std::chrono::milliseconds sleep{5};
  std::FILE* err = stderr;
};

// Writes one take; with `import`, imports it into the project at its start
// and raises `change_count`. Answers the file written, or the failure text
// (also written to `err` as "norvane-vantone: recording failed: {}").
std::expected<std::filesystem::path, std::string> store_recording(StandaloneWorker& worker,
                                                                  RecordedTake take, bool import);

// Reports recorded input that was lost since the last report (frames no
// take could hold, takes overwritten in a full queue): one line on `err`
// and one more in `recording_losses`. True when there was something.
bool report_lost_input(StandaloneWorker& worker);

// One pass without the sleep; true when it published a snapshot.
bool standalone_worker_pass(StandaloneWorker& worker);

// The thread's body: passes until `worker_stop`, then the queued takes.
void standalone_worker_loop(StandaloneWorker worker);

// Starts the thread; a thread the system refuses ends the program with
// "spawn worker".
std::thread spawn_standalone_worker(StandaloneWorker worker);

}  // namespace nv::standalone
