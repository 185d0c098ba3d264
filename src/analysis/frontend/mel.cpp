#include "analysis/frontend/mel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "math/analysis_pool.hpp"
#include "math/fft.hpp"
#include "math/logarithm.hpp"
#include "math/mel_scale.hpp"
#include "math/resampler.hpp"
#include "math/signal.hpp"
#include "nn/models.hpp"
#include "platform/large_buffer.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define NV_MEL_LANES 1
#endif

namespace nv {

namespace {

// The samples at rate `to`: the same samples as `resample`, spread over the
// pool. With `per_read` (output samples), made in blocks of that many with
// the stop answer read (at 0) before each; nullopt when told to stop. Empty
// when no resampler can be made.
std::optional<std::vector<float>> at_rate(std::span<const float> samples, std::uint32_t from,
                                          std::uint32_t to, std::size_t per_read,
                                          DetectProgress& progress) {
  auto resampler =
      Resampler::create(from, to, ResampleGain::ratio, ResampleParams{32, 512, 8.6, 0.95});
  if (!resampler) return std::vector<float>{};
  constexpr std::size_t kChunk = 65536;
  auto pool = analysis_thread_pool();
  if (per_read == 0) {
    std::expected<std::vector<float>, Error> out;
    if (pool)
      pool->install([&] { out = resample_parallel(*resampler, samples, kChunk); });
    else
      out = resample(*resampler, samples);
    if (!out) return std::vector<float>{};
    return std::move(*out);
  }
  const auto length = resampler->output_length(samples.size());
  if (!length) return std::vector<float>{};
  auto out = large_vector<float>(*length);
  const std::size_t grain = std::clamp<std::size_t>(per_read / 8, 1, kChunk);
  for (std::size_t o0 = 0; o0 < out.size(); o0 += per_read) {
    if (!report_progress(progress, 0.0f)) return std::nullopt;
    const std::size_t o1 = std::min(out.size(), o0 + per_read);
    auto part = [&](std::size_t a, std::size_t b) {
      resample_block(*resampler, samples, out, o0 + a, o0 + b);
    };
    parallel_rows(o1 - o0, grain, true, part);
  }
  return out;
}

constexpr std::size_t kBands = kFrontendMelBands;
// Rounds of the flattening of a made stretch are capped; beyond them the
// network runs once over all frames.
constexpr std::size_t kMaxFlattenRounds = 32;

// Frames made outward from a cut of a run's stretch, so that every average
// the graph takes over the run lies between the whole input's floor and peak.
// `edge(i, b)` is the stretch's frame that a repetition with period
// kFrontendAverage would put at outward step i < kFrontendAverage: a window
// of that repetition always averages the same as the stretch's last whole
// window, `s`. The made frames first move that average in a straight line to
// the band's middle `mid` (the repetition shifted by mid - s), then flatten
// the repeated pattern onto the constant mid over `rounds` periods (each
// period moves every frame a 1/rounds share of the way, so a window strays
// from mid by at most the pattern's largest partial sum over rounds), and,
// with `with_range`, end in a period at the floor and one at the peak, which
// give the graph the whole input's floor and peak themselves. Between two
// constant periods a window averages between the two constants.
struct MadeStretch {
  std::size_t rounds = 0;
  bool with_range = false;
  std::size_t length() const { return kFrontendAverage * (1 + rounds + (with_range ? 2 : 0)); }
};

template <class Edge>
std::size_t rounds_needed(const Edge& edge, const FrontendRange& range) {
  std::size_t rounds = 1;
  for (std::size_t b = 0; b < kBands; ++b) {
    double s = 0.0;
    for (std::size_t i = 0; i < kFrontendAverage; ++i) s += edge(i, b);
    s /= double(kFrontendAverage);
    double partial = 0.0;
    double stray = 0.0;
    for (std::size_t i = 0; i < kFrontendAverage; ++i) {
      partial += s - edge(i, b);
      stray = std::max(stray, std::abs(partial));
    }
    // A window may stray a quarter of the band's range from its middle.
    const double allowed = double(kFrontendAverage) * (range.top[b] - range.floor[b]) / 4.0;
    if (stray <= 1e-9) continue;
    if (!(allowed > 0.0) || stray / allowed > double(kMaxFlattenRounds))
      return kMaxFlattenRounds + 1;
    rounds = std::max(rounds, static_cast<std::size_t>(std::ceil(stray / allowed)));
  }
  return rounds;
}

// Writes the made frames, outward step i at `out(i)` (64 values).
template <class Edge, class Out>
void make_stretch(const Edge& edge, const FrontendRange& range, const MadeStretch& made, Out out) {
  const std::size_t n = kFrontendAverage;
  for (std::size_t b = 0; b < kBands; ++b) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += edge(i, b);
    s /= double(n);
    const double mid = 0.5 * (range.floor[b] + range.top[b]);
    std::size_t step = 0;
    for (std::size_t i = 0; i < n; ++i) out(step++)[b] = static_cast<float>(edge(i, b) + mid - s);
    for (std::size_t r = 1; r <= made.rounds; ++r)
      for (std::size_t i = 0; i < n; ++i) {
        const double shifted = edge(i, b) + mid - s;
        const double value =
            r == made.rounds ? mid : shifted + double(r) * (mid - shifted) / double(made.rounds);
        out(step++)[b] = static_cast<float>(value);
      }
    if (!made.with_range) continue;
    for (std::size_t i = 0; i < n; ++i) out(step++)[b] = static_cast<float>(range.floor[b]);
    for (std::size_t i = 0; i < n; ++i) out(step++)[b] = static_cast<float>(range.top[b]);
  }
}

}  // namespace

std::expected<std::optional<std::vector<PosteriorRow>>, Error> run_frontend_net_in_runs(
    const NetModel& model, std::span<const float> mel, std::size_t net_frames,
    DetectProgress& progress) {
  using Result = std::expected<std::optional<std::vector<PosteriorRow>>, Error>;
  const std::size_t frames = mel.size() / kBands;
  auto whole = [&]() -> Result {
    if (!report_progress(progress, 0.0f)) return Result{std::nullopt};
    auto out = run_frontend_net(model, mel.first(frames * kBands));
    if (!out) return std::unexpected(std::move(out.error()));
    return Result{std::move(*out)};
  };
  if (net_frames == 0 || frames <= net_frames) return whole();
  const std::size_t run = std::max<std::size_t>(net_frames, 64);
  const FrontendRange range = frontend_range(mel.first(frames * kBands));
  // A graph given the whole input's range reads each run's stretch with its
  // context alone; one that makes the range from its frames reads frames
  // made beyond the cuts too.
  const bool given_range = reads_frontend_range(model);
  auto frame = [&](std::size_t t, std::size_t b) { return double(mel[t * kBands + b]); };

  // Where each run reads and how its edges are made, in order. A run whose
  // edge needs too many flattening rounds sends the whole signal through at
  // once; the runs before it are still made first, as their errors come
  // first.
  struct RunPlan {
    std::size_t begin = 0, end = 0, lo = 0, hi = 0;
    MadeStretch left, right;
  };
  const std::size_t runs = (frames + run - 1) / run;
  std::vector<RunPlan> plans;
  plans.reserve(runs);
  bool whole_after = false;
  for (std::size_t k = 0; k < runs; ++k) {
    RunPlan p;
    p.begin = k * run;
    p.end = std::min(frames, p.begin + run);
    p.lo = p.begin > kFrontendReach ? p.begin - kFrontendReach : 0;
    p.hi = std::min(frames, p.end + kFrontendReach);
    if (given_range) {
      plans.push_back(p);
      continue;
    }
    if (p.hi - p.lo < kFrontendAverage) {
      if (p.lo == 0)
        p.hi = kFrontendAverage;
      else
        p.lo = p.hi - kFrontendAverage;
    }
    // Outward from the start cut the repetition reads the stretch's first
    // frames backwards; from the end cut, its last frames forwards.
    const std::size_t lo = p.lo, hi = p.hi;
    auto left_edge = [&](std::size_t i, std::size_t b) {
      return frame(lo + kFrontendAverage - 1 - i, b);
    };
    auto right_edge = [&](std::size_t i, std::size_t b) {
      return frame(hi - kFrontendAverage + i, b);
    };
    if (lo > 0) p.left.rounds = rounds_needed(left_edge, range);
    if (hi < frames) p.right.rounds = rounds_needed(right_edge, range);
    if (p.left.rounds > kMaxFlattenRounds || p.right.rounds > kMaxFlattenRounds) {
      whole_after = true;
      break;
    }
    // The floor and the peak go beyond the end cut, or the start cut in the last run.
    (hi < frames ? p.right : p.left).with_range = true;
    plans.push_back(p);
  }

  // One run: its rows of posteriors, or why the network failed.
  auto run_one = [&](const RunPlan& p) -> std::expected<std::vector<PosteriorRow>, Error> {
    const std::size_t lo = p.lo, hi = p.hi;
    auto left_edge = [&](std::size_t i, std::size_t b) {
      return frame(lo + kFrontendAverage - 1 - i, b);
    };
    auto right_edge = [&](std::size_t i, std::size_t b) {
      return frame(hi - kFrontendAverage + i, b);
    };
    const std::size_t left_length = lo > 0 && !given_range ? p.left.length() : 0;
    const std::size_t right_length = hi < frames && !given_range ? p.right.length() : 0;
    const std::size_t rows = left_length + (hi - lo) + right_length;
    const auto first_rows = [&](std::vector<PosteriorRow>& out) {
      const auto first = out.begin() + static_cast<std::ptrdiff_t>(left_length + (p.begin - lo));
      return std::vector<PosteriorRow>(first, first + static_cast<std::ptrdiff_t>(p.end - p.begin));
    };
    if (rows == hi - lo) {
      // Nothing made at the cuts: the stretch is read where it lies.
      auto out = run_frontend_net(model, mel.subspan(lo * kBands, rows * kBands), range);
      if (!out) return std::unexpected(std::move(out.error()));
      if (out->size() != rows)
        return std::unexpected(make_error("frontend posteriors: short output"));
      return first_rows(*out);
    }
    std::vector<float> input(rows * kBands, 0.0f);
    std::copy(mel.begin() + static_cast<std::ptrdiff_t>(lo * kBands),
              mel.begin() + static_cast<std::ptrdiff_t>(hi * kBands),
              input.begin() + static_cast<std::ptrdiff_t>(left_length * kBands));
    auto row = [&](std::size_t r) { return input.data() + r * kBands; };
    if (left_length > 0)
      make_stretch(left_edge, range, p.left,
                   [&](std::size_t i) { return row(left_length - 1 - i); });
    if (right_length > 0)
      make_stretch(right_edge, range, p.right,
                   [&](std::size_t i) { return row(left_length + (hi - lo) + i); });
    auto out = run_frontend_net(model, input, range);
    if (!out) return std::unexpected(std::move(out.error()));
    if (out->size() != rows)
      return std::unexpected(make_error("frontend posteriors: short output"));
    return first_rows(*out);
  };

  // The runs are independent: a round of one run per pool thread goes at
  // once, the stop answer read for each of its runs (as many reads, with
  // the same values, as run by run) before the round; the rows join in
  // order.
  auto pool = analysis_thread_pool();
  const std::size_t per_round = std::max<std::size_t>(pool ? pool->thread_count() : 1, 1);
  std::vector<PosteriorRow> result;
  result.reserve(frames);
  std::vector<std::expected<std::vector<PosteriorRow>, Error>> made;
  for (std::size_t k0 = 0; k0 < plans.size(); k0 += per_round) {
    const std::size_t k1 = std::min(plans.size(), k0 + per_round);
    for (std::size_t k = k0; k < k1; ++k)
      if (!report_share(progress, 0.0f, 1.0f, k, runs)) return Result{std::nullopt};
    made.assign(k1 - k0, std::vector<PosteriorRow>{});
    parallel_rows(k1 - k0, 1, true, [&](std::size_t i0, std::size_t i1) {
      for (std::size_t i = i0; i < i1; ++i) made[i] = run_one(plans[k0 + i]);
    });
    for (auto& m : made) {
      if (!m) return std::unexpected(std::move(m.error()));
      result.insert(result.end(), m->begin(), m->end());
    }
  }
  if (whole_after) {
    if (!report_share(progress, 0.0f, 1.0f, plans.size(), runs)) return Result{std::nullopt};
    return whole();
  }
  return Result{std::move(result)};
}

MelFrontEnd MelFrontEnd::create(const MelConfig& config) {
  MelFrontEnd fe;
  fe.config = config;
  fe.window.resize(config.window_length);
  fill_hann_window(fe.window);
  const std::size_t s = config.mel_bands;
  const double delta = double(config.sample_rate) / double(config.fft_size);
  const double m_lo = hz_to_mel(config.min_hz);
  const double m_hi = hz_to_mel(config.max_hz);
  std::vector<double> f(s + 2);
  for (std::size_t i = 0; i < s + 2; ++i)
    f[i] = mel_to_hz(m_lo + double(i) * (m_hi - m_lo) / double(s + 1));
  fe.filters.resize(s);
  for (std::size_t b = 0; b < s; ++b) {
    double lo = f[b], mid = f[b + 1], hi = f[b + 2];
    double k0d = std::max(0.0, std::ceil(lo / delta));
    double k1d = std::max(0.0, std::floor(hi / delta));
    if (k1d < k0d) continue;
    auto k0 = static_cast<std::size_t>(k0d);
    auto k1 = static_cast<std::size_t>(k1d);
    MelFilter& filter = fe.filters[b];
    filter.first_bin = k0;
    for (std::size_t k = k0; k <= k1; ++k) {
      double x = double(k) * delta;
      double rise = (x - lo) / (mid - lo);
      double fall = (hi - x) / (hi - mid);
      double w = std::isnan(rise) ? fall : std::min(rise, fall);
      filter.weights.push_back(static_cast<float>(std::max(0.0, w)));
    }
  }
  return fe;
}

namespace {

// Frames whose sums after the transform run side by side, one in each lane.
constexpr std::size_t kMelLanes = 8;

// The sums of each frame after its transform, read from its squared
// magnitudes: the filters' sums in bin order (each plus the offset) and,
// with `with_powers`, the two band powers in bin order in double.
struct MelSums {
  const MelFrontEnd& fe;
  std::size_t top = 0;  // the last bin of the transform
  bool with_powers = false;
  std::size_t grid_bins = 0, band_first = 0, band_end = 0;

  // One frame: the filters' values (before the logarithm) to `row`.
  void frame(const float* power, float* row, double& band, double& below) const {
    if (with_powers) {
      // Each sum in bin order, as one chain.
      band = 0.0;
      below = 0.0;
      for (std::size_t k = 0; k < grid_bins; ++k) below += static_cast<double>(power[2 * k]);
      for (std::size_t k = band_first; k < band_end; ++k) band += static_cast<double>(power[2 * k]);
    }
    for (std::size_t b = 0; b < fe.filters.size(); ++b) {
      const MelFilter& filter = fe.filters[b];
      // The weights up to the top bin, added in order.
      const std::size_t count = filter_count(filter);
      const float* weights = filter.weights.data();
      const float* bins = power + (count > 0 ? filter.first_bin : 0);
      float p = 0.0f;
      for (std::size_t j = 0; j < count; ++j) p += weights[j] * bins[j];
      row[b] = p + fe.config.log_offset;
    }
  }

  std::size_t filter_count(const MelFilter& filter) const {
    return filter.first_bin > top ? 0 : std::min(filter.weights.size(), top + 1 - filter.first_bin);
  }
};

#ifdef NV_MEL_LANES

bool mel_lanes_available() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

// out[i] = x[i] * w[i] for i < n, eight at a time: each product the
// scalar one.
__attribute__((target("avx"))) void window_product_avx(const float* x, const float* w,
                                                       std::size_t n, float* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(w + i)));
  for (; i < n; ++i) out[i] = x[i] * w[i];
}

// rows[i * stride + k] for i < 8 and k < n (a multiple of 8) into
// lanes[k * 8 + i].
__attribute__((target("avx"))) void transpose_rows(const float* rows, std::size_t stride,
                                                   std::size_t n, float* lanes) {
  for (std::size_t k = 0; k < n; k += 8) {
    __m256 r[8];
    for (std::size_t i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(rows + i * stride + k);
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    float* out = lanes + k * 8;
    _mm256_storeu_ps(out + 0, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_storeu_ps(out + 32, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_storeu_ps(out + 40, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_storeu_ps(out + 48, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_storeu_ps(out + 56, _mm256_permute2f128_ps(u3, u7, 0x31));
  }
}

// MelSums::frame for eight frames at once, frame i's bin k at lanes[k * 8 + i]:
// each lane does that frame's operations in its order (a product and a sum
// per bin, each rounded as the single frame rounds it), the chains of the
// eight frames side by side. Filter b's value of frame i goes to
// sums[b * 8 + i], the band powers to band[i] and below[i].
__attribute__((target("avx"))) void mel_sums_lanes(const MelSums& m, const float* lanes,
                                                   float* sums, double* band, double* below) {
  if (m.with_powers) {
    __m256d below_lo = _mm256_setzero_pd(), below_hi = below_lo;
    __m256d band_lo = below_lo, band_hi = below_lo;
    for (std::size_t k = 0; k < m.grid_bins; ++k) {
      const __m256 v = _mm256_loadu_ps(lanes + 2 * k * 8);
      below_lo = _mm256_add_pd(below_lo, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
      below_hi = _mm256_add_pd(below_hi, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
    }
    for (std::size_t k = m.band_first; k < m.band_end; ++k) {
      const __m256 v = _mm256_loadu_ps(lanes + 2 * k * 8);
      band_lo = _mm256_add_pd(band_lo, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
      band_hi = _mm256_add_pd(band_hi, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
    }
    _mm256_storeu_pd(below, below_lo);
    _mm256_storeu_pd(below + 4, below_hi);
    _mm256_storeu_pd(band, band_lo);
    _mm256_storeu_pd(band + 4, band_hi);
  }
  const __m256 offset = _mm256_set1_ps(m.fe.config.log_offset);
  for (std::size_t b = 0; b < m.fe.filters.size(); ++b) {
    const MelFilter& filter = m.fe.filters[b];
    const std::size_t count = m.filter_count(filter);
    const float* weights = filter.weights.data();
    const float* bins = lanes + (count > 0 ? filter.first_bin * 8 : 0);
    __m256 p = _mm256_setzero_ps();
    for (std::size_t j = 0; j < count; ++j)
      p = _mm256_add_ps(p,
                        _mm256_mul_ps(_mm256_set1_ps(weights[j]), _mm256_loadu_ps(bins + 8 * j)));
    _mm256_storeu_ps(sums + 8 * b, _mm256_add_ps(p, offset));
  }
}

#endif

// The frames in blocks of `per_read` (0: all at once), the stop answer read
// (fraction done) before each block, after resampling in blocks of
// `resample_per_read` output samples (0: at once); nullopt when told to stop.
// With `powers`, the frames' FramePowers too, where they can be made.
std::optional<std::vector<float>> mel_frames(const MelFrontEnd& fe, std::span<const float> input,
                                             std::uint32_t sample_rate, std::size_t per_read,
                                             std::size_t resample_per_read,
                                             DetectProgress& progress,
                                             FramePowers* powers = nullptr) {
  const MelConfig& c = fe.config;
  // Samples already at the front end's rate are read in place.
  std::vector<float> resampled;
  if (sample_rate != c.sample_rate) {
    auto at = at_rate(input, sample_rate, c.sample_rate, resample_per_read, progress);
    if (!at) return std::nullopt;
    resampled = std::move(*at);
  }
  const std::span<const float> x = sample_rate == c.sample_rate ? input : resampled;
  const std::size_t len = x.size();
  const std::size_t hop = std::max<std::size_t>(c.hop, 1);
  const std::size_t frames = len / hop + 1;
  const std::size_t bands = fe.filters.size();
  auto out = large_vector<float>(frames * bands);
  const std::size_t half_window = c.window_length / 2;
  // Blocks between stop reads are split finer, so the pool still shares them.
  const std::size_t grain = c.parallel_frames == 0 ? frames
                            : per_read == 0
                                ? c.parallel_frames
                                : std::clamp<std::size_t>(per_read / 8, 1, c.parallel_frames);

  // The transform's tables are made once; each chunk works on a copy (the
  // tables shared, its buffer its own).
  const auto shared_plan = RealFft::create(c.fft_size);
  const std::size_t top = c.fft_size / 2;
  // The bins some filter reads: the only squared magnitudes formed.
  std::size_t power_bins = 0;
  for (const MelFilter& filter : fe.filters)
    if (!filter.weights.empty() && filter.first_bin <= top)
      power_bins =
          std::max(power_bins, std::min(filter.first_bin + filter.weights.size(), top + 1));
  // The half-size grid's bins under below_hz, when the frames' powers are
  // made: grid bin k is bin 2k here.
  const bool with_powers = powers != nullptr && sample_rate == c.sample_rate && c.fft_size >= 2 &&
                           c.fft_size % 2 == 0 && c.window_length <= c.fft_size / 2;
  const std::size_t grid_size = c.fft_size / 2;
  const double grid_hz = double(c.sample_rate) / double(grid_size);
  std::size_t grid_bins = 0;
  // The grid bins in [band_lo_hz, band_hi_hz): side by side, as the
  // frequency rises with the bin.
  std::size_t band_first = 0, band_end = 0;
  if (with_powers) {
    while (2 * grid_bins <= top && double(grid_bins) * grid_hz < c.below_hz) ++grid_bins;
    band_first = grid_bins;
    for (std::size_t k = 0; k < grid_bins; ++k) {
      const double hz = double(k) * grid_hz;
      if (hz >= c.band_lo_hz && hz < c.band_hi_hz) {
        band_first = std::min(band_first, k);
        band_end = k + 1;
      }
    }
    if (grid_bins > 0) power_bins = std::max(power_bins, 2 * (grid_bins - 1) + 1);
    *powers = FramePowers{c.sample_rate,
                          hop,
                          c.window_length,
                          grid_size,
                          c.band_lo_hz,
                          c.band_hi_hz,
                          c.below_hz,
                          std::vector<double>(frames, 0.0),
                          std::vector<double>(frames, 0.0)};
  }
  const MelSums sums{fe, top, with_powers, grid_bins, band_first, band_end};
  auto chunk = [&](std::size_t f0, std::size_t f1) {
    if (!shared_plan) return;
    std::optional<RealFft> plan(*shared_plan);
    std::vector<float> buffer(c.fft_size);
    std::vector<Complex> spectrum(plan->spectrum_size());
    const std::size_t points = std::min(c.window_length, c.fft_size);
    const std::size_t formed = std::min(power_bins, spectrum.size());
    // Frame f's squared magnitudes, the bins some sum reads, to `power`.
    auto frame_power = [&](std::size_t f, float* power) {
      // Point i reads sample f * hop - window/2 + i; the points before the
      // signal's start and from its end on stay 0.
      const std::size_t at = f * hop;
      const std::size_t lo = std::min(points, half_window > at ? half_window - at : 0);
      const std::size_t hi =
          std::clamp(len + half_window > at ? len + half_window - at : 0, lo, points);
      std::fill(buffer.begin(), buffer.begin() + lo, 0.0f);
      if (hi > lo) {
        const float* from = x.data() + (at + lo - half_window);
#ifdef NV_MEL_LANES
        if (mel_lanes_available()) {
          window_product_avx(from, fe.window.data() + lo, hi - lo, buffer.data() + lo);
        } else
#endif
        {
          for (std::size_t i = lo; i < hi; ++i) buffer[i] = from[i - lo] * fe.window[i];
        }
      }
      // Only the first `points` values are ever written: the rest stays 0.
      std::fill(buffer.begin() + hi, buffer.begin() + points, 0.0f);
      real_fft_forward(*plan, buffer, spectrum);
      for (std::size_t k = 0; k < formed; ++k) power[k] = std::norm(spectrum[k]);
    };
    double unused_band = 0.0, unused_below = 0.0;
    auto finish = [&](std::size_t f) {
      const std::span<float> row(out.data() + f * bands, bands);
      log_floats(row, row);
    };
    std::size_t f = f0;
#ifdef NV_MEL_LANES
    // Eight frames at a time: their transforms one by one, then their sums
    // side by side.
    if (f1 - f0 >= kMelLanes && mel_lanes_available()) {
      const std::size_t stride = (formed + kMelLanes - 1) / kMelLanes * kMelLanes;
      std::vector<float> rows(kMelLanes * stride, 0.0f);  // the padding stays 0
      std::vector<float> lanes(kMelLanes * stride);
      std::vector<float> values(kMelLanes * bands);
      std::array<double, kMelLanes> band{}, below{};
      for (; f1 - f >= kMelLanes; f += kMelLanes) {
        for (std::size_t i = 0; i < kMelLanes; ++i) frame_power(f + i, rows.data() + i * stride);
        transpose_rows(rows.data(), stride, stride, lanes.data());
        mel_sums_lanes(sums, lanes.data(), values.data(), band.data(), below.data());
        for (std::size_t i = 0; i < kMelLanes; ++i) {
          for (std::size_t b = 0; b < bands; ++b)
            out[(f + i) * bands + b] = values[b * kMelLanes + i];
          if (with_powers) {
            powers->band[f + i] = band[i];
            powers->below[f + i] = below[i];
          }
          finish(f + i);
        }
      }
    }
#endif
    std::vector<float> power(plan->spectrum_size());
    for (; f < f1; ++f) {
      frame_power(f, power.data());
      sums.frame(power.data(), out.data() + f * bands, with_powers ? powers->band[f] : unused_band,
                 with_powers ? powers->below[f] : unused_below);
      finish(f);
    }
  };
  const std::size_t block = per_read == 0 ? frames : per_read;
  for (std::size_t f0 = 0; f0 < frames; f0 += block) {
    if (per_read != 0 && !report_share(progress, 0.0f, 1.0f, f0, frames)) return std::nullopt;
    const std::size_t f1 = std::min(frames, f0 + block);
    auto part = [&](std::size_t a, std::size_t b) { chunk(f0 + a, f0 + b); };
    parallel_rows(f1 - f0, grain, c.parallel_frames != 0, part);
  }
  return out;
}

}  // namespace

std::vector<float> compute_mel_spectrogram(const MelFrontEnd& fe, std::span<const float> input,
                                           std::uint32_t sample_rate) {
  DetectProgress never_stops;
  return std::move(*mel_frames(fe, input, sample_rate, 0, 0, never_stops));
}

std::expected<FrontendFeatures, Error> compute_frontend_mel(const MelConfig& config) {
  MelFrontEnd fe = MelFrontEnd::create(config);
  auto model = load_frontend_net();
  if (!model) return std::unexpected(model.error());
  return FrontendFeatures{std::move(fe), std::move(*model)};
}

std::expected<std::optional<FrontendOutput>, Error> frontend_posteriors(
    const FrontendFeatures& features, std::span<const float> samples, std::uint32_t sample_rate,
    DetectProgress& progress) {
  // The mel frames take most of the time, the network runs the rest.
  DetectProgress mel_progress = part_progress(progress, 0.0f, 0.8f);
  DetectProgress net_progress = part_progress(progress, 0.8f, 1.0f);
  const MelConfig& c = features.front_end.config;
  FrontendOutput out;
  auto mel = mel_frames(features.front_end, samples, sample_rate, c.mel_frames_per_read,
                        c.resample_per_read, mel_progress, &out.powers);
  if (!mel) return std::optional<FrontendOutput>{};
  out.mel = std::move(*mel);
  auto posteriors = run_frontend_net_in_runs(features.model, out.mel, c.net_frames, net_progress);
  if (!posteriors) return std::unexpected(posteriors.error());
  if (!*posteriors) return std::optional<FrontendOutput>{};
  out.posteriors = std::move(**posteriors);
  out.frame_seconds =
      double(features.front_end.config.hop) / double(features.front_end.config.sample_rate);
  return std::optional<FrontendOutput>{std::move(out)};
}

std::expected<FrontendOutput, Error> frontend_posteriors(const FrontendFeatures& features,
                                                         std::span<const float> samples,
                                                         std::uint32_t sample_rate) {
  DetectProgress never_stops;
  auto out = frontend_posteriors(features, samples, sample_rate, never_stops);
  if (!out) return std::unexpected(std::move(out.error()));
  return std::move(**out);
}

}  // namespace nv
