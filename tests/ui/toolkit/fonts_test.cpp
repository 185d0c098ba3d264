// The three embedded families rasterise: the proportional and semibold ones
// are OpenType with CFF outlines, the monospace one TrueType. Every glyph
// the editor's texts need covers texels of the atlas, and the families'
// shapes differ. NV_FONT_ATLAS_PGM=<path> writes the atlas for a look.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ui/toolkit/context.hpp"

namespace nv::ui {
namespace {

int lit_texels(const FontAtlasView& atlas, const Rect& box) {
  int n = 0;
  for (int y = static_cast<int>(box.min.y); y < static_cast<int>(box.max.y); ++y) {
    for (int x = static_cast<int>(box.min.x); x < static_cast<int>(box.max.x); ++x) {
      n += atlas.coverage[static_cast<std::size_t>(y) * atlas.width + x] > 128 ? 1 : 0;
    }
  }
  return n;
}

TEST(EmbeddedFonts, EveryFamilyRasterisesItsGlyphs) {
  Context ctx;
  FontAtlasView atlas = ctx.font_atlas();
  ASSERT_GT(atlas.width, 0);
  if (const char* path = std::getenv("NV_FONT_ATLAS_PGM")) {
    if (FILE* f = std::fopen(path, "wb")) {
      std::fprintf(f, "P5\n%d %d\n255\n", atlas.width, atlas.height);
      std::fwrite(atlas.coverage.data(), 1, atlas.coverage.size(), f);
      std::fclose(f);
    }
  }
  const char32_t needed[] = {U'A', U'g', U'0', U'%', U'\u2026', U'\u266F', U'\u2212'};
  for (FontFamily family :
       {FontFamily::Proportional, FontFamily::Monospace, FontFamily::SemiBold}) {
    for (char32_t c : needed) {
      SCOPED_TRACE(static_cast<int>(family) * 100000 + static_cast<int>(c));
      std::optional<Rect> box = ctx.glyph_texels(FontId{13, family}, c);
      if (c == U'\u266F' && !box) {
        continue;  // the sharp sign is not in every family
      }
      ASSERT_TRUE(box);
      EXPECT_GT(lit_texels(atlas, *box), 4);
    }
  }
  // Semibold strokes are heavier than medium ones.
  const Rect medium = *ctx.glyph_texels(FontId{13, FontFamily::Proportional}, U'H');
  const Rect semibold = *ctx.glyph_texels(FontId{13, FontFamily::SemiBold}, U'H');
  EXPECT_GT(lit_texels(atlas, semibold), lit_texels(atlas, medium));
}

}  // namespace
}  // namespace nv::ui
