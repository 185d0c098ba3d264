#include "render/common/pitch_marks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/signal.hpp"
#include "render/common/resample_signal.hpp"

namespace nv::render {

namespace {

// The step of unvoiced marks in samples; never below one sample, so a
// placement always advances.
double unvoiced_step(const VoicingProbe& probe, const PsolaConfig& s) {
  const double rate = probe.analysis ? probe.analysis->sample_rate : 0.0;
  const double h = s.unvoiced_hop_seconds * rate;
  return std::isfinite(h) && h >= 1.0 ? h : 1.0;
}

double advance(double step) {
  return std::isfinite(step) && step >= 1.0 ? step : 1.0;
}

}  // namespace

Voicing voiced_period_at(const VoicingProbe& probe, double position, double analysis_min_f0,
                         float min_f0) {
  if (!probe.analysis || probe.analysis->hop == 0 || probe.analysis->sample_rate == 0 ||
      std::isnan(position))
    return {};
  const double idx = std::floor(position);
  for (const SampleSpan& r : probe.sibilants)
    if (static_cast<double>(r.start) <= idx && idx < static_cast<double>(r.end)) return {};
  const std::vector<float>& f0 = probe.analysis->pitch;
  const double hop = probe.analysis->hop;
  const double rate = probe.analysis->sample_rate;
  const std::int64_t frame = nearest_index(position / hop);
  if (frame < 0 || frame >= static_cast<std::int64_t>(f0.size()) || std::isnan(f0[frame]))
    return {};
  double f = f0[frame];
  const double period = rate / f;
  const double lead = std::max(0.0, std::ceil(rate / analysis_min_f0) - period) * 0.5;
  const std::int64_t frame2 = nearest_index((position + lead) / hop);
  if (frame2 >= 0 && frame2 < static_cast<std::int64_t>(f0.size()) && !std::isnan(f0[frame2]))
    f = f0[frame2];
  if (!(f >= min_f0) || !(f > 0.0)) return {};
  return {true, rate / f};
}

Voicing voiced_period_bridged(const VoicingProbe& probe, double position, double bridge,
                              double analysis_min_f0, float min_f0) {
  const Voicing here = voiced_period_at(probe, position, analysis_min_f0, min_f0);
  if (here.voiced || !(bridge > 0.0) || !probe.analysis || probe.analysis->hop == 0) return here;
  const double idx = std::floor(position);
  for (const SampleSpan& r : probe.sibilants)
    if (static_cast<double>(r.start) <= idx && idx < static_cast<double>(r.end)) return here;
  const double hop = probe.analysis->hop;
  const double frames = std::max(1.0, std::floor(bridge / hop));
  if (!(frames <= 64.0)) return here;
  const int most = static_cast<int>(frames);
  // The unvoiced frames of the stretch, this one among them, counted on
  // each side up to the first voiced frame.
  int unvoiced = 1;
  Voicing before;
  for (int k = 1; !before.voiced; ++k) {
    before = voiced_period_at(probe, position - k * hop, analysis_min_f0, min_f0);
    if (!before.voiced && ++unvoiced > most) return here;
  }
  for (int k = 1;; ++k) {
    if (voiced_period_at(probe, position + k * hop, analysis_min_f0, min_f0).voiced) return before;
    if (++unvoiced > most) return here;
  }
}

std::vector<PitchMark> place_marks_stepped(const VoicingProbe& probe, double start, double end,
                                           const PsolaConfig& s, double bridge) {
  std::vector<PitchMark> marks;
  const double h = unvoiced_step(probe, s);
  for (double pos = start; pos < end;) {
    const Voicing v = voiced_period_bridged(probe, pos, bridge, s.analysis_min_f0, s.min_f0);
    if (v.voiced) {
      marks.push_back({pos, v.period, true});
      pos += advance(v.period);
    } else {
      marks.push_back({pos, h, false});
      pos += h;
    }
  }
  return marks;
}

FilteredStretch lowpass_stretch(std::span<const float> samples, double start, double end,
                                double sample_rate, double cutoff_hz) {
  FilteredStretch out;
  const double n = static_cast<double>(samples.size());
  const double s = std::max(0.0, std::isnan(start) ? 0.0 : std::floor(start));
  out.offset = static_cast<std::uint64_t>(std::min(s, n));
  if (s >= n || !(sample_rate > 0.0)) return out;
  const double e = std::clamp(std::isnan(end) ? s : std::ceil(end), s, n);
  const auto first = static_cast<std::size_t>(s);
  const auto count = static_cast<std::size_t>(e) - first;
  out.samples = butterworth_lowpass(samples.subspan(first, count), cutoff_hz / sample_rate);
  return out;
}

std::optional<double> find_local_minimum(const FilteredStretch& filtered, double from, double to) {
  const std::int64_t n = static_cast<std::int64_t>(filtered.samples.size());
  if (n == 0 || std::isnan(from) || std::isnan(to)) return std::nullopt;
  const std::int64_t off = static_cast<std::int64_t>(filtered.offset);
  const std::int64_t from_i =
      static_cast<std::int64_t>(std::clamp(std::ceil(from), -9e18, 9e18)) - off;
  const std::int64_t lo = std::max<std::int64_t>(0, from_i);
  const std::int64_t hi = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::clamp(std::floor(to), -9e18, 9e18)) - off, 0, n - 1);
  if (!(hi > lo + 1 && from_i <= hi)) return std::nullopt;
  std::int64_t best = lo;
  for (std::int64_t i = lo + 1; i <= hi; ++i)
    if (filtered.samples[i] < filtered.samples[best]) best = i;
  if (lo < best && best < hi) return static_cast<double>(off + best);
  return std::nullopt;
}

std::vector<PitchMark> place_marks_epoch(const VoicingProbe& probe, std::span<const float> samples,
                                         double start, double end, const PsolaConfig& s,
                                         double bridge) {
  std::vector<PitchMark> marks;
  const double h = unvoiced_step(probe, s);
  const double rate = probe.analysis ? probe.analysis->sample_rate : 0.0;
  const FilteredStretch filtered =
      lowpass_stretch(samples, start, end + h, rate, s.epoch_lowpass_hz);
  const double share = s.epoch_search_share;
  for (double pos = start; pos < end;) {
    const Voicing v = voiced_period_bridged(probe, pos, bridge, s.analysis_min_f0, s.min_f0);
    if (!v.voiced) {
      marks.push_back({pos, h, false});
      pos += h;
      continue;
    }
    const double p = v.period;
    double mark;
    if (!marks.empty() && marks.back().voiced) {
      const double prev = marks.back().position;
      mark = find_local_minimum(filtered, prev + p * (1.0 - share), prev + p * (1.0 + share))
                 .value_or(prev + p);
    } else {
      mark = find_local_minimum(filtered, pos, pos + p).value_or(pos);
    }
    marks.push_back({mark, p, true});
    // The earliest place of the next mark, but never behind this probe.
    pos = std::max(mark + p * (1.0 - share), pos + 1.0);
  }
  return marks;
}

double window_correlation(std::span<const float> x, std::int64_t a, std::int64_t b,
                          std::int64_t n) {
  const std::int64_t size = static_cast<std::int64_t>(x.size());
  if (n <= 0 || a < 0 || b < 0 || a > size - n || b > size - n) return 0.0;
  return run_correlation(x, a, b, n);
}

namespace {

// window_correlation of x[l, l + j) with x[l + lag, l + lag + j) for every lag
// from k_lo on, one score per entry of `out`.
void lag_scores(std::span<const float> x, std::int64_t l, std::int64_t j, std::int64_t k_lo,
                std::span<double> out) {
  const std::int64_t size = static_cast<std::int64_t>(x.size());
  // The reference window's energy is the same for every lag: summed once.
  CorrelationSums reference;
  const bool ref_inside = j > 0 && l >= 0 && l <= size - j;
  if (ref_inside)
    for (std::int64_t i = 0; i < j; ++i) reference.xx += static_cast<double>(x[l + i]) * x[l + i];
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::int64_t b = l + k_lo + static_cast<std::int64_t>(k);
    out[k] = 0.0;
    if (!ref_inside || b < 0 || b > size - j) continue;
    CorrelationSums sums = reference;
    for (std::int64_t i = 0; i < j; ++i) {
      const double u = x[l + i], w = x[b + i];
      sums.xy += u * w;
      sums.yy += w * w;
    }
    out[k] = sums.value();
  }
}

}  // namespace

std::vector<PitchMark> place_marks_matched(const VoicingProbe& probe,
                                           std::span<const float> samples, double start, double end,
                                           const PsolaConfig& s, double bridge) {
  std::vector<PitchMark> marks;
  const double h = unvoiced_step(probe, s);
  const double share = s.match_search_share;
  std::optional<double> remembered;
  std::vector<double> scores;  // one per lag of the current search, reused
  for (double pos = start; pos < end;) {
    const Voicing v = voiced_period_bridged(probe, pos, bridge, s.analysis_min_f0, s.min_f0);
    if (!v.voiced) {
      marks.push_back({pos, h, false});
      remembered.reset();
      pos += h;
      continue;
    }
    const double e = v.period;
    marks.push_back({pos, e, true});
    const std::int64_t j = nearest_index(e);
    const std::int64_t l = nearest_index(pos);
    const std::int64_t k_lo =
        static_cast<std::int64_t>(std::clamp(std::ceil(e * (1.0 - share)), -9e18, 9e18));
    const std::int64_t k_hi =
        static_cast<std::int64_t>(std::clamp(std::floor(e * (1.0 + share)), -9e18, 9e18));
    bool accepted = false;
    if (j >= 2 && k_hi > k_lo + 1) {
      // The reference window's energy is the same for every lag: summed once,
      // in the order window_correlation sums it, so the scores are the same.
      scores.resize(static_cast<std::size_t>(k_hi - k_lo + 1));
      lag_scores(samples, l, j, k_lo, scores);
      std::int64_t best = k_lo;
      double best_c = -std::numeric_limits<double>::infinity();
      for (std::int64_t lag = k_lo; lag <= k_hi; ++lag) {
        const double c = scores[static_cast<std::size_t>(lag - k_lo)];
        if (c > best_c) {
          best_c = c;
          best = lag;
        }
      }
      if (best != k_lo && best != k_hi && best_c >= s.match_min_correlation) {
        const double y0 = scores[static_cast<std::size_t>(best - 1 - k_lo)];
        const double y2 = scores[static_cast<std::size_t>(best + 1 - k_lo)];
        const double denom = y0 - 2.0 * best_c + y2;
        const double delta = denom < 0.0 ? (y0 - y2) * 0.5 / denom : 0.0;
        const double lag = static_cast<double>(best) + delta;
        remembered = lag;
        pos += advance(lag);
        accepted = true;
      }
    }
    if (!accepted) {
      if (remembered && s.match_fallback_previous && std::abs(*remembered - e) <= e * share)
        pos += advance(*remembered);
      else
        pos += advance(e);
    }
  }
  return marks;
}

}  // namespace nv::render
