// "source.import", the conversion of audio to the project rate, the reading
// of algorithm names, and the two ways a host's audio becomes or refreshes a
// source.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "commands/families/source/cmd_source_internal.hpp"
#include "commands/families/source/detection_job.hpp"
#include "commands/families/source/sidecar_writing.hpp"
#include "commands/runtime/beat_job.hpp"
#include "commands/runtime/clip_placement.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/analysis_pool.hpp"
#include "math/resampler.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/audio_hash.hpp"
#include "model/storage/file_access.hpp"
#include "platform/thread_name.hpp"
#include "platform/thread_start.hpp"
#include "platform/unicode_text.hpp"

namespace nv::cmd_source {

// Output samples per chunk when a channel is resampled over the pool.
constexpr std::size_t kResampleChunk = 1 << 14;
std::expected<AudioBuffer, CommandError> resample_to_rate(AudioBuffer buffer, std::uint32_t rate) {
  if (rate == 0) return std::unexpected(CommandError::failed("sample rate 0"));
  if (buffer.sample_rate == rate) return buffer;
  auto resampler =
      Resampler::create(buffer.sample_rate, rate, ResampleGain::unity,
                        {kImportHalfWidth, kImportTableSize, kImportKaiserBeta, kImportCutoff});
  if (!resampler) return std::unexpected(CommandError::failed(resampler.error().message));
  auto convert = [&]() -> std::expected<void, Error> {
    for (std::vector<float>& channel : buffer.channels) {
      auto out = resample_parallel(*resampler, channel, kResampleChunk);
      if (!out) return std::unexpected(std::move(out.error()));
      channel = std::move(*out);
    }
    return {};
  };
  std::expected<void, Error> done;
  if (auto pool = analysis_thread_pool())
    done = pool->install(convert);
  else
    done = convert();
  if (!done) return std::unexpected(CommandError::failed(done.error().message));
  buffer.sample_rate = rate;
  return buffer;
}

namespace {

// The file's reading keeps to the analysis' number of threads, as the
// resampling and the analysis after it do (the pool, made after the reading,
// would set that limit only then).
std::expected<AudioBuffer, AudioError> load_audio_in_analysis_threads(
    const std::filesystem::path& path) {
  limit_job_threads_to_analysis();
  return load_audio(path);
}

}  // namespace

std::expected<AudioBuffer, CommandError> load_audio_at_rate(const ProjectState& state,
                                                            const std::string& path,
                                                            std::uint32_t rate) {
  if (rate == 0) return std::unexpected(CommandError::failed(path + ": sample rate 0"));
  // Held open: the decoder reads the file that was checked, whatever a race
  // does to the folders of its name.
  auto held = hold_named_path(state.file_access, path);
  if (!held) return std::unexpected(CommandError::failed(held.error().message));
  auto audio = load_audio_in_analysis_threads(held->path());
  if (!audio) return std::unexpected(CommandError::failed(path + ": " + to_string(audio.error())));
  return resample_to_rate(std::move(*audio), rate);
}

std::expected<std::string, CommandError> hash_named_file(const ProjectState& state,
                                                         const std::string& path) {
  return hash_named_file(state.file_access, path);
}

std::expected<std::string, CommandError> hash_named_file(const FileAccess& access,
                                                         const std::string& path) {
  auto held = hold_named_path(access, path);
  if (!held) return std::unexpected(command_error_from_io(held.error()));
  auto hash = sha256_file_hex(held->path());
  if (!hash) return std::unexpected(CommandError::failed(path + ": " + hash.error().message));
  return std::move(*hash);
}

FileHashAhead::FileHashAhead(FileAccess access, std::string path)
    : access_(std::move(access)),
      path_(std::move(path)),
      result_(std::unexpected(CommandError::failed("not hashed"))) {
  try {
    // Started beside the caller's own work (the settings, the file's
    // reading), which would otherwise share its processor with the hash for
    // the first milliseconds.
    thread_ = std::thread([this, starter = current_processor()] {
      leave_starters_processor(starter);
      set_current_thread_name("norvane-vantone-import-hash");
      result_ = hash_named_file(access_, path_);
    });
  } catch (const std::system_error&) {
    // No thread to spare: `take` hashes on its caller's thread.
  }
}

FileHashAhead::~FileHashAhead() {
  join();
}

void FileHashAhead::join() {
  if (!thread_.joinable()) return;
  thread_.join();
  made_ = true;
}

std::expected<std::string, CommandError> FileHashAhead::take() {
  join();
  if (!made_) {
    result_ = hash_named_file(access_, path_);
    made_ = true;
  }
  return std::exchange(result_, std::unexpected(CommandError::failed("not hashed")));
}

void remember_source_file(ProjectState& state, std::uint32_t source_id, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  state.source_files[source_id] = ec ? std::filesystem::path(path) : absolute;
}

std::expected<std::optional<Algorithm>, CommandError> read_algorithm_choice(
    const std::string& text) {
  if (text == "auto" || text == "automatic") return std::optional<Algorithm>{};
  if (auto a = parse_algorithm_name(text)) return a;
  return std::unexpected(CommandError::invalid_arguments("unknown algorithm " + text));
}

std::expected<std::optional<Algorithm>, CommandError> resolve_import_algorithm(
    const ProjectState& state, const std::optional<std::string>& text) {
  if (text) return read_algorithm_choice(*text);
  if (state.document.prefs.default_algorithm) return state.document.prefs.default_algorithm;
  return state.auto_algorithm;
}

std::expected<std::uint32_t, CommandError> choose_source(const ProjectState& state,
                                                         std::optional<std::uint32_t> source) {
  if (source) return *source;
  if (state.document.sources.empty())
    return std::unexpected(CommandError::failed("no source in the document"));
  return state.document.sources.front().id;
}

void raise_source_revisions(Source& source) {
  for (Note& n : source.notes) ++n.revision;
}

SourceOutcome outcome_of(const DetectionResult& d) {
  SourceOutcome o;
  o.source = d.source;
  o.notes = d.notes;
  o.algorithm = d.algorithm;
  o.automatic = d.automatic;
  o.warning = d.warning;
  o.warnings = d.warnings;
  o.seconds = d.seconds;
  o.detected_again = d.detected_again;
  return o;
}

namespace {

// The file name without its last extension; "audio" when there is none or
// it is not UTF-8 text.
std::string source_name_of(const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.has_filename()) return "audio";
  std::string stem = p.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return "audio";
  return stem;
}

// The new source and its clip; the audio goes into the project's table.
std::expected<std::pair<std::uint32_t, std::uint32_t>, CommandError> add_source(
    ProjectState& state, Source source, std::shared_ptr<const AudioBuffer> audio,
    std::optional<std::uint32_t> track, std::int64_t position) {
  Document& doc = state.document;
  auto id = draw_source_id(doc);
  if (!id) return std::unexpected(CommandError::failed(id.error().message));
  source.id = *id;
  const std::string name = source.name;
  const std::int64_t length = source.length;
  doc.sources.push_back(std::move(source));
  state.source_audio[*id] = std::move(audio);
  auto placed = place_clip_on_track(state, track, name, Clip{*id, position, 0, length});
  if (!placed) return std::unexpected(std::move(placed.error()));
  return std::pair{*id, *placed};
}

Source new_source(std::string name, std::string path, std::string sha256,
                  const AudioBuffer& audio) {
  Source s;
  s.name = std::move(name);
  s.path = std::move(path);
  s.sha256 = std::move(sha256);
  s.sample_rate = audio.sample_rate;
  s.channels = static_cast<std::uint16_t>(audio.channels.size());
  s.length = static_cast<std::int64_t>(audio_frames(audio));
  s.sound = sound_editor_settings_default();
  s.algorithm = Algorithm::melodic;
  return s;
}

void adopt_rate(Document& doc, std::uint32_t rate) {
  doc.sample_rate = rate;
  doc.tempo.sample_rate = rate;
}

// The file's hash, computed on a thread of its own while the file is
// decoded and converted (both read the whole file; neither waits for the
// other): the one the caller started for this path and file access, or a
// new one. Joined before the answer is read, and when the import fails.
std::shared_ptr<FileHashAhead> hash_beside(ProjectState& state, const std::string& path) {
  std::shared_ptr<FileHashAhead> ahead = std::exchange(state.import_hash_ahead, nullptr);
  if (ahead && ahead->path() == path && ahead->access().confined == state.file_access.confined &&
      ahead->access().allowed_folders == state.file_access.allowed_folders)
    return ahead;
  return std::make_shared<FileHashAhead>(state.file_access, path);
}

CommandOutcome<ImportResult> handle_source_import(ProjectState& state, Import args) {
  Document& doc = state.document;
  const bool empty = doc.sources.empty() && doc.tracks.empty();
  const std::shared_ptr<FileHashAhead> hashing = hash_beside(state, args.path);
  const std::shared_ptr<ImportSidecar> sidecar = std::exchange(state.import_sidecar, nullptr);
  std::expected<AudioBuffer, CommandError> audio;
  if (empty) {
    // The first file sets the project rate: decoded once, at its own rate.
    auto held = hold_named_path(state.file_access, args.path);
    if (!held) return std::unexpected(CommandError::failed(held.error().message));
    auto decoded = load_audio_in_analysis_threads(held->path());
    if (!decoded)
      return std::unexpected(CommandError::failed(args.path + ": " + to_string(decoded.error())));
    adopt_rate(doc, decoded->sample_rate);
    audio = std::move(*decoded);
  } else {
    audio = load_audio_at_rate(state, args.path, doc.sample_rate);
  }
  if (!audio) return std::unexpected(std::move(audio.error()));
  if (audio->channels.size() > UINT16_MAX)
    return std::unexpected(CommandError::failed(args.path + ": too many channels"));
  // The hash is waited for where the import would first answer: the source
  // and its detection need none of it, and a hash that failed is the
  // import's error before any other, as if it had been waited for here.
  Source source = new_source(source_name_of(args.path), args.path, std::string(), *audio);
  auto shared = std::make_shared<const AudioBuffer>(std::move(*audio));
  auto added = add_source(state, std::move(source), std::move(shared), args.track, args.position);
  if (!added) {
    auto hash = hashing->take();
    if (!hash) return std::unexpected(std::move(hash.error()));
    return std::unexpected(std::move(added.error()));
  }
  const std::uint32_t id = added->first;
  auto take_hash = [&]() -> std::optional<CommandError> {
    auto hash = hashing->take();
    if (!hash) return std::move(hash.error());
    find_source(doc, id)->sha256 = std::move(*hash);
    return std::nullopt;
  };

  remember_source_file(state, id, args.path);

  ImportResult result;
  result.source = id;
  result.track = added->second;
  result.length = find_source(doc, id)->length;

  // A failed import leaves nothing: the dispatcher puts the document back,
  // and the audio kept for the source that is gone is let go here.
  auto forget = [&](CommandError e) {
    state.source_audio.erase(result.source);
    state.source_files.erase(result.source);
    return std::unexpected(std::move(e));
  };
  if (args.no_detect) {
    if (auto failed = take_hash()) return forget(std::move(*failed));
    return result;
  }
  auto algorithm = resolve_import_algorithm(state, args.algorithm);
  if (!algorithm) {
    if (auto failed = take_hash()) return forget(std::move(*failed));
    return forget(std::move(algorithm.error()));
  }
  const bool defer = doc.rules >= 7 && state.separate_import_beats;
  // The beats left out of the detection are made after it in any case: where
  // the pool has threads to spare, their work that needs no onsets starts
  // now and runs beside the detection.
  std::unique_ptr<BeatsAhead> ahead;
  if (defer && spare_pool_threads())
    ahead = BeatsAhead::start(shared_source_audio(state, result.source), state.detect.tempo);
  auto detected = detect_source_now(state, result.source, *algorithm, std::nullopt, defer);
  if (auto failed = take_hash()) return forget(std::move(*failed));
  if (!detected) return forget(std::move(detected.error()));
  result.detection = std::move(detected->result);
  // The dispatcher's check of the document after the import is made here,
  // beside the tempo decision and the beats, which change none of the notes
  // it spends its time on: afterwards only what they changed is judged.
  if (spare_pool_threads()) state.storable_check = std::make_shared<StorableCheckAhead>(doc);
  // The caller's work that waits for the detection runs beside what the
  // import does next, as the sidecar's does.
  if (state.import_detected) {
    if (const Source* s = find_source(doc, result.source)) state.import_detected(*s);
  }
  // The sidecar holds the source as the detection left it, with its hash:
  // the tempo decision and the beats below change nothing of it but the
  // beats, which its writing waits for. Started here, it is made, written
  // and flushed beside them.
  if (sidecar) {
    auto writing =
        SidecarWriting::start(state, result.source, std::nullopt, SidecarWriting::Placing::held);
    if (writing) sidecar->writing = std::move(*writing);
  }
  finish_import(state, result, std::move(detected->beats), std::move(ahead));
  return result;
}

}  // namespace

std::expected<std::uint32_t, CommandError> add_source_from_host_audio(ProjectState& state,
                                                                      std::string name,
                                                                      std::string path,
                                                                      AudioBuffer audio,
                                                                      std::int64_t position) {
  Document& doc = state.document;
  if (doc.sources.empty()) {
    if (audio.sample_rate == 0) return std::unexpected(CommandError::failed("sample rate 0"));
    adopt_rate(doc, audio.sample_rate);
  } else {
    auto converted = resample_to_rate(std::move(audio), doc.sample_rate);
    if (!converted) return std::unexpected(std::move(converted.error()));
    audio = std::move(*converted);
  }
  std::string hash = sha256_samples_hex(audio);
  Source source = new_source(std::move(name), std::move(path), std::move(hash), audio);
  auto added =
      add_source(state, std::move(source), std::make_shared<const AudioBuffer>(std::move(audio)),
                 std::nullopt, position);
  if (!added) return std::unexpected(std::move(added.error()));
  return added->first;
}

std::expected<void, CommandError> set_source_audio_from_host(ProjectState& state,
                                                             std::uint32_t source_id,
                                                             AudioBuffer audio) {
  auto converted = resample_to_rate(std::move(audio), state.document.sample_rate);
  if (!converted) return std::unexpected(std::move(converted.error()));
  auto source = require_source(state, source_id);
  if (!source) return std::unexpected(std::move(source.error()));
  (*source)->sha256 = sha256_samples_hex(*converted);
  (*source)->length = static_cast<std::int64_t>(audio_frames(*converted));
  (*source)->channels = static_cast<std::uint16_t>(converted->channels.size());
  state.source_audio[source_id] = std::make_shared<const AudioBuffer>(std::move(*converted));
  return {};
}

namespace detail {

CommandRows import_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_source_import>(
          "source.import",
          "Import an audio file onto a track (new track unless `track` is given) at `position` "
          "samples, and detect it.",
          Effect::document, TempoRule::own),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_source
