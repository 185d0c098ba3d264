#pragma once
// The measurement render: which notes of a source would keep their source
// pitch although they carry a pitch offset, because the resampling engine's
// quiet bypass passes their region through unshifted. It repeats the render's
// planning (time map, regions, curves, engine choice) and asks the resampling
// engine's measurement for each region that engine would render; no audio is
// made.
//
// Thread safety: pure; runs on the caller's thread.

#include <cstdint>
#include <vector>

#include "render/common/render_config.hpp"
#include "render/driver/render_input.hpp"

namespace nv::render {

// Note ids in region order, within a region in note order (a note in two such
// regions is listed twice). Empty when the quiet bypass is off, for a source
// played as it is, without channels or without usable detection data. Never
// fails.
std::vector<std::uint64_t> measure_rendered_notes(const RenderInput& input,
                                                  const RenderConfig& config);

}  // namespace nv::render
