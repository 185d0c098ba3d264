// Audio-source analysis: read loop, detection thread, progress, installation.

#include "ara/analysis.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "ara/archive.hpp"
#include "ara/factory.hpp"
#include "ara/render.hpp"
#include "ara/trace_text.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "platform/thread_name.hpp"

namespace nv::ara {

using Clock = std::chrono::steady_clock;

std::uint32_t host_rate_to_u32(double rate) {
  if (!(rate > 0.0)) return 0;  // NaN and negatives
  // Converting a double outside the target's range is undefined, so large rates and infinity
  // saturate first. Other rates lose their fraction: 44100.9 becomes 44100.
  if (rate >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rate);
}

namespace {

// A job is current while no later queueing replaced it; only a current job
// reads from the host or writes the status.
bool current(const AraAnalysisStatus& status, std::uint64_t generation) {
  return status.generation.load() == generation;
}
// True both for a cancelled job and for one replaced by a later queueing. Callers that must tell
// the two apart ask current() as well.
bool stopped(const AraAnalysisStatus& status, std::uint64_t generation) {
  return status.cancel.load() || !current(status, generation);
}
void set_state(AraAnalysisStatus& status, std::uint64_t generation, AraAnalysisState state) {
  if (current(status, generation)) status.state.store(state);
}

void end_with(AraAnalysisStatus& status, std::uint64_t generation, AraAnalysisState state) {
  // A replaced job leaves the whole status alone, since it now belongs to the newer one.
  if (!current(status, generation)) return;
  {
    std::lock_guard lock(status.notify_mutex);
    status.content_changed = true;
  }
  // Progress goes to full for failed and cancelled ends too, and before the state, so the final
  // state is the last thing to appear.
  status.progress.store(1.0f);
  status.state.store(state);
}

// One host read through the gate: false when cancelled before it or when the
// host answers false.
bool gated_read(AraDocumentController& controller, AraAnalysisStatus& status,
                decltype(ARAAudioAccessControllerInterface::readAudioSamples) read,
                ARAAudioReaderHostRef reader, std::uint64_t generation, std::int64_t position,
                std::int64_t frames, void* const* pointers) {
  {
    std::lock_guard lock(status.read_mutex);
    // The check and the flag share one lock. A thread that sets cancel and then takes read_mutex
    // therefore finds either reading set, and can wait on read_done, or no read of this job that
    // can still start.
    if (stopped(status, generation)) return false;
    status.reading = true;
  }
  // Called without the lock, so a slow host does not block others from taking read_mutex to look
  // at the flag.
  const ARABool ok =
      read(controller.host.audioAccessControllerHostRef, reader, position, frames, pointers);
  {
    std::lock_guard lock(status.read_mutex);
    status.reading = false;
  }
  status.read_done.notify_all();
  return ok != kARAFalse;
}

// Steps 2 to 5 of an analysis: the samples, or none on a read failure.
std::optional<ChannelSamples> read_host_audio(AraDocumentController& controller,
                                              AraAnalysisStatus& status, const AnalyseJob& job) {
  ARAAudioReaderHostRef reader = nullptr;
  {
    std::lock_guard lock(status.reader_mutex);
    reader = status.reader;
  }
  auto read = NV_ARA_HOST_FN(controller.host.audioAccessControllerInterface,
                             ARAAudioAccessControllerInterface, readAudioSamples);
  // An empty source, or a host without a reader or read function, counts as a failed read, not as
  // an analysis with nothing to do.
  if (reader == nullptr || job.sample_count <= 0 || job.channel_count == 0 || read == nullptr)
    return std::nullopt;
  const AraAnalysisTiming& timing = controller.state->timing;
  ChannelSamples channels(job.channel_count,
                          std::vector<float>(static_cast<std::size_t>(job.sample_count), 0.0f));
  std::vector<void*> pointers(job.channel_count);
  for (std::int64_t p = 0; p < job.sample_count;) {
    // With 100000 samples and a read_chunk of 32768 there are three full reads and a last one of
    // 1696. read_chunk must be positive or p would not advance. Cancelling takes effect between
    // chunks, at the gate.
    const std::int64_t n = std::min(job.sample_count - p, timing.read_chunk);
    // The host writes straight into each channel's vector at the current position, so the vectors
    // must not be resized while reading.
    for (std::size_t c = 0; c < channels.size(); ++c) pointers[c] = channels[c].data() + p;
    if (!gated_read(controller, status, read, reader, job.generation, p, n, pointers.data()))
      return std::nullopt;
    p += n;
    // Reading fills only the read_share part of the bar: half the samples at a share of 0.2 shows
    // 0.1. Detection continues from that share.
    const float share =
        static_cast<float>(p) * timing.read_share / static_cast<float>(job.sample_count);
    status.progress.store(std::clamp(share, 0.0f, 1.0f));
  }
  return channels;
}

struct Imported {
  // failed means the audio did not get into the project. An empty detection without it means there
  // is nothing to detect, which analyse_source treats as success.
  bool failed = false;
  std::uint32_t source = 0;
  std::optional<cmd_source::DetectionJob> detection;
};

// Step 8: the samples into the project, and the detection job.
Imported import_samples(AraDocumentController& controller, const AnalyseJob& job,
                        AudioBuffer audio) {
  AraDocumentState& state = *controller.state;
  Imported out;
  std::lock_guard lock(state.project_mutex);
  ProjectState& project = state.project;
  // A source already in the project only gets its audio replaced and keeps its id; the archive is
  // not consulted on this path.
  if (job.project_source) {
    out.source = *job.project_source;
    if (!cmd_source::set_source_audio_from_host(project, out.source, std::move(audio))) {
      out.failed = true;
      return out;
    }
    if (auto built = cmd_source::detection_job_for_source(project, out.source, std::nullopt))
      out.detection = std::move(*built);
    return out;
  }
  // The restored-archive slot stays locked (inside the project lock) until
  // the archived analysis is installed.
  std::lock_guard slot(state.restored_mutex);
  // The host's persistent id is matched against the path of the archived sources, and the first
  // match wins. The pointer refers into state.restored, so it holds only while the slot stays
  // locked.
  const Source* archived = nullptr;
  if (state.restored)
    for (const Source& s : state.restored->sources)
      if (s.path == job.persistent_id) {
        archived = &s;
        break;
      }
  ara_trace(trace_text("import ", job.name, " key=", job.persistent_id,
                       " restored=", archived != nullptr));
  auto added = cmd_source::add_source_from_host_audio(project, job.name, job.persistent_id,
                                                      std::move(audio), 0);
  if (!added) {
    out.failed = true;
    return out;
  }
  out.source = *added;
  if (archived != nullptr) {
    // The archived analysis takes the place of a detection, so no job is returned and
    // analyse_source goes straight to installing and rendering.
    install_archived_source_with_track(project.document, out.source, *state.restored, *archived);
  } else if (auto built =
                 cmd_source::detection_job_with_algorithm(project, out.source, std::nullopt)) {
    out.detection = std::move(*built);
  }
  return out;
}

// The installation's progress curve, on a thread scoped to the installation.
void analysis_progress_ticker(const std::atomic<bool>& stop, const AraAnalysisTiming& timing,
                              AraAnalysisStatus& status, float base) {
  const auto t0 = Clock::now();
  const double settle = std::chrono::duration<double>(timing.settle).count();
  while (!stop.load()) {
    std::this_thread::sleep_for(timing.tick);
    // Checked again after the sleep, so a stop that came meanwhile does not raise the progress
    // once more.
    if (stop.load()) break;
    // The curve nears the end of its share without a known duration: after one settle time it has
    // covered about 63% of apply_share, after three about 95%.
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    raise_analysis_progress(
        status, base + timing.apply_share * static_cast<float>(1.0 - std::exp(-t / settle)));
  }
}

// Step 13 (and re-detection step 5): install with the ticker running, then render.
bool install_result(AraDocumentController& controller, AraAnalysisStatus& status,
                    std::optional<DetectionDelivery> result, bool nothing_to_detect,
                    ApplyMode mode) {
  const AraAnalysisTiming& timing = controller.state->timing;
  const float base = 1.0f - timing.apply_share;
  raise_analysis_progress(status, base);
  std::atomic<bool> stop{false};
  // The ticker captures locals by reference, so it has to be joined before this function returns.
  std::thread ticker([&] { analysis_progress_ticker(stop, timing, status, base); });
  // Without a result, success depends on whether one was expected: a detection that delivered
  // nothing counts as failed.
  bool ok = nothing_to_detect;
  if (result)
    ok = apply_ara_detection(*controller.state, result->first, std::move(result->second), mode);
  // Rendering happens even when installing failed, and with the ticker still running, so its curve
  // covers both steps.
  render_and_publish(controller);
  stop.store(true);
  ticker.join();
  return ok;
}

// Takes one source from host samples to an installed analysis. Host reads and detection run
// without the project lock, which is held only to import and to install. A stop is looked for on
// entry, at each read and after detection; once installation begins it runs to the end.
void analyse_source(AraDocumentController& controller, const AnalyseJob& job) {
  AraAnalysisStatus& status = *job.status;
  const std::uint64_t g = job.generation;
  if (stopped(status, g)) {
    set_state(status, g, AraAnalysisState::cancelled);
    return;
  }
  set_state(status, g, AraAnalysisState::reading);
  std::optional<ChannelSamples> samples = read_host_audio(controller, status, job);
  if (!samples) {
    // read_host_audio returns none for both cases, so the status decides whether this was a stop
    // or a real failure.
    const AraAnalysisState final_state =
        stopped(status, g) ? AraAnalysisState::cancelled : AraAnalysisState::failed;
    ara_trace(trace_text("analysis of ", job.name,
                         " ended while reading: ", analysis_state_name(final_state)));
    end_with(status, g, final_state);
    return;
  }
  {
    std::lock_guard lock(status.host_audio_mutex);
    // A copy, because the samples themselves are moved into the project's buffer below. It is
    // stored before the snapshots are published and released once the installation has rendered.
    status.host_audio = std::make_shared<const ChannelSamples>(*samples);
  }
  set_state(status, g, AraAnalysisState::detecting);
  publish_region_snapshots(controller, false);

  AudioBuffer audio{std::move(*samples), host_rate_to_u32(job.sample_rate)};
  Imported imported = import_samples(controller, job, std::move(audio));
  if (imported.failed) {
    end_with(status, g, AraAnalysisState::failed);
    return;
  }
  {
    std::lock_guard lock(controller.objects_mutex);
    // The audio source is recognised by the status object it shares with the job. If it is no
    // longer in the list, nothing is written.
    for (auto& source : controller.audio_sources)
      if (source->status.get() == &status) source->project_source = imported.source;
  }
  controller.state->model_sync.store(true);

  std::optional<DetectionDelivery> result;
  const bool nothing_to_detect = !imported.detection;
  if (imported.detection)
    result = run_detection_with_progress(controller, job.status, g, std::move(*imported.detection),
                                         controller.state->timing.read_share);
  if (stopped(status, g)) {
    // The audio is already in the project but its detection was stopped, so the flag is raised
    // here and cleared only after an installation. A replaced job leaves it to its successor.
    if (current(status, g)) status.reanalyse.store(true);
    set_state(status, g, AraAnalysisState::cancelled);
    return;
  }
  // A source that was already in the project has its detection refreshed; for a new one,
  // apply_ara_detection keeps a detection that is already there.
  const bool ok = install_result(controller, status, std::move(result), nothing_to_detect,
                                 job.project_source ? ApplyMode::refresh : ApplyMode::new_source);
  {
    std::lock_guard lock(status.host_audio_mutex);
    status.host_audio.reset();
  }
  if (current(status, g)) status.reanalyse.store(false);
  controller.state->document_changed.store(true);
  end_with(status, g, ok ? AraAnalysisState::done : AraAnalysisState::failed);
  ara_trace(trace_text("analysis of ", job.name, " done ok=", ok));
}

// Detects again on audio the project already holds, so nothing is read from the host and progress
// starts at 0. The lock covers only building the job. If no job can be built, the result stays
// empty and the run ends as failed, because install_result is told that a detection was expected.
void redetect_source(AraDocumentController& controller, const RedetectJob& job) {
  AraAnalysisStatus& status = *job.status;
  const std::uint64_t g = job.generation;
  set_state(status, g, AraAnalysisState::detecting);
  std::optional<cmd_source::DetectionJob> detection;
  {
    std::lock_guard lock(controller.state->project_mutex);
    if (auto built = cmd_source::detection_job_for_source(controller.state->project,
                                                          job.project_source, job.algorithm))
      detection = std::move(*built);
  }
  std::optional<DetectionDelivery> result;
  if (detection)
    result = run_detection_with_progress(controller, job.status, g, std::move(*detection), 0.0f);
  if (stopped(status, g)) {
    set_state(status, g, AraAnalysisState::cancelled);
    return;
  }
  const bool ok =
      install_result(controller, status, std::move(result), false, ApplyMode::with_undo);
  controller.state->document_changed.store(true);
  end_with(status, g, ok ? AraAnalysisState::done : AraAnalysisState::failed);
}

// The one message a detection thread sends.
struct DetectionMailbox {
  std::mutex mutex;
  std::condition_variable ready;
  // Written together with ended under the mutex. Waiters test ended, since a message may never
  // come.
  std::optional<DetectionDelivery> message;
  bool ended = false;  // the thread is done, with or without a message
};

}  // namespace

// Runs the detection on its own thread and waits for it in steps of timing.tick, looking for a
// stop and moving the progress between steps. Returns none if the thread could not start, the job
// was stopped or the detection gave no output.
std::optional<DetectionDelivery> run_detection_with_progress(
    AraDocumentController& controller, std::shared_ptr<AraAnalysisStatus> status,
    std::uint64_t generation, cmd_source::DetectionJob job, float base) {
  const AraAnalysisTiming timing = controller.state->timing;
  // Detection fills the bar from base to end. With base 0.2, apply_share 0.1 and reserve 0.05, end
  // is 0.85, and a detection half done shows 0.2 + 0.65 * 0.5 = 0.525.
  const float end = 1.0f - timing.apply_share - timing.reserve;
  // Shared because a stopped detection can outlive this call. For the same reason the thread
  // captures by value and must not refer to the controller or to locals here.
  auto mailbox = std::make_shared<DetectionMailbox>();
  auto detection_progress = std::make_shared<std::atomic<float>>(base);
  std::thread thread;
  try {
    thread = std::thread(
        [mailbox, detection_progress, status, generation, base, end, job = std::move(job)] {
          set_current_thread_name("norvane-vantone-ara-detect");
          DetectProgress progress = [&](float f) {
            const float v = base + (end - base) * f;
            detection_progress->store(v);
            if (!stopped(*status, generation)) raise_analysis_progress(*status, v);
            // Returning false asks the detection to stop. The check is repeated because a stop may
            // arrive while the progress is being raised.
            return !stopped(*status, generation);
          };
          std::optional<DetectionDelivery> message;
          auto output = cmd_source::run_detection_job(job, progress);
          // An error and an empty output both leave the message empty. The job travels with its
          // output because applying the result needs both.
          if (output && *output) message.emplace(job, std::move(**output));
          {
            std::lock_guard lock(mailbox->mutex);
            mailbox->message = std::move(message);
            mailbox->ended = true;
          }
          mailbox->ready.notify_all();
        });
  } catch (...) {
    return std::nullopt;
  }

  const auto t0 = Clock::now();
  auto last_change = t0;
  float seen = base;
  float reference = base;
  for (;;) {
    {
      std::unique_lock lock(mailbox->mutex);
      if (mailbox->ready.wait_for(lock, timing.tick, [&] { return mailbox->ended; })) {
        // Taken while the lock is held; the join then waits only for the thread to leave its last
        // few steps.
        std::optional<DetectionDelivery> message = std::move(mailbox->message);
        lock.unlock();
        thread.join();
        return message;
      }
    }
    if (stopped(*status, generation)) {
      // The thread may take a while to notice the stop, so it is handed over instead of joined
      // here. It must be stored: destroying a joinable std::thread ends the program.
      std::lock_guard lock(controller.state->detached_mutex);
      controller.state->detached_detections.push_back(std::move(thread));
      return std::nullopt;
    }
    const auto now = Clock::now();
    const float w = detection_progress->load();
    if (!(w == seen)) {
      last_change = now;
      seen = w;
      // Extrapolation starts from what is already shown if that is ahead of the detection's own
      // value, so the bar need not step back.
      reference = std::max(status->progress.load(), w);
      continue;
    }
    // Nothing new from the detection: go on at the rate seen so far.
    const auto d1 = now - last_change;
    if (d1 < timing.stall) continue;
    const double d0 = std::chrono::duration<double>(last_change - t0).count();
    // No rate can be formed until the detection has moved past base in measurable time.
    if (d0 <= 0.0 || base >= w) continue;
    // Keeps the estimate out of the part of the bar reserved for installing, and within
    // extrapolation_cap of the reference.
    const float span = std::min(timing.extrapolation_cap, 1.0f - timing.apply_share - reference);
    if (span <= 0.0f) continue;
    // Moving from 0.2 to 0.5 in 30 s is a rate of 0.01 per second. Ten seconds after the stall
    // time, with a span of 0.1, x is 1 and half the span is added. The curve starts at the
    // measured rate and flattens, never passing the span.
    const double x =
        std::chrono::duration<double>(d1 - timing.stall).count() * ((w - base) / d0) / span;
    raise_analysis_progress(*status, reference + span * static_cast<float>(x / (x + 1.0)));
  }
}

bool apply_ara_detection(AraDocumentState& state, const cmd_source::DetectionJob& job,
                         DetectionOutput output, ApplyMode mode) {
  // A default-constructed expected holds a value, so a mode that assigned nothing would count as
  // success; each case therefore assigns or returns.
  std::expected<cmd_source::DetectionResult, CommandError> applied;
  {
    std::lock_guard lock(state.project_mutex);
    ProjectState& project = state.project;
    switch (mode) {
      case ApplyMode::with_undo:
        applied = cmd_source::apply_detection_with_undo(project, job, std::move(output));
        break;
      case ApplyMode::new_source:
        // An existing detection on the source is kept and reported as success. Otherwise the case
        // goes on to install the result as a refresh does.
        for (const Source& s : project.document.sources)
          if (s.id == job.source && s.detection) return true;
        [[fallthrough]];
      case ApplyMode::refresh:
        applied = cmd_source::apply_detection_result(project, job, std::move(output));
        break;
    }
  }
  if (applied) return true;
  ara_trace(trace_text("detection not installed: ", to_string(applied.error())));
  return false;
}

void run_ara_analysis(AraDocumentController& controller, AraJob job,
                      std::atomic<bool>& render_requested) {
  if (auto* analyse = std::get_if<AnalyseJob>(&job)) {
    analyse_source(controller, *analyse);
  } else if (auto* redetect = std::get_if<RedetectJob>(&job)) {
    redetect_source(controller, *redetect);
  } else if (render_requested.exchange(false)) {
    render_and_publish(controller);
  }
}

}  // namespace nv::ara
