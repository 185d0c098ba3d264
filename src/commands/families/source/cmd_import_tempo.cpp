// What an import does after its detection: the project tempo of a first
// import, and the beat tracking the detection left out.

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "analysis/tempo/tempo_detect_args.hpp"
#include "commands/families/source/cmd_source_internal.hpp"
#include "commands/families/tempo/tempo_detect.hpp"
#include "commands/runtime/beat_job.hpp"
#include "commands/runtime/source_rhythm.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_source {

namespace {

// The job of a deferred beat tracking; none without audio or detection data
// (the sender then closes: no beats).
std::optional<BeatJob> import_beat_job(const ProjectState& state, std::uint32_t source_id,
                                       BeatsSender sender, std::unique_ptr<BeatsAhead> ahead) {
  const Source* source = find_source(state.document, source_id);
  BeatJob job;
  job.audio = shared_source_audio(state, source_id);
  job.detection = source ? source->detection : nullptr;
  if (!job.audio || !job.detection) return std::nullopt;
  job.sender = std::move(sender);
  job.settings = state.detect;
  job.ahead = std::move(ahead);
  return job;
}

void add_seconds(DetectionResult& detection, std::chrono::steady_clock::time_point started) {
  const double spent =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double before =
      detection.seconds && std::isfinite(*detection.seconds) ? *detection.seconds : 0.0;
  detection.seconds = before + spent;
}

}  // namespace

void finish_import_beats(ProjectState& state, std::uint32_t source_id, BeatsSender sender,
                         bool background, DetectionResult& detection,
                         std::unique_ptr<BeatsAhead> ahead) {
  auto job = import_beat_job(state, source_id, std::move(sender), std::move(ahead));
  if (!job) return;
  if (background) {
    import_beat_worker().submit(std::move(*job));
    detection.beats = "background";
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::shared_ptr<const DetectionData> data = job->detection;
  background_beat_job(std::move(*job));
  (void)detection_beats(*data);  // settled before the command answers
  add_seconds(detection, started);
}

namespace {

constexpr std::string_view kUnreliableRhythm =
    "the rhythm of the notes is not reliable enough to give a tempo";

// The first source of an untouched project whose host does not set the
// tempo, with the decision switched on.
bool tempo_eligible(const ProjectState& state, std::uint32_t source_id) {
  const Document& doc = state.document;
  return !doc.sources.empty() && doc.sources.front().id == source_id &&
         state.detect.tempo_on_import && !doc.host_context.tempo &&
         tempo_map_origin(doc.tempo) == TempoOrigin::default_;
}

// Beat This beats confident enough for the beats path (no minimum at 0 or less).
bool beats_path_allowed(const ProjectState& state, std::uint32_t source_id) {
  const double minimum = state.detect.rhythm.mix_tracker_min_beat_confidence;
  if (minimum <= 0.0) return true;
  const Source* s = find_source(state.document, source_id);
  const Beats* beats = s && s->detection ? detection_beats(*s->detection) : nullptr;
  return beats && beats->tracker == "beat_this" && beats->confidence >= minimum;
}

json::Value copied(const json::Value& result, const char* key) {
  return result.is_object() && result.contains(key) ? result[key] : json::Value();
}

TempoDecision beats_path(ProjectState& state, std::uint32_t source_id) {
  TempoDecision t;
  t.origin = "default";
  t.tracker = json::Value("beat_this");
  auto args = cmd_tempo::decode_tempo_detect_args(json::Value{{"sources", {source_id}}});
  if (!args) {
    t.reason = json::Value(args.error().message);
    return t;
  }
  auto detected = cmd_tempo::handle_tempo_detect(state, std::move(*args));
  if (!detected) {
    t.reason = json::Value(to_string(detected.error()));
    return t;
  }
  const json::Value answer =
      json::write_value(*detected, json::NonFinite::null).value_or(json::Value());
  if (detected->written) {
    t.origin = "detected";
    t.median_bpm = copied(answer, "median_bpm");
    t.tracker = copied(answer, "tracker");
  } else {
    t.reason = copied(answer, "reason");
  }
  return t;
}

TempoDecision rhythm_path(ProjectState& state, std::uint32_t source_id) {
  const RhythmConfig& rc = state.detect.rhythm;
  const SourceRhythm rhythm = source_rhythm(state, source_id);
  const RhythmEstimate& e = rhythm.estimate;
  const bool trusted =
      e.reliable || (e.llr >= rc.min_llr && rhythm.note_ids.size() >= rc.tempo_min_events);
  const bool in_range = rc.min_bpm <= e.median_bpm && e.median_bpm <= rc.max_bpm;
  TempoDecision t;
  if (trusted && in_range)
    if (auto map = file_tempo_from_beats(state, source_id, e)) {
      state.document.tempo = std::move(*map);
      t.origin = "detected";
      t.median_bpm = json::Value(e.median_bpm);
      return t;
    }
  t.origin = "default";
  t.reason = json::Value(kUnreliableRhythm);
  t.llr = e.llr;
  return t;
}

}  // namespace

bool tempo_origin_is_detected(const TempoDecision& tempo) {
  return tempo.origin == "detected";
}

void finish_import(ProjectState& state, ImportResult& result, std::optional<BeatsSender> beats,
                   std::unique_ptr<BeatsAhead> ahead) {
  if (!result.detection) return;
  const std::uint32_t id = result.source;
  // Beats handed to the import beat worker before the rhythm's decision, and
  // the time their handing over took.
  std::shared_ptr<const DetectionData> early;
  std::chrono::steady_clock::duration handing{};
  if (tempo_eligible(state, id)) {
    const bool wanted = cmd_tempo::maybe_detect_import_beats(state, id);
    if (wanted && beats) {
      finish_import_beats(state, id, std::move(*beats), false, *result.detection, std::move(ahead));
      beats.reset();
    }
    if (wanted && beats_path_allowed(state, id)) {
      result.tempo = beats_path(state, id);
    } else {
      // The rhythm's decision reads the notes alone, and the beats are made
      // after it in any case: on an idle worker (no other import's beats
      // before them) they are made beside it. Whether the answer waits for
      // them is decided after it, as before.
      if (beats && import_beat_worker().idle()) {
        const auto started = std::chrono::steady_clock::now();
        if (auto job = import_beat_job(state, id, std::move(*beats), std::move(ahead))) {
          early = job->detection;
          import_beat_worker().submit(std::move(*job));
        }
        beats.reset();
        handing = std::chrono::steady_clock::now() - started;
      }
      result.tempo = rhythm_path(state, id);
    }
  }
  const Source* s = find_source(state.document, id);
  const bool background = result.tempo && tempo_origin_is_detected(*result.tempo) && s &&
                          s->algorithm == Algorithm::melodic;
  if (beats) {
    finish_import_beats(state, id, std::move(*beats), background, *result.detection,
                        std::move(ahead));
  } else if (early) {
    if (background) {
      result.detection->beats = "background";
    } else {
      const auto started = std::chrono::steady_clock::now() - handing;
      (void)detection_beats(*early);  // settled before the command answers
      add_seconds(*result.detection, started);
    }
  }
}

}  // namespace nv::cmd_source
