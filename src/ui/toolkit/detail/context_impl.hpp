#pragma once
// The toolkit side of a Context. Included only by the toolkit's own sources:
// this is where Dear ImGui is seen.

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/context.hpp"

namespace nv::ui::detail {

inline ImVec2 im(Vec2 v) {
  return {v.x, v.y};
}
inline Vec2 to_vec(ImVec2 v) {
  return {v.x, v.y};
}
inline ImGuiID im_id(Id id) {
  auto v = static_cast<ImGuiID>(id.value ^ (id.value >> 32));
  return v == 0 ? 1U : v;
}
// Premultiplied to the toolkit's straight alpha.
ImU32 im_color(Color c);
Color from_im_color(ImU32 c);  // straight alpha to premultiplied

// Baked sizes of each family; a text picks the smallest at least its size.
inline constexpr std::array<float, 4> baked_sizes{10.0F, 13.0F, 17.0F, 24.0F};

struct ContextImpl {
  Context* owner = nullptr;
  ImGuiContext* gui = nullptr;
  ImGuiContext* previous = nullptr;  // the toolkit context current before ours
  bool record = false;
  bool share_fonts = false;
  float baked_scale = 0;
  bool fonts_built = false;
  bool font_texture_dirty = true;          // the renderer must (re)upload the atlas
  std::function<void()> on_fonts_rebuilt;  // set by the renderer
  std::function<std::string()> clipboard_source;
  std::string clipboard;  // the text handed to the toolkit on paste
  std::array<std::array<ImFont*, baked_sizes.size()>, 3> fonts{};

  Memory memory;
  InputState input;
  FrameRequests requests;
  // Last frame's hover texts, kept with their storage for this frame's.
  std::vector<std::string> spare_tooltips;
  ShapeList shapes;
  std::vector<AccessNode> nodes;
  std::size_t node_count = 0;
  int frame = 0;
  double last_time = -1;
  std::optional<Vec2> pointer;
  std::optional<Vec2> last_seen_pointer;  // kept while the pointer is outside the window
  bool pending_release[3] = {false, false, false};
  std::vector<Key> pending_key_release;
  std::array<bool, static_cast<std::size_t>(Key::Count)> key_down{};
  std::vector<Key> keys_pressed;  // this frame

  // The widget holding the pointer.
  Id active_id;
  bool active_set = false;
  int active_button = 0;
  Vec2 active_origin;
  bool active_dragging = false;
  bool active_seen = false;
  // Keyboard focus.
  Id focus_id;
  bool focus_set = false;
  Id prev_focus_id;
  bool prev_focus_set = false;
  Id start_focus_id;
  bool start_focus_set = false;
  bool focus_requested = false;
  bool text_focus_next = false;  // the next text field takes the keyboard focus
  bool press_claimed_by_focus = false;
  // Soft shadows of this frame's windows and pop-ups, painted under them
  // onto the root layer at the frame's end.
  struct Shadow {
    Rect rect;
    float radius;
    float offset;
    float blur;
  };
  std::vector<Shadow> shadows;
  Color shadow_color = Color::hex(0x14171BFF);
  void add_shadow(ImGuiWindow* window, float radius, float offset, float blur) {
    shadows.push_back({Rect{to_vec(window->Pos), to_vec(window->Pos) + to_vec(window->Size)},
                       radius, offset, blur});
  }
  // Where the widgets that take presses lay, in the order they were
  // registered (the last one drawn on top), this frame and the last. A press
  // goes to the top-most of the last frame's widgets under it, in the
  // window under the pointer: `press_owner`, set as the frame begins (none
  // when no widget of the last frame lay there).
  struct Hit {
    Id id;
    Rect rect;
    ImGuiWindow* window = nullptr;
    bool toolkit_item = false;  // drawn by the toolkit's own widget code
  };
  std::vector<Hit> hits;
  std::vector<Hit> last_hits;
  std::optional<Hit> press_owner;
  void add_hit(Id id, const Rect& rect, ImGuiWindow* window, bool toolkit_item) {
    if (rect.width() > 0 && rect.height() > 0) hits.push_back({id, rect, window, toolkit_item});
  }
  // Picks the press's owner from the last frame's widgets; called after the
  // toolkit's frame began (its hovered window known).
  void choose_press_owner();

  // The menu bar whose buttons are being drawn, if any.
  std::optional<Id> menu_bar;

  void make_current() {
    previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(gui);
  }
  void restore() { ImGui::SetCurrentContext(previous); }
  void build_fonts(float scale);
  ImFont* font_for(FontId font) const;
  void feed_input(const FrameInput& in);
  void end_frame_bookkeeping();
  AccessNode& push_node();
  Ui window_ui(ImGuiWindow* window, Rect rect, Layout layout, Id id);
};

// An outline of a rounded rectangle: 4 corners of `segments` + 1 points
// each, clockwise from the top-left corner (radii in nw, ne, se, sw order).
// The process's shared font atlas of a scale (baked on first use).
ImFontAtlas* shared_atlas(float scale);

// With `merge_sharp_corners` a corner of radius below half a point is one point.
void rounded_outline(const Rect& rect, const float radii[4], int segments, std::vector<ImVec2>& out,
                     bool merge_sharp_corners);

}  // namespace nv::ui::detail
