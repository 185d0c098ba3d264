#include "render/harmonic/residual.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "math/analysis_pool.hpp"
#include "math/cubic.hpp"
#include "math/fft.hpp"
#include "math/signal.hpp"

namespace nv::render {

namespace {

constexpr std::size_t kMinFrame = 4;
constexpr std::size_t kMaxFrame = std::size_t{1} << 16;
// Output spans longer than this many grains are not placed further.
constexpr double kMaxGrains = 1e9;

float curve_at(const std::vector<float>& c, const DetectionData& d, std::uint64_t first, double x) {
  if (c.empty() || d.hop == 0) return 0.0f;
  double t =
      std::clamp(x / d.hop - static_cast<double>(first), 0.0, static_cast<double>(c.size() - 1));
  if (std::isnan(t)) t = 0.0;
  const auto i = static_cast<std::size_t>(t);
  const std::size_t j = std::min(i + 1, c.size() - 1);
  return c[i] + (c[j] - c[i]) * static_cast<float>(t - static_cast<double>(i));
}

}  // namespace

bool residual_formant_warp_applies(const RenderCurves& shifts, const HarmonicConfig& config) {
  const bool formant = std::any_of(shifts.formant_cents.begin(), shifts.formant_cents.end(),
                                   [](float v) { return v != 0.0f; });  // NaN counts
  return config.residual_formant_warp && formant;
}

std::size_t residual_frame_size(std::uint64_t frame) {
  std::size_t n = 1;
  while (n < frame && n < kMaxFrame) n <<= 1;
  return std::clamp(n, kMinFrame, kMaxFrame);
}

std::vector<float> notch_residual_harmonics(std::span<const float> residual,
                                            std::int64_t source_start, const VoicingProbe& voicing,
                                            const PsolaConfig& psola, const RenderCurves& shifts,
                                            const HarmonicConfig& config) {
  if (!voicing.analysis) return {residual.begin(), residual.end()};
  const DetectionData& d = *voicing.analysis;
  const std::size_t n = residual_frame_size(config.residual_warp_frame);
  const double g = 1.0 - std::pow(10.0, -config.residual_notch_db / 20.0);
  const double full = std::max(config.residual_notch_full_cents, 1e-9);
  const double width = config.residual_notch_width;
  return residual_frame_walk(residual, n, [&](std::int64_t v, const auto& spectrum) {
    const std::span<Complex> x = spectrum();
    const double p = static_cast<double>(source_start + v + static_cast<std::int64_t>(n / 2));
    const double u = std::abs(curve_at(shifts.pitch_cents, d, shifts.first_frame, p));
    const double strength = std::min(u / full, 1.0);
    if (!(strength > 0.0)) return false;
    const Voicing voiced = voiced_period_at(voicing, p, psola.analysis_min_f0, psola.min_f0);
    if (!voiced.voiced || !(voiced.period > 0.0)) return false;
    const auto gain = static_cast<float>(1.0 - strength * g);
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double h = static_cast<double>(k) * voiced.period / static_cast<double>(n);
      if (h >= 0.5 && std::abs(h - std::round(h)) < width) x[k] *= gain;
    }
    return true;
  });
}

namespace {

// The residual with its envelope warped by the formant curve, written over
// itself (when the warp applies).
void warp_formants_in_place(std::span<float> residual, std::int64_t source_start,
                            const RenderCurves& shifts, const DetectionData& detection,
                            const HarmonicConfig& config) {
  if (!residual_formant_warp_applies(shifts, config)) return;
  const std::size_t n = residual_frame_size(config.residual_warp_frame);
  const std::size_t bins = n / 2 + 1;
  const auto smooth =
      static_cast<std::size_t>(std::min<std::uint64_t>(config.residual_warp_smooth_bins, bins));
  std::vector<double> mag(bins), env(bins);
  residual_frame_walk_into(residual, residual, n, [&](std::int64_t v, const auto& spectrum) {
    const std::span<Complex> x = spectrum();
    const double p = static_cast<double>(source_start + v + static_cast<std::int64_t>(n / 2));
    const double s = curve_at(shifts.formant_cents, detection, shifts.first_frame, p);
    const double r = cents_to_ratio(s);
    if (!(std::abs(r - 1.0) >= 1e-9) || !std::isfinite(r)) return true;
    for (std::size_t k = 0; k < bins; ++k) mag[k] = std::abs(x[k]);
    for (std::size_t k = 0; k < bins; ++k) {
      const std::size_t a = k >= smooth ? k - smooth : 0;
      const std::size_t b = std::min(k + smooth, bins - 1);
      double sum = 0.0;
      for (std::size_t i = a; i <= b; ++i) sum += mag[i];
      env[k] = sum / static_cast<double>(b - a + 1) + 1e-20;
    }
    const double top = static_cast<double>(bins - 1);
    for (std::size_t k = 0; k < bins; ++k) {
      const double q = static_cast<double>(k) / r;
      const double fi = std::clamp(std::floor(q), 0.0, top);
      const auto i = static_cast<std::size_t>(fi);
      const std::size_t j = std::min(i + 1, bins - 1);
      const double f = std::clamp(q - fi, 0.0, 1.0);
      x[k] *= static_cast<float>((env[i] + f * (env[j] - env[i])) / env[k]);
    }
    return true;
  });
}

// cubic_sample_at(s, x) without its bounds tests where x is positive and all
// four neighbours lie inside s (the grains' usual case): there floor(x) is
// the truncation, the same value, and both take the one cubic_through;
// elsewhere the shared function.
float cubic_at(std::span<const float> s, double x) {
  constexpr double kExactBelow = 0x1p52;
  if (x > 0.0 && x < kExactBelow) {
    const auto i = static_cast<std::int64_t>(x);
    if (i >= 1 && static_cast<std::uint64_t>(i) + 2 < s.size()) {
      const float t = static_cast<float>(x - static_cast<double>(i));
      const float* p = s.data() + (i - 1);
      return cubic_through(p[0], p[1], p[2], p[3], t);
    }
  }
  return cubic_sample_at(s, x);
}

// The raised-cosine grains of the output span in order, each at output
// offset d reading the residual from source position s.
struct Grains {
  struct Grain {
    double d, s, lo, hi;
  };
  std::vector<Grain> grains;
  double l = 0.0;
  // A whole grain length puts every grain at a whole output offset (the
  // grains step by l from a whole output start), so the window is read at
  // whole offsets -l .. l only: those values are made once, the same values.
  bool whole = false;
  std::vector<float> table;

  float window_at(double offset) const {
    return static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * offset / l));
  }

  // Adds every grain reaching output samples [first, last] into `out`,
  // whose element 0 is output sample `first`, in grain order.
  // `source` holds the residual from residual sample `window_start` on.
  void place(std::span<const float> source, std::int64_t source_start, std::size_t first,
             std::size_t last, float* out, std::int64_t window_start = 0) const {
    // Positions are whole-residual ones; taking a whole number of samples
    // off them is exact, so the window reads the same positions.
    const double ws = static_cast<double>(window_start);
    const double f = static_cast<double>(first);
    const double z = static_cast<double>(last);
    for (const Grain& g : grains) {
      const double lo = std::max(g.lo, f);
      const double hi = std::min(g.hi, z);
      const bool tabulated = whole && g.d == std::floor(g.d);
      for (double i = lo; i <= hi; i += 1.0) {
        const float v =
            cubic_at(source, ((i - g.d) + (g.s - static_cast<double>(source_start))) - ws);
        const float win =
            tabulated ? table[static_cast<std::size_t>(i - g.d + l)] : window_at(i - g.d);
        out[static_cast<std::size_t>(i - f)] += v * win;
      }
    }
  }
};

// The grains of `output_length` samples from `output_start`; none when the
// grain length is zero, negative or not a number, or the span holds too many.
Grains plan_grains(const TimeMap& time_map, const DetectionData& detection,
                   std::int64_t output_start, std::size_t output_length,
                   const HarmonicConfig& config) {
  Grains g;
  const double l = static_cast<double>(detection.sample_rate) * config.residual_grain_seconds;
  if (!(l > 0.0) || !std::isfinite(l) || output_length == 0) return g;
  const double c = static_cast<double>(output_start);
  const double dd = static_cast<double>(output_length);
  if ((dd + 2.0 * l) / l > kMaxGrains) return g;
  g.l = l;
  for (double m = c - l; m < c + dd + l; m += l) {
    const double s = time_map_lookup(time_map.points, m, TimeMapDirection::output_to_source);
    const double d = m - c;
    g.grains.push_back(
        {d, s, std::max(std::ceil(d - l), 0.0), std::min(std::floor(d + l), dd - 1.0)});
  }
  constexpr double kMostTabulated = 1 << 20;
  g.whole = l == std::floor(l) && l <= kMostTabulated;
  if (g.whole) {
    g.table.resize(static_cast<std::size_t>(2.0 * l) + 1);
    for (std::size_t k = 0; k < g.table.size(); ++k)
      g.table[k] = g.window_at(static_cast<double>(k) - l);
  }
  return g;
}

// The output in pieces on the analysis pool: each piece adds the grains
// that reach it in the same order, so every sample gets the same sum.
constexpr std::size_t kPiece = 1 << 15;

std::vector<float> place_grains(std::span<const float> source, std::int64_t source_start,
                                const Grains& g, std::size_t output_length) {
  std::vector<float> out(output_length, 0.0f);
  if (g.grains.empty()) return out;
  const std::size_t pieces = (output_length + kPiece - 1) / kPiece;
  parallel_rows(pieces, 1, true, [&](std::size_t p0, std::size_t p1) {
    const std::size_t first = p0 * kPiece;
    g.place(source, source_start, first, std::min(output_length, p1 * kPiece) - 1,
            out.data() + first);
  });
  return out;
}

}  // namespace

std::vector<float> render_residual(std::span<const float> residual, std::int64_t source_start,
                                   const TimeMap& time_map, const RenderCurves& shifts,
                                   const DetectionData& detection, std::int64_t output_start,
                                   std::size_t output_length, const HarmonicConfig& config) {
  std::vector<float> warped;
  std::span<const float> source = residual;
  if (residual_formant_warp_applies(shifts, config)) {
    warped.assign(residual.begin(), residual.end());
    warp_formants_in_place(warped, source_start, shifts, detection, config);
    source = warped;
  }
  const Grains g = plan_grains(time_map, detection, output_start, output_length, config);
  return place_grains(source, source_start, g, output_length);
}

std::vector<float> render_residual(std::vector<float>&& residual, std::int64_t source_start,
                                   const TimeMap& time_map, const RenderCurves& shifts,
                                   const DetectionData& detection, std::int64_t output_start,
                                   std::size_t output_length, const HarmonicConfig& config) {
  std::vector<float> r = std::move(residual);
  warp_formants_in_place(r, source_start, shifts, detection, config);
  const Grains g = plan_grains(time_map, detection, output_start, output_length, config);
  // Output sample i goes to r[i + offset] once nothing later reads there.
  const std::int64_t offset = output_start - source_start;
  const std::size_t pieces = (output_length + kPiece - 1) / kPiece;
  bool fits = !g.grains.empty() && offset >= 0 &&
              static_cast<std::uint64_t>(offset) + output_length <= r.size();
  // The lowest residual index each piece and those after it read (the
  // cubic reads one sample before the one it starts from).
  std::vector<double> reads(pieces, std::numeric_limits<double>::infinity());
  for (std::size_t p = 0; fits && p < pieces; ++p) {
    const double first = static_cast<double>(p * kPiece);
    const double last = static_cast<double>(std::min(output_length, (p + 1) * kPiece)) - 1.0;
    for (const Grains::Grain& grain : g.grains) {
      const double lo = std::max(grain.lo, first);
      if (lo > std::min(grain.hi, last)) continue;
      const double x = (lo - grain.d) + (grain.s - static_cast<double>(source_start));
      if (!std::isfinite(x)) fits = false;
      reads[p] = std::min(reads[p], std::floor(x) - 1.0);
    }
  }
  if (!fits) return place_grains(r, source_start, g, output_length);
  for (std::size_t p = pieces - 1; p-- > 0;) reads[p] = std::min(reads[p], reads[p + 1]);

  // Pieces are made a batch at a time into their own buffers; a made piece
  // is written into place once no piece still to be made reads where it
  // goes. The batch is fixed, so the work does not depend on the pool.
  constexpr std::size_t kBatch = 16;
  struct Made {
    std::size_t piece;
    std::vector<float> samples;
  };
  std::vector<Made> waiting;
  const auto write = [&](const Made& m) {
    std::copy(m.samples.begin(), m.samples.end(),
              r.begin() + offset + static_cast<std::ptrdiff_t>(m.piece * kPiece));
  };
  const auto flush = [&](double below) {
    std::erase_if(waiting, [&](const Made& m) {
      const double end =
          static_cast<double>(offset) + static_cast<double>(m.piece * kPiece + m.samples.size());
      if (!(end <= below)) return false;
      write(m);
      return true;
    });
  };
  for (std::size_t b = 0; b < pieces; b += kBatch) {
    flush(reads[b]);
    const std::size_t count = std::min(kBatch, pieces - b);
    std::vector<Made> batch(count);
    parallel_rows(count, 1, true, [&](std::size_t q0, std::size_t q1) {
      for (std::size_t q = q0; q < q1; ++q) {
        const std::size_t p = b + q;
        const std::size_t first = p * kPiece;
        const std::size_t last = std::min(output_length, (p + 1) * kPiece) - 1;
        batch[q].piece = p;
        batch[q].samples.assign(last - first + 1, 0.0f);
        g.place(r, source_start, first, last, batch[q].samples.data());
      }
    });
    for (Made& m : batch) waiting.push_back(std::move(m));
  }
  for (const Made& m : waiting) write(m);
  if (offset > 0)
    std::copy(r.begin() + offset, r.begin() + offset + static_cast<std::ptrdiff_t>(output_length),
              r.begin());
  r.resize(output_length);
  return r;
}

struct ResidualPieces::State {
  std::int64_t source_start = 0;
  std::int64_t residual_length = 0;
  std::size_t output_length = 0;
  Grains grains;
  bool usable = true;
  // The lowest and highest residual sample each piece reads (the cubic
  // reads one before and two after the one it starts from); the lowest of
  // each piece and those after it.
  std::vector<double> low, high, low_after;
  std::size_t next = 0;  // the first piece not made
};

ResidualPieces::ResidualPieces(std::int64_t source_start, std::size_t residual_length,
                               const TimeMap& time_map, const DetectionData& detection,
                               std::int64_t output_start, std::size_t output_length,
                               const HarmonicConfig& config)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.source_start = source_start;
  st.residual_length = static_cast<std::int64_t>(residual_length);
  st.output_length = output_length;
  st.grains = plan_grains(time_map, detection, output_start, output_length, config);
  const std::size_t pieces = (output_length + kPiece - 1) / kPiece;
  const double inf = std::numeric_limits<double>::infinity();
  st.low.assign(pieces, inf);
  st.high.assign(pieces, -inf);
  for (std::size_t p = 0; p < pieces; ++p) {
    const double first = static_cast<double>(p * kPiece);
    const double last = static_cast<double>(std::min(output_length, (p + 1) * kPiece)) - 1.0;
    for (const Grains::Grain& grain : st.grains.grains) {
      const double lo = std::max(grain.lo, first);
      const double hi = std::min(grain.hi, last);
      if (lo > hi) continue;
      const double offset = grain.s - static_cast<double>(source_start);
      const double x0 = (lo - grain.d) + offset, x1 = (hi - grain.d) + offset;
      if (!std::isfinite(x0) || !std::isfinite(x1)) st.usable = false;
      st.low[p] = std::min(st.low[p], std::floor(x0) - 1.0);
      st.high[p] = std::max(st.high[p], std::floor(x1) + 2.0);
    }
  }
  st.low_after = st.low;
  for (std::size_t p = pieces; p-- > 1;)
    st.low_after[p - 1] = std::min(st.low_after[p - 1], st.low_after[p]);
}

ResidualPieces::ResidualPieces(ResidualPieces&&) noexcept = default;
ResidualPieces::~ResidualPieces() = default;

bool ResidualPieces::usable() const {
  return state_->usable;
}

bool ResidualPieces::done() const {
  return state_->next >= state_->low.size();
}

std::int64_t ResidualPieces::reads_from() const {
  const State& st = *state_;
  if (done()) return st.residual_length;
  const double low = st.low_after[st.next];
  if (!(low < static_cast<double>(st.residual_length))) return st.residual_length;
  return low > 0.0 ? static_cast<std::int64_t>(low) : 0;
}

std::vector<ResidualPieces::Piece> ResidualPieces::make(std::span<const float> window,
                                                        std::int64_t window_start,
                                                        std::int64_t final_to) {
  State& st = *state_;
  const bool all = final_to >= st.residual_length;
  std::size_t end = st.next;
  while (end < st.low.size() && (all || st.high[end] < static_cast<double>(final_to))) ++end;
  // A batch of one piece for each of the pool's threads (up to 16) keeps
  // them busy; a larger one holds more of the residual and of the pieces
  // waiting for the output. It does not change a sample.
  constexpr std::size_t kMostBatch = 16;
  const auto pool = analysis_thread_pool();
  const std::size_t least_batch =
      std::clamp<std::size_t>(pool ? pool->thread_count() : 1, 1, kMostBatch);
  if (!all && end - st.next < least_batch) return {};
  std::vector<Piece> made(end - st.next);
  parallel_rows(made.size(), 1, true, [&](std::size_t q0, std::size_t q1) {
    for (std::size_t q = q0; q < q1; ++q) {
      const std::size_t p = st.next + q;
      const std::size_t first = p * kPiece;
      const std::size_t last = std::min(st.output_length, (p + 1) * kPiece) - 1;
      made[q].first = first;
      made[q].samples.assign(last - first + 1, 0.0f);
      if (!st.grains.grains.empty())
        st.grains.place(window, st.source_start, first, last, made[q].samples.data(), window_start);
    }
  });
  st.next = end;
  return made;
}

}  // namespace nv::render
