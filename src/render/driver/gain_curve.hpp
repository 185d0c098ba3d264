#pragma once
// The gain curve of one rendered source: one factor per output sample that
// carries the notes' level edits (gain with ramps between notes, silence for
// muted and inactive notes, fades, sibilant balance). The render multiplies
// every output channel by it.
//
// Thread safety: a pure function.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/document/note.hpp"
#include "render/common/render_config.hpp"
#include "render/common/time_map.hpp"

namespace nv::render {

// `length` factors, or nothing when no note asks for a level change (the
// output then stays as it is). Notes in the source's order, spans in source
// samples, mapped to the output through `map`.
std::optional<std::vector<float>> render_gain_curve(std::span<const Note> notes, const TimeMap& map,
                                                    std::size_t length, std::uint32_t sample_rate,
                                                    const GainConfig& config);

}  // namespace nv::render
