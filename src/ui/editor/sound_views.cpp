#include "ui/editor/sound_views.hpp"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ui/panels/info_pane.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/sound/sound_pane.hpp"

namespace nv::ui {
namespace {

struct SoundViews {
  explicit SoundViews(std::function<void()> wake) : sound(std::move(wake)) {}

  InfoPaneState info;
  // The rows of each list as it was last drawn, so that a drop is resolved
  // against the list the drag happened in when both are shown.
  std::vector<std::pair<std::uint32_t, Rect>> drawer_rows;
  std::vector<std::pair<std::uint32_t, Rect>> tab_rows;
  SoundPaneState sound;
};

SoundViews* views_of(EditorApp& app) {
  return static_cast<SoundViews*>(app.sound_state.get());
}

// "Rename Track" from a Track menu opens the editor's one rename window.
void take_rename(EditorApp& app, TrackDrawerState& tracks) {
  if (!tracks.rename_text) return;
  app.rename = PendingRename{tracks.rename_track, std::move(*tracks.rename_text)};
  tracks.rename_text.reset();
}

void track_list_view(ViewFrame& f) {
  SoundViews* v = views_of(f.app);
  if (!v) return;
  std::swap(v->info.tracks.rows, v->drawer_rows);
  draw_track_drawer(v->info.tracks, f.ui, f.project, f.app.palette, f.commands);
  std::swap(v->info.tracks.rows, v->drawer_rows);
  take_rename(f.app, v->info.tracks);
}

void info_pane_view(ViewFrame& f) {
  SoundViews* v = views_of(f.app);
  if (!v) return;
  std::swap(v->info.tracks.rows, v->tab_rows);
  info_pane_tabs(v->info, f.ui, f.project, f.app.palette, f.commands);
  std::swap(v->info.tracks.rows, v->tab_rows);
  take_rename(f.app, v->info.tracks);
}

void sound_pane_view(ViewFrame& f) {
  SoundViews* v = views_of(f.app);
  if (!v) return;
  draw_sound_pane(f.ui, v->sound, f.project, f.commands);
}

}  // namespace

void install_sound_views(EditorApp& app) {
  std::shared_ptr<WindowWake> wake = app.wake;
  auto views = std::make_shared<SoundViews>([wake] { (*wake)(); });
  app.track_drawer = &views->info.tracks;
  app.sound_state = std::move(views);
  app.views.track_list = &track_list_view;
  app.views.info_pane = &info_pane_view;
  app.views.sound_pane = &sound_pane_view;
}

InfoPaneState* editor_info_pane(EditorApp& app) {
  SoundViews* v = views_of(app);
  return v ? &v->info : nullptr;
}

}  // namespace nv::ui
