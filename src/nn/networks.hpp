#pragma once
// Run wrappers of the networks of note detection. Each turns the caller's
// frame rows or samples into the tensors its graph expects (frame rows are
// copied once into channel-major [1, C, T] order) and the graph's outputs
// into plain vectors of 32-bit floats. Every failure is an error text; no
// wrapper reads past what the graph returned.
//
// Thread safety: the model is borrowed read-only, so one model may run on
// several threads at once. The wrappers keep nothing between calls. None is
// real-time safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "math/analysis_pool.hpp"
#include "nn/net_model.hpp"
#include "platform/error.hpp"

namespace nv {

inline constexpr std::size_t kBoundaryFeatures = 35;
inline constexpr std::size_t kFrontendMelBands = 64;
inline constexpr std::size_t kFrontendClasses = 6;
inline constexpr std::size_t kFcpeBins = 360;

using BoundaryRow = std::array<float, kBoundaryFeatures>;
using FrontendMelRow = std::array<float, kFrontendMelBands>;
using PosteriorRow = std::array<float, kFrontendClasses>;

// Told the fraction of work done; answers true to go on, false to stop.
using ProgressSink = FunctionRef<bool(float)>;

// T boundary probabilities (the logistic of "logits"); no rows: an empty
// vector without running the graph.
std::expected<std::vector<float>, Error> run_boundary_net(const NetModel& model,
                                                          std::span<const BoundaryRow> rows);

// The width, in frames, of the per-band average whose smallest and largest
// values over the whole input are the clip's noise floor and peak, which
// every frame's posteriors read.
inline constexpr std::size_t kFrontendAverage = 41;

// Per band, the smallest and largest centred kFrontendAverage-frame average
// over the frames, each counted over the frames inside the input.
struct FrontendRange {
  std::array<double, kFrontendMelBands> floor{};
  std::array<double, kFrontendMelBands> top{};
};

// The range of the whole frames of 64 mel values (frame-major); at least one
// frame.
FrontendRange frontend_range(std::span<const float> mel);

// Whether the graph reads the floor and peak from an input "range" [1, 128, 1]
// (the 64 floors, then the 64 peaks) rather than making them from its frames.
bool reads_frontend_range(const NetModel& model);

// One row of 6 posteriors per whole frame of 64 mel values (frame-major);
// values past the last whole frame are ignored. A graph that reads its range
// is given the range of these frames.
std::expected<std::vector<PosteriorRow>, Error> run_frontend_net(const NetModel& model,
                                                                 std::span<const float> mel);

// The same with the range given (for frames that are a stretch of a longer
// input, its whole range); a graph without a range input ignores it.
std::expected<std::vector<PosteriorRow>, Error> run_frontend_net(const NetModel& model,
                                                                 std::span<const float> mel,
                                                                 const FrontendRange& range);

struct BoundaryV3Output {
  std::vector<float> heat;  // probabilities
  std::vector<float> offset;
};

struct BoundaryV4Output {
  std::vector<float> heat;  // probabilities
  std::vector<float> offset;
  std::vector<float> off_heat;  // probabilities
  std::vector<float> presence;  // probabilities
};

// Run only when the three inputs have the same, non-zero number of rows;
// otherwise empty vectors and no error.
std::expected<BoundaryV3Output, Error> run_boundary_net_v3(const NetModel& model,
                                                           std::span<const BoundaryRow> seq,
                                                           std::span<const FrontendMelRow> mel,
                                                           std::span<const PosteriorRow> post);
std::expected<BoundaryV4Output, Error> run_boundary_net_v4(const NetModel& model,
                                                           std::span<const BoundaryRow> seq,
                                                           std::span<const FrontendMelRow> mel,
                                                           std::span<const PosteriorRow> post);

// SwiftF0 frames: one per 256 samples at 16 kHz, equal lengths.
struct SwiftF0Frames {
  std::vector<float> pitch;  // Hz
  std::vector<float> confidence;
};

inline constexpr float kSwiftF0Fmin = 46.875f;
inline constexpr float kSwiftF0Fmax = 2093.75f;

// The frames, or nullopt when the progress sink answered stop, or an error
// text. Runs 30 s pieces with 11 frames of context before and 2560 samples
// after; frames whose samples all lie within +-0.001 get confidence 0.
std::expected<std::optional<SwiftF0Frames>, Error> run_swiftf0(const NetModel& model,
                                                               std::span<const float> samples,
                                                               ProgressSink progress);

struct FcpeSalience {
  std::vector<float> values;  // kFcpeBins per frame, frame after frame
  std::size_t frames = 0;     // sample count / 160 + 1
};

// Runs 20 s pieces with 2.5 s of context on each side; "empty salience" when
// a piece yields fewer than 360 values.
std::expected<FcpeSalience, Error> run_fcpe(const NetModel& model, std::span<const float> samples);

// The samples at 16 kHz: a copy at 16 kHz, else the analysis resampler
// (32 taps each side, 512 table steps, Kaiser 8.6, cutoff 0.95) on the
// calling thread. Empty for a sample rate of 0.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t sample_rate);

// The 360 values of frame f; f must be below the frame count.
std::span<const float> salience_row(std::span<const float> values, std::size_t frame);

// Normalised entropy of one salience frame: 1 for an empty or all-zero
// frame, 0 for a single peak, divided by ln 360 whatever the length.
float salience_entropy(std::span<const float> values);

}  // namespace nv
