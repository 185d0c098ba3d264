// The ARA side as the plug-in instances use it.
#include "plugin-gui/plugin_ara.hpp"

#include <chrono>

#include "ara/binding.hpp"
#include "ara/factory.hpp"

namespace nv::plugin {

// The address of a record that ara::ara_factory() returns by reference, so the answer here is
// never null.
const void* ara_factory() {
  return &ara::ara_factory();
}

AraPlugInBinding* ara_bind(void* controller, std::uint32_t roles) {
  // The cast checks nothing: `controller` must be a document controller reference that has merely
  // travelled as a void pointer.
  return ara::bind_to_document_controller(static_cast<ara::ARADocumentControllerRef>(controller),
                                          roles);
}

const void* ara_extension_instance(const AraPlugInBinding& binding) {
  // Points inside the binding itself, so the host's record lasts only until ara_unbind frees that
  // binding.
  return &binding.extension;
}
std::uint32_t ara_roles(const AraPlugInBinding& binding) {
  return binding.roles;
}
void ara_set_sample_rate(AraPlugInBinding* binding, double rate) {
  ara::set_ara_sample_rate(binding, rate);
}
void ara_unbind(AraPlugInBinding* binding) {
  ara::unbind_plugin_instance(binding);
}

void ara_render(AraPlugInBinding& binding, std::span<const std::span<float>> outputs,
                std::int64_t position, double rate, bool playing) {
  ara::render_playback_regions(binding, outputs, position, rate, playing);
}

std::shared_ptr<AraDocumentState> ara_find_document(const AraPlugInBinding* binding) {
  return ara::find_ara_controller(binding);
}
void* ara_controller_of(const AraPlugInBinding* binding) {
  // An instance without a binding has no controller, so a null binding answers null.
  return binding != nullptr ? binding->controller : nullptr;
}

void ara_trace_activation(const AraPlugInBinding* binding, const char* word) {
  ara::trace_process_stats(word);
  // The process-wide line above is written even for an unbound instance; this one needs a binding
  // to read.
  if (binding != nullptr) ara::trace_binding_stats(*binding, word);
}

void ara_exit_library(double seconds) {
  // Whole nanoseconds need an explicit cast from floating-point seconds: 0.5 becomes 500,000,000
  // ns, and any smaller fraction is dropped.
  const bool ended = ara::exit_library(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  (void)ended;  // the ARA side writes its own trace line
}

}  // namespace nv::plugin
