#include "render/harmonic/block_synthesis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "math/analysis_pool.hpp"
#include "math/signal.hpp"
#include "render/harmonic/decibels.hpp"
#include "render/harmonic/partial_amplitude.hpp"
#include "render/harmonic/sin_cos.hpp"

namespace nv::render {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
double nint(double x) {
  return std::round(x);
}

template <class F>
void on_pool(F&& work) {
  if (!current_analysis_thread_index())
    if (auto pool = analysis_thread_pool()) {
      pool->install(work);
      return;
    }
  work();
}

// The row of (frame, f_out, q), found by its exact bits or made in the
// oldest slot that this block does not use.
PartialLevelCache::Row& level_row(PartialLevelCache& cache, std::size_t frame, double f_out,
                                  double q) {
  PartialLevelCache::Row* oldest = nullptr;
  for (PartialLevelCache::Row& row : cache.rows) {
    if (row.held && row.frame == frame &&
        std::bit_cast<std::uint64_t>(row.f_out) == std::bit_cast<std::uint64_t>(f_out) &&
        std::bit_cast<std::uint64_t>(row.q) == std::bit_cast<std::uint64_t>(q)) {
      row.used = cache.block;
      return row;
    }
    if (row.used == cache.block && row.held) continue;
    if (!oldest || !row.held || (oldest->held && row.used < oldest->used)) oldest = &row;
  }
  // At most four rows are in use by one block, so a slot is always free.
  PartialLevelCache::Row& row = *oldest;
  row.frame = frame;
  row.f_out = f_out;
  row.q = q;
  row.levels.clear();
  row.used = cache.block;
  row.held = true;
  return row;
}

void land_phases(std::vector<SynthesisBlock>& blocks, std::span<const HarmonicFrame> frames,
                 const HarmonicPhasePlan& plan, double rate, double grid,
                 const HarmonicConfig& config) {
  if (plan.empty()) return;
  const std::size_t runs = plan.back().run + 1;
  struct Run {
    std::size_t first = 0, last = 0;
    double end = 0.0, f = 1.0;
    double best_d = std::numeric_limits<double>::infinity();
    double offset = 0.0;
    bool found = false, landed = false;
    double start = 0.0, dur = 0.0, correction = 0.0;
  };
  std::vector<Run> r(runs);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    Run& run = r[plan[i].run];
    if (i == 0 || plan[i - 1].run != plan[i].run) run.first = i;
    run.last = i;
  }
  for (Run& run : r) {
    run.f = std::max(frames[run.last].f0, 1.0);
    double w = rate * config.edge_fade_periods / run.f;
    if (run.last + 1 < frames.size())
      w = std::min(w, (frames[run.last + 1].position - frames[run.last].position) / 2.0);
    run.end = frames[run.last].position + w / 2.0;
  }
  auto states = [&](auto&& visit) {
    for (SynthesisBlock& b : blocks)
      for (BlockState* s : {&b.start, &b.middle, &b.end})
        if (s->valid) visit(*s);
  };
  states([&](BlockState& s) {
    Run& run = r[plan[s.index].run];
    const double d = std::abs(s.source_position - run.end);
    if (d < run.best_d) {
      run.best_d = d;
      run.offset = s.total_phase - s.source_phase;
      run.found = true;
    }
  });
  for (Run& run : r) {
    if (!run.found || !(run.best_d <= grid)) continue;
    run.start =
        std::max(run.end - config.phase_land_periods * rate / run.f, frames[run.first].position);
    run.dur = run.end - run.start;
    if (!(run.dur > 1.0)) continue;
    const double w = run.offset - kTwoPi * nint(run.offset / kTwoPi);
    run.correction = -w;
    const double limit =
        kTwoPi * run.f / rate * (cents_to_ratio(config.phase_land_max_cents) - 1.0);
    const double peak = std::abs(w) * (std::numbers::pi / 2.0) / run.dur;
    if (limit < peak) run.correction = -w * limit / peak;
    run.landed = true;
  }
  states([&](BlockState& s) {
    const Run& run = r[plan[s.index].run];
    if (!run.landed) return;
    const double u = std::clamp((s.source_position - run.start) / run.dur, 0.0, 1.0);
    s.total_phase += 0.5 * run.correction * (1.0 - std::cos(std::numbers::pi * u));
  });
}

// The inner loop of the block synthesis over `m` partials (a whole number
// of lanes) and `n` samples. Each lane group of partials runs through the
// whole block in registers, its terms added into the group sums of every
// sample (`sums`: n rows of kRotationLanes); the rows are then summed across
// the lanes in order. Every term, every rotation and every addition is the
// one of advancing all partials one sample at a time, in the same order, so
// the samples are the same to the bit; only the work is laid out so the
// states stay in registers. Built for AVX as well (no fused multiply-add:
// the same roundings), picked at run time.
// Four lanes read and written in place at any double's alignment.
using Lanes4 = double __attribute__((vector_size(32), aligned(8), may_alias));
static_assert(kRotationLanes == 8, "two groups of four lanes");
Lanes4& lanes4(double* p) {
  return *reinterpret_cast<Lanes4*>(p);
}
const Lanes4& lanes4(const double* p) {
  return *reinterpret_cast<const Lanes4*>(p);
}

// Not cloned under the thread sanitizer: the clones' resolver runs while the
// program is being loaded, before that runtime is up, and its instrumented
// entry crashes there (the default clone has the same bits).
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx", "default")))
#endif
void advance_rotations(
    double* __restrict out, std::size_t n, std::size_t m, double* __restrict c,
    double* __restrict s, double* __restrict dc, double* __restrict ds, const double* __restrict ac,
    const double* __restrict as, const double* __restrict a0, const double* __restrict slope,
    double* __restrict sums) {
  std::fill(sums, sums + n * kRotationLanes, 0.0);
  for (std::size_t k0 = 0; k0 < m; k0 += kRotationLanes) {
    Lanes4 c0 = lanes4(c + k0), c1 = lanes4(c + k0 + 4);
    Lanes4 s0 = lanes4(s + k0), s1 = lanes4(s + k0 + 4);
    Lanes4 dc0 = lanes4(dc + k0), dc1 = lanes4(dc + k0 + 4);
    Lanes4 ds0 = lanes4(ds + k0), ds1 = lanes4(ds + k0 + 4);
    const Lanes4 ac0 = lanes4(ac + k0), ac1 = lanes4(ac + k0 + 4);
    const Lanes4 as0 = lanes4(as + k0), as1 = lanes4(as + k0 + 4);
    const Lanes4 a00 = lanes4(a0 + k0), a01 = lanes4(a0 + k0 + 4);
    const Lanes4 sl0 = lanes4(slope + k0), sl1 = lanes4(slope + k0 + 4);
    double* row = sums;
    for (std::size_t j = 0; j < n; ++j, row += kRotationLanes) {
      const double x = static_cast<double>(j);
      lanes4(row) += (a00 + x * sl0) * c0;
      lanes4(row + 4) += (a01 + x * sl1) * c1;
      const Lanes4 nc0 = c0 * dc0 - s0 * ds0, nc1 = c1 * dc1 - s1 * ds1;
      s0 = c0 * ds0 + s0 * dc0;
      s1 = c1 * ds1 + s1 * dc1;
      c0 = nc0;
      c1 = nc1;
      const Lanes4 ndc0 = dc0 * ac0 - ds0 * as0, ndc1 = dc1 * ac1 - ds1 * as1;
      ds0 = dc0 * as0 + ds0 * ac0;
      ds1 = dc1 * as1 + ds1 * ac1;
      dc0 = ndc0;
      dc1 = ndc1;
    }
    lanes4(c + k0) = c0;
    lanes4(c + k0 + 4) = c1;
    lanes4(s + k0) = s0;
    lanes4(s + k0 + 4) = s1;
    lanes4(dc + k0) = dc0;
    lanes4(dc + k0 + 4) = dc1;
    lanes4(ds + k0) = ds0;
    lanes4(ds + k0 + 4) = ds1;
  }
  const double* row = sums;
  for (std::size_t j = 0; j < n; ++j, row += kRotationLanes) {
    double sum = 0.0;
    for (std::size_t l = 0; l < kRotationLanes; ++l) sum += row[l];
    out[j] += sum;
  }
}

}  // namespace

double highest_partial_hz(const HarmonicConfig& config, double rate) {
  const double share = config.nyquist_share * rate / 2.0;
  if (std::isnan(config.max_harmonic_hz)) return share;
  return std::min(config.max_harmonic_hz, share);
}

std::vector<std::size_t> plan_block_lengths(std::int64_t span_start, std::size_t span_length,
                                            std::uint64_t block) {
  const std::uint64_t q = std::max<std::uint64_t>(block, 2);
  std::vector<std::size_t> out;
  out.reserve(span_length / q + 2);
  // The position within the grid, taken modulo q upwards for negative starts.
  const std::uint64_t qi = std::min<std::uint64_t>(q, std::uint64_t{1} << 62);
  std::int64_t rem = span_start % static_cast<std::int64_t>(qi);
  if (rem < 0) rem += static_cast<std::int64_t>(qi);
  std::uint64_t w = static_cast<std::uint64_t>(rem);
  std::size_t remaining = span_length;
  while (remaining > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, qi - w % qi));
    out.push_back(n);
    w += n;
    remaining -= n;
  }
  return out;
}

BlockLengths::BlockLengths(std::int64_t span_start, std::size_t span_length, std::uint64_t block)
    : length_(span_length) {
  // The grid and the position within it as `plan_block_lengths` takes them.
  const std::uint64_t q = std::max<std::uint64_t>(block, 2);
  const std::uint64_t qi = std::min<std::uint64_t>(q, std::uint64_t{1} << 62);
  std::int64_t rem = span_start % static_cast<std::int64_t>(qi);
  if (rem < 0) rem += static_cast<std::int64_t>(qi);
  grid_ = static_cast<std::size_t>(qi);
  if (span_length == 0) return;
  first_ = static_cast<std::size_t>(
      std::min<std::uint64_t>(span_length, qi - static_cast<std::uint64_t>(rem)));
  const std::size_t rest = span_length - first_;
  count_ = 1 + rest / grid_ + (rest % grid_ != 0 ? 1 : 0);
}

BlockPlanner::BlockPlanner(std::span<const HarmonicFrame> frames, const SynthesisContext& context,
                           const HarmonicPhasePlan& plan, std::int64_t span_start,
                           std::size_t span_length, double rate, const HarmonicConfig& config)
    : frames_(frames),
      context_(context),
      plan_(plan),
      rate_(rate),
      config_(config),
      breaks_(time_map_breakpoints(context.time_map)),
      lengths_(span_start, span_length, config.block),
      w_(static_cast<double>(span_start)) {
  // In ascending order (the usual case) the breakpoints inside a block are
  // the stretch between two binary searches, and only they count.
  ascending_ =
      std::none_of(breaks_.begin(), breaks_.end(), [](double p) { return std::isnan(p); }) &&
      std::is_sorted(breaks_.begin(), breaks_.end());
}

bool BlockPlanner::follows_shared() const {
  return context_.shared_offsets && context_.shared_offsets->size() / 3 == lengths_.size() &&
         context_.shared_offsets->size() % 3 == 0;
}

BlockPlanner::StateOffsets BlockPlanner::step() {
  const double u = w_;
  const double v = static_cast<double>(lengths_[next_]) / 2.0;
  StateOffsets o;
  if (follows_shared()) {
    const double* shared = context_.shared_offsets->data() + 3 * next_;
    o = {shared[0], shared[1], shared[2]};
  } else {
    const double fade = config_.edge_fade_periods;
    auto change = [&](double y, double offset) {
      return phase_offset_at_run_change(tracker_, breaks_, context_, frames_, plan_, y, offset,
                                        rate_, config_);
    };
    auto integrate = [&](double y, double len, double mid) {
      std::span<const double> inside = breaks_;
      if (ascending_) {
        const auto from = std::upper_bound(breaks_.begin(), breaks_.end(), y);
        const auto to = std::lower_bound(from, breaks_.end(), y + len);
        inside = std::span<const double>(breaks_.data() + (from - breaks_.begin()),
                                         static_cast<std::size_t>(to - from));
      }
      return integrate_phase_offset(inside, context_, frames_, plan_, y, len, mid, rate_, fade);
    };
    if (config_.phase_reset_at_run_start) {
      const double x = context_.time_map ? time_map_lookup(context_.time_map->points, u,
                                                           TimeMapDirection::output_to_source)
                                         : u;
      if (!locate_in_frames(frames_, plan_, x, rate_, fade).valid) b_ = 0.0;
    }
    o.start = change(u, b_);
    o.middle = change(u + v, o.start + integrate(u, v, u + v / 2.0));
    o.end = change(u + 2.0 * v, o.middle + integrate(u + v, v, u + 1.5 * v));
  }
  b_ = o.end;
  w_ += static_cast<double>(lengths_[next_]);
  ++next_;
  return o;
}

std::size_t BlockPlanner::next(std::vector<SynthesisBlock>& blocks, std::size_t most) {
  blocks.clear();
  const double fade = config_.edge_fade_periods;
  const std::size_t end = lengths_.size() - next_ < most ? lengths_.size() : next_ + most;
  blocks.reserve(end - next_);
  while (next_ < end) {
    const double u = w_;
    const std::size_t length = lengths_[next_];
    const double v = static_cast<double>(length) / 2.0;
    const StateOffsets o = step();
    SynthesisBlock& blk = blocks.emplace_back();
    blk.length = length;
    blk.start = block_state_at(context_, frames_, plan_, u, o.start, rate_, fade);
    blk.middle = block_state_at(context_, frames_, plan_, u + v, o.middle, rate_, fade);
    blk.end = block_state_at(context_, frames_, plan_, u + 2.0 * v, o.end, rate_, fade);
  }
  return blocks.size();
}

std::size_t BlockPlanner::next_offsets(std::vector<double>& offsets, std::size_t most) {
  const std::size_t end = lengths_.size() - next_ < most ? lengths_.size() : next_ + most;
  const std::size_t count = end - next_;
  while (next_ < end) {
    const StateOffsets o = step();
    offsets.insert(offsets.end(), {o.start, o.middle, o.end});
  }
  return count;
}

bool phase_landing_applies(const SynthesisContext& context, const HarmonicConfig& config) {
  return context.shifts && config.phase_land_periods > 0.0;
}

std::vector<SynthesisBlock> plan_synthesis_blocks(std::span<const HarmonicFrame> frames,
                                                  const SynthesisContext& context,
                                                  const HarmonicPhasePlan& plan,
                                                  std::int64_t span_start, std::size_t span_length,
                                                  double rate, const HarmonicConfig& config) {
  BlockPlanner planner(frames, context, plan, span_start, span_length, rate, config);
  std::vector<SynthesisBlock> blocks;
  planner.next(blocks, planner.size());
  // Shared offsets were planned with the landing taken.
  const bool shared = context.shared_offsets && context.shared_offsets->size() == 3 * blocks.size();
  if (phase_landing_applies(context, config) && !shared)
    land_phases(blocks, frames, plan, rate,
                static_cast<double>(std::max<std::uint64_t>(config.block, 2)), config);
  return blocks;
}

std::vector<double> plan_phase_offsets(std::span<const HarmonicFrame> frames,
                                       const SynthesisContext& context,
                                       const HarmonicPhasePlan& plan, std::int64_t span_start,
                                       std::size_t span_length, double rate,
                                       const HarmonicConfig& config) {
  SynthesisContext own = context;
  own.shared_offsets = nullptr;
  std::vector<double> offsets;
  if (frames.empty() || span_length == 0) return offsets;
  if (!phase_landing_applies(own, config)) {
    BlockPlanner planner(frames, own, plan, span_start, span_length, rate, config);
    offsets.reserve(3 * planner.size());
    planner.next_offsets(offsets, planner.size());
    return offsets;
  }
  // The landing reads every state of the span.
  const std::vector<SynthesisBlock> blocks =
      plan_synthesis_blocks(frames, own, plan, span_start, span_length, rate, config);
  BlockPlanner planner(frames, own, plan, span_start, span_length, rate, config);
  offsets.reserve(3 * planner.size());
  planner.next_offsets(offsets, planner.size());
  for (std::size_t i = 0; i < blocks.size() && 3 * i + 2 < offsets.size(); ++i) {
    const BlockState* states[] = {&blocks[i].start, &blocks[i].middle, &blocks[i].end};
    for (std::size_t j = 0; j < 3; ++j)
      if (states[j]->valid) offsets[3 * i + j] = states[j]->total_phase - states[j]->source_phase;
  }
  return offsets;
}

namespace {

// `s` carried on by `samples` of output (back for a negative count) at its
// own frequency, silent there.
BlockState silent_at(BlockState s, double samples) {
  const double ratio = std::isnan(s.pitch_ratio) ? 1.0 : s.pitch_ratio;
  s.total_phase += s.omega * ratio * samples;
  s.gain = 0.0;
  return s;
}

// A block whose states lie in two runs of frames (frames the plan does not
// join: a gap or, where the track jumps, a new fundamental) as one block per
// run: the first run's partials from its states on at their own frequency,
// fading to silence, and the second run's partials rising from silence to
// its states. One phase curve through both runs' states would sweep every
// partial from its number times the old fundamental to its number times the
// new one within the block, and the phases of two runs are unrelated: at an
// octave jump that swept the upper partials across the whole spectrum.
std::optional<std::pair<SynthesisBlock, SynthesisBlock>> split_at_run_change(
    const SynthesisBlock& block, const HarmonicPhasePlan& plan) {
  const BlockState* states[] = {&block.start, &block.middle, &block.end};
  const double half = static_cast<double>(block.length) / 2.0;
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < 3; ++i)
    if (states[i]->valid && states[i]->index < plan.size()) {
      if (!first) first = i;
      last = i;
    }
  if (!first || plan[states[*first]->index].run == plan[states[*last]->index].run)
    return std::nullopt;
  const std::size_t old_run = plan[states[*first]->index].run;
  const std::size_t new_run = plan[states[*last]->index].run;
  auto in_run = [&](std::size_t i, std::size_t run) {
    return states[i]->valid && states[i]->index < plan.size() && plan[states[i]->index].run == run;
  };
  SynthesisBlock before = block, after = block;
  BlockState* own_before[] = {&before.start, &before.middle, &before.end};
  BlockState* own_after[] = {&after.start, &after.middle, &after.end};
  std::size_t held = *first;
  for (std::size_t i = *first + 1; i < 3; ++i) {
    if (in_run(i, old_run))
      held = i;
    else
      *own_before[i] = silent_at(*states[held], half * static_cast<double>(i - held));
  }
  held = *last;
  for (std::size_t i = *last; i-- > 0;) {
    if (in_run(i, new_run))
      held = i;
    else
      *own_after[i] = silent_at(*states[held], -half * static_cast<double>(held - i));
  }
  return std::pair{before, after};
}

}  // namespace

void synthesize_block(std::span<double> out, const SynthesisBlock& block,
                      std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                      double highest_hz, const HarmonicConfig& config,
                      PartialRotations& rotations) {
  if (!config.unwrap_at_run_change) {
    if (const auto parts = split_at_run_change(block, plan)) {
      synthesize_block(out, parts->first, frames, plan, highest_hz, config, rotations);
      synthesize_block(out, parts->second, frames, plan, highest_hz, config, rotations);
      return;
    }
  }
  rotations.clear();
  const BlockState* first = nullptr;
  for (const BlockState* s : {&block.start, &block.middle, &block.end})
    if (s->valid) {
      first = s;
      break;
    }
  if (!first) return;
  auto filled = [first](BlockState s) {
    if (!s.valid) {
      s.index = first->index;
      s.fraction = first->fraction;
      s.omega = first->omega;
      s.total_phase = first->total_phase;
      s.pitch_ratio = first->pitch_ratio;
      s.formant_ratio = first->formant_ratio;
      s.gain = first->gain;
    }
    return s;
  };
  const BlockState S = filled(block.start), M = filled(block.middle), E = filled(block.end);
  const double vs = block.start.valid ? 1.0 : 0.0;
  const double ve = block.end.valid ? 1.0 : 0.0;
  const std::size_t n = std::min(block.length, out.size());
  if (n == 0) return;
  const double half = static_cast<double>(block.length) / 2.0;
  const bool unwrap = config.unwrap_at_run_change && !(plan[S.index].run == plan[M.index].run &&
                                                       plan[M.index].run == plan[E.index].run);
  const double rs = std::isnan(S.pitch_ratio) ? E.pitch_ratio : S.pitch_ratio;
  const double lowest =
      std::max(1.0, std::min(frames[S.index].f0, frames[E.index].f0) * std::min(rs, E.pitch_ratio));
  const double kd = std::floor(highest_hz / lowest);
  if (!(kd >= 1.0)) return;
  const auto count = static_cast<std::size_t>(std::min(kd, 1e6));
  const double p1 = half * (S.omega * S.pitch_ratio + M.omega * M.pitch_ratio) / 2.0;
  const double p2 = half * (E.omega * E.pitch_ratio + M.omega * M.pitch_ratio) / 2.0;
  const std::size_t nf = frames.size();
  // Dividing by a power of two is multiplying by its reciprocal, which is
  // exact: the same rounding of the same quotient. Whole blocks are powers
  // of two long; the others divide.
  const double square = half * half;
  const auto length = static_cast<double>(block.length);
  const bool by_powers = std::has_single_bit(block.length) && std::isnormal(1.0 / square);
  const double per_square = 1.0 / square, per_half = 1.0 / half, per_length = 1.0 / length;

  // The four states whose levels the block reads (the frame ahead only when
  // the state lies past its frame), each a row of the level cache.
  PartialLevelCache& cache = rotations.levels;
  if (cache.frames != frames.data() || cache.frame_count != frames.size() ||
      cache.config != &config) {
    for (PartialLevelCache::Row& row : cache.rows) row.held = false;
    cache.frames = frames.data();
    cache.frame_count = frames.size();
    cache.config = &config;
  }
  ++cache.block;
  using Row = PartialLevelCache::Row;
  auto row_of = [&](std::size_t i, double f_out, double q) -> Row& {
    return level_row(cache, i, f_out, q);
  };
  const double fu = frames[S.index].f0 * S.pitch_ratio;
  const double fo = frames[E.index].f0 * E.pitch_ratio;
  const bool s_ahead = S.fraction > 0.0 && S.index + 1 < nf;
  const bool e_ahead = E.fraction > 0.0 && E.index + 1 < nf;
  const double ft = s_ahead ? frames[S.index + 1].f0 * S.pitch_ratio : 0.0;
  const double fp = e_ahead ? frames[E.index + 1].f0 * E.pitch_ratio : 0.0;
  Row& ru = row_of(S.index, fu, S.formant_ratio);
  Row* rt = s_ahead ? &row_of(S.index + 1, ft, S.formant_ratio) : nullptr;
  Row& ro = row_of(E.index, fo, E.formant_ratio);
  Row* rp = e_ahead ? &row_of(E.index + 1, fp, E.formant_ratio) : nullptr;

  for (std::size_t k = 1; k <= count; ++k) {
    const double kk = static_cast<double>(k);
    // The model's level of partial k in a row, computed the first time any
    // block asks for it, together with those of the row's partials above
    // it that this block can ask for (their gains all at once).
    auto level = [&](Row& row) {
      if (kk * row.f_out > highest_hz) return 0.0;
      if (row.levels.empty())
        row.amplitude = partial_amplitude_row(frames[row.frame], row.f_out, row.q, config);
      if (row.levels.size() < k) {
        const std::size_t from = row.levels.size();
        std::size_t to = k;
        while (to < count && static_cast<double>(to + 1) * row.f_out <= highest_hz) ++to;
        for (std::size_t j = from + 1; j <= to; ++j)
          row.levels.push_back(partial_amplitude(row.amplitude, j));
        gains_from_db_in_place(row.levels.data() + from, to - from);
      }
      return row.levels[k - 1];
    };
    const double u = level(ru);
    const double t = rt ? level(*rt) : u;
    const double o = level(ro);
    const double p = rp ? level(*rp) : o;
    const double a0 = (u + (t - u) * S.fraction) * S.gain * vs;
    const double a1 = (o + (p - o) * E.fraction) * E.gain * ve;
    if (a0 == 0.0 && a1 == 0.0) continue;
    auto deviation = [&](const BlockState& s) {
      const auto& dv = plan[s.index].deviations;
      double d = k <= dv.size() ? dv[k - 1] : 0.0;
      if (s.fraction > 0.0) {
        double x = d;
        if (s.index + 1 < nf && k <= plan[s.index + 1].deviations.size())
          x = plan[s.index + 1].deviations[k - 1];
        d += (x - d) * s.fraction;
      }
      return d;
    };
    const double th0 = kk * S.total_phase + deviation(S);
    double th1 = kk * M.total_phase + deviation(M);
    double th2 = kk * E.total_phase + deviation(E);
    if (unwrap) {
      const std::size_t rS = plan[S.index].run, rM = plan[M.index].run, rE = plan[E.index].run;
      if (rM != rS) {
        const double c = kTwoPi * nint((kk * p1 + th0 - th1) / kTwoPi);
        th1 += c;
        if (rE == rM)
          th2 += c;
        else
          th2 += kTwoPi * nint((kk * p2 + th1 - th2) / kTwoPi);
      } else if (rE != rM) {
        th2 += kTwoPi * nint((kk * p2 + th1 - th2) / kTwoPi);
      }
    }
    const double a2 =
        by_powers ? (th2 - 2.0 * th1 + th0) * per_square : (th2 - 2.0 * th1 + th0) / square;
    const double d0 =
        (by_powers ? (th1 - th0) * per_half : (th1 - th0) / half) - half * a2 / 2.0 + a2 / 2.0;
    rotations.push(th0, d0, a2, a0, by_powers ? (a1 - a0) * per_length : (a1 - a0) / length);
  }
  add_partial_rotations(out.first(n), rotations);
}

void PartialRotations::push(double phase, double step, double turn, double level,
                            double level_step) {
  if (count == c.size())
    for (std::vector<double>* v : {&c, &s, &dc, &ds, &ac, &as, &a0, &slope})
      v->resize(std::max(2 * count, kRotationLanes));
  c[count] = phase;
  dc[count] = step;
  ac[count] = turn;
  a0[count] = level;
  slope[count] = level_step;
  ++count;
}

void PartialRotations::make_rotations() {
  if (made >= count) return;
  const std::size_t n = count - made;
  cos_sin_in_place(c.data() + made, s.data() + made, n);
  cos_sin_in_place(dc.data() + made, ds.data() + made, n);
  cos_sin_in_place(ac.data() + made, as.data() + made, n);
  made = count;
}

void add_partial_rotations(std::span<double> out, PartialRotations& r) {
  r.make_rotations();
  // The arrays hold whole lanes: silent partials, which stay silent, fill
  // the last one.
  const std::size_t m = (r.count + kRotationLanes - 1) / kRotationLanes * kRotationLanes;
  for (std::size_t k = r.count; k < m; ++k) {
    r.c[k] = r.s[k] = r.ds[k] = r.as[k] = r.a0[k] = r.slope[k] = 0.0;
    r.dc[k] = r.ac[k] = 1.0;
  }
  if (r.sums.size() < out.size() * kRotationLanes) r.sums.resize(out.size() * kRotationLanes);
  advance_rotations(out.data(), out.size(), m, r.c.data(), r.s.data(), r.dc.data(), r.ds.data(),
                    r.ac.data(), r.as.data(), r.a0.data(), r.slope.data(), r.sums.data());
}

namespace {

// Renders planned blocks on the pool, each summing its partials in doubles
// from zero and rounding its own slice of `out` once (stored, or added to
// what `out` holds): no whole-length sum is kept.
void render_blocks(std::span<const SynthesisBlock> blocks, std::span<float> out,
                   std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                   double highest_hz, const HarmonicConfig& config, bool add) {
  std::vector<std::size_t> offsets(blocks.size());
  for (std::size_t i = 1; i < blocks.size(); ++i)
    offsets[i] = offsets[i - 1] + blocks[i - 1].length;
  // Jobs of at least the configured blocks, and never under 64: each job
  // starts its level cache empty.
  constexpr std::uint64_t kLeastBlocksPerJob = 64;
  const std::size_t grain = static_cast<std::size_t>(
      std::max<std::uint64_t>(config.parallel_min_blocks, kLeastBlocksPerJob));
  on_pool([&] {
    parallel_for(blocks.size(), grain, [&](std::size_t from, std::size_t to) {
      PartialRotations rotations;
      std::vector<double> acc;
      for (std::size_t i = from; i < to; ++i) {
        acc.assign(blocks[i].length, 0.0);
        synthesize_block(acc, blocks[i], frames, plan, highest_hz, config, rotations);
        float* slice = out.data() + offsets[i];
        if (add)
          for (std::size_t j = 0; j < acc.size(); ++j)
            slice[j] = static_cast<float>(acc[j]) + slice[j];
        else
          for (std::size_t j = 0; j < acc.size(); ++j) slice[j] = static_cast<float>(acc[j]);
      }
    });
  });
}

// Blocks planned this many at a time when nothing needs them all at once
// (about 5.5 s at 48 kHz with the default grid): the plan holds that many
// states instead of three per block of the whole span.
constexpr std::size_t kBlocksPerStretch = 4096;

void synthesize_span(std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                     const SynthesisContext& context, std::int64_t span_start, std::span<float> out,
                     double rate, const HarmonicConfig& config, bool add) {
  const double highest = highest_partial_hz(config, rate);
  if (phase_landing_applies(context, config)) {
    // The landing reads every planned state before any block is rendered.
    const std::vector<SynthesisBlock> blocks =
        plan_synthesis_blocks(frames, context, plan, span_start, out.size(), rate, config);
    render_blocks(blocks, out, frames, plan, highest, config, add);
    return;
  }
  BlockPlanner planner(frames, context, plan, span_start, out.size(), rate, config);
  std::vector<SynthesisBlock> blocks;
  std::size_t done = 0;
  while (planner.next(blocks, kBlocksPerStretch) > 0) {
    std::size_t samples = 0;
    for (const SynthesisBlock& b : blocks) samples += b.length;
    render_blocks(blocks, out.subspan(done, samples), frames, plan, highest, config, add);
    done += samples;
  }
}

}  // namespace

BlockFrames block_frames(const SynthesisBlock& block, std::size_t frame_count) {
  BlockFrames r;
  for (const BlockState* s : {&block.start, &block.middle, &block.end}) {
    if (!s->valid) continue;
    // A state past its frame reads the frame after it too.
    const std::size_t last =
        s->fraction > 0.0 && s->index + 1 < frame_count ? s->index + 1 : s->index;
    r.first = r.any ? std::min(r.first, s->index) : s->index;
    r.last = r.any ? std::max(r.last, last) : last;
    r.any = true;
  }
  return r;
}

void render_synthesis_blocks(std::span<const SynthesisBlock> blocks, std::span<float> out,
                             std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                             double rate, const HarmonicConfig& config, bool add) {
  render_blocks(blocks, out, frames, plan, highest_partial_hz(config, rate), config, add);
}

std::vector<float> synthesize_harmonics(std::span<const HarmonicFrame> frames,
                                        const HarmonicPhasePlan& plan,
                                        const SynthesisContext& context, std::int64_t span_start,
                                        std::size_t span_length, double rate,
                                        const HarmonicConfig& config) {
  std::vector<float> result(span_length, 0.0f);
  if (frames.empty() || span_length == 0) return result;
  synthesize_span(frames, plan, context, span_start, result, rate, config, false);
  return result;
}

std::vector<float> synthesize_harmonics(std::span<const HarmonicFrame> frames,
                                        const SynthesisContext& context, std::int64_t span_start,
                                        std::size_t span_length, double rate,
                                        const HarmonicConfig& config) {
  if (frames.empty() || span_length == 0) return std::vector<float>(span_length, 0.0f);
  const HarmonicPhasePlan plan = build_phase_plan(frames, rate, config, context.shifts != nullptr);
  return synthesize_harmonics(frames, plan, context, span_start, span_length, rate, config);
}

void add_harmonics(std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                   const SynthesisContext& context, std::int64_t span_start, std::span<float> out,
                   double rate, const HarmonicConfig& config) {
  if (frames.empty()) {
    // The silence of no frames, added as any other synthesis is.
    for (float& v : out) v = 0.0f + v;
    return;
  }
  synthesize_span(frames, plan, context, span_start, out, rate, config, true);
}

}  // namespace nv::render
