#include "render/psola/psola.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "math/signal.hpp"
#include "render/common/resample_signal.hpp"

namespace nv::render {

namespace {

// Shifts beyond four octaves either way are read as four octaves, so ratios
// stay finite and grain steps stay above zero.
constexpr double kMaxShiftCents = 4800.0;

double ratio_at(std::span<const float> curve, std::uint64_t first, double hop, double s) {
  double cents = curve_value_at(curve, first, hop, s);
  if (std::isnan(cents)) cents = 0.0;
  return cents_to_ratio(std::clamp(cents, -kMaxShiftCents, kMaxShiftCents));
}

std::int64_t round_index(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::round(std::clamp(v, -9.0e18, 9.0e18)));
}

// Reads the source at fractional positions: through the windowed-sinc table
// with matched marks, Catmull-Rom otherwise.
struct SourceReader {
  std::span<const float> samples;
  const SincWindowTable* table = nullptr;
  float at(double x) const {
    return table ? static_cast<float>(sinc_sample_at(samples, x, *table))
                 : cubic_sample_at(samples, x);
  }
};

// The interpolation table of matched marks: half width 32, Kaiser beta 9,
// 4096 steps.
constexpr std::uint64_t kSincHalfWidth = 32;
constexpr double kSincBeta = 9.0;
constexpr std::uint64_t kSincSteps = 4096;

struct Grain {
  double source_centre;
  double half_length;
  double read_rate;
};

// The windowed-sinc kernel of one fractional offset: every sample of a grain
// read at rate 1 shares it, so it is built once per grain instead of once per
// sample. Its taps and their order are those of `sinc_sample_at`; the only
// difference is that the offset comes from the grain's first sample rather
// than from each sample's own position, which differ by rounding alone (far
// below -120 dB of the signal).
struct SincKernel {
  std::array<double, 2 * kSincHalfWidth> weights{};
  double norm = 0.0;
};

SincKernel sinc_kernel(double frac, const SincWindowTable& table) {
  SincKernel k;
  const auto w = static_cast<std::int64_t>(kSincHalfWidth);
  const double sin_frac = std::sin(std::numbers::pi * frac);
  for (std::int64_t i = 1 - w; i <= w; ++i) {
    const double d = frac - static_cast<double>(i);
    const double pd = std::numbers::pi * d;
    const double s = std::abs(pd) < 1e-12 ? 1.0 : ((i & 1) ? -sin_frac : sin_frac) / pd;
    const double u = std::abs(d) / static_cast<double>(w);
    const double sw = u >= 1.0 ? 0.0 : s * sinc_window_at(table, u);
    k.weights[static_cast<std::size_t>(i + w - 1)] = sw;
    k.norm += sw;
  }
  return k;
}

// Source sample n + i for the taps of one output sample, 0 outside.
float sinc_read(std::span<const float> x, std::int64_t n, const SincKernel& k) {
  const auto w = static_cast<std::int64_t>(kSincHalfWidth);
  const auto size = static_cast<std::int64_t>(x.size());
  double value = 0.0;
  if (n + 1 - w >= 0 && n + w < size) {
    const float* base = x.data() + (n + 1 - w);
    for (std::size_t t = 0; t < k.weights.size(); ++t) value += k.weights[t] * base[t];
  } else {
    for (std::int64_t i = 1 - w; i <= w; ++i)
      if (n + i >= 0 && n + i < size)
        value +=
            k.weights[static_cast<std::size_t>(i + w - 1)] * x[static_cast<std::size_t>(n + i)];
  }
  return static_cast<float>(k.norm == 0.0 ? 0.0 : value / k.norm);
}

// The grain's window rises over `left` samples before its centre and falls
// over `right` after it (both its half-length unless a neighbour's period
// differs from its own, see `meet_at_period_jump`).
void add_grain(const SourceReader& src, const Grain& g, double z, float gain, std::int64_t start,
               std::span<float> out, double left, double right) {
  if (!(left > 0.0) || !(right > 0.0) || !std::isfinite(z)) return;
  const std::int64_t len = static_cast<std::int64_t>(out.size());
  const std::int64_t first = std::max(round_index(std::ceil(z - left)), start);
  const std::int64_t last = std::min(round_index(std::floor(z + right)), start + len - 1);
  if (first > last) return;
  // A grain read at rate 1 through the sinc table shares one kernel.
  std::optional<SincKernel> kernel;
  std::int64_t base = 0;
  if (src.table && g.read_rate == 1.0) {
    const double p0 = (static_cast<double>(first) - z) + g.source_centre;
    const double fl = std::floor(p0);
    if (std::isfinite(p0) && std::abs(fl) < 9.0e18 && p0 != fl) {
      base = static_cast<std::int64_t>(fl);
      kernel = sinc_kernel(p0 - fl, *src.table);
    }
  }
  for (std::int64_t i = first; i <= last; ++i) {
    const double d = static_cast<double>(i) - z;
    const double w = d < 0.0 ? left : right;
    const float window = static_cast<float>(0.5 + 0.5 * std::cos(d * std::numbers::pi / w));
    const float value = kernel ? sinc_read(src.samples, base + (i - first), *kernel)
                               : src.at(d * g.read_rate + g.source_centre);
    out[static_cast<std::size_t>(i - start)] += window * value * gain;
  }
}

void add_unvoiced_grain(const SourceReader& src, double s, double z, double h, double read_rate,
                        std::int64_t start, std::span<float> out) {
  add_grain(src, Grain{s, h, read_rate}, z, 1.0f, start, out, h, h);
}

std::size_t nearest_mark(std::span<const PitchMark> marks, double s) {
  const auto it = std::upper_bound(marks.begin(), marks.end(), s,
                                   [](double x, const PitchMark& m) { return x < m.position; });
  const std::size_t m = static_cast<std::size_t>(it - marks.begin());
  if (m == 0) return 0;
  if (m == marks.size()) return marks.size() - 1;
  return s - marks[m - 1].position > marks[m].position - s ? m : m - 1;
}

// A voiced grain held back until the next one is known.
struct HeldGrain {
  Grain grain{};
  double z = 0.0;
  float gain = 1.0f;
  double left = 0.0;
  double right = 0.0;
  bool held = false;
};

// Where the period jumps from one grain to the next (their half-lengths
// differing by more than `kPeriodJump`: the track leaping to a multiple of
// the period and back, or a note's period changing at once), the two
// windows each took their own period: the longer one reached past the
// shorter one's centre and, its gain set for the overlap of its own period,
// left a dip or a bump of several dB. Their facing halves now both span the
// distance between their centres at full gain, so that they sum to one.
void meet_at_period_jump(HeldGrain& before, HeldGrain& after) {
  const double a = before.right, b = after.left;
  if (!(std::max(a, b) > kPeriodJump * std::min(a, b))) return;
  const double d = after.z - before.z;
  if (!(d > 0.0)) return;
  before.right = d;
  after.left = d;
  before.gain = 1.0f;
  after.gain = 1.0f;
}

struct WalkState {
  bool previous_voiced = false;
  bool first_after_unvoiced = true;
  std::size_t previous_mark = 0;
  double z_prev = -std::numeric_limits<double>::infinity();
  double r_prev = 0.0;
};

std::size_t similar_skip(std::span<const PitchMark> marks, std::size_t chosen, const WalkState& st,
                         std::span<const float> samples, const PsolaConfig& c) {
  const std::size_t p = st.previous_mark;
  if (!marks[chosen].voiced || !marks[p].voiced || chosen == p + 1) return chosen;
  const std::size_t reach =
      static_cast<std::size_t>(std::min<std::uint64_t>(c.similar_skip_reach, marks.size()));
  const std::size_t lo = std::max(chosen >= reach ? chosen - reach : 0, p);
  const std::size_t hi = std::min({chosen + reach,
                                   p +
                                       static_cast<std::size_t>(std::min<std::uint64_t>(
                                           c.similar_skip_max_cycles, marks.size())) +
                                       1,
                                   marks.size() - 1});
  std::size_t best = chosen;
  double best_score = mark_similarity(marks, p, best, samples);
  for (std::size_t u = lo; u <= hi; ++u) {
    const double score = mark_similarity(marks, p, u, samples);
    if (score > best_score) {
      best = u;
      best_score = score;
    }
  }
  return best;
}

double source_period(std::span<const PitchMark> marks, std::size_t chosen, double s,
                     const VoicingProbe& probe, const PsolaConfig& c, double bridge,
                     bool at_jumps) {
  const PitchMark& m = marks[chosen];
  switch (c.marks) {
    case PsolaMarks::epoch:
      if (chosen + 1 < marks.size() && marks[chosen + 1].position > m.position)
        return marks[chosen + 1].position - m.position;
      return m.period;
    case PsolaMarks::matched: {
      if (!c.interpolate_period) return m.period;
      const auto it = std::upper_bound(marks.begin(), marks.end(), s,
                                       [](double x, const PitchMark& k) { return x < k.position; });
      const std::size_t a =
          it == marks.begin() ? 0 : static_cast<std::size_t>(it - marks.begin()) - 1;
      if (a + 1 >= marks.size() || !marks[a].voiced || !marks[a + 1].voiced) return m.period;
      double v = marks[a + 1].position - marks[a].position;
      if (a + 2 < marks.size() && marks[a + 2].voiced) {
        const double next = marks[a + 2].position - marks[a + 1].position;
        // Across a jump of the period the grain steps on by its own mark's
        // spacing, so that the next grain reads the next mark at the same
        // offset: a step in between read the marks out of phase.
        if (at_jumps && std::max(v, next) > kPeriodJump * std::min(v, next))
          return chosen == a + 1 ? next : v;
        v += std::clamp((s - marks[a].position) / v, 0.0, 1.0) * (next - v);
      }
      return v;
    }
    case PsolaMarks::stepped: {
      if (!c.interpolate_period) return m.period;
      const Voicing here = voiced_period_bridged(probe, s, bridge, c.analysis_min_f0, c.min_f0);
      if (!here.voiced) return m.period;
      const DetectionData& d = *probe.analysis;
      const double rate = d.sample_rate;
      const double f =
          (s + std::max(0.0, std::ceil(rate / c.analysis_min_f0) - here.period) * 0.5) / d.hop;
      const double kf = std::floor(f);
      if (!(kf >= 0.0) || kf + 1.0 >= static_cast<double>(d.pitch.size())) return here.period;
      const std::size_t k = static_cast<std::size_t>(kf);
      const float f0 = d.pitch[k], f1 = d.pitch[k + 1];
      if (std::isnan(f0) || std::isnan(f1) || f0 < c.min_f0 || f1 < c.min_f0) return here.period;
      return rate / (f0 + (f - kf) * (f1 - f0));
    }
  }
  return m.period;
}

double grain_half_length(double q, double r_p, const PsolaConfig& c, const PsolaMode& mode) {
  if (c.marks == PsolaMarks::epoch) return q * mode.half_periods;
  const double o = q / r_p;
  double g;
  switch (c.down_grain) {
    case DownGrain::output_period:
      g = std::isnan(o) ? q : o;
      break;
    case DownGrain::capped:
      g = std::isnan(o) ? c.down_grain_max_periods * q : std::min(c.down_grain_max_periods * q, o);
      break;
    case DownGrain::input_period:
    default:
      g = std::isnan(o) ? q : std::min(q, o);
      break;
  }
  const double floor_len = c.min_grain_periods * q * mode.half_periods;
  const double len = g * mode.half_periods;
  return std::isnan(len) ? floor_len : std::max(floor_len, len);
}

// Moves a repeated grain's source centre to where the previous grain's source
// would have continued, within `align_share` of a period.
double align_repeat(double r, double q, double z, const WalkState& st,
                    std::span<const float> samples, const PsolaConfig& c) {
  const std::int64_t j = round_index(q);
  const std::int64_t ref = round_index(st.r_prev + (z - st.z_prev) - q / 2.0);
  const std::int64_t k = round_index(q * c.align_share);
  const std::int64_t base = round_index(r - q / 2.0);
  std::int64_t best = -k;
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::int64_t o = -k; o <= k; ++o) {
    const double score = j == 0 ? 0.0 : window_correlation(samples, ref, base + o, j);
    if (score > best_score) {
      best_score = score;
      best = o;
    }
  }
  return r + static_cast<double>(best);
}

// The longest dropout of the track read as voiced: a noise grain's
// half-length, so that a noise grain never sits between voiced grains that
// its window would reach into on both sides.
double voicing_bridge(const PsolaMode& mode, double rate) {
  const double h = mode.unvoiced_hop_seconds * rate;
  return std::isfinite(h) ? h : 0.0;
}

// How far from a mark the track's period is looked at for a jump: the
// longest window of the analysis, which the track's frames at a jump span.
double jump_reach(const PsolaConfig& c, double rate) {
  const double r = std::ceil(rate / c.analysis_min_f0);
  return std::isfinite(r) && r > 0.0 ? r : 0.0;
}

}  // namespace

PsolaMode psola_mode_for(const AlgorithmParams& params, const PsolaConfig& config) {
  PsolaMode mode;
  mode.unvoiced_hop_seconds = config.unvoiced_hop_seconds;
  if (params.playback_type == PlaybackType::complex && params.character == PlaybackCharacter::crisp)
    mode.unvoiced_hop_seconds *= config.crisp_hop_share;
  mode.half_periods =
      params.playback_type == PlaybackType::tonal_high ? config.tonal_high_half_periods : 1.0;
  mode.complex = params.playback_type == PlaybackType::complex;
  return mode;
}

double mark_similarity(std::span<const PitchMark> marks, std::size_t previous,
                       std::size_t candidate, std::span<const float> samples) {
  const std::size_t c = candidate == previous ? previous + 1 : candidate;
  if (c >= marks.size() || !marks[c].voiced) return -std::numeric_limits<double>::infinity();
  const std::int64_t j = round_index(marks[previous].period);
  const std::int64_t ref = round_index(marks[previous].position);
  const std::int64_t cand = round_index(marks[c].position);
  if (ref < 0 || j == 0 || cand < 0) return 0.0;
  return window_correlation(samples, ref, cand, j);
}

PsolaSetup prepare_region_psola(std::span<const float> samples, const VoicingProbe& probe,
                                std::span<const TimeMapPoint> time_map, std::int64_t output_start,
                                std::uint64_t output_length, const PsolaConfig& config,
                                const PsolaMode& mode) {
  PsolaSetup setup;
  if (!probe.analysis || probe.analysis->sample_rate == 0 || probe.analysis->hop == 0 ||
      output_length == 0)
    return setup;
  const double rate = probe.analysis->sample_rate;
  const double min_f0 = config.min_f0 > 0.0f ? config.min_f0 : 50.0;
  const double span = 2.0 * rate / min_f0;
  const double start = static_cast<double>(output_start);
  const double end = start + static_cast<double>(output_length);
  auto to_source = [&](double z) {
    return time_map_lookup(time_map, z, TimeMapDirection::output_to_source);
  };
  PsolaConfig settings = config;
  settings.unvoiced_hop_seconds = mode.unvoiced_hop_seconds;
  const double bridge = voicing_bridge(mode, rate);
  const double mark_from = to_source(start) - span;
  const double mark_to = to_source(end) + span;
  switch (config.marks) {
    case PsolaMarks::stepped:
      setup.marks = place_marks_stepped(probe, mark_from, mark_to, settings, bridge);
      break;
    case PsolaMarks::epoch:
      setup.marks = place_marks_epoch(probe, samples, mark_from, mark_to, settings, bridge);
      break;
    case PsolaMarks::matched:
      setup.marks = place_marks_matched(probe, samples, mark_from, mark_to, settings, bridge,
                                        jump_reach(config, rate));
      break;
  }
  if (!setup.marks.empty() && config.marks == PsolaMarks::matched)
    setup.table = build_sinc_window_table(kSincHalfWidth, kSincBeta, kSincSteps);
  return setup;
}

void psola_grain_walk(const PsolaSetup& setup, std::span<const float> samples,
                      const VoicingProbe& probe, std::span<const TimeMapPoint> time_map,
                      const RenderCurves& curves, std::int64_t output_start,
                      const PsolaConfig& config, const PsolaMode& mode, std::span<float> out,
                      std::span<const float> placement) {
  const std::span<const PitchMark> marks = setup.marks;
  const std::span<const float> placed = placement.empty() ? samples : placement;
  if (marks.empty() || out.empty() || !probe.analysis || probe.analysis->sample_rate == 0 ||
      probe.analysis->hop == 0)
    return;
  const double rate = probe.analysis->sample_rate;
  const double hop = probe.analysis->hop;
  const double min_f0 = config.min_f0 > 0.0f ? config.min_f0 : 50.0;
  const double span = 2.0 * rate / min_f0;
  const double start = static_cast<double>(output_start);
  const double end = start + static_cast<double>(out.size());
  auto to_source = [&](double z) {
    return time_map_lookup(time_map, z, TimeMapDirection::output_to_source);
  };
  auto to_output = [&](double s) {
    return time_map_lookup(time_map, s, TimeMapDirection::source_to_output);
  };
  const SourceReader src{samples, setup.table ? &*setup.table : nullptr};
  double h = mode.unvoiced_hop_seconds * rate;
  if (!(h >= 1.0)) h = 1.0;
  const double bridge = voicing_bridge(mode, rate);
  const double half_periods = mode.half_periods > 0.0 ? mode.half_periods : 1.0;
  PsolaMode m = mode;
  m.half_periods = half_periods;

  double z = config.marks == PsolaMarks::epoch ? to_output(marks.front().position) : start - span;
  const double z_end = end + span;
  WalkState st;
  // Voiced grains of ordinary length meet their neighbours at jumps of the
  // period (a material that overlaps two periods keeps its windows).
  const bool meet = half_periods == 1.0;
  HeldGrain held;
  auto flush = [&] {
    if (held.held)
      add_grain(src, held.grain, held.z, held.gain, output_start, out, held.left, held.right);
    held.held = false;
  };
  while (z < z_end) {
    const double s = to_source(z);
    std::size_t chosen = nearest_mark(marks, s);
    if (config.similar_skips && config.marks == PsolaMarks::matched && st.previous_voiced)
      chosen = similar_skip(marks, chosen, st, placed, config);
    const PitchMark& mark = marks[chosen];
    const Voicing here =
        voiced_period_bridged(probe, s, bridge, config.analysis_min_f0, config.min_f0);
    if (!mark.voiced || !here.voiced) {
      const double read_rate =
          mode.complex ? ratio_at(curves.formant_cents, curves.first_frame, hop, s) : 1.0;
      flush();
      add_unvoiced_grain(src, s, z, h, read_rate, output_start, out);
      z += h;
      st.previous_voiced = false;
      st.first_after_unvoiced = true;
      continue;
    }
    double r = mark.position;
    const double q = mark.period;
    // The first voiced grain after silence sits at its mark's output image,
    // but never at or before the previous voiced grain.
    if (config.marks == PsolaMarks::epoch && st.first_after_unvoiced)
      z = std::max(to_output(r), st.z_prev + 1.0);
    const double r_p = ratio_at(curves.pitch_cents, curves.first_frame, hop, s);
    const double r_f = ratio_at(curves.formant_cents, curves.first_frame, hop, s);
    const double v = source_period(marks, chosen, s, probe, config, bridge, meet);
    const double w = grain_half_length(q, r_p, config, m);
    if (config.align_repeats && config.marks != PsolaMarks::epoch && st.previous_voiced &&
        chosen != st.previous_mark + 1)
      r = align_repeat(r, q, z, st, placed, config);
    const double p = v / r_p;
    double gain = std::min(1.0 / half_periods, p / w);
    if (std::isnan(gain)) gain = 1.0 / half_periods;
    HeldGrain next{Grain{r, w, r_f}, z, static_cast<float>(gain), w, w, true};
    if (meet && held.held) meet_at_period_jump(held, next);
    flush();
    held = next;
    st.z_prev = z;
    st.r_prev = r;
    st.previous_mark = chosen;
    st.previous_voiced = true;
    st.first_after_unvoiced = false;
    z += std::isfinite(p) && p >= 1.0 ? p : 1.0;
  }
  flush();
}

std::vector<float> render_region_psola(std::span<const float> samples, const VoicingProbe& probe,
                                       std::span<const TimeMapPoint> time_map,
                                       const RenderCurves& curves, std::int64_t output_start,
                                       std::uint64_t output_length, const PsolaConfig& config,
                                       const PsolaMode& mode, std::span<const float> placement) {
  std::vector<float> out(output_length, 0.0f);
  const std::span<const float> placed = placement.empty() ? samples : placement;
  const PsolaSetup setup =
      prepare_region_psola(placed, probe, time_map, output_start, output_length, config, mode);
  psola_grain_walk(setup, samples, probe, time_map, curves, output_start, config, mode, out,
                   placed);
  return out;
}

}  // namespace nv::render
