// The editor view of a VST3 instance: opens the editor window inside the
// host's X11 window and keeps its size (in editor points; the host sees
// pixels, at the X screen's scale). When the host's frame offers its run
// loop, the editor is drawn on the host's user-interface thread from a timer
// registered there; otherwise the window draws on a thread of its own.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "plugin-gui/editor_window.hpp"
#include "plugin-gui/plugin_ara.hpp"
#include "vst3/component.hpp"

namespace nv::vst3 {

namespace {

struct PluginView;

// The timer the view registers with the host's run loop. It has a count of
// its own, since a host may keep it past the view: unregistering cuts it
// from the view, and it is freed with its last reference.
struct ViewTimer {
  const TimerHandlerTable* table = nullptr;
  std::atomic<std::uint32_t> refs{1};
  PluginView* view = nullptr;  // host thread only; null once unregistered
  void* run_loop = nullptr;    // the loop it is registered with, a reference of ours
};

struct PluginView {
  const PlugViewTable* table = nullptr;
  std::atomic<std::uint32_t> refs{1};
  std::shared_ptr<EngineShared> engine;
  // The instance's binding field, through the slot it shares with the
  // instance: the view never refers to the instance itself.
  std::shared_ptr<BindingSlot> binding;
  std::optional<plugin::EditorWindow> window;
  std::uint32_t width = 1200;  // editor points
  std::uint32_t height = 760;
  plugin::EditorScale scale;
  void* run_loop = nullptr;    // the frame's run loop, a reference of ours
  ViewTimer* timer = nullptr;  // registered with `run_loop` while a window is open
};

PluginView* view_of(void* self) {
  return static_cast<PluginView*>(self);
}

ViewTimer* timer_of(void* self) {
  return static_cast<ViewTimer*>(self);
}
tresult timer_query(void* self, const char* iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  if (!uid_equals(iid, iid_funknown) && !uid_equals(iid, iid_timer_handler)) return kNoInterface;
  timer_of(self)->refs.fetch_add(1);
  *obj = self;
  return kResultOk;
}
std::uint32_t timer_add(void* self) {
  return timer_of(self)->refs.fetch_add(1) + 1;
}
std::uint32_t timer_release(void* self) {
  ViewTimer* t = timer_of(self);
  const std::uint32_t left = t->refs.fetch_sub(1) - 1;
  if (left == 0) {
    if (t->run_loop != nullptr) table_of<FUnknownTable>(t->run_loop).release(t->run_loop);
    delete t;
  }
  return left;
}
void timer_fired(void* self) {
  PluginView* v = timer_of(self)->view;
  if (v != nullptr && v->window) plugin::tick_editor_window(*v->window);
}
const TimerHandlerTable timer_table = {{&timer_query, &timer_add, &timer_release}, &timer_fired};

// Registers the frame timer with the host's run loop: false without a run
// loop or when the host refuses it.
bool register_timer(PluginView* v) {
  if (v->timer != nullptr) return true;
  if (v->run_loop == nullptr) return false;
  auto* t = new ViewTimer;
  t->table = &timer_table;
  t->view = v;
  t->run_loop = v->run_loop;
  table_of<FUnknownTable>(t->run_loop).addRef(t->run_loop);
  if (table_of<RunLoopTable>(v->run_loop)
          .registerTimer(v->run_loop, t, plugin::editor_frame_interval_ms) != kResultOk) {
    timer_release(t);
    return false;
  }
  v->timer = t;
  return true;
}

void unregister_timer(PluginView* v) {
  ViewTimer* t = v->timer;
  if (t == nullptr) return;
  v->timer = nullptr;
  t->view = nullptr;
  (void)table_of<RunLoopTable>(t->run_loop).unregisterTimer(t->run_loop, t);
  timer_release(t);
}

void close_window(PluginView* v) {
  std::optional<plugin::EditorWindow> window;
  window.swap(v->window);
  unregister_timer(v);
  if (window) plugin::close_editor_window(*window);
}

tresult view_query(void* self, const char* iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  if (!uid_equals(iid, iid_funknown) && !uid_equals(iid, iid_plug_view)) return kNoInterface;
  view_of(self)->refs.fetch_add(1, std::memory_order_seq_cst);
  *obj = self;
  return kResultOk;
}
std::uint32_t view_add(void* self) {
  return view_of(self)->refs.fetch_add(1, std::memory_order_seq_cst) + 1;
}
std::uint32_t view_release(void* self) {
  PluginView* v = view_of(self);
  const std::uint32_t left = v->refs.fetch_sub(1, std::memory_order_seq_cst) - 1;
  if (left == 0) {
    close_window(v);
    if (v->run_loop != nullptr) table_of<FUnknownTable>(v->run_loop).release(v->run_loop);
    delete v;
  }
  return left;
}

tresult platform_supported(void*, FIDString type) {
  return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue
                                                                                  : kResultFalse;
}

tresult attached(void* self, void* parent, FIDString) {
  if (parent == nullptr) return kInvalidArgument;
  PluginView* v = view_of(self);
  std::shared_ptr<ara::AraDocumentState> document;
  void* controller = nullptr;
  {
    std::lock_guard lock(v->binding->mutex);
    if (!v->binding->cleared) {
      plugin::AraPlugInBinding* b = v->binding->binding.load(std::memory_order_acquire);
      document = plugin::ara_find_document(b);
      if (document) controller = plugin::ara_controller_of(b);
    }
  }
  // A window already open goes first (with its timer), then the new one is
  // drawn from the host's run loop when it has one.
  close_window(v);
  const bool hosted = register_timer(v);
  auto opened = plugin::open_editor_window(
      reinterpret_cast<std::uintptr_t>(parent), v->engine, std::move(document), controller,
      v->scale.pixels(v->width), v->scale.pixels(v->height),
      hosted ? plugin::FrameDriver::host_timer : plugin::FrameDriver::own_thread, v->scale.value());
  if (!opened) {
    unregister_timer(v);
    return kResultFalse;
  }
  v->window = std::move(*opened);
  return kResultOk;
}

tresult removed(void* self) {
  close_window(view_of(self));
  return kResultOk;
}

tresult not_handled_wheel(void*, float) {
  return kResultFalse;
}
tresult not_handled_key(void*, char16, std::int16_t, std::int16_t) {
  return kResultFalse;
}

tresult get_size(void* self, ViewRect* r) {
  if (r == nullptr) return kInvalidArgument;
  PluginView* v = view_of(self);
  *r = ViewRect{0, 0, static_cast<std::int32_t>(v->scale.pixels(v->width)),
                static_cast<std::int32_t>(v->scale.pixels(v->height))};
  return kResultOk;
}

tresult on_size(void* self, ViewRect* r) {
  if (r == nullptr) return kInvalidArgument;
  PluginView* v = view_of(self);
  const std::int64_t w = std::int64_t{r->right} - r->left;
  const std::int64_t h = std::int64_t{r->bottom} - r->top;
  v->width = v->scale.points(w, 400);
  v->height = v->scale.points(h, 300);
  if (v->window)
    (void)plugin::resize_editor_window(*v->window, v->scale.pixels(v->width),
                                       v->scale.pixels(v->height));
  return kResultOk;
}

tresult on_focus(void*, TBool) {
  return kResultOk;
}
// Only the frame's run loop is kept (the frame itself is not), for the
// windows opened after this call.
tresult set_frame(void* self, void* frame) {
  PluginView* v = view_of(self);
  void* run_loop = nullptr;
  if (frame != nullptr &&
      table_of<FUnknownTable>(frame).queryInterface(
          frame, reinterpret_cast<const char*>(iid_run_loop.data()), &run_loop) != kResultOk)
    run_loop = nullptr;
  // An open window's timer keeps the loop it was registered with.
  if (v->run_loop != nullptr) table_of<FUnknownTable>(v->run_loop).release(v->run_loop);
  v->run_loop = run_loop;
  return kResultOk;
}
tresult can_resize(void*) {
  return kResultTrue;
}
tresult check_size(void* self, ViewRect* r) {
  if (r != nullptr) {
    PluginView* v = view_of(self);
    r->right = static_cast<std::int32_t>(
        std::max<std::int64_t>(r->right, std::int64_t{r->left} + v->scale.pixels(400)));
    r->bottom = static_cast<std::int32_t>(
        std::max<std::int64_t>(r->bottom, std::int64_t{r->top} + v->scale.pixels(300)));
  }
  return kResultOk;
}

const PlugViewTable view_table = {{&view_query, &view_add, &view_release},
                                  &platform_supported,
                                  &attached,
                                  &removed,
                                  &not_handled_wheel,
                                  &not_handled_key,
                                  &not_handled_key,
                                  &get_size,
                                  &on_size,
                                  &on_focus,
                                  &set_frame,
                                  &can_resize,
                                  &check_size};

}  // namespace

void* create_plug_view(PluginState& state, FIDString name) {
  if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
  auto* v = new PluginView;
  v->table = &view_table;
  v->engine = state.shared;
  v->binding = state.binding;
  return v;
}

}  // namespace nv::vst3
