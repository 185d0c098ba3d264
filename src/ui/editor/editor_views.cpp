#include "ui/editor/editor_views.hpp"

#include "ui/editor/canvas_views.hpp"
#include "ui/editor/sound_views.hpp"
#include "ui/editor/tempo_views.hpp"
#include "ui/menus/menu_bar.hpp"
#include "ui/scale/scale_install.hpp"
#include "ui/shell/editor_app.hpp"

namespace nv::ui {
namespace {

// Every view library's floating windows and dialogs, in drawing order (a
// later window draws over an earlier one). Each library that has windows adds
// its one call here.
void draw_windows(ViewFrame& f) {
  draw_scale_windows(f);
  draw_tempo_windows(f);
}

}  // namespace

void install_editor_views(EditorApp& app) {
  install_canvas_views(app);
  install_scale_views(app.views);
  install_menu_views(app.views);
  install_sound_views(app);
  install_tempo_views(app);
  app.views.windows = &draw_windows;
}

}  // namespace nv::ui
