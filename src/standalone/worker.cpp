/*
 * Carries recorded takes from the recorder's queue to disk and into the project, and carries the
 * project back to the audio side as atomics, a rate converter and a mixed snapshot.
 * `standalone_worker_loop` repeats `standalone_worker_pass`, whose steps depend on their order:
 * takes are imported before the change count is read, and the project's rate is mirrored before
 * the converter is chosen. The project lock is held for copying, mirroring and importing, while
 * writing files and mixing run without it. Finished converters and snapshots are handed over whole
 * through `store_hazard_value`, so the object being built is still private to this thread.
 */
#include "standalone/worker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/families/tempo/tempo_assign.hpp"
#include "commands/runtime/command_registry.hpp"
#include "engine/monitor.hpp"
#include "math/signal.hpp"
#include "model/storage/audio_file.hpp"
#include "platform/thread_name.hpp"
#include "render/driver/export_mix.hpp"
#include "standalone/standalone_host.hpp"

namespace nv::standalone {

namespace {

// Casting a double outside the 64-bit range is undefined, so such values are clamped first and NaN
// becomes 0. The upper bound is the largest double below 2^63, because max() itself has no exact
// double; that one value is answered as max() too.
std::int64_t to_int64_saturating(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Answers 0 for a project without clips, which `build_playback_snapshot` takes as nothing to mix.
std::int64_t project_end(const Document& document) {
  std::int64_t end = 0;
  for (const Track& track : document.tracks)
    for (const Clip& clip : track.clips) end = std::max(end, clip.position + clip.length);
  return end;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// The project rate's converter to the output device's rate, kept ready for
// the output callback when the two differ.
void keep_converter_ready(StandaloneWorker& worker) {
  PlayerShared& player = *worker.shared->player;
  const std::uint32_t from = player.sample_rate.load(std::memory_order_relaxed);
  const std::uint32_t to = player.device_rate.load(std::memory_order_relaxed);
  // The pair is remembered before the converter is made, so a pair that `Resampler::create`
  // refuses is not tried again on each pass, only after one of the rates changes. Equal or unknown
  // (0) rates return below and leave the last published converter in place.
  if (from == worker.converter_from && to == worker.converter_to) return;
  worker.converter_from = from;
  worker.converter_to = to;
  if (from == 0 || to == 0 || from == to) return;
  auto made = Resampler::create(from, to, ResampleGain::unity);
  if (!made) return;
  auto converter = std::make_shared<RateConverter>();
  converter->from = from;
  converter->to = to;
  converter->resampler.emplace(std::move(*made));
  store_hazard_value(player.converter, std::shared_ptr<const RateConverter>(std::move(converter)));
}

// Has to run before `keep_converter_ready`, which reads the project rate from the atomic stored
// here. The second copy of the rate, in `shared`, is what `store_recording` falls back on for a
// take without one.
void mirror_transport(StandaloneShared& shared) {
  std::lock_guard lock(shared.project_mutex);
  const ProjectState& project = shared.project;
  PlayerShared& player = *shared.player;
  const bool locators = project.document.locators.has_value();
  // Without locators there is no range to repeat, so cycling is reported as off even when the
  // transport has it on, and both ends read 0.
  player.cycle_on.store(project.transport.cycle && locators, std::memory_order_relaxed);
  player.cycle_start.store(locators ? project.document.locators->start : 0,
                           std::memory_order_relaxed);
  player.cycle_end.store(locators ? project.document.locators->end : 0, std::memory_order_relaxed);
  player.metronome.store(project.transport.metronome, std::memory_order_relaxed);
  player.recording.store(project.transport.recording, std::memory_order_relaxed);
  const std::uint32_t rate = project.document.sample_rate;
  player.sample_rate.store(rate, std::memory_order_relaxed);
  shared.sample_rate.store(rate, std::memory_order_relaxed);
}

void publish_snapshot(StandaloneWorker& worker) {
  StandaloneShared& shared = *worker.shared;
  RenderCopy copy;
  {
    // The lock covers only the copy; the mix below may take long and would otherwise block
    // everyone who edits the project.
    std::lock_guard lock(shared.project_mutex);
    copy = make_render_copy(shared.project);
  }
  auto snapshot = std::make_shared<PlaybackSnapshot>(build_playback_snapshot(copy));
  store_hazard_value(shared.player->snapshot,
                     std::shared_ptr<const PlaybackSnapshot>(std::move(snapshot)));
}

}  // namespace

// The caller holds the project lock. The click map is worked out here and not during the render
// because `view_tempo_map` needs the live project state, which the render no longer touches.
RenderCopy make_render_copy(const ProjectState& project) {
  RenderCopy copy;
  copy.document = project.document;
  copy.audio = project.source_audio;
  copy.master_db = project.transport.master_db;
  copy.render = project.render;
  copy.click_map = view_tempo_map(project, project.document.assignment_mode);
  return copy;
}

std::vector<MetronomeClick> metronome_clicks(const TempoMap& map,
                                             const TimeSignatureMap& signatures, std::int64_t end,
                                             std::uint32_t sample_rate) {
  std::vector<MetronomeClick> clicks;
  const double last = static_cast<double>(end) + 600.0 * static_cast<double>(sample_rate);
  // For a steady 120 beats a minute from sample 0, at 48000 Hz and with `end` 0, `last` is
  // 28,800,000 samples, or 1200 beats. The clicks are then beats 0 to 1199, 24,000 samples apart.
  // A result of zero or less, or NaN, gives no clicks.
  const std::int64_t beats = to_int64_saturating(std::ceil(tempo_map_sample_to_beat(map, last)));
  if (beats <= 0) return clicks;
  // A broken map (a tempo of thousands of beats a second) is cut rather
  // than filling the memory.
  const std::int64_t count = std::min<std::int64_t>(beats, 1'000'000);
  // A missing signature or a numerator of 0 becomes 1, which keeps `k % numerator` below from
  // dividing by zero. With 3, the downbeats are beats 0, 3, 6 and so on.
  const std::uint32_t numerator =
      signatures.changes.empty() || signatures.changes.front().numerator == 0
          ? 1
          : signatures.changes.front().numerator;
  clicks.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k)
    clicks.push_back({to_int64_saturating(tempo_map_beat_to_sample(map, static_cast<double>(k))),
                      k % numerator == 0});
  return clicks;
}

PlaybackSnapshot build_playback_snapshot(const RenderCopy& copy) {
  PlaybackSnapshot snap;
  snap.sample_rate = copy.document.sample_rate;
  const auto& audio = copy.audio;
  // Holds the copy's audio map by reference, so it must not outlive this call. An id without audio
  // answers null.
  const render::AudioLookup lookup =
      [&audio](std::uint32_t id) -> std::shared_ptr<const AudioBuffer> {
    auto it = audio.find(id);
    return it == audio.end() ? nullptr : it->second;
  };
  const std::int64_t end = project_end(copy.document);
  // An empty project leaves both channels empty but still gets its clicks below, so the metronome
  // has something to play.
  if (end > 0) {
    AudioBuffer mix =
        render::render_export_mix(copy.document, lookup, std::nullopt, 2, copy.render);
    // The master gain is multiplied into the samples, so a new master level is heard from the
    // snapshot only after another render.
    const float gain = db_to_gain(copy.master_db);
    if (!mix.channels.empty()) {
      const std::vector<float>& l = mix.channels[0];
      // A mix with one channel plays on both sides. The snapshot takes its length from the left
      // channel, and a shorter right one is filled up with silence.
      const std::vector<float>& r = mix.channels.size() >= 2 ? mix.channels[1] : mix.channels[0];
      snap.left.resize(l.size());
      snap.right.resize(l.size());
      for (std::size_t i = 0; i < l.size(); ++i) {
        snap.left[i] = l[i] * gain;
        snap.right[i] = (i < r.size() ? r[i] : 0.0f) * gain;
      }
    }
  }
  snap.clicks = metronome_clicks(copy.click_map, copy.document.time_signatures, end,
                                 copy.document.sample_rate);
  return snap;
}

std::filesystem::path recording_file_name(const std::filesystem::path& folder,
                                          std::uint64_t seconds) {
  const std::string stem = "recording-" + std::to_string(seconds);
  std::filesystem::path path = folder / (stem + ".wav");
  std::error_code ec;
  // With "recording-100.wav" and "recording-100-2.wav" present, the answer is
  // "recording-100-3.wav". The `error_code` form answers false when the check itself fails, so an
  // unreadable folder ends the loop instead of throwing.
  for (int n = 2; std::filesystem::exists(path, ec); ++n)
    path = folder / (stem + "-" + std::to_string(n) + ".wav");
  return path;
}

// The WAV file is written first and the project imports it from that path, so a refused import
// still leaves the recording on disk. The lock is taken only after the file is complete.
std::expected<std::filesystem::path, std::string> store_recording(StandaloneWorker& worker,
                                                                  RecordedTake take, bool import) {
  auto fail = [&](std::string text) -> std::expected<std::filesystem::path, std::string> {
    std::fprintf(worker.err, "norvane-vantone: recording failed: %s\n", text.c_str());
    std::fflush(worker.err);
    return std::unexpected(std::move(text));
  };
  if (!take.recording) return fail("no recording");
  const Recording& rec = *take.recording;
  std::error_code ec;
  std::filesystem::create_directories(worker.folder, ec);
  if (ec) return fail(ec.message());
  const std::filesystem::path path = recording_file_name(worker.folder, seconds_now());

  AudioBuffer buffer;
  buffer.sample_rate = take.sample_rate > 0 ? take.sample_rate : worker.shared->sample_rate.load();
  for (std::size_t c = 0; c < rec.channels.size(); ++c)
    buffer.channels.push_back(take_transfer_chunk(rec, c));
  if (auto w = write_wav(path, buffer, SampleFormat::Float32); !w) return fail(w.error().message);
  const std::uint64_t frames = audio_frames(buffer);
  if (rec.overflow.load()) {
    // The take ran out of room: what was kept is stored, and the user told.
    worker.shared->recording_overflows.fetch_add(1);
    std::fprintf(worker.err,
                 "norvane-vantone: recording %s ended early: no room was left for more input "
                 "(%llu frames kept)\n",
                 path.string().c_str(), static_cast<unsigned long long>(frames));
    std::fflush(worker.err);
  }
  if (!import) {
    std::fprintf(worker.err, "norvane-vantone: recording written: %s\n", path.string().c_str());
    std::fflush(worker.err);
    return path;
  }

  StandaloneShared& shared = *worker.shared;
  std::lock_guard lock(shared.project_mutex);
  // The take's start is in input frames; the project counts its own.
  const std::uint32_t project_rate = shared.project.document.sample_rate;
  // A take starting at input frame 88,200 of a 44,100 Hz device belongs at 96,000 in a 48,000 Hz
  // project: 88,200 * 48,000 / 44,100. A start before zero is moved to 0 on import.
  std::int64_t position = rec.host_start;
  if (buffer.sample_rate > 0 && project_rate > 0 && buffer.sample_rate != project_rate)
    position =
        std::llround(static_cast<double>(rec.host_start) * project_rate / buffer.sample_rate);
  auto r =
      execute_command(shared.project, "source.import",
                      {{"path", path.string()}, {"position", std::max<std::int64_t>(position, 0)}});
  if (!r) return fail(to_string(r.error()));
  // Makes the same pass render a snapshot that includes the new take.
  shared.change_count.fetch_add(1);
  return path;
}

// The recorder's counts are running totals: with 500 frames reported and 700 now, the line says
// 200. Both are loaded once, so losses arriving during the report stay for the next one.
// `recording_losses` counts reports, not frames.
bool report_lost_input(StandaloneWorker& worker) {
  const std::uint64_t frames = worker.recorder->lost_frames.load();
  const std::uint64_t takes = worker.recorder->lost_takes.load();
  if (frames == worker.lost_frames_reported && takes == worker.lost_takes_reported) return false;
  std::fprintf(worker.err,
               "norvane-vantone: recording lost input: %llu frames found no take ready to hold "
               "them, %llu takes were overwritten before they could be written\n",
               static_cast<unsigned long long>(frames - worker.lost_frames_reported),
               static_cast<unsigned long long>(takes - worker.lost_takes_reported));
  std::fflush(worker.err);
  worker.lost_frames_reported = frames;
  worker.lost_takes_reported = takes;
  worker.shared->recording_losses.fetch_add(1);
  return true;
}

bool standalone_worker_pass(StandaloneWorker& worker) {
  StandaloneShared& shared = *worker.shared;
  refill_transfer_capture(worker.link, 2, 2);
  while (true) {
    RecordedTake take = take_recorded_take(worker.link, *worker.recorder);
    if (!take.recording) break;
    (void)store_recording(worker, std::move(take), true);
  }
  (void)report_lost_input(worker);
  mirror_transport(shared);
  keep_converter_ready(worker);
  (void)update_monitor_audio(shared.player->monitor, shared.project_mutex, shared.project);
  // Read after the imports, so their changes are rendered now, and before the project is copied.
  // An edit made during the render raises the count past `seen`, and the next pass renders again.
  const std::uint64_t seen = shared.change_count.load();
  if (seen == worker.rendered) return false;
  publish_snapshot(worker);
  worker.rendered = seen;
  return true;
}

void standalone_worker_loop(StandaloneWorker worker) {
  set_current_thread_name("norvane-vantone-standalone-worker");
  // The stop flag is looked at between passes only, so a render under way is finished before the
  // thread goes on to the last takes.
  while (!worker.shared->worker_stop.load()) {
    (void)standalone_worker_pass(worker);
    std::this_thread::sleep_for(worker.sleep);
  }
  // The streams are closed: what the input recorded last is in the queue.
  while (true) {
    RecordedTake take = take_recorded_take(worker.link, *worker.recorder);
    if (!take.recording) break;
    (void)store_recording(worker, std::move(take), false);
  }
  (void)report_lost_input(worker);
}

// The caller must join the thread before its handle is destroyed, since destroying a joinable
// `std::thread` terminates the program.
std::thread spawn_standalone_worker(StandaloneWorker worker) {
  try {
    return std::thread(standalone_worker_loop, std::move(worker));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "spawn worker: %s\n", e.what());
    std::exit(1);
  }
}

}  // namespace nv::standalone
