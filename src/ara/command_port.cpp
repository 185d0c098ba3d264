// The document's command port: "instance.info", "ara.export_sources" and
// every registered command on the document's project.

#include "ara/command_port.hpp"

#include <filesystem>
#include <system_error>

#include "ara/factory.hpp"
#include "ara/render.hpp"
#include "ara/worker.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/document/document_json.hpp"
#include "model/music/tempo_map.hpp"
#include "model/music/time_signature.hpp"
#include "model/storage/audio_file.hpp"

namespace nv::ara {

// --- the answers' records -----------------------------------------------------------

struct HostReadCounts {
  // The four counts and the offset stay zero until the document has a stored host context
  // snapshot, so all zeros can mean either nothing read yet or a host that offered nothing.
  std::uint64_t tempo_entries = 0;
  std::uint64_t bar_signatures = 0;
  std::uint64_t chords = 0;
  std::uint64_t keys = 0;
  double offset_seconds = 0.0;
};
constexpr auto json_record(json::Tag<HostReadCounts>) {
  using R = HostReadCounts;
  return json::record<R>(
      {.name = "HostReadCounts"},
      json::field("tempo_entries", &R::tempo_entries, {.presence = json::required}),
      json::field("bar_signatures", &R::bar_signatures, {.presence = json::required}),
      json::field("chords", &R::chords, {.presence = json::required}),
      json::field("keys", &R::keys, {.presence = json::required}),
      json::field("offset_seconds", &R::offset_seconds, {.presence = json::required}));
}

// One row per audio source in the controller's list, whether or not its analysis has finished.
struct AnalysisRow {
  std::string name;
  std::string phase;
  float progress = 0.0f;
};
constexpr auto json_record(json::Tag<AnalysisRow>) {
  using R = AnalysisRow;
  return json::record<R>({.name = "AnalysisRow"},
                         json::field("name", &R::name, {.presence = json::required}),
                         json::field("phase", &R::phase, {.presence = json::required}),
                         json::field("progress", &R::progress, {.presence = json::required}));
}

// `start` counts samples in the source, while `bar` and `beat` give the same moment on the
// project's time line, both counted from 1.
struct ClipNoteRow {
  std::int64_t start = 0;
  std::int64_t bar = 1;
  double beat = 1.0;
};
constexpr auto json_record(json::Tag<ClipNoteRow>) {
  using R = ClipNoteRow;
  return json::record<R>({.name = "ClipNoteRow"},
                         json::field("start", &R::start, {.presence = json::required}),
                         json::field("bar", &R::bar, {.presence = json::required}),
                         json::field("beat", &R::beat, {.presence = json::required}));
}

// `position` is on the project's time line; `offset` and `length` mark the part of the source that
// the clip plays. All three are in samples.
struct ClipRow {
  std::uint32_t source = 0;
  std::int64_t position = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::vector<ClipNoteRow> notes;
};
constexpr auto json_record(json::Tag<ClipRow>) {
  using R = ClipRow;
  return json::record<R>({.name = "ClipRow"},
                         json::field("source", &R::source, {.presence = json::required}),
                         json::field("position", &R::position, {.presence = json::required}),
                         json::field("offset", &R::offset, {.presence = json::required}),
                         json::field("length", &R::length, {.presence = json::required}),
                         json::field("notes", &R::notes, {.presence = json::required}));
}

struct AraInstanceInfo {
  std::string kind = "ara";
  std::string tempo_source;
  HostContext host_context;
  double song_tempo_bpm = 120.0;
  std::string time_signature;
  HostReadCounts host_read;
  std::uint64_t sources = 0;
  std::vector<AnalysisRow> analysis;
  std::vector<ClipRow> clips;
};
constexpr auto json_record(json::Tag<AraInstanceInfo>) {
  using R = AraInstanceInfo;
  return json::record<R>(
      {.name = "AraInstanceInfo"}, json::field("kind", &R::kind, {.presence = json::required}),
      json::field("tempo_source", &R::tempo_source, {.presence = json::required}),
      json::field("host_context", &R::host_context, {.presence = json::required}),
      json::field("song_tempo_bpm", &R::song_tempo_bpm, {.presence = json::required}),
      json::field("time_signature", &R::time_signature, {.presence = json::required}),
      json::field("host_read", &R::host_read, {.presence = json::required}),
      json::field("sources", &R::sources, {.presence = json::required}),
      json::field("analysis", &R::analysis, {.presence = json::required}),
      json::field("clips", &R::clips, {.presence = json::required}));
}

struct ExportArgs {
  // Kept as a raw value so that a missing `dir` and one of the wrong type both reach the same
  // `is_string` check in `export_sources` and give the same error text.
  json::Value dir;
};
constexpr auto json_record(json::Tag<ExportArgs>) {
  return json::record<ExportArgs>({.name = "ExportSourcesArgs", .null_as_empty = true},
                                  json::field("dir", &ExportArgs::dir));
}

struct WrittenRow {
  std::uint32_t source = 0;
  std::string name;
  std::string path;
};
constexpr auto json_record(json::Tag<WrittenRow>) {
  using R = WrittenRow;
  return json::record<R>({.name = "WrittenRow"},
                         json::field("source", &R::source, {.presence = json::required}),
                         json::field("name", &R::name, {.presence = json::required}),
                         json::field("path", &R::path, {.presence = json::required}));
}

struct ExportResult {
  std::vector<WrittenRow> written;
};
constexpr auto json_record(json::Tag<ExportResult>) {
  return json::record<ExportResult>(
      {.name = "ExportSourcesResult"},
      json::field("written", &ExportResult::written, {.presence = json::required}));
}

namespace {

// Caps the notes listed for each clip. A clip with more is cut off at this number, and the row
// carries no sign of it.
constexpr std::size_t kClipNotesListed = 16;

// The average tempo between the first and last tempo points, not the tempo at either end. At 48000
// Hz, 8 beats over 192000 samples give 48000 * 8 * 60 / 192000 = 120 bpm. With fewer than two
// points, or no distance between them, the division has no meaning and the map's plain `bpm` is
// used.
double song_tempo_bpm(const TempoMap& map) {
  if (map.points.size() >= 2 && map.points.back().sample > map.points.front().sample)
    return map.sample_rate * (map.points.back().beat - map.points.front().beat) * 60.0 /
           (map.points.back().sample - map.points.front().sample);
  return map.bpm;
}

// Reads the document without locking, so the caller must hold the project lock; the `source`
// pointer below refers into `doc.sources`. A clip whose source is not in the document gets no row.
std::vector<ClipRow> clip_rows(const Document& doc) {
  std::vector<ClipRow> rows;
  for (const Track& track : doc.tracks)
    for (const Clip& clip : track.clips) {
      const Source* source = nullptr;
      for (const Source& s : doc.sources)
        if (s.id == clip.source) source = &s;
      if (source == nullptr) continue;
      ClipRow row{clip.source, clip.position, clip.offset, clip.length, {}};
      for (const Note& note : source->notes) {
        // The cap counts notes already listed, not notes looked at, so the row holds the first 16
        // notes inside the clip, in the source's order.
        if (row.notes.size() == kClipNotesListed) break;
        const std::int64_t start = note.span.start;
        // The clip's window is half-open: a note that starts exactly at `offset + length` is left
        // out. Only the start counts, so a note that began before the window and sounds into it is
        // not listed.
        if (start < clip.offset || start >= clip.offset + clip.length) continue;
        // Moves the note from source time to project time. With position 48000, offset 24000 and a
        // note at 36000, the result is 48000 + 36000 - 24000 = 60000.
        const double project = static_cast<double>(clip.position + start - clip.offset);
        const double beat = tempo_map_sample_to_beat(doc.tempo, project);
        const BarPosition bar = time_signature_beat_to_bar(doc.time_signatures, beat);
        // The maps count from zero and the answer from one: bar 0, beat 2.5 becomes bar 1, beat
        // 3.5.
        row.notes.push_back({start, static_cast<std::int64_t>(bar.bar) + 1, bar.beat + 1.0});
      }
      rows.push_back(std::move(row));
    }
  return rows;
}

// Gathers the answer in three separate lock scopes, never holding two of the locks at once. The
// parts can therefore stem from slightly different moments, but this function adds no lock order
// that other code must respect.
json::Value instance_info(AraDocumentController& controller) {
  AraDocumentState& state = *controller.state;
  AraInstanceInfo info;
  {
    std::lock_guard lock(state.host_context_mutex);
    if (state.host_context) {
      const HostContextSnapshot& s = *state.host_context;
      info.host_read = {s.tempo_entries.size(), s.bar_signatures.size(), s.chords.size(),
                        s.keys.size(), s.offset_seconds};
    }
  }
  {
    std::lock_guard lock(state.project_mutex);
    const Document& doc = state.project.document;
    info.host_context = doc.host_context;
    info.tempo_source = doc.host_context.tempo ? "host" : "norvane-vantone";
    info.song_tempo_bpm = song_tempo_bpm(doc.tempo);
    // Only the first signature change is reported; a document without any is described as 4/4.
    info.time_signature = doc.time_signatures.changes.empty()
                              ? "4/4"
                              : std::to_string(doc.time_signatures.changes.front().numerator) +
                                    "/" +
                                    std::to_string(doc.time_signatures.changes.front().denominator);
    info.sources = doc.sources.size();
    info.clips = clip_rows(doc);
  }
  {
    std::lock_guard lock(controller.objects_mutex);
    // State and progress are two separate atomic loads, so a worker that moves on between them can
    // leave a row pairing an older phase with a newer progress.
    for (const auto& source : controller.audio_sources)
      info.analysis.push_back({source->name,
                               std::string(analysis_state_name(source->status->state.load())),
                               source->status->progress.load()});
  }
  return json::write_value(info).value_or(json::Value());
}

std::expected<json::Value, std::string> export_sources(AraDocumentController& controller,
                                                       json::Value args) {
  AraDocumentState& state = *controller.state;
  // Waits before any lock is taken, so that renderings still in the making are included. The
  // outcome of the wait is not looked at: after the time limit the export goes on with whatever
  // has been rendered.
  wait_until_idle(*state.worker.pending, kCommandWorkerWait);
  auto read = json::read<ExportArgs>(std::move(args));
  if (!read || !read->dir.is_string()) return std::unexpected("ara.export_sources needs dir");
  const std::filesystem::path dir = read->dir.get<std::string>();
  std::error_code ec;
  // A directory that already exists is no error here; missing parents are created too.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::map<std::uint32_t, SharedChannels> rendered;
  {
    std::lock_guard lock(state.rendered_mutex);
    // Copies the map so that `rendered_mutex` is free again before the slow file writes and is
    // never held together with the project lock.
    rendered = state.rendered;
  }
  ExportResult result;
  // Held until the function returns, writes included, so ids, names and rates cannot change in the
  // middle of an export; anything else that needs the project waits that long.
  std::lock_guard lock(state.project_mutex);
  for (const Source& source : state.project.document.sources) {
    auto it = rendered.find(source.id);
    // A source without a rendering is skipped without an error, so the caller has to compare
    // `written` with the sources to notice it.
    if (it == rendered.end() || !it->second) continue;
    const std::filesystem::path path = dir / export_file_name(source.id, source.name);
    AudioBuffer buffer{*it->second, source.sample_rate};
    // The first failed write ends the export with its error. Files written before it stay on disk,
    // but the answer does not list them.
    if (auto written = write_wav(path, buffer, SampleFormat::Float32); !written)
      return std::unexpected(written.error().message);
    result.written.push_back({source.id, source.name, path.string()});
  }
  return json::write_value(result).value_or(json::Value());
}

}  // namespace

// Works byte by byte: id 7 with the name "Lead Vox.1" gives "7-Lead_Vox_1.wav", and a letter of
// two UTF-8 bytes turns into two underscores. Slashes and dots are replaced too, so a name cannot
// add a directory level. The leading id keeps sources with equal names in separate files.
std::string export_file_name(std::uint32_t id, std::string_view name) {
  std::string out = std::to_string(id) + "-";
  for (char ch : name) {
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || ch == '-';
    out += keep ? ch : '_';
  }
  return out + ".wav";
}

std::expected<json::Value, std::string> ara_command(AraDocumentController& controller,
                                                    const std::string& name, json::Value args) {
  // Must come before the first use of `controller.state`, because a request can arrive after the
  // document has left the list.
  if (!is_live_ara_controller(&controller)) return std::unexpected("the ARA document is gone");
  if (name == "instance.info") return instance_info(controller);
  if (name == "ara.export_sources") return export_sources(controller, std::move(args));
  AraDocumentState& state = *controller.state;
  CommandResult result;
  {
    // The scope ends before the wait further down; waiting with the project lock held would block
    // everyone else who needs the project, for up to ten minutes.
    std::lock_guard lock(state.project_mutex);
    result = execute_command(state.project, name, std::move(args));
  }
  if (!result) return std::unexpected(to_string(result.error()));
  const CommandSpec* spec = find_command(name);
  // Undo and redo count as changes whatever effect their spec declares. An unknown name has no
  // spec and counts as no change.
  const bool changes = (spec != nullptr && spec->effect == Effect::document) ||
                       name == "edit.undo" || name == "edit.redo";
  if (changes) {
    // The flag is set first, then the render is requested, then the wait begins. The answer is
    // thus sent once the worker is idle or the limit has passed, and a client that exports next
    // normally finds the new audio.
    state.document_changed.store(true);
    request_ara_render(controller);
    wait_until_idle(*state.worker.pending, kCommandWorkerWait);
  }
  return std::move(*result);
}

std::expected<CommandServer, std::string> start_ara_command_server(
    AraDocumentController& controller) {
  CommandServerTimings timings;
  timings.poll_interval = std::chrono::milliseconds(50);
  timings.idle_limit = std::chrono::seconds(30);
  AraDocumentController* c = &controller;
  auto dispatch = [c](const std::string& command,
                      nlohmann::json args) -> std::expected<nlohmann::json, std::string> {
    // Turns a standard exception from a command into the request's error text instead of letting
    // it escape into the server's thread.
    try {
      return ara_command(*c, command, std::move(args));
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  auto stop = [c] { return !is_live_ara_controller(c); };
  auto server = start_command_server("ara", std::move(dispatch), std::move(stop), timings);
  if (!server) return std::unexpected(server.error().message);
  return std::move(*server);
}

}  // namespace nv::ara
