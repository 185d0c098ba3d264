/*
 * Draws the track rows and the editing mix slider, and appends the resulting edits to `out` as
 * commands without touching the project. What must outlive a frame sits in `TrackDrawerState`: the
 * selected track, the drag in progress, the pending rename and the row rectangles a drop is
 * measured against. Renaming takes two steps: the row's menu fills in the rename text, and
 * `rename_track_window` shows its window while that text is set. `draw_track_drawer` does not call
 * that window, so it has to be called separately each frame.
 */
#include "ui/panels/track_drawer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "commands/runtime/project_state.hpp"
#include "model/document/document.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

namespace {

constexpr Color kDropLine{255, 214, 102, 255};

// Returns null for an id that is not in the document, which callers use to detect a stale
// selection or menu target. The pointer refers into `doc.tracks`.
const Track* find_track(const Document& doc, std::uint32_t id) {
  for (const Track& t : doc.tracks)
    if (t.id == id) return &t;
  return nullptr;
}

json::Value track_arg(std::uint32_t id) {
  json::Value a = json::Value::object();
  a["track"] = id;
  return a;
}

// `index` is a zero-based place in the track list; the row buttons pass the position one above or
// below.
CommandCall reorder(std::uint32_t id, std::size_t index) {
  json::Value a = track_arg(id);
  a["index"] = index;
  return {"track.reorder", std::move(a)};
}

CommandCall set_reference(std::uint32_t id) {
  json::Value a = track_arg(id);
  a["editable"] = false;
  return {"track.set", std::move(a)};
}

}  // namespace

// A plain click sends `track.edit` for the track alone. With the modifier held, a reference track
// is sent with `add`, and an editable one is made a reference. An unknown track yields nothing.
std::vector<CommandCall> toggle_track_editing(const ProjectState& project, std::uint32_t track,
                                              bool command_held) {
  const Document& doc = project.document;
  const Track* t = find_track(doc, track);
  if (t == nullptr) return {};
  const auto editable = static_cast<std::size_t>(std::count_if(
      doc.tracks.begin(), doc.tracks.end(), [](const Track& x) { return x.editable; }));
  // The count includes this track, so 1 means it is the only editable one. It then stays as it is,
  // with or without the modifier.
  if (t->editable && editable <= 1) return {};
  if (!command_held) return {{"track.edit", track_arg(track)}};
  if (!t->editable) {
    json::Value a = track_arg(track);
    a["add"] = true;
    return {{"track.edit", std::move(a)}};
  }
  return {set_reference(track)};
}

// "New Track" comes before the lookup, so it works even if the row's track no longer exists; the
// other items need the track.
void track_menu(TrackDrawerState& state, Ui& ui, const Document& doc, std::uint32_t track,
                std::vector<CommandCall>& out) {
  if (ui.menu_item("New Track")) out.push_back({"track.new", json::Value::object()});
  const Track* t = find_track(doc, track);
  if (t == nullptr) return;
  // Sends nothing yet: it stores the target id and the current name, and setting the text is what
  // opens the rename window.
  if (ui.menu_item("Rename Track")) {
    state.rename_track = track;
    state.rename_text = t->name;
  }
  const auto it = std::find_if(doc.tracks.begin(), doc.tracks.end(),
                               [&](const Track& x) { return x.id == track; });
  const bool has_next = it != doc.tracks.end() && std::next(it) != doc.tracks.end();
  // Merges with the track directly below. The item is disabled on the last row, and the second
  // `has_next` test guards the dereference of `std::next(it)`.
  if (ui.menu_item("Merge Tracks", {}, false, has_next) && has_next) {
    json::Value a = json::Value::object();
    a["tracks"] = json::Value::array({track, std::next(it)->id});
    out.push_back({"track.merge", std::move(a)});
  }
  if (ui.menu_item("Duplicate Track")) out.push_back({"track.duplicate", track_arg(track)});
  if (ui.menu_item("Delete Track")) out.push_back({"track.delete", track_arg(track)});
  if (ui.menu_item("Split Track by Source Files"))
    out.push_back({"track.split_by_source", track_arg(track)});
  // Carries no track id, unlike the items above, so the command does not say which row's menu was
  // used.
  if (ui.menu_item("Split Track by Selection"))
    out.push_back({"track.split_by_selection", json::Value::object()});
}

void draw_track_list(TrackDrawerState& state, Ui& ui, const ProjectState& project,
                     const EditorPalette& pal, std::vector<CommandCall>& out) {
  const Document& doc = project.document;
  // A missing or vanished selection falls back to the first track for highlighting only;
  // `state.selected` is not rewritten. With no tracks it stays empty.
  std::optional<std::uint32_t> effective;
  if (state.selected && find_track(doc, *state.selected))
    effective = state.selected;
  else if (!doc.tracks.empty())
    effective = doc.tracks.front().id;
  const bool ctrl = ui.context().input().modifiers.ctrl || ui.context().input().modifiers.command;

  // This frame's rows go into the kept second buffer; the drop above still
  // reads the rows of the last frame.
  std::vector<std::pair<std::uint32_t, Rect>>& rows = state.drawn_rows;
  rows.clear();
  const std::size_t count = doc.tracks.size();
  for (std::size_t pos = 0; pos < count; ++pos) {
    const Track& t = doc.tracks[pos];
    ui.scope(Layout::left_to_right(), [&](Ui& row) {
      row.set_item_spacing({6, row.item_spacing().y});
      const Rect dot = row.allocate_space({10, 20});
      row.painter().circle_filled(dot.center(), 4, track_colour(pos, t.editable));

      // Leaves 120 for the controls to the right, but never less than 40 for the name: 300
      // available gives 180, and 130 gives 40.
      const float name_width = std::max(row.available_size().x - 120, 40.0f);
      // The name: highlighted when it is the effective selection, framed
      // when hovered; clicked to select, dragged onto another row to reorder.
      const Response name = row.allocate({name_width, 20}, Sense::click_and_drag());
      if (effective == t.id || name.hovered)
        row.painter().rect_filled(
            name.rect, 4, effective == t.id ? selection_fill(pal) : pal[EditorPalette::base]);
      row.painter().text({name.rect.min.x + 4, name.rect.center().y}, Align2::left_center(), t.name,
                         FontId{13}, pal[EditorPalette::text]);
      row.describe(name, AccessRole::Button, t.name, {}, effective == t.id);
      const Response& drag = name;
      if (drag.clicked) state.selected = t.id;
      // The drag is remembered by track id, not position, so it stays with its track if the order
      // changes meanwhile.
      if (drag.drag_started) state.drag_source = t.id;
      if (drag.dragged && state.drag_source == t.id && drag.interact_pointer_pos) {
        const float y = drag.interact_pointer_pos->y;
        row.painter().line({name.rect.min.x, y}, {name.rect.max.x, y}, {2, kDropLine});
      }
      if (drag.drag_stopped) {
        const bool mine = state.drag_source == t.id;
        state.drag_source.reset();
        if (mine && drag.interact_pointer_pos) {
          const float y = drag.interact_pointer_pos->y;
          // The target is the first row whose bottom edge lies below the pointer, or the last row
          // if there is none. With bottoms at 20, 44 and 68, a drop at 50 gives index 2, and one
          // at 90 also gives 2. The empty check keeps `size() - 1` from wrapping around.
          std::size_t target = state.rows.empty() ? 0 : state.rows.size() - 1;
          for (std::size_t i = 0; i < state.rows.size(); ++i)
            if (state.rows[i].second.max.y > y) {
              target = i;
              break;
            }
          out.push_back(reorder(t.id, target));
        }
      }
      name.context_menu([&](Ui& menu) { track_menu(state, menu, doc, t.id, out); });

      static constexpr std::array<SegmentItem, 2> kUse{{{"E", "Edit"}, {"R", "Reference"}}};
      if (auto seg = segmented_control(row, kUse, t.editable ? 0 : 1, true, 46, 22, pal)) {
        // Choosing Reference on a track that already is one sends nothing. Choosing Edit goes
        // through `toggle_track_editing`, so with the modifier held it can also turn an editable
        // track into a reference.
        if (*seg == 1 && t.editable) out.push_back(set_reference(t.id));
        if (*seg == 0)
          for (CommandCall& c : toggle_track_editing(project, t.id, ctrl))
            out.push_back(std::move(c));
      }
      // The repeated position test keeps `pos - 1` from wrapping on the first row.
      if (glyph_button(row, "^", "Move up", pos > 0, pal).clicked && pos > 0)
        out.push_back(reorder(t.id, pos - 1));
      if (glyph_button(row, "v", "Move down", pos + 1 < count, pal).clicked && pos + 1 < count)
        out.push_back(reorder(t.id, pos + 1));
      rows.emplace_back(t.id, Rect{{row.max_rect().min.x, name.rect.min.y},
                                   {row.max_rect().max.x, name.rect.max.y}});
    });
  }
  // Must follow the loop, since drops inside it read `state.rows`. Swapping hands the old buffer
  // over for the next frame, so both keep their capacity.
  state.rows.swap(rows);
}

void editing_mix_slider(Ui& ui, const ProjectState& project, std::vector<CommandCall>& out) {
  // The running value is shown while held; one command when let go.
  const Id key = ui.id().with("editing mix running");
  // The running value lives in the context's memory under this widget's id. A missing entry and an
  // empty optional both mean the project's value is shown.
  Memory& mem = ui.context().memory();
  const std::optional<float>* running = mem.get<std::optional<float>>(key);
  float v = running && *running ? **running : project.render.editing_mix;
  const Response r = ui.slider("Editing Mix", v, -1.0f, 1.0f, "%.2f");
  v = std::clamp(v, -1.0f, 1.0f);
  if (r.changed) mem.put(key, std::optional<float>(v));
  // Emptying the entry returns the slider to the project's value from the next frame on.
  if (r.drag_stopped) {
    mem.put(key, std::optional<float>());
    json::Value a = json::Value::object();
    a["value"] = static_cast<double>(v);
    out.push_back({"options.set_editing_mix", std::move(a)});
  } else if (!r.pressed && !r.has_focus && !r.changed) {
    mem.put(key, std::optional<float>());
  }
}

void rename_track_window(TrackDrawerState& state, Ui& ui, std::vector<CommandCall>& out) {
  if (!state.rename_text) return;
  bool open = true;
  bool close = false;
  WindowSpec spec;
  spec.title = "Rename Track";
  spec.open = &open;
  spec.collapsible = false;
  spec.auto_resize = true;
  ui.window(spec, [&](Ui& w) {
    w.label("New name");
    w.text_edit(*state.rename_text, 220);
    w.horizontal([&](Ui& row) {
      if (row.button("Cancel").clicked) close = true;
      if (row.button("OK").clicked) {
        const std::string& text = *state.rename_text;
        const auto first = text.find_first_not_of(" \t\r\n");
        // Blank text does nothing and leaves the window open. Otherwise surrounding whitespace is
        // trimmed, so "  Lead " is sent as "Lead".
        if (first != std::string::npos) {
          const auto last = text.find_last_not_of(" \t\r\n");
          json::Value a = track_arg(state.rename_track);
          a["name"] = text.substr(first, last - first + 1);
          out.push_back({"track.rename", std::move(a)});
          close = true;
        }
      }
    });
  });
  // The reset waits until the window is drawn, because the text field and the `text` reference
  // above still use the string. Cancel and the window's own close control end here without a
  // command.
  if (close || !open) state.rename_text.reset();
}

void draw_track_drawer(TrackDrawerState& state, Ui& ui, const ProjectState& project,
                       const EditorPalette& pal, std::vector<CommandCall>& out) {
  draw_track_list(state, ui, project, pal, out);
  ui.separator();
  editing_mix_slider(ui, project, out);
}

}  // namespace nv::ui
