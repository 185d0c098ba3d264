/*
 * Fits smoothed level curves to the partials of neighbouring frames and gives each frame a blend
 * of the two curves around it in time. Frames are split into runs, each run gets anchors with one
 * curve apiece, and a visitor then applies the resulting pair to a frame or just records it. A
 * run's curves must be complete before its frames are visited. Work is shared out on pool threads,
 * where a job writes only to its own anchors' slots or its own frames.
 */
#include "render/harmonic/envelope_multiframe.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "math/analysis_pool.hpp"
#include "render/harmonic/decibels.hpp"
#include "render/harmonic/envelope.hpp"

namespace nv::render {

namespace {

double read_curve(const EnvelopeCurve& c, double frequency) {
  const std::size_t n = c.size();
  // An empty curve reads as the same -200 dB that points_to_grid gives without points.
  if (n == 0) return -200.0;
  double t = frequency / c.spacing;
  // std::clamp would pass a NaN on to the index cast, so it reads the first bin instead.
  if (std::isnan(t)) t = 0.0;
  t = std::clamp(t, 0.0, static_cast<double>(n - 1));
  const double fl = std::floor(t);
  const auto i = static_cast<std::size_t>(fl);
  const std::size_t j = std::min(i + 1, n - 1);
  const double vi = c.at(i), vj = c.at(j);
  return vi + (t - fl) * (vj - vi);
}

// Settings for another estimator carry no multi-frame fields, so fixed ones stand in and curves
// can be built under any configuration.
EnvelopeMultiFrameTrue multi_frame_fields(const HarmonicConfig& config) {
  if (const auto* m = std::get_if<EnvelopeMultiFrameTrue>(&config.envelope)) return *m;
  return EnvelopeMultiFrameTrue{1.0, 0.0, 12};
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> split_frame_runs(
    std::span<const HarmonicFrame> frames, double sample_rate, const HarmonicConfig& config) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t first = 0;
  for (std::size_t e = 1; e < frames.size(); ++e) {
    // Positions count samples. At 48 kHz with f0 = 100 Hz, one hop period and a limit of 4 hops, a
    // gap above 480 * 4 = 1920 samples starts a new run.
    const double gap = frames[e].position - frames[e - 1].position;
    const double limit =
        sample_rate * config.hop_periods * config.max_frame_gap_hops / frames[e].f0;
    const double cents = std::abs(1200.0 * std::log2(frames[e].f0 / frames[e - 1].f0));
    if (gap > limit || cents > config.multi_frame_break_cents) {
      if (e > first) runs.emplace_back(first, e);
      first = e;
    }
  }
  if (frames.size() > first) runs.emplace_back(first, frames.size());
  return runs;
}

std::vector<double> points_to_grid(std::span<const LevelPoint> points,
                                   std::span<const double> offsets, double spacing,
                                   std::size_t bins) {
  std::vector<double> sum(bins, 0.0), wt(bins, 0.0);
  for (const LevelPoint& p : points) {
    // A point shares its weight between the two bins around it by nearness: 64 Hz at a spacing of
    // 10 Hz gives 0.6 to bin 6 and 0.4 to bin 7. The bin's level is then the weighted mean.
    const double x = p.frequency / spacing;
    if (!std::isfinite(x)) continue;
    const double fl = std::max(std::floor(x), 0.0);
    // Bin i + 1 is written too, so a point at or beyond the last bin is left out.
    if (fl + 1.0 >= static_cast<double>(bins)) continue;
    const auto i = static_cast<std::size_t>(fl);
    const double f = x - fl;
    const double v = p.level - (p.slot < offsets.size() ? offsets[p.slot] : 0.0);
    sum[i] += (1.0 - f) * p.weight * v;
    sum[i + 1] += f * p.weight * v;
    wt[i] += (1.0 - f) * p.weight;
    wt[i + 1] += f * p.weight;
  }
  std::vector<double> out(bins, -200.0);
  std::vector<std::size_t> filled;
  // A point exactly on bin i adds zero weight to bin i + 1; without the threshold that bin would
  // become 0 / 0 rather than a gap to fill.
  for (std::size_t b = 0; b < bins; ++b)
    if (wt[b] > 1e-12) {
      out[b] = sum[b] / wt[b];
      filled.push_back(b);
    }
  if (filled.empty()) return out;
  for (std::size_t b = 0; b < filled.front(); ++b) out[b] = out[filled.front()];
  for (std::size_t b = filled.back() + 1; b < bins; ++b) out[b] = out[filled.back()];
  // Filled bins 4 and 8 at -20 and -40 dB give bin 5 the level -20 + 1 * -20 / 4 = -25 dB.
  for (std::size_t q = 0; q + 1 < filled.size(); ++q) {
    const std::size_t g = filled[q], h = filled[q + 1];
    for (std::size_t b = g + 1; b < h; ++b)
      out[b] = out[g] + static_cast<double>(b - g) * (out[h] - out[g]) / static_cast<double>(h - g);
  }
  return out;
}

double curve_pair_db_at(const EnvelopeCurvePair& pair, double frequency) {
  // A missing upper curve repeats the lower value, so the weight then has no effect.
  const double lo = pair.lower ? read_curve(*pair.lower, frequency) : -200.0;
  const double hi = pair.upper ? read_curve(*pair.upper, frequency) : lo;
  return lo + (hi - lo) * pair.weight;
}

std::vector<std::pair<std::shared_ptr<const EnvelopeCurve>, double>> build_multiframe_curves(
    std::span<const HarmonicFrame> frames, std::pair<std::size_t, std::size_t> segment,
    double sample_rate, const HarmonicConfig& config) {
  std::vector<std::pair<std::shared_ptr<const EnvelopeCurve>, double>> out;
  const auto [first, end] = segment;
  if (first >= end || end > frames.size()) return out;
  const double sr = sample_rate;
  // The anchors.
  std::vector<std::size_t> anchors{first};
  // An anchor is the first frame at least one multi-frame hop after the anchor before it.
  for (std::size_t i = first + 1; i < end; ++i)
    if (frames[i].position >= frames[anchors.back()].position + config.multi_frame_hop_s * sr)
      anchors.push_back(i);
  // The last frame is made an anchor too, so that the run's final frames have a curve to blend
  // towards.
  if (anchors.back() != end - 1) anchors.push_back(end - 1);
  const EnvelopeMultiFrameTrue mf = multi_frame_fields(config);
  const double span = std::max(config.multi_frame_span_s, 1e-6);
  const std::uint64_t passes =
      std::min<std::uint64_t>(config.multi_frame_level_passes, kMaxEnvelopeIterations);
  // Each anchor's curve depends on the frames alone: the anchors are made
  // side by side on the analysis pool, each into its own slot.
  out.resize(anchors.size());
  // The points and the plan belong to the calling job and are reused from anchor to anchor; they
  // must not be shared between jobs.
  auto make_curve =
      [&](std::size_t a, std::vector<LevelPoint>& points,
          std::optional<RealFft>& plan) -> std::pair<std::shared_ptr<const EnvelopeCurve>, double> {
    // The pool grows outwards from the anchor until a frame lies beyond the span or the run ends.
    // The anchor itself is always in it, so the mean below never divides by zero.
    const double pa = frames[a].position;
    // The frames pooled around the anchor.
    std::size_t lo = a, hi = a + 1;
    while (lo > first && std::abs(frames[lo - 1].position - pa) / sr <= span) --lo;
    while (hi < end && std::abs(frames[hi].position - pa) / sr <= span) ++hi;
    // Their points.
    points.clear();
    double fmin = frames[lo].f0, fmax = frames[lo].f0, fsum = 0.0;
    for (std::size_t p = lo; p < hi; ++p) {
      const HarmonicFrame& fr = frames[p];
      // The weight is 1 at the anchor and falls to e^-1, about 0.37, one span away.
      const double w = std::exp(-std::abs(fr.position - pa) / sr / span);
      for (std::size_t j = 0; j < fr.amps.size(); ++j) {
        // Masked partials stay out of the fit; apply_envelope_curve later sets their levels from
        // the curve, which therefore must not depend on them.
        if (j < fr.masked.size() && fr.masked[j]) continue;
        const double freq = j < fr.freqs.size() ? fr.freqs[j] : static_cast<double>(j + 1) * fr.f0;
        points.push_back(
            {freq, 20.0 * std::log10(std::max(static_cast<double>(fr.amps[j]), 1e-30)), w, p - lo});
      }
      fmin = std::min(fmin, fr.f0);
      fmax = std::max(fmax, fr.f0);
      fsum += fr.f0;
    }
    const double mean = fsum / static_cast<double>(hi - lo);
    const double spread = mean > 0.0 ? (fmax - fmin) / mean : 0.0;
    // The smoothing order.
    double first_term = mf.order_scale * sr / (2.0 * frames[a].f0);
    // The order gets a lower limit only when f0 varies enough within the pool. With a scale of 1,
    // 48 kHz and 400 Hz the first term is 60; a floor of 0.0025 s raises it to 120.
    const double floor_term = spread >= config.multi_frame_min_spread ? mf.order_floor_s * sr : 0.0;
    // A NaN standing first in the list would win the std::max below and reach the integer cast.
    if (std::isnan(first_term)) first_term = floor_term;
    double qd = std::max({first_term, floor_term, 1.0});
    qd = std::min(qd, static_cast<double>(kMaxFftSize / 4));
    const auto q = static_cast<std::size_t>(qd);
    // The grid.
    const std::size_t n = envelope_transform_size(envelope_fft_size(mf.fft_log2), q);
    const std::size_t bins = n / 2 + 1;
    const double spacing = (sr / 2.0) / static_cast<double>(n / 2);
    // The pooled frames aligned in level.
    const std::size_t slots = hi - lo;
    std::vector<double> offsets(slots, 0.0);
    std::vector<double> c = points_to_grid(points, offsets, spacing, bins);
    std::vector<double> sums(slots), counts(slots);
    // Alternates between two fits: each frame's offset is measured against the present curve, then
    // the curve is rebuilt from the levels less these offsets.
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
      std::fill(sums.begin(), sums.end(), 0.0);
      std::fill(counts.begin(), counts.end(), 0.0);
      for (const LevelPoint& p : points) {
        double x = p.frequency / spacing;
        if (std::isnan(x)) x = 0.0;
        x = std::clamp(x, 0.0, static_cast<double>(bins - 1));
        const double fl = std::floor(x);
        const auto i = static_cast<std::size_t>(fl);
        const std::size_t j = std::min(i + 1, bins - 1);
        // The residual uses the raw level, not the level less the old offset, so each pass
        // replaces the offsets instead of adding to them.
        sums[p.slot] += p.level - (c[i] + (x - fl) * (c[j] - c[i]));
        counts[p.slot] += 1.0;
      }
      for (std::size_t s = 0; s < slots; ++s)
        if (counts[s] > 0.0) offsets[s] = sums[s] / counts[s];
      // Offsets and curve could drift together by a constant, so the anchor's own offset is
      // brought to zero and the curve stays at that frame's level. Offsets 2, -1, 3 with the
      // anchor second become 3, 0, 4.
      const double own = offsets[std::min(slots - 1, a - lo)];
      for (double& o : offsets) o -= own;
      c = points_to_grid(points, offsets, spacing, bins);
    }
    // The smoothing.
    // The job's plan serves the anchors of its size in turn.
    if (!plan || plan->size() != n) {
      plan.reset();
      if (auto made = RealFft::create(n)) plan = std::move(*made);
    }
    auto curve = std::make_shared<EnvelopeCurve>();
    curve->spacing = spacing;
    curve->assign(plan ? true_envelope(c, q, n, config.envelope_iterations,
                                       config.envelope_peak_tolerance_db, *plan)
                       : c);
    return {std::move(curve), pa};
  };
  parallel_rows(anchors.size(), 4, true, [&](std::size_t begin, std::size_t stop) {
    std::vector<LevelPoint> points;
    std::optional<RealFft> plan;
    for (std::size_t i = begin; i < stop; ++i) out[i] = make_curve(anchors[i], points, plan);
  });
  return out;
}

void apply_envelope_curve(HarmonicFrame& frame, const EnvelopeCurvePair& pair) {
  const std::size_t k = frame.amps.size();
  frame.envelope_db.resize(k);
  for (std::size_t i = 0; i < k; ++i)
    frame.envelope_db[i] = curve_pair_db_at(pair, static_cast<double>(i + 1) * frame.f0);
  // The unmasked levels' deviations from the curve (the levels all at
  // once), and the masked amplitudes on the curve moved by their median
  // (the gains all at once).
  const auto masked = [&](std::size_t i) { return i < frame.masked.size() && frame.masked[i]; };
  std::vector<double> d;
  // Gathering and subtracting walk the frame with the same test, which keeps d[j] paired with its
  // harmonic; the amplitudes must not change between the two loops.
  for (std::size_t i = 0; i < k; ++i)
    if (!masked(i) && frame.amps[i] > 0.0) d.push_back(frame.amps[i]);
  db_from_gains_in_place(d.data(), d.size());
  for (std::size_t i = 0, j = 0; i < k; ++i)
    if (!masked(i) && frame.amps[i] > 0.0) d[j++] -= frame.envelope_db[i];
  // Without a positive unmasked amplitude there is no median, and masked amplitudes stay as they
  // are.
  if (!d.empty()) {
    std::sort(d.begin(), d.end());
    // For an even count this is the upper of the two middle values: -1, 0, 2, 5 gives 2. A masked
    // partial where the curve reads -30 dB is then set to -28 dB.
    const double m = d[d.size() / 2];
    d.clear();
    for (std::size_t i = 0; i < k; ++i)
      if (masked(i)) d.push_back(frame.envelope_db[i] + m);
    gains_from_db_in_place(d.data(), d.size());
    for (std::size_t i = 0, j = 0; i < k; ++i)
      if (masked(i)) frame.amps[i] = static_cast<float>(d[j++]);
  }
  frame.envelope_curve = pair;
}

namespace {

// Calls visit(i, pair) once for every frame i that falls in a run with
// curves, from the pool's threads (distinct frames at once). A run's curves
// read only the run's own frames, and only their unmasked levels, which a
// visit that applies the curve does not change: the curves are the same
// whether or not the visits before them applied theirs.
template <class Visit>
void visit_multiframe_curves(std::span<const HarmonicFrame> frames, double sample_rate,
                             const HarmonicConfig& config, Visit&& visit) {
  for (const auto& range : split_frame_runs(frames, sample_rate, config)) {
    const auto curves = build_multiframe_curves(frames, range, sample_rate, config);
    if (curves.empty()) continue;
    const std::size_t count = curves.size();
    // Frames apart, each chunk on the pool. The first curve past a frame is
    // searched from the one found for the frame before when this frame does
    // not lie earlier (every curve before that one lies at or before both),
    // else from the first: the curve a search from the first would find.
    parallel_rows(range.second - range.first, 64, true, [&](std::size_t begin, std::size_t stop) {
      std::size_t c = 0;
      double last = -std::numeric_limits<double>::infinity();
      for (std::size_t i = range.first + begin; i < range.first + stop; ++i) {
        const double pos = frames[i].position;
        // Written as a negation so that a NaN position also restarts the search.
        if (!(pos >= last)) c = 0;
        last = pos;
        while (c < count && curves[c].second <= pos) ++c;
        // With curves at 0, 960 and 1920, position 1200 finds hi = 2, lo = 1 and w = 240 / 960 =
        // 0.25. Before the first or from the last curve on, both indices meet and w is 0.
        const std::size_t hi = std::min(c, count - 1);
        const std::size_t lo = pos < curves[hi].second && hi > 0 ? hi - 1 : hi;
        const double alo = curves[lo].second, ahi = curves[hi].second;
        const double w = ahi > alo ? std::clamp((pos - alo) / (ahi - alo), 0.0, 1.0) : 0.0;
        visit(i, EnvelopeCurvePair{curves[lo].first, curves[hi].first, w});
      }
    });
  }
}

}  // namespace

void apply_multiframe_envelope(std::span<HarmonicFrame> frames, double sample_rate,
                               const HarmonicConfig& config) {
  // The visitor reads positions from the same frames being changed; this works because applying a
  // curve leaves every position alone.
  visit_multiframe_curves(
      frames, sample_rate, config,
      [&](std::size_t i, const EnvelopeCurvePair& pair) { apply_envelope_curve(frames[i], pair); });
}

std::vector<std::optional<EnvelopeCurvePair>> multiframe_curve_pairs(
    std::span<const HarmonicFrame> frames, double sample_rate, const HarmonicConfig& config) {
  // Sized beforehand, so that concurrent visits write separate elements and nothing is
  // reallocated.
  std::vector<std::optional<EnvelopeCurvePair>> out(frames.size());
  visit_multiframe_curves(frames, sample_rate, config,
                          [&](std::size_t i, const EnvelopeCurvePair& pair) { out[i] = pair; });
  return out;
}

}  // namespace nv::render
