// The scale views inside whole editor frames: the rulers in their layout
// slots and the windows opened by the editor's requests.
#include "ui/scale/scale_install.hpp"

#include <gtest/gtest.h>

#include "ui/shell/editor_harness.hpp"

namespace nv::ui {
namespace {

TEST(ScaleInstall, RulersTakeTheirColumnsAndWindowsOpenOnRequest) {
  EditorHarness h;
  install_scale_views(h.app.views);
  h.app.views.windows = &draw_scale_windows;
  h.project.view.show_scale_ruler = true;
  h.project.view.show_tuning_ruler = true;
  h.idle();
  const auto g = h.geometry();
  ASSERT_EQ(g.scale_rulers.size(), 2u);
  ASSERT_NE(h.last().node("Scale"), nullptr);
  ASSERT_NE(h.last().node("Tuning"), nullptr);
  EXPECT_EQ(h.last().node("Scale")->rect, g.scale_rulers[0]);
  auto run = h.run(Script{}.click(g.scale_rulers[0].center()).idle());
  ASSERT_EQ(run.calls().size(), 1u);
  EXPECT_EQ(run.calls()[0].name, "scale.set_tonic");

  h.app.dialogs.open_scale_window = true;
  h.idle();
  h.idle();
  EXPECT_TRUE(h.app.scale_window_open);
  EXPECT_NE(h.last().node("Save Scale As"), nullptr);
  h.app.dialogs.open_scale_editor = true;
  h.idle();
  h.idle();
  EXPECT_NE(h.last().node("Round Tuning to Equal Temperament"), nullptr);
}

}  // namespace
}  // namespace nv::ui
