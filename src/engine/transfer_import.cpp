/*
 * Turns one recorded take into a WAV file, imports that file as a source and then fits the source
 * into the project among earlier takes. Data flows one way: the recorded blocks are drained into
 * an audio buffer, the buffer goes to disk, and the file's path and converted position go to the
 * import command. The id that command returns drives the final bookkeeping. Up to the import, a
 * failed step prints a message and ends the work. The project lock is taken in short separate
 * stretches, so values needed between them are copied into locals.
 */
#include "engine/transfer_import.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "engine/engine.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_worker.hpp"
#include "math/saturating.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/file_access.hpp"

namespace nv {

namespace {

// round(x) held to the 64-bit range (a non-finite value reads as 0).
std::int64_t round_to_i64(double x) {
  if (!std::isfinite(x)) return 0;
  const double r = std::round(x);
  // The bound is 2^63, which a double holds exactly while the largest int64 does not. Testing with
  // >= therefore catches each value whose cast would be undefined.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Numbers the take files of this process.
std::atomic<std::uint64_t> take_serial{0};

// A clock set before 1970 gives 0 rather than wrapping to a huge unsigned number.
std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The text is a view that need not end in a null byte, so its length is passed as the precision.
void report_failure(std::string_view text) {
  std::fprintf(stderr, "norvane-vantone: transfer failed: %.*s\n", static_cast<int>(text.size()),
               text.data());
}

// The channel's first `written` samples, its blocks freed as they are
// copied: a take of hours is held once, not twice.
std::vector<float> drain_channel(std::vector<SampleBlock>& blocks, std::uint64_t written) {
  // Caps the reservation at what the blocks can really supply, so a `written` larger than the
  // blocks does not reserve memory for samples that are not there.
  std::uint64_t held = 0;
  for (const SampleBlock& b : blocks)
    if (b) held += kTransferBlockSamples;
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(std::min(written, held)));
  std::uint64_t missing = written;
  for (SampleBlock& b : blocks) {
    if (missing == 0) break;
    if (!b) continue;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(missing, kTransferBlockSamples));
    // With 100,000 samples written, the first block gives 65,536 and the second the remaining
    // 34,464.
    out.insert(out.end(), b.get(), b.get() + take);
    missing -= take;
    b.reset();
  }
  // Also frees blocks beyond the written count. The channel is empty afterwards, so draining it a
  // second time yields no samples.
  blocks.clear();
  return out;
}

// `frames` counts samples per channel at the engine's rate, not the project's.
struct TakeFile {
  std::filesystem::path path;
  std::int64_t frames = 0;
};

// The take as a 32-bit float WAV file in `folder`; its path and length, or
// the error.
std::expected<TakeFile, std::string> write_take_file(const std::filesystem::path& folder,
                                                     Recording& recording, std::uint64_t rate,
                                                     const FileAccess& access) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(folder.string() + ": " + ec.message());
  // The buffer keeps its rate in 32 bits, so the range is checked before the cast. This happens
  // before any channel is drained, so a refusal here leaves the recording's samples in place.
  if (rate == 0 || rate > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("no usable sample rate (" + std::to_string(rate) + " Hz)");
  AudioBuffer audio;
  audio.sample_rate = static_cast<std::uint32_t>(rate);
  audio.channels.reserve(recording.channels.size());
  for (std::vector<SampleBlock>& blocks : recording.channels)
    audio.channels.push_back(
        drain_channel(blocks, recording.written.load(std::memory_order_acquire)));
  // The serial keeps names apart when one process writes two takes with the same host start within
  // a millisecond; the process id does so between processes running at once.
  const fs::path path =
      folder / transfer_take_file_name(recording.host_start, static_cast<std::uint64_t>(::getpid()),
                                       unix_millis_now(), take_serial.fetch_add(1));
  auto fill = [&](const fs::path& temporary) -> std::expected<void, Error> {
    if (auto w = write_wav(temporary, audio, SampleFormat::Float32); !w)
      return std::unexpected(Error{to_string(w.error())});
    return {};
  };
  if (auto w = write_named_file_with(path, fill, access); !w)
    return std::unexpected(std::move(w.error().message));
  // The length comes from the buffer that was written, not from `written`, so it matches the file.
  return TakeFile{path, static_cast<std::int64_t>(audio_frames(audio))};
}

}  // namespace

void import_transfer_take(EngineShared& shared, Recording& recording,
                          const WorkerSettings& settings) {
  namespace fs = std::filesystem;
  std::optional<fs::path> folder;
  std::optional<std::uint32_t> track;
  FileAccess access;
  {
    std::lock_guard lock(shared.project_mutex);
    const Document& doc = shared.project.document;
    if (doc.prefs.transfer_path && !doc.prefs.transfer_path->empty())
      folder = fs::path(*doc.prefs.transfer_path);
    // The first track with a clip of a transferred source receives the new take, which keeps takes
    // together on one track. Without such a track the command gets no "track" argument.
    for (const Track& t : doc.tracks) {
      const bool transferred = std::any_of(t.clips.begin(), t.clips.end(), [&](const Clip& c) {
        const Source* s = find_source(doc, c.source);
        return s != nullptr && s->transfer_host_start.has_value();
      });
      if (transferred) {
        track = t.id;
        break;
      }
    }
    access = shared.project.file_access;
  }
  if (!folder) {
    std::lock_guard lock(shared.transfer_folder_mutex);
    folder = shared.transfer_folder;
  }

  // Loaded once, so the file's rate and both conversions below agree even if the engine's rate
  // changes meanwhile.
  const std::uint64_t engine_rate = shared.sample_rate.load();
  auto file = write_take_file(*folder, recording, engine_rate, access);
  if (!file) {
    report_failure(file.error());
    return;
  }

  std::int64_t position = 0;
  std::int64_t length = 0;
  {
    std::lock_guard lock(shared.project_mutex);
    const std::uint32_t project_rate = shared.project.document.sample_rate;
    position = engine_to_project_samples(recording.host_start, engine_rate, project_rate);
    length = engine_to_project_samples(file->frames, engine_rate, project_rate);
  }

  json::Value args = json::Value::object();
  args["path"] = file->path.string();
  args["position"] = position;
  if (track) args["track"] = *track;
  const CommandResult imported = run_locked_command(shared, "source.import", std::move(args));
  if (!imported) {
    report_failure(to_string(imported.error()));
    return;
  }
  std::uint32_t source = 0;
  if (imported->is_object() && imported->contains("source")) {
    const json::Value& id = imported->at("source");
    // Checked before narrowing, so a larger id is not cut down to the number of some other source.
    if (id.is_number_unsigned() &&
        id.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      source = static_cast<std::uint32_t>(id.get<std::uint64_t>());
  }

  std::string channel_name;
  {
    std::lock_guard lock(shared.channel_name_mutex);
    channel_name = shared.channel_name;
  }
  std::lock_guard lock(shared.project_mutex);
  settle_transfer_take(shared.project, source, position, length, channel_name,
                       settings.merge_gap_seconds);
}

std::vector<SampleSpan> merge_note_spans(std::span<const Note> notes, std::int64_t gap) {
  std::vector<SampleSpan> spans;
  spans.reserve(notes.size());
  for (const Note& note : notes) {
    const EditedSpan edited = note_edited_span(note);
    spans.push_back(
        SampleSpan{std::min(note.span.start, edited.start), std::max(note.span.end, edited.end)});
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const SampleSpan& a, const SampleSpan& b) { return a.start < b.start; });
  std::vector<SampleSpan> merged;
  // Sorted starts mean a span can only join the last range. With a gap of 100, [0, 1000) and
  // [1100, 2000) become [0, 2000), while a span starting at 2101 opens a new range.
  for (const SampleSpan& span : spans) {
    if (!merged.empty() && span.start <= saturating_add(merged.back().end, gap)) {
      // The larger end is kept because a span may lie wholly inside the range it joins.
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

std::vector<SampleSpan> subtract_span(std::span<const SampleSpan> ranges, SampleSpan span) {
  std::vector<SampleSpan> out;
  out.reserve(ranges.size() + 1);
  for (const SampleSpan& r : ranges) {
    // Ranges that only touch the span do not overlap it. Taking [40, 60) out of [0, 100) leaves
    // [0, 40) and [60, 100), the case the extra reserved slot is for.
    if (r.start < span.end && span.start < r.end) {
      if (r.start < span.start) out.push_back(SampleSpan{r.start, span.start});
      if (span.end < r.end) out.push_back(SampleSpan{span.end, r.end});
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::string transfer_take_file_name(std::int64_t host_start, std::uint64_t process_id,
                                    std::uint64_t unix_millis, std::uint64_t serial) {
  // A negative host start keeps its sign, so the name may contain two dashes in a row, as in
  // "transfer--480-77-1000-0.wav".
  return "transfer-" + std::to_string(host_start) + "-" + std::to_string(process_id) + "-" +
         std::to_string(unix_millis) + "-" + std::to_string(serial) + ".wav";
}

std::int64_t engine_to_project_samples(std::int64_t samples, std::uint64_t engine_rate,
                                       std::uint32_t project_rate) {
  if (engine_rate == 0 || engine_rate == project_rate) return samples;
  // From 48,000 to 44,100 Hz, 1000 samples come to 918.75 and round to 919.
  return round_to_i64(static_cast<double>(samples) * static_cast<double>(project_rate) /
                      static_cast<double>(engine_rate));
}

void settle_transfer_take(ProjectState& state, std::uint32_t source, std::int64_t position,
                          std::int64_t length, std::string_view channel_name,
                          double merge_gap_seconds) {
  Document& doc = state.document;
  // The gap is given in seconds but compared in project samples: 0.25 s at 48,000 Hz is 12,000.
  const std::int64_t gap = round_to_i64(merge_gap_seconds * static_cast<double>(doc.sample_rate));
  if (Source* fresh = find_source(doc, source)) {
    fresh->transfer_host_start = position;
    fresh->replace_ranges = merge_note_spans(fresh->notes.to_vector(), gap);
  }

  // Earlier takes under the new one.
  const std::int64_t take_end = saturating_add(position, length);
  std::set<std::uint32_t> removed;
  for (Source& other : doc.sources) {
    if (other.id == source || !other.transfer_host_start) continue;
    const std::int64_t s = *other.transfer_host_start;
    // The take in the earlier source's own samples: a take over [1200, 1300) against a source
    // placed at 1000 is [200, 300). Replace ranges and notes are cut in these coordinates.
    const SampleSpan local{saturating_sub(position, s), saturating_sub(take_end, s)};
    if (!(local.end > 0 && local.start < other.length)) continue;
    // Only the id is noted here, since erasing from `doc.sources` inside this loop would disturb
    // the iteration.
    if (local.start <= 0 && local.end >= other.length) {
      removed.insert(other.id);
      continue;
    }
    other.replace_ranges = subtract_span(other.replace_ranges, local);
    // A note that crosses either edge of the overlap stays whole; only the replace ranges are cut
    // at the edge.
    other.notes.erase_if(
        [&](const Note& n) { return n.span.start >= local.start && n.span.end <= local.end; });
  }
  if (!removed.empty()) {
    std::erase_if(doc.sources, [&](const Source& s) { return removed.contains(s.id); });
    // Audio and file entries are keyed by source id, so they have to go along with the source.
    for (std::uint32_t id : removed) state.source_audio.erase(id);
    for (std::uint32_t id : removed) state.source_files.erase(id);
    // Tracks left without clips by the removal go too; a track that was
    // already empty stays.
    std::erase_if(doc.tracks, [&](Track& track) {
      // The new source is never in `removed`, so a track holding a clip of it survives even when
      // all its older clips go.
      const std::size_t before = track.clips.size();
      std::erase_if(track.clips, [&](const Clip& c) { return removed.contains(c.source); });
      return before != 0 && track.clips.empty();
    });
  }

  // Only the first track that plays the new source is renamed, and a name it already had is
  // overwritten.
  for (Track& track : doc.tracks) {
    const bool plays = std::any_of(track.clips.begin(), track.clips.end(),
                                   [&](const Clip& c) { return c.source == source; });
    if (!plays) continue;
    track.name = channel_name.empty() ? std::string("Transfer") : std::string(channel_name);
    break;
  }
}

}  // namespace nv
