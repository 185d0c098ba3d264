#pragma once
// The engine's worker thread, "norvane-vantone-worker": everything of the
// engine that may take time. Each pass imports the finished transfer takes,
// renders the requested audition excerpt, notes the host's tempo, exchanges
// chords and keys with the other instances of the process, copies the
// record-arm switch for the audio thread, and renders the project again when
// the requested revision or the sample rate moved away from the published
// rendering. The render works on a copy taken under the project lock and runs
// with the lock released, spread over the analysis pool; its result does not
// depend on the pool's size.
//
// Threads: started once per engine by its owner, who sets the stop flag and
// joins the thread; a pass in progress finishes first, so the join waits at
// most one pass and one sleep.

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/render_prepare.hpp"
#include "engine/transfer.hpp"

namespace nv {

struct EngineShared;

struct WorkerSettings {
  std::uint64_t recordings_kept_ready = 2;  // empty takes kept for the audio thread
  double merge_gap_seconds = 0.25;          // note spans of a new take closer than this join
};

// What the worker thread owns.
struct Worker {
  std::shared_ptr<EngineShared> shared;
  TransferLink link;
  std::size_t channel_count = 2;  // channels of new recordings
  WorkerSettings settings;
  std::chrono::nanoseconds sleep = std::chrono::milliseconds(20);
  RenderCache cache;  // what the last renders made, for the next one
};

// Starts the worker thread. A thread the system refuses stops the program
// with "spawn worker".
std::thread spawn_worker(std::shared_ptr<EngineShared> shared, TransferLink link,
                         std::size_t channel_count, WorkerSettings settings,
                         std::chrono::nanoseconds sleep);

// The thread's body: passes until the stop flag is set; then this engine
// leaves the process-wide instance list.
void run_worker_thread(Worker worker);

// One pass. True when it published a new rendering.
bool worker_pass(Worker& worker);

// The rendering for `revision` at the engine's sample rate, built on what the
// cache holds and kept in it.
std::shared_ptr<const RenderState> prepare_render_state(EngineShared& shared,
                                                        std::uint64_t revision, RenderCache& cache);

}  // namespace nv
