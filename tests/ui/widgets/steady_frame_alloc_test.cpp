// A steady frame (nothing changed, the pointer resting) allocates nothing
// once warmed up: shapes, accessibility nodes, memory values and the
// toolkit's own buffers are all reused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/counting_new.hpp"
#include "ui/toolkit/script.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {
namespace {

// Puts many kinds of widget into one frame, so an allocation in any of them shows up in the count.
// The knob's value is written back through the reference and so carries over between frames.
void panel(Ui& ui, const EditorPalette& pal, float& knob_value) {
  Ui area = ui.child(Rect{{20, 20}, {900, 700}}, "panel", Layout::top_down());
  section_caption(area, "CORRECT PITCH", pal);
  area.horizontal([&](Ui& row) {
    KnobSpec spec;
    spec.label = "INTENSITY";
    spec.accessible_label = "Correct pitch intensity";
    spec.format = [](float v) {
      // The knob's range ends at 100, so the longest text is "100 %", well within the buffer.
      char b[16];
      std::snprintf(b, sizeof b, "%.0f %%", static_cast<double>(v));
      return std::string(b);
    };
    spec.max = 100;
    knob_value = knob(row, spec, knob_value, pal).value;
    const SegmentItem items[] = {{"1/4", "Quarter notes"}, {"1/8", "Eighth notes"}};
    segmented_control(row, items, 1, false, 0, 28, pal);
    toggle_button(row, IconKind::Muted, "Mute", "Mute track", pal[EditorPalette::signal_green],
                  true, 28, pal);
    value_chip(row, "TEMPO", "120.00", "Song tempo", std::nullopt, true, pal);
    round_icon_button(row, 36, IconKind::Undo, "Undo", false, pal).on_hover_text("Undo");
  });
  value_slider(area, "Attack", "Attack speed", 40, 0, 100, 1, 160, pal);
  track_slider(area, "Blob height", 0.3F, 0, 1, 70, pal);
  // The length is deliberate: copying this text into a fresh string each frame would need the
  // heap, whereas a short one could hide in the string object itself.
  area.label("A plain label of the toolkit, longer than a short string");
  area.scroll_area("list", ScrollSpec{.size = Vec2{300, 120}}, [&](Ui& inner) {
    // Twelve rows of 18 need at least 216 in a view 120 high, so the list really has to scroll.
    for (int i = 0; i < 12; ++i) {
      inner.allocate({280, 18}, Sense::click_only());
    }
  });
  area.window({.title = "Note Leveling", .collapsible = false, .default_pos = Vec2{500, 300}},
              [&](Ui& w) {
                w.label("Raise quiet notes");
                w.button("Apply to every selected note");
              });
}

TEST(SteadyFrame, AllocatesNothingAfterWarmUp) {
  Headless h;
  float knob_value = 30;
  Script s;
  s.move({330, 60}).idle(8);  // resting over the round button: its tooltip shows
  const auto& frames = s.frames();
  std::size_t i = 0;
  // Warms up on all but the last four frames. Adding 4 to the index, rather than subtracting it
  // from the unsigned size, avoids wrapping on a short script. The index is declared outside so
  // the measured loop continues where this one stops.
  for (; i + 4 < frames.size(); ++i) {
    h.frame(frames[i], [&](Ui& ui) { panel(ui, h.palette(), knob_value); });
  }
  const std::size_t before = test::allocations();
  // Everything in this loop is counted, including what the test itself does, so nothing that
  // allocates, such as a trace message, may be added here.
  for (; i < frames.size(); ++i) {
    h.frame(frames[i], [&](Ui& ui) { panel(ui, h.palette(), knob_value); });
  }
  EXPECT_EQ(test::allocations() - before, 0U);
}

}  // namespace
}  // namespace nv::ui
