/*
 * Carries a note detection from project state to a self-contained job, through the analysis, and
 * back into the source. The job keeps the shared audio pointer it was built with, and applying
 * compares that pointer with the project's current one to notice a replacement. Notes leave the
 * analysis with provisional ids and get document ids only on applying, after which the source's
 * notes, detection record and the selection are updated together. `detect_source_now` chains the
 * steps on one thread and can leave beat tracking to its caller through a sender.
 */
#include "commands/families/source/detection_job.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <vector>

#include "analysis/notes/notes_json.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_source {

std::expected<DetectionJob, CommandError> build_detection_job(
    const ProjectState& state, std::uint32_t source_id, std::optional<Algorithm> algorithm,
    std::optional<AlgorithmParams> params) {
  DetectionJob job;
  // Sharing the buffer keeps it alive for the whole run, even if the project drops it meanwhile.
  job.audio = shared_source_audio(state, source_id);
  if (!job.audio)
    return std::unexpected(
        CommandError::failed("source " + std::to_string(source_id) + " has no audio"));
  if (params) {
    job.params = std::move(params);
  } else if (const Source* s = find_source(state.document, source_id); s && s->detection) {
    // Detecting again with the same algorithm keeps the parameters set for
    // it; another algorithm starts from that algorithm's defaults.
    if (!algorithm || *algorithm == s->detection->algorithm) job.params = s->detection->params;
  }
  job.settings = state.detect;
  // Off for every job built here; `detect_source_now` sets its own choice after building.
  job.settings.defer_beats = false;
  // Hashed from the project's settings, not from `job.settings`, so the change to `defer_beats`
  // does not enter the stamp. Taking it now also ties it to the settings this job runs with,
  // should the project's change before the apply.
  job.settings_hash = detect_settings_hash(state);
  job.reference_hz = state.document.reference_pitch;
  job.source = source_id;
  job.algorithm = algorithm;
  return job;
}

std::expected<DetectionJob, CommandError> detection_job_for_source(
    const ProjectState& state, std::uint32_t source_id, std::optional<Algorithm> algorithm) {
  // Filling in the stored algorithm means the job no longer counts as automatic: applying it
  // leaves `auto_algorithm` alone and reports `automatic` as false.
  if (!algorithm)
    if (const Source* s = find_source(state.document, source_id)) algorithm = s->algorithm;
  return build_detection_job(state, source_id, algorithm);
}

// With no algorithm given the job stays automatic, so the apply records the algorithm that was
// used in `auto_algorithm`.
std::expected<DetectionJob, CommandError> detection_job_with_algorithm(
    const ProjectState& state, std::uint32_t source_id, std::optional<Algorithm> algorithm) {
  return build_detection_job(state, source_id, algorithm);
}

std::expected<std::optional<DetectionOutput>, CommandError> run_detection_job(
    const DetectionJob& job, DetectProgress progress) {
  const MonoSamples mono = mix_to_mono(job.audio->channels);
  DetectRequest request;
  request.samples = mono.samples();
  request.sample_rate = job.audio->sample_rate;
  request.algorithm = job.algorithm;
  request.params = job.params;
  request.reference_hz = job.reference_hz;
  // A local counter keeps the run off the project's own one. Two outputs may therefore carry the
  // same ids until they are applied.
  std::uint64_t provisional_ids = 0;
  auto out = detect_notes(request, provisional_ids, job.settings, std::move(progress));
  if (!out) return std::unexpected(CommandError::failed(out.error().message));
  // Two layers come back: an error is a failed detection, while a value holding nothing is a
  // stopped one. Callers have to test both.
  return std::move(*out);
}

namespace {

// One line for the single-string warning: "a" and "b" become "a b", and an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) {
    if (!all.empty()) all += ' ';
    all += t;
  }
  return all;
}

// Fresh ids for every note, then every potential note, drawn from a copy of
// the counter: nothing of the document changes until all of them fit.
std::expected<std::uint64_t, CommandError> renumber(DetectionOutput& output,
                                                    std::uint64_t next_note_id) {
  for (auto* list : {&output.notes, &output.potential_notes})
    for (Note& n : *list) {
      auto id = draw_note_id(next_note_id);
      if (!id) return std::unexpected(CommandError::failed(id.error().message));
      n.id = *id;
    }
  // The advanced copy goes back to the caller, which stores it once no check can fail any more.
  return next_note_id;
}

}  // namespace

std::expected<DetectionResult, CommandError> apply_detection_result(ProjectState& state,
                                                                    const DetectionJob& job,
                                                                    DetectionOutput output) {
  // Every check before any change: a refused output leaves the counter, the
  // instance's algorithm and the source as they were.
  if (shared_source_audio(state, job.source) != job.audio)
    return std::unexpected(CommandError::failed("the source changed while it was being detected"));
  Source* source = find_source(state.document, job.source);
  if (!source)
    return std::unexpected(
        CommandError::invalid_arguments("no source " + std::to_string(job.source)));
  // `output` belongs to this call, so ids already written into it are simply discarded when a
  // later draw fails.
  auto next = renumber(output, state.document.next_note_id);
  if (!next) return std::unexpected(std::move(next.error()));

  // First change to the project. No error is returned from here on, so a new check belongs above
  // this line.
  state.document.next_note_id = *next;
  // Version and hash are set as a pair; a job without a hash leaves the version as the detection
  // gave it.
  if (job.settings_hash) {
    output.detection.version = 2;
    output.detection.settings_hash = *job.settings_hash;
  }
  // Read before the detection is moved into the source below.
  const Algorithm used = output.detection.algorithm;
  if (!job.algorithm) state.auto_algorithm = used;

  source->algorithm = used;
  source->notes = std::move(output.notes);
  source->potential_notes = std::move(output.potential_notes);
  // A new record, not a write into the old one, so whoever still shares the old record keeps its
  // contents.
  source->detection = std::make_shared<DetectionData>(std::move(output.detection));
  sort_source_notes(*source);

  // Collected from the source, as `output.notes` has been moved from by now.
  std::unordered_set<std::uint64_t> kept;
  for (const Note& n : source->notes) kept.insert(n.id);
  auto& selection = state.document.selection;
  std::erase_if(selection, [&](std::uint64_t id) { return !kept.contains(id); });

  DetectionResult result;
  result.source = job.source;
  result.algorithm = used;
  result.notes = source->notes.size();
  result.automatic = !job.algorithm;
  // The joined text has to be made before the list is moved into `warnings`.
  if (!output.notices.empty()) {
    result.warning = joined(output.notices);
    result.warnings = std::move(output.notices);
  }
  return result;
}

std::expected<DetectionResult, CommandError> apply_detection_with_undo(ProjectState& state,
                                                                       const DetectionJob& job,
                                                                       DetectionOutput output) {
  // The snapshot must come first, because a successful apply overwrites the notes and detection it
  // is meant to restore.
  UndoCheckpoint checkpoint = push_undo_snapshot(state, "source.detect");
  auto result = apply_detection_result(state, job, std::move(output));
  if (!result) roll_back_undo_snapshot(state, std::move(checkpoint));
  return result;
}

std::expected<ImmediateDetection, CommandError> detect_source_now(
    ProjectState& state, std::uint32_t source_id, std::optional<Algorithm> algorithm,
    std::optional<AlgorithmParams> params, bool defer_beats) {
  auto job = build_detection_job(state, source_id, algorithm, std::move(params));
  if (!job) return std::unexpected(std::move(job.error()));
  job->settings.defer_beats = defer_beats;

  const auto started = std::chrono::steady_clock::now();
  auto output = run_detection_job(*job, {});
  if (!output) return std::unexpected(std::move(output.error()));
  // The empty progress passed above gives no way to stop the run, but the result type still allows
  // "none", and the apply below dereferences it.
  if (!*output) return std::unexpected(CommandError::failed("detection cancelled"));

  ImmediateDetection done;
  // The cell has to be attached before the apply, which moves the detection into the source. The
  // caller keeps the sending end and fills the beats later.
  if (defer_beats) {
    auto [cell, sender] = BeatsCell::pending();
    (*output)->detection.beats = cell;
    done.beats = std::move(sender);
  }
  auto result = apply_detection_result(state, *job, std::move(**output));
  if (!result) return std::unexpected(std::move(result.error()));
  done.result = std::move(*result);
  // The clock started after the job was built, so the time covers the mixdown, the detection and
  // the apply.
  done.result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return done;
}

}  // namespace nv::cmd_source
