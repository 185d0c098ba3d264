/*
 * Supplies the theme-dependent colours of the editor style. `style_colors` picks one column of a
 * constant table, while `dark_style` returns a default record that has no theme colours yet.
 */
#include "ui/shell/editor_style.hpp"

namespace nv::ui {

std::array<Color, 26> style_colors(bool dark) {
  // (light, dark) per colour, premultiplied RGBA.
  static constexpr std::uint32_t table[26][2] = {
      {0xDCE1E9FF, 0x14161AFF}, {0xE2DCECFF, 0x1C1824FF}, {0xD3D9E2FF, 0x0F1114FF},
      {0xE4E9F0FF, 0x191C21FF}, {0x0000000A, 0x0A0A0A0A}, {0x00000019, 0x19191919},
      {0xD9D9D9D9, 0xD9D9D9D9}, {0xFAFAFAFF, 0xFAFAFAFF}, {0x5A5A5A5A, 0x5A5A5A5A},
      {0xFFD666FF, 0xFFD666FF}, {0x3A4454FF, 0xC8CDD7FF}, {0x3131355A, 0x3131355A},
      {0x454545A0, 0x454545A0}, {0xFF5C5CFF, 0xFF5C5CFF}, {0x09131E1E, 0x09131E1E},
      {0x0E12195A, 0x37373A46}, {0x6B6B71A0, 0x6B6B71A0}, {0x28221028, 0x28221028},
      {0xAAB2BFFF, 0x585A62FF}, {0xDCE1E9FF, 0x14161AFF}, {0x78DCC8FF, 0x78DCC8FF},
      {0xE63C3CFF, 0xE63C3CFF}, {0x995050AA, 0x995050AA}, {0x6B7686FF, 0x939DACFF},
      {0x0B132424, 0x0B132424}, {0x16122424, 0x16122424}};
  std::array<Color, 26> out{};
  // Column 0 is light and column 1 is dark, so entry 4 of the dark theme comes from `table[4][1]`.
  // Table and result share the size 26, which must change together.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = Color::hex(table[i][dark ? 1 : 0]);
  return out;
}

EditorStyle dark_style() {
  return EditorStyle{};  // the colour block is set for the theme before the first frame
}

}  // namespace nv::ui
