#pragma once
// The editor's three font files, carried inside the program (generated from
// the system's font packages when the program is built).

#include <cstddef>

#include "ui/toolkit/shapes.hpp"

namespace nv::ui::detail {

struct EmbeddedFont {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  const char* name = "";  // "inter-medium", "jetbrains-mono", "inter-semibold"
};

EmbeddedFont embedded_font(FontFamily family);

}  // namespace nv::ui::detail
