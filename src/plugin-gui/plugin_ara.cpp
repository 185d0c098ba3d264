// The ARA seam while the ARA document side is not part of the build: no
// factory, and no binding can be made.
#include "plugin-gui/plugin_ara.hpp"

namespace nv::plugin {

const void* ara_factory() {
  return nullptr;
}
AraPlugInBinding* ara_bind(void*, std::uint32_t) {
  return nullptr;
}
const void* ara_extension_instance(const AraPlugInBinding&) {
  return nullptr;
}
std::uint32_t ara_roles(const AraPlugInBinding&) {
  return 0;
}
void ara_set_sample_rate(AraPlugInBinding*, double) {}
void ara_unbind(AraPlugInBinding*) {}
void ara_render(AraPlugInBinding&, std::span<const std::span<float>> outputs, std::int64_t, double,
                bool) {
  for (const auto& o : outputs)
    for (float& s : o) s = 0.0f;
}
std::shared_ptr<AraDocumentState> ara_find_document(const AraPlugInBinding*) {
  return nullptr;
}
void* ara_controller_of(const AraPlugInBinding*) {
  return nullptr;
}
void ara_trace_activation(const AraPlugInBinding*, const char*) {}
void ara_exit_library(double) {}

}  // namespace nv::plugin
