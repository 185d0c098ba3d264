/*
 * Runs a window's frames on top of its own ImGui context. A frame turns the host's events into
 * input state, decides which widget owns a new press, lets the caller draw into a root window as
 * large as the screen, and returns the shapes, access nodes and requests gathered meanwhile. Hit
 * areas recorded in one frame decide the presses of the next, since the owner must be known before
 * anything is drawn. The state lives in ContextImpl, and the returned output points into it, so it
 * has to be read before the next frame starts.
 */
#include "ui/toolkit/context.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "ui/toolkit/detail/context_impl.hpp"
#include "ui/toolkit/detail/embedded_fonts.hpp"

namespace nv::ui {

namespace detail {

// Packs a colour with red in the lowest byte and alpha in the highest. Color holds its channels
// multiplied by alpha while ImGui expects them straight, so they are divided by alpha here; the
// early return for alpha 0 also keeps that division from dividing by zero.
ImU32 im_color(Color c) {
  if (c.a == 0) {
    return 0;
  }
  if (c.a == 255) {  // most colours: nothing to divide
    return static_cast<ImU32>(c.r) | (static_cast<ImU32>(c.g) << 8) |
           (static_cast<ImU32>(c.b) << 16) | (ImU32{255} << 24);
  }
  auto straight = [a = c.a](std::uint8_t v) {
    // Adding a / 2 rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128 = 128. The
    // cap matters when a channel is larger than its alpha, which would otherwise spill into the
    // next byte.
    return static_cast<ImU32>(std::min(255, (v * 255 + a / 2) / a));
  };
  return straight(c.r) | (straight(c.g) << 8) | (straight(c.b) << 16) |
         (static_cast<ImU32>(c.a) << 24);
}

// Goes the other way: the three channels are read as an opaque colour, and with_alpha then applies
// the top byte.
Color from_im_color(ImU32 c) {
  Color opaque{static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
               static_cast<std::uint8_t>((c >> 16) & 0xFF), 255};
  return Color::with_alpha(opaque, static_cast<std::uint8_t>(c >> 24));
}

namespace {

// Latin, Latin-1, general punctuation (dashes, ellipsis, bullets), arrows,
// the minus sign, the music signs and the check mark.
const ImWchar glyph_ranges[] = {0x0020, 0x017F, 0x2010, 0x2027, 0x2030, 0x203A,
                                0x2190, 0x2193, 0x2212, 0x2212, 0x2260, 0x2265,
                                0x266D, 0x266F, 0x2713, 0x2713, 0};

}  // namespace

namespace {

// Adds the fonts family by family and, within a family, in the order of baked_sizes. build_fonts
// finds them again by that position, so the two loops must stay in step.
void add_fonts(ImFontAtlas* atlas, float scale) {
  atlas->Clear();
  for (std::size_t family = 0; family < 3; ++family) {
    EmbeddedFont data = embedded_font(static_cast<FontFamily>(family));
    for (float size : baked_sizes) {
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;  // the bytes live in the program image
      config.OversampleH = 2;
      config.OversampleV = 1;
      std::snprintf(config.Name, sizeof(config.Name), "%s %.0f", data.name, size);
      // The toolkit takes a non-const pointer but never writes through it
      // when it does not own the data.
      void* bytes = const_cast<unsigned char*>(data.data);
      // Glyphs are baked in physical pixels: size 13 at scale 2 is rasterised at 26. build_fonts
      // sets the global font scale to 1 / scale, which brings the text back to 13 points.
      atlas->AddFontFromMemoryTTF(bytes, static_cast<int>(data.size), size * scale, &config,
                                  glyph_ranges);
    }
  }
  atlas->Build();
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  // Both texel forms now, so a shared atlas is only read afterwards.
  atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
}

// One atlas per scale for every context that shares fonts (headless ones:
// tests and benchmarks), baked once per process.
}  // namespace

// The lock is held while baking, so two threads asking for the same scale get one atlas. Atlases
// are held by pointer and not removed, so a returned address stays good when the vector grows.
// Scales are matched exactly.
ImFontAtlas* shared_atlas(float scale) {
  static std::mutex guard;
  static std::vector<std::pair<float, std::unique_ptr<ImFontAtlas>>> atlases;
  std::lock_guard lock(guard);
  for (auto& [s, atlas] : atlases) {
    if (s == scale) {
      return atlas.get();
    }
  }
  auto atlas = std::make_unique<ImFontAtlas>();
  add_fonts(atlas.get(), scale);
  atlases.emplace_back(scale, std::move(atlas));
  return atlases.back().second.get();
}

// Needs this context to be ImGui's current one, and must run outside a frame because ImGui locks
// the atlas between NewFrame and the frame's end. With shared fonts only the atlas pointer
// changes; otherwise the context's own atlas is cleared and baked again.
void ContextImpl::build_fonts(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  if (share_fonts) {
    io.Fonts = shared_atlas(scale);
  } else {
    add_fonts(io.Fonts, scale);
  }
  for (std::size_t family = 0; family < 3; ++family) {
    for (std::size_t s = 0; s < baked_sizes.size(); ++s) {
      // Position in the atlas: with N baked sizes, size 2 of family 1 is font N + 2.
      fonts[family][s] = io.Fonts->Fonts[static_cast<int>(family * baked_sizes.size() + s)];
    }
  }
  // Body text of the toolkit's own widgets: the proportional family at 13.
  io.FontDefault = fonts[0][1];
  io.FontGlobalScale = 1.0F / scale;
  baked_scale = scale;
  fonts_built = true;
  font_texture_dirty = true;
}

// Takes the first baked size that is at least the one asked for, so text is scaled down rather
// than up as long as the table rises. Anything above the last size gets the last.
ImFont* ContextImpl::font_for(FontId font) const {
  const auto& family = fonts[static_cast<std::size_t>(font.family)];
  for (std::size_t s = 0; s < baked_sizes.size(); ++s) {
    if (baked_sizes[s] >= font.size) {
      return family[s];
    }
  }
  return family.back();
}

// Rebuilds the frame's input from the host's events and copies it into ImGui's io, so it has to
// run before NewFrame. A press is kept visible for at least one frame: when its release arrives in
// the same frame, the release is held back until the next one. Pressed, released and wheel values
// last one frame, while held buttons and keys carry over.
void ContextImpl::feed_input(const FrameInput& in) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = im(in.screen_size);
  io.DisplayFramebufferScale = ImVec2(in.pixels_per_point, in.pixels_per_point);
  // A negative last_time means no frame has run yet, and a 60 Hz step is assumed. The lower bound
  // covers a clock that stood still or went back, since ImGui requires a positive step.
  double dt = last_time < 0 ? 1.0 / 60.0 : in.time - last_time;
  io.DeltaTime = static_cast<float>(std::max(dt, 1e-4));
  last_time = in.time;

  InputState& st = input;
  Vec2 previous_pointer = pointer.value_or(Vec2{});
  bool had_pointer = pointer.has_value();
  for (int b = 0; b < 3; ++b) {
    st.pressed[b] = false;
    st.released[b] = false;
    // Held-back releases are settled before the new events are read, so a fresh press in this
    // frame can set the button down again.
    if (pending_release[b]) {
      // A press and its release arrived in one frame: the release counts now.
      pending_release[b] = false;
      st.down[b] = false;
      st.released[b] = true;
    }
  }
  for (Key k : pending_key_release) {
    key_down[static_cast<std::size_t>(k)] = false;
  }
  pending_key_release.clear();
  keys_pressed.clear();
  st.wheel = {};
  st.focus_lost = false;
  st.modifiers = in.modifiers;

  std::optional<bool> last_focus;  // the frame's last focus change
  for (const InputEvent& e : in.events) {
    switch (e.kind) {
      case InputEvent::Kind::PointerMoved:
        pointer = e.pos;
        // Stays set when the pointer leaves the window, unlike `pointer`.
        last_seen_pointer = e.pos;
        break;
      case InputEvent::Kind::PointerGone:
        pointer.reset();
        break;
      case InputEvent::Kind::PointerButton: {
        pointer = e.pos;
        last_seen_pointer = e.pos;
        int b = static_cast<int>(e.button);
        st.modifiers = e.modifiers;
        if (e.pressed) {
          st.down[b] = true;
          st.pressed[b] = true;
          st.press_origin = e.pos;
        } else if (st.pressed[b]) {
          pending_release[b] = true;
        } else {
          st.down[b] = false;
          st.released[b] = true;
        }
        break;
      }
      case InputEvent::Kind::Key: {
        st.modifiers = e.modifiers;
        auto k = static_cast<std::size_t>(e.key);
        // Both values fall outside the real keys; Count would index past the named ones.
        if (e.key == Key::None || e.key >= Key::Count) {
          break;
        }
        if (e.pressed) {
          key_down[k] = true;
          keys_pressed.push_back(e.key);
        } else if (std::find(keys_pressed.begin(), keys_pressed.end(), e.key) !=
                   keys_pressed.end()) {
          pending_key_release.push_back(e.key);
        } else {
          key_down[k] = false;
        }
        break;
      }
      case InputEvent::Kind::Text:
        io.AddInputCharactersUTF8(e.text.c_str());
        break;
      case InputEvent::Kind::Wheel:
        st.wheel += e.wheel;
        st.modifiers = e.modifiers;
        break;
      case InputEvent::Kind::WindowFocus:
        io.AddFocusEvent(e.focused);
        last_focus = e.focused;
        break;
    }
  }
  if (last_focus && !*last_focus) {
    // Another window takes the input: whatever is held now is let go here, so
    // a drag ends (where the pointer was last seen) instead of waiting for a
    // release that may never come. A loss the same frame takes back (as a
    // window given the focus by its own click may see) counts for nothing.
    st.focus_lost = true;
    for (int b = 0; b < 3; ++b) {
      // Buttons already waiting for their release are left alone. One pressed in this very frame
      // waits until the next, as with an ordinary release, so widgets see the press first.
      if (!st.down[b] || pending_release[b]) continue;
      if (st.pressed[b]) {
        pending_release[b] = true;
      } else {
        st.down[b] = false;
        st.released[b] = true;
      }
    }
    for (std::size_t k = 0; k < key_down.size(); ++k) {
      if (!key_down[k]) continue;
      const auto key = static_cast<Key>(k);
      if (std::find(keys_pressed.begin(), keys_pressed.end(), key) != keys_pressed.end())
        pending_key_release.push_back(key);
      else
        key_down[k] = false;
    }
  }
  st.pointer = pointer;
  // Zero when the pointer has just appeared or gone, so that re-entering the window does not look
  // like one large movement.
  st.pointer_delta = (pointer && had_pointer) ? *pointer - previous_pointer : Vec2{};
  // The origin outlives the last button by one frame: on the frame of the release, widgets can
  // still ask where the press began.
  if (!st.down[0] && !st.down[1] && !st.down[2] && !st.released[0] && !st.released[1] &&
      !st.released[2]) {
    st.press_origin.reset();
  }
  st.time = in.time;
  st.dt = io.DeltaTime;
  st.events = in.events;
  st.dropped_files = in.dropped_files;

  // ImGui takes -FLT_MAX as "no mouse".
  io.MousePos = pointer ? im(*pointer) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (int b = 0; b < 3; ++b) {
    io.MouseDown[b] = st.down[b];
  }
  io.MouseWheel = st.wheel.y;
  io.MouseWheelH = st.wheel.x;
  io.KeyCtrl = st.modifiers.ctrl;
  io.KeyShift = st.modifiers.shift;
  io.KeyAlt = st.modifiers.alt;
  io.KeySuper = st.modifiers.command;
  // ImGui's key array is indexed by this toolkit's Key numbers; the KeyMap filled in the
  // constructor tells ImGui which is which.
  for (std::size_t k = 0; k < key_down.size(); ++k) {
    io.KeysDown[k] = key_down[k];
  }
  st.keys_down = key_down;
}

// Nodes are reused from frame to frame, and node_count marks how many belong to this one. Only the
// fields below are reset; label and role still hold old values until the caller sets them. Growing
// the list can move it, so the reference must not be kept across another push.
AccessNode& ContextImpl::push_node() {
  if (node_count == nodes.size()) {
    nodes.emplace_back();
  }
  AccessNode& n = nodes[node_count++];
  n.value.reset();
  n.toggled.reset();
  n.event = AccessEvent::None;
  n.enabled = true;
  return n;
}

// Runs after NewFrame, which updates the hovered window, and after the hit lists were swapped. A
// press gets no owner while a widget already holds the pointer, or when no position is known for
// it.
void ContextImpl::choose_press_owner() {
  press_owner.reset();
  const bool any_press = input.pressed[0] || input.pressed[1] || input.pressed[2];
  if (!any_press || active_set) return;
  const std::optional<Vec2> at = input.press_origin ? input.press_origin : input.pointer;
  if (!at) return;
  ImGuiWindow* over = gui->HoveredWindow;
  // Searched from the back, so where two areas overlap the one recorded later wins. Areas in
  // windows other than the hovered one are passed over, which keeps a covered widget from taking
  // the press.
  for (auto it = last_hits.rbegin(); it != last_hits.rend(); ++it) {
    if (it->window == over && it->rect.contains(*at)) {
      press_owner = *it;
      break;
    }
  }
  // The toolkit's own widgets take a press when nothing else holds the
  // pointer: one of ours on top claims it before any of them is drawn.
  if (press_owner && !press_owner->toolkit_item && gui->ActiveId == 0)
    ImGui::SetActiveID(im_id(press_owner->id), press_owner->window);
}

void ContextImpl::end_frame_bookkeeping() {
  if (active_set && !active_seen) {
    // The widget holding the pointer was not drawn this frame.
    active_set = false;
    active_dragging = false;
  }
  bool any_press = input.pressed[0] || input.pressed[1] || input.pressed[2];
  // A press that the focused widget did not claim takes the focus away, unless a widget asked for
  // focus during this same frame. The flags below are then cleared so that the next frame's
  // drawing can raise them afresh.
  if (any_press && focus_set && !press_claimed_by_focus && !focus_requested) {
    focus_set = false;
  }
  focus_requested = false;
  press_claimed_by_focus = false;
  active_seen = false;
}

// Wires a Ui and its painter to an ImGui window. The clip rectangle is copied as it stands now, so
// the window must already have been begun.
Ui ContextImpl::window_ui(ImGuiWindow* window, Rect rect, Layout layout, Id id) {
  Ui ui;
  ui.ctx_ = this;
  ui.window_ = window;
  ui.max_rect_ = rect;
  ui.layout_ = layout;
  ui.id_ = id;
  ui.painter_.impl_ = this;
  ui.painter_.draw_list_ = window->DrawList;
  ui.painter_.layer_ = window->ID;
  ui.painter_.clip_ = Rect{to_vec(window->ClipRect.Min), to_vec(window->ClipRect.Max)};
  // The cursor starts at the corner the layout grows away from, y running downwards: top right for
  // right to left, bottom left for bottom up, otherwise top left.
  ui.cursor_ = layout.main == Direction::RightToLeft ? Vec2{rect.max.x, rect.min.y}
               : layout.main == Direction::BottomUp  ? Vec2{rect.min.x, rect.max.y}
                                                     : rect.min;
  return ui;
}

}  // namespace detail

// Reads the frame's events rather than the held keys, so a key tapped and let go within one frame
// still counts.
bool InputState::key_pressed(Key key) const {
  for (const InputEvent& e : events) {
    if (e.kind == InputEvent::Kind::Key && e.pressed && e.key == key) {
      return true;
    }
  }
  return false;
}

// The bounds check makes a Key value beyond the array read as not held.
bool InputState::key_down(Key key) const {
  auto i = static_cast<std::size_t>(key);
  return i < keys_down.size() && keys_down[i];
}

// Returns the first node with this label, or null. The pointer leads into the context's reused
// nodes and is good only until the next frame.
const AccessNode* FrameOutput::node(std::string_view label) const {
  for (const AccessNode& n : access_nodes) {
    if (n.label == label) {
      return &n;
    }
  }
  return nullptr;
}

std::vector<const AccessNode*> FrameOutput::nodes_of(AccessRole role) const {
  std::vector<const AccessNode*> out;
  for (const AccessNode& n : access_nodes) {
    if (n.role == role) {
      out.push_back(&n);
    }
  }
  return out;
}

Context::Context() : Context(Options{}) {}

// Makes the new ImGui context current only while setting it up, then puts back the previous one,
// so several contexts can live side by side.
Context::Context(Options options) : impl_(std::make_unique<detail::ContextImpl>()) {
  auto& c = *impl_;
  c.owner = this;
  c.record = options.record;
  c.share_fonts = options.share_fonts;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  // ImGui does not own an atlas passed in here and leaves it alone on destruction; given null, it
  // creates and later frees its own.
  c.gui = ImGui::CreateContext(options.share_fonts ? detail::shared_atlas(1.0F) : nullptr);
  ImGui::SetCurrentContext(c.gui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // window positions are not saved between runs
  io.LogFilename = nullptr;
  // Draw lists may pass 65 536 vertices; the OpenGL renderer handles the
  // offsets, and a headless frame renders nothing.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.ConfigWindowsMoveFromTitleBarOnly = true;
  io.MouseDragThreshold = 6;
  io.ClipboardUserData = &c;
  // ImGui takes plain function pointers, so the lambdas capture nothing and reach the context
  // through ClipboardUserData.
  io.SetClipboardTextFn = [](void* user, const char* text) {
    auto* impl = static_cast<detail::ContextImpl*>(user);
    impl->requests.copied_text = text;
    impl->clipboard = text;
  };
  // ImGui receives a bare character pointer, so the text is stored in the context first; a
  // temporary string would be gone by the time it is read.
  io.GetClipboardTextFn = [](void* user) -> const char* {
    auto* impl = static_cast<detail::ContextImpl*>(user);
    if (impl->clipboard_source) {
      impl->clipboard = impl->clipboard_source();
    }
    return impl->clipboard.c_str();
  };
  using K = Key;
  // Stores the toolkit's key number under ImGui's key name, matching the way feed_input fills
  // KeysDown. Both Enter keys share one number, so ImGui cannot tell them apart.
  auto map = [&io](ImGuiKey imkey, K k) { io.KeyMap[imkey] = static_cast<int>(k); };
  map(ImGuiKey_Tab, K::Tab);
  map(ImGuiKey_LeftArrow, K::ArrowLeft);
  map(ImGuiKey_RightArrow, K::ArrowRight);
  map(ImGuiKey_UpArrow, K::ArrowUp);
  map(ImGuiKey_DownArrow, K::ArrowDown);
  map(ImGuiKey_PageUp, K::PageUp);
  map(ImGuiKey_PageDown, K::PageDown);
  map(ImGuiKey_Home, K::Home);
  map(ImGuiKey_End, K::End);
  map(ImGuiKey_Insert, K::Insert);
  map(ImGuiKey_Delete, K::Delete);
  map(ImGuiKey_Backspace, K::Backspace);
  map(ImGuiKey_Space, K::Space);
  map(ImGuiKey_Enter, K::Enter);
  map(ImGuiKey_Escape, K::Escape);
  map(ImGuiKey_KeyPadEnter, K::Enter);
  map(ImGuiKey_A, K::A);
  map(ImGuiKey_C, K::C);
  map(ImGuiKey_V, K::V);
  map(ImGuiKey_X, K::X);
  map(ImGuiKey_Y, K::Y);
  map(ImGuiKey_Z, K::Z);
  c.build_fonts(1.0F);
  ImGui::StyleColorsDark();
  ImGui::SetCurrentContext(previous);
}

// The previously current context is put back, except when it is the one just destroyed.
Context::~Context() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(impl_->gui);
  if (previous != impl_->gui) {
    ImGui::SetCurrentContext(previous);
  }
}

// The order matters: fonts are rebuilt and input is fed before NewFrame, the press owner is chosen
// before `draw`, and shadows go into the root window before it ends. The ImGui context that was
// current before is restored at the end.
FrameOutput Context::run_frame(const FrameInput& input, FnRef<void(Ui&)> draw) {
  auto& c = *impl_;
  c.make_current();
  // A scale of zero or less is ignored and the fonts stay as they are; otherwise they are baked
  // again only when the scale differs from the last one.
  if (input.pixels_per_point > 0 && input.pixels_per_point != c.baked_scale) {
    c.build_fonts(input.pixels_per_point);
    if (c.on_fonts_rebuilt) {
      c.on_fonts_rebuilt();
    }
  }
  c.feed_input(input);
  // Focus as it stood at the start of the last frame: a widget gains focus
  // on the first frame it is drawn focused.
  c.prev_focus_id = c.start_focus_id;
  c.prev_focus_set = c.start_focus_set;
  c.start_focus_id = c.focus_id;
  c.start_focus_set = c.focus_set;
  c.shapes.clear();
  c.node_count = 0;
  c.requests.cursor = CursorIcon::Default;
  c.requests.repaint_after.reset();
  c.requests.copied_text.clear();
  // Focus and text input raise this at the frame's end; views claim the
  // single keys they read while they draw.
  c.requests.holds_focus = false;
  c.requests.claimed_keys.clear();
  // Moving the strings aside keeps their buffers available for later tooltips.
  for (std::string& t : c.requests.tooltips) c.spare_tooltips.push_back(std::move(t));
  c.requests.tooltips.clear();

  ImGui::NewFrame();
  // Last frame's areas become the ones presses are tested against, and the older list is emptied
  // to collect this frame's.
  std::swap(c.hits, c.last_hits);
  c.hits.clear();
  c.choose_press_owner();
  ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  constexpr ImGuiWindowFlags root_flags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse |
      ImGuiWindowFlags_NoNavFocus;
  ImGui::Begin("##nv-root", nullptr, root_flags);
  // The three variables are popped right after Begin, so windows opened inside `draw` get their
  // normal padding, border and rounding.
  ImGui::PopStyleVar(3);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  Ui root = c.window_ui(window, Rect{{0, 0}, detail::to_vec(io.DisplaySize)}, Layout::top_down(),
                        Id::from("root"));
  draw(root);
  // Window and pop-up shadows lie on the root layer: above the editor's own
  // drawing, below every window.
  for (const detail::ContextImpl::Shadow& sh : c.shadows) {
    // Drawn only now because the list fills up during `draw`. The clip is lifted so that a shadow
    // can reach past the root painter's own clip.
    Painter under = root.painter().with_clip(Rect::everything());
    under.rect(sh.rect.translate({sh.offset, sh.offset}), CornerRadii::same(sh.radius),
               c.shadow_color, {}, StrokeKind::Inside, sh.blur);
  }
  c.shadows.clear();
  ImGui::End();
  c.end_frame_bookkeeping();
  ImGui::Render();

  c.requests.wants_keyboard = io.WantTextInput;
  c.requests.holds_focus = c.requests.holds_focus || c.focus_set || io.WantTextInput;
  // A cursor chosen by a view wins; ImGui's own is used only when the request was left at the
  // default.
  if (c.requests.cursor == CursorIcon::Default) {
    switch (ImGui::GetMouseCursor()) {
      case ImGuiMouseCursor_TextInput:
        c.requests.cursor = CursorIcon::Text;
        break;
      case ImGuiMouseCursor_ResizeEW:
        c.requests.cursor = CursorIcon::ResizeHorizontal;
        break;
      case ImGuiMouseCursor_ResizeNS:
        c.requests.cursor = CursorIcon::ResizeVertical;
        break;
      case ImGuiMouseCursor_Hand:
        c.requests.cursor = CursorIcon::PointingHand;
        break;
      default:
        break;
    }
  }
  ++c.frame;
  c.restore();

  FrameOutput out;
  out.shapes = c.record ? &c.shapes : nullptr;
  // The span ends at node_count, as entries beyond it are left over from a frame with more nodes.
  out.access_nodes = std::span<const AccessNode>(c.nodes.data(), c.node_count);
  out.requests = &c.requests;
  return out;
}

Memory& Context::memory() {
  return impl_->memory;
}
const InputState& Context::input() const {
  return impl_->input;
}
FrameRequests& Context::requests() {
  return impl_->requests;
}
void Context::request_repaint() {
  request_repaint_after(0);
}
// The earliest request wins: 0.5 followed by 0.1 leaves 0.1, in either order.
void Context::request_repaint_after(double seconds) {
  auto& r = impl_->requests.repaint_after;
  r = r ? std::min(*r, seconds) : seconds;
}
void Context::set_cursor(CursorIcon icon) {
  impl_->requests.cursor = icon;
}
// Goes both to the host as a request and to the local clipboard, which answers a paste when no
// clipboard source is set.
void Context::copy_text(std::string_view text) {
  impl_->requests.copied_text = text;
  impl_->clipboard = text;
}
void Context::set_clipboard_source(std::function<std::string()> source) {
  impl_->clipboard_source = std::move(source);
}
int Context::frame_number() const {
  return impl_->frame;
}
bool Context::fonts_ready() const {
  return impl_->fonts_built;
}

// The pixels, one byte each, still belong to the atlas, so the view must not outlive a rebuild of
// the fonts. Casting w first makes the product a size_t, not an int.
FontAtlasView Context::font_atlas() {
  auto& c = *impl_;
  c.make_current();
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  c.restore();
  return {w, h, std::span<const std::uint8_t>(pixels, static_cast<std::size_t>(w) * h)};
}

// Gives a glyph's place in the atlas in texels, for the baked size font_for picks, which may
// differ from the size asked for. Empty when the font lacks the character, as the lookup skips
// ImGui's fallback glyph.
std::optional<Rect> Context::glyph_texels(FontId font, char32_t codepoint) {
  auto& c = *impl_;
  c.make_current();
  ImFont* f = c.font_for(font);
  const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(codepoint));
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  std::optional<Rect> out;
  if (g != nullptr) {
    auto tw = static_cast<float>(atlas->TexWidth);
    auto th = static_cast<float>(atlas->TexHeight);
    // Texture coordinates run from 0 to 1: 0.25 in an atlas 1024 wide is texel 256.
    out = Rect{{g->U0 * tw, g->V0 * th}, {g->U1 * tw, g->V1 * th}};
  }
  c.restore();
  return out;
}

const char* key_name(Key key) {
  static constexpr const char* names[] = {"",         "ArrowLeft",   "ArrowRight",
                                          "ArrowUp",  "ArrowDown",   "PageUp",
                                          "PageDown", "Home",        "End",
                                          "Insert",   "Delete",      "Backspace",
                                          "Space",    "Enter",       "Escape",
                                          "Tab",      "Minus",       "Plus",
                                          "Equals",   "Comma",       "Period",
                                          "Slash",    "Backslash",   "Semicolon",
                                          "Quote",    "OpenBracket", "CloseBracket",
                                          "Backtick", "0",           "1",
                                          "2",        "3",           "4",
                                          "5",        "6",           "7",
                                          "8",        "9",           "A",
                                          "B",        "C",           "D",
                                          "E",        "F",           "G",
                                          "H",        "I",           "J",
                                          "K",        "L",           "M",
                                          "N",        "O",           "P",
                                          "Q",        "R",           "S",
                                          "T",        "U",           "V",
                                          "W",        "X",           "Y",
                                          "Z",        "F1",          "F2",
                                          "F3",       "F4",          "F5",
                                          "F6",       "F7",          "F8",
                                          "F9",       "F10",         "F11",
                                          "F12"};
  // Catches a key added without a name, but not names in the wrong order: the table has to follow
  // the Key enumeration entry by entry.
  static_assert(std::size(names) == static_cast<std::size_t>(Key::Count));
  auto i = static_cast<std::size_t>(key);
  // Count and anything above it yield an empty name instead of reading past the table.
  return i < std::size(names) ? names[i] : "";
}

}  // namespace nv::ui
