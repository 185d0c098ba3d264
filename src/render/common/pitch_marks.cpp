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

// The lag within `share` of `period` at which x from `l` on repeats best, if
// that lies inside the search (not on its edges) and scores at least
// `least`; refined by a parabola through its neighbours.
std::optional<double> matched_lag(std::span<const float> x, double l_pos, double period,
                                  double share, double least, std::vector<double>& scores) {
  const std::int64_t j = nearest_index(period);
  const std::int64_t l = nearest_index(l_pos);
  const std::int64_t k_lo =
      static_cast<std::int64_t>(std::clamp(std::ceil(period * (1.0 - share)), -9e18, 9e18));
  const std::int64_t k_hi =
      static_cast<std::int64_t>(std::clamp(std::floor(period * (1.0 + share)), -9e18, 9e18));
  if (!(j >= 2 && k_hi > k_lo + 1)) return std::nullopt;
  scores.resize(static_cast<std::size_t>(k_hi - k_lo + 1));
  lag_scores(x, l, j, k_lo, scores);
  std::int64_t best = k_lo;
  double best_c = -std::numeric_limits<double>::infinity();
  for (std::int64_t lag = k_lo; lag <= k_hi; ++lag) {
    const double c = scores[static_cast<std::size_t>(lag - k_lo)];
    if (c > best_c) {
      best_c = c;
      best = lag;
    }
  }
  if (best == k_lo || best == k_hi || !(best_c >= least)) return std::nullopt;
  const double y0 = scores[static_cast<std::size_t>(best - 1 - k_lo)];
  const double y2 = scores[static_cast<std::size_t>(best + 1 - k_lo)];
  const double denom = y0 - 2.0 * best_c + y2;
  const double delta = denom < 0.0 ? (y0 - y2) * 0.5 / denom : 0.0;
  return static_cast<double>(best) + delta;
}

// The peak in [from, to] nearest `target`: a sample whose magnitude reaches
// `kPeakShare` of the largest there and is not below its neighbours' (the
// earlier of two as near); none where the stretch leaves the samples or is
// silent. Of two pulses of a like size in a period, whichever the chain
// reaches first, not the one that happens to be a little larger.
constexpr double kPeakShare = 0.8;

std::optional<double> peak_near(std::span<const float> x, double from, double to, double target) {
  if (!(from >= 0.0) || !(to < static_cast<double>(x.size())) || !(to >= from + 1.0))
    return std::nullopt;
  const auto a = static_cast<std::int64_t>(std::ceil(from));
  const auto b = static_cast<std::int64_t>(std::floor(to));
  auto at = [&](std::int64_t i) { return std::abs(x[static_cast<std::size_t>(i)]); };
  float largest = 0.0f;
  for (std::int64_t i = a; i <= b; ++i) largest = std::max(largest, at(i));
  if (!(largest > 0.0f)) return std::nullopt;
  const double least = kPeakShare * largest;
  std::optional<double> best;
  for (std::int64_t i = a; i <= b; ++i)
    if (at(i) >= least && (i == b || at(i) >= at(i + 1)) && (i == a || at(i) >= at(i - 1)))
      if (!best || std::abs(static_cast<double>(i) - target) < std::abs(*best - target))
        best = static_cast<double>(i);
  return best;
}

// How far, in periods of the shorter of two, the marks may lie from the
// nearest peak after a jump of the period before they move onto it: well
// past a pulse's own width, short of the middle between two pulses.
constexpr double kOffPulse = 0.4;

// How well the samples must repeat at a shorter period near a jump for the
// marks to take it before the track does.
constexpr double kJumpCorrelation = 0.95;

// The period of the mark at `position`, where the track reads `period`
// there and a period more than `kPeriodJump` shorter within `reach` samples
// after it, or before it while the mark before (`previous`, 0 for none)
// took such a shorter period (voicing as `voiced_period_bridged` reads it):
// the shorter one where the sound repeats at it across `position` (the
// shorter period before it in the one after it) or from it on (the period
// after it in the next), a normalised correlation of at least 0.95 at a lag
// within `match_search_share` of it; else `period`. The track places a jump
// of the period by the frames its analysis window spans, up to some 10 ms
// from where the pitch leaps (early where it falls, late where it rises),
// and a sound that repeats at the shorter period repeats at the longer one
// too: the shorter is the one it holds. Once a mark has taken the longer
// period the marks take the shorter one again only ahead of the track, so
// that a sound that repeats at it now and then does not switch back and
// forth. `scores` is reused.
double period_at_jump(const VoicingProbe& probe, std::span<const float> samples, double position,
                      double period, double previous, double reach, double bridge,
                      const PsolaConfig& s, std::vector<double>& scores) {
  if (!(reach > 0.0) || !(period > 0.0)) return period;
  const bool continuing = previous > 0.0 && previous * kPeriodJump < period;
  double shorter = period;
  for (const double at : {position - reach, position + reach}) {
    if (at < position && !continuing) continue;
    const Voicing o = voiced_period_bridged(probe, at, bridge, s.analysis_min_f0, s.min_f0);
    if (o.voiced && o.period * kPeriodJump < period && o.period < shorter) shorter = o.period;
  }
  if (shorter == period) return period;
  for (const double from : {position - shorter, position})
    if (matched_lag(samples, from, shorter, s.match_search_share, kJumpCorrelation, scores))
      return shorter;
  return period;
}

}  // namespace

std::vector<PitchMark> place_marks_matched(const VoicingProbe& probe,
                                           std::span<const float> samples, double start, double end,
                                           const PsolaConfig& s, double bridge, double jump_reach) {
  std::vector<PitchMark> marks;
  const double h = unvoiced_step(probe, s);
  const double share = s.match_search_share;
  double remembered = 0.0;     // the last lag found in the run, 0 for none
  std::vector<double> scores;  // one per lag of the current search, reused
  // The chain of a voiced run is measured from where the run starts, as the
  // lags of the sound lead it; its marks sit `offset` after it, so that the
  // first lies on a peak of its period (the chain's own phase is wherever
  // the run began).
  double offset = 0.0;
  for (double pos = start; pos < end;) {
    const Voicing v = voiced_period_bridged(probe, pos, bridge, s.analysis_min_f0, s.min_f0);
    if (!v.voiced) {
      // Never behind the last voiced mark, which the offset may have moved.
      marks.push_back({marks.empty() ? pos : std::max(pos, marks.back().position + 1.0), h, false});
      remembered = 0.0;
      offset = 0.0;
      pos += h;
      continue;
    }
    const double previous = !marks.empty() && marks.back().voiced ? marks.back().period : 0.0;
    const double e =
        period_at_jump(probe, samples, pos, v.period, previous, jump_reach, bridge, s, scores);
    if (jump_reach > 0.0) {
      if (previous == 0.0) {
        const double first = std::ceil(pos);
        const double last = first + static_cast<double>(nearest_index(e)) - 1.0;
        if (const std::optional<double> peak = peak_near(samples, first, last, first))
          offset = *peak - pos;
      } else if (std::max(previous, e) > kPeriodJump * std::min(previous, e)) {
        // At a jump of the period the marks of the new period may lie
        // between its pulses: the longer period holds two or more of the
        // shorter one's, and which of them the new note's pulses follow
        // the chain cannot know. Where the chain will stand once the track
        // and the sound have both passed the jump, `jump_reach` on, lies
        // more than `kOffPulse` of the shorter period from the nearest peak
        // within half a period, the marks move onto that peak; never by so
        // much that the mark comes within half a period of the one before.
        // A chain near a peak stays: a move there changes the grains of a
        // sound that needs none (an oboe whose track reads a third of its
        // pitch for a stretch, re-detected with a stub after an edit).
        const double later = pos + offset + std::ceil(jump_reach / e) * e;
        const double least = marks.back().position + 0.5 * previous - (pos + offset);
        if (const std::optional<double> peak =
                peak_near(samples, later + std::max(-0.5 * e, least), later + 0.5 * e, later))
          if (std::abs(*peak - later) > kOffPulse * std::min(previous, e)) offset += *peak - later;
      }
    }
    marks.push_back({pos + offset, e, true});
    const std::optional<double> lag =
        matched_lag(samples, pos, e, share, s.match_min_correlation, scores);
    if (lag) {
      remembered = *lag;
      pos += advance(*lag);
    } else {
      if (remembered > 0.0 && s.match_fallback_previous && std::abs(remembered - e) <= e * share)
        pos += advance(remembered);
      else
        pos += advance(e);
    }
  }
  return marks;
}

}  // namespace nv::render
