#pragma once
// A drawing region (Ui): a rectangle with a layout cursor, a Painter, an id
// scope and an enabled flag. Views are functions of (Ui&, their state, the
// read-only project, the frame's command list): they allocate space, sense
// input through Responses, paint, describe themselves to the accessibility
// output, and report what happened by return values, CommandCalls or
// request fields. They never keep a Ui past the call.
//
// Ids: a Ui's widgets get ids from its automatic sequence (the Ui's id and a
// counter), so a widget keeps its identity while the same widgets are drawn
// in the same order each frame. Regions made with `child(rect, "name", ...)`
// have ids from their name, so their widgets' state survives layout changes.
//
// Interaction follows immediate-mode rules: one widget at a time holds the
// pointer (from press to release); a press and a release on the same widget
// without a drag is a click; moving past the drag threshold (6 points) while
// held starts a drag (a widget that senses only drags starts at the press).
// Keyboard focus is one id; Space or Enter on the focused widget is a click
// by keyboard.
//
// Everything here runs on the GUI thread inside Context::run_frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/toolkit/fn_ref.hpp"
#include "ui/toolkit/geometry.hpp"
#include "ui/toolkit/input.hpp"
#include "ui/toolkit/painter.hpp"

namespace nv::ui {

class Context;
class Ui;
namespace detail {
struct ContextImpl;
}

// A 64-bit widget identity; hash combination of texts and numbers.
struct Id {
  std::uint64_t value = 0;

  static Id from(std::string_view text);
  Id with(std::string_view text) const;
  Id with(std::uint64_t n) const;
  constexpr bool operator==(const Id&) const = default;
};

struct Sense {
  bool click = false;
  bool drag = false;
  bool focusable = false;

  static constexpr Sense hover() { return {}; }
  static constexpr Sense click_only() { return {true, false, true}; }
  static constexpr Sense drag_only() { return {false, true, true}; }
  static constexpr Sense click_and_drag() { return {true, true, true}; }
};

// The toolkit's interaction record of one widget in one frame.
struct Response {
  Rect rect;
  Id id;
  Sense sense;
  bool enabled = true;
  bool hovered = false;
  bool pressed = false;  // a pointer button is held down on it
  bool clicked = false;  // primary click
  bool secondary_clicked = false;
  bool middle_clicked = false;
  bool clicked_by_keyboard = false;  // focused and activated with Space or Enter
  bool double_clicked = false;       // primary, on the second press
  bool triple_clicked = false;
  bool drag_started = false;
  bool dragged = false;
  bool drag_stopped = false;
  bool changed = false;  // set by editing widgets when their value moved
  bool has_focus = false;
  bool gained_focus = false;
  std::optional<Vec2> interact_pointer_pos;  // where the pointer is while interacting
  std::optional<Vec2> press_origin;          // where the holding press began
  Vec2 drag_delta;                           // pointer movement this frame while dragged
  Vec2 wheel;           // wheel turned over it this frame (notches; positive y away from the user)
  Modifiers modifiers;  // held during this frame
  PointerButton button = PointerButton::Primary;  // the button that pressed it

  // Primary click or click by keyboard: the widgets' "clicked".
  bool activated() const { return clicked || clicked_by_keyboard; }

  // A hover text shown as the toolkit's tooltip while hovered.
  const Response& on_hover_text(std::string_view text) const;
  // A menu opened by a secondary click on the widget; `body` draws its items.
  void context_menu(FnRef<void(Ui&)> body) const;

  detail::ContextImpl* ctx = nullptr;
};

enum class AccessRole : std::uint8_t {
  Label,
  Button,
  CheckBox,
  Slider,
  TextInput,
  ComboBox,
  MenuItem,
  Menu,
  Window,
  ScrollArea,
  Image,
};
const char* role_name(AccessRole role);

enum class AccessEvent : std::uint8_t {
  None,
  Click,
  DoubleClick,
  TripleClick,
  Focus,
  ValueChanged
};

// One entry of the per-frame accessibility output.
struct AccessNode {
  Id id;
  AccessRole role = AccessRole::Label;
  std::string label;
  std::optional<double> value;  // sliders
  std::optional<bool> toggled;  // check boxes and toggles: on; segments and tools: selected
  bool enabled = true;
  Rect rect;
  AccessEvent event = AccessEvent::None;
};

enum class Direction : std::uint8_t { LeftToRight, RightToLeft, TopDown, BottomUp };

struct Layout {
  Direction main = Direction::TopDown;
  Align cross = Align::Min;
  bool cross_justify = false;  // items take the whole cross extent

  static constexpr Layout top_down(Align cross = Align::Min) { return {Direction::TopDown, cross}; }
  static constexpr Layout left_to_right(Align cross = Align::Center) {
    return {Direction::LeftToRight, cross};
  }
  static constexpr Layout right_to_left(Align cross = Align::Center) {
    return {Direction::RightToLeft, cross};
  }
  bool horizontal() const {
    return main == Direction::LeftToRight || main == Direction::RightToLeft;
  }
};

struct WindowSpec {
  std::string_view title;
  bool* open = nullptr;  // a close box bound to this flag; none when null
  bool collapsible = true;
  bool resizable = true;
  bool title_bar = true;
  bool auto_resize = false;
  std::optional<Vec2> default_pos{};
  std::optional<Vec2> default_size{};
  std::optional<Vec2> fixed_pos{};
};

struct ScrollSpec {
  bool horizontal = false;
  bool vertical = true;
  std::optional<Vec2> size{};          // the area's size; the rest of the region when absent
  std::optional<Vec2> content_size{};  // a content at least this large
};

class Ui {
 public:
  // --- region ------------------------------------------------------------
  Rect max_rect() const { return max_rect_; }
  // The space left for the next items in the layout direction.
  Rect available_rect() const;
  Vec2 available_size() const { return available_rect().size(); }
  // The rectangle all items so far cover.
  Rect min_rect() const { return min_rect_; }
  Vec2 cursor() const { return cursor_; }
  void set_cursor(Vec2 p) { cursor_ = p; }
  void add_space(float points);
  Vec2 item_spacing() const { return spacing_; }
  void set_item_spacing(Vec2 s) { spacing_ = s; }
  const Layout& layout() const { return layout_; }
  Id id() const { return id_; }
  Id next_auto_id();
  bool is_enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = enabled_ && on; }
  const Painter& painter() const { return painter_; }
  Context& context() const;

  // --- allocation and sensing ---------------------------------------------
  // Takes exactly `size` at the cursor (aligned on the cross axis by the
  // layout) and senses it under the next automatic id.
  Response allocate(Vec2 size, Sense sense);
  // Takes exactly `size` without sensing; returns the rectangle.
  Rect allocate_space(Vec2 size);
  // Senses a rectangle that was allocated already (or lies anywhere).
  Response interact(const Rect& rect, Id id, Sense sense);
  // Publishes a widget description, with the event the response implies
  // (click, double click, triple click, focus, value change, or none).
  void describe(const Response& r, AccessRole role, std::string_view label,
                std::optional<double> value = {}, std::optional<bool> toggled = {});
  void request_focus(Id id);
  bool has_focus(Id id) const;

  // --- nested regions ------------------------------------------------------
  // A child region placed exactly at `rect`, ids from `name`, clipped to rect.
  Ui child(const Rect& rect, std::string_view name, Layout layout);
  // A child region at the cursor laying out in `layout`; afterwards the
  // parent advances by the space the child used.
  void scope(Layout layout, FnRef<void(Ui&)> body);
  void horizontal(FnRef<void(Ui&)> body) { scope(Layout::left_to_right(Align::Center), body); }
  void vertical(FnRef<void(Ui&)> body) { scope(Layout::top_down(), body); }
  // A clipped, scrollable area.
  void scroll_area(std::string_view name, const ScrollSpec& spec, FnRef<void(Ui&)> body);

  // --- plain toolkit widgets (drawn with the toolkit's look) ---------------
  Response label(std::string_view text);
  Response label_colored(std::string_view text, Color color, FontId font);
  Response heading(std::string_view text);
  Response button(std::string_view text);
  Response selectable_label(bool selected, std::string_view text);
  Response checkbox(bool& value, std::string_view text);
  Response radio(bool selected, std::string_view text);
  // A stock slider over [min, max]; `format` is printf-style ("%.0f").
  Response slider(std::string_view text, float& value, float min, float max,
                  const char* format = "%.3f");
  Response drag_value(std::string_view text, float& value, float speed, float min, float max,
                      const char* format = "%.3f");
  Response text_edit(std::string& text, float width, std::string_view hint = {});
  // The next text field drawn (in any region) takes the keyboard focus.
  void focus_next_text_edit();
  Response text_edit_multiline(std::string& text, Vec2 size);
  // A drop-down list; `body` draws its entries (selectable_label), returns
  // whether it was open this frame.
  bool combo(std::string_view label, std::string_view shown, float width, FnRef<void(Ui&)> body);
  void separator();
  // A row of menu buttons that behaves as a menu bar: while one of its
  // menus is open, pointing at another button opens that one instead.
  void menu_bar(FnRef<void(Ui&)> body);
  // A button that opens a drop-down menu below itself.
  Response menu_button(std::string_view text, FnRef<void(Ui&)> body);
  // Inside a menu: an entry (returns true when chosen; the menu closes), a
  // submenu, and closing the menu from an entry drawn otherwise.
  bool menu_item(std::string_view text, std::string_view shortcut = {}, bool checked = false,
                 bool enabled = true);
  bool submenu(std::string_view text, FnRef<void(Ui&)> body, bool enabled = true);
  void close_menu();

  // --- pop-ups and windows ------------------------------------------------
  void open_popup(Id id);
  bool is_popup_open(Id id) const;
  // A pop-up below `anchor` while open; returns whether it is open.
  bool popup_below(Id id, const Rect& anchor, FnRef<void(Ui&)> body);
  // A floating window; `body` draws its content. Returns false when the
  // window is collapsed or closed.
  bool window(const WindowSpec& spec, FnRef<void(Ui&)> body);

 private:
  friend struct detail::ContextImpl;
  friend class Context;
  Ui() = default;
  Rect place(Vec2 size);
  void advance(const Rect& placed);
  void toolkit_item_begin(Vec2 pos) const;
  Response toolkit_item_end(Sense sense, Id id);

  detail::ContextImpl* ctx_ = nullptr;
  Rect max_rect_;
  Rect min_rect_ = Rect::nothing();
  Vec2 cursor_;
  Vec2 spacing_{8, 6};
  Layout layout_;
  Id id_;
  std::uint64_t next_id_ = 0;
  bool enabled_ = true;
  // A row laid out at the cursor: its cross extent starts at one row and
  // grows to the tallest item, which centred items then share.
  bool grow_cross_ = false;
  Painter painter_;
  void* window_ = nullptr;  // the toolkit window this region draws in
};

}  // namespace nv::ui
