// The Time Signature window, the subdivision menu and the Enter Subdivision
// window through the seam: each button to its command and enabled state.
#include "ui/tempo/tempo_windows.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "commands/runtime/project_state.hpp"
#include "model/music/file_tempo.hpp"
#include "model/music/tempo_map.hpp"
#include "model/music/time_signature.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// Each case gets a fresh project and window. The cases sit at the ends of what the buttons allow:
// numerator 1 cannot go down nor 64 up, denominators stop at 1 and 64, and bar 0 cannot lose its
// signature. Denominator 3 halves to 1, as integer division gives.
TEST(TimeSignatureWindow, ButtonsFollowTheSignatureInForce) {
  struct Case {
    std::uint32_t num, den;
    // Counted from 0 while the heading counts from 1: bar 8 is shown as "Bar 9: 3/4".
    std::int32_t bar;
    const char* button;
    std::optional<CommandCall> want;  // none: disabled
  } cases[] = {
      {3, 4, 8, "Numerator +1",
       CommandCall{"tempo.set_time_signature", {{"bar", 8}, {"numerator", 4}, {"denominator", 4}}}},
      {1, 4, 8, "Numerator -1", std::nullopt},
      {64, 4, 8, "Numerator +1", std::nullopt},
      {5, 1, 8, "Denominator /2", std::nullopt},
      {5, 64, 8, "Denominator x2", std::nullopt},
      {5, 3, 8, "Denominator /2",
       CommandCall{"tempo.set_time_signature", {{"bar", 8}, {"numerator", 5}, {"denominator", 1}}}},
      {3, 4, 8, "Delete Time Signature", CommandCall{"tempo.remove_time_signature", {{"bar", 8}}}},
      {3, 4, 0, "Delete Time Signature", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.button << " " << c.num << "/" << c.den);
    ProjectState project = new_project_state(48000);
    set_time_signature(project.document.time_signatures, c.bar, c.num, c.den, false);
    std::optional<std::int32_t> dialog = c.bar;
    std::vector<CommandCall> calls;
    Headless h;
    auto draw = [&](Ui& ui) { time_signature_window(ui, project, dialog, calls); };
    // A frame without input comes first, since the button's rectangle is known only once the
    // window has been laid out.
    h.run(Script{}.idle().frames(), draw);
    std::string heading = "Bar " + std::to_string(c.bar + 1) + ": " + std::to_string(c.num) + "/" +
                          std::to_string(c.den);
    EXPECT_NE(h.last().node(heading), nullptr) << heading;
    const AccessNode* n = h.last().node(c.button);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->enabled, c.want.has_value());
    // Disabled buttons are clicked too, so an empty list shows the click was ignored. Calls add up
    // over all the script's frames, so firing on both press and release would give two.
    h.run(Script{}.click(n->rect.center()).frames(), draw);
    if (c.want) {
      ASSERT_EQ(calls.size(), 1U);
      EXPECT_EQ(calls[0], *c.want);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    EXPECT_TRUE(dialog.has_value()) << "the buttons leave the window open";
  }
}

// Menu and window share only the dialog state: the menu entry fills and opens it, the window then
// turns it into a command and closes it.
TEST(SubdivisionMenuAndWindow, ChooseOrEnterASubdivision) {
  TempoPaneState state;
  std::vector<CommandCall> calls;
  Headless h;
  Rect anchor;
  auto menu = [&](Ui& ui) {
    Response r = ui.allocate({60, 60}, Sense::click_only());
    anchor = r.rect;
    r.context_menu([&](Ui& m) { subdivision_menu(m, state, 3, 4801.0, 5, calls); });
  };
  h.run(Script{}.idle().frames(), menu);
  // The anchor was set by the run before, so the two runs cannot be merged. The idle frame after
  // the click lets the opened menu be drawn before its entries are read.
  h.run(Script{}.click(anchor.center(), PointerButton::Secondary).idle().frames(), menu);
  for (const AccessNode* n : h.last().nodes_of(AccessRole::Button)) {
    EXPECT_NE(n->toggled, std::optional<bool>(true)) << n->label << ": 5 is not offered";
  }
  const AccessNode* eight = h.last().node("8 per quarter note");
  ASSERT_NE(eight, nullptr);
  h.run(Script{}.click(eight->rect.center()).idle().frames(), menu);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(
      calls[0],
      (CommandCall{
          "tempo.region",
          {{"source", 3}, {"action", "subdivision"}, {"sample", 4801.0}, {"subdivision", 8}}}));
  h.run(Script{}.click(anchor.center(), PointerButton::Secondary).idle().frames(), menu);
  const AccessNode* enter = h.last().node("Enter Subdivision...");
  ASSERT_NE(enter, nullptr);
  h.run(Script{}.click(enter->rect.center()).idle().frames(), menu);
  EXPECT_TRUE(state.subdivision_dialog.open);
  // The dialog starts from the values handed to the menu, 5 at sample 4801, not from the 8 just
  // chosen: that choice only queued a command.
  EXPECT_EQ(state.subdivision_dialog.subdivision, 5);
  EXPECT_EQ(state.subdivision_dialog.position, 4801.0);

  // Drops the menu's command so that the count below covers the window alone.
  calls.clear();
  Headless w;
  auto window = [&](Ui& ui) {
    subdivision_window(ui, std::optional<std::uint32_t>(3), state.subdivision_dialog, calls);
  };
  w.run(Script{}.idle().frames(), window);
  const AccessNode* set = w.last().node("Set Subdivision");
  ASSERT_NE(set, nullptr);
  w.run(Script{}.click(set->rect.center()).frames(), window);
  ASSERT_EQ(calls.size(), 1U);
  // Nothing was typed, so the prefilled 5 is what gets sent.
  EXPECT_EQ(calls[0].args.at("subdivision"), 5);
  EXPECT_FALSE(state.subdivision_dialog.open);
  // Without a current source the open dialog is not drawn and stays open.
  state.subdivision_dialog.open = true;
  Headless none;
  none.run(Script{}.idle().frames(),
           [&](Ui& ui) { subdivision_window(ui, std::nullopt, state.subdivision_dialog, calls); });
  EXPECT_EQ(none.last().node("Enter Subdivision"), nullptr);
  EXPECT_TRUE(state.subdivision_dialog.open);
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

TEST(TempoControlRowAndRegionButtons, ModeSwitchReadOutAndRegionMenus) {
  ProjectState project = new_project_state(48000);
  Source s;
  s.id = 2;
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = 480000;
  FileTempo ft = file_tempo_from_map(tempo_map_constant(120, 48000));
  // At 120 BPM and 48000 Hz a beat is 24000 samples, so this region starts two beats, or one
  // second, into the ten-second source.
  ft.regions.push_back({48000, 3});
  s.file_tempo = ft;
  project.document.sources.push_back(s);
  TempoPaneState state;
  std::vector<CommandCall> calls;
  Headless h;
  TempoStyle style = tempo_style(true);
  // 480000 samples over 1000 units is 480 samples each, which puts the start of region 2 at x = 52
  // + 48000 / 480 = 152.
  const TimeToX mapping{52, 1052, 0, 480000};
  auto draw = [&](Ui& ui) {
    draw_tempo_pane(ui, state, {{0, 0}, {1052, 210}}, std::nullopt, project, mapping, style, calls);
  };
  h.run(Script{}.idle().frames(), draw);
  EXPECT_NE(h.last().node("Tempo 120.00 BPM"), nullptr);
  EXPECT_EQ(h.last().node("Region 1: 1 per beat"), nullptr) << "no file tempo row";
  const AccessNode* assign = h.last().node("Assign Tempo");
  ASSERT_NE(assign, nullptr);
  // The click changes the mode; the idle frame then draws the file tempo row that the lookups
  // below need.
  h.run(Script{}.click(assign->rect.center()).idle().frames(), draw);
  EXPECT_EQ(state.mode, 1);
  EXPECT_NE(h.last().node("File tempo 120.00 BPM"), nullptr);
  ASSERT_NE(h.last().node("Region 1: 1 per beat"), nullptr);
  const AccessNode* second = h.last().node("Region 2: 3 per beat");
  ASSERT_NE(second, nullptr);
  h.run(Script{}.click(second->rect.center()).idle().frames(), draw);
  const AccessNode* four = h.last().node("4 per quarter note");
  ASSERT_NE(four, nullptr);
  h.run(Script{}.click(four->rect.center()).idle().frames(), draw);
  ASSERT_EQ(calls.size(), 1U);
  // 48001 is one sample past the region's start at 48000, so the position lies within region 2 and
  // not on its border.
  EXPECT_EQ(
      calls[0],
      (CommandCall{
          "tempo.region",
          {{"source", 2}, {"action", "subdivision"}, {"sample", 48001.0}, {"subdivision", 4}}}));
}

}  // namespace
}  // namespace nv::ui
