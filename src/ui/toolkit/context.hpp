#pragma once
// The GUI context: one per editor window. It owns the GUI toolkit's context
// (Dear ImGui), the embedded fonts, the per-widget memory and the frame's
// outputs. A frame is
//
//   FrameInput in  ->  run_frame(in, draw)  ->  FrameOutput
//
// where `draw(Ui& root)` is the editor's frame (or a single view in a test).
// The same code runs headless (tests, benchmarks: no GPU, the font atlas is
// built but nothing is rendered) and in a window (the window glue then
// renders the frame with GlRenderer, see gl_renderer.hpp).
//
// With `record` on, every Painter shape of the frame is also kept in
// FrameOutput::shapes; the accessibility nodes and requests are always kept.
//
// Thread safety: a Context and everything it hands out belong to the thread
// that made it. Two Contexts may live side by side (the toolkit context is
// switched in and out around every call).

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/toolkit/input.hpp"
#include "ui/toolkit/shapes.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

enum class CursorIcon : std::uint8_t {
  Default,
  PointingHand,
  ResizeHorizontal,
  ResizeVertical,
  Text,
  Grab,
  Grabbing,
  Crosshair,
  NotAllowed
};

// The keys views took from a frame's events as their own (a focused strip's
// arrows, the tempo pane's Ctrl+A under the pointer), and whether they took
// typed text: the editor's shortcuts leave those keys alone, and a plug-in
// window keeps them from its host. A view claims a key in the frame that
// reads it, and only the keys it reads; others stay free. A key already
// claimed this frame is no longer free for a view drawn later.
struct KeyClaims {
  std::array<bool, static_cast<std::size_t>(Key::Count)> keys{};
  bool text = false;  // typed text was taken

  void claim(Key key) {
    if (key != Key::None && key < Key::Count) keys[static_cast<std::size_t>(key)] = true;
  }
  bool claimed(Key key) const {
    return key != Key::None && key < Key::Count && keys[static_cast<std::size_t>(key)];
  }
  void clear() {
    keys.fill(false);
    text = false;
  }
};

// What a frame asks of its window besides pixels.
struct FrameRequests {
  CursorIcon cursor = CursorIcon::Default;
  std::optional<double> repaint_after;  // seconds; 0 = as soon as possible
  std::string copied_text;              // for the clipboard, when not empty
  bool wants_keyboard = false;          // a text field has keyboard focus
  bool holds_focus = false;  // a widget holds the keyboard focus (every key may be its own)
  std::vector<std::string> tooltips;  // hover texts shown this frame
  // The keys views read from this frame's events as their own; see KeyClaims.
  KeyClaims claimed_keys;
};

struct FrameOutput {
  const ShapeList* shapes = nullptr;         // when recording
  std::span<const AccessNode> access_nodes;  // in the order widgets described themselves
  const FrameRequests* requests = nullptr;

  // Test helpers.
  const AccessNode* node(std::string_view label) const;
  std::vector<const AccessNode*> nodes_of(AccessRole role) const;
};

// Typed values kept by id for as long as the context lives (widget drag
// values, the palette, install flags). Not saved anywhere.
class Memory {
 public:
  template <class T>
  T* get(Id id) {
    auto it = values_.find(id.value);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  const T* get(Id id) const {
    auto it = values_.find(id.value);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  void put(Id id, T value) {
    auto it = values_.find(id.value);
    if (it != values_.end()) {
      if (T* slot = std::any_cast<T>(&it->second)) {
        *slot = std::move(value);
        return;
      }
      it->second = std::move(value);
      return;
    }
    values_.emplace(id.value, std::move(value));
  }
  void remove(Id id) { values_.erase(id.value); }

 private:
  std::unordered_map<std::uint64_t, std::any> values_;
};

// The pointer and keys of the current frame, as widgets read them.
struct InputState {
  std::optional<Vec2> pointer;       // none when the pointer is outside the window
  Vec2 pointer_delta;                // movement since the last frame
  std::optional<Vec2> press_origin;  // of the button held now
  bool down[3] = {false, false, false};
  bool pressed[3] = {false, false, false};   // went down this frame
  bool released[3] = {false, false, false};  // went up this frame
  Modifiers modifiers;
  Vec2 wheel;
  double time = 0;
  float dt = 0;
  std::span<const InputEvent> events;  // this frame's events in order
  std::span<const std::string> dropped_files;
  std::array<bool, static_cast<std::size_t>(Key::Count)> keys_down{};
  // The window lost the focus this frame: every button and key held was let
  // go, as no release of them will come (a release so made is no click).
  bool focus_lost = false;

  bool key_pressed(Key key) const;  // went down this frame (repeats included)
  bool key_down(Key key) const;
  bool any_event() const { return !events.empty(); }
};

// The baked font atlas, for checks that the fonts rasterised: one coverage
// byte per texel, and a glyph's box in texels.
struct FontAtlasView {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> coverage;
};

class Context {
 public:
  struct Options {
    bool record = false;  // keep the frame's shapes in FrameOutput
    // Use the process's shared font atlas (baked once) instead of baking one
    // of its own: for headless contexts. A context that renders to a window
    // keeps its own, since the renderer gives the atlas its texture.
    bool share_fonts = false;
  };
  Context();
  explicit Context(Options options);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // One frame. `draw` is called once with the root region covering the window.
  FrameOutput run_frame(const FrameInput& input, FnRef<void(Ui&)> draw);

  Memory& memory();
  const InputState& input() const;
  FrameRequests& requests();
  void request_repaint();
  void request_repaint_after(double seconds);
  void set_cursor(CursorIcon icon);
  void copy_text(std::string_view text);
  // Where pasting in text fields reads from (the window's clipboard); text
  // fields copy into FrameRequests::copied_text. Without a source, pasting
  // gives back the last text copied in this context.
  void set_clipboard_source(std::function<std::string()> source);
  int frame_number() const;

  // The baked font families; true once the fonts are part of the atlas.
  bool fonts_ready() const;
  FontAtlasView font_atlas();
  // The texels of the glyph that texts of `font` draw for `codepoint`; none
  // when the font has no such glyph.
  std::optional<Rect> glyph_texels(FontId font, char32_t codepoint);

  detail::ContextImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<detail::ContextImpl> impl_;
};

}  // namespace nv::ui
