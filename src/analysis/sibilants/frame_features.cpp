#include "analysis/sibilants/frame_features.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/sibilants/detail/frame_math.hpp"
#include "analysis/sibilants/detail/window_extremes.hpp"
#include "math/analysis_pool.hpp"
#include "platform/large_buffer.hpp"

namespace nv {

namespace {

using detail::add_sat;
using detail::sub_sat;

constexpr std::size_t kParallelFrames = 2048;
constexpr std::size_t kFrameGrain = 512;

struct Windows {
  std::size_t s, l0, l1, c0, c1, v;
};

std::size_t frames_of(double ms, double fps) {
  return detail::nearest_count(ms / 1000.0 * fps);
}

// [lo, hi) clipped to [0, n]; empty when the clipped end lies before the start.
struct Span {
  std::size_t lo, hi;
};
Span before(std::size_t t, std::size_t inner, std::size_t outer, std::size_t n) {
  return {std::min(sub_sat(t, outer), n), std::min(sub_sat(t, inner), n)};
}
Span after(std::size_t t, std::size_t inner, std::size_t outer, std::size_t n) {
  return {std::min(add_sat(t, inner), n), std::min(add_sat(t, outer), n)};
}
float window_max(std::span<const float> v, Span w) {
  if (w.hi <= w.lo) return std::numeric_limits<float>::quiet_NaN();
  return detail::window_max(v.subspan(w.lo, w.hi - w.lo));
}
float window_mean(std::span<const float> v, Span w) {
  if (w.hi <= w.lo) return 0.0f;
  float sum = 0.0f;
  for (std::size_t k = w.lo; k < w.hi; ++k) sum += v[k];
  return sum / static_cast<float>(w.hi - w.lo);
}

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
  const std::size_t n = d.rms.size();
  std::vector<float> level(n);
  float loudest = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    level[i] = detail::level_db(d.rms[i]);
    loudest = detail::max_nan(loudest, level[i]);
  }
  const auto q = detail::percentile_entry(d.flux, config.flux_percentile);
  const float flux_q = q ? *q + 1e-9f : 1.0f;
  std::vector<float> voiced(frames);
  for (std::size_t t = 0; t < frames; ++t) voiced[t] = d.pitch_hz[t] > 0.0f ? 1.0f : 0.0f;
  const bool zcr = d.zcr.size() >= frames;
  const Windows w{frames_of(config.slope_ms, fps),          frames_of(config.loud_ms.first, fps),
                  frames_of(config.loud_ms.second, fps),    frames_of(config.context_ms.first, fps),
                  frames_of(config.context_ms.second, fps), frames_of(config.voicing_ms, fps)};

  auto body = [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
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
      r[8] = std::log((1.0f - c + 0.01f) / (c + 0.01f));
      r[9] = level[std::min(add_sat(t, w.s), n - 1)] - level[std::min(sub_sat(t, w.s), n - 1)];
      const Span lb = before(t, w.l0, w.l1, n);
      const Span la = after(t, w.l0, w.l1, n);
      r[10] = lb.hi <= lb.lo ? 0.0f : window_max(level, lb) - level[t];
      r[11] = la.hi <= la.lo ? 0.0f : window_max(level, la) - level[t];
      r[12] = window_mean(d.high_ratio, before(t, w.c0, w.c1, n));
      r[13] = window_mean(d.high_ratio, after(t, w.c0, w.c1, n));
      // Voicing window [t - V, t + V), clipped to the frames voicing exists for.
      r[14] = window_mean(
          voiced, Span{std::min(sub_sat(t, w.v), frames), std::min(add_sat(t, w.v), frames)});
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
  if (!tree_ensemble_present(config.frame_model)) return {};
  const auto rows = sibilant_frame_features(data, config);
  std::vector<float> p = score_rows(config.frame_model, flat_rows(rows), kSibilantFrameFeatureCount,
                                    config.parallel_frames);
  for (float& v : p) v = logistic(v);
  return p;
}

}  // namespace nv
