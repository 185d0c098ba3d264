/*
 * Pulls the harmonic levels of a PSOLA-rendered region toward targets derived from the source,
 * using short FIR filters that change along the output. The source stretch behind the region is
 * analysed into harmonic frames. Each frame is mapped to an output position, the rendering's
 * harmonics are measured there, and the differences to the targets become gain points over
 * frequency. Each set of points is designed into a kernel, and filtered minus unfiltered signal is
 * added under a triangular weight that crossfades with the neighbouring frames. Measuring and
 * filtering both read the untouched rendering, so no frame's correction feeds into another's.
 */
#include "render/psola/psola_correction.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "math/fft.hpp"
#include "math/signal.hpp"
#include "render/harmonic/harmonic_analysis.hpp"
#include "render/harmonic/partial_amplitude.hpp"

namespace nv::render {

namespace {

// Shifts are read within four octaves either way, as the PSOLA engine reads
// them.
constexpr double kMaxShiftCents = 4800.0;

double cents_at(std::span<const float> curve, std::uint64_t first, double hop, double pos) {
  // No curve means no shift, and a NaN value reads as 0 cents as well.
  if (curve.empty()) return 0.0;
  const double v = curve_value_at(curve, first, hop, pos);
  return std::isnan(v) ? 0.0 : std::clamp(v, -kMaxShiftCents, kMaxShiftCents);
}

// Rounds halves away from zero; saturates, NaN gives 0.
std::int64_t round_index(double v) {
  if (std::isnan(v)) return 0;
  // The clamp keeps the value inside the 64-bit range (about 9.22e18), beyond which the cast is
  // undefined.
  return static_cast<std::int64_t>(std::round(std::clamp(v, -9.0e18, 9.0e18)));
}

// Clamps before the cast, so infinities land on a bound and NaN on `lo`. The cast truncates, so
// callers apply ceil or floor first.
std::int64_t clamp_index(double v, std::int64_t lo, std::int64_t hi) {
  if (std::isnan(v)) return lo;
  return static_cast<std::int64_t>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

// The gain of the pairs at `hz`: flat outside them, linear in ln f between.
double gain_at(std::span<const CorrectionGain> gains, double hz) {
  // Needs at least one pair, in ascending frequency. These two returns also guarantee that the
  // search below ends strictly inside the list, so both `it` and `it - 1` can be read.
  if (hz <= gains.front().hz) return gains.front().db;
  if (hz >= gains.back().hz) return gains.back().db;
  const auto it = std::upper_bound(gains.begin(), gains.end(), hz,
                                   [](double f, const CorrectionGain& g) { return f < g.hz; });
  const CorrectionGain& hi = *it;
  const CorrectionGain& lo = *(it - 1);
  // Between 200 Hz at 0 dB and 400 Hz at 6 dB, 283 Hz gives t of about 0.5 and so 3 dB. Bin 0
  // takes the early return above when the first pair lies above 0 Hz, which keeps log(0) out.
  const double t = std::log(hz / lo.hz) / std::log(hi.hz / lo.hz);
  return lo.db + (hi.db - lo.db) * (std::isfinite(t) ? t : 0.0);
}

bool positive(double v) {
  return std::isfinite(v) && v > 0.0;
}

}  // namespace

namespace {

// The part of the measuring window w_k = 0.5 + 0.5 cos(k pi / (half + 1))
// that meets the samples around `centre` (k from `lo` on), into `window`.
struct MeasureWindow {
  // The k of `values[0]`; `values[i]` belongs to k = lo + i.
  std::int64_t lo = 0;
  std::vector<double> values;
  double sum = 1.0;  // over every k in -half .. half: exactly half + 1
};

void fill_measure_window(std::int64_t n, std::int64_t centre, std::int64_t half,
                         MeasureWindow& window) {
  // Clips k so that centre + k stays in [0, n - 1]: with n = 1000, centre = 10 and half = 50, k
  // runs from -10 to 50. A centre too far outside the signal leaves `values` empty. The sum stays
  // that of the full window even when it is clipped.
  window.lo = std::max(-half, -centre);
  const std::int64_t hi = std::min(half, n - 1 - centre);
  window.values.clear();
  window.sum = static_cast<double>(half) + 1.0;
  const double step = std::numbers::pi / (static_cast<double>(half) + 1.0);
  for (std::int64_t k = window.lo; k <= hi; ++k)
    window.values.push_back(0.5 + 0.5 * std::cos(static_cast<double>(k) * step));
}

double harmonic_level_db(std::span<const float> x, std::int64_t centre, const MeasureWindow& window,
                         double omega) {
  // No overlap with the signal reads as -600 dB, the same floor as at the end, and returns before
  // a pointer outside the samples is formed.
  if (window.values.empty()) return 20.0 * std::log10(1e-30);
  std::complex<double> acc{0.0, 0.0};
  // The phasor e^(-i omega k), advanced by rotation from k = lo.
  const std::complex<double> turn = std::polar(1.0, -omega);
  std::complex<double> phasor = std::polar(1.0, -omega * static_cast<double>(window.lo));
  const float* base = x.data() + (centre + window.lo);
  for (std::size_t i = 0; i < window.values.size(); ++i) {
    acc += (window.values[i] * static_cast<double>(base[i])) * phasor;
    phasor *= turn;
  }
  // A real sinusoid puts half its amplitude at +omega, hence the factor 2: with the full window
  // inside the signal, a steady sine of amplitude 0.5 reads about -6 dB. The floor avoids
  // log10(0).
  return 20.0 * std::log10(std::max(2.0 * std::abs(acc) / window.sum, 1e-30));
}

}  // namespace

double measure_harmonic_db(std::span<const float> x, std::int64_t centre, std::int64_t half,
                           double omega) {
  // A negative half would make the window's step and sum meaningless, and the upper bound keeps
  // the index arithmetic far from overflow.
  half = std::clamp<std::int64_t>(half, 0, std::int64_t{1} << 40);
  MeasureWindow window;
  fill_measure_window(static_cast<std::int64_t>(x.size()), centre, half, window);
  return harmonic_level_db(x, centre, window, omega);
}

namespace {

// The transform plan and buffers of the kernel design, made once per call.
struct KernelDesign {
  RealFft plan;
  std::vector<Complex> bins;
  std::vector<float> impulse;
};

// Gives nothing when no plan can be made for the size; both callers then leave their output
// uncorrected.
std::optional<KernelDesign> make_kernel_design(const CorrectionFilterSize& size) {
  auto plan = RealFft::create(size.fft_size);
  if (!plan) return std::nullopt;
  return KernelDesign{std::move(*plan), std::vector<Complex>(size.fft_size / 2 + 1),
                      std::vector<float>(size.fft_size)};
}

void design_kernel(KernelDesign& design, std::span<const CorrectionGain> gains, double rate,
                   const CorrectionFilterSize& size, std::span<float> kernel) {
  const std::size_t n = size.fft_size;
  const double bin_hz = rate / static_cast<double>(n);
  for (std::size_t k = 0; k < design.bins.size(); ++k)
    design.bins[k] = Complex{
        static_cast<float>(std::pow(10.0, gain_at(gains, static_cast<double>(k) * bin_hz) / 20.0)),
        0.0f};
  // The bins are real, so the impulse is symmetric about index 0, with its negative times wrapped
  // to the end of the buffer.
  real_fft_inverse(design.plan, design.bins, design.impulse);
  const std::size_t a = (size.taps - 1) / 2;
  // Unwraps the impulse so that its centre lands on tap a, and tapers it. With 5 taps and n = 16,
  // a is 2 and taps 0 to 4 read indices 14, 15, 0, 1, 2. Adding n before subtracting a keeps the
  // unsigned index from wrapping.
  for (std::size_t l = 0; l < size.taps; ++l) {
    const double d = static_cast<double>(l) - static_cast<double>(a);
    const double w = 0.5 + 0.5 * std::cos(d * std::numbers::pi / static_cast<double>(a + 1));
    kernel[l] = static_cast<float>(w * design.impulse[(l + n - a) % n]);
  }
}

}  // namespace

void correction_kernel(std::span<const CorrectionGain> gains, double rate,
                       const CorrectionFilterSize& size, std::span<float> kernel) {
  // Designs a single kernel with its own plan; on failure `kernel` is left as it was.
  auto design = make_kernel_design(size);
  if (!design || gains.empty() || kernel.size() < size.taps) return;
  design_kernel(*design, gains, rate, size, kernel);
}

std::vector<float> apply_psola_correction(std::span<const float> rendered,
                                          std::span<const float> source, const VoicingProbe& probe,
                                          std::span<const TimeMapPoint> time_map,
                                          const RenderCurves& curves, std::int64_t start,
                                          const PsolaConfig& psola, const RenderConfig& config,
                                          const PsolaCorrectionConfig& correction) {
  // The early returns below hand back this copy unchanged.
  std::vector<float> out(rendered.begin(), rendered.end());
  if (rendered.empty() || source.empty() || !probe.analysis || probe.analysis->hop == 0 ||
      probe.analysis->sample_rate == 0)
    return out;
  const double rate = probe.analysis->sample_rate;
  const double hop = probe.analysis->hop;
  if (psola_correction_settings_error(correction, rate)) return out;
  const auto filter = correction_filter_size(correction, rate);
  if (!filter) return out;

  // The amplitude rule is replaced in a local copy, which the analysis and the target levels then
  // share.
  HarmonicConfig harmonic = config.harmonic;
  harmonic.amplitude_rule = correction.rule;
  const auto len = static_cast<std::int64_t>(rendered.size());
  const double len_d = static_cast<double>(len);
  const double start_d = static_cast<double>(start);
  auto to_source = [&](double z) {
    return time_map_lookup(time_map, z, TimeMapDirection::output_to_source);
  };
  auto to_output = [&](double s) {
    return time_map_lookup(time_map, s, TimeMapDirection::source_to_output);
  };

  // The source stretch the region maps to, widened by the analysis margin.
  const double s0 = to_source(start_d);
  const double s1 = to_source(start_d + len_d);
  // The margin is the analysis window at the lowest pitch: 4 periods at 50 Hz and 48000 Hz make
  // 3840 samples.
  const double margin = positive(harmonic.min_f0) && positive(harmonic.window_periods)
                            ? harmonic.window_periods * rate / harmonic.min_f0
                            : 0.0;
  const double src_len = static_cast<double>(source.size());
  const double span_start = std::clamp(std::min(s0, s1) - margin, 0.0, src_len);
  const double span_end = std::clamp(std::max(s0, s1) + margin, 0.0, src_len);
  // Written negated so that a NaN bound also stops here.
  if (!(span_end > span_start)) return out;
  std::vector<HarmonicFrame> analysis =
      analyze_harmonics(source, probe, span_start, span_end, psola, harmonic);
  if (analysis.empty()) return out;

  // Output positions and reaches of every frame.
  const std::size_t count = analysis.size();
  // Runs parallel to `analysis`, with positions relative to the region start. All positions are
  // filled first because a frame's left reach needs its predecessor's.
  std::vector<CorrectionFrame> frames(count);
  for (std::size_t t = 0; t < count; ++t)
    frames[t].output_position = to_output(analysis[t].position) - start_d;
  // Divided by a pitch, this is the largest distance in samples at which two frames count as
  // connected. `near` takes the earlier frame's pitch, so both frames of a pair reach the same
  // answer.
  const double gap = harmonic.hop_periods * harmonic.max_frame_gap_hops * rate;
  auto near = [&](std::size_t a, std::size_t b) {
    return analysis[b].position - analysis[a].position <= gap / analysis[a].f0;
  };
  const double top_hz = std::min(harmonic.max_harmonic_hz, harmonic.nyquist_share * rate / 2.0);
  bool any = false;
  MeasureWindow window;  // refilled per frame
  for (std::size_t t = 0; t < count; ++t) {
    const HarmonicFrame& frame = analysis[t];
    CorrectionFrame& cf = frames[t];
    const double op = cf.output_position;
    if (!positive(frame.f0) || !std::isfinite(op)) continue;
    // The fade length on a side without a connected neighbour: 2 periods at 200 Hz and 48000 Hz
    // make 480 samples.
    const double reach = correction.crossfade_periods * rate / frame.f0;
    cf.left = reach;
    cf.right = reach;
    // Toward a connected neighbour the reach is the distance between the two, so their weights sum
    // to one. For frames at 100 and 300, sample 150 gets 0.75 and 0.25.
    if (t > 0 && near(t - 1, t)) cf.left = op - frames[t - 1].output_position;
    if (t + 1 < count && near(t, t + 1))
      cf.right = to_output(analysis[t + 1].position) - start_d - op;
    // The reaches are divisors in the weight, so frames mapped to the same output position must
    // not give 0.
    cf.left = std::isnan(cf.left) ? 1.0 : std::max(cf.left, 1.0);
    cf.right = std::isnan(cf.right) ? 1.0 : std::max(cf.right, 1.0);
    const double g = cents_at(curves.pitch_cents, curves.first_frame, hop, frame.position);
    // Skips frames whose triangle misses the region or whose pitch shift is below the bypass
    // limit, whatever their formant shift. The reaches of its neighbours still end at a skipped
    // frame, so their correction fades out toward it.
    if (!(op + cf.right >= 0.0 && op - cf.left <= len_d &&
          std::abs(g) >= correction.bypass_below_cents))
      continue;
    const double q =
        cents_to_ratio(cents_at(curves.formant_cents, curves.first_frame, hop, frame.position));
    const double f_out = frame.f0 * cents_to_ratio(g);
    // Counts the output harmonics up to `top_hz`: 16000 Hz over 300 Hz gives 53. The cap at 1e6
    // keeps the cast in range.
    const double fit = std::floor(top_hz / f_out);
    const std::size_t p =
        fit >= 1.0 ? std::min(frame.amps.size(), static_cast<std::size_t>(std::min(fit, 1e6))) : 0;
    if (p == 0) continue;
    // Half the window in samples, taken at the output pitch because the rendering is what gets
    // measured: 4 periods at 240 Hz and 48000 Hz give 400.
    const std::int64_t half = std::clamp<std::int64_t>(
        round_index(correction.analysis_periods * rate / f_out * 0.5), 2, std::int64_t{1} << 40);
    const std::int64_t c = round_index(op);
    fill_measure_window(len, c, half, window);
    std::vector<CorrectionGain> gains;
    gains.reserve(p);
    for (std::size_t j = 1; j <= p; ++j) {
      const double hz = static_cast<double>(j) * f_out;
      const double measured =
          harmonic_level_db(rendered, c, window, 2.0 * std::numbers::pi * hz / rate);
      const double target = partial_amplitude(frame, j, f_out, q, harmonic);
      double gain = 0.0;
      // A harmonic too quiet to measure, or without a finite target, keeps 0 dB. It still gets a
      // point, so the gain curve passes through 0 dB there instead of bridging its neighbours.
      // With a 12 dB limit, a target of -20 against a measured -50 gives +12, not +30.
      if (measured >= correction.min_measured_db && std::isfinite(target))
        gain = std::clamp(target - measured, -correction.max_gain_db, correction.max_gain_db);
      gains.push_back({hz, gain});
    }
    // A frame whose every gain is 0 dB filters nothing.
    if (std::all_of(gains.begin(), gains.end(),
                    [](const CorrectionGain& x) { return x.db == 0.0; }))
      continue;
    cf.gains = std::move(gains);
    any = true;
  }
  if (!any) return out;

  // Samples inside sibilant ranges are never changed.
  std::vector<bool> masked(rendered.size(), false);
  for (const SampleSpan& r : probe.sibilants) {
    const std::int64_t a = std::clamp<std::int64_t>(
        round_index(to_output(static_cast<double>(r.start))) - start, 0, len);
    const std::int64_t b = std::clamp<std::int64_t>(
        round_index(to_output(static_cast<double>(r.end))) - start, 0, len);
    // The mask blocks only writes; kernels centred on nearby samples still read the masked ones.
    for (std::int64_t m = a; m < b; ++m) masked[static_cast<std::size_t>(m)] = true;
  }

  // Every frame filters the uncorrected region; the weighted differences add.
  const std::size_t taps = filter->taps;
  const auto a = static_cast<std::int64_t>((taps - 1) / 2);
  auto design = make_kernel_design(*filter);
  if (!design) return out;
  std::vector<float> kernel(taps);
  for (const CorrectionFrame& cf : frames) {
    if (!cf.gains) continue;
    design_kernel(*design, *cf.gains, rate, *filter, kernel);
    const double op = cf.output_position;
    const std::int64_t from = clamp_index(std::ceil(op - cf.left), 0, len);
    // The added 1 makes the end exclusive, so the last sample within reach is included.
    const std::int64_t to = clamp_index(std::floor(op + cf.right) + 1.0, 0, len);
    for (std::int64_t m = from; m < to; ++m) {
      const double md = static_cast<double>(m);
      const double weight = md < op ? 1.0 - (op - md) / cf.left : 1.0 - (md - op) / cf.right;
      if (!(weight > 0.0) || masked[static_cast<std::size_t>(m)]) continue;
      // Tap a sits on sample m, so the filter adds no delay. Taps that fall outside the region are
      // skipped, which treats the surroundings as silence.
      const std::int64_t first = m - a;
      const std::int64_t lo = std::max<std::int64_t>(0, -first);
      const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(taps), len - first);
      double y = 0.0;
      for (std::int64_t l = lo; l < hi; ++l)
        y += static_cast<double>(kernel[static_cast<std::size_t>(l)]) *
             rendered[static_cast<std::size_t>(first + l)];
      const std::size_t mi = static_cast<std::size_t>(m);
      // Adding the weighted difference leaves the rendering in place wherever the weights sum to
      // less than one.
      out[mi] += static_cast<float>((y - rendered[mi]) * weight);
    }
  }
  for (float& v : out)
    if (!std::isfinite(v)) v = 0.0f;
  return out;
}

}  // namespace nv::render
