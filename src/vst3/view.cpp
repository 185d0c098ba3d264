// The editor view of a VST3 instance: opens the editor window inside the
// host's X11 window and keeps its size.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "plugin-gui/editor_window.hpp"
#include "plugin-gui/plugin_ara.hpp"
#include "vst3/component.hpp"

namespace nv::vst3 {

namespace {

struct PluginView {
  const PlugViewTable* table = nullptr;
  std::atomic<std::uint32_t> refs{1};
  std::shared_ptr<EngineShared> engine;
  // The instance's binding field, through the slot it shares with the
  // instance: the view never refers to the instance itself.
  std::shared_ptr<BindingSlot> binding;
  std::optional<plugin::EditorWindow> window;
  std::uint32_t width = 1200;
  std::uint32_t height = 760;
};

PluginView* view_of(void* self) {
  return static_cast<PluginView*>(self);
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
    if (v->window) plugin::close_editor_window(*v->window);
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
  auto opened = plugin::open_editor_window(reinterpret_cast<std::uintptr_t>(parent), v->engine,
                                           std::move(document), controller, v->width, v->height);
  if (!opened) return kResultFalse;
  if (v->window) plugin::close_editor_window(*v->window);
  v->window = std::move(*opened);
  return kResultOk;
}

tresult removed(void* self) {
  PluginView* v = view_of(self);
  std::optional<plugin::EditorWindow> window;
  window.swap(v->window);
  if (window) plugin::close_editor_window(*window);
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
  *r = ViewRect{0, 0, static_cast<std::int32_t>(v->width), static_cast<std::int32_t>(v->height)};
  return kResultOk;
}

tresult on_size(void* self, ViewRect* r) {
  if (r == nullptr) return kInvalidArgument;
  PluginView* v = view_of(self);
  const std::int64_t w = std::int64_t{r->right} - r->left;
  const std::int64_t h = std::int64_t{r->bottom} - r->top;
  v->width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 400, 0xFFFFFFFF));
  v->height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(h, 300, 0xFFFFFFFF));
  if (v->window) (void)plugin::resize_editor_window(*v->window, v->width, v->height);
  return kResultOk;
}

tresult on_focus(void*, TBool) {
  return kResultOk;
}
tresult set_frame(void*, void*) {
  return kResultOk;
}
tresult can_resize(void*) {
  return kResultTrue;
}
tresult check_size(void*, ViewRect* r) {
  if (r != nullptr) {
    r->right =
        static_cast<std::int32_t>(std::max<std::int64_t>(r->right, std::int64_t{r->left} + 400));
    r->bottom =
        static_cast<std::int32_t>(std::max<std::int64_t>(r->bottom, std::int64_t{r->top} + 300));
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
