// The palette tables, the theme rule and the once-only look and fonts.
#include "ui/toolkit/theme.hpp"

#include <gtest/gtest.h>

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// Walks the slots by index, so a slot added to the palette is checked without touching the test.
// Slots must differ between the themes; the two push face slots must instead be equal, so changing
// one of them in a single palette fails here.
TEST(EditorTheme, PalettesDifferInEverySlotButThePushFaces) {
  EditorPalette d = dark_palette();
  EditorPalette l = light_palette();
  EXPECT_TRUE(d.dark);
  EXPECT_FALSE(l.dark);
  for (std::size_t i = 0; i < EditorPalette::size; ++i) {
    SCOPED_TRACE(i);
    if (i == EditorPalette::push_face_top || i == EditorPalette::push_face_bottom) {
      EXPECT_EQ(d[i], l[i]);
    } else {
      EXPECT_NE(d[i], l[i]);
    }
  }
  EXPECT_EQ(d[EditorPalette::accent], Color::hex(0x4C86FFFF));
  EXPECT_EQ(l[EditorPalette::ink], Color::hex(0x000000FF));
}

TEST(EditorTheme, SelectionFillIsTheAccentAtAThird) {
  // The colour channels are already multiplied by the alpha. Dark accent 4C86FF is 76, 134, 255;
  // at alpha 89 of 255 that gives 27, 47, 89, which is 1B2F59.
  EXPECT_EQ(selection_fill(dark_palette()), Color::hex(0x1B2F5959));
  EXPECT_EQ(selection_fill(light_palette()), (Color{16, 37, 89, 89}));
}

TEST(EditorTheme, OnlyTheExactWordLightGivesTheLightPalette) {
  // The match is exact in case and length: a capital or a trailing space is enough to fall back to
  // dark, and so is an empty setting.
  struct Case {
    const char* theme;
    bool dark;
  } cases[] = {{"light", false}, {"Light", true}, {"light ", true}, {"dark", true}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    EXPECT_EQ(palette_for_theme(c.theme).dark, c.dark);
  }
}

TEST(EditorTheme, LookIsRebuiltOncePerSwitchAndFontsInstalledOnce) {
  Context ctx;
  const FrameInput idle;
  // Fonts, look and palette are requested on every frame, so the counters below show how many of
  // these repeated calls did real work.
  auto frame = [&](const EditorPalette& p) {
    ctx.run_frame(idle, [&](Ui&) {
      install_fonts(ctx);
      apply_visuals(ctx, p);
      store_palette(ctx, p);
    });
  };
  frame(dark_palette());
  frame(dark_palette());
  EXPECT_EQ(visuals_builds(ctx), 1);
  frame(light_palette());
  frame(light_palette());
  EXPECT_EQ(visuals_builds(ctx), 2);
  // Returning to dark counts as a third build: the look is compared with the one in force, not
  // kept per theme.
  frame(dark_palette());
  EXPECT_EQ(visuals_builds(ctx), 3);
  EXPECT_EQ(font_installs(ctx), 1);
  EXPECT_EQ(current_palette(ctx), dark_palette());
}

TEST(EditorTheme, WidgetsBeforeTheFirstStoreGetTheDarkPalette) {
  Context ctx;
  // No frame has run and nothing has been stored, so this reads the fallback.
  EXPECT_EQ(current_palette(ctx), dark_palette());
  store_palette(ctx, light_palette());
  EXPECT_EQ(current_palette(ctx), light_palette());
}

TEST(EditorTheme, LabelsTakeTheTextSlotOfThePaletteInForce) {
  for (const EditorPalette& p : {dark_palette(), light_palette()}) {
    Headless h(p);
    h.frame(Script{}.frames()[0], [](Ui& ui) { ui.label("Tracks"); });
    const Shape* s = h.last().shapes->find_text("Tracks");
    // Must stop the test, because the next line dereferences the shape.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fill, p[EditorPalette::text]);
  }
}

}  // namespace
}  // namespace nv::ui
