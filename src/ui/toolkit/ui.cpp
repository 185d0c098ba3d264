/*
 * Lays out widgets in a region, senses the pointer and keyboard on them, and records an access
 * node for those it describes. A Ui holds a cursor: place finds where an item goes, advance moves
 * the cursor past it, and either interact or an ImGui call then does the sensing. Painted widgets
 * go through interact, stock ones between toolkit_item_begin and toolkit_item_end. The held
 * gesture, the focus and the node list live in the shared context, so widgets affect each other in
 * the order they are drawn. Pop-ups, windows and scroll areas get a fresh Ui for their own ImGui
 * window.
 */
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/detail/context_impl.hpp"
// After the toolkit's own header, which its string helpers need.
#include <imgui_stdlib.h>

namespace nv::ui {

using detail::im;
using detail::im_id;
using detail::to_vec;

namespace {

// The starting value and multiplier of 64-bit FNV-1a. Changing either changes the ids, and with
// them the keys of what is stored under those ids.
constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;
constexpr float drag_threshold = 6.0F;  // points of travel before a held press drags
// Shadows of windows and of menus and pop-ups: offset right and down, blur.
constexpr float window_shadow_offset = 6;
constexpr float window_shadow_blur = 18;
constexpr float popup_shadow_offset = 4;
constexpr float popup_shadow_blur = 12;

std::uint64_t mix(std::uint64_t h, std::string_view text) {
  // Reading bytes as unsigned char keeps those above 0x7F from being sign-extended, so an id does
  // not depend on whether char is signed. An empty text leaves h unchanged.
  for (unsigned char c : text) {
    h = (h ^ c) * fnv_prime;
  }
  return h;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t n) {
  for (int i = 0; i < 8; ++i) {
    // Bytes are taken by shifting, lowest first, so the result is the same on machines of either
    // byte order.
    h = (h ^ ((n >> (8 * i)) & 0xFF)) * fnv_prime;
  }
  return h;
}

// Zero-terminated copies of texts for the toolkit's C-string calls, in a
// small ring of buffers that keep their capacity (no allocation per frame).
const char* cstr(std::string_view text) {
  // A returned pointer survives three more calls on the same thread; the fourth reuses its buffer.
  // combo and menu_item hold two at once, so a single buffer would not do.
  thread_local std::string ring[4];
  thread_local unsigned next = 0;
  std::string& b = ring[next++ % 4];
  b.assign(text);
  return b.c_str();
}

ImGuiWindow* win(void* w) {
  return static_cast<ImGuiWindow*>(w);
}

// Whether the pointer may reach widgets of `window` (not covered by another
// window, not blocked by a modal pop-up).
bool window_hovered(const detail::ContextImpl& c, ImGuiWindow* window) {
  ImGuiContext& g = *c.gui;
  return g.HoveredWindow == window;
}

// Where a menu row (an item or a submenu entry) is placed for its row to
// start at `cursor`: the toolkit grows the row by half its vertical item
// spacing above its text line (and the rest below), so the text goes that
// much lower. The next row then starts where this one ends: rows are one
// row height apart and never overlap.
Vec2 menu_row_origin(Vec2 cursor) {
  // With a vertical spacing of 6 the text goes 3 points lower; an odd spacing of 5 gives 2, since
  // floor keeps the offset whole.
  return cursor + Vec2{0, std::floor(ImGui::GetStyle().ItemSpacing.y * 0.5F)};
}

// The toolkit's own look as plain colours, for the labels drawn by the painter.
Color style_text_color() {
  return detail::from_im_color(ImGui::GetColorU32(ImGuiCol_Text));
}
Color style_disabled_color() {
  return detail::from_im_color(ImGui::GetColorU32(ImGuiCol_TextDisabled));
}

}  // namespace

Id Id::from(std::string_view text) {
  return Id{mix(fnv_offset, text)};
}
Id Id::with(std::string_view text) const {
  // The tag mixed in first, 0x5f for texts and 0x23 for numbers, keeps the two kinds of child
  // apart. Without it an eight-byte text and a number made of the same bytes would give the same
  // id.
  return Id{mix(mix(value, std::uint64_t{0x5f}), text)};
}
Id Id::with(std::uint64_t n) const {
  return Id{mix(mix(value, std::uint64_t{0x23}), n)};
}

const char* role_name(AccessRole role) {
  switch (role) {
    case AccessRole::Label:
      return "label";
    case AccessRole::Button:
      return "button";
    case AccessRole::CheckBox:
      return "check box";
    case AccessRole::Slider:
      return "slider";
    case AccessRole::TextInput:
      return "text input";
    case AccessRole::ComboBox:
      return "combo box";
    case AccessRole::MenuItem:
      return "menu item";
    case AccessRole::Menu:
      return "menu";
    case AccessRole::Window:
      return "window";
    case AccessRole::ScrollArea:
      return "scroll area";
    case AccessRole::Image:
      return "image";
  }
  // Reached only for a value outside the enumerators; callers get an empty string then, not null.
  return "";
}

// --- region ----------------------------------------------------------------

Context& Ui::context() const {
  return *ctx_->owner;
}

Rect Ui::available_rect() const {
  // Only the side the cursor moves away from shrinks; the cross axis keeps its full extent.
  // Top-down in a region from y = 0 to 100 with the cursor at 30, what is left runs from 30 to
  // 100.
  switch (layout_.main) {
    case Direction::TopDown:
      return {{max_rect_.min.x, cursor_.y}, max_rect_.max};
    case Direction::BottomUp:
      return {max_rect_.min, {max_rect_.max.x, cursor_.y}};
    case Direction::LeftToRight:
      return {{cursor_.x, max_rect_.min.y}, max_rect_.max};
    case Direction::RightToLeft:
      return {max_rect_.min, {cursor_.x, max_rect_.max.y}};
  }
  return max_rect_;
}

void Ui::add_space(float points) {
  // Moves the cursor alone and leaves min_rect_ untouched, so space added after the last item of a
  // scope does not enlarge what the parent reserves for it.
  switch (layout_.main) {
    case Direction::TopDown:
      cursor_.y += points;
      break;
    case Direction::BottomUp:
      cursor_.y -= points;
      break;
    case Direction::LeftToRight:
      cursor_.x += points;
      break;
    case Direction::RightToLeft:
      cursor_.x -= points;
      break;
  }
}

Id Ui::next_auto_id() {
  // The id depends on how many automatic ids the region has handed out before. Leaving out one
  // widget shifts the ids of those after it, and focus or a held gesture then no longer matches
  // them.
  return id_.with(next_id_++);
}

Rect Ui::place(Vec2 size) {
  // Finds a position without moving the cursor, so callers must follow with advance. In a growing
  // region an oversized item stretches the cross extent first: a 24-point item in a 20-point row
  // makes the row 24, and later items align within that, while earlier ones stay where they were
  // put.
  if (grow_cross_) {
    if (layout_.horizontal() && size.y > max_rect_.height()) {
      max_rect_.max.y = max_rect_.min.y + size.y;
    } else if (!layout_.horizontal() && size.x > max_rect_.width()) {
      max_rect_.max.x = max_rect_.min.x + size.x;
    }
  }
  auto cross = [this](float lo, float hi, float extent) {
    switch (layout_.cross) {
      case Align::Min:
        return lo;
      case Align::Center:
        // In a row from 0 to 20 an item 14 high starts at 10 - 7 = 3.
        return (lo + hi) * 0.5F - extent * 0.5F;
      case Align::Max:
        return hi - extent;
    }
    return lo;
  };
  if (layout_.horizontal()) {
    if (layout_.cross_justify) {
      size.y = max_rect_.height();
    }
    float y = cross(max_rect_.min.y, max_rect_.max.y, size.y);
    // The cursor marks the right edge of the next item when running right to left, and its bottom
    // edge when running bottom-up, so the size is subtracted to get the minimum corner.
    float x = layout_.main == Direction::LeftToRight ? cursor_.x : cursor_.x - size.x;
    return Rect::from_min_size({x, y}, size);
  }
  if (layout_.cross_justify) {
    size.x = max_rect_.width();
  }
  float x = cross(max_rect_.min.x, max_rect_.max.x, size.x);
  float y = layout_.main == Direction::TopDown ? cursor_.y : cursor_.y - size.y;
  return Rect::from_min_size({x, y}, size);
}

void Ui::advance(const Rect& placed) {
  // The spacing is added behind each item: one ending at y = 30 with a spacing of 6 puts the
  // cursor at 36. The gap is not part of min_rect_, so no trailing gap reaches the parent.
  switch (layout_.main) {
    case Direction::TopDown:
      cursor_.y = placed.max.y + spacing_.y;
      break;
    case Direction::BottomUp:
      cursor_.y = placed.min.y - spacing_.y;
      break;
    case Direction::LeftToRight:
      cursor_.x = placed.max.x + spacing_.x;
      break;
    case Direction::RightToLeft:
      cursor_.x = placed.min.x - spacing_.x;
      break;
  }
  min_rect_ = min_rect_.union_with(placed);
  // The toolkit window sizes its content (scroll extent, auto-sized pop-ups)
  // from the items it has seen.
  if (ImGuiWindow* w = win(window_)) {
    w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, placed.max.x);
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, placed.max.y);
  }
}

Rect Ui::allocate_space(Vec2 size) {
  Rect r = place(size);
  advance(r);
  return r;
}

Response Ui::allocate(Vec2 size, Sense sense) {
  Rect r = allocate_space(size);
  return interact(r, next_auto_id(), sense);
}

// --- sensing -----------------------------------------------------------------

Response Ui::interact(const Rect& rect, Id id, Sense sense) {
  // Handles one widget for one frame. A press over a hovered widget makes it the active one in the
  // context, and it stays so until the button is released; the second half runs in the same call,
  // so a press and release within one frame still make a click.
  auto& c = *ctx_;
  const InputState& in = c.input;
  Response r;
  r.rect = rect;
  r.id = id;
  r.sense = sense;
  r.enabled = enabled_;
  r.ctx = ctx_;
  r.modifiers = in.modifiers;
  ImGuiContext& g = *c.gui;
  const ImGuiID iid = im_id(id);
  // Hits are tested against the visible part only, so a widget scrolled half out of its area does
  // not react where it is not seen.
  const Rect clipped = rect.intersect(painter_.clip_rect());
  const bool pointer_in = in.pointer && clipped.contains(*in.pointer);
  const bool reachable = pointer_in && window_hovered(c, win(window_));
  const bool interactive = sense.click || sense.drag;
  // A stock ImGui item being held, such as a slider, keeps painted widgets from hovering until it
  // lets go.
  const bool toolkit_free = g.ActiveId == 0 || g.ActiveId == iid;
  const bool is_active = c.active_set && c.active_id == id;

  if (!enabled_) {
    r.hovered = false;
  } else if (is_active) {
    // While a gesture is held only its owner can be hovered; for the others the test below fails
    // on active_set.
    r.hovered = reachable;
  } else {
    r.hovered = reachable && !c.active_set && toolkit_free;
  }

  if (interactive && enabled_) c.add_hit(id, clipped, win(window_), false);
  // A press under a widget drawn on top of this one (later in the last
  // frame) is that widget's.
  const bool covered = c.press_owner && !(c.press_owner->id == id);
  if (interactive && enabled_ && r.hovered && !c.active_set && !covered) {
    for (int b = 0; b < 3; ++b) {
      // Secondary and middle buttons count only for widgets that sense clicks; a drag-only widget
      // answers to the primary button alone. The lowest pressed button wins, since the loop stops
      // at the first match.
      if (!in.pressed[b] || (b != 0 && !sense.click)) {
        continue;
      }
      c.active_set = true;
      c.active_id = id;
      c.active_button = b;
      // Reading *in.pointer is valid here because r.hovered requires a pointer position.
      c.active_origin = in.press_origin.value_or(*in.pointer);
      // A widget that only drags starts its drag with the press.
      c.active_dragging = sense.drag && !sense.click;
      r.drag_started = c.active_dragging;
      // Tells ImGui that an item is held, so its own widgets do not hover or react during the
      // gesture.
      ImGui::SetActiveID(iid, win(window_));
      if (b == 0) {
        // Double and triple clicks are reported on the press, whereas `clicked` waits for the
        // release.
        r.double_clicked = ImGui::GetMouseClickedCount(0) == 2;
        r.triple_clicked = ImGui::GetMouseClickedCount(0) == 3;
      }
      if (c.focus_set && c.focus_id == id) {
        c.press_claimed_by_focus = true;
      }
      break;
    }
  }

  if (c.active_set && c.active_id == id) {
    c.active_seen = true;
    // ImGui drops an active id that is not kept alive during a frame, so this has to run each
    // frame of the gesture.
    ImGui::KeepAliveID(iid);
    const int b = c.active_button;
    r.button = static_cast<PointerButton>(b);
    r.pressed = in.down[b] || in.released[b];
    r.press_origin = c.active_origin;
    // While the pointer is outside the window, the gesture is where it was
    // last seen.
    r.interact_pointer_pos = in.pointer ? in.pointer : c.last_seen_pointer;
    // The travel must exceed 6 points: moving by (6, 0) is still a click, by (4, 5), about 6.4, a
    // drag. A widget that senses clicks as well as drags reports nothing as dragged until then,
    // and drag_delta carries only the current frame's movement, so the full travel has to be taken
    // from press_origin.
    if (sense.drag && !c.active_dragging && in.pointer &&
        (*in.pointer - c.active_origin).length() > drag_threshold) {
      c.active_dragging = true;
      r.drag_started = true;
    }
    // When the button went up and down again within one frame it is still down here, and the
    // gesture goes on.
    if (in.released[b] && !in.down[b]) {
      if (c.active_dragging) {
        r.drag_stopped = true;
      } else if (pointer_in && !in.focus_lost) {
        r.clicked = b == 0;
        r.secondary_clicked = b == 1;
        r.middle_clicked = b == 2;
      }
      c.active_set = false;
      c.active_dragging = false;
      // Cleared only while ImGui still holds this id, so another item that has become active
      // meanwhile is left alone.
      if (g.ActiveId == iid) {
        ImGui::ClearActiveID();
      }
    } else if (c.active_dragging) {
      r.dragged = true;
      r.drag_delta = in.pointer_delta;
    }
  }

  if (r.hovered) {
    r.wheel = in.wheel;
  }
  if (sense.focusable && c.focus_set && c.focus_id == id) {
    r.has_focus = true;
    // Compared with the focus of the previous frame, so this is true when the focus arrives and
    // false while it stays.
    r.gained_focus = !(c.prev_focus_set && c.prev_focus_id == id);
    if (enabled_ && (in.key_pressed(Key::Space) || in.key_pressed(Key::Enter))) {
      r.clicked_by_keyboard = true;
    }
  }
  return r;
}

void Ui::request_focus(Id id) {
  // Takes effect at once: widgets drawn later in this frame already see the new focus, those drawn
  // before it do not.
  ctx_->focus_set = true;
  ctx_->focus_id = id;
  ctx_->focus_requested = true;
}

bool Ui::has_focus(Id id) const {
  return ctx_->focus_set && ctx_->focus_id == id;
}

void Ui::describe(const Response& r, AccessRole role, std::string_view label,
                  std::optional<double> value, std::optional<bool> toggled) {
  AccessNode& n = ctx_->push_node();
  n.id = r.id;
  n.role = role;
  n.label.assign(label);
  n.value = value;
  n.toggled = toggled;
  n.enabled = enabled_;
  n.rect = r.rect;
  // A node carries one event, and the first match wins: a widget that gains the focus and changes
  // its value in the same frame reports Focus.
  n.event = r.activated()      ? AccessEvent::Click
            : r.double_clicked ? AccessEvent::DoubleClick
            : r.triple_clicked ? AccessEvent::TripleClick
            : r.gained_focus   ? AccessEvent::Focus
            : r.changed        ? AccessEvent::ValueChanged
                               : AccessEvent::None;
}

const Response& Response::on_hover_text(std::string_view text) const {
  if (hovered && ctx != nullptr && !text.empty()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
    // A string of an earlier frame keeps its storage: a steady tooltip
    // allocates nothing.
    std::vector<std::string>& spare = ctx->spare_tooltips;
    if (spare.empty()) {
      ctx->requests.tooltips.emplace_back(text);
    } else {
      ctx->requests.tooltips.push_back(std::move(spare.back()));
      spare.pop_back();
      ctx->requests.tooltips.back().assign(text);
    }
  }
  return *this;
}

// --- nested regions -----------------------------------------------------------

Ui Ui::child(const Rect& rect, std::string_view name, Layout layout) {
  // The copy keeps the window, the enabled state and the spacing. The parent's cursor does not
  // move, so a caller that wants the space reserved does that itself. Ids come from `name`: two
  // children of one region with the same name get the same automatic ids.
  Ui u = *this;
  u.max_rect_ = rect;
  u.min_rect_ = Rect::nothing();
  u.grow_cross_ = false;
  u.layout_ = layout;
  u.id_ = id_.with(name);
  u.next_id_ = 0;
  u.painter_ = painter_.with_clip(rect);
  // The cursor starts in the corner the layout runs away from, since place subtracts sizes in the
  // two reversed directions.
  u.cursor_ = layout.main == Direction::RightToLeft ? Vec2{rect.max.x, rect.min.y}
              : layout.main == Direction::BottomUp  ? Vec2{rect.min.x, rect.max.y}
                                                    : rect.min;
  return u;
}

void Ui::scope(Layout layout, FnRef<void(Ui&)> body) {
  // Unlike child, a scope keeps the parent's clip, takes an automatic id and, once the body has
  // run, advances the parent by what was really used.
  Rect avail = available_rect();
  constexpr float row_extent = 20;  // points: one row of plain widgets
  // A row in a column grows with its items; a column in a row takes the
  // rest of the row.
  const bool row = layout.horizontal() && !layout_.horizontal();
  if (row) {
    avail.max.y = avail.min.y + row_extent;
  }
  Ui u = *this;
  u.max_rect_ = avail;
  u.grow_cross_ = row;
  u.min_rect_ = Rect::nothing();
  u.layout_ = layout;
  u.id_ = next_auto_id();
  u.next_id_ = 0;
  u.cursor_ = layout.main == Direction::RightToLeft ? Vec2{avail.max.x, avail.min.y}
              : layout.main == Direction::BottomUp  ? Vec2{avail.min.x, avail.max.y}
                                                    : avail.min;
  body(u);
  if (u.min_rect_.is_positive() || u.min_rect_.width() == 0 || u.min_rect_.height() == 0) {
    // A body that placed nothing must not move the parent. Flat rectangles pass the test above, so
    // an item of zero width or height still counts.
    if (u.min_rect_.min.x <= u.min_rect_.max.x) {
      advance(u.min_rect_);
    }
  }
}

void Ui::scroll_area(std::string_view name, const ScrollSpec& spec, FnRef<void(Ui&)> body) {
  Rect area = spec.size ? place(*spec.size) : available_rect();
  // The parent advances by the visible area before the body runs; however large the content is, it
  // only changes the scroll range.
  advance(area);
  Id sid = id_.with(name);
  ImGui::SetCursorScreenPos(im(area.min));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  if (spec.horizontal) {
    flags |= ImGuiWindowFlags_HorizontalScrollbar;
  }
  if (!spec.vertical) {
    flags |= ImGuiWindowFlags_NoScrollbar;
    if (!spec.horizontal) {
      flags |= ImGuiWindowFlags_NoScrollWithMouse;
    }
  }
  // Zero padding is in force only while the child begins. Popping it before the body lets windows
  // and pop-ups opened inside keep the normal padding.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  bool visible = ImGui::BeginChild(im_id(sid), im(area.size()), false, flags);
  ImGui::PopStyleVar();
  if (visible) {
    ImGuiWindow* cw = ImGui::GetCurrentWindow();
    Vec2 origin = to_vec(ImGui::GetCursorScreenPos());
    Vec2 avail = to_vec(ImGui::GetContentRegionAvail());
    // The inner region is never smaller than the visible area: 300 x 200 visible with a content
    // size of 1000 x 100 gives 1000 x 200.
    Vec2 extent{std::max(avail.x, spec.content_size ? spec.content_size->x : 0.0F),
                std::max(avail.y, spec.content_size ? spec.content_size->y : 0.0F)};
    Ui inner = ctx_->window_ui(cw, Rect::from_min_size(origin, extent), Layout::top_down(), sid);
    inner.enabled_ = enabled_;
    inner.spacing_ = spacing_;
    if (spec.content_size) {
      // Announces the full content size up front, so the scroll range is right even when the body
      // draws only the part in view.
      cw->DC.CursorMaxPos.x = std::max(cw->DC.CursorMaxPos.x, origin.x + spec.content_size->x);
      cw->DC.CursorMaxPos.y = std::max(cw->DC.CursorMaxPos.y, origin.y + spec.content_size->y);
    }
    body(inner);
  }
  // ImGui wants EndChild after BeginChild even when that returned false, so this stays outside the
  // condition.
  ImGui::EndChild();
}

// --- plain toolkit widgets ------------------------------------------------------

void Ui::toolkit_item_begin(Vec2 pos) const {
  ImGui::SetCursorScreenPos(im(pos));
  // Each BeginDisabled needs its EndDisabled: toolkit_item_end does it for most widgets, combo and
  // submenu do it themselves.
  if (!enabled_) {
    ImGui::BeginDisabled();
  }
}

Response Ui::toolkit_item_end(Sense sense, Id id) {
  if (!enabled_) {
    ImGui::EndDisabled();
  }
  Response r;
  // The queries below concern the last ImGui item submitted, so this must be called straight after
  // the widget, before another item is added.
  r.rect = Rect{to_vec(ImGui::GetItemRectMin()), to_vec(ImGui::GetItemRectMax())};
  r.id = id;
  r.sense = sense;
  r.enabled = enabled_;
  r.ctx = ctx_;
  r.hovered = ImGui::IsItemHovered();
  r.pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  r.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) && false;  // set by the caller
  r.has_focus = ImGui::IsItemFocused();
  r.modifiers = ctx_->input.modifiers;
  if (enabled_ && (sense.click || sense.drag))
    ctx_->add_hit(id, r.rect.intersect(painter_.clip_rect()), win(window_), true);
  // The cursor moves past the rectangle ImGui really used, which can differ from the size passed
  // to place.
  advance(r.rect);
  return r;
}

Response Ui::label(std::string_view text) {
  return label_colored(text, enabled_ ? style_text_color() : style_disabled_color(),
                       FontId{13, FontFamily::Proportional});
}

Response Ui::label_colored(std::string_view text, Color color, FontId font) {
  TextJob job{text, font, color};
  // Measured and painted from the same job, so the reserved rectangle fits the text.
  Vec2 size = painter_.measure(job);
  Response r = allocate(size, Sense::hover());
  painter_.text(r.rect.min, Align2::left_top(), job);
  describe(r, AccessRole::Label, text);
  return r;
}

Response Ui::heading(std::string_view text) {
  return label_colored(text, style_text_color(), FontId{16, FontFamily::SemiBold});
}

Response Ui::button(std::string_view text) {
  Id id = next_auto_id();
  const ImGuiStyle& st = ImGui::GetStyle();
  // The size is worked out beforehand because place needs it to align the item: a text 40 wide
  // with a padding of 8 gives 56. The `true` leaves out whatever follows a ## in the text, as
  // ImGui does when it draws the label.
  ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true);
  Vec2 size{ts.x + st.FramePadding.x * 2, ts.y + st.FramePadding.y * 2};
  Rect r = place(size);
  toolkit_item_begin(r.min);
  // ImGui derives its item ids from the label, so two buttons with the same text would clash
  // without a pushed id of their own.
  ImGui::PushID(static_cast<int>(im_id(id)));
  const char* label = cstr(text);
  bool pressed = ImGui::Button(label, im(size));
  ImGui::PopID();
  Response resp = toolkit_item_end(Sense::click_only(), id);
  resp.clicked = pressed;
  describe(resp, AccessRole::Button, text);
  return resp;
}

Response Ui::selectable_label(bool selected, std::string_view text) {
  Id id = next_auto_id();
  ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true);
  const ImGuiStyle& st = ImGui::GetStyle();
  Vec2 size{ts.x + st.FramePadding.x * 2, ts.y + st.FramePadding.y * 2};
  Rect r = place(size);
  toolkit_item_begin(r.min);
  ImGui::PushID(static_cast<int>(im_id(id)));
  const char* label = cstr(text);
  // `selected` only sets the look; the caller changes its own state when the response says
  // clicked. The node below therefore still shows the state before the click.
  bool pressed = ImGui::Selectable(label, selected, ImGuiSelectableFlags_None, im(size));
  ImGui::PopID();
  Response resp = toolkit_item_end(Sense::click_only(), id);
  resp.clicked = pressed;
  describe(resp, AccessRole::Button, text, std::nullopt, selected);
  return resp;
}

Response Ui::checkbox(bool& value, std::string_view text) {
  Id id = next_auto_id();
  const ImGuiStyle& st = ImGui::GetStyle();
  ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true);
  float square = ImGui::GetFrameHeight();
  // An empty text takes neither its width nor the gap, leaving just the square.
  Vec2 size{square + (ts.x > 0 ? st.ItemInnerSpacing.x + ts.x : 0), square};
  Rect r = place(size);
  toolkit_item_begin(r.min);
  ImGui::PushID(static_cast<int>(im_id(id)));
  const char* label = cstr(text);
  // ImGui flips `value` during this call, so the node written further down already has the new
  // state.
  bool pressed = ImGui::Checkbox(label, &value);
  ImGui::PopID();
  Response resp = toolkit_item_end(Sense::click_only(), id);
  resp.clicked = pressed;
  resp.changed = pressed;
  describe(resp, AccessRole::CheckBox, text, std::nullopt, value);
  return resp;
}

Response Ui::radio(bool selected, std::string_view text) {
  Id id = next_auto_id();
  const ImGuiStyle& st = ImGui::GetStyle();
  ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true);
  float square = ImGui::GetFrameHeight();
  Vec2 size{square + (ts.x > 0 ? st.ItemInnerSpacing.x + ts.x : 0), square};
  Rect r = place(size);
  toolkit_item_begin(r.min);
  ImGui::PushID(static_cast<int>(im_id(id)));
  const char* label = cstr(text);
  // Nothing is written back: the caller stores the choice when `clicked` is set.
  bool pressed = ImGui::RadioButton(label, selected);
  ImGui::PopID();
  Response resp = toolkit_item_end(Sense::click_only(), id);
  resp.clicked = pressed;
  describe(resp, AccessRole::Button, text, std::nullopt, selected);
  return resp;
}

namespace {
constexpr float stock_field_width = 180;  // points, the field part of stock sliders
}

Response Ui::slider(std::string_view text, float& value, float min, float max, const char* format) {
  Id id = next_auto_id();
  const ImGuiStyle& st = ImGui::GetStyle();
  ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true);
  Vec2 size{stock_field_width + (ts.x > 0 ? st.ItemInnerSpacing.x + ts.x : 0),
            ImGui::GetFrameHeight()};
  Rect r = place(size);
  toolkit_item_begin(r.min);
  ImGui::PushID(static_cast<int>(im_id(id)));
  ImGui::SetNextItemWidth(stock_field_width);
  const char* label = cstr(text);
  bool changed = ImGui::SliderFloat(label, &value, min, max, format);
  ImGui::PopID();
  Response resp = toolkit_item_end(Sense::click_and_drag(), id);
  resp.changed = changed;
  // True in the one frame in which an edit ends, and only if the value was changed during it.
  // Still refers to the slider, because advance and describe submit no ImGui item.
  resp.drag_stopped = ImGui::IsItemDeactivatedAfterEdit();
  describe(resp, AccessRole::Slider, text, value);
  return resp;
}

Response Ui::drag_value(std::string_view text, float& value, float speed, float min, float max,
                        const char* format) {
  Id id = next_auto_id();
  const ImGuiStyle& st = ImGui::GetStyle();
  ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true);
  Vec2 size{stock_field_width + (ts.x > 0 ? st.ItemInnerSpacing.x + ts.x : 0),
            ImGui::GetFrameHeight()};
  Rect r = place(size);
  toolkit_item_begin(r.min);
  ImGui::PushID(static_cast<int>(im_id(id)));
  ImGui::SetNextItemWidth(stock_field_width);
  const char* label = cstr(text);
  // `speed` is the change in value for each pixel the pointer is dragged.
  bool changed = ImGui::DragFloat(label, &value, speed, min, max, format);
  ImGui::PopID();
  Response resp = toolkit_item_end(Sense::click_and_drag(), id);
  resp.changed = changed;
  resp.drag_stopped = ImGui::IsItemDeactivatedAfterEdit();
  describe(resp, AccessRole::Slider, text, value);
  return resp;
}

void Ui::focus_next_text_edit() {
  // A one-time request that the next text_edit takes and clears; text_edit_multiline does not look
  // at it.
  ctx_->text_focus_next = true;
}

Response Ui::text_edit(std::string& text, float width, std::string_view hint) {
  Id id = next_auto_id();
  Vec2 size{width, ImGui::GetFrameHeight()};
  Rect r = place(size);
  toolkit_item_begin(r.min);
  ImGui::PushID(static_cast<int>(im_id(id)));
  ImGui::SetNextItemWidth(width);
  if (ctx_->text_focus_next) {
    ctx_->text_focus_next = false;
    // Applies to the item submitted next, so it has to come before the input call.
    ImGui::SetKeyboardFocusHere();
  }
  bool changed = false;
  if (hint.empty()) {
    // The part of a label after ## is not displayed, and the pushed id keeps fields sharing this
    // label apart. This overload from imgui_stdlib resizes the string as the user types.
    changed = ImGui::InputText("##text", &text);
  } else {
    const char* h = cstr(hint);
    changed = ImGui::InputTextWithHint("##text", h, &text);
  }
  ImGui::PopID();
  Response resp = toolkit_item_end(Sense::click_only(), id);
  resp.changed = changed;
  // Replaces the value from toolkit_item_end: for a text field, focus means that it is being
  // edited, not merely selected by keyboard navigation.
  resp.has_focus = ImGui::IsItemActive();
  describe(resp, AccessRole::TextInput, text);
  return resp;
}

Response Ui::text_edit_multiline(std::string& text, Vec2 size) {
  Id id = next_auto_id();
  Rect r = place(size);
  toolkit_item_begin(r.min);
  ImGui::PushID(static_cast<int>(im_id(id)));
  bool changed = ImGui::InputTextMultiline("##text", &text, im(size));
  ImGui::PopID();
  Response resp = toolkit_item_end(Sense::click_only(), id);
  resp.changed = changed;
  resp.has_focus = ImGui::IsItemActive();
  describe(resp, AccessRole::TextInput, text);
  return resp;
}

bool Ui::combo(std::string_view label, std::string_view shown, float width, FnRef<void(Ui&)> body) {
  Id id = next_auto_id();
  const ImGuiStyle& st = ImGui::GetStyle();
  ImVec2 ts = ImGui::CalcTextSize(label.data(), label.data() + label.size(), true);
  Vec2 size{width + (ts.x > 0 ? st.ItemInnerSpacing.x + ts.x : 0), ImGui::GetFrameHeight()};
  Rect r = place(size);
  toolkit_item_begin(r.min);
  ImGui::PushID(static_cast<int>(im_id(id)));
  ImGui::SetNextItemWidth(width);
  const char* l = cstr(label);
  const char* s = cstr(shown);
  bool open = ImGui::BeginCombo(l, s);
  if (open) {
    ImGuiWindow* pw = ImGui::GetCurrentWindow();
    ctx_->add_shadow(pw, ImGui::GetStyle().PopupRounding, popup_shadow_offset, popup_shadow_blur);
    Vec2 origin = to_vec(ImGui::GetCursorScreenPos());
    // The height of 1e6 just gives the column room to run; the pop-up takes its real size from the
    // items that advance reports to it.
    Ui inner = ctx_->window_ui(pw, Rect::from_min_size(origin, {std::max(width, 60.0F), 1e6F}),
                               Layout::top_down(), id.with("combo"));
    body(inner);
    // EndCombo belongs only to a BeginCombo that returned true, unlike EndChild and End.
    ImGui::EndCombo();
  }
  ImGui::PopID();
  // The combo's own item is the last one submitted in this window.
  if (!enabled_) {
    ImGui::EndDisabled();
  }
  Response resp;
  resp.rect = r;
  resp.id = id;
  resp.ctx = ctx_;
  resp.enabled = enabled_;
  advance(r);
  describe(resp, AccessRole::ComboBox, label);
  // The body's nodes come before this one, so the last node is the combo's own, written by
  // describe just above. A label "Rate" showing "48000" reads "Rate: 48000".
  ctx_->nodes[ctx_->node_count - 1].label.append(": ").append(shown);
  return open;
}

void Ui::separator() {
  // The line runs across the flow: one point wide and as high as the region in a row, one point
  // high and as wide as the region in a column.
  float w = layout_.horizontal() ? 1.0F : max_rect_.width();
  float h = layout_.horizontal() ? max_rect_.height() : 1.0F;
  Rect r = allocate_space({w, h});
  Color c = detail::from_im_color(ImGui::GetColorU32(ImGuiCol_Separator));
  painter_.rect_filled(r, 0, c);
}

void Ui::menu_bar(FnRef<void(Ui&)> body) {
  std::optional<Id> outer = ctx_->menu_bar;
  auto row = [&](Ui& u) {
    // menu_button finds its bar through this field. It is set only while the body runs and then
    // put back, so buttons after the bar, or in an enclosing one, see the right value.
    ctx_->menu_bar = u.id();
    body(u);
    ctx_->menu_bar = outer;
  };
  scope(Layout::left_to_right(Align::Center), row);
}

Response Ui::menu_button(std::string_view text, FnRef<void(Ui&)> body) {
  Response r = button(text);
  Id pid = r.id.with("menu");
  std::optional<Id> bar = ctx_->menu_bar;
  if (bar) {
    Memory& mem = ctx_->memory;
    const Id key = bar->with("open");
    // The entry keeps the last menu shown even after that has closed, so IsPopupOpen has to
    // confirm it is still up before pointing at a neighbour switches menus.
    const Id* open = mem.get<Id>(key);
    bool other_open = open != nullptr && !(*open == pid) &&
                      ImGui::IsPopupOpen(im_id(*open), ImGuiPopupFlags_None);
    // The open menu blocks hovering its bar; the pointer over the button counts.
    bool pointed = ImGui::IsMouseHoveringRect(im(r.rect.min), im(r.rect.max));
    if (pointed && other_open) {
      ImGui::OpenPopupEx(im_id(pid));  // replaces the other menu of the bar
    }
  }
  if (r.clicked) {
    if (ImGui::IsPopupOpen(im_id(pid), ImGuiPopupFlags_None)) {
      // A second click on the button closes its menu. Closing goes down to the pop-ups being drawn
      // right now: from a plain window that is level 0, while from inside a pop-up the enclosing
      // one stays open.
      ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
    } else {
      ImGui::OpenPopupEx(im_id(pid));
    }
  }
  // popup_below has to stand first: it draws the menu, and with `bar` in front a button outside a
  // menu bar would never show one.
  if (popup_below(pid, r.rect, body) && bar) {
    ctx_->memory.put(bar->with("open"), pid);
  }
  return r;
}

bool Ui::menu_item(std::string_view text, std::string_view shortcut, bool checked, bool enabled) {
  Id id = next_auto_id();
  toolkit_item_begin(menu_row_origin(cursor_));
  ImGui::PushID(static_cast<int>(im_id(id)));
  const char* t = cstr(text);
  const char* s = cstr(shortcut);
  // A null shortcut draws no shortcut text. The row is usable only if both the item and its region
  // are enabled.
  bool chosen = ImGui::MenuItem(t, shortcut.empty() ? nullptr : s, checked, enabled && enabled_);
  ImGui::PopID();
  Response resp = toolkit_item_end(Sense::click_only(), id);
  resp.clicked = chosen;
  resp.enabled = enabled && enabled_;
  describe(resp, AccessRole::MenuItem, text, std::nullopt,
           checked ? std::optional<bool>(true) : std::nullopt);
  // describe copies the region's enabled state, so an item disabled on its own is corrected here.
  ctx_->nodes[ctx_->node_count - 1].enabled = enabled && enabled_;
  return chosen;
}

bool Ui::submenu(std::string_view text, FnRef<void(Ui&)> body, bool enabled) {
  Id id = next_auto_id();
  toolkit_item_begin(menu_row_origin(cursor_));
  ImGui::PushID(static_cast<int>(im_id(id)));
  const char* t = cstr(text);
  bool open = ImGui::BeginMenu(t, enabled && enabled_);
  if (open) {
    ImGuiWindow* pw = ImGui::GetCurrentWindow();
    ctx_->add_shadow(pw, ImGui::GetStyle().PopupRounding, popup_shadow_offset, popup_shadow_blur);
    Vec2 origin = to_vec(ImGui::GetCursorScreenPos());
    Ui inner = ctx_->window_ui(pw, Rect::from_min_size(origin, {std::max(120.0F, 0.0F), 1e6F}),
                               Layout::top_down(), id.with("submenu"));
    // No gap between entries, since each menu row already contains its share of the spacing.
    inner.spacing_ = {8, 0};
    body(inner);
    ImGui::EndMenu();
  }
  ImGui::PopID();
  if (!enabled_) {
    ImGui::EndDisabled();
  }
  Response resp;
  resp.rect = Rect{to_vec(ImGui::GetItemRectMin()), to_vec(ImGui::GetItemRectMax())};
  resp.id = id;
  resp.ctx = ctx_;
  advance(resp.rect);
  describe(resp, AccessRole::Menu, text);
  return open;
}

void Ui::close_menu() {
  // Acts on the pop-up being drawn, so it has to be called from within a menu's body.
  ImGui::CloseCurrentPopup();
}

// --- pop-ups and windows ----------------------------------------------------------

void Ui::open_popup(Id id) {
  // The id is used as given, not hashed with ImGui's id stack, so a pop-up may be opened in one
  // place and drawn by popup_below in another.
  ImGui::OpenPopupEx(im_id(id));
}

bool Ui::is_popup_open(Id id) const {
  return ImGui::IsPopupOpen(im_id(id), ImGuiPopupFlags_None);
}

bool Ui::popup_below(Id id, const Rect& anchor, FnRef<void(Ui&)> body) {
  // Has to be called each frame while the pop-up should show; when it is closed this returns early
  // without running the body.
  if (!ImGui::IsPopupOpen(im_id(id), ImGuiPopupFlags_None)) {
    return false;
  }
  // Placed 2 points under the anchor when it appears and not again, so it does not follow an
  // anchor that moves while it is open.
  ImGui::SetNextWindowPos(ImVec2(anchor.min.x, anchor.max.y + 2), ImGuiCond_Appearing);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::BeginPopupEx(im_id(id), flags)) {
    // ImGui has already cleaned up when BeginPopupEx returns false; calling EndPopup then would be
    // an error.
    return false;
  }
  ImGuiWindow* pw = ImGui::GetCurrentWindow();
  ctx_->add_shadow(pw, ImGui::GetStyle().PopupRounding, popup_shadow_offset, popup_shadow_blur);
  Vec2 origin = to_vec(ImGui::GetCursorScreenPos());
  // Menus lay out top-down; their width follows the widest entry.
  Ui inner =
      ctx_->window_ui(pw, Rect::from_min_size(origin, {std::max(120.0F, anchor.width()), 1e6F}),
                      Layout::top_down(), id);
  inner.spacing_ = {8, 0};
  body(inner);
  ImGui::EndPopup();
  return true;
}

void Response::context_menu(FnRef<void(Ui&)> body) const {
  if (ctx == nullptr) {
    return;
  }
  ImGuiID pid = im_id(id.with("context"));
  // The click only opens the menu; drawing it happens below in this and later frames, so
  // context_menu must be called each frame, not just when a click is seen.
  if (secondary_clicked) {
    ImGui::OpenPopupEx(pid);
  }
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::IsPopupOpen(pid, ImGuiPopupFlags_None) || !ImGui::BeginPopupEx(pid, flags)) {
    return;
  }
  ImGuiWindow* pw = ImGui::GetCurrentWindow();
  ctx->add_shadow(pw, ImGui::GetStyle().PopupRounding, popup_shadow_offset, popup_shadow_blur);
  Vec2 origin = to_vec(ImGui::GetCursorScreenPos());
  Ui inner = ctx->window_ui(pw, Rect::from_min_size(origin, {120.0F, 1e6F}), Layout::top_down(),
                            id.with("context"));
  inner.set_item_spacing({8, 0});
  body(inner);
  ImGui::EndPopup();
}

bool Ui::window(const WindowSpec& spec, FnRef<void(Ui&)> body) {
  const char* title = cstr(spec.title);
  if (spec.default_pos) {
    ImGui::SetNextWindowPos(im(*spec.default_pos), ImGuiCond_FirstUseEver);
  }
  if (spec.fixed_pos) {
    // Set after default_pos on purpose: the later call replaces the earlier one, so a fixed
    // position wins when both are given.
    ImGui::SetNextWindowPos(im(*spec.fixed_pos), ImGuiCond_Always);
  }
  if (spec.default_size) {
    ImGui::SetNextWindowSize(im(*spec.default_size), ImGuiCond_FirstUseEver);
  }
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings;
  if (!spec.collapsible) {
    flags |= ImGuiWindowFlags_NoCollapse;
  }
  if (!spec.resizable) {
    flags |= ImGuiWindowFlags_NoResize;
  }
  if (!spec.title_bar) {
    flags |= ImGuiWindowFlags_NoTitleBar;
  }
  if (spec.auto_resize) {
    flags |= ImGuiWindowFlags_AlwaysAutoResize;
  }
  // With a non-null `open` ImGui shows a close button and sets the bool to false when it is used;
  // the caller then stops calling window.
  bool visible = ImGui::Begin(title, spec.open, flags);
  if (visible) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ctx_->add_shadow(w, ImGui::GetStyle().WindowRounding, window_shadow_offset, window_shadow_blur);
    Vec2 origin = to_vec(ImGui::GetCursorScreenPos());
    Vec2 avail = to_vec(ImGui::GetContentRegionAvail());
    Ui inner = ctx_->window_ui(
        w, Rect::from_min_size(origin, {std::max(avail.x, 1.0F), std::max(avail.y, 1.0F)}),
        Layout::top_down(), Id::from(spec.title));
    inner.spacing_ = spacing_;
    // Pushed before the body so the window's node precedes those of its widgets. The reference is
    // not used after the body, which may push more nodes.
    AccessNode& n = ctx_->push_node();
    n.id = inner.id_;
    n.role = AccessRole::Window;
    n.label.assign(spec.title);
    n.rect = Rect{to_vec(w->Pos), to_vec(w->Pos) + to_vec(w->Size)};
    body(inner);
  }
  // End is due even when Begin returned false for a collapsed window.
  ImGui::End();
  return visible;
}

}  // namespace nv::ui
