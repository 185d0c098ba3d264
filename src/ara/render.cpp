// Region rendering. First form: requests reach the worker, which has nothing
// to render or publish to yet; the bindings' side fills these in.

#include "ara/render.hpp"

#include "ara/worker.hpp"

namespace nv::ara {

void request_ara_render(AraDocumentController& controller) {
  controller.state->worker.render_requested->store(true);
  if (!post_ara_job(controller.state->worker, RenderJob{})) render_and_publish(controller);
}

void render_and_publish(AraDocumentController& controller) {
  render_ara_sources(*controller.state);
  publish_region_snapshots(controller, true);
}

void render_ara_sources(AraDocumentState&) {}

void publish_region_snapshots(AraDocumentController&, bool) {}

void drop_region_from_bindings(AraDocumentState&, ARAPlaybackRegionRef) {}

}  // namespace nv::ara
