#pragma once
// Signal primitives of the resampling engine, shared with PSOLA: the
// Kaiser-windowed sinc table and interpolation, the per-sample maps of a
// region (source position, ratio, read position), the mapping between source
// and read positions, and the correlation measures that place grains and
// events.
//
// Positions are in samples of the source channel. A read position is a
// position on the intermediate signal the grain walk builds and the final
// resampling reads.
//
// Thread safety: pure functions over borrowed inputs. `sinc_sample_at`,
// `interpolate_mapping` and `sinc_sample_cut` are real-time safe;
// `best_correlation_lag` spreads its lags over the analysis pool when the
// caller runs inside it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/music/sample_span.hpp"
#include "render/common/pitch_marks.hpp"
#include "render/common/time_map.hpp"

namespace nv::render {

// Kaiser window values for distances 0 … half width (at least 3 entries),
// and the half width W (at least 1): taps run from 1 - W to W.
struct SincWindowTable {
  std::vector<double> values;
  std::uint64_t half_width = 1;
};

// Largest table and half width the engines build; larger requests are held
// to these (a request of 2^64 entries would never finish).
inline constexpr std::uint64_t kMaxSincTableSize = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxSincHalfWidth = 4096;

// I0(beta * sqrt(1 - f^2)) / I0(beta) at f = i / N, N = max(table_size, 2).
// The window of `table` at distance ratio u in [0, 1): linear between its
// entries.
inline double sinc_window_at(const SincWindowTable& table, double u) {
  const std::vector<double>& values = table.values;
  const double pos = u * static_cast<double>(values.size() - 1);
  const auto i = static_cast<std::size_t>(pos);
  const std::size_t j = std::min(i + 1, values.size() - 1);
  const double t = pos - static_cast<double>(i);
  return values[i] + (values[j] - values[i]) * t;
}

SincWindowTable build_sinc_window_table(std::uint64_t half_width, double beta,
                                        std::uint64_t table_size);

// The windowed-sinc value of `samples` at fractional `position`, normalised
// by the sum of the tap weights. At an integer position the sample itself
// (0 outside). Taps outside the samples read 0 but count in the norm.
double sinc_sample_at(std::span<const float> samples, double position,
                      const SincWindowTable& table);

// The same interpolation with a cut-off factor c in [0.001, 1] (the sinc
// stretched by 1/c, for reading at a ratio above 1). With c = 1 and an
// integer position the sample itself.
double sinc_sample_cut(std::span<const double> samples, double position, double cutoff,
                       const SincWindowTable& table);

// A borrowed slice of the source and the source index of its first sample;
// reads outside the slice give 0.
struct SourceView {
  std::span<const float> samples;
  std::int64_t first = 0;
  double at(std::int64_t index) const {
    const std::int64_t i = index - first;
    return i >= 0 && i < static_cast<std::int64_t>(samples.size())
               ? static_cast<double>(samples[static_cast<std::size_t>(i)])
               : 0.0;
  }
};

// A region's pitch change in cents, one value per analysis frame, and the
// frame of its first value.
struct ShiftCurve {
  std::span<const float> cents;
  std::uint64_t first_frame = 0;
};

// One entry per output sample of a span.
struct RegionMaps {
  std::vector<double> source_positions;
  std::vector<double> ratios;          // above 1 raises the pitch
  std::vector<double> read_positions;  // read[i] = read[i - 1] + ratio[i - 1]
};

// The cents of the curve at a source position: frame position/hop - first
// frame, clamped to the curve, linear between frames; 0 for an empty curve
// and where the curve holds no number.
double shift_curve_at(const ShiftCurve& curve, double hop, double source_position);

// Maps of output samples first … first + count - 1. `probe` gives the rate,
// the hop and the sibilant ranges, near which the ratio falls back to 1
// over a raised-cosine ramp of `sibilant_ramp_seconds`.
RegionMaps build_region_maps(const VoicingProbe& probe, std::span<const TimeMapPoint> time_map,
                             const ShiftCurve& shift, std::int64_t first, std::size_t count,
                             double sibilant_ramp_seconds);

// Piecewise-linear lookup over ascending keys, slope 1 beyond the ends; x
// itself without keys.
double interpolate_mapping(std::span<const double> keys, std::span<const double> values, double x);
inline double source_to_read(const RegionMaps& maps, double x) {
  return interpolate_mapping(maps.source_positions, maps.read_positions, x);
}
inline double read_to_source(const RegionMaps& maps, double x) {
  return interpolate_mapping(maps.read_positions, maps.source_positions, x);
}

// The normalised correlation of each voiced mark's period with the next
// mark's (0 for the last mark and where the next mark is unvoiced).
std::vector<double> mark_periodicity(std::span<const float> samples,
                                     std::span<const PitchMark> marks);

struct LagCorrelation {
  std::int64_t lag = 0;
  double correlation = -std::numeric_limits<double>::infinity();
};

// The lag in [lowest, highest] whose shifted window centre ± half correlates
// best with the unshifted one (the first on ties; none finite: the lowest
// lag and -inf).
LagCorrelation best_correlation_lag(const SourceView& view, std::int64_t centre, std::int64_t half,
                                    std::int64_t lowest, std::int64_t highest);

// The similarity score of the signal around `centre` with itself shifted by
// a lag in [lowest, highest]: the best normalised correlation of
// `best_correlation_lag` (-inf when none is finite).
double resample_block(const SourceView& view, std::int64_t centre, std::int64_t half,
                      std::int64_t lowest, std::int64_t highest);

// The sums of a normalised correlation of two runs.
struct CorrelationSums {
  double xy = 0.0;
  double xx = 0.0;
  double yy = 0.0;

  void add(double x, double y) {
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  // xy / sqrt(xx yy); 0 when either run has no energy.
  double value() const {
    if (!(xx > 0.0) || !(yy > 0.0)) return 0.0;
    return xy / std::sqrt(xx * yy);
  }
};

// The normalised correlation of samples[a, a + length) with samples[b, b +
// length), xy / sqrt(xx yy); 0 when either run has no energy. Both runs lie
// inside `samples`.
double run_correlation(std::span<const float> samples, std::int64_t a, std::int64_t b,
                       std::int64_t length);

// The normalised correlation of samples[c, c + L) with samples[c - L, c),
// c and L the position and the period rounded; 0 when L < 2, a window
// leaves the samples or has no energy.
double period_similarity(std::span<const float> samples, double position, double period);

// nearest(x): halves away from zero; NaN gives 0, infinities saturate.
std::int64_t nearest_index(double x);

}  // namespace nv::render
