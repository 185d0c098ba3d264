/*
 * Runs the engine's slow work as repeated passes that end in a published rendering. Each pass
 * first takes in what came from outside (finished takes, monitor requests, tempo, harmony) and
 * only then compares the requested revision and rate with the published rendering. A render copies
 * the project under its lock, works on the copy and hands the result to the audio thread through
 * the hazard cell.
 */
#include "engine/engine_worker.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "engine/engine.hpp"
#include "engine/engine_commands.hpp"
#include "engine/instance_registry.hpp"
#include "engine/transfer_import.hpp"
#include "math/analysis_pool.hpp"
#include "platform/failure_hook.hpp"
#include "platform/thread_name.hpp"

namespace nv {

namespace {

constexpr std::string_view kWorkerThreadName = "norvane-vantone-worker";

// Renders on the analysis pool when there is one (the same samples either way).
template <class F>
auto on_pool(F&& render) {
  if (auto pool = analysis_thread_pool()) return pool->install(render);
  return render();
}

RenderSnapshot snapshot_of(EngineShared& shared) {
  std::lock_guard lock(shared.project_mutex);
  return take_render_snapshot(shared.project);
}

}  // namespace

std::shared_ptr<const RenderState> prepare_render_state(EngineShared& shared,
                                                        std::uint64_t revision,
                                                        RenderCache& cache) {
  const std::uint64_t rate = shared.sample_rate.load();
  const RenderSnapshot snapshot = snapshot_of(shared);
  return on_pool([&] { return prepare_render_snapshot(snapshot, revision, rate, cache); });
}

// Takes no cache because restore_engine_state calls it outside the worker, which owns the cache.
RenderState prepare_render_state(EngineShared& shared, std::uint64_t revision) {
  const std::uint64_t rate = shared.sample_rate.load();
  const RenderSnapshot snapshot = snapshot_of(shared);
  return on_pool([&] { return prepare_render_snapshot(snapshot, revision, rate); });
}

bool worker_pass(Worker& worker) {
  EngineShared& shared = *worker.shared;
  refill_transfer_capture(worker.link, worker.channel_count, worker.settings.recordings_kept_ready);
  while (std::unique_ptr<Recording> take = take_finished_recording(worker.link))
    import_transfer_take(shared, *take, worker.settings);

  update_monitor_audio(shared);
  record_host_tempo(shared);
  update_engine_instance(shared);
  {
    // The calls above must have returned first: update_engine_instance locks this same mutex,
    // which one thread cannot take twice.
    std::lock_guard lock(shared.project_mutex);
    shared.armed.store(shared.project.transport.recording);
  }

  // Read after the harmony exchange, so an adoption is rendered in this same pass, and before the
  // snapshot, so a later request is not missed. If 7 is read and an edit raises it to 8 during the
  // render, the result goes out as 7 and the next pass renders again.
  const std::uint64_t revision = shared.requested_revision.load();
  const std::shared_ptr<const RenderState> current = load_hazard_value(shared.render_state);
  if (current->revision == revision && current->sample_rate == shared.sample_rate.load())
    return false;
  store_hazard_value(shared.render_state, prepare_render_state(shared, revision, worker.cache));
  return true;
}

void run_worker_thread(Worker worker) {
  set_current_thread_name(kWorkerThreadName);
  while (!worker.shared->stop.load()) {
    worker_pass(worker);
    std::this_thread::sleep_for(worker.sleep);
  }
  // Only after the last pass, since each pass would add the row again.
  unregister_engine_instance(*worker.shared);
}

std::thread spawn_worker(std::shared_ptr<EngineShared> shared, TransferLink link,
                         std::size_t channel_count, WorkerSettings settings,
                         std::chrono::nanoseconds sleep) {
  Worker worker{std::move(shared), std::move(link), channel_count, settings, sleep, {}};
  try {
    return std::thread(run_worker_thread, std::move(worker));
  } catch (const std::system_error&) {
    fail_internal("spawn worker");
  }
}

}  // namespace nv
