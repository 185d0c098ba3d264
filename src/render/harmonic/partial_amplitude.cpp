/*
 * Computes the dB level at which partial k of a frame is played at k * f_out. A level comes from a
 * rule (envelope, measured level, fitted mix, or neighbouring partials), gives way to a synthetic
 * tail above the active partials, and then gets the fade above the band limit. `amplitude_level`
 * joins these steps, and both `partial_amplitude` overloads go through it. Terms that do not
 * depend on k are either worked out on the spot (null row) or taken from a `PartialAmplitudeRow`;
 * both ways run the same helpers, which keeps the results bit-identical. The state kept between
 * calls is the per-thread gain memo and whatever the two cache functions store in the frame.
 */
#include "render/harmonic/partial_amplitude.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "render/harmonic/envelope.hpp"

namespace nv::render {

namespace {

// Level that stands for silence, equal to a linear amplitude of 1e-15, the same threshold
// `neighbour_level` tests.
constexpr double kFloorDb = -300.0;

// The clamp keeps the logarithm finite: an amplitude of zero reads as -600 dB.
double db(double a) {
  return 20.0 * std::log10(std::max(a, 1e-30));
}
double clamp01(double x) {
  return std::min(std::max(x, 0.0), 1.0);
}

double env(const HarmonicFrame& frame, double hz, const HarmonicConfig& config) {
  return envelope_db_at(frame, hz, config.below_first_db_per_octave,
                        config.above_last_db_per_octave);
}

// The envelope at partial k; a frame whose envelope list is short reads the
// envelope at the partial's own frequency.
double envelope_at_partial(const HarmonicFrame& frame, std::size_t k,
                           const HarmonicConfig& config) {
  // Partials are 1-based, so partial k sits at index k - 1.
  if (k >= 1 && k <= frame.envelope_db.size()) return frame.envelope_db[k - 1];
  return env(frame, static_cast<double>(k) * frame.f0, config);
}

double mean_deviation_of(const HarmonicFrame& frame) {
  return frame.mean_deviation_cached ? frame.mean_deviation : fitted_mean_deviation(frame);
}

// Terms of the fitted rule that do not depend on the partial. The braces fill `Fitted` by
// position, and `fitted_level` unpacks it by position, so the member order in the header must
// match both. One octave up gives r = 2, o = 1 and a weight read at 1200 cents.
PartialAmplitudeRow::Fitted fitted_terms(const HarmonicFrame& frame, double f_out,
                                         const HarmonicConfig& config) {
  const double r = f_out / frame.f0;
  const double o = std::log2(r);
  const double p =
      r > 1.0 ? std::pow(r, config.compensation_up) : std::pow(r, config.compensation_down);
  const double g = deviation_weight(config.deviation_by_shift, 1200.0 * o);
  const double d = mean_deviation_of(frame);
  return {o, p, g, d};
}

// `row` holds the terms of this frame and f_out, or is null.
double fitted_level(const HarmonicFrame& frame, std::size_t k, double f_out, double q, double m,
                    const HarmonicConfig& config, const PartialAmplitudeRow* row) {
  const auto [o, p, g, d] = row ? row->fitted : fitted_terms(frame, f_out, config);
  const double s = envelope_at_partial(frame, k, config);
  const double c = static_cast<double>(k) * f_out;
  // The compensation exponent decides how far the envelope follows the pitch. Exponent 0 gives p =
  // 1 and reads it at the output frequency, so formants stay put; exponent 1 gives p = r and reads
  // it at k * f0, so it moves with the partials.
  double e = env(frame, c / p / q, config);
  const double w = frame.blend_weight;
  if (w < 1.0) e = s + w * (e - s);
  // g chooses between the partial's own deviation from the envelope (g = 1, where d cancels out)
  // and the frame's mean deviation (g = 0). With e = -24, s = -20, m = -14, d = 2 and no tilt, the
  // result is -18 dB at g = 1, -22 at g = 0 and -20 at g = 0.5.
  return e + o * config.tilt_per_octave * std::log2(static_cast<double>(k)) + d + g * (m - s - d);
}

// Source amplitude at a fractional partial number (1-based), raised-cosine
// crossfade between neighbouring partials.
double amplitude_at(std::span<const float> amps, double x) {
  const std::size_t n = amps.size();
  // NaN has to leave here, because converting it to an integer below would be undefined. Reads
  // past the last partial are silent, while reads below the first hold its amplitude.
  if (n == 0 || std::isnan(x) || x > static_cast<double>(n)) return 0.0;
  if (x <= 1.0) return amps[0];
  const double fl = std::floor(x);
  const auto i = static_cast<std::size_t>(fl);
  const double a = amps[i - 1];
  // At x = n the upper neighbour would lie one past the end; the index is held at the last
  // partial. For x = 2.5 the result is the midpoint of partials 2 and 3.
  const double b = amps[std::min(i, n - 1)];
  return a + (b - a) * (0.5 - 0.5 * std::cos(std::numbers::pi * (x - fl)));
}

// Per-thread memo of the normalising gain, keyed bit for bit.
struct GainKey {
  // Doubles are compared as bit patterns, so a key holding NaN can still match itself. The
  // amplitudes enter through their count and sum, which keeps a comparison short whatever the
  // number of partials.
  std::uint64_t position, f0, count, sum, stretch, max_gain;
  bool operator==(const GainKey&) const = default;
};
// Slots [0, held) are filled; the lookup does not look beyond them.
struct GainMemo {
  static constexpr std::size_t kEntries = 8;
  std::array<GainKey, kEntries> keys{};
  std::array<double, kEntries> gains{};
  std::size_t held = 0;
  std::size_t next = 0;  // slot of the oldest entry once all are held
};
// One memo per thread, so lookups and inserts need no lock.
thread_local GainMemo gain_memo;

// Both the cached and the uncached sum come from here, added in the same order. The sum's bits are
// part of the memo key, so a different order of addition could miss entries and change the gain.
double amplitude_sum_of(std::span<const float> amps) {
  double total = 0.0;
  for (const float a : amps) total += a;
  return total;
}

std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

}  // namespace

// Piecewise linear between the points, held flat outside them, and 1 when there are none. The
// points must ascend in cents. With (0, 1) and (1200, 0), a shift of 300 cents gives 0.75.
double deviation_weight(const ShiftPoints& points, double cents) {
  if (points.empty()) return 1.0;
  if (cents <= points.front().first) return points.front().second;
  if (cents >= points.back().first) return points.back().second;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].first >= cents) {
      const auto [c0, w0] = points[i - 1];
      const auto [c1, w1] = points[i];
      return w0 + (cents - c0) * (w1 - w0) / std::max(c1 - c0, 1e-12);
    }
  }
  return points.back().second;  // a shift that is not a number
}

double fitted_mean_deviation(const HarmonicFrame& frame) {
  const std::size_t k = frame.amps.size();
  // An active count of 0 or beyond the measured partials sets no limit, so the whole list is
  // considered.
  const std::size_t a = frame.active_count >= 1 && frame.active_count <= k
                            ? static_cast<std::size_t>(frame.active_count)
                            : k;
  const std::size_t limit = std::min({a, frame.envelope_db.size()});
  double sum = 0.0, weights = 0.0;
  for (std::size_t j = 0; j < limit; ++j) {
    if (j < frame.masked.size() && frame.masked[j]) continue;
    const double a = frame.amps[j];
    // Written as a negated comparison so that NaN is skipped along with zero and negative
    // amplitudes.
    if (!(a > 0.0) || !std::isfinite(a)) continue;
    const double w = a * a;
    sum += w * (db(a) - frame.envelope_db[j]);
    weights += w;
  }
  // With no usable partial this is 0/0; the test on `weights` below turns that into 0. Amplitudes
  // 1 and 0.1 deviating by 0 and 10 dB weigh 1 and 0.01, giving about 0.1 dB where a plain mean
  // would give 5.
  const double mean = sum / weights;
  return weights > 0.0 && std::isfinite(mean) ? mean : 0.0;
}

// `mean_deviation_of` trusts the flag alone, so call this again after changing the frame's
// amplitudes, mask, envelope levels or active count.
void cache_mean_deviation(HarmonicFrame& frame) {
  frame.mean_deviation_cached = false;
  frame.mean_deviation = fitted_mean_deviation(frame);
  frame.mean_deviation_cached = true;
}

// Must be called again once `amps` changes: `neighbour_terms` uses the stored sum both as the
// gain's numerator and in the memo key.
void cache_amplitude_sum(HarmonicFrame& frame) {
  frame.amplitude_sum = amplitude_sum_of(frame.amps);
  frame.amplitude_sum_cached = true;
}

namespace {

// The level the tail continues from (a frame with amplitudes).
double tail_base(const HarmonicFrame& frame) {
  const std::size_t count = frame.amps.size();
  const std::size_t l = static_cast<std::size_t>(frame.active_count);
  const std::size_t lb = std::min(l, count);
  // The mean in dB of the last two active partials, so a single weak one does not set the whole
  // tail: -30 and -40 give -35. With fewer than two, the first partial is used.
  return lb >= 2 ? (db(frame.amps[lb - 1]) + db(frame.amps[lb - 2])) / 2.0 : db(frame.amps[0]);
}

double tail_level(const HarmonicFrame& frame, std::size_t k, const HarmonicConfig& config,
                  const PartialAmplitudeRow* row) {
  const std::size_t count = frame.amps.size();
  if (count == 0) return kFloorDb;  // no partial to continue from
  const std::size_t l = static_cast<std::size_t>(frame.active_count);
  const double base = row ? row->tail_base : tail_base(frame);
  // Subtracted as doubles, since the unsigned difference would wrap for k below l.
  const double n = static_cast<double>(k) - static_cast<double>(l);
  if (n < 2.0) return base + config.tail_step_db;
  double level = base + config.tail_plateau_db;
  // First partial above the active ones takes the step, the next ones the plateau, then the drop
  // and slope. With `tail_plateau_extra` at 3 the plateau covers n = 2 to 4, n = 5 takes the drop
  // alone, and n = 6 adds one slope step.
  if (n > 1.0 + config.tail_plateau_extra)
    level += config.tail_drop_db +
             std::max(n - 2.0 - config.tail_plateau_extra, 0.0) * config.tail_slope_db;
  return level;
}

double rule_level(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                  std::optional<double> measured_db, const AmplitudeRule& rule,
                  const HarmonicConfig& config, const PartialAmplitudeRow* row);

double rule_and_tail_level(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                           const AmplitudeRule& rule, const HarmonicConfig& config,
                           const PartialAmplitudeRow* row);

}  // namespace

double partial_tail_level(const HarmonicFrame& frame, std::size_t k, const HarmonicConfig& config) {
  return tail_level(frame, k, config, nullptr);
}

double apply_amplitude_rule(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                            std::optional<double> measured_db, const AmplitudeRule& rule,
                            const HarmonicConfig& config) {
  return rule_level(frame, k, f_out, q, measured_db, rule, config, nullptr);
}

namespace {

double rule_level(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                  std::optional<double> measured_db, const AmplitudeRule& rule,
                  const HarmonicConfig& config, const PartialAmplitudeRow* row) {
  const double c = static_cast<double>(k) * f_out;
  // A formant ratio above 1 moves the envelope up: at q = 1.25, output at 1000 Hz reads the source
  // envelope at 800 Hz. A partial without a measurement gets this level under any rule.
  const double at_c = env(frame, c / q, config);
  if (!measured_db) return at_c;
  const double m = *measured_db;
  return std::visit(
      [&](const auto& r) -> double {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, AmplitudePreserveDeviation>) {
          return at_c + (m - envelope_at_partial(frame, k, config));
        } else if constexpr (std::is_same_v<R, AmplitudePreservePartials>) {
          return m;
        } else if constexpr (std::is_same_v<R, AmplitudeByShift>) {
          const double a = r.preserve_below_cents;
          const double b = r.deviation_above_cents;
          // t runs from 0 (measured level kept) to 1 (same result as
          // `AmplitudePreserveDeviation`), equally for shifts up and down. With limits of 100 and
          // 300 cents, a 200 cent shift gives 0.5. The lower bound on the divisor turns equal
          // limits into a step.
          const double t =
              clamp01((std::abs(1200.0 * std::log2(f_out / frame.f0)) - a) / std::max(b - a, 1e-9));
          return m + t * (at_c - envelope_at_partial(frame, k, config));
        } else if constexpr (std::is_same_v<R, AmplitudeFitted>) {
          return fitted_level(frame, k, f_out, q, m, config, row);
        } else {
          return at_c;  // Envelope (and NeighborInterp, handled by the caller)
        }
      },
      rule);
}

double rule_and_tail_level(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                           const AmplitudeRule& rule, const HarmonicConfig& config,
                           const PartialAmplitudeRow* row) {
  const std::size_t count = frame.amps.size();
  const std::uint64_t l = frame.active_count;
  // An active count of 0 means no known end of the active partials, so no tail is used.
  const bool beyond = l != 0 && k > l;
  const double w = frame.blend_weight;
  // The tail stands alone at full weight or where nothing was measured. Below full weight, a
  // measured partial above the active ones goes on to be blended at the end.
  if (beyond && (w >= 1.0 || k > count)) return tail_level(frame, k, config, row);
  std::optional<double> measured;
  if (k >= 1 && k <= count) {
    double m = db(frame.amps[k - 1]);
    // A masked partial leans on `levels_db` as the weight falls, reaching it entirely at w = 0.
    // The w < 1 test matters beyond speed: `release_planned_measurements` frees the measured
    // levels of frames at weight 1.
    if (w < 1.0 && k <= frame.masked.size() && frame.masked[k - 1] && k <= frame.levels_db.size())
      m = w * m + (1.0 - w) * frame.levels_db[k - 1];
    measured = m;
  }
  const double level = rule_level(frame, k, f_out, q, measured, rule, config, row);
  // Crossfade in dB: w = 0.25 with a tail of -60 and a rule level of -40 gives -45.
  if (beyond) return w * tail_level(frame, k, config, row) + (1.0 - w) * level;
  return level;
}

}  // namespace

double partial_rule_level(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                          const AmplitudeRule& rule, const HarmonicConfig& config) {
  return rule_and_tail_level(frame, k, f_out, q, rule, config, nullptr);
}

namespace {

// The neighbour rule's stretch and normalising gain for a frame at pitch
// ratio r and formant ratio q.
PartialAmplitudeRow::Neighbour neighbour_terms(const HarmonicFrame& frame, double r, double q,
                                               const NeighborInterpConfig& settings) {
  const double exponent = r >= 1.0 ? settings.compensation_up : settings.compensation_down;
  // Ramp over the size of the shift: 0 up to `ramp_start_cents`, 1 from `ramp_end_cents`.
  const double u = clamp01((std::abs(1200.0 * std::log2(r)) - settings.ramp_start_cents) /
                           std::max(settings.ramp_end_cents - settings.ramp_start_cents, 1e-9));
  // At u = 0 and q = 1 the stretch is 1 and partials keep their own amplitudes. An octave up with
  // exponent 1 and a full ramp gives h = 2: output partial 1 reads source partial 2, which lies at
  // the same frequency, so the formants stay.
  const double h = std::pow(r, u * exponent) / std::max(q, 1e-9);
  const std::span<const float> amps = frame.amps;

  const double total = frame.amplitude_sum_cached ? frame.amplitude_sum : amplitude_sum_of(amps);
  // The pitch ratio, formant ratio and ramp settings act on the gain through h alone, so h
  // replaces them in the key.
  const GainKey key{bits(frame.position), bits(frame.f0), amps.size(),
                    bits(total),          bits(h),        bits(settings.max_gain)};
  GainMemo& memo = gain_memo;
  double gain = 1.0;
  bool found = false;
  for (std::size_t i = 0; i < memo.held; ++i) {
    if (memo.keys[i] == key) {
      gain = memo.gains[i];
      found = true;
      break;
    }
  }
  if (!found) {
    double j = 0.0;
    // Sums what the stretched partials would read, so the gain can restore the frame's total.
    // Amplitudes 1, 0.5, 0.25, 0.25 at h = 2 read 0.5, 0.25, 0, 0: j = 0.75 against a total of 2
    // gives a gain of 2.67, if `max_gain` allows it.
    for (std::size_t l = 1; l <= amps.size(); ++l)
      j += amplitude_at(amps, static_cast<double>(l) * h);
    // When the stretched read is practically silent the gain stays 1, avoiding a division by zero.
    if (j > 1e-30) {
      const double ratio = total / j;
      gain = std::isnan(ratio) ? settings.max_gain : std::min(settings.max_gain, ratio);
    }
    // Oldest out: a ring over the slots once all are held.
    const std::size_t slot = memo.held < GainMemo::kEntries ? memo.held++ : memo.next;
    // Filling the eighth slot leaves `next` at 0, the oldest entry. The ninth insert overwrites
    // slot 0 and moves `next` to 1.
    if (slot == memo.next && memo.held == GainMemo::kEntries)
      memo.next = (memo.next + 1) % GainMemo::kEntries;
    memo.keys[slot] = key;
    memo.gains[slot] = gain;
  }
  return {h, gain};
}

double neighbour_level(const HarmonicFrame& frame, std::size_t k,
                       const PartialAmplitudeRow::Neighbour& terms) {
  const double v = amplitude_at(frame.amps, static_cast<double>(k) * terms.h);
  const double vg = v * terms.gain;
  // Catches zero before the logarithm, and meets it without a jump, since 1e-15 is exactly the
  // floor's level.
  if (vg <= 1e-15) return kFloorDb;
  return 20.0 * std::log10(vg);
}

}  // namespace

double neighbour_interp_level(const HarmonicFrame& frame, std::size_t k, double r, double q,
                              const NeighborInterpConfig& settings) {
  return neighbour_level(frame, k, neighbour_terms(frame, r, q, settings));
}

namespace {

// A non-null `row` must have been made from this same frame, f_out, q and config; the row's terms
// are used without checking.
double amplitude_level(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                       const HarmonicConfig& config, const PartialAmplitudeRow* row) {
  const double d = static_cast<double>(k) * f_out;
  const double w = frame.blend_weight;
  double e = 0.0;
  if (std::holds_alternative<AmplitudeNeighborInterp>(config.amplitude_rule)) {
    const AmplitudeRule fitted = AmplitudeFitted{};
    const NeighborInterpConfig& ni = config.neighbor_interp;
    // An off-pitch frame uses the fitted rule instead of its neighbours, so its row carries no
    // neighbour terms.
    if (frame.off_pitch) {
      e = rule_and_tail_level(frame, k, f_out, q, fitted, config, row);
    } else {
      e = neighbour_level(frame, k,
                          row ? row->neighbour
                              : neighbour_terms(frame, f_out / frame.f0,
                                                ni.follow_formants_and_ramp ? q : 1.0, ni));
      const double limit = frame.band_limit_hz;
      // Caps the neighbour level by the fitted one from the band limit to a third of an octave
      // past the fade's edge. With a limit of 8000 Hz and an edge ratio of 1, that is up to about
      // 10079 Hz.
      if (ni.fitted_cap_above_band && config.band_limit_db > 0.0 && std::isfinite(limit) &&
          d > limit && d <= config.band_limit_edge_ratio * limit * std::cbrt(2.0)) {
        const double f = rule_and_tail_level(frame, k, f_out, q, fitted, config, row);
        e = std::isnan(e) ? f : std::min(e, f);
      }
      if (ni.follow_formants_and_ramp && w < 1.0)
        e = w * e + (1.0 - w) * rule_and_tail_level(frame, k, f_out, q, fitted, config, row);
    }
  } else {
    e = rule_and_tail_level(frame, k, f_out, q, config.amplitude_rule, config, row);
  }

  double g = 0.0;
  if (std::isfinite(frame.band_limit_hz) && config.band_limit_db > 0.0) {
    const double edge = frame.band_limit_hz * config.band_limit_edge_ratio;
    if (d > edge) {
      // Position within the fade, in units of its width in octaves. Halfway through, the raised
      // cosine is 0.5, about -6 dB; from x = 1 on the partial is at the floor.
      const double x = std::log2(d / edge) / std::max(config.band_limit_fade_oct, 1e-9);
      g = x >= 1.0
              ? kFloorDb
              : std::max(20.0 * std::log10(0.5 + 0.5 * std::cos(std::numbers::pi * x)), kFloorDb);
    }
  }
  // Blends the fade as linear gain, so small shifts keep their content above the band limit. At w
  // = 0 there is no fade; at w = 0.5 a fully faded partial loses about 6 dB rather than 300.
  if (w < 1.0) g = 20.0 * std::log10((1.0 - w) + w * std::pow(10.0, g / 20.0));
  return e + g;
}

}  // namespace

double partial_amplitude(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                         const HarmonicConfig& config) {
  return amplitude_level(frame, k, f_out, q, config, nullptr);
}

PartialAmplitudeRow partial_amplitude_row(const HarmonicFrame& frame, double f_out, double q,
                                          const HarmonicConfig& config) {
  PartialAmplitudeRow row;
  row.frame = &frame;
  row.config = &config;
  row.f_out = f_out;
  row.q = q;
  // `tail_base` reads the first amplitude, so it needs at least one; `tail_level` returns the
  // floor for an empty frame before looking at this value.
  if (!frame.amps.empty()) row.tail_base = tail_base(frame);
  // Made whatever the configured rule, because the neighbour rule also falls back on, caps by or
  // blends with the fitted level.
  row.fitted = fitted_terms(frame, f_out, config);
  // The gain's memo is asked exactly when the rule would ask it.
  const NeighborInterpConfig& ni = config.neighbor_interp;
  if (std::holds_alternative<AmplitudeNeighborInterp>(config.amplitude_rule) && !frame.off_pitch)
    row.neighbour =
        neighbour_terms(frame, f_out / frame.f0, ni.follow_formants_and_ramp ? q : 1.0, ni);
  return row;
}

double partial_amplitude(const PartialAmplitudeRow& row, std::size_t k) {
  return amplitude_level(*row.frame, k, row.f_out, row.q, *row.config, &row);
}

}  // namespace nv::render
