// The Stretch Tuning window through the seam: double clicks and point drags
// to the exact "scale.stretch_curve" calls.
#include "ui/scale/stretch_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// Feeds scripted pointer input to the Stretch Tuning window's body without a real window and
// collects the calls it queues. The project, the window state and the call list live on between
// runs, so a first idle frame can lay out the plot and a later script can aim at it. Aiming goes
// through at(), which reads state.plot_rect and so gives useful points only after that first
// frame. The calls are gathered, not executed.
struct StretchRun {
  Headless h;
  ProjectState project;
  StretchWindowState state;
  CommandList calls;
  void run(const Script& s) {
    h.run(s.frames(), [&](Ui& ui) { stretch_window_body(calls, state, project, ui); });
  }
  // The inverse of what the window does with the pointer, so both must use the same linear
  // mapping. With an axis of 2100 to 10800 and a range of 50, pitch 6000 and stretch 30 land
  // 3900/8700 (about 45 %) across and 60 % of the half height above the centre.
  Vec2 at(double pitch, double stretch) const {
    const Rect& r = state.plot_rect;
    return {static_cast<float>(r.min.x + (pitch - state.axis_low_cents) /
                                             (state.axis_high_cents - state.axis_low_cents) *
                                             r.width()),
            static_cast<float>(r.center().y - stretch / state.stretch_range * r.height() / 2)};
  }
};

// The states the editor's windows start from.
TEST(StretchWindow, StartsClosedWithTheDefaultsAndNoPlot) {
  const StretchWindowState st = default_stretch_window_state();
  EXPECT_FALSE(st.open);
  EXPECT_EQ(st.min_spacing_cents, 50.0);
  EXPECT_EQ(st.plot_width, 480.0f);
  EXPECT_EQ(st.plot_height, 240.0f);
  EXPECT_EQ(st.axis_low_cents, 2100.0);
  EXPECT_EQ(st.axis_high_cents, 10800.0);
  EXPECT_EQ(st.stretch_range_min, 5.0);
  EXPECT_EQ(st.stretch_range_max, 100.0);
  EXPECT_EQ(st.hit_radius, 9.0f);
  EXPECT_EQ(st.point_radius, 5.0f);
  EXPECT_EQ(st.stretch_range, 50.0);
  EXPECT_FALSE(st.editing_points.has_value());
  EXPECT_EQ(st.plot_rect, Rect::nothing());  // empty until the window was laid out

  const ScaleWindowState sw = default_scale_window_state();
  EXPECT_FALSE(sw.open);
  EXPECT_FALSE(sw.refresh_requested);
  EXPECT_FALSE(sw.open_stretch_window);
  EXPECT_EQ(sw.category_filter, "Current");
  EXPECT_EQ(sw.save_category, "My Scales");
  for (const std::string* text :
       {&sw.user_folder, &sw.external_folder, &sw.save_name, &sw.save_comment, &sw.last_error})
    EXPECT_TRUE(text->empty());
  EXPECT_TRUE(sw.user_files.empty());
  EXPECT_TRUE(sw.external_files.empty());
  EXPECT_FALSE(sw.selected_preset.has_value());
  EXPECT_FALSE(sw.tonic.has_value());
  EXPECT_TRUE(std::holds_alternative<KeepPitch>(sw.pitch_choice));
  EXPECT_TRUE(sw.apply_mode && sw.apply_tuning && sw.apply_stretch);
  EXPECT_TRUE(sw.relevant_tonic && sw.relevant_mode && sw.relevant_tuning && sw.relevant_stretch);
  EXPECT_FALSE(sw.relevant_pitch);
}

TEST(StretchWindow, DoubleClickAddsOnTheCurveOrRemovesAPoint) {
  StretchRun flat;
  flat.run(Script{}.idle(1));
  flat.run(Script{}.double_click(flat.at(6000, 30)).idle(1));
  ASSERT_EQ(flat.calls.size(), 1u);
  EXPECT_EQ(flat.calls[0].name, "scale.stretch_curve");
  ASSERT_EQ(flat.calls[0].args["points"].size(), 1u);
  // A plot 480 wide spreads 8700 cents, about 18 per point, so the tolerance of 20 allows roughly
  // one point of pointer error.
  EXPECT_NEAR(flat.calls[0].args["points"][0]["pitch_cents"].get<double>(), 6000, 20);
  // The click was 30 cents above the flat line; its height is ignored and the new point takes the
  // curve's own value, 0.
  EXPECT_EQ(flat.calls[0].args["points"][0]["stretch_cents"].get<double>(), 0.0);

  StretchRun curve;
  curve.project.document.scale.stretch_curve = {{4800, -5}, {8400, 10}};
  curve.run(Script{}.idle(1));
  curve.run(Script{}.double_click(curve.at(8400, 10)).idle(1));
  ASSERT_EQ(curve.calls.size(), 1u);
  // The call carries the curve that remains, not the point that was removed.
  EXPECT_EQ(curve.calls[0].args["points"],
            json::Value::parse(R"([{"pitch_cents": 4800.0, "stretch_cents": -5.0}])"));
}

TEST(StretchWindow, DraggingAPointSendsTheWholeCurveOnce) {
  StretchRun run;
  run.project.document.scale.stretch_cents_per_octave = 2.0;
  run.run(Script{}.idle(1));
  // No curve points are set, only a slope of 2 cents per octave, so the drag grabs the right end
  // of that straight line.
  const Vec2 right = run.at(10800, scale_stretch_at(run.project.document.scale, 10800));
  // The pointer keeps its x, so the pitch stays at 10800, and ends 80 above the plot to test the
  // limit.
  run.run(Script{}.drag(right, {right.x, run.state.plot_rect.min.y - 80}, 6));
  ASSERT_EQ(run.calls.size(), 1u);
  const json::Value& pts = run.calls[0].args["points"];
  // Moving one end of the plain slope sends both ends, which turns it into a two-point curve.
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0]["pitch_cents"], 2100.0);
  EXPECT_NEAR(pts[1]["pitch_cents"].get<double>(), 10800.0, 1e-6);
  EXPECT_EQ(pts[1]["stretch_cents"], 50.0);  // held at the top edge
  EXPECT_FALSE(run.state.editing_points);

  // Away from every point: nothing.
  StretchRun miss;
  // On a 480 by 240 plot the drag starts 48 above the centre line and over 200 from either end,
  // far outside the hit radius of 9.
  miss.run(Script{}.idle(1));
  miss.run(Script{}.drag(miss.at(6000, 20), miss.at(7000, 20), 6));
  EXPECT_TRUE(miss.calls.empty());
}

}  // namespace
}  // namespace nv::ui
