// The analysis reading command of the edit family: a source's analysis
// summary.

#include <cstdint>
#include <optional>

#include "commands/families/edit/cmd_edit.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_edit {

namespace {

CommandOutcome<AnalysisSummary> handle_edit_read_analysis(ProjectState& state, SourceArg args) {
  const Document& doc = state.document;
  // An empty document is refused here only when no source was named; a named one goes on to the
  // lookup and fails there as "no source".
  if (!args.source && doc.sources.empty())
    return std::unexpected(CommandError::failed("no source in the document"));
  // The argument of value_or is evaluated even when a source was named, so the emptiness test must
  // stay: front() on an empty list is undefined. The 0 is never used as an id, since an empty list
  // gets this far only with a named source.
  const std::uint32_t id = args.source.value_or(doc.sources.empty() ? 0 : doc.sources.front().id);
  const Source* s = find_source(doc, id);
  // An unknown id is the caller's mistake and answers as invalid arguments; a source that exists
  // but has no detection yet is a failure.
  if (!s) return std::unexpected(CommandError::invalid_arguments("no source"));
  if (!s->detection) return std::unexpected(CommandError::failed("not detected"));
  const DetectionData& d = *s->detection;
  AnalysisSummary out{.source = s->id,
                      .algorithm = d.algorithm,
                      .params = d.params,
                      .tracker = d.tracker,
                      .frames = d.pitch.size(),
                      .hop = d.hop,
                      .events = d.events.size(),
                      .sibilants = d.sibilants,
                      .notes = s->notes.size(),
                      .beats = std::nullopt,
                      .beat_tracker = std::nullopt,
                      .beat_tracker_note = std::nullopt};
  // The three beat fields are filled together or stay nullopt together, so a reader can tell "no
  // beats data" from a count of 0.
  if (const Beats* beats = detection_beats(d)) {
    out.beats = beats->beats.size();
    out.beat_tracker = beats->tracker;
    out.beat_tracker_note = beats->tracker_note;
  }
  return out;
}

}  // namespace

namespace detail {

CommandRows analysis_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_edit_read_analysis>(
          "edit.read_analysis",
          "Read a source's analysis summary (algorithm, frame count, events, sibilants, beats).",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_edit
