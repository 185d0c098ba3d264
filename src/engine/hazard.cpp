/*
 * Starts the render cell with a default-constructed rendering, so the audio thread finds a valid
 * version before the first publication.
 */
#include "engine/hazard.hpp"

#include <cstdio>
#include <cstdlib>

#include "engine/render_state.hpp"
#include "platform/failure_hook.hpp"

namespace nv {

namespace detail {
void hazard_invariant_broken() {
  fail_internal("current value is owned");
}
}  // namespace detail

std::unique_ptr<RenderCell> make_render_cell() {
  return std::make_unique<RenderCell>(std::make_shared<const RenderState>());
}

}  // namespace nv
