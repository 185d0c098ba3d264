/*
 * Turns two colour tables into palettes and a palette into the ImGui style of a context. What has
 * been installed is remembered in the context's Memory under fixed keys, so apply_visuals and
 * install_fonts can be called each frame and return early once their work is done. store_palette
 * and current_palette share one more key, which lets widgets fetch the palette without being
 * handed it. The counters beside the flags record how often the work was really carried out.
 */
#include "ui/toolkit/theme.hpp"

#include <cmath>

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/detail/context_impl.hpp"

namespace nv::ui {

namespace {

// Entry i becomes slot i, so the order must follow EditorPalette::Slot. Too many entries fail to
// compile, but missing ones at the end would silently become 0.
constexpr std::array<std::uint32_t, EditorPalette::size> dark_values{
    0x1C1F25FF, 0x23272EFF, 0x282D35FF, 0x2F353EFF, 0x191C21FF, 0x2F353EFF, 0x14171BFF, 0x0C0E11FF,
    0xEDF0F5FF, 0xC9D0DAFF, 0x939DACFF, 0x79828FFF, 0x5C6470FF, 0x3C434EFF, 0x4C86FFFF, 0x2A5FE6FF,
    0x7FA3FFFF, 0xFF7A6BFF, 0x9B80FFFF, 0x34DBB0FF, 0xFFC062FF, 0xFF6791FF, 0x363C46FF, 0x21252CFF,
    0x3A78FFFF, 0x1D4FDBFF, 0x14161AFF, 0x191C21FF, 0x0F1114FF, 0xFFFFFFFF};
constexpr std::array<std::uint32_t, EditorPalette::size> light_values{
    0xE4E9F0FF, 0xECEFF3FF, 0xF1F4F8FF, 0xF7F9FCFF, 0xDCE1E9FF, 0xFFFFFFFF, 0xB8BFCCFF, 0xA8B0BEFF,
    0x1E2530FF, 0x3A4454FF, 0x6B7686FF, 0x8A94A3FF, 0xAAB2BFFF, 0xC7CDD7FF, 0x2F6BFFFF, 0x1D4FDBFF,
    0x6F96FFFF, 0xFF6B5BFF, 0x8B6BFFFF, 0x2FCFA6FF, 0xFFB648FF, 0xFF4F7AFF, 0xFFFFFFFF, 0xE3E8EFFF,
    0x3A78FFFF, 0x1D4FDBFF, 0xDCE1E9FF, 0xE4E9F0FF, 0xD3D9E2FF, 0x000000FF};

EditorPalette make(const std::array<std::uint32_t, EditorPalette::size>& values, bool dark) {
  EditorPalette p;
  for (std::size_t i = 0; i < EditorPalette::size; ++i) {
    p.colors[i] = Color::hex(values[i]);
  }
  p.dark = dark;
  return p;
}

// Each key goes with one stored type, which put and get must agree on: a bool for the visuals and
// fonts flags, an EditorPalette for the palette, an int for the two counts.
const Id visuals_key = Id::from("norvane-vantone-visuals-dark");
const Id fonts_key = Id::from("norvane-vantone-fonts-installed");
const Id palette_key = Id::from("norvane-vantone-palette");
const Id visuals_count_key = Id::from("norvane-vantone-visuals-builds");
const Id fonts_count_key = Id::from("norvane-vantone-font-installs");

ImVec4 v4(Color c) {
  return ImGui::ColorConvertU32ToFloat4(detail::im_color(c));
}

// Each channel times 0.35, plus 0.5, limited to 0..255, fraction dropped.
Color scaled_accent(Color accent) {
  // Alpha shrinks along with the colour channels, as premultiplied colours need, so an opaque
  // accent gives a translucent fill. A channel of 255 becomes 89.75 and is stored as 89; one of 76
  // becomes 27.1 and is stored as 27.
  auto f = [](std::uint8_t c) {
    float v = std::clamp(static_cast<float>(c) * 0.35F + 0.5F, 0.0F, 255.0F);
    return static_cast<std::uint8_t>(v);
  };
  return {f(accent.r), f(accent.g), f(accent.b), f(accent.a)};
}

void build_style(const EditorPalette& p) {
  // Starting from a fresh style means nothing of the previous look survives a theme switch. The
  // stock dark or light colours fill the entries not set below.
  ImGuiStyle style;
  if (p.dark) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
  ImVec4* c = style.Colors;
  using S = EditorPalette;
  c[ImGuiCol_Text] = v4(p[S::text]);
  c[ImGuiCol_TextDisabled] = v4(p[S::text_disabled]);
  c[ImGuiCol_WindowBg] = v4(p[S::panel]);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = v4(p[S::panel]);
  c[ImGuiCol_Border] = v4(p[S::arc_track]);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  // Inactive, hovered and active widget fills.
  c[ImGuiCol_FrameBg] = v4(p[S::thumb]);
  c[ImGuiCol_FrameBgHovered] = v4(p[S::surface_raised]);
  c[ImGuiCol_FrameBgActive] = v4(p[S::well]);
  c[ImGuiCol_Button] = v4(p[S::thumb]);
  c[ImGuiCol_ButtonHovered] = v4(p[S::surface_raised]);
  c[ImGuiCol_ButtonActive] = v4(p[S::well]);
  c[ImGuiCol_Header] = v4(p[S::well]);  // open menus and combo boxes, selected rows
  c[ImGuiCol_HeaderHovered] = v4(p[S::surface_raised]);
  c[ImGuiCol_HeaderActive] = v4(p[S::well]);
  c[ImGuiCol_TitleBg] = v4(p[S::panel]);
  c[ImGuiCol_TitleBgActive] = v4(p[S::panel]);
  c[ImGuiCol_TitleBgCollapsed] = v4(p[S::panel]);
  c[ImGuiCol_MenuBarBg] = v4(p[S::base]);
  c[ImGuiCol_CheckMark] = v4(p[S::accent]);
  c[ImGuiCol_SliderGrab] = v4(p[S::accent]);
  c[ImGuiCol_SliderGrabActive] = v4(p[S::accent]);
  c[ImGuiCol_Separator] = v4(p[S::arc_track]);
  c[ImGuiCol_TextSelectedBg] = v4(selection_fill(p));
  c[ImGuiCol_NavHighlight] = v4(p[S::accent]);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = v4(p[S::arc_track]);
  c[ImGuiCol_ScrollbarGrabHovered] = v4(p[S::text_disabled]);
  c[ImGuiCol_ScrollbarGrabActive] = v4(p[S::text_faint]);
  c[ImGuiCol_TableRowBgAlt] = v4(p[S::panel]);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = v4(p[S::arc_track]);
  c[ImGuiCol_ResizeGripActive] = v4(p[S::accent]);
  c[ImGuiCol_Tab] = v4(p[S::thumb]);
  c[ImGuiCol_TabHovered] = v4(p[S::surface_raised]);
  c[ImGuiCol_TabActive] = v4(p[S::well]);
  style.FrameRounding = 8;
  style.GrabRounding = 8;
  style.ChildRounding = 8;
  style.TabRounding = 8;
  style.ScrollbarRounding = 8;
  style.WindowRounding = 18;
  style.PopupRounding = 12;
  style.WindowBorderSize = 0;
  style.PopupBorderSize = 0;
  style.FrameBorderSize = 0;
  style.ItemSpacing = ImVec2(8, 6);
  style.FramePadding = ImVec2(8, 4);
  style.WindowPadding = ImVec2(14, 12);
  // Replaces the style of whichever ImGui context is current, so the caller has to select the
  // right one first.
  ImGui::GetStyle() = style;
}

}  // namespace

Color selection_fill(const EditorPalette& palette) {
  return scaled_accent(palette[EditorPalette::accent]);
}

EditorPalette dark_palette() {
  return make(dark_values, true);
}
EditorPalette light_palette() {
  return make(light_values, false);
}
EditorPalette palette_for_theme(std::string_view theme) {
  return theme == "light" ? light_palette() : dark_palette();
}

void apply_visuals(Context& ctx, const EditorPalette& palette) {
  Memory& m = ctx.memory();
  // Only the dark flag is compared: a palette with other colours but the same flag leaves the
  // installed look as it is.
  if (const bool* installed = m.get<bool>(visuals_key); installed && *installed == palette.dark) {
    return;
  }
  auto& impl = ctx.impl();
  // build_style writes to the current ImGui context, so it has to stay between make_current and
  // restore.
  impl.make_current();
  build_style(palette);
  impl.shadow_color = palette[EditorPalette::shade_dark];
  impl.restore();
  m.put(visuals_key, palette.dark);
  int* count = m.get<int>(visuals_count_key);
  // No stored count means this is the first build. Dark, then light, then dark again counts 1, 2,
  // 3.
  m.put(visuals_count_key, count ? *count + 1 : 1);
}

void install_fonts(Context& ctx) {
  Memory& m = ctx.memory();
  if (const bool* done = m.get<bool>(fonts_key); done && *done) {
    return;
  }
  // Stores the answer of fonts_ready, not a plain true. While that answer is false the early
  // return above is not taken, so the next call asks again and the count rises again.
  m.put(fonts_key, ctx.fonts_ready());
  int* count = m.get<int>(fonts_count_key);
  m.put(fonts_count_key, count ? *count + 1 : 1);
}

void store_palette(Context& ctx, const EditorPalette& palette) {
  ctx.memory().put(palette_key, palette);
}

EditorPalette current_palette(const Context& ctx) {
  // The cast is needed to reach memory() from a const context; the entry is only read, and the
  // caller gets a copy that a later store_palette does not change.
  auto& m = const_cast<Context&>(ctx).memory();
  const EditorPalette* p = m.get<EditorPalette>(palette_key);
  return p ? *p : dark_palette();
}

int visuals_builds(const Context& ctx) {
  const int* n = const_cast<Context&>(ctx).memory().get<int>(visuals_count_key);
  return n ? *n : 0;
}

int font_installs(const Context& ctx) {
  const int* n = const_cast<Context&>(ctx).memory().get<int>(fonts_count_key);
  return n ? *n : 0;
}

}  // namespace nv::ui
