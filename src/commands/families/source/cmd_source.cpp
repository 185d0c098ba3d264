// The source family's table, "source.detect" and the two algorithm commands.

#include <utility>

#include "commands/families/command_families.hpp"
#include "commands/families/source/cmd_source_internal.hpp"
#include "commands/families/source/detection_job.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_source {

namespace {

// Repeats the detection of a source, with its own or a newly named algorithm, and sets the default
// algorithm for later imports. Both detecting handlers settle the source and the algorithm first,
// then hand over to `detect_source_now` and answer its result. An empty optional algorithm means
// automatic throughout. Errors are passed back at the step where they arise.
constexpr std::string_view kEditsLost =
    "Changing algorithm requires the detection analysis to be repeated. All editing of the "
    "existing analysis was lost.";

// The algorithm a source was last detected with; automatic for an unknown id.
std::optional<Algorithm> stored_algorithm(const ProjectState& state, std::uint32_t id) {
  if (const Source* s = find_source(state.document, id)) return s->algorithm;
  return std::nullopt;
}

CommandOutcome<DetectionResult> handle_source_detect(ProjectState& state, Detect args) {
  auto id = choose_source(state, args.source);
  if (!id) return std::unexpected(std::move(id.error()));
  std::optional<Algorithm> algorithm = stored_algorithm(state, *id);
  // Two kinds of absence meet here: an omitted argument keeps the stored algorithm, while
  // "automatic" is read as an empty choice and replaces it. On a melodic source, no argument
  // detects as melodic again, and "automatic" lets the detection choose.
  if (args.algorithm) {
    auto chosen = read_algorithm_choice(*args.algorithm);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    algorithm = *chosen;
  }
  auto done = detect_source_now(state, *id, algorithm, std::nullopt, false);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(done->result);
}

CommandOutcome<DetectionResult> handle_source_set_algorithm(ProjectState& state,
                                                            SetAlgorithm args) {
  auto id = choose_source(state, args.source);
  if (!id) return std::unexpected(std::move(id.error()));
  // Read before anything is detected, so that an unknown name leaves the source's notes and edits
  // as they were.
  auto chosen = read_algorithm_choice(args.algorithm);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // Looked up before the detection, which discards the edits: afterwards there would be nothing
  // left to find. One note with an edit that isn't neutral is enough.
  bool edits_lost = false;
  if (const Source* s = find_source(state.document, *id))
    for (const Note& n : s->notes)
      if (!note_edits_are_neutral(n.edits)) {
        edits_lost = true;
        break;
      }
  auto done = detect_source_now(state, *id, *chosen, std::nullopt, false);
  if (!done) return std::unexpected(std::move(done.error()));
  DetectionResult result = std::move(done->result);
  std::string warning = edits_lost ? std::string(kEditsLost) : std::string();
  // The detection's own warning is kept behind the lost edits text, parted by one space. With
  // neither, the field is set to an empty string, not left absent.
  if (result.warning && !result.warning->empty()) {
    if (!warning.empty()) warning += ' ';
    warning += *result.warning;
  }
  result.warning = std::move(warning);
  return result;
}

CommandOutcome<DefaultAlgorithmResult> handle_source_set_default_algorithm(
    ProjectState& state, SetDefaultAlgorithm args) {
  auto chosen = read_algorithm_choice(args.algorithm);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  state.document.prefs.default_algorithm = *chosen;
  // An import without an algorithm falls back on the last automatic choice when the document has
  // no default. Forgetting it makes the next such import after "automatic" choose afresh.
  state.auto_algorithm.reset();
  // "melodic" answers false and melodic; "automatic" answers true and null.
  return DefaultAlgorithmResult{!chosen->has_value(), *chosen};
}

}  // namespace

namespace detail {

CommandRows detect_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_source_detect>(
          "source.detect",
          "Run detection on a source with an algorithm (omitted: the source's algorithm; "
          "\"automatic\" chooses). Edits on the source are discarded.",
          Effect::document),
      make_command<&handle_source_set_algorithm>(
          "source.set_algorithm",
          "Change a source's algorithm. Detection is repeated and every edit on the source is "
          "lost (the Change Algorithm warning).",
          Effect::document),
      make_command<&handle_source_set_default_algorithm>(
          "source.set_default_algorithm",
          "Set the document's default algorithm (\"automatic\" or an algorithm name). Sources "
          "imported afterwards without an algorithm use it; with \"automatic\" the algorithm the "
          "instance chose for its first source is reused.",
          Effect::document),
  };
  // Checked while compiling, so a malformed row stops the build.
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_source
