#pragma once
// Neural pitch estimates over a whole signal: the SwiftF0 guide (60 s pieces
// with half a second of context, joined on the 16 ms SwiftF0 grid and
// resampled onto the analysis frames, optionally corrected by a shifted
// second pass) and the FCPE frames (one set of salience peaks per 10 ms).
//
// Either estimate can be unavailable (model absent, inference failing); the
// guide can also be stopped through the progress callback. Error texts are
// not kept: the pitch stage only needs to know which road to take.
//
// Runs on the calling thread; batches of pieces run on the analysis pool,
// and the octave check may add one worker thread, always joined before the
// call returns. Keeps no state between calls. Not real-time safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/fusion.hpp"
#include "analysis/pitch/pitch_guide.hpp"
#include "nn/networks.hpp"

namespace nv {

// The `neural` section of the detection settings.
struct NeuralConfig {
  bool octave_check = true;                // run the shifted second SwiftF0 pass
  double octave_check_semitones = 4.0;     // pitch shift of that pass
  float octave_check_cents = 600.0f;       // disagreement above which it may replace a frame
  double time_offset_seconds = 0.0025;     // added to frame times before the SwiftF0 lookup
  bool octave_check_runs_only = false;     // second pass only over doubtful regions
  float octave_alt_cents = 100.0f;         // region finding: tolerance around one octave
  float octave_alt_dip_margin = 0.05f;     // region finding: dip allowed above the frame's best
  float octave_alt_max_confidence = 0.5f;  // region finding: below this a frame is doubtful
  bool octave_alt_require_yin = false;     // region finding: doubtful frames need a YIN octave
  std::size_t octave_region_pad_frames = 8;
  std::size_t octave_region_merge_frames = 40;
  double octave_region_margin_seconds = 0.5;  // audio added around a region
  std::size_t parallel_pieces = 8;            // pieces or regions at once; 0 counts as 1
  bool passes_together = true;                // second pass on a worker thread beside the first
  // How often the waiting pass looks whether the other one is done; at most
  // kMaxPassesPollMs (a longer sleep would only delay the result and a stop).
  std::uint64_t passes_poll_ms = 10;
};

inline constexpr std::uint64_t kMaxPassesPollMs = 1000;

enum class NeuralStatus { done, stopped, failed };

// A SwiftF0 estimate on its own 16 ms grid.
struct SwiftF0Outcome {
  NeuralStatus status = NeuralStatus::failed;
  SwiftF0Frames frames;  // filled when done
};

// One piece's frames and how many leading frames are context.
struct SwiftF0ChunkOutcome {
  NeuralStatus status = NeuralStatus::failed;
  SwiftF0Frames frames;
  std::size_t skip = 0;
};

struct GuideOutcome {
  NeuralStatus status = NeuralStatus::failed;  // failed: no guide
  PitchGuide guide;                            // one entry per analysis frame when done
};

// The whole signal in 60 s pieces, batches of up to `pieces` at once (0
// counts as 1). A batch of one reports its progress as it goes; a larger
// batch runs on the analysis pool and reports once afterwards.
SwiftF0Outcome run_swiftf0_chunked(const NetModel& model, std::span<const float> samples,
                                   std::uint32_t sample_rate, std::size_t pieces,
                                   ProgressSink progress);

// One piece starting at sample `start`, read with half a second of context
// on each side; `skip` is the number of context frames before `start`.
SwiftF0ChunkOutcome run_swiftf0_chunk(const NetModel& model, std::span<const float> samples,
                                      std::uint32_t sample_rate, std::size_t start,
                                      ProgressSink progress);

// The guide on the analysis frames (hop in samples, `frame_count` entries),
// with the octave check when `config.octave_check` is set. Failed when the
// SwiftF0 slot is empty or any pass of the first estimate fails.
GuideOutcome estimate_swiftf0_guide(std::span<const float> samples, std::uint32_t sample_rate,
                                    std::size_t hop, std::size_t frame_count,
                                    const NeuralConfig& config, const CandidateLists& candidates,
                                    DetectProgress& progress);

// Puts a SwiftF0 result onto the analysis frames (interpolating between
// nearby pitches geometrically, taking the nearer frame across jumps).
PitchGuide guide_on_frames(const SwiftF0Frames& frames, std::uint32_t sample_rate, std::size_t hop,
                           std::size_t frame_count, double time_offset_seconds);

// One `PitchPeaks` per FCPE frame (frame k at 0.005 + 0.01 k seconds); none
// when the FCPE slot is empty (at once, without resampling) or the network
// fails.
std::optional<std::vector<PitchPeaks>> fcpe_pitch_frames(std::span<const float> samples,
                                                         std::uint32_t sample_rate);

// The same from a given model, for callers that hold one.
std::optional<std::vector<PitchPeaks>> fcpe_pitch_frames_with(const NetModel& model,
                                                              std::span<const float> samples,
                                                              std::uint32_t sample_rate);

}  // namespace nv
