// The options commands of the view family: Note Assignment Mode, the compare
// switch, monitoring and the editing mix (the preferences are in
// cmd_options_prefs.cpp).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/families/view/cmd_view.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_view {

namespace {

CommandOutcome<AssignmentModeResult> handle_options_set_assignment_mode(ProjectState& state,
                                                                        OnOff args) {
  Document& doc = state.document;
  // The display options shown and those kept for the other state trade places.
  if (args.on != doc.assignment_mode)
    std::swap(static_cast<DisplayOptions&>(state.view), state.view.other_mode_options);
  doc.assignment_mode = args.on;
  if (!args.on) {
    for (Source& s : doc.sources) {
      if (!s.detection || s.detection->params.preview == PreviewMode::off) continue;
      // Undo and render snapshots share the detection record: change a copy of our own. A
      // count of one proves nothing here: it is read without ordering, so another thread that
      // has just let its copy go may still be reading it.
      s.detection = std::make_shared<DetectionData>(*s.detection);
      s.detection->params.preview = PreviewMode::off;
    }
  }
  return AssignmentModeResult{args.on};
}

CommandOutcome<CompareResult> handle_options_compare(ProjectState& state, OnOff args) {
  state.document.compare = args.on;
  return CompareResult{args.on};
}

CommandOutcome<MonitorResult> handle_options_set_monitor(ProjectState& state, OnOff args) {
  state.document.prefs.monitor_when_editing = args.on;
  return MonitorResult{args.on};
}

CommandOutcome<EditingMixResult> handle_options_set_editing_mix(ProjectState& state,
                                                                EditingMix args) {
  const float v = args.value;  // held within -1 to 1 by the reader
  float& stored = state.document.prefs.editing_mix;
  // No undo snapshot is taken for the fader, so it marks the change itself.
  if (v != stored) state.modified = true;
  stored = v;
  state.render.editing_mix = v;
  return EditingMixResult{v};
}

}  // namespace

namespace detail {

CommandRows options_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_options_set_assignment_mode>(
          "options.set_assignment_mode",
          "Note Assignment Mode on or off: edits never change the sound while it is on.",
          Effect::document),
      make_command<&handle_options_compare>(
          "options.compare", "Compare switch: play every source unedited.", Effect::document),
      make_command<&handle_options_set_monitor>(
          "options.set_monitor", "Monitor When Editing Blobs on or off.", Effect::document),
      make_command<&handle_options_set_editing_mix>(
          "options.set_editing_mix",
          "Editing Mix Fader, -1 to 1: -1 plays only the editable tracks, 0 plays editable and "
          "reference tracks equally, 1 plays the reference tracks twice as loud. The value is "
          "saved in the project.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_view
