// The pattern every view test follows: a view function, a script, and the
// commands, accessibility nodes and shapes it produced.
#include <gtest/gtest.h>

#include <vector>

#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// A view: one round button that queues "edit.undo" when activated.
void undo_button(Ui& ui, const EditorPalette& pal, std::vector<CommandCall>& calls) {
  Response r = ui.allocate({36, 36}, Sense::click_only());
  ui.painter().rect_filled(r.rect, 18, pal[EditorPalette::base]);
  ui.describe(r, AccessRole::Button, "Undo");
  if (r.activated()) {
    calls.push_back({"edit.undo", json::Value::object()});
  }
}

TEST(ExampleView, ClickQueuesOneUndoAndDragQueuesNone) {
  struct Case {
    const char* name;
    Script script;
    std::size_t calls;
  } cases[] = {
      {"click", Script{}.click({18, 18}), 1},
      {"drag off the button", Script{}.drag({18, 18}, {200, 18}), 0},
      {"hover only", Script{}.move({18, 18}).idle(3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    std::vector<CommandCall> calls;
    h.run(c.script.frames(), [&](Ui& ui) { undo_button(ui, h.palette(), calls); });
    ASSERT_EQ(calls.size(), c.calls);
    if (c.calls == 1) {
      EXPECT_EQ(calls[0], (CommandCall{"edit.undo", json::Value::object()}));
    }
    const AccessNode* n = h.last().node("Undo");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->rect, (Rect{{0, 0}, {36, 36}}));
    ASSERT_EQ(h.last().shapes->of_kind(ShapeKind::Rect).size(), 1U);
    EXPECT_EQ(h.last().shapes->of_kind(ShapeKind::Rect)[0]->radii, CornerRadii::same(18));
  }
}

}  // namespace
}  // namespace nv::ui
