/*
 * Fits the tempo drawing functions into the editor's view slots. Each drawing view fetches the
 * window's `TempoViewStates` through its `Ui`, copies in the app values it depends on, draws, and
 * copies back what the user changed. The pane, the strips and the windows meet in that one state:
 * the dialogs kept in the pane's state are drawn later by `draw_tempo_windows`, which also reads
 * the pane's mode.
 */
#include "ui/editor/tempo_views.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/tempo/tempo_assign.hpp"
#include "commands/runtime/project_state.hpp"
#include "ui/tempo/harmony_strips.hpp"
#include "ui/tempo/host_tempo_window.hpp"
#include "ui/tempo/tempo_pane.hpp"
#include "ui/tempo/tempo_view_states.hpp"
#include "ui/tempo/tempo_windows.hpp"
#include "ui/toolkit/context.hpp"

namespace nv::ui {
namespace {

TempoViewStates& states(Ui& ui) {
  return tempo_view_states(ui);
}

// The editor's Edit Tempo / Assign Tempo flag and the pane's mode follow
// each other: a change of the flag (the document's mode, the View menu)
// sets the pane's mode, and the pane's own mode switch sets the flag.
void sync_mode_in(TempoViewStates& s, EditorApp& app) {
  // Compares with the flag last seen, not with the pane's mode, so only a change of the flag
  // overwrites the mode. A mode changed since the last draw survives until `sync_mode_out`
  // publishes it.
  if (s.seen_assignment_mode != app.tempo_pane.assignment_mode) {
    s.pane.mode = app.tempo_pane.assignment_mode ? 1 : 0;
    s.seen_assignment_mode = app.tempo_pane.assignment_mode;
  }
}

void sync_mode_out(TempoViewStates& s, EditorApp& app) {
  const bool assign = s.pane.mode == 1;
  if (assign != app.tempo_pane.assignment_mode) {
    app.tempo_pane.assignment_mode = assign;
    // Marks the new value as seen, so that the next `sync_mode_in` does not take the pane's own
    // switch for a change from outside.
    s.seen_assignment_mode = assign;
  }
}

TimeToX time_axis(const ViewFrame& f) {
  // Without a canvas the axis maps the view's own width to start 0 and length 1. With one, the x
  // range comes from the canvas's rectangle instead of this view's, which keeps times lined up
  // with the canvas.
  if (!f.canvas) return TimeToX{f.rect.left(), f.rect.right(), 0, 1};
  return TimeToX{f.canvas->rect.left(), f.canvas->rect.right(), f.canvas->start, f.canvas->length};
}

void tempo_pane_view(ViewFrame& f) {
  TempoViewStates& s = states(f.ui);
  // The order matters: the pane draws in the mode the flag asks for, and a switch made during the
  // draw reaches the flag in the same call.
  sync_mode_in(s, f.app);
  draw_tempo_pane(f.ui, s.pane, f.rect, f.app.playhead, f.project, time_axis(f),
                  tempo_style(f.app.palette.dark), f.commands);
  sync_mode_out(s, f.app);
}

void harmony_strips_view(ViewFrame& f) {
  TempoViewStates& s = states(f.ui);
  s.strips.row_height = f.app.harmony.strip_height;
  // Chords and keys lie on the project's beats, whatever tempo the rulers show.
  const StripTimeAxis axis{time_axis(f), &f.project.document.tempo};
  draw_harmony_strips(s.strips, f.ui, f.rect, axis, f.project,
                      harmony_strip_colors(f.app.palette.dark), f.commands);
  // The layout hands these on after the strips have drawn.
  if (s.strips.pending_audition) {
    f.app.harmony.audition = std::move(s.strips.pending_audition);
    // Clears the request whatever the move leaves behind, so that one audition is not handed on
    // again at the next draw.
    s.strips.pending_audition.reset();
  }
  if (s.strips.export_lead_sheet_requested) {
    // Lowered here as the app's request is raised, so one click gives one request.
    s.strips.export_lead_sheet_requested = false;
    f.app.harmony.lead_sheet_request = true;
  }
  // Raised but not lowered here, so a value already set by another view stands.
  if (s.strips.took_keys) f.app.keys_taken = true;
}

std::size_t strip_count(const ProjectState& project) {
  return visible_harmony_strips(project).size();
}

std::string source_label(const ProjectState& project) {
  return tempo_source_label(project.document);
}

void tempo_menu_view(ViewFrame& f) {
  tempo_menu(f.ui, editor_tempo_menu_context(f), f.commands);
}

// The Host Tempo window's view of the editor's host.
class BridgeTempoFeed final : public HostTempoFeed {
 public:
  // Keeps a reference, so the host must outlive the feed; `draw_tempo_windows` makes a feed on the
  // stack for a single call.
  explicit BridgeTempoFeed(HostBridge& host) : host_(host) {}
  bool is_ara() const override { return host_.is_ara(); }
  std::optional<double> host_tempo() const override { return host_.host_tempo(); }
  std::vector<std::pair<double, double>> host_tempo_entries() override {
    std::vector<std::pair<double, double>> out;
    // Turns each entry into the pair of doubles the window expects: first 4 with second 120
    // becomes {4.0, 120.0}.
    for (const HostTempoEntry& e : host_.host_tempo_entries())
      out.emplace_back(static_cast<double>(e.first), e.second);
    return out;
  }
  bool is_playing() const override { return host_.is_playing(); }

 private:
  HostBridge& host_;
};

}  // namespace

void install_tempo_views(EditorApp& app) {
  app.views.tempo_pane = &tempo_pane_view;
  app.views.harmony_strips = &harmony_strips_view;
  app.views.visible_strip_count = &strip_count;
  app.views.tempo_menu = &tempo_menu_view;
  app.views.tempo_source_label = &source_label;
}

TempoMenuContext editor_tempo_menu_context(ViewFrame& f) {
  TempoViewStates& s = states(f.ui);
  // Without a playhead the context is made for position 0.
  return tempo_pane_context(s.pane, f.project, f.app.playhead.value_or(0));
}

void draw_tempo_windows(ViewFrame& f) {
  TempoViewStates& s = states(f.ui);
  draw_harmony_windows(s.strips, f.ui, f.commands);
  // The app's flag goes in before the window is drawn and comes back after it, so that opening
  // from elsewhere and closing from within the window both take effect. Copying back first would
  // undo a request to open.
  s.host_tempo.open = f.app.host_tempo_window_open;
  BridgeTempoFeed feed(f.host);
  host_tempo_window(f.ui, s.host_tempo, f.project, feed, f.commands);
  f.app.host_tempo_window_open = s.host_tempo.open;
  time_signature_window(f.ui, f.project, s.pane.time_signature_dialog, f.commands);
  // A source is looked up only in mode 1, the assignment mode; in mode 0 the subdivision window is
  // given none.
  const std::optional<std::uint32_t> source =
      s.pane.mode == 1 ? current_source_id(f.project) : std::nullopt;
  subdivision_window(f.ui, source, s.pane.subdivision_dialog, f.commands);
}

}  // namespace nv::ui
