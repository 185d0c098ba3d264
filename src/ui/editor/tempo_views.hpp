#pragma once
// Joins the tempo views to the editor shell: the tempo pane, the key and
// chord strips and the header's tempo menu in their slots, and the Time
// Signature, Enter Subdivision, Host Tempo and strip entry windows for the
// editor's windows function. The views' own states live in the editor
// window's toolkit memory, one set per window, for as long as the window.

#include "ui/shell/editor_app.hpp"
#include "ui/tempo/tempo_menu.hpp"

namespace nv::ui {

// Fills tempo_pane, harmony_strips, visible_strip_count, tempo_menu and
// tempo_source_label.
void install_tempo_views(EditorApp& app);
// The four tempo windows; call it from the editor's `windows` view.
void draw_tempo_windows(ViewFrame& f);
// What the tempo menus (the Edit menu's Tempo submenu, the header's chip)
// show with: the pane's beat range and file source while the pane is shown.
TempoMenuContext editor_tempo_menu_context(ViewFrame& f);

}  // namespace nv::ui
