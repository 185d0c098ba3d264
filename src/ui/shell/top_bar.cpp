/*
 * Lays out the top bar and the project tabs and turns clicks into commands, queued file actions or
 * changes of the app's own state. The icon group is laid out first from the right, and the brand
 * mark, menu, project chip and header bar then share what remains at the left. Changes to the
 * project's view or document go through the command list, while the drawer and the preferences
 * request are plain fields of EditorApp.
 */
#include "ui/shell/top_bar.hpp"

#include <algorithm>

#include "ui/shell/editor_root.hpp"
#include "ui/shell/header_bar.hpp"
#include "ui/shell/layout.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/widgets/paint.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

namespace {

// Vertical offsets in points, one for each point of brand_wave; the table and the array there must
// keep the same length.
constexpr float kWave[25] = {0,        0.1435F,  0.5303F,  1.0394F,  1.5F,    1.7323F, 1.591F,
                             1.0045F,  0,        -1.2916F, -2.6516F, -3.811F, -4.5F,   -3.811F,
                             -2.6517F, -1.2916F, 0,        1.0045F,  1.591F,  1.7323F, 1.5F,
                             1.0394F,  0.5303F,  0.1435F,  0};

void draw_brand_mark(Ui& ui, const EditorPalette& palette) {
  const Painter& p0 = ui.painter();
  const FontId small{10, FontFamily::Proportional};
  const FontId big{14, FontFamily::SemiBold};
  const float w1 = p0.measure(TextJob{"Norvane", small, {}}).x;
  const float w2 = p0.measure(TextJob{"Vantone", big, {}}).x;
  // The texts are measured before the space is allocated because the wider one sets the width. The
  // extra 36 points are the 28-point square and the 8-point gap used for x below.
  const Response r = ui.allocate({std::max(w1, w2) + 36, 28}, Sense::hover());
  ui.describe(r, AccessRole::Image, "Norvane - Vantone");
  const Painter& p = ui.painter();
  const Rect square = Rect::from_min_size({r.rect.left(), r.rect.center().y - 14}, {28, 28});
  const Rect pill = Rect::from_center_size(square.center(), {26, 14});
  paint_gradient_rect(p, pill, 7, palette[EditorPalette::accent], palette[18], 1, 0);
  const auto wave = brand_wave(square.left(), square.center().y);
  p.polyline(wave, Stroke{1.5F, Color::hex(0xE6E6E6E6)});
  const float x = square.left() + 28 + 8;
  const Vec2 s1 = p.measure(TextJob{"Norvane", small, {}});
  const Vec2 s2 = p.measure(TextJob{"Vantone", big, {}});
  // Centres the two lines as one block: with heights 12 and 17 the first line starts 14.5 points
  // above the centre.
  const float top = r.rect.center().y - (s1.y + s2.y) / 2;
  p.text({x, top}, Align2::left_top(), "Norvane", small, palette[EditorPalette::text_muted]);
  p.text({x, top + s1.y}, Align2::left_top(), "Vantone", big, palette[EditorPalette::text_strong]);
}

void draw_project_chip(EditorApp& app, Ui& ui, const ProjectState& project) {
  const std::string name = project_display_name(project, app.projects.active);
  // The text is rebuilt in a string held by the app, so its storage can be reused from frame to
  // frame. It carries the full name, while the chip's value is the shortened one.
  std::string& label = app.project_chip_label;
  label.assign("Project ").append(name);
  if (project.modified) label.append(", unsaved");
  std::optional<Color> dot;
  if (project.modified) dot = app.palette[EditorPalette::signal_amber];
  value_chip(ui, "Project", chip_project_name(name), label, dot, false, app.palette);
}

// The row runs from right to left, so the calls appear on screen in reverse: Preferences is at the
// far right, and Undo comes last to stand left of Redo.
void draw_icon_group(EditorApp& app, Ui& ui, const ProjectState& project, CommandList& commands) {
  const float d = app.metrics.at(14);
  const EditorPalette& pal = app.palette;
  if (round_icon_button(ui, d, IconKind::Gear, "Preferences", app.preferences_window.open, pal)
          .on_hover_text("Preferences")
          .activated())
    app.dialogs.open_preferences = true;
  const bool dark = pal.dark;
  // The icon and the hover text stand for the theme a click leads to, not the current one.
  if (round_icon_button(ui, d, dark ? IconKind::Sun : IconKind::Moon, "Theme", false, pal)
          .on_hover_text(dark ? "Light theme" : "Dark theme")
          .activated())
    switch_theme(app, dark);
  const bool sound = project.view.show_sound_editor;
  if (round_icon_button(ui, d, IconKind::SoundLevels, "Sound Editor", sound, pal)
          .on_hover_text("Sound Editor")
          .activated())
    commands.push_back(
        command_call("view.set_option", {{"name", "show_sound_editor"}, {"value", !sound}}));
  if (round_icon_button(ui, d, IconKind::List, "Tracks", app.tracks_drawer_open, pal)
          .on_hover_text("Tracks")
          .activated())
    app.tracks_drawer_open = !app.tracks_drawer_open;
  const SegmentItem ab[] = {{"A", "Compare original (A)"}, {"B", "Compare edited (B)"}};
  // Segment 0 is A, which means compare is on. A click on the segment already selected queues
  // nothing.
  const std::size_t selected = project.document.compare ? 0 : 1;
  if (auto clicked = segmented_control(ui, ab, selected, true, 76, 32, pal);
      clicked && *clicked != selected)
    commands.push_back(command_call("options.compare", {{"on", *clicked == 0}}));
  if (round_icon_button(ui, d, IconKind::Redo, "Redo", false, pal)
          .on_hover_text("Redo")
          .activated())
    commands.push_back(command_call("edit.redo"));
  if (round_icon_button(ui, d, IconKind::Undo, "Undo", false, pal)
          .on_hover_text("Undo")
          .activated())
    commands.push_back(command_call("edit.undo"));
}

}  // namespace

std::array<Vec2, 25> brand_wave(float left, float centre_y) {
  std::array<Vec2, 25> pts{};
  for (std::size_t i = 0; i < pts.size(); ++i)
    pts[i] = {left + 1 + 26.0F * static_cast<float>(i) / 24.0F, centre_y - 1 + kWave[i]};
  return pts;
}

void draw_top_bar_area(EditorApp& app, Ui& top, const Rect& rect, const ProjectState& project,
                       HostBridge& host, CommandList& commands) {
  Ui icons = top.child(rect, "topbar-icons", Layout::right_to_left(Align::Center));
  icons.set_item_spacing({8, 8});
  draw_icon_group(app, icons, project, commands);
  // If the icon row has no positive extent, the left part may use the bar up to its right edge.
  const float icons_left = icons.min_rect().is_positive() ? icons.min_rect().left() : rect.right();
  // Icons starting at 700 in a bar from 0 let the left part end at 688. The max keeps its right
  // edge from falling left of the bar's start when the window is narrow.
  Rect left_rect{rect.min, {std::max(rect.left(), icons_left - 12), rect.bottom()}};
  Ui left = top.child(left_rect, "topbar-left", Layout::left_to_right(Align::Center));
  left.set_item_spacing({10, 10});
  draw_brand_mark(left, app.palette);
  {
    // The space is taken even when no menu view is set, so the project chip keeps its place.
    const Rect menu_rect = left.allocate_space({196, 32});
    Ui menu = left.child(menu_rect, "menu-bar", Layout::left_to_right(Align::Center));
    menu.set_item_spacing({2, 2});
    if (app.views.menu_bar) {
      ViewFrame frame{app, menu, project, host, commands, menu_rect};
      app.views.menu_bar(frame);
    }
  }
  draw_project_chip(app, left, project);
  draw_header_bar(app, left, project, host, app.palette, commands);
}

void draw_project_tabs(EditorApp& app, Ui& tabs, const ProjectState& project) {
  const std::vector<ProjectTabEntry> entries = project_tab_entries(app.projects, project);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The asterisk marks a project with unsaved changes.
    const std::string text = entries[i].label + (entries[i].unsaved ? "*" : "");
    // Switching and closing are only queued with the tab's index, so the list of projects is not
    // altered while this loop runs and the indices stay valid. The entries must be in the order of
    // the projects, as the same index is compared with the active one.
    if (tabs.selectable_label(i == app.projects.active, text).clicked)
      app.projects.queue.push_back({FileAction::Kind::SwitchTo, {}, i});
    if (tabs.button("x").clicked)
      app.projects.queue.push_back({FileAction::Kind::CloseProject, {}, i});
  }
}

}  // namespace nv::ui
