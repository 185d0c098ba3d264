#pragma once
// The source commands: importing audio as a source, detecting its notes,
// choosing its algorithm and parameters, its traced shift, its analysis
// sidecar and relinking moved audio. Their table `cmd_source::commands`
// (command_families.hpp) registers ten commands; the argument and result
// records are here, each described once for the decoder and the published
// schema, with the functions the file commands and the front ends share.
//
// Thread safety: every handler needs exclusive access to the `ProjectState`
// (the dispatcher's caller holds its lock). The detection job of
// detection_job.hpp runs its long middle step without it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/document/json_forms.hpp"
#include "model/storage/audio_buffer.hpp"

namespace nv::cmd_source {

// --- argument records --------------------------------------------------------------

struct Import {
  std::string path;
  std::optional<std::uint32_t> track;
  std::int64_t position = 0;
  std::optional<std::string> algorithm;
  bool no_detect = false;
};
struct Detect {
  std::optional<std::uint32_t> source;
  std::optional<std::string> algorithm;
};
struct SetAlgorithm {
  std::optional<std::uint32_t> source;
  std::string algorithm;
};
struct SetDefaultAlgorithm {
  std::string algorithm;
};
struct SetTracedShift {
  std::optional<std::uint32_t> source;
  std::vector<std::array<double, 2>> traced_shift;
  std::optional<std::vector<std::array<double, 2>>> mask;
  std::optional<std::string> path;
  bool clear = false;
};
struct SetParams {
  std::optional<std::uint32_t> source;
  json::Value params;
};
struct SourceArg {
  std::optional<std::uint32_t> source;
  std::optional<std::string> path;
};
struct Relink {
  std::uint32_t source = 0;
  std::string path;
};

constexpr auto json_record(json::Tag<Import>) {
  return json::record<Import>(
      {.name = "Import", .null_as_empty = true},
      json::field("path", &Import::path, {.presence = json::required}),
      json::field("track", &Import::track), json::field("position", &Import::position),
      json::field("algorithm", &Import::algorithm,
                  {.description = "\"automatic\" or an algorithm name; omitted uses the document "
                                  "default (Automatic)."}),
      json::field("no_detect", &Import::no_detect,
                  {.description = "Skip detection (it can run later with source.detect)."}));
}
constexpr auto json_record(json::Tag<Detect>) {
  return json::record<Detect>({.name = "Detect", .null_as_empty = true},
                              json::field("source", &Detect::source),
                              json::field("algorithm", &Detect::algorithm));
}
constexpr auto json_record(json::Tag<SetAlgorithm>) {
  return json::record<SetAlgorithm>(
      {.name = "SetAlgorithm", .null_as_empty = true}, json::field("source", &SetAlgorithm::source),
      json::field("algorithm", &SetAlgorithm::algorithm, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<SetDefaultAlgorithm>) {
  return json::record<SetDefaultAlgorithm>(
      {.name = "SetDefaultAlgorithm", .null_as_empty = true},
      json::field("algorithm", &SetDefaultAlgorithm::algorithm,
                  {.presence = json::required,
                   .description = "\"automatic\" or an algorithm name: universal, percussive, "
                                  "percussive_pitched, melodic, poly_sustain, poly_decay."}));
}
constexpr auto json_record(json::Tag<SetTracedShift>) {
  using S = SetTracedShift;
  return json::record<S>(
      {.name = "SetTracedShift", .null_as_empty = true}, json::field("source", &S::source),
      json::field("traced_shift", &S::traced_shift,
                  {.description = "`[seconds, cents]` points in increasing time (seconds from the "
                                  "first sample of the source)."}),
      json::field("mask", &S::mask,
                  {.description = "`[start seconds, end seconds]` spans the curve applies to (the "
                                  "voiced mask); omitted means from the first point to the last."}),
      json::field("path", &S::path,
                  {.description = "A JSON file `{\"traced_shift\": [[t, cents], ...], \"mask\": "
                                  "[[a, b], ...]}` read in place of the two arguments above (a "
                                  "relative path is resolved against the working folder)."}),
      json::field("clear", &S::clear, {.description = "Remove the traced shift."}));
}
constexpr auto json_record(json::Tag<SetParams>) {
  return json::record<SetParams>(
      {.name = "SetParams", .null_as_empty = true}, json::field("source", &SetParams::source),
      json::field("params", &SetParams::params,
                  {.presence = json::required,
                   .description = "A partial AlgorithmParams object; missing fields keep their "
                                  "value."}));
}
constexpr auto json_record(json::Tag<SourceArg>) {
  return json::record<SourceArg>({.name = "SourceArg", .null_as_empty = true},
                                 json::field("source", &SourceArg::source),
                                 json::field("path", &SourceArg::path));
}
constexpr auto json_record(json::Tag<Relink>) {
  return json::record<Relink>({.name = "Relink", .null_as_empty = true},
                              json::field("source", &Relink::source, {.presence = json::required}),
                              json::field("path", &Relink::path, {.presence = json::required}));
}

// --- result records ----------------------------------------------------------------

// What a detection answers. `seconds` only on the command path, `beats` only
// when an import moved beat tracking to the background, `detected_again`
// only when a sidecar was out of date.
struct DetectionResult {
  std::uint32_t source = 0;
  Algorithm algorithm = Algorithm::universal;
  std::uint64_t notes = 0;
  bool automatic = false;
  std::optional<std::string> warning;
  std::optional<std::vector<std::string>> warnings;
  std::optional<double> seconds;
  std::optional<std::string> beats;
  std::optional<std::string> detected_again;
};
constexpr auto json_record(json::Tag<DetectionResult>) {
  using R = DetectionResult;
  using json_forms::is_absent;
  return json::record<R>(
      {.name = "DetectionResult"}, json::field("source", &R::source, {.presence = json::required}),
      json::field("algorithm", &R::algorithm, {.presence = json::required}),
      json::field("notes", &R::notes, {.presence = json::required}),
      json::field("automatic", &R::automatic, {.presence = json::required}),
      json::field("warning", &R::warning).omit_when(is_absent<std::string>),
      json::field("warnings", &R::warnings).omit_when(is_absent<std::vector<std::string>>),
      json::field("seconds", &R::seconds).omit_when(is_absent<double>),
      json::field("beats", &R::beats).omit_when(is_absent<std::string>),
      json::field("detected_again", &R::detected_again).omit_when(is_absent<std::string>));
}

// The project tempo decided on a first import. Values copied from the tempo
// detection's answer are kept as they came (null when it had none).
struct TempoDecision {
  std::string origin;  // "detected" or "default"
  std::optional<json::Value> median_bpm;
  std::optional<json::Value> tracker;
  std::optional<json::Value> reason;
  std::optional<double> llr;
};
constexpr auto json_record(json::Tag<TempoDecision>) {
  using R = TempoDecision;
  using json_forms::is_absent;
  return json::record<R>(
      {.name = "TempoDecision"}, json::field("origin", &R::origin, {.presence = json::required}),
      json::field("median_bpm", &R::median_bpm).omit_when(is_absent<json::Value>),
      json::field("tracker", &R::tracker).omit_when(is_absent<json::Value>),
      json::field("reason", &R::reason).omit_when(is_absent<json::Value>),
      json::field("llr", &R::llr).omit_when(is_absent<double>));
}

struct ImportResult {
  std::uint32_t source = 0;
  std::uint32_t track = 0;
  std::int64_t length = 0;
  std::optional<DetectionResult> detection;
  std::optional<TempoDecision> tempo;
};
constexpr auto json_record(json::Tag<ImportResult>) {
  using R = ImportResult;
  using json_forms::is_absent;
  return json::record<R>(
      {.name = "ImportResult"}, json::field("source", &R::source, {.presence = json::required}),
      json::field("track", &R::track, {.presence = json::required}),
      json::field("length", &R::length, {.presence = json::required}),
      json::field("detection", &R::detection).omit_when(is_absent<DetectionResult>),
      json::field("tempo", &R::tempo).omit_when(is_absent<TempoDecision>));
}

struct DefaultAlgorithmResult {
  bool automatic = false;
  std::optional<Algorithm> default_algorithm;  // null when automatic
};
constexpr auto json_record(json::Tag<DefaultAlgorithmResult>) {
  using R = DefaultAlgorithmResult;
  return json::record<R>(
      {.name = "DefaultAlgorithmResult"},
      json::field("automatic", &R::automatic, {.presence = json::required}),
      json::field("default_algorithm", &R::default_algorithm, {.presence = json::required}));
}

// "source.set_params" and "source.load_assignment" answer either a
// detection's result or a short answer of their own; every key but "source"
// is left out where that answer has none.
struct SourceOutcome {
  std::uint32_t source = 0;
  std::optional<std::uint64_t> notes;
  std::optional<bool> redetected;
  std::optional<Algorithm> algorithm;
  std::optional<bool> automatic;
  std::optional<std::string> warning;
  std::optional<std::vector<std::string>> warnings;
  std::optional<double> seconds;
  std::optional<std::string> detected_again;
};
constexpr auto json_record(json::Tag<SourceOutcome>) {
  using R = SourceOutcome;
  using json_forms::is_absent;
  return json::record<R>(
      {.name = "SourceOutcome"}, json::field("source", &R::source, {.presence = json::required}),
      json::field("notes", &R::notes).omit_when(is_absent<std::uint64_t>),
      json::field("redetected", &R::redetected).omit_when(is_absent<bool>),
      json::field("algorithm", &R::algorithm).omit_when(is_absent<Algorithm>),
      json::field("automatic", &R::automatic).omit_when(is_absent<bool>),
      json::field("warning", &R::warning).omit_when(is_absent<std::string>),
      json::field("warnings", &R::warnings).omit_when(is_absent<std::vector<std::string>>),
      json::field("seconds", &R::seconds).omit_when(is_absent<double>),
      json::field("detected_again", &R::detected_again).omit_when(is_absent<std::string>));
}
// The outcome of a detection that a command answers as its own.
SourceOutcome outcome_of(const DetectionResult& detection);

struct TracedShiftResult {
  std::uint64_t points = 0;
  std::uint32_t source = 0;
  std::uint64_t spans = 0;
};
constexpr auto json_record(json::Tag<TracedShiftResult>) {
  using R = TracedShiftResult;
  return json::record<R>({.name = "TracedShiftResult"},
                         json::field("points", &R::points, {.presence = json::required}),
                         json::field("source", &R::source, {.presence = json::required}),
                         json::field("spans", &R::spans, {.presence = json::required}));
}

struct PathSourceResult {
  std::string path;
  std::uint32_t source = 0;
};
constexpr auto json_record(json::Tag<PathSourceResult>) {
  using R = PathSourceResult;
  return json::record<R>({.name = "PathSourceResult"},
                         json::field("path", &R::path, {.presence = json::required}),
                         json::field("source", &R::source, {.presence = json::required}));
}

// --- shared by the source and file commands and the front ends ----------------------

// The resampler settings every conversion of a source to the project rate uses.
inline constexpr std::uint64_t kImportHalfWidth = 32;  // input samples each side
inline constexpr std::uint64_t kImportTableSize = 512;
inline constexpr double kImportKaiserBeta = 8.6;
inline constexpr double kImportCutoff = 0.95;

// Every channel brought to `rate` (unchanged when the buffer is at it).
std::expected<AudioBuffer, CommandError> resample_to_rate(AudioBuffer buffer, std::uint32_t rate);

// The file decoded (through the caller's file access) at `rate`; a failure
// is `Failed` "<path>: <error>". A rate of 0 is refused.
std::expected<AudioBuffer, CommandError> load_audio_at_rate(const ProjectState& state,
                                                            const std::string& path,
                                                            std::uint32_t rate);

// The SHA-256 of the named file, read through the caller's file access;
// `Failed` "<path>: <the system's text>".
std::expected<std::string, CommandError> hash_named_file(const ProjectState& state,
                                                         const std::string& path);
std::expected<std::string, CommandError> hash_named_file(const FileAccess& access,
                                                         const std::string& path);

// The hash of one named file, made on a thread of its own
// ("norvane-vantone-import-hash") from its construction on, beside whatever
// the caller does next (on the calling thread, in `take`, when no thread can
// be started). An import makes one for its file; a caller that knows the
// file earlier may make it itself and hand it over in
// `ProjectState::import_hash_ahead`. The thread is joined by `take` and by
// the destructor.
class FileHashAhead {
 public:
  FileHashAhead(FileAccess access, std::string path);
  ~FileHashAhead();
  FileHashAhead(const FileHashAhead&) = delete;
  FileHashAhead& operator=(const FileHashAhead&) = delete;

  const FileAccess& access() const { return access_; }
  const std::string& path() const { return path_; }
  // The hash, as hash_named_file answers it; once (later calls answer
  // `Failed` "not hashed").
  std::expected<std::string, CommandError> take();

 private:
  void join();
  FileAccess access_;
  std::string path_;
  bool made_ = false;  // the result is set (the thread has ended or none ran)
  std::expected<std::string, CommandError> result_;
  std::thread thread_;  // last: started once the members it uses exist
};

// Notes the file a source's audio was read from (made absolute), which
// "file.save" copies.
void remember_source_file(ProjectState& state, std::uint32_t source_id, const std::string& path);

// "auto"/"automatic" (exactly) give automatic (none); any other text goes to
// the lenient name reader; `InvalidArguments` "unknown algorithm <text>".
std::expected<std::optional<Algorithm>, CommandError> read_algorithm_choice(
    const std::string& text);

// The algorithm of an import: the text when given, else the document default,
// else the one the last automatic detection chose, else automatic.
std::expected<std::optional<Algorithm>, CommandError> resolve_import_algorithm(
    const ProjectState& state, const std::optional<std::string>& text);

// The source a command acts on: `source` when given, else the document's
// first source; `Failed` "no source in the document" when there is none.
std::expected<std::uint32_t, CommandError> choose_source(const ProjectState& state,
                                                         std::optional<std::uint32_t> source);

// A host's audio as a new source on a new track at `position` (the first
// source of a project sets the project rate); answers the new source id.
std::expected<std::uint32_t, CommandError> add_source_from_host_audio(ProjectState& state,
                                                                      std::string name,
                                                                      std::string path,
                                                                      AudioBuffer audio,
                                                                      std::int64_t position);
// New host audio for a bound source: hash, length and channels follow it.
std::expected<void, CommandError> set_source_audio_from_host(ProjectState& state,
                                                             std::uint32_t source_id,
                                                             AudioBuffer audio);

// Raises the revision of every note of the source (it must be rendered again).
void raise_source_revisions(Source& source);

}  // namespace nv::cmd_source
