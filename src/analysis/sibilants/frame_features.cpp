/*
 * Values that need the whole track (frame levels, the loudest of them, the flux divisor, the
 * voicing flags) are worked out once, in order, and afterwards only read. Each row then depends on
 * its own frame index alone, so blocks of rows can be filled on several threads with the same
 * result. A row mixes the frame's own measurements with windows before and after it, cut at the
 * track's ends. Away from the ends, eight neighbouring rows may share one vector pass for their
 * window means. The probabilities are the frame model's scores of these rows, put through the
 * logistic.
 */
#include "analysis/sibilants/frame_features.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/sibilants/detail/frame_math.hpp"
#include "analysis/sibilants/detail/window_extremes.hpp"
#include "math/analysis_pool.hpp"
#include "platform/large_buffer.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nv {

namespace {

using detail::add_sat;
using detail::sub_sat;

// Tracks shorter than this are filled on the calling thread even when the settings allow threads.
constexpr std::size_t kParallelFrames = 2048;
constexpr std::size_t kFrameGrain = 512;

// Window distances in frames: `s` is the slope's reach to either side, `l0`/`l1` the near and far
// edge of the loudness windows, `c0`/`c1` those of the context windows, `v` half the voicing
// window.
struct Windows {
  std::size_t s, l0, l1, c0, c1, v;
};

// At 100 frames per second 30 ms gives 3 frames; a rate of 0 (a track without a hop) gives 0 for
// every window.
std::size_t frames_of(double ms, double fps) {
  return detail::nearest_count(ms / 1000.0 * fps);
}

// [lo, hi) clipped to [0, n]; empty when the clipped end lies before the start.
struct Span {
  std::size_t lo, hi;
};
// The end is exclusive: t = 5, inner = 3, outer = 10 gives [0, 2), the start having stopped at 0.
Span before(std::size_t t, std::size_t inner, std::size_t outer, std::size_t n) {
  return {std::min(sub_sat(t, outer), n), std::min(sub_sat(t, inner), n)};
}
// Not an exact mirror of `before`: frame t + inner is inside, while frame t - inner is outside
// there.
Span after(std::size_t t, std::size_t inner, std::size_t outer, std::size_t n) {
  return {std::min(add_sat(t, inner), n), std::min(add_sat(t, outer), n)};
}
float window_max(std::span<const float> v, Span w) {
  if (w.hi <= w.lo) return std::numeric_limits<float>::quiet_NaN();
  return detail::window_max(v.subspan(w.lo, w.hi - w.lo));
}
// A plain float sum from first to last. The lane version adds in this same order, so changing it
// here alone would make rows differ by processor.
float window_mean(std::span<const float> v, Span w) {
  if (w.hi <= w.lo) return 0.0f;
  float sum = 0.0f;
  for (std::size_t k = w.lo; k < w.hi; ++k) sum += v[k];
  return sum / static_cast<float>(w.hi - w.lo);
}

// Frames whose window means run side by side, one in each lane.
constexpr std::size_t kMeanLanes = 8;

#if defined(__GNUC__) && defined(__x86_64__)
// Asked once and kept. The AVX function may run only when this is true, since other processors
// lack its instructions.
bool means_in_lanes() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

// window_mean of the windows [lo + i, lo + i + length) for i < 8, to out[i]
// (length > 0): lane i adds its window's values in order from 0.0f and
// divides by the same length, as window_mean does, so the same bits.
__attribute__((target("avx"))) void window_means_lanes(const float* v, std::size_t lo,
                                                       std::size_t length, float* out) {
  __m256 sum = _mm256_setzero_ps();
  for (std::size_t k = 0; k < length; ++k) sum = _mm256_add_ps(sum, _mm256_loadu_ps(v + lo + k));
  _mm256_storeu_ps(out, _mm256_div_ps(sum, _mm256_set1_ps(static_cast<float>(length))));
}
#else
bool means_in_lanes() {
  return false;
}
void window_means_lanes(const float*, std::size_t, std::size_t, float*) {}
#endif

// `zcr` is left out because its feature has a fallback of 0.
bool inputs_complete(const PitchTrack& d) {
  const std::size_t n = d.pitch_hz.size();
  return d.rms.size() >= n && d.flatness.size() >= n && d.high_ratio.size() >= n &&
         d.flux.size() >= n && d.confidence.size() >= n;
}

}  // namespace

std::size_t sibilant_frame_count(const PitchTrack& d) {
  return inputs_complete(d) ? d.pitch_hz.size() : 0;
}

void write_sibilant_frame_features(const PitchTrack& d, const SibilantConfig& config, float* out,
                                   std::size_t stride) {
  const std::size_t frames = sibilant_frame_count(d);
  if (frames == 0) return;
  const double fps =
      d.hop == 0 ? 0.0 : static_cast<double>(d.sample_rate) / static_cast<double>(d.hop);
  // May exceed `frames`, so the loudest level and the loudness windows can also take in entries
  // past the last row.
  const std::size_t n = d.rms.size();
  std::vector<float> level(n);
  float loudest = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    level[i] = detail::level_db(d.rms[i]);
    loudest = detail::max_nan(loudest, level[i]);
  }
  // The small addend keeps the division below finite when the percentile is 0, as in a silent
  // stretch.
  const auto q = detail::percentile_entry(d.flux, config.flux_percentile);
  const float flux_q = q ? *q + 1e-9f : 1.0f;
  std::vector<float> voiced(frames);
  for (std::size_t t = 0; t < frames; ++t) voiced[t] = d.pitch_hz[t] > 0.0f ? 1.0f : 0.0f;
  const bool zcr = d.zcr.size() >= frames;
  const Windows w{frames_of(config.slope_ms, fps),          frames_of(config.loud_ms.first, fps),
                  frames_of(config.loud_ms.second, fps),    frames_of(config.context_ms.first, fps),
                  frames_of(config.context_ms.second, fps), frames_of(config.voicing_ms, fps)};

  // The context windows read the noisiness ratio, clipped to the frames it
  // has (a track's lists are all as long; a shorter one is not read past).
  const std::size_t nh = std::min(n, d.high_ratio.size());
  const bool lanes = means_in_lanes();
  // Whether frames t .. t + 7 have all three mean windows whole (not
  // clipped, not empty), so that each is the one before it moved one on.
  const auto whole = [&](std::size_t t) {
    // With c1 = v = 10 and 100 frames, t from 10 to 83 passes: the last lane, frame 90, has
    // windows ending exactly at 100.
    return w.c1 > w.c0 && w.v > 0 && t >= w.c1 && t >= w.v && t + kMeanLanes - 1 + w.c1 <= nh &&
           t + kMeanLanes - 1 + w.v <= frames;
  };
  auto row = [&](std::size_t t, const float* means) {
    float* r = out + t * stride;
    r[0] = level[t];
    r[1] = level[t] - loudest;
    r[2] = d.high_ratio[t];
    r[3] = d.flatness[t];
    r[4] = d.flux[t] / flux_q;
    r[5] = d.confidence[t];
    r[6] = voiced[t];
    r[7] = zcr ? d.zcr[t] : 0.0f;
    const float c = std::clamp(d.confidence[t], 0.0f, 1.0f);
    // Log odds of being unvoiced: confidence 1 gives about -4.6, 0.5 gives 0, and 0 gives about
    // 4.6. The 0.01 keeps both ends finite.
    r[8] = std::log((1.0f - c + 0.01f) / (c + 0.01f));
    r[9] = level[std::min(add_sat(t, w.s), n - 1)] - level[std::min(sub_sat(t, w.s), n - 1)];
    const Span lb = before(t, w.l0, w.l1, n);
    const Span la = after(t, w.l0, w.l1, n);
    // An empty window, as at t = 0, must give 0 here, because `window_max` would give NaN.
    r[10] = lb.hi <= lb.lo ? 0.0f : window_max(level, lb) - level[t];
    r[11] = la.hi <= la.lo ? 0.0f : window_max(level, la) - level[t];
    if (means) {
      // `means` already points at this row's lane, so the three means lie eight floats apart.
      r[12] = means[0];
      r[13] = means[kMeanLanes];
      r[14] = means[2 * kMeanLanes];
      return;
    }
    r[12] = window_mean(d.high_ratio, before(t, w.c0, w.c1, nh));
    r[13] = window_mean(d.high_ratio, after(t, w.c0, w.c1, nh));
    // Voicing window [t - V, t + V), clipped to the frames voicing exists for.
    r[14] = window_mean(voiced,
                        Span{std::min(sub_sat(t, w.v), frames), std::min(add_sat(t, w.v), frames)});
  };
  auto body = [&](std::size_t begin, std::size_t end) {
    float means[3 * kMeanLanes];
    for (std::size_t t = begin; t < end;) {
      // Rows near the ends, and the last few of a block, go one at a time through the clipped
      // windows.
      if (lanes && end - t >= kMeanLanes && whole(t)) {
        window_means_lanes(d.high_ratio.data(), t - w.c1, w.c1 - w.c0, means);
        window_means_lanes(d.high_ratio.data(), t + w.c0, w.c1 - w.c0, means + kMeanLanes);
        window_means_lanes(voiced.data(), t - w.v, 2 * w.v, means + 2 * kMeanLanes);
        for (std::size_t i = 0; i < kMeanLanes; ++i) row(t + i, means + i);
        t += kMeanLanes;
      } else {
        row(t++, nullptr);
      }
    }
  };
  parallel_rows(frames, kFrameGrain, config.parallel_frames && frames >= kParallelFrames, body);
}

std::vector<SibilantFrameRow> sibilant_frame_features(const PitchTrack& d,
                                                      const SibilantConfig& config) {
  const std::size_t frames = sibilant_frame_count(d);
  if (frames == 0) return {};
  auto rows = large_vector<SibilantFrameRow>(frames);
  write_sibilant_frame_features(d, config, rows.data()->data(), kSibilantFrameFeatureCount);
  return rows;
}

std::vector<float> sibilant_frame_probabilities(const PitchTrack& data,
                                                const SibilantConfig& config) {
  // Checked first, so no features are computed without a model.
  if (!tree_ensemble_present(config.frame_model)) return {};
  const auto rows = sibilant_frame_features(data, config);
  std::vector<float> p = score_rows(config.frame_model, flat_rows(rows), kSibilantFrameFeatureCount,
                                    config.parallel_frames);
  for (float& v : p) v = logistic(v);
  return p;
}

}  // namespace nv
