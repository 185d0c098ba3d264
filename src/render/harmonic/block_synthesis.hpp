#pragma once
// Block synthesis of the harmonic engine: the partials of the analysis
// frames as sinusoids whose phases follow the phase plan and whose levels
// come from the partial amplitude model, on a fixed grid of short blocks
// (state at start, middle and end of each; quadratic phase and linear level
// inside), rendered in parallel on the analysis pool.
//
// Thread safety: blocks share the frames, plan and settings read-only and
// write disjoint slices; results do not depend on the pool's thread count.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "render/common/harmonic_config.hpp"
#include "render/harmonic/harmonic_frame.hpp"
#include "render/harmonic/partial_amplitude.hpp"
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
// max(block, 2) of the absolute position (which may be negative: output
// material moved before the source's start).
std::vector<std::size_t> plan_block_lengths(std::int64_t span_start, std::size_t span_length,
                                            std::uint64_t block);

// The same lengths, each worked out from its index instead of held: all
// but the first and the last are the grid's.
class BlockLengths {
 public:
  BlockLengths(std::int64_t span_start, std::size_t span_length, std::uint64_t block);
  std::size_t size() const { return count_; }
  std::size_t operator[](std::size_t i) const {
    if (i == 0) return first_;
    return std::min<std::size_t>(grid_, length_ - first_ - (i - 1) * grid_);
  }

 private:
  std::size_t length_ = 0;
  std::size_t first_ = 0;
  std::size_t grid_ = 2;
  std::size_t count_ = 0;
};

// Plans the blocks of a span in order, a stretch at a time: the phase
// offset and the run-change tracker carry from one block to the next, so
// the blocks are the same however many are asked for at once. The phase
// landing is not applied here (it needs every state of the span).
class BlockPlanner {
 public:
  BlockPlanner(std::span<const HarmonicFrame> frames, const SynthesisContext& context,
               const HarmonicPhasePlan& plan, std::int64_t span_start, std::size_t span_length,
               double rate, const HarmonicConfig& config);
  // Replaces `blocks` by the next (at most `most`) blocks; their count, 0
  // once the span is planned.
  std::size_t next(std::vector<SynthesisBlock>& blocks, std::size_t most);
  // Appends the phase offsets of the next (at most `most`) blocks' states
  // to `offsets` (three a block, as `next` would plan them) without the
  // states; the count of blocks, 0 once the span is planned.
  std::size_t next_offsets(std::vector<double>& offsets, std::size_t most);
  // Blocks of the whole span.
  std::size_t size() const { return lengths_.size(); }

 private:
  struct StateOffsets {
    double start = 0.0, middle = 0.0, end = 0.0;
  };
  // The offsets of block `next_`, from `w_`; moves on to the next block.
  StateOffsets step();
  bool follows_shared() const;

  std::span<const HarmonicFrame> frames_;
  const SynthesisContext& context_;
  const HarmonicPhasePlan& plan_;
  double rate_;
  const HarmonicConfig& config_;
  std::vector<double> breaks_;
  bool ascending_ = false;
  BlockLengths lengths_;
  std::size_t next_ = 0;
  PhaseChangeTracker tracker_;
  double b_ = 0.0;  // the phase offset carried into the next block
  double w_ = 0.0;  // where the next block starts
};

// The frames a block reads, first to last; none for a block without a
// valid state.
struct BlockFrames {
  bool any = false;
  std::size_t first = 0, last = 0;
};
BlockFrames block_frames(const SynthesisBlock& block, std::size_t frame_count);

// Renders planned blocks (in order, from the start of `out`) on the pool:
// each block's slice stored, or added to what `out` holds. Blocks rendered
// in one call or in stretches give the same samples.
void render_synthesis_blocks(std::span<const SynthesisBlock> blocks, std::span<float> out,
                             std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                             double rate, const HarmonicConfig& config, bool add);

// Does a synthesis with this context land its runs' phases?
bool phase_landing_applies(const SynthesisContext& context, const HarmonicConfig& config);

// The planned blocks with their states (phase offsets carried from block to
// block, the phase landing applied when the context carries shift curves).
std::vector<SynthesisBlock> plan_synthesis_blocks(std::span<const HarmonicFrame> frames,
                                                  const SynthesisContext& context,
                                                  const HarmonicPhasePlan& plan,
                                                  std::int64_t span_start, std::size_t span_length,
                                                  double rate, const HarmonicConfig& config);

// The phase offsets of an output synthesis's block states (three a block,
// the phase landing taken where it applies): the track the channels of a
// region share (`SynthesisContext::shared_offsets`). Reads only the plan's
// fundamental (phase, frequency, segments and runs).
std::vector<double> plan_phase_offsets(std::span<const HarmonicFrame> frames,
                                       const SynthesisContext& context,
                                       const HarmonicPhasePlan& plan, std::int64_t span_start,
                                       std::size_t span_length, double rate,
                                       const HarmonicConfig& config);

// Partials are summed by this many lanes at a time.
inline constexpr std::size_t kRotationLanes = 8;

// The linear levels of partials 1, 2, ... that the amplitude model gave for
// recent (frame, output fundamental, formant ratio) states, kept bit for bit
// as it gave them: the blocks on either side of a frame ask for the same
// levels, which are then computed once. A block holds at most four rows in
// use; the others are replaced oldest first. Scratch of one thread.
struct PartialLevelCache {
  static constexpr std::size_t kRows = 8;
  struct Row {
    std::size_t frame = 0;
    double f_out = 0.0, q = 0.0;
    std::vector<double> levels;     // levels[k - 1]; the first `levels.size()` are known
    PartialAmplitudeRow amplitude;  // what every level of the row reads, made with the first
    std::uint64_t used = 0;         // the block that last asked for the row
    bool held = false;
  };
  std::array<Row, kRows> rows;
  std::uint64_t block = 0;  // counts the blocks that asked
  // The frames and settings the rows were made from; rotations used with
  // others forget their rows (a new render makes new rotations).
  const HarmonicFrame* frames = nullptr;
  std::size_t frame_count = 0;
  const HarmonicConfig* config = nullptr;
};

// One block's partials as rotations: sample j of partial k is
// (a0[k] + j * slope[k]) * c, where (c, s) starts at the partial's phase and
// turns each sample by its step (dc, ds), which itself turns by (ac, as).
// The arrays hold at least `count` values, grow in whole lanes and are
// reused from block to block.
struct PartialRotations {
  std::vector<double> c, s, dc, ds, ac, as, a0, slope;
  std::vector<double> sums;  // scratch: each sample's sums by lane
  std::size_t count = 0;
  std::size_t made = 0;      // partials whose rotations are made from their angles
  PartialLevelCache levels;  // the levels of the blocks made with these rotations

  std::size_t size() const { return count; }
  // Forgets the partials, keeps the arrays.
  void clear() { count = made = 0; }
  // A partial of phase, phase step and step change in radians, level and
  // level change per sample. Its angles are held in c, dc and ac until
  // `make_rotations` turns them into cosines and sines.
  void push(double phase, double step, double turn, double level, double level_step);
  // The cosines and sines of every partial pushed since the last call, all
  // at once (`cos_sin_in_place`); `add_partial_rotations` calls it.
  void make_rotations();
};

// Adds every partial of `rotations` into out[0 .. out.size()) and leaves
// the rotations advanced past the last sample. All partials advance
// together, one sample at a time, over contiguous arrays (the compiler's
// vector operations); each partial's recurrence is the one-partial-at-a-
// time recurrence bit for bit, only the order of the sum over partials
// differs (rounding). Silent partials fill the last lane.
void add_partial_rotations(std::span<double> out, PartialRotations& rotations);

// Adds one block's partials into `out` (the block's slice); `rotations` is
// scratch, reused from block to block.
void synthesize_block(std::span<double> out, const SynthesisBlock& block,
                      std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                      double highest_hz, const HarmonicConfig& config, PartialRotations& rotations);

// Sample j of the result belongs to absolute position span_start + j
// (output positions for the edited call, source positions for the source
// resynthesis). Never fails; no frames give silence. Without shift curves
// the blocks are planned and rendered a stretch at a time (the same
// samples as planning the whole span first).
std::vector<float> synthesize_harmonics(std::span<const HarmonicFrame> frames,
                                        const SynthesisContext& context, std::int64_t span_start,
                                        std::size_t span_length, double rate,
                                        const HarmonicConfig& config);

// The same with the phase plan made beforehand (`build_phase_plan` of these
// frames, with shift curves exactly when the context has them).
std::vector<float> synthesize_harmonics(std::span<const HarmonicFrame> frames,
                                        const HarmonicPhasePlan& plan,
                                        const SynthesisContext& context, std::int64_t span_start,
                                        std::size_t span_length, double rate,
                                        const HarmonicConfig& config);

// Adds the synthesis of out.size() samples from span_start into `out`:
// out[j] = (its sample as `synthesize_harmonics` gives it) + out[j], the
// same sum as adding the two vectors afterwards, without the second one.
void add_harmonics(std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                   const SynthesisContext& context, std::int64_t span_start, std::span<float> out,
                   double rate, const HarmonicConfig& config);

}  // namespace nv::render
