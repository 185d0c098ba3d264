// The rhythm grid search: a beam-pruned Viterbi search over (tempo, phase)
// states through the kept events, with checkpoints of the beam every block
// of events and a trace back that recomputes the blocks of a group in
// parallel (the last group is traced by the forward pass itself). Pruning
// and ties are deterministic, so a recomputed block reproduces the first
// pass exactly.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/tempo/detail/pool.hpp"
#include "analysis/tempo/detail/tempo_math.hpp"
#include "analysis/tempo/rhythm.hpp"

namespace nv {

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
// Stored in phase_move in place of a move offset. Ordinary offsets run from 0 to moves - 1, that
// is 2 * phase_moves + 1, so phase_moves must stay at 126 or less, or the trace back would take an
// ordinary move for a reset.
constexpr std::uint8_t kResetByte = 255;
// The table covers x from -16 to 4079; other values are summed directly.
constexpr std::int64_t kSkipTableLow = -16;
constexpr std::int64_t kSkipTableSize = 4096;

// C++ division truncates toward zero, which would put positions before the origin in the wrong
// beat. For -1 / 4 the quotient is 0 with a remainder and differing signs, so the result becomes
// -1. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// For positive b the result lies in 0 .. b - 1, also for negative a: floor_mod(-1, 4) = -1 + 4 =
// 3.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  return a - floor_div(a, b) * b;
}

double direct_cumulative(const SkipCosts& s, std::int64_t x) {
  double sum = 0.0;
  const auto big_s = static_cast<std::int64_t>(s.subdivisions);
  for (std::int64_t j = 0; j < big_s; ++j)
    sum += static_cast<double>(floor_div(x - j, big_s)) * s.empty[static_cast<std::size_t>(j)];
  return sum;
}

// Probability setting and accent sign of a position class.
std::pair<double, double> class_setting(LineSet set, std::int64_t c, const RhythmConfig& cfg) {
  // The sign multiplies the accent level in the likelihood. With a positive accent_strength,
  // strong accents favour the beat and count against quarter and third lines, while the half line
  // ignores them.
  if (c == 0) return {cfg.q_beat, 1.0};
  if (set == LineSet::Duple)
    return c == 2 ? std::pair{cfg.q_half, 0.0} : std::pair{cfg.q_quarter, -1.0};
  return {cfg.q_third, -1.0};
}

// At least 1, because the result is used as a divisor and as a modulus.
std::size_t block_size(const RhythmConfig& c) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(c.block_events, 1));
}

}  // namespace

double SkipCosts::cumulative(std::int64_t x) const {
  const std::int64_t i = x - kSkipTableLow;
  if (i >= 0 && i < static_cast<std::int64_t>(table.size()))
    return table[static_cast<std::size_t>(i)];
  return direct_cumulative(*this, x);
}

// empty[j] is the log probability that a line of class j passes without an event, with class 0 on
// the beat. The q settings must be below 1 to keep these logs finite.
SkipCosts skip_cost_table(LineSet set, const RhythmConfig& c) {
  SkipCosts s;
  s.subdivisions = set == LineSet::Duple ? 4 : 3;
  if (set == LineSet::Duple)
    s.empty = {std::log(1.0 - c.q_beat), std::log(1.0 - c.q_quarter), std::log(1.0 - c.q_half),
               std::log(1.0 - c.q_quarter)};
  else
    s.empty = {std::log(1.0 - c.q_beat), std::log(1.0 - c.q_third), std::log(1.0 - c.q_third)};
  s.duplicate = std::log(c.q_duplicate);
  s.table.resize(kSkipTableSize);
  // Must come after subdivisions and empty are set, since direct_cumulative reads both.
  for (std::int64_t i = 0; i < kSkipTableSize; ++i)
    s.table[static_cast<std::size_t>(i)] = direct_cumulative(s, i + kSkipTableLow);
  return s;
}

// Spreads the classes evenly over -1 .. 1: five classes give -1, -0.5, 0, 0.5, 1. With fewer than
// two classes accents carry no information and the level is 0.
double accent_level(std::uint64_t c, std::uint64_t classes) {
  if (classes < 2) return 0.0;
  if (c == classes - 1) return 1.0;
  return static_cast<double>(c) * 2.0 / static_cast<double>(classes - 1) - 1.0;
}

// Allocates the scratch memory once for many events. The slots of moved and fresh are not cleared
// between events; one is valid only while its stamp equals the current step. A state enters each
// list at most once per event, so the reserved capacity is enough.
PassWork rhythm_cost_table(std::size_t states, std::size_t tempos, std::size_t moves) {
  PassWork w;
  w.moved.assign(states, StateSlot{});
  w.fresh.assign(states, StateSlot{});
  w.crossed.assign(tempos * moves, 0);
  w.advance.assign(tempos * moves, 0);
  w.phase_cost.assign(tempos * moves, 0.0);
  w.best_score.assign(tempos, kMinusInf);
  w.best_phase.assign(tempos, 0);
  w.best_state.assign(tempos, 0);
  w.moved_states.reserve(states);
  w.new_states.reserve(states);
  return w;
}

RhythmModel make_rhythm_model(LineSet set, const PreparedEvents& events,
                              std::span<const double> periods, std::span<const double> priors,
                              const RhythmConfig& c) {
  RhythmModel m;
  // Only the address is kept, and the passes read through it, so the configuration must outlive
  // the model.
  m.config = &c;
  m.line_set = set;
  m.subdivisions = set == LineSet::Duple ? 4 : 3;
  m.phases = static_cast<std::uint32_t>(c.phase_bins);
  m.tempos = static_cast<std::uint32_t>(periods.size());
  // Offsets run from -phase_moves to phase_moves + 1 around the rounded-down advance. The extra
  // one keeps the choice balanced, as the exact advance lies between the floor and the floor plus
  // one.
  m.moves = static_cast<std::uint32_t>(2 * c.phase_moves + 2);
  m.periods.assign(periods.begin(), periods.end());
  m.priors.assign(priors.begin(), priors.end());
  const double big_p = m.phases;
  const double big_s = m.subdivisions;
  m.nearest.resize(m.phases);
  m.deviation.resize(m.phases);
  for (std::uint32_t phi = 0; phi < m.phases; ++phi) {
    const auto k = static_cast<std::int32_t>(round_half_even(phi / big_p * big_s));
    m.nearest[phi] = k;
    m.deviation[phi] = phi / big_p - k / big_s;
  }
  const std::size_t classes = static_cast<std::size_t>(c.accent_classes);
  const double sigma = c.timing_sigma;
  const double norm = 1.0 / (std::sqrt(2.0 * std::numbers::pi) * sigma);
  const double triple = set == LineSet::Triple ? c.triple_event_cost : 0.0;
  // Laid out as accent, then tempo, then phase, so the row of one accent class is indexed directly
  // by state number.
  m.likelihood.resize(classes * m.tempos * m.phases);
  for (std::size_t a = 0; a < classes; ++a) {
    const double level = accent_level(a, classes);
    for (std::uint32_t t = 0; t < m.tempos; ++t) {
      for (std::uint32_t phi = 0; phi < m.phases; ++phi) {
        const auto [q, v] =
            class_setting(set, m.nearest[phi] % static_cast<std::int32_t>(m.subdivisions), c);
        // Deviation in beats times the period gives the timing error in seconds, so the same phase
        // error weighs more at a slower tempo.
        const double x = m.deviation[phi] * m.periods[t];
        const double gauss = norm * std::exp(-x * x / (2.0 * sigma * sigma));
        double scaled = q * std::exp(level * c.accent_strength * v);
        // The exponential can overflow: infinity is cut to the cap, and zero times infinity, which
        // is NaN, is set to the cap as well.
        scaled = std::isnan(scaled) ? c.q_cap : std::min(c.q_cap, scaled);
        double product = gauss * scaled;
        if (std::isnan(product)) product = c.q_cap;
        // A positive outlier_rate keeps the logarithm finite where the Gaussian underflows to
        // zero, so one stray event cannot rule out a whole path. The triple cost is charged at
        // each event.
        m.likelihood[(a * m.tempos + t) * m.phases + phi] =
            std::log(product + c.outlier_rate) - triple;
      }
    }
  }
  const std::size_t states = static_cast<std::size_t>(m.tempos) * m.phases;
  m.state_tempo.resize(states);
  m.state_phase.resize(states);
  m.state_prior.resize(states);
  for (std::size_t st = 0; st < states; ++st) {
    // A state number is tempo * phases + phase; with 48 phases, state 100 is tempo 2, phase 4.
    m.state_tempo[st] = static_cast<std::uint32_t>(st / m.phases);
    m.state_phase[st] = static_cast<std::uint32_t>(st % m.phases);
    m.state_prior[st] = m.priors[st / m.phases];
  }
  m.skip = skip_cost_table(set, c);
  m.onsets = events.onsets;
  m.accents = events.accents;
  return m;
}

namespace {

// Keeps entries no more than beam_nats below the best: with a best of -10 and a beam of 20, -30
// stays and -30.5 goes. The negated comparison also drops NaN scores. The order of the survivors
// is unchanged, which matters because later ties go to the entry met first.
void prune(std::vector<BeamEntry>& beam, double beam_nats) {
  double best = kMinusInf;
  for (const BeamEntry& e : beam) best = std::max(best, e.score);
  const double limit = best - beam_nats;
  std::erase_if(beam, [&](const BeamEntry& e) { return !(e.score >= limit); });
}

}  // namespace

// Takes a beam already scored at event first and returns the one scored at event last. With first
// equal to last the beam comes back unchanged. A trace needs at least last - first rows, as event
// i fills row i - first - 1. The same PassWork can serve successive calls, since its step counter
// keeps rising.
std::vector<BeamEntry> rhythm_grid_pass(const RhythmModel& m, PassWork& w,
                                        std::vector<BeamEntry> beam, std::size_t first,
                                        std::size_t last, BlockTrace* trace,
                                        std::vector<std::vector<BeamEntry>>* checkpoints) {
  const RhythmConfig& c = *m.config;
  const std::uint32_t big_p = m.phases;
  const std::uint32_t big_t = m.tempos;
  const std::uint32_t moves = m.moves;
  const auto pm = static_cast<std::int64_t>(c.phase_moves);
  const auto big_s = static_cast<std::int64_t>(m.subdivisions);
  const std::size_t states = static_cast<std::size_t>(big_t) * big_p;
  const std::size_t block = block_size(c);
  for (std::size_t i = first + 1; i <= last; ++i) {
    const double g = m.onsets[i] - m.onsets[i - 1];
    // a. Tempo moves.
    ++w.step;
    const std::uint32_t step = w.step;
    w.moved_states.clear();
    // Gaussian cost of one tempo step, with a variance that grows with the gap, so a change is
    // cheaper after a long gap. The lower bound on the gap keeps simultaneous events from dividing
    // by zero.
    const double tempo_cost =
        c.tempo_step * c.tempo_step /
        (2.0 * c.tempo_walk_sigma * c.tempo_walk_sigma * std::max(g, c.tempo_walk_min_seconds));
    for (const BeamEntry& e : beam) {
      const std::uint32_t t = m.state_tempo[e.state];
      const std::uint32_t phi = m.state_phase[e.state];
      for (int d = -1; d <= 1; ++d) {
        const std::int64_t nt = static_cast<std::int64_t>(t) + d;
        if (nt < 0 || nt >= big_t) continue;
        const auto s = static_cast<std::uint32_t>(nt * big_p + phi);
        const double v = e.score - (d != 0 ? tempo_cost : 0.0);
        StateSlot& slot = w.moved[s];
        if (slot.stamp != step) {
          // The move is stored negated because the trace back adds it to the later tempo: going
          // from 5 to 6 stores -1, and 6 - 1 gives 5 again.
          slot = {v, step, static_cast<std::int8_t>(-d), 0};
          w.moved_states.push_back(s);
        } else if (v > slot.score) {
          slot.score = v;
          slot.tempo_move = static_cast<std::int8_t>(-d);
        }
      }
    }
    // b. Phase advances of this gap, per tempo.
    const double phase_var =
        2.0 * (c.phase_sigma * c.phase_sigma + c.phase_walk * c.phase_walk * g);
    for (std::uint32_t t = 0; t < big_t; ++t) {
      // Splits the expected advance into whole beats and leftover bins. A gap of 0.6 s at a period
      // of 0.5 s with 48 bins is 57.6 bins: the floor 57 gives whole = 1 and rem = 9.
      const double x = g * big_p / m.periods[t];
      const double fx = std::floor(x);
      // Limits the value to a range that converts to a 64-bit integer without overflow and is
      // still exact in a double.
      const auto f = static_cast<std::int64_t>(std::clamp(fx, -9.0e15, 9.0e15));
      const std::int64_t whole = floor_div(f, big_p);
      const std::int64_t rem = floor_mod(f, big_p);
      for (std::uint32_t o = 0; o < moves; ++o) {
        std::int64_t adv = rem - pm + o;
        std::int64_t carry = 0;
        // One correction is enough as long as phase_moves is smaller than the number of bins. With
        // 48 bins, rem = 1 and an offset of -2, adv = -1 becomes 47 and one beat fewer is crossed.
        if (adv < 0) {
          carry = -1;
          adv += big_p;
        } else if (adv >= big_p) {
          carry = 1;
          adv -= big_p;
        }
        const std::size_t k = static_cast<std::size_t>(t) * moves + o;
        w.crossed[k] = whole + carry;
        w.advance[k] = adv;
        // Distance between the advance taken and the exact one, converted from bins to seconds. In
        // the 57.6 example, an advance of 58 bins is off by 0.4 bins.
        const double dev =
            (static_cast<double>(o) - static_cast<double>(pm) + fx - x) * m.periods[t] / big_p;
        w.phase_cost[k] = dev * dev / phase_var;
      }
    }
    // c. Phase moves.
    w.new_states.clear();
    // Several predecessors can reach one state, and the best is kept. Equal scores keep the first
    // writer, so a phase move wins over a reset that ties with it.
    auto write = [&](std::uint32_t s, double v, std::uint8_t phase_byte, std::int8_t tempo_byte) {
      StateSlot& slot = w.fresh[s];
      if (slot.stamp != step) {
        slot = {v, step, tempo_byte, phase_byte};
        w.new_states.push_back(s);
      } else if (v > slot.score) {
        slot = {v, step, tempo_byte, phase_byte};
      }
    };
    // After such a long gap, empty lines cost nothing and the resets further down are allowed.
    const bool phrase_gap = g >= c.phrase_gap_seconds;
    const double* table = m.skip.table.data();
    const auto table_size = static_cast<std::int64_t>(m.skip.table.size());
    auto cumulative = [&](std::int64_t x) {
      const std::int64_t at = x - kSkipTableLow;
      return at >= 0 && at < table_size ? table[at] : m.skip.cumulative(x);
    };
    for (std::uint32_t s : w.moved_states) {
      const double l = w.moved[s].score;
      const std::uint32_t t = m.state_tempo[s];
      const std::uint32_t phi = m.state_phase[s];
      const std::int64_t big_g = m.nearest[phi];
      const double from = phrase_gap ? 0.0 : cumulative(big_g);
      const std::size_t k0 = static_cast<std::size_t>(t) * moves;
      const std::int8_t tempo_byte = w.moved[s].tempo_move;
      for (std::uint32_t o = 0; o < moves; ++o) {
        const std::size_t k = k0 + o;
        std::int64_t np = static_cast<std::int64_t>(phi) + w.advance[k];
        std::int64_t crossed = w.crossed[k];
        if (np >= big_p) {
          np -= big_p;
          crossed += 1;
        }
        const std::int64_t big_h = crossed * big_s + m.nearest[static_cast<std::size_t>(np)];
        // An event may not land on an earlier line than its predecessor. Landing on the same line
        // is allowed at the duplicate cost.
        if (big_h < big_g) continue;
        double v = l - w.phase_cost[k];
        if (big_h == big_g) v += m.skip.duplicate;
        if (!phrase_gap) v += cumulative(big_h - 1) - from;
        write(static_cast<std::uint32_t>(t * big_p + np), v, static_cast<std::uint8_t>(o),
              tempo_byte);
      }
    }
    // d. Phrase reset.
    if (phrase_gap) {
      std::fill(w.best_score.begin(), w.best_score.end(), kMinusInf);
      std::vector<std::uint32_t>& best_of = w.best_state;
      for (std::uint32_t s : w.moved_states) {
        const std::uint32_t t = m.state_tempo[s];
        const std::uint32_t phi = m.state_phase[s];
        const double v = w.moved[s].score;
        // The lower phase wins a tie, so the choice does not depend on the order of moved_states.
        if (v > w.best_score[t] || (v == w.best_score[t] && phi < w.best_phase[t])) {
          w.best_score[t] = v;
          w.best_phase[t] = static_cast<std::uint16_t>(phi);
          best_of[t] = s;
        }
      }
      for (std::uint32_t t = 0; t < big_t; ++t) {
        // A tempo without a live state gets no reset. Its best_phase may be left over from an
        // earlier gap, but no reset byte points to it.
        if (!std::isfinite(w.best_score[t])) continue;
        const double v = w.best_score[t] - c.reset_cost;
        const std::int8_t tb = w.moved[best_of[t]].tempo_move;
        // A reset keeps the tempo and lets the new phrase start at any phase for the same cost.
        for (std::uint32_t phi = 0; phi < big_p; ++phi) write(t * big_p + phi, v, kResetByte, tb);
      }
      if (trace) {
        const std::size_t row = i - first - 1;
        for (std::uint32_t t = 0; t < big_t; ++t)
          trace->reset_phase[row * big_t + t] = w.best_phase[t];
      }
    }
    // e. Event likelihood and prior; f. pruning.
    const std::size_t accent = m.accents[i];
    // The accent class of an event must be below accent_classes, or the row lies outside the
    // table.
    const double* e_row = m.likelihood.data() + accent * states;
    beam.clear();
    for (std::uint32_t s : w.new_states)
      beam.push_back({s, w.fresh[s].score + e_row[s] + m.state_prior[s]});
    prune(beam, c.beam_nats);
    // g. Trace and checkpoints.
    if (trace) {
      const std::size_t row = (i - first - 1) * states;
      // Pruned states are written too, which does no harm: the trace back follows only states that
      // survived.
      for (std::uint32_t s : w.new_states) {
        trace->phase_move[row + s] = w.fresh[s].phase_move;
        trace->tempo_move[row + s] = static_cast<std::uint8_t>(w.fresh[s].tempo_move);
      }
    }
    // Entry k holds the beam after event k * block. That relies on the caller having pushed the
    // beam of event 0 first.
    if (checkpoints && i % block == 0) checkpoints->push_back(beam);
  }
  return beam;
}

namespace {

// The zeroed trace of one block of events.
BlockTrace empty_block_trace(const RhythmModel& m) {
  const std::size_t block = block_size(*m.config);
  const std::size_t states = static_cast<std::size_t>(m.tempos) * m.phases;
  BlockTrace trace;
  // Sized for a full block even when the last one is shorter, so row offsets are the same in each
  // block.
  trace.phase_move.assign(block * states, 0);
  trace.tempo_move.assign(block * states, 0);
  trace.reset_phase.assign(block * m.tempos, 0);
  return trace;
}

}  // namespace

// Recomputes the trace of zero-based block k from its checkpoint. With 100 events per block, k = 2
// starts from the beam at event 200 and covers events 201 to 300. Calls can run in parallel
// because each has its own scratch memory and trace and only reads the shared context.
BlockTrace rhythm_block_pass(const RhythmSearchContext& ctx, std::size_t k) {
  const RhythmModel& m = *ctx.model;
  const std::size_t block = block_size(*m.config);
  const std::size_t states = static_cast<std::size_t>(m.tempos) * m.phases;
  BlockTrace trace = empty_block_trace(m);
  PassWork work = rhythm_cost_table(states, m.tempos, m.moves);
  const std::size_t first = block * k;
  const std::size_t last = std::min(block * (k + 1), ctx.events - 1);
  // A copy, because the pass consumes its beam while the checkpoints are shared between workers.
  std::vector<BeamEntry> start = (*ctx.checkpoints)[k];
  rhythm_grid_pass(m, work, std::move(start), first, last, &trace, nullptr);
  return trace;
}

GridPath rhythm_grid_search(LineSet set, const PreparedEvents& events,
                            std::span<const double> periods, std::span<const double> priors,
                            const RhythmConfig& c) {
  GridPath path;
  path.line_set = set;
  const std::size_t n = events.onsets.size();
  // A path needs two events and at least one period; otherwise the result carries only its line
  // set.
  if (n < 2 || periods.empty()) return path;
  const RhythmModel m = make_rhythm_model(set, events, periods, priors, c);
  const std::uint32_t big_p = m.phases;
  const std::size_t states = static_cast<std::size_t>(m.tempos) * big_p;
  PassWork work = rhythm_cost_table(states, m.tempos, m.moves);
  std::vector<BeamEntry> beam;
  beam.reserve(states);
  const double* e0 = m.likelihood.data() + static_cast<std::size_t>(events.accents[0]) * states;
  // The first event has no predecessor, so each state starts with just its likelihood and prior.
  for (std::uint32_t s = 0; s < states; ++s) beam.push_back({s, e0[s] + m.priors[s / big_p]});
  prune(beam, c.beam_nats);
  // The trace back reads the blocks a group at a time from the last one. The
  // forward pass keeps checkpoints up to the last group and traces that group
  // itself, so only the groups before it are recomputed (none when one group
  // holds every event).
  const std::size_t block = block_size(c);
  // Rounds up the n - 1 transitions. For 1001 events and blocks of 256 this gives 4 blocks; with
  // groups of 3, last_low is 2, so only block 1 runs untraced.
  const std::size_t blocks = (n - 1 + block - 1) / block;
  const std::size_t group =
      static_cast<std::size_t>(std::max<std::uint64_t>(c.backtrack_group_blocks, 1));
  const std::size_t last_low = blocks >= group ? blocks - group + 1 : 1;
  std::vector<std::vector<BeamEntry>> checkpoints;
  checkpoints.push_back(beam);
  beam =
      rhythm_grid_pass(m, work, std::move(beam), 0, (last_low - 1) * block, nullptr, &checkpoints);
  std::vector<BlockTrace> traces(blocks - last_low + 1);
  for (std::size_t b = last_low; b <= blocks; ++b) {
    BlockTrace& trace = traces[b - last_low];
    trace = empty_block_trace(m);
    // Each block continues from the beam of the one before, so the blocks must run in order.
    beam = rhythm_grid_pass(m, work, std::move(beam), (b - 1) * block, std::min(b * block, n - 1),
                            &trace, nullptr);
  }
  // Releases the scratch memory before the trace back, whose workers allocate their own.
  work = PassWork{};
  if (beam.empty()) return path;
  BeamEntry best = beam.front();
  for (const BeamEntry& e : beam)
    if (e.score > best.score || (e.score == best.score && e.state < best.state)) best = e;
  path.score = best.score;

  // Trace back, block by block, a group of blocks recomputed at a time.
  std::vector<std::uint32_t> tempo(n), phase(n);
  std::vector<std::int64_t> increment(n, 0);  // bins advanced from the previous event
  std::vector<unsigned char> reset(n, 0);
  tempo[n - 1] = best.state / big_p;
  phase[n - 1] = best.state % big_p;
  const RhythmSearchContext ctx{&m, &checkpoints, n};
  const auto pm = static_cast<std::int64_t>(c.phase_moves);
  for (std::size_t top = blocks; top >= 1;) {
    const std::size_t low = top >= group ? top - group + 1 : 1;
    if (top != blocks) {
      traces.assign(top - low + 1, BlockTrace{});
      // Blocks are numbered from 1 here but from 0 in rhythm_block_pass, hence low - 1 + j. Each
      // worker fills only its own entries of traces.
      tempo_detail::pool_for(traces.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) traces[j] = rhythm_block_pass(ctx, low - 1 + j);
      });
    }
    // low is at least 1, so the unsigned counter cannot wrap below zero.
    for (std::size_t b = top; b >= low; --b) {
      const BlockTrace& tr = traces[b - low];
      const std::size_t first = (b - 1) * block;
      const std::size_t last = std::min(b * block, n - 1);
      for (std::size_t i = last; i > first; --i) {
        const std::uint32_t t = tempo[i];
        const std::uint32_t phi = phase[i];
        const std::size_t row = i - first - 1;
        const std::size_t s = static_cast<std::size_t>(t) * big_p + phi;
        const std::uint8_t pb = tr.phase_move[row * states + s];
        const auto tb = static_cast<std::int8_t>(tr.tempo_move[row * states + s]);
        std::uint32_t earlier_phase;
        if (pb == kResetByte) {
          reset[i] = 1;
          earlier_phase = tr.reset_phase[row * m.tempos + t];
        } else {
          const double g = m.onsets[i] - m.onsets[i - 1];
          // Must match the floor and clamp of the forward pass, since the stored byte is only an
          // offset from that value. With f = 57, phase_moves = 2 and byte 3 the advance is 58
          // bins, so phase 10 came from floor_mod(-48, 48) = 0.
          const auto f = static_cast<std::int64_t>(
              std::clamp(std::floor(g * big_p / m.periods[t]), -9.0e15, 9.0e15));
          const std::int64_t advance = static_cast<std::int64_t>(pb) + f - pm;
          increment[i] = advance;
          earlier_phase = static_cast<std::uint32_t>(
              floor_mod(static_cast<std::int64_t>(phi) - advance, big_p));
        }
        tempo[i - 1] = static_cast<std::uint32_t>(static_cast<std::int64_t>(t) + tb);
        phase[i - 1] = earlier_phase;
      }
    }
    if (low == 1) break;
    top = low - 1;
  }

  path.grid.resize(n);
  path.segment.resize(n);
  path.period.resize(n);
  const double denom = c.grid_denominator;
  // Beat positions in whole phase bins, so that long paths gather no rounding.
  std::int64_t bins = 0;
  std::uint64_t segment = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A reset starts a new segment whose beat count restarts from the event's own phase, so grid
    // positions compare only within a segment.
    if (i == 0 || reset[i]) {
      if (i > 0) ++segment;
      bins = phase[i];
    } else {
      bins += increment[i];
    }
    const double beat = static_cast<double>(bins) / big_p;
    // Removing the deviation puts the event on its line. With 48 bins, 4 subdivisions and a
    // denominator of 12, bin 45 is beat 0.9375, which becomes 1.0 and grid position 12.
    path.grid[i] = round_half_even((beat - m.deviation[phase[i]]) * denom);
    path.segment[i] = segment;
    path.period[i] = m.periods[tempo[i]];
    path.prior_sum += m.priors[tempo[i]];
  }
  return path;
}

}  // namespace nv
