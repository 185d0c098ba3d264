#include "render/harmonic/harmonic_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "math/analysis_pool.hpp"
#include "math/signal.hpp"
#include "platform/large_buffer.hpp"
#include "render/common/resample_signal.hpp"
#include "render/harmonic/bin_tests.hpp"
#include "render/harmonic/decibels.hpp"
#include "render/harmonic/envelope.hpp"
#include "render/harmonic/envelope_multiframe.hpp"
#include "render/harmonic/partial_amplitude.hpp"

namespace nv::render {

namespace {

// A window of a few samples still needs bins on both sides of a peak; a
// window beyond this length is cut (2^20-point transforms at most).
constexpr std::size_t kMinTransform = 4;
constexpr std::size_t kMaxWindow = (std::size_t{1} << 19) - 1;

double nearest(double x) {
  return std::round(x);
}
double level_db(double a) {
  return 20.0 * std::log10(std::max(a, 1e-30));
}

float sample_at(std::span<const float> s, std::int64_t i) {
  return i >= 0 && i < static_cast<std::int64_t>(s.size()) ? s[static_cast<std::size_t>(i)] : 0.0f;
}

double jump_cents(double a, double b) {
  return std::abs(1200.0 * std::log2(std::max(a, 1e-9) / std::max(b, 1e-9)));
}

// Normalised correlation of n samples from a with n samples from a + n; 0
// when a segment leaves the source or an energy is 0.
double segment_correlation(std::span<const float> s, std::int64_t a, std::int64_t n) {
  if (a < 0 || n <= 0 || a + 2 * n > static_cast<std::int64_t>(s.size())) return 0.0;
  return run_correlation(s, a, a + n, n);
}

}  // namespace

std::vector<TrackPoint> repair_frame_track(std::span<const TrackPoint> points,
                                           std::span<const float> source, double rate,
                                           const HarmonicConfig& config) {
  if (points.empty()) return {};
  const double j = config.frame_repair_jump_cents;
  const double o = config.frame_repair_outlier_seconds * rate;
  const double g = config.frame_repair_gap_seconds * rate;
  const double c = config.frame_repair_min_correlation;
  const double hop = config.hop_periods;
  // 1. Outliers.
  std::vector<TrackPoint> kept{points[0]};
  for (std::size_t i = 1; i < points.size();) {
    const TrackPoint last = kept.back();
    if (jump_cents(last.period, points[i].period) <= j) {
      kept.push_back(points[i++]);
      continue;
    }
    std::size_t k = i + 1;
    while (k < points.size() && !(jump_cents(last.period, points[k].period) <= j)) ++k;
    if (k < points.size() && points[k].position - last.position <= o) {
      i = k;  // drop i .. k-1; k is kept on the next pass
    } else {
      kept.push_back(points[i++]);
    }
  }
  // 2. Gaps.
  std::vector<TrackPoint> out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out.push_back(kept[i]);
    if (i + 1 == kept.size()) break;
    const double v = kept[i].position, u = kept[i].period;
    const double w = kept[i + 1].position, t = kept[i + 1].period;
    const auto inside_begin =
        std::upper_bound(points.begin(), points.end(), v,
                         [](double x, const TrackPoint& p) { return x < p.position; });
    const auto inside_end =
        std::lower_bound(points.begin(), points.end(), w,
                         [](const TrackPoint& p, double x) { return p.position < x; });
    const bool dropped = inside_begin < inside_end;
    double limit = 0.0;
    if (dropped)
      limit = o;
    else if (w - v > 1.5 * hop * std::max(u, t))
      limit = g;
    else
      continue;
    if (w - v <= limit && jump_cents(u, t) <= j && u > 0.0) {
      double d = v;
      double s = hop * u;
      for (std::size_t guard = 0; guard < (std::size_t{1} << 24); ++guard) {
        d += std::max(nearest(s), 1.0);
        const double f = std::clamp((d - v) / (w - v), 0.0, 1.0);
        const double p = std::pow(t / u, f) * u;
        if (d >= w - p * 0.5 * hop) break;
        if (period_similarity(source, d, p) >= c) out.push_back({d, p});
        s = p * hop;
      }
    } else {
      out.insert(out.end(), inside_begin, inside_end);
    }
  }
  return out;
}

std::vector<TrackPoint> extend_frame_run(std::span<const float> source, double start, double period,
                                         double direction, double limit, double rate,
                                         const HarmonicConfig& config) {
  std::vector<TrackPoint> out;
  if (!(period > 0.0) || config.min_f0 > rate / period) return out;
  const double step = std::max(nearest(config.hop_periods * period), 1.0);
  const auto n = static_cast<std::int64_t>(nearest(period));
  const std::uint64_t times = std::min<std::uint64_t>(config.run_extend_max_periods, 1u << 20);
  double x = start;
  for (std::uint64_t i = 0; i < times; ++i) {
    x += step * direction;
    if ((direction < 0.0 && x <= limit) || (direction > 0.0 && x >= limit)) break;
    const auto a = std::max<std::int64_t>(
        static_cast<std::int64_t>(nearest(x - period / 2.0)) - (direction > 0.0 ? n : 0), 0);
    if (segment_correlation(source, a, n) < config.run_extend_min_correlation) break;
    out.push_back({x, period});
  }
  return out;
}

namespace {

// The raised-cosine window of half length h (2h + 1 values) and its sum,
// from the scratch's recent windows or made there in place of the least
// recently used. The cosine is even, so each value is computed once for j
// and -j; the sum runs from -h to h as it always did.
const FrameScratch::Window& window_of(FrameScratch& scratch, std::int64_t h) {
  ++scratch.window_uses;
  FrameScratch::Window* slot = &scratch.windows[0];
  for (FrameScratch::Window& w : scratch.windows) {
    if (w.half == h) {
      w.used = scratch.window_uses;
      return w;
    }
    if (w.used < slot->used) slot = &w;
  }
  slot->values.resize(static_cast<std::size_t>(2 * h + 1));
  for (std::int64_t j = 0; j <= h; ++j) {
    const double v = 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(j) /
                                          static_cast<double>(h + 1));
    slot->values[static_cast<std::size_t>(h + j)] = v;
    slot->values[static_cast<std::size_t>(h - j)] = v;
  }
  double sum = 0.0;
  for (const double v : slot->values) sum += v;
  slot->half = h;
  slot->sum = sum;
  slot->used = scratch.window_uses;
  return *slot;
}

// Masked amplitudes no higher than their measured levels. Taking it twice
// gives the same amplitudes: an amplitude at or under its cap stays.
void cap_masked_amplitudes(HarmonicFrame& f, std::span<const double> levels,
                           std::vector<double>& caps) {
  const std::size_t n = std::min({f.amps.size(), f.masked.size(), levels.size()});
  caps.clear();
  for (std::size_t k = 0; k < n; ++k)
    if (f.masked[k]) caps.push_back(levels[k]);
  gains_from_db_in_place(caps.data(), caps.size());
  for (std::size_t k = 0, j = 0; k < n; ++k) {
    if (!f.masked[k]) continue;
    const double cap = caps[j++];
    f.amps[k] = static_cast<float>(
        std::isnan(f.amps[k]) ? cap : std::min(static_cast<double>(f.amps[k]), cap));
  }
}

}  // namespace

std::size_t frame_window_length(double period, double window_periods) {
  const double l = std::ceil(period * window_periods);
  if (!(l >= 1.0)) return 1;
  return static_cast<std::size_t>(std::min(l, static_cast<double>(kMaxWindow))) | 1u;
}

std::optional<HarmonicFrame> measure_frame(std::span<const float> source, double rate,
                                           const HarmonicConfig& config, FrameScratch& scratch,
                                           const FramePlanPoint& point, FrameUse use) {
  const std::size_t l = std::min(point.window, kMaxWindow);
  std::size_t n = 1;
  while (n < 2 * l) n <<= 1;
  n = std::max(n, kMinTransform);
  if (scratch.size != n || !scratch.plan) {
    // Frames of a few window sizes alternate: a plan made once per size.
    constexpr std::size_t kKeptPlans = 6;
    std::optional<RealFft> made;
    for (auto kept = scratch.other_plans.begin(); kept != scratch.other_plans.end(); ++kept)
      if (kept->size() == n) {
        made = std::move(*kept);
        if (scratch.plan)
          *kept = std::move(*scratch.plan);
        else
          scratch.other_plans.erase(kept);
        break;
      }
    if (!made) {
      auto plan = RealFft::create(n);
      if (!plan) return std::nullopt;
      made = std::move(*plan);
      if (scratch.plan) {
        if (scratch.other_plans.size() >= kKeptPlans)
          scratch.other_plans.erase(scratch.other_plans.begin());
        scratch.other_plans.push_back(std::move(*scratch.plan));
      }
    }
    scratch.plan = std::move(made);
    scratch.size = n;
    scratch.buffer.assign(n, 0.0f);
    scratch.spectrum.assign(n / 2 + 1, Complex{});
  }
  std::fill(scratch.buffer.begin(), scratch.buffer.end(), 0.0f);
  const auto c = static_cast<std::int64_t>(point.position);  // integer part
  const auto h = static_cast<std::int64_t>(l / 2);
  const FrameScratch::Window& window = window_of(scratch, h);
  const double weight_sum = window.sum;
  for (std::int64_t j = -h; j <= h; ++j) {
    const double v = window.values[static_cast<std::size_t>(j + h)];
    const std::size_t at = j >= 0 ? static_cast<std::size_t>(j) : n - static_cast<std::size_t>(-j);
    scratch.buffer[at] = static_cast<float>(v * sample_at(source, c + j));
  }
  real_fft_forward(*scratch.plan, scratch.buffer, scratch.spectrum);
  const double bin = rate / static_cast<double>(n);

  const double f0 = rate / point.period;
  const double limit = std::isnan(config.max_harmonic_hz)
                           ? config.nyquist_share * rate / 2.0
                           : std::min(config.max_harmonic_hz, config.nyquist_share * rate / 2.0);
  const double kd = std::floor(limit / f0);
  if (!(kd >= 1.0) || !std::isfinite(f0)) return std::nullopt;
  const auto count = static_cast<std::size_t>(std::min(kd, 1e6));
  // The level of every bin the searches can reach, once: the peak and noise
  // searches of neighbouring harmonics read the same bins.
  const double reach = std::max(std::abs(config.peak_search_fraction * f0), 0.75 * f0);
  const double bound = std::ceil((static_cast<double>(count) * f0 + reach) / bin) + 2.0;
  const std::size_t bins = bound >= 0.0 && bound < static_cast<double>(n / 2)
                               ? static_cast<std::size_t>(bound) + 1
                               : n / 2 + 1;
  scratch.magnitude.resize(bins);
  scratch.level.resize(bins);
  magnitudes(scratch.spectrum, scratch.magnitude);
  // The searches compare levels and take medians of them. The level in dB
  // rises strictly with the magnitude held at its floor (distinct float
  // magnitudes lie far more than the logarithm's error apart), so where
  // every magnitude is finite they compare and take medians of those
  // instead, and only the levels read as values are taken to dB: the same
  // bins, the same values, a few logarithms per harmonic instead of one per
  // bin. A frame with a magnitude that is not finite has every level made.
  const bool by_magnitude = std::all_of(scratch.magnitude.begin(), scratch.magnitude.end(),
                                        [](float v) { return std::isfinite(v); });
  if (by_magnitude)
    for (std::size_t b = 0; b < bins; ++b)
      scratch.level[b] = std::max(static_cast<double>(scratch.magnitude[b]), 1e-30);
  else
    for (std::size_t b = 0; b < bins; ++b)
      scratch.level[b] = level_db(static_cast<double>(scratch.magnitude[b]));
  // What the searches compare, and its level in dB.
  const auto key = [&](std::size_t b) { return scratch.level[b]; };
  const auto in_db = [by_magnitude](double k) { return by_magnitude ? 20.0 * std::log10(k) : k; };

  HarmonicFrame f;
  f.position = point.position;
  f.f0 = f0;
  const bool synthesis = use == FrameUse::synthesis;
  const bool levels = synthesis && point.levels;
  // A frame that takes its curve here takes the masked cap here too (its
  // masked amplitudes are then final), and keeps its levels only when the
  // caller reads them.
  const bool cap_here = synthesis && point.curve && config.masked_cap_measured;
  LevelTable& measured_levels = levels ? f.levels_db : scratch.levels_db;
  // Frequencies are read only where a harmonic stands out of the noise:
  // the frame keeps them up to its highest such harmonic.
  scratch.freqs.resize(count);
  f.amps.resize(count);
  if (synthesis) f.phases.resize(count);
  f.masked.resize(count);
  if (levels || cap_here) measured_levels.resize(count);
  const std::int64_t top = static_cast<std::int64_t>(n / 2) - 1;
  // Which bins lie between harmonics, each bin once (the noise spans of
  // neighbouring harmonics overlap).
  scratch.between.resize(bins);
  const double per_f0 = 1.0 / f0;
  for (std::size_t i = 0; i < bins; ++i)
    scratch.between[i] = between_harmonics_by_reciprocal(static_cast<double>(i), bin, f0, per_f0);
  // The margin of a masked harmonic as a gain (see below).
  const double margin_gain = std::pow(10.0, config.mask_margin_db / 20.0);
  std::vector<double>& noise = scratch.noise;
  if (noise.size() < bins) noise.resize(bins);
  // Each harmonic's peak bin and the levels of it and its neighbours; then
  // those levels in dB all at once, each peak's level on the parabola
  // through them, and those levels' amplitudes all at once.
  scratch.peak_bin.resize(count);
  scratch.peak_levels.resize(3 * count);
  scratch.peak_db.resize(count);
  scratch.peak_gain.resize(count);
  for (std::size_t k = 1; k <= count; ++k) {
    const double e = static_cast<double>(k) * f0;
    const double s = config.peak_search_fraction * f0;
    const auto lo = std::min<std::int64_t>(
        std::max<std::int64_t>(static_cast<std::int64_t>(std::floor((e - s) / bin)), 1), top);
    const auto hi = std::min<std::int64_t>(
        std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil((e + s) / bin)), lo), top);
    auto b = static_cast<std::size_t>(lo);
    double best = key(b);
    for (auto i = static_cast<std::size_t>(lo) + 1; i <= static_cast<std::size_t>(hi); ++i)
      if (const double v = key(i); v > best) {
        best = v;
        b = i;
      }
    scratch.peak_bin[k - 1] = b;
    double* three = scratch.peak_levels.data() + 3 * (k - 1);
    three[0] = key(b - 1);
    three[1] = best;
    three[2] = key(b + 1);
  }
  if (by_magnitude) db_from_gains_in_place(scratch.peak_levels.data(), 3 * count);
  for (std::size_t k = 1; k <= count; ++k) {
    const double* three = scratch.peak_levels.data() + 3 * (k - 1);
    const double a = three[0], m = three[1], cc = three[2];
    const double q = a - 2.0 * m + cc;
    const double delta = q < 0.0 ? std::clamp(0.5 * (a - cc) / q, -0.5, 0.5) : 0.0;
    const double peak = m - 0.25 * (a - cc) * delta;
    scratch.freqs[k - 1] = (static_cast<double>(scratch.peak_bin[k - 1]) + delta) * bin;
    scratch.peak_db[k - 1] = peak;
    scratch.peak_gain[k - 1] = peak;
  }
  gains_from_db_in_place(scratch.peak_gain.data(), count);
  for (std::size_t k = 1; k <= count; ++k) {
    const double e = static_cast<double>(k) * f0;
    const std::size_t b = scratch.peak_bin[k - 1];
    const double peak = scratch.peak_db[k - 1];
    const double peak_amplitude = scratch.peak_gain[k - 1];
    f.amps[k - 1] = static_cast<float>(2.0 * peak_amplitude / weight_sum);
    if (synthesis)
      f.phases[k - 1] =
          static_cast<float>(std::atan2(scratch.spectrum[b].imag(), scratch.spectrum[b].real()));

    const double from = std::ceil(std::max(e - 0.75 * f0, 0.0) / bin);
    const double to =
        std::max(std::min(std::floor((e + 0.75 * f0) / bin), static_cast<double>(n / 2)), from);
    // The levels of the bins between harmonics, in order: every bin's is
    // written and the count moves past those that are kept.
    std::size_t held = 0;
    if (to < static_cast<double>(bins)) {
      const auto last = static_cast<std::size_t>(to);
      for (auto at = static_cast<std::size_t>(from); at <= last; ++at) {
        noise[held] = key(at);
        held += static_cast<std::size_t>(scratch.between[at]);
      }
    } else {
      for (double i = from; i <= to; i += 1.0) {
        const auto at = static_cast<std::size_t>(i);
        if (at < bins ? scratch.between[at] != 0 : between_harmonics(i, bin, f0)) {
          if (held == noise.size()) noise.resize(held + 1);
          noise[held++] = key(at);
        }
      }
    }
    double floor_db = -std::numeric_limits<double>::infinity();
    std::optional<bool> masked;
    if (held > 0) {
      const std::size_t mid = held / 2;
      double* v = noise.data();
      if (by_magnitude && std::isfinite(margin_gain) && margin_gain > 0.0 &&
          std::isnormal(peak_amplitude)) {
        // The harmonic is masked when its noise floor plus the margin lies
        // above its peak, that is when the median magnitude lies above the
        // peak's amplitude over the margin's gain.
        masked = median_above_by_count(v, held, peak_amplitude / margin_gain);
      }
      if (!masked) {
        // The median: the middle of the sorted levels, found without sorting
        // them all when none is NaN (whose place a sort leaves undefined).
        if (std::none_of(v, v + held, [](double x) { return std::isnan(x); })) {
          floor_db = in_db(nth_smallest(v, held, mid));
        } else {
          std::sort(v, v + held);
          floor_db = in_db(v[mid]);
        }
      }
    }
    f.masked[k - 1] = masked ? *masked : floor_db + config.mask_margin_db > peak;
  }
  std::size_t active = count;
  while (active > 0 && f.masked[active - 1]) --active;
  f.active_count = static_cast<std::uint32_t>(active);
  f.freqs.assign_unmasked(scratch.freqs.begin(), active, f.masked);
  if (!synthesis) return f;
  if (levels || cap_here) {
    for (std::size_t k = 0; k < count; ++k)
      measured_levels[k] = std::max(static_cast<double>(f.amps[k]), 1e-30);
    db_from_gains_in_place(measured_levels.data(), count);
  }
  f.envelope_db = estimate_envelope(f, rate, config);
  // The masked amplitudes on the envelope, their gains all at once.
  std::vector<double>& gains = scratch.peak_gain;
  gains.clear();
  for (std::size_t k = 0; k < count && k < f.envelope_db.size(); ++k)
    if (f.masked[k]) gains.push_back(f.envelope_db[k]);
  gains_from_db_in_place(gains.data(), gains.size());
  for (std::size_t k = 0, j = 0; k < count && k < f.envelope_db.size(); ++k)
    if (f.masked[k]) f.amps[k] = static_cast<float>(gains[j++]);
  if (point.curve) {
    apply_envelope_curve(f, *point.curve);
    // The band limits and the masked cap leave the unmasked amplitudes as
    // they are; only the reconstruction cap changes them.
    if (!(config.reconstruction_cap_db > 0.0)) {
      cache_mean_deviation(f);
      f.envelope_db.reset();
    }
    if (cap_here) cap_masked_amplitudes(f, measured_levels, scratch.peak_gain);
  }
  return f;
}

namespace {

// The power of a frame's partials that stand out of the noise at their
// places (within a tenth of the fundamental): a frame measured on the wrong
// fundamental finds few of its partials there.
double comb_power(const HarmonicFrame& f) {
  double power = 0.0;
  for (std::size_t k = 1; k <= f.freqs.size() && k <= f.amps.size() && k <= f.masked.size(); ++k)
    if (!f.masked[k - 1] && std::abs(f.freqs[k - 1] / f.f0 - static_cast<double>(k)) <= 0.1)
      power += static_cast<double>(f.amps[k - 1]) * f.amps[k - 1];
  return power;
}

// Where the pitch track steps, the period read a little later (towards
// where the detector centred its frame) and the one at the frame's own
// place differ, and only one of them is the pitch under the window. Each
// track point whose own place reads another period, by more than
// `kTrackStepCents`, takes the one whose harmonics the source holds, by
// measuring the frame on both (with the analysis window, so every pass
// chooses alike).
constexpr double kTrackStepCents = 50.0;

void choose_periods_at_steps(std::vector<TrackPoint>& track, std::span<const float> source,
                             const DetectionData* analysis, double min_f0,
                             const HarmonicConfig& config, double rate) {
  if (!analysis || analysis->hop == 0 || analysis->sample_rate == 0) return;
  const std::vector<float>& pitch = analysis->pitch;
  FrameScratch scratch;
  for (TrackPoint& p : track) {
    const std::int64_t at = nearest_index(p.position / static_cast<double>(analysis->hop));
    if (at < 0 || at >= static_cast<std::int64_t>(pitch.size())) continue;
    const double f = pitch[static_cast<std::size_t>(at)];
    if (!(f >= min_f0) || !(f > 0.0)) continue;
    const double own = static_cast<double>(analysis->sample_rate) / f;
    if (!(jump_cents(own, p.period) > kTrackStepCents)) continue;
    auto power_at = [&](double period) {
      const FramePlanPoint point{p.position, period,
                                 frame_window_length(period, config.window_periods), false};
      const std::optional<HarmonicFrame> m =
          measure_frame(source, rate, config, scratch, point, FrameUse::envelope_points);
      return m ? comb_power(*m) : 0.0;
    };
    if (power_at(own) > power_at(p.period)) p.period = own;
  }
}

// A stretch of the track an octave under the track beside it, where the
// source holds hardly any partials between those of the octave above: the
// pitch track read the subharmonic there (an octave error, or the common
// fundamental of a new note and a partial of the old one still ringing).
// Followed as it is, the run broke at the octave and its partials faded out
// and in back to back: a hole and an attack inside a held note, which the
// source does not have. Such a stretch, at most `kSubharmonicStretchSeconds`
// long, takes half the period, its points at that period's hop, when its
// partials measured at the octave above keep `kOctaveFoldShare` of the
// power they have at the track's pitch. Its points keep the window of the
// period read, which resolves the partials of the note from whatever else
// sounds there as before (a window of the new period took part of that into
// the nearest partials, and the stretch sounded 0.4 dB loud).
constexpr double kOctaveStepCents = 100.0;
constexpr double kSubharmonicStretchSeconds = 0.2;
constexpr double kOctaveFoldShare = 0.9;

void fold_subharmonic_stretches(std::vector<TrackPoint>& track, std::span<const float> source,
                                const HarmonicConfig& config, double rate) {
  if (track.size() < 2 || !(rate > 0.0)) return;
  const double hop = std::max(config.hop_periods, 1e-6);
  // Two points are neighbours when no more than two hops of the longer
  // period lie between them.
  auto near = [&](const TrackPoint& a, const TrackPoint& b) {
    return b.position - a.position <= 2.0 * hop * std::max(a.period, b.period);
  };
  auto same_pitch = [](const TrackPoint& a, const TrackPoint& b) {
    return jump_cents(a.period, b.period) <= kOctaveStepCents;
  };
  FrameScratch scratch;
  // Both measured through the window of the track's period, so that only
  // the partials counted differ.
  auto power_at = [&](double position, double period, double window_period) {
    const FramePlanPoint point{position, period,
                               frame_window_length(window_period, config.window_periods), false};
    const std::optional<HarmonicFrame> m =
        measure_frame(source, rate, config, scratch, point, FrameUse::envelope_points);
    return m ? comb_power(*m) : 0.0;
  };
  std::vector<TrackPoint> out;
  out.reserve(track.size());
  std::size_t i = 0;
  while (i < track.size()) {
    // The stretch [i, j): points at one pitch, each the previous one's neighbour.
    std::size_t j = i + 1;
    while (j < track.size() && near(track[j - 1], track[j]) && same_pitch(track[j - 1], track[j]))
      ++j;
    auto octave_under = [&](const TrackPoint& low, const TrackPoint& high) {
      return jump_cents(low.period, 2.0 * high.period) <= kOctaveStepCents;
    };
    const bool under_before =
        i > 0 && near(track[i - 1], track[i]) && octave_under(track[i], track[i - 1]);
    const bool under_after =
        j < track.size() && near(track[j - 1], track[j]) && octave_under(track[j - 1], track[j]);
    const bool short_stretch =
        track[j - 1].position - track[i].position <= kSubharmonicStretchSeconds * rate;
    bool fold = false;
    if ((under_before || under_after) && short_stretch) {
      double full = 0.0, half = 0.0;
      for (std::size_t k = i; k < j; ++k) {
        full += power_at(track[k].position, track[k].period, track[k].period);
        half += power_at(track[k].position, track[k].period / 2.0, track[k].period);
      }
      fold = full > 0.0 && half >= kOctaveFoldShare * full;
    }
    if (!fold) {
      out.insert(out.end(), track.begin() + static_cast<std::ptrdiff_t>(i),
                 track.begin() + static_cast<std::ptrdiff_t>(j));
    } else {
      // Points at half the period and its hop from the stretch's start (or
      // from the neighbour an octave above before it) to its end (or to that
      // neighbour after it), each at half the period of the stretch's last
      // point at or before it: the stretch joins the run of that neighbour.
      auto step = [&](double period) { return std::max(nearest(period * hop), 1.0); };
      double x =
          under_before ? track[i - 1].position + step(track[i].period / 2.0) : track[i].position;
      const double end = under_after ? track[j].position - step(track[j - 1].period / 2.0) / 2.0
                                     : track[j - 1].position + step(track[j - 1].period);
      std::size_t k = i;
      while (x < end) {
        while (k + 1 < j && track[k + 1].position <= x) ++k;
        const double period = track[k].period / 2.0;
        out.push_back({x, period, track[k].period});
        x += step(period);
      }
    }
    i = j;
  }
  track = std::move(out);
}

// The squared difference of the source from itself `lag` samples on, over
// its power, in a window of `length` samples centred on `position` (the two
// halves `lag` apart straddling it): near 0 where the source repeats with
// that lag. Samples outside the source count as 0.
double repeat_difference(std::span<const float> source, double position, double lag,
                         std::size_t length) {
  const auto shift = static_cast<std::int64_t>(std::llround(lag));
  const std::int64_t first =
      nearest_index(position) - shift / 2 - static_cast<std::int64_t>(length / 2);
  const auto size = static_cast<std::int64_t>(source.size());
  double diff = 0.0, power = 0.0;
  for (std::size_t k = 0; k < length; ++k) {
    const std::int64_t a = first + static_cast<std::int64_t>(k);
    const std::int64_t b = a + shift;
    const double x = a >= 0 && a < size ? source[static_cast<std::size_t>(a)] : 0.0;
    const double y = b >= 0 && b < size ? source[static_cast<std::size_t>(b)] : 0.0;
    diff += (x - y) * (x - y);
    power += x * x + y * y;
  }
  return power > 0.0 ? diff / power : 1.0;
}

// A stretch of the track where the source repeats over two periods but not
// over one: the note and a partial of another sound still ringing between
// its partials (a new note while the old one rings), whose common period the
// pitch track read there before it was folded to the note. Measured through
// the window of the note's period, that partial falls into the nearest
// partials of the note, by an amount that moves with where the frame lies;
// the window of twice the period resolves it. Such a stretch, at most
// `kSubharmonicStretchSeconds` long, keeps the window of twice its period
// (as `fold_subharmonic_stretches` keeps the window of the period read).
constexpr double kTwiceRepeatMinDifference = 0.05;
constexpr double kTwiceRepeatShare = 0.5;

void widen_windows_where_twice_repeats(std::vector<TrackPoint>& track,
                                       std::span<const float> source, const HarmonicConfig& config,
                                       double rate) {
  if (track.empty() || !(rate > 0.0)) return;
  const double hop = std::max(config.hop_periods, 1e-6);
  auto near = [&](const TrackPoint& a, const TrackPoint& b) {
    return b.position - a.position <= 2.0 * hop * std::max(a.period, b.period);
  };
  // Both differences over the window of twice the period, where the track
  // holds one pitch over all the samples they read: across a step of a
  // fifth, two periods of the lower note are three of the upper one.
  std::vector<bool> twice(track.size(), false);
  for (std::size_t k = 0; k < track.size(); ++k) {
    const TrackPoint& p = track[k];
    if (p.window_period > 0.0 || !(p.period > 0.0)) continue;
    const std::size_t length = frame_window_length(2.0 * p.period, config.window_periods);
    const double reach = static_cast<double>(length) / 2.0 + 2.0 * p.period;
    bool one_pitch = true;
    for (std::size_t m = k; one_pitch && m-- > 0 && p.position - track[m].position <= reach;)
      one_pitch = jump_cents(track[m].period, p.period) <= kOctaveStepCents;
    for (std::size_t m = k + 1;
         one_pitch && m < track.size() && track[m].position - p.position <= reach; ++m)
      one_pitch = jump_cents(track[m].period, p.period) <= kOctaveStepCents;
    if (!one_pitch) continue;
    const double one = repeat_difference(source, p.position, p.period, length);
    const double two = repeat_difference(source, p.position, 2.0 * p.period, length);
    twice[k] = one >= kTwiceRepeatMinDifference && two <= kTwiceRepeatShare * one;
  }
  std::size_t i = 0;
  while (i < track.size()) {
    if (!twice[i]) {
      ++i;
      continue;
    }
    // The stretch [i, j): such points at one pitch, each the previous one's neighbour.
    std::size_t j = i + 1;
    while (j < track.size() && twice[j] && near(track[j - 1], track[j]) &&
           jump_cents(track[j - 1].period, track[j].period) <= kOctaveStepCents)
      ++j;
    if (track[j - 1].position - track[i].position <= kSubharmonicStretchSeconds * rate)
      for (std::size_t k = i; k < j; ++k) track[k].window_period = 2.0 * track[k].period;
    i = j;
  }
}

std::vector<HarmonicFrame> measure_frames(std::span<const float> source,
                                          const VoicingProbe& voicing, double span_start,
                                          double span_end, double analysis_min_f0, float min_f0,
                                          const HarmonicConfig& config, double rate,
                                          double window_periods, FrameUse use,
                                          const LevelsRead& levels_read,
                                          std::vector<FrameCurve>* curves, bool* applied) {
  std::vector<TrackPoint> track;
  const double unvoiced_step = std::max(nearest(rate * config.residual_grain_seconds), 1.0);
  double t = nearest(span_start);
  while (t < span_end) {
    const Voicing v = voiced_period_at(voicing, t, analysis_min_f0, min_f0);
    if (v.voiced && v.period > 0.0 && rate / v.period >= config.min_f0) {
      track.push_back({t, v.period});
      t += std::max(nearest(v.period * config.hop_periods), 1.0);
    } else {
      t += std::isfinite(unvoiced_step) ? unvoiced_step : 1.0;
    }
  }
  choose_periods_at_steps(track, source, voicing.analysis,
                          std::max(static_cast<double>(min_f0), config.min_f0), config, rate);
  fold_subharmonic_stretches(track, source, config, rate);
  widen_windows_where_twice_repeats(track, source, config, rate);
  if (config.frame_track_repair) track = repair_frame_track(track, source, rate, config);
  if (config.run_extend_min_correlation > 0.0 && !track.empty()) {
    const double g = config.hop_periods * config.max_frame_gap_hops;
    std::vector<TrackPoint> all = track;
    for (std::size_t i = 0; i < track.size(); ++i) {
      const TrackPoint& p = track[i];
      const bool starts = i == 0 || p.position - track[i - 1].position >
                                        std::max(p.period, track[i - 1].period) * g;
      const bool ends = i + 1 == track.size() || track[i + 1].position - p.position >
                                                     std::max(track[i + 1].period, p.period) * g;
      if (starts) {
        const double limit = i == 0 ? span_start : (track[i - 1].position + p.position) / 2.0;
        const auto more = extend_frame_run(source, p.position, p.period, -1.0, limit, rate, config);
        all.insert(all.end(), more.begin(), more.end());
      }
      if (ends) {
        const double limit =
            i + 1 == track.size() ? span_end : (track[i + 1].position + p.position) / 2.0;
        const auto more = extend_frame_run(source, p.position, p.period, 1.0, limit, rate, config);
        all.insert(all.end(), more.begin(), more.end());
      }
    }
    std::stable_sort(all.begin(), all.end(), [](const TrackPoint& a, const TrackPoint& b) {
      return a.position < b.position;
    });
    track = std::move(all);
  }
  std::vector<FramePlanPoint> points;
  points.reserve(track.size());
  for (const TrackPoint& p : track)
    points.push_back(
        {p.position, p.period,
         frame_window_length(p.window_period > 0.0 ? p.window_period : p.period, window_periods),
         !levels_read || levels_read(p.position)});
  // The points say all the measurement reads of the track.
  std::vector<TrackPoint>().swap(track);
  bool with_curves = applied && curves && curves->size() == points.size();
  for (std::size_t i = 0; with_curves && i < points.size(); ++i)
    with_curves =
        (*curves)[i].position == points[i].position && (*curves)[i].f0 == rate / points[i].period;
  // The points take the curves, which are then held once.
  if (with_curves) {
    for (std::size_t i = 0; i < points.size(); ++i) points[i].curve = std::move((*curves)[i].curve);
    std::vector<FrameCurve>().swap(*curves);
    // Their pages are given back before the frames are made.
    release_free_memory();
  }
  // The masked cap reads the levels of every frame that does not take it
  // as it is measured (see `measure_frame`).
  if (config.masked_cap_measured)
    for (FramePlanPoint& p : points)
      if (!p.curve) p.levels = true;

  // Measured in place; the points without a frame are closed up after.
  std::vector<HarmonicFrame> frames(points.size());
  std::vector<char> measured(points.size(), 0);
  // On the pool, one scratch per pool thread for the whole walk: its
  // transform plans and windows serve every job the thread runs. Elsewhere
  // each job makes its own.
  const auto pool = current_analysis_thread_index() ? nullptr : analysis_thread_pool();
  std::vector<FrameScratch> scratches(pool ? pool->thread_count() : 0);
  auto work = [&] {
    parallel_for(points.size(), 64, [&](std::size_t from, std::size_t to) {
      const std::optional<unsigned> thread = current_analysis_thread_index();
      std::optional<FrameScratch> own;
      FrameScratch& scratch =
          thread && *thread < scratches.size() ? scratches[*thread] : own.emplace();
      for (std::size_t i = from; i < to; ++i)
        if (std::optional<HarmonicFrame> m =
                measure_frame(source, rate, config, scratch, points[i], use)) {
          frames[i] = std::move(*m);
          measured[i] = 1;
        }
    });
  };
  if (pool)
    pool->install(work);
  else
    work();
  if (with_curves && std::find(measured.begin(), measured.end(), 0) != measured.end()) {
    // A point without a frame: the curves are applied after, to the closed-up
    // frames, or not at all. The entries are made again from the points.
    *applied = false;
    frames = {};
    curves->reserve(points.size());
    for (FramePlanPoint& p : points)
      curves->push_back({p.position, rate / p.period, std::move(p.curve)});
    return measure_frames(source, voicing, span_start, span_end, analysis_min_f0, min_f0, config,
                          rate, window_periods, use, levels_read, nullptr, nullptr);
  }
  if (applied) *applied = with_curves;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (measured[i]) {
      if (kept != i) frames[kept] = std::move(frames[i]);
      ++kept;
    }
  frames.resize(kept);
  return frames;
}

}  // namespace

std::vector<HarmonicFrame> build_frames(std::span<const float> source, const VoicingProbe& voicing,
                                        double span_start, double span_end, double analysis_min_f0,
                                        float min_f0, const HarmonicConfig& config, double rate,
                                        double window_periods, FrameUse use,
                                        const LevelsRead& levels_read) {
  return measure_frames(source, voicing, span_start, span_end, analysis_min_f0, min_f0, config,
                        rate, window_periods, use, levels_read, nullptr, nullptr);
}

std::vector<HarmonicFrame> build_frames(std::span<const float> source, const VoicingProbe& voicing,
                                        double span_start, double span_end, double analysis_min_f0,
                                        float min_f0, const HarmonicConfig& config, double rate,
                                        double window_periods, const LevelsRead& levels_read,
                                        std::vector<FrameCurve>& curves, bool& applied) {
  applied = false;
  return measure_frames(source, voicing, span_start, span_end, analysis_min_f0, min_f0, config,
                        rate, window_periods, FrameUse::synthesis, levels_read, &curves, &applied);
}

void apply_band_limits(std::span<HarmonicFrame> frames, double rate, const HarmonicConfig& config) {
  if (!(config.band_limit_db > 0.0)) return;
  for (const auto& [first, end] : split_frame_runs(frames, rate, config)) {
    double loudest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = first; i < end; ++i)
      for (std::size_t k = 0; k < frames[i].amps.size(); ++k)
        if (!(k < frames[i].masked.size() && frames[i].masked[k]))
          loudest = std::max(loudest, level_db(frames[i].amps[k]));
    for (std::size_t i = first; i < end; ++i) {
      HarmonicFrame& f = frames[i];
      f.band_limit_hz = std::numeric_limits<double>::infinity();
      for (std::size_t k = f.amps.size(); k-- > 0;) {
        if (k < f.masked.size() && f.masked[k]) continue;
        if (level_db(f.amps[k]) >= loudest - config.band_limit_db) {
          f.band_limit_hz = k < f.freqs.size() ? f.freqs[k] : static_cast<double>(k + 1) * f.f0;
          break;
        }
      }
    }
  }
}

void apply_reconstruction_cap(std::span<HarmonicFrame> frames, std::span<const float> source,
                              double rate, double cap_db) {
  if (!(cap_db > 0.0)) return;
  const double cap = std::pow(10.0, cap_db / 10.0);
  for (HarmonicFrame& f : frames) {
    const double m = std::max(rate / std::max(f.f0, 1.0), 1.0);
    const double p = f.position;
    double power = 0.0, weights = 0.0;
    for (double x = std::ceil(p - m); x <= std::floor(p + m); x += 1.0) {
      const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * (x - p) / m);
      const double s = sample_at(source, static_cast<std::int64_t>(x));
      power += w * s * s;
      weights += w;
    }
    power = weights > 0.0 ? power / weights : 0.0;
    double q = 0.0;
    for (const double a : f.amps) q += 0.5 * a * a;
    if (q > 0.0 && q > cap * power) {
      const double g = std::sqrt(cap * power / q);
      for (float& a : f.amps) a = static_cast<float>(a * g);
      for (double& l : f.levels_db) l += level_db(g);
    }
  }
}

std::vector<HarmonicFrame> analyze_harmonics(std::span<const float> source,
                                             const VoicingProbe& voicing, double span_start,
                                             double span_end, const PsolaConfig& psola,
                                             const HarmonicConfig& config,
                                             const LevelsRead& levels_read) {
  const double rate = voicing.analysis ? voicing.analysis->sample_rate : 0.0;
  if (!(rate > 0.0)) return {};
  // Frames that take the masked cap after the analysis keep their levels
  // for it whatever the caller reads (the frame walk sees to that).
  const LevelsRead& levels = levels_read;
  auto frames_of = [&](double window_periods, FrameUse use = FrameUse::synthesis) {
    return build_frames(source, voicing, span_start, span_end, psola.analysis_min_f0, psola.min_f0,
                        config, rate, window_periods, use, levels);
  };
  if (!std::holds_alternative<EnvelopeMultiFrameTrue>(config.envelope)) {
    std::vector<HarmonicFrame> frames = frames_of(config.window_periods);
    finish_frames(frames, source, rate, config);
    return frames;
  }
  // The envelope pass (its own window) runs first, measures only what the
  // curves are made of and keeps only where its frames lie and their
  // curves, so its frames and the measured ones are never held at once.
  bool paired = false;
  std::vector<FrameCurve> curves;
  if (config.envelope_window_periods > 0.0 &&
      config.envelope_window_periods != config.window_periods) {
    const std::vector<HarmonicFrame> pass =
        frames_of(config.envelope_window_periods, FrameUse::envelope_points);
    std::vector<std::optional<EnvelopeCurvePair>> pairs =
        multiframe_curve_pairs(pass, rate, config);
    curves.reserve(pass.size());
    for (std::size_t i = 0; i < pass.size(); ++i)
      curves.push_back({pass[i].position, pass[i].f0, std::move(pairs[i])});
    paired = true;
  }
  bool applied = false;
  std::vector<HarmonicFrame> frames;
  if (paired) {
    // Each frame takes its curve as it is measured, so no frame holds its
    // own envelope beside the curve's.
    frames =
        build_frames(source, voicing, span_start, span_end, psola.analysis_min_f0, psola.min_f0,
                     config, rate, config.window_periods, levels, curves, applied);
  } else {
    frames = frames_of(config.window_periods);
  }
  if (paired && !applied) {
    bool same = curves.size() == frames.size();
    for (std::size_t i = 0; same && i < frames.size(); ++i)
      same = curves[i].position == frames[i].position && curves[i].f0 == frames[i].f0;
    if (same) {
      for (std::size_t i = 0; i < frames.size(); ++i)
        if (curves[i].curve) apply_envelope_curve(frames[i], *curves[i].curve);
      applied = true;
    }
  }
  if (!applied) apply_multiframe_envelope(frames, rate, config);
  finish_frames(frames, source, rate, config);
  return frames;
}

void finish_frames(std::vector<HarmonicFrame>& frames, std::span<const float> source, double rate,
                   const HarmonicConfig& config) {
  apply_band_limits(frames, rate, config);
  if (config.masked_cap_measured) {
    std::vector<double> caps;
    for (HarmonicFrame& f : frames) cap_masked_amplitudes(f, f.levels_db, caps);
  }
  apply_reconstruction_cap(frames, source, rate, config.reconstruction_cap_db);
}

}  // namespace nv::render
