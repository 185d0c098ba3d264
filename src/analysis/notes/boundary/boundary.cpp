/*
 * Turns a pitch track into one note-boundary probability per frame and picks peaks from such a
 * curve. For the tree scorer, boundary_curves first derives whole-track curves, feature_row then
 * condenses the surroundings of one frame into a fixed-order row, and the ensemble's scores go
 * through the logistic function. The curves must be finished before a row is made, because rows
 * read them on both sides of their frame. Window lengths are set in milliseconds and become frame
 * counts through frames_of. The sequence scorers skip these steps, except that v3 and v4 come back
 * to the trees when their posteriors do not fit the track.
 */
#include "analysis/notes/boundary/boundary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <set>

#include "analysis/notes/boundary/sequence.hpp"
#include "analysis/sibilants/detail/frame_math.hpp"
#include "analysis/sibilants/detail/window_extremes.hpp"
#include "math/analysis_pool.hpp"

namespace nv {

namespace {

using detail::add_sat;
using detail::max_nan;
using detail::min_nan;
using detail::sub_sat;

// Rows of tracks this long or longer go to the pool when asked.
constexpr std::size_t kParallelFrames = 2048;
constexpr std::size_t kRowGrain = 256;

// The size must match exactly, so that mfcc_of can cut a full vector for each frame below n. A
// track without coefficients, or with a list of another length, is treated as having none.
bool has_mfcc(const PitchTrack& t, std::size_t n) {
  return t.mfcc_count > 0 && t.mfcc.size() == n * t.mfcc_count;
}

// A half-open window [lo, hi) clipped to [0, n], never backwards.
struct Window {
  std::size_t lo = 0;
  std::size_t hi = 0;
  bool empty() const { return hi <= lo; }
};
// Near the start the window shrinks: with i = 5, inner = 3 and outer = 10 it is [0, 2). If inner
// exceeds outer, the final max makes the window empty instead of reversed.
Window window_before(std::size_t i, std::size_t inner, std::size_t outer, std::size_t n) {
  // [i - outer, i - inner)
  const std::size_t lo = std::min(sub_sat(i, outer), n);
  const std::size_t hi = std::min(sub_sat(i, inner), n);
  return {lo, std::max(lo, hi)};
}
// Frame i + inner is included and i + outer is not. With n = 100, i = 95, inner = 3 and outer = 10
// the window is [98, 100), two frames.
Window window_after(std::size_t i, std::size_t inner, std::size_t outer, std::size_t n) {
  // [i + inner, i + outer)
  const std::size_t lo = std::min(add_sat(i, inner), n);
  const std::size_t hi = std::min(add_sat(i, outer), n);
  return {lo, std::max(lo, hi)};
}
// Covers i itself but not i + half, so the window reaches one frame further back than forward. A
// half of 0 gives an empty window, and the caller's fallback value then applies.
Window window_around(std::size_t i, std::size_t half, std::size_t n) {
  // [i - half, i + half)
  const std::size_t lo = std::min(sub_sat(i, half), n);
  const std::size_t hi = std::min(add_sat(i, half), n);
  return {lo, std::max(lo, hi)};
}
// Returns a frame index to read, not an exclusive end, hence n - 1 as the limit. It needs n of at
// least 1, since n - 1 would wrap for 0.
std::size_t clamp_up(std::size_t i, std::size_t w, std::size_t n) {
  return std::min(add_sat(i, w), n - 1);
}
std::size_t clamp_down(std::size_t i, std::size_t w) {
  return sub_sat(i, w);
}

// The empty argument is the answer for a window with no frames, which avoids dividing by zero. The
// list must reach w.hi; windows clipped to n therefore need a curve of at least n entries.
float mean_of(std::span<const float> v, Window w, float empty) {
  if (w.empty()) return empty;
  float sum = 0.0f;
  for (std::size_t k = w.lo; k < w.hi; ++k) sum += v[k];
  return sum / static_cast<float>(w.hi - w.lo);
}
float max_of(std::span<const float> v, Window w, float empty) {
  if (w.empty()) return empty;
  return detail::window_max(v.subspan(w.lo, w.hi - w.lo));
}
float min_of(std::span<const float> v, Window w, float empty) {
  if (w.empty()) return empty;
  return detail::window_min(v.subspan(w.lo, w.hi - w.lo));
}

// Euclidean distance over the length both vectors share; two empty vectors are 0 apart.
float distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t len = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (std::size_t k = 0; k < len; ++k) {
    const float d = a[k] - b[k];
    sum += d * d;
  }
  return std::sqrt(sum);
}

// Size of a frequency ratio in semitones, without direction: 500 against 1000 gives 12. NaN and
// values below 1 are raised to 1, which keeps the division and the logarithm finite; two missing
// formants thus count as no change.
float formant_change(float hi, float lo) {
  const auto floor1 = [](float f) { return std::isnan(f) ? 1.0f : std::max(f, 1.0f); };
  return std::fabs(12.0f * std::log2(floor1(hi) / floor1(lo)));
}

// values / (percentile entry + 1e-9), or / 1 when there is no entry.
std::vector<float> normalised(std::span<const float> values, std::size_t n, double pct) {
  const auto q = detail::percentile_entry(values, pct);
  // The small addend keeps a percentile entry of 0 from turning 0 / 0 into NaN. Results are not
  // capped at 1: with an entry of 4, a value of 6 becomes 1.5.
  const float divisor = q ? *q + 1e-9f : 1.0f;
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = values[i] / divisor;
  return out;
}

// The frame counts of the settings' windows, converted once per call.
struct Frames {
  // The pairs far0/far1, p0/p1 and c0/c1 are inner and outer window edges. The j and e fields, f
  // and d are offsets taken on both sides of a frame, near is a half-width, v is a one-sided
  // window length, and shrt serves as both half-width and offset.
  std::size_t near, far0, far1, shrt, p0, p1, j0, j1, e0, e1, e2, c0, c1, f, v, d;
};
// The values are matched to the fields of Frames by position. All fields have the same type, so a
// swapped pair would still compile and silently change the features; keep both lists in the same
// order.
Frames frames_of(const BoundaryConfig& s, double fr) {
  return {ms_to_frames(s.level_near_ms, fr),
          ms_to_frames(s.level_far_ms.first, fr),
          ms_to_frames(s.level_far_ms.second, fr),
          ms_to_frames(s.short_ms, fr),
          ms_to_frames(s.period_far_ms.first, fr),
          ms_to_frames(s.period_far_ms.second, fr),
          ms_to_frames(s.jump_ms.first, fr),
          ms_to_frames(s.jump_ms.second, fr),
          ms_to_frames(std::get<0>(s.env_ms), fr),
          ms_to_frames(std::get<1>(s.env_ms), fr),
          ms_to_frames(std::get<2>(s.env_ms), fr),
          ms_to_frames(s.env_context_ms.first, fr),
          ms_to_frames(s.env_context_ms.second, fr),
          ms_to_frames(s.formant_ms, fr),
          ms_to_frames(s.voicing_ms, fr),
          ms_to_frames(s.mfcc_delta_ms, fr)};
}

// A hop of 0 gives a rate of 0, which turns the windows into 0 frames instead of dividing by zero.
// A sample rate of 44100 with a hop of 441 gives 100 frames per second.
double frame_rate_of(const PitchTrack& t) {
  return t.hop == 0 ? 0.0 : static_cast<double>(t.sample_rate) / static_cast<double>(t.hop);
}

}  // namespace

// Longer lists are accepted because rows read only the first n entries. The cepstral, formant and
// band flux lists are not required here: their users test them and fall back to zeros.
bool boundary_inputs_complete(const PitchTrack& t) {
  const std::size_t n = t.pitch_hz.size();
  return t.rms.size() >= n && t.confidence.size() >= n && t.flux.size() >= n &&
         t.flatness.size() >= n && t.high_ratio.size() >= n;
}

// At 100 frames per second, 25 ms is 2.5 frames and becomes 3, while 12 ms becomes 1.
std::size_t ms_to_frames(double ms, double frame_rate) {
  return detail::nearest_count(ms / 1000.0 * frame_rate);
}

BoundaryConfig boundary_config_base() {
  BoundaryConfig c;
  // Roots, nodes, offset and scale belong to one model and are taken together. Without a table the
  // roots stay empty, which is the sign the scorers test for.
  if (const auto& table = trained_table(TrainedTable::boundary_trees)) {
    c.tree_roots = table->tree_roots;
    c.tree_nodes = table->tree_nodes;
    c.tree_offset = table->tree_offset;
    c.tree_scale = table->tree_scale;
  }
  return c;
}

BoundaryConfig default_boundary_config() {
  BoundaryConfig c = boundary_config_base();
  c.threshold = 0.45f;
  return c;
}

std::vector<float> moving_average(std::span<const float> values, std::size_t window) {
  const std::size_t n = values.size();
  // The mean covers 2 * half + 1 frames, so windows of 4 and 5 both average 5 frames, and 0 or 1
  // averages 3.
  const std::size_t half = window < 2 ? 1 : window / 2;
  // Running sums make the cost independent of the window length: the sum over lo to hi is
  // prefix[hi + 1] - prefix[lo]. They are kept in double because subtracting two large sums in
  // float would lose precision on long tracks.
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + values[i];
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = sub_sat(i, half);
    const std::size_t hi = std::min(n - 1, add_sat(i, half));
    // Dividing by the frames actually covered keeps the ends from being pulled towards zero where
    // the window is cut short.
    out[i] = static_cast<float>((prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1));
  }
  return out;
}

// A frame counts as voiced when its pitch is above 0, so NaN is unvoiced too. 440 Hz maps to 0
// cents, 880 Hz to 1200 and 220 Hz to -1200.
std::vector<float> pitch_cents_filled(std::span<const float> pitch_hz) {
  const std::size_t n = pitch_hz.size();
  std::vector<float> out(n, 0.0f);
  std::vector<std::size_t> voiced;
  for (std::size_t i = 0; i < n; ++i)
    if (pitch_hz[i] > 0.0f) {
      voiced.push_back(i);
      out[i] = static_cast<float>(1200.0 * std::log2(static_cast<double>(pitch_hz[i]) / 440.0));
    }
  if (voiced.empty()) return out;
  for (std::size_t i = 0; i < voiced.front(); ++i) out[i] = out[voiced.front()];
  for (std::size_t i = voiced.back() + 1; i < n; ++i) out[i] = out[voiced.back()];
  // Each gap is filled strictly between two voiced frames, so the end values it reads are never
  // overwritten. With 0 cents at frame 2 and 400 at frame 6, frames 3 to 5 become 100, 200 and
  // 300.
  for (std::size_t k = 0; k + 1 < voiced.size(); ++k) {
    const std::size_t a = voiced[k];
    const std::size_t b = voiced[k + 1];
    const double ca = out[a];
    const double cb = out[b];
    for (std::size_t i = a + 1; i < b; ++i)
      out[i] = static_cast<float>(ca + (cb - ca) * static_cast<double>(i - a) /
                                           static_cast<double>(b - a));
  }
  return out;
}

std::vector<float> mean_vector_over(const PitchTrack& track, std::size_t frame_count,
                                    std::size_t from, std::size_t to) {
  return mean_vector_range(track, frame_count, from, to, track.mfcc_count);
}

// The result is dereferenced without a test, which relies on a poll over a default DetectProgress
// never answering stop.
BoundaryCurves boundary_curves(const PitchTrack& track, const BoundaryConfig& settings) {
  DetectProgress none;
  StopPoll poll(none);
  return *boundary_curves(track, settings, poll);
}

namespace {

// The curves' parts, each read from the track alone.
enum CurvePart : std::size_t {
  level_part,
  voicing_part,
  pitch_part,
  flux_part,
  mfcc_part,
  band_part
};
// Must equal the number of CurvePart values, because parts are run by counting from 0 up to this;
// a new part needs it raised.
constexpr std::size_t kCurveParts = 6;
// Frames of MFCC distances in one group on the pool.
constexpr std::size_t kDistanceGrain = 8192;

// Each part writes its own members of c and no other part's, which is what lets them run at the
// same time without a lock. A new part must keep to that and must not read a curve another part
// makes.
void make_curve_part(std::size_t part, const PitchTrack& track, const BoundaryConfig& settings,
                     bool parallel, BoundaryCurves& c) {
  const std::size_t n = track.pitch_hz.size();
  const double fr = frame_rate_of(track);
  switch (static_cast<CurvePart>(part)) {
    case level_part: {
      c.level.resize(track.rms.size());
      float loudest = -std::numeric_limits<float>::infinity();
      for (std::size_t i = 0; i < track.rms.size(); ++i) {
        c.level[i] = detail::level_db(track.rms[i]);
        loudest = max_nan(loudest, c.level[i]);
      }
      // Puts the loudest entry at 0 dB and the rest below, so the features do not depend on
      // recording gain: levels of -12 and -30 become 0 and -18. Entries of rms beyond the last
      // frame take part in the maximum too.
      for (float& l : c.level) l -= loudest;
      return;
    }
    case voicing_part:
      c.confidence.assign(track.confidence.begin(), track.confidence.end());
      c.voiced.resize(n);
      // Stored as 0 or 1 so that a window mean is directly the voiced share of its frames.
      for (std::size_t i = 0; i < n; ++i) c.voiced[i] = track.pitch_hz[i] > 0.0f ? 1.0f : 0.0f;
      return;
    case pitch_part: {
      const std::vector<float> cents = pitch_cents_filled(track.pitch_hz);
      c.cents_short = moving_average(cents, ms_to_frames(settings.smooth_ms.first, fr));
      c.cents_long = moving_average(cents, ms_to_frames(settings.smooth_ms.second, fr));
      c.slope.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = i == 0 ? 0 : i - 1;
        const std::size_t q = std::min(n - 1, i + 1);
        // Central difference: the change over two frames times half the frame rate is cents per
        // second, and / 100 makes semitones. A change of 20 cents at 100 frames per second gives
        // 10. At both ends the missing neighbour is replaced by the frame itself.
        c.slope[i] =
            static_cast<float>(std::fabs(c.cents_short[q] - c.cents_short[p]) * fr * 0.5 / 100.0);
      }
      return;
    }
    case flux_part:
      // Taking the first n needs at least n flux entries, which the row-making callers establish
      // with boundary_inputs_complete beforehand.
      c.flux_norm =
          normalised(std::span<const float>(track.flux).first(n), n, settings.flux_percentile);
      return;
    case mfcc_part: {
      if (!has_mfcc(track, n)) {
        c.mfcc_change.assign(n, 0.0f);
        return;
      }
      // The same offset as e1 in feature_row, so mfcc_change is the curve behind r[19] scaled by
      // its percentile.
      const std::size_t w = ms_to_frames(std::get<1>(settings.env_ms), fr);
      std::vector<float> d(n);
      parallel_rows(n, kDistanceGrain, parallel, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
          d[i] = distance(mfcc_of(track, clamp_down(i, w)), mfcc_of(track, clamp_up(i, w, n)));
      });
      c.mfcc_change = normalised(d, n, settings.env_percentile);
      return;
    }
    case band_part:
      // The zeros stand when band flux is absent or not exactly one per frame, so rows can read
      // this curve without a test.
      c.band_flux_norm.assign(n, 0.0f);
      if (track.band_flux.size() == n)
        c.band_flux_norm = normalised(track.band_flux, n, settings.flux_percentile);
      return;
  }
}

}  // namespace

std::optional<BoundaryCurves> boundary_curves(const PitchTrack& track,
                                              const BoundaryConfig& settings, StopPoll& poll) {
  // Each curve reads the track alone, so they are made side by side on the
  // pool where the settings allow (the MFCC distances, the longest, a group
  // of frames at a time), each in the same order as one loop would; the
  // stop answer is read once they are made.
  const bool parallel = settings.parallel_frames && track.pitch_hz.size() >= kParallelFrames;
  BoundaryCurves c;
  parallel_rows(kCurveParts, 1, parallel, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part)
      make_curve_part(part, track, settings, parallel, c);
  });
  if (!poll.check()) return std::nullopt;
  return c;
}

namespace {

// The most coefficients whose window sums are kept side by side.
constexpr std::size_t kMostCoefficients = 64;

// The mean distance below for rows of `len` coefficients, at most
// kMostCoefficients: every coefficient's sum beside the others as the rows
// are read one after the other. With Len above 0 the count is Len, fixed at
// compile time so that the sums stay in registers; the same operations in
// the same order either way.
template <std::size_t Len>
float window_mean_distance_rows(const float* mfcc, std::size_t len, Window a, Window b) {
  // len is also the stride between rows, so a caller choosing a fixed Len must have data with
  // exactly that many coefficients per frame.
  if constexpr (Len > 0) len = Len;
  constexpr std::size_t kSums = Len > 0 ? Len : kMostCoefficients;
  const float na = a.empty() ? 0.0f : static_cast<float>(a.hi - a.lo);
  const float nb = b.empty() ? 0.0f : static_cast<float>(b.hi - b.lo);
  std::array<float, kSums> ma{};
  std::array<float, kSums> mb{};
  for (std::size_t f = a.lo; f < a.hi; ++f) {
    const float* row = mfcc + f * len;
    for (std::size_t j = 0; j < len; ++j) ma[j] += row[j];
  }
  for (std::size_t f = b.lo; f < b.hi; ++f) {
    const float* row = mfcc + f * len;
    for (std::size_t j = 0; j < len; ++j) mb[j] += row[j];
  }
  float sum = 0.0f;
  for (std::size_t j = 0; j < len; ++j) {
    // An empty window counts as a zero vector and its count of 0 is never divided by. The distance
    // is then the length of the other side's mean, or 0 when both are empty.
    const float d = (a.empty() ? 0.0f : ma[j] / na) - (b.empty() ? 0.0f : mb[j] / nb);
    sum += d * d;
  }
  return std::sqrt(sum);
}

// The distance between the mean cepstral vectors of two frame windows,
// without a vector per call (the rows of long tracks are many). Each
// coefficient's sum runs over the window's frames in order.
float window_mean_distance(const PitchTrack& track, Window a, Window b) {
  const std::size_t len = track.mfcc_count;
  // The default count.
  if (len == 12) return window_mean_distance_rows<12>(track.mfcc.data(), len, a, b);
  // The limit guards the fixed arrays of sums: a larger count would write past their end.
  if (len <= kMostCoefficients) return window_mean_distance_rows<0>(track.mfcc.data(), len, a, b);
  // More coefficients than sums side by side: one coefficient at a time.
  const float na = a.empty() ? 0.0f : static_cast<float>(a.hi - a.lo);
  const float nb = b.empty() ? 0.0f : static_cast<float>(b.hi - b.lo);
  float sum = 0.0f;
  // Reads the list column by column with stride len. Frames are still added in order for each
  // coefficient, matching the row-wise version.
  for (std::size_t j = 0; j < len; ++j) {
    float ma = 0.0f;
    for (std::size_t f = a.lo; f < a.hi; ++f) ma += track.mfcc[f * len + j];
    float mb = 0.0f;
    for (std::size_t f = b.lo; f < b.hi; ++f) mb += track.mfcc[f * len + j];
    const float d = (a.empty() ? 0.0f : ma / na) - (b.empty() ? 0.0f : mb / nb);
    sum += d * d;
  }
  return std::sqrt(sum);
}

// Declared ahead because boundary_feature_row calls it before its definition.
BoundaryFeatureRow feature_row(const BoundaryCurves& c, const PitchTrack& track, const Frames& w,
                               std::size_t i);

}  // namespace

// Converts the windows anew on each call, which suits single frames; loops over a track convert
// once and call feature_row. The curves must come from the same track, and i must be below its
// frame count.
BoundaryFeatureRow boundary_feature_row(const BoundaryCurves& c, const PitchTrack& track,
                                        double frame_rate, const BoundaryConfig& settings,
                                        std::size_t i) {
  return feature_row(c, track, frames_of(settings, frame_rate), i);
}

namespace {

// The position of each value in the row is part of the trained model's input, so entries may not
// be reordered or change meaning without a matching model.
BoundaryFeatureRow feature_row(const BoundaryCurves& c, const PitchTrack& track, const Frames& w,
                               std::size_t i) {
  const std::size_t n = track.pitch_hz.size();
  const std::span<const float> level = c.level;
  // Zero-filled first, because entries 18 to 25 and 28 are written only when their inputs exist.
  BoundaryFeatureRow r{};
  const Window near = window_around(i, w.near, n);
  // The fallbacks chain: an empty near window gives the frame's own level, and an empty far window
  // gives near_min, so a missing side adds no depth. With -6 before, -3 after and a minimum of
  // -20, r[0] is 14, r[1] is 17 and r[2] is 14.
  const float near_min = min_of(level, near, level[i]);
  const float before_max = max_of(level, window_before(i, w.far0, w.far1, n), near_min);
  const float after_max = max_of(level, window_after(i, w.far0, w.far1, n), near_min);
  r[0] = min_nan(before_max, after_max) - near_min;
  r[1] = after_max - near_min;
  r[2] = before_max - near_min;
  r[3] = level[clamp_up(i, w.shrt, n)] - level[clamp_down(i, w.shrt)];
  const Window s = window_around(i, w.shrt, n);
  r[4] = min_of(c.confidence, s, 0.0f);
  r[6] = mean_of(c.confidence, window_before(i, w.p0, w.p1, n), 0.0f);
  r[7] = mean_of(c.confidence, window_after(i, w.p0, w.p1, n), 0.0f);
  // Written after r[6] and r[7] because it reads both: confidence means of 0.9 and 0.8 around a
  // minimum of 0.3 give a dip of 0.5.
  r[5] = min_nan(r[6], r[7]) - r[4];
  r[8] = mean_of(c.voiced, s, 0.0f);
  // Signed semitones across the frame, positive when pitch rises; r[10] keeps only the size.
  // Clamped offsets shorten the span near the ends of the track.
  r[9] = (c.cents_short[clamp_up(i, w.j0, n)] - c.cents_short[clamp_down(i, w.j0)]) / 100.0f;
  r[10] = std::fabs(r[9]);
  r[11] =
      std::fabs(c.cents_long[clamp_up(i, w.j1, n)] - c.cents_long[clamp_down(i, w.j1)]) / 100.0f;
  r[12] = max_of(c.slope, s, 0.0f);
  r[13] = max_of(c.flux_norm, s, 0.0f);
  r[14] = mean_of(track.high_ratio, s, 0.0f);
  r[15] = mean_of(track.flatness, s, 0.0f);
  // How far the lightly smoothed pitch stands from the heavily smoothed one, in semitones and with
  // its sign.
  r[16] = (c.cents_short[i] - c.cents_long[i]) / 100.0f;
  r[17] = std::fabs(r[16]);
  const bool mfcc = has_mfcc(track, n);
  // This block needs both lists: without formants the cepstral entries 18 to 23 stay 0 as well.
  // Only r[28] depends on the coefficients alone.
  if (mfcc && track.formants.size() == n) {
    const auto dist_at = [&](std::size_t e) {
      return distance(mfcc_of(track, clamp_down(i, e)), mfcc_of(track, clamp_up(i, e, n)));
    };
    r[18] = dist_at(w.e0);
    r[19] = dist_at(w.e1);
    r[20] = dist_at(w.e2);
    r[21] = c.mfcc_change[i];
    r[22] = max_of(c.mfcc_change, s, 0.0f);
    // The inner edge c0 leaves out the frames closest to i, so the means describe the sound on
    // either side and not the transition.
    const Window cb = window_before(i, w.c0, w.c1, n);
    const Window ca = window_after(i, w.c0, w.c1, n);
    r[23] = window_mean_distance(track, cb, ca);
    // hi and lo mean the later and the earlier frame here, not a higher and a lower frequency.
    const auto& hi = track.formants[clamp_up(i, w.f, n)];
    const auto& lo = track.formants[clamp_down(i, w.f)];
    r[24] = formant_change(hi[0], lo[0]);
    r[25] = formant_change(hi[1], lo[1]);
  }
  r[26] = max_of(c.band_flux_norm, s, 0.0f);
  // Voiced share before minus voiced share from i onward: 1 when voicing stops exactly here, -1
  // when it starts here. Frame i belongs to the second window.
  r[27] = mean_of(c.voiced, window_before(i, 0, w.v, n), 0.0f) -
          mean_of(c.voiced, window_after(i, 0, w.v, n), 0.0f);
  if (mfcc) r[28] = mfcc_of(track, clamp_up(i, w.d, n))[0] - mfcc_of(track, clamp_down(i, w.d))[0];
  return r;
}

}  // namespace

std::vector<BoundaryFeatureRow> boundary_features(const PitchTrack& track,
                                                  const BoundaryConfig& settings) {
  const std::size_t n = track.pitch_hz.size();
  // Both tests come before any curve is made: the curve and row code reads these lists up to n
  // unchecked.
  if (n == 0 || !boundary_inputs_complete(track)) return {};
  const BoundaryCurves curves = boundary_curves(track, settings);
  const Frames w = frames_of(settings, frame_rate_of(track));
  std::vector<BoundaryFeatureRow> rows(n);
  auto body = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) rows[i] = feature_row(curves, track, w, i);
  };
  parallel_rows(n, kRowGrain, settings.parallel_frames && n >= kParallelFrames, body);
  return rows;
}

std::vector<float> boundary_tree_curve(std::span<const BoundaryFeatureRow> rows,
                                       const BoundaryConfig& settings) {
  // These zeros are finished probabilities, not scores; a score of 0 passed through logistic would
  // come out as 0.5.
  if (settings.tree_roots.empty()) return std::vector<float>(rows.size(), 0.0f);
  std::vector<float> out = score_rows(settings.trees(), flat_rows(rows), kBoundaryFeatureCount,
                                      settings.parallel_frames);
  for (float& p : out) p = logistic(p);
  return out;
}

std::vector<float> boundary_curve(const PitchTrack& track, const BoundaryConfig& settings) {
  const std::size_t n = track.pitch_hz.size();
  if (n == 0) return {};
  // The order of the tests decides the scorer: sequence never reaches the trees, while v3 and v4
  // fall through to them unless the posteriors hold exactly n values.
  if (settings.scorer == BoundaryScorer::sequence) return boundary_net_curve(track, settings);
  if ((settings.scorer == BoundaryScorer::sequence_v3 ||
       settings.scorer == BoundaryScorer::sequence_v4) &&
      settings.posteriors && settings.posteriors->size() == n)
    return *settings.posteriors;
  if (settings.tree_roots.empty() || !boundary_inputs_complete(track))
    return std::vector<float>(n, 0.0f);
  return boundary_tree_curve(boundary_features(track, settings), settings);
}

std::optional<std::vector<float>> boundary_curve(const PitchTrack& track,
                                                 const BoundaryConfig& settings,
                                                 DetectProgress& progress) {
  const std::size_t n = track.pitch_hz.size();
  // Repeats the choices of the other overload and must stay in step with it. The grouped path
  // below tests neither the roots nor the inputs again.
  const bool trees = settings.scorer != BoundaryScorer::sequence &&
                     !((settings.scorer == BoundaryScorer::sequence_v3 ||
                        settings.scorer == BoundaryScorer::sequence_v4) &&
                       settings.posteriors && settings.posteriors->size() == n) &&
                     !settings.tree_roots.empty() && boundary_inputs_complete(track);
  // Other scorers run in one piece, so a stop is noticed only before and after the work.
  if (n == 0 || !trees) {
    if (!report_progress(progress, 0.0f)) return std::nullopt;
    std::vector<float> out = boundary_curve(track, settings);
    if (!report_progress(progress, 1.0f)) return std::nullopt;
    return out;
  }
  // The trees' curve a group of frames at a time: the rows of one group,
  // scored, then the stop answer. Each row and score depends on its frame
  // alone, so the grouping does not change a value.
  StopPoll poll(progress, 0.0f);
  if (!poll.check()) return std::nullopt;
  const std::optional<BoundaryCurves> made = boundary_curves(track, settings, poll);
  if (!made) return std::nullopt;
  const BoundaryCurves& curves = *made;
  const Frames w = frames_of(settings, frame_rate_of(track));
  std::vector<float> out(n);
  // One buffer serves all groups, which bounds the memory for rows on long tracks. Its size is
  // also the loop's step: 10 frames with a buffer of 4 would run as groups of 4, 4 and 2.
  std::vector<BoundaryFeatureRow> rows(std::min(n, kStopCheckFrames));
  for (std::size_t begin = 0; begin < n; begin += rows.size()) {
    if (!report_share(progress, 0.1f, 1.0f, begin, n)) return std::nullopt;
    const std::size_t count = std::min(rows.size(), n - begin);
    auto body = [&](std::size_t lo, std::size_t hi) {
      // i counts within the group, while the track frame is begin + i; curves are indexed by the
      // latter.
      for (std::size_t i = lo; i < hi; ++i) rows[i] = feature_row(curves, track, w, begin + i);
    };
    parallel_rows(count, kRowGrain, settings.parallel_frames && count >= kParallelFrames, body);
    // Only the first count rows are scored, since a shorter last group leaves rows of the previous
    // group behind them.
    const std::vector<float> scores = score_rows(
        settings.trees(), flat_rows(std::span<const BoundaryFeatureRow>(rows).first(count)),
        kBoundaryFeatureCount, settings.parallel_frames);
    for (std::size_t i = 0; i < count; ++i) out[begin + i] = logistic(scores[i]);
  }
  if (!report_progress(progress, 1.0f)) return std::nullopt;
  return out;
}

// With threshold 0.5, distance 5 and values 0.6 at frame 10, 0.9 at 12 and 0.7 at 20, frame 12 is
// kept first, then 20, and 10 is dropped for being 2 from 12.
std::vector<std::size_t> pick_peaks(std::span<const float> values, std::size_t from, std::size_t to,
                                    float threshold, std::size_t min_distance) {
  std::vector<std::size_t> candidates;
  for (std::size_t k = from; k < std::min(to, values.size()); ++k)
    if (values[k] >= threshold) candidates.push_back(k);  // NaN never qualifies
  // Sorting comes after the threshold test because a NaN would break the ordering the sort
  // requires. Being stable, it leaves equal values in frame order, so the earlier one wins.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
  // Kept frames in order, so the nearest kept neighbours of a candidate are
  // found by bisection.
  std::set<std::size_t> kept;
  for (std::size_t k : candidates) {
    // Checking the nearest kept frame on each side is enough, as the others lie further away.
    // lower_bound gives a frame not below k, so neither unsigned subtraction can wrap. A distance
    // of exactly min_distance is allowed.
    auto after = kept.lower_bound(k);
    if (after != kept.end() && *after - k < min_distance) continue;
    if (after != kept.begin() && k - *std::prev(after) < min_distance) continue;
    kept.insert(k);
  }
  return {kept.begin(), kept.end()};
}

}  // namespace nv
