/*
 * Maps a font family to a view of bytes linked into the program; nothing is copied, so callers
 * must never free or write through `data`.
 */
#include "ui/toolkit/detail/embedded_fonts.hpp"

namespace nv::embedded {
// The bound is unknown here, so `sizeof` cannot work and each length needs its own symbol.
extern const unsigned char inter_medium[];
extern const std::size_t inter_medium_size;
extern const unsigned char inter_semibold[];
extern const std::size_t inter_semibold_size;
extern const unsigned char jetbrains_mono[];
extern const std::size_t jetbrains_mono_size;
}  // namespace nv::embedded

namespace nv::ui::detail {

EmbeddedFont embedded_font(FontFamily family) {
  switch (family) {
    case FontFamily::Monospace:
      return {embedded::jetbrains_mono, embedded::jetbrains_mono_size, "jetbrains-mono"};
    case FontFamily::SemiBold:
      return {embedded::inter_semibold, embedded::inter_semibold_size, "inter-semibold"};
    // Leaves the switch so that a value outside the enumerators also gets a usable font.
    case FontFamily::Proportional:
      break;
  }
  return {embedded::inter_medium, embedded::inter_medium_size, "inter-medium"};
}

}  // namespace nv::ui::detail
