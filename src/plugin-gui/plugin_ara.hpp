#pragma once
// The ARA side as the two plug-in instances see it: the module's factory
// record, binding an instance to a document controller, the instance's host
// rate and the audio thread's playback of the bound regions. An instance
// holds its binding as an opaque pointer published once through an atomic
// (written on the host's main thread, read by the audio thread).

#include <cstdint>
#include <memory>
#include <span>

namespace nv::ara {
struct AraPlugInBinding;
struct AraDocumentState;
}  // namespace nv::ara

namespace nv::plugin {

using ara::AraDocumentState;
using ara::AraPlugInBinding;

inline constexpr std::uint32_t ara_playback_renderer_role = 1u << 0;

// The module's one ARA factory record (an `ARAFactory`), or null when ARA is
// not built in.
const void* ara_factory();

// A new binding to the controller for `roles`, or null when the controller
// is not a live one of this module.
AraPlugInBinding* ara_bind(void* controller, std::uint32_t roles);
// The `ARAPlugInExtensionInstance` record handed to the host.
const void* ara_extension_instance(const AraPlugInBinding& binding);
std::uint32_t ara_roles(const AraPlugInBinding& binding);
void ara_set_sample_rate(AraPlugInBinding* binding, double rate);
// Unlists and frees the binding (null: nothing).
void ara_unbind(AraPlugInBinding* binding);
// The audio thread's block: no lock, no allocation.
void ara_render(AraPlugInBinding& binding, std::span<const std::span<float>> outputs,
                std::int64_t position, double rate, bool playing);
// The document the binding belongs to while its controller lives.
std::shared_ptr<AraDocumentState> ara_find_document(const AraPlugInBinding* binding);
void* ara_controller_of(const AraPlugInBinding* binding);
// Waits at most `seconds` for the ARA detection threads (module exit).
void ara_exit_library(double seconds);
// The statistics trace lines of setActive.
void ara_trace_activation(const AraPlugInBinding* binding, const char* word);

}  // namespace nv::plugin
