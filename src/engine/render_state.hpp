#pragma once
// The rendering the host's audio thread plays, handed over by the engine's
// hazard cell.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/hazard.hpp"
#include "model/music/sample_span.hpp"

namespace nv {

// One rendered transferred source.
struct RenderedRegion {
  // Parts of the source that replace the host's audio, in samples relative to offset.
  std::vector<SampleSpan> ranges;
  // The rendered source, one list per channel, at the state's sample rate.
  std::vector<std::vector<float>> channels;
  // Host timeline position of the source's sample 0.
  std::int64_t offset = 0;
};

struct RenderState {
  std::vector<RenderedRegion> regions;
  // The requested revision this rendering was made for.
  std::uint64_t revision = 0;
  // Host rate in hertz of the samples and positions.
  std::uint64_t sample_rate = 0;
};

using RenderCell = HazardCell<RenderState>;

// The engine's cell at start: one version with no regions, revision 0, rate 0.
std::unique_ptr<RenderCell> make_render_cell();

}  // namespace nv
