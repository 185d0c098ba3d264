#pragma once
// Block synthesis of the harmonic engine: the partials of the analysis
// frames as sinusoids whose phases follow the phase plan and whose levels
// come from the partial amplitude model, on a fixed grid of short blocks
// (state at start, middle and end of each; quadratic phase and linear level
// inside), rendered in parallel on the analysis pool.
//
// Thread safety: blocks share the frames, plan and settings read-only and
// write disjoint slices; results do not depend on the pool's thread count.

#include <cstddef>
#include <span>
#include <vector>

#include "render/harmonic/harmonic_config.hpp"
#include "render/harmonic/harmonic_frame.hpp"
#include "render/harmonic/phase_plan.hpp"

namespace nv::render {

struct SynthesisBlock {
  std::size_t length = 1;
  BlockState start, middle, end;
};

// Highest partial frequency: min(max_harmonic_hz, nyquist_share * rate / 2),
// the second term when the first is not a number.
double highest_partial_hz(const HarmonicConfig& config, double rate);

// Block lengths of a span: blocks end on multiples of the grid
// max(block, 2) of the absolute position.
std::vector<std::size_t> plan_block_lengths(std::size_t span_start, std::size_t span_length,
                                            std::uint64_t block);

// The planned blocks with their states (phase offsets carried from block to
// block, the phase landing applied when the context carries shift curves).
std::vector<SynthesisBlock> plan_synthesis_blocks(std::span<const HarmonicFrame> frames,
                                                  const SynthesisContext& context,
                                                  const HarmonicPhasePlan& plan,
                                                  std::size_t span_start, std::size_t span_length,
                                                  double rate, const HarmonicConfig& config);

// Adds one block's partials into `out` (the block's slice).
void synthesize_block(std::span<double> out, const SynthesisBlock& block,
                      std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                      double highest_hz, const HarmonicConfig& config);

// Sample j of the result belongs to absolute position span_start + j
// (output positions for the edited call, source positions for the source
// resynthesis). Never fails; no frames give silence.
std::vector<float> synthesize_harmonics(std::span<const HarmonicFrame> frames,
                                        const SynthesisContext& context, std::size_t span_start,
                                        std::size_t span_length, double rate,
                                        const HarmonicConfig& config);

}  // namespace nv::render
