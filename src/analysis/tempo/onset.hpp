#pragma once
// Onset events from a per-frame onset-strength curve: local maxima that rise
// clearly above the running median of their neighbourhood and above a floor
// relative to the loudest frame, at least a minimum gap apart. The detection
// pipeline runs it on the onset strength of its frame analysis (the number
// of events gates beat tracking); the tempo commands run it on stored
// detection data.
//
// Thread safety: a pure function. Not real-time safe (it allocates).

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/tempo/tempo_config.hpp"
#include "model/document/detection_records.hpp"

namespace nv {

// `strength` per frame, `hop` samples per frame, `sensitivity` in percent
// (limited to 0 .. 100). Events ascending, at frame index × hop. Not-a-number
// strengths never become events; a hop of 0 gives no events.
std::vector<Event> detect_onsets(std::span<const float> strength, std::uint32_t hop,
                                 std::uint32_t sample_rate, float sensitivity,
                                 const OnsetConfig& config);

}  // namespace nv
