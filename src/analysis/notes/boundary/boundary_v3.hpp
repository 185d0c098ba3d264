#pragma once
// The v3 and v4 boundary networks: their inputs on the 5 ms front-end grid
// (the 35-value rows copied from the nearest analysis frame, the mel frames
// and the front end's posteriors), the decoding of their `heat` and `offset`
// outputs into boundary posteriors on the analysis frames, and the v4 note
// end trimming.
//
// Posteriors that cannot be had (no network in this build, a failing run,
// a front end that cannot be computed, no frames) are absent, never zeros:
// the pipeline then leaves `BoundaryConfig::posteriors` empty and
// `boundary_curve` takes the tree ensemble.
//
// Pure functions of their arguments; the network runs on the calling
// thread. Not real-time safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "analysis/frontend/mel.hpp"
#include "analysis/notes/boundary/boundary_config.hpp"
#include "analysis/notes/boundary/sequence.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "model/document/note.hpp"
#include "nn/networks.hpp"

namespace nv {

struct V3Inputs {
  std::vector<BoundaryNetRow> seq;                // one per front-end frame ("seq")
  std::vector<FrontendMelRow> mel;                // "mel"
  std::vector<PosteriorRow> frontend_posteriors;  // "post"
  double frame_seconds = 0.0;                     // spacing of the front-end frames
};

struct V4Decoded {
  std::optional<std::vector<float>> posteriors;       // one per analysis frame; absent: see above
  std::shared_ptr<const BoundaryV4Extras> v4_extras;  // when the v4 network ran
};

V3Inputs boundary_v3_inputs(const FrontendOutput& frontend, const PitchTrack& track,
                            const BoundaryConfig& settings);

// Computes the front end itself; absent when it or its posteriors cannot be computed.
std::optional<V3Inputs> boundary_v3_inputs_from_audio(std::span<const float> samples,
                                                      std::uint32_t sample_rate,
                                                      const PitchTrack& track,
                                                      const BoundaryConfig& settings);

// One posterior per analysis frame from boundary_net_v3; absent without the
// network, on a failed run or without front-end frames.
std::optional<std::vector<float>> boundary_v3_posteriors(const V3Inputs& inputs,
                                                         const PitchTrack& track,
                                                         const BoundaryConfig& settings);

// The same from boundary_net_v4, with its further outputs.
V4Decoded boundary_v4_posteriors(const V3Inputs& inputs, const PitchTrack& track,
                                 const BoundaryConfig& settings);

// 0 everywhere except at decoded boundary frames, which carry their peak's
// probability.
std::vector<float> decode_boundary_v3(std::span<const float> heat, std::span<const float> offset,
                                      double frame_seconds, const PitchTrack& track,
                                      const BoundaryConfig& settings, float max_offset_ms);

// Absent outputs give absent posteriors and no extras.
V4Decoded decode_boundary_v4(const std::optional<BoundaryV4Output>& outputs, double frame_seconds,
                             const PitchTrack& track, const BoundaryConfig& settings);

// Ends notes at the first note-end peak or presence drop, then removes the
// notes whose mean presence stays below `presence_threshold`.
void trim_note_ends_v4(std::vector<Note>& notes, const BoundaryV4Extras& extras,
                       std::uint32_t sample_rate, const V4Config& config);

}  // namespace nv
