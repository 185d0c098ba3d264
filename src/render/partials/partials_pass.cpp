#include "render/partials/partials_pass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/signal.hpp"
#include "render/common/resample_signal.hpp"
#include "render/partials/partial_tracks.hpp"

namespace nv::render {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float clamp01(float x) {
  return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
}

// E at fractional position x (0-based), floor and next index capped at n - 1.
float interpolate_at(std::span<const float> e, float x) {
  const float last = static_cast<float>(e.size() - 1);
  x = std::clamp(x, 0.0f, last);
  const auto i = static_cast<std::size_t>(x);
  const std::size_t j = std::min(i + 1, e.size() - 1);
  return e[i] + (x - static_cast<float>(i)) * (e[j] - e[i]);
}

}  // namespace

namespace {

// The forms below write into buffers the pass sized once, so its frame loop
// does not allocate.
void to_db_into(std::span<const float> amplitudes, std::vector<float>& out) {
  out.resize(amplitudes.size());
  for (std::size_t i = 0; i < amplitudes.size(); ++i)
    out[i] = 20.0f * std::log10(std::max(amplitudes[i], 1e-12f));
}

bool corrections_into(std::span<const std::optional<float>> targets,
                      std::span<const float> rendered_amps, float max_correction_db,
                      std::vector<float>& out) {
  float a = 0.0f;
  float t = 0.0f;
  for (std::size_t k = 0; k < targets.size(); ++k)
    if (targets[k]) {
      a += rendered_amps[k];
      t += std::pow(10.0f, *targets[k] / 20.0f);
    }
  if (!(t > 0.0f) || !(a > 0.0f)) return false;
  const float o = std::log10(a / t);
  const float limit = std::isfinite(max_correction_db) ? std::max(max_correction_db, 0.0f) : 0.0f;
  out.assign(targets.size(), 0.0f);
  for (std::size_t k = 0; k < targets.size(); ++k)
    if (targets[k])
      out[k] = std::clamp(
          *targets[k] + 20.0f * o - 20.0f * std::log10(std::max(rendered_amps[k], 1e-12f)), -limit,
          limit);
  return true;
}

// `edge` is the source's content edge in source harmonic numbers; the
// plateau runs up to its formant-scaled image among the output harmonics.
void tail_into(float m, std::size_t k, std::size_t edge, std::size_t z, float a0, float a1,
               float weight, const PartialConfig& config, std::vector<float>& tail) {
  tail.assign(z, 0.0f);
  if (z >= 1) tail[0] = weight * std::pow(10.0f, (m + config.tail_step_db) / 20.0f);
  for (std::size_t i = 1; i < z; ++i) {
    const float x = std::max(
        static_cast<float>(k + i + 1) -
            (a1 * (static_cast<float>(edge) + 0.5f) / a0 + config.tail_plateau_extra_partials),
        0.0f);
    const float level =
        m + config.tail_plateau_db +
        (x > 0.0f ? config.tail_slope_db_per_partial * x + config.tail_drop_db : 0.0f);
    tail[i] = weight * std::pow(10.0f, level / 20.0f);
  }
}

}  // namespace

std::vector<float> amplitudes_to_db(std::span<const float> amplitudes) {
  std::vector<float> out;
  to_db_into(amplitudes, out);
  return out;
}

float partial_magnitude_at(std::uint64_t k, std::span<const Complex> spectrum, float f0,
                           float bin_width, std::size_t n) {
  const std::size_t bins = spectrum.size();
  if (bins == 0 || !(bin_width > 0.0f) || !(f0 > 0.0f) || n == 0) return 0.0f;
  const float centre = static_cast<float>(k) * f0 / bin_width;
  const float reach = std::max(0.25f * f0 / bin_width, 1.0f);
  const float lo_f = std::max(0.0f, std::floor(centre - reach));
  const float hi_f = std::min(static_cast<float>(bins - 1), std::ceil(centre + reach));
  if (!(lo_f <= hi_f)) return 0.0f;
  const auto lo = static_cast<std::size_t>(lo_f);
  const auto hi = static_cast<std::size_t>(hi_f);
  std::size_t h = lo;
  for (std::size_t i = lo + 1; i <= hi; ++i)
    if (std::norm(spectrum[i]) >= std::norm(spectrum[h])) h = i;
  const std::size_t r = 0.5f * f0 / bin_width >= 2.0f ? 2 : 1;
  float e = 0.0f;
  for (std::size_t j = h >= r ? h - r : 0; j <= std::min(bins - 1, h + r); ++j)
    e += std::norm(spectrum[j]);
  return std::sqrt(e / 1.5f) * 4.0f / static_cast<float>(n);
}

std::optional<std::vector<float>> partial_corrections_db(
    std::span<const std::optional<float>> targets, std::span<const float> rendered_amps,
    float max_correction_db) {
  std::vector<float> out;
  if (!corrections_into(targets, rendered_amps, max_correction_db, out)) return std::nullopt;
  return out;
}

std::vector<float> partials_tail_amplitudes(float m, std::size_t k, std::size_t z, float a0,
                                            float a1, float weight, const PartialConfig& config) {
  std::vector<float> tail;
  tail_into(m, k, k, z, a0, a1, weight, config, tail);
  return tail;
}

std::size_t partials_frame_length(double window_seconds, double sample_rate) {
  double len = window_seconds * sample_rate;
  if (!std::isfinite(len)) len = len > 0 ? static_cast<double>(kMaxFftSize) : 0.0;
  len = std::clamp(std::trunc(len), 0.0, static_cast<double>(kMaxFftSize));
  std::size_t n = 4;
  while (static_cast<double>(n) < len && n < kMaxFftSize) n *= 2;
  return n;
}

namespace {

// The settings and buffers of one pass, made once and reused frame by frame.
struct PartialsWalk {
  const PartialConfig& config;
  RealFft& plan;
  double rate = 0.0;
  std::size_t n = 0;  // frame length
  float bin_width = 0.0f;
  std::uint64_t max_partials = 0;
  std::uint64_t tail_partials = 0;
  std::vector<float> window, frame, ifft_out;
  std::vector<Complex> xs, xr, ycorr;  // source, rendered and correction spectra
  std::vector<float> ms, mr;           // source and rendered partial magnitudes
  std::vector<float> lsrc, esm;        // source levels (dB) and their smoothed envelope
  std::vector<std::optional<float>> targets;
  std::vector<float> corrections, grain_corrections, tail;

  PartialsWalk(const PartialConfig& c, RealFft& p, double sample_rate, std::size_t frame_length)
      : config(c), plan(p), rate(sample_rate), n(frame_length) {
    bin_width = static_cast<float>(rate / static_cast<double>(n));
    window.resize(n);
    fill_hann_window(window);
    frame.resize(n);
    ifft_out.resize(n);
    xs.resize(n / 2 + 1);
    xr.resize(n / 2 + 1);
    ycorr.resize(n / 2 + 1);
    max_partials = std::min<std::uint64_t>(config.max_partials, kMaxPassPartials);
    tail_partials = std::min<std::uint64_t>(config.tail_partials, kMaxPassPartials);
    for (auto* v : {&ms, &mr, &lsrc, &esm, &corrections, &grain_corrections, &tail})
      v->reserve(max_partials);
    targets.reserve(max_partials);
  }

  // The magnitudes of partials 1 .. min(max_partials, 0.45 rate / f0) of
  // `spectrum`, into `out`.
  void measure(std::span<const Complex> spectrum, float f0, std::vector<float>& out) const {
    out.clear();
    const double count = std::trunc(0.45 * rate / f0);
    const std::uint64_t np =
        count > 0.0 ? std::min<std::uint64_t>(max_partials,
                                              static_cast<std::uint64_t>(std::min(count, 1e9)))
                    : 0;
    for (std::uint64_t k = 1; k <= np; ++k)
      out.push_back(partial_magnitude_at(k, spectrum, f0, bin_width, n));
  }
};

// One frame's shifts and the weights they give: pitch (v) and formant (u)
// cents, the envelope weight (sw), the weight of a downward envelope (dw),
// the pitch weight (pw), their ratios a0 and a1, and the output fundamental.
struct FrameShift {
  float v = 0.0f, u = 0.0f;
  float sw = 0.0f, dw = 1.0f, pw = 0.0f;
  float a0 = 1.0f, a1 = 1.0f;
  float f = 0.0f;
};

// The shifts at source position `s`; nothing when the frame is left alone.
std::optional<FrameShift> frame_shift(const PartialConfig& config, const ShiftCurve& pitch_curve,
                                      const ShiftCurve& formant_curve, double hop_a, double s,
                                      float src_f0) {
  const float ramp_rel = std::max(config.relative_shift_ramp_cents, 1.0f);
  const float ramp_pitch = std::max(config.pitch_ramp_cents, 1.0f);
  FrameShift fs;
  fs.v = static_cast<float>(shift_curve_at(pitch_curve, hop_a, s));
  fs.u = static_cast<float>(shift_curve_at(formant_curve, hop_a, s));
  const float rel = fs.u - fs.v;
  fs.sw = clamp01((std::abs(rel) - config.min_relative_shift_cents) / ramp_rel);
  if (rel < 0.0f) {
    fs.dw = clamp01((config.down_limit_cents - std::abs(rel)) / ramp_rel);
    fs.sw = config.correct_envelope_down ? fs.sw * fs.dw : 0.0f;
  }
  fs.pw = clamp01((std::abs(fs.v) - config.min_pitch_cents) / ramp_pitch);
  const bool active =
      fs.sw > 0.0f || fs.pw > 0.0f ||
      (config.rule == PartialRule::fine_structure && std::abs(fs.v) >= config.min_fine_cents);
  if (!active) return std::nullopt;
  fs.a0 = std::exp2(fs.v / 1200.0f);
  fs.a1 = std::exp2(fs.u / 1200.0f);
  fs.f = src_f0 * fs.a0;
  if (!(fs.f > 0.0f) || !std::isfinite(fs.f)) return std::nullopt;
  return fs;
}

// The count of source partials above the content floor, `content_range_db`
// below the loudest.
std::size_t content_edge(std::span<const float> ms, float content_range_db) {
  float g = 0.0f;
  for (float m : ms) g = std::max(g, m);
  const float floor_level = g * std::pow(10.0f, -content_range_db / 20.0f);
  for (std::size_t j = ms.size(); j-- > 0;)
    if (ms[j] > 0.0f && ms[j] >= floor_level) return j + 1;
  return 0;
}

// The content edge among the output harmonics: source harmonic ks sits at
// output harmonic ks * a1 / a0 once the formants move by a1 and the pitch by
// a0. Where that image lies above ks (a pitch lowered more than its
// formants), counting output harmonics only up to ks would cut the
// rendering's content between the two with the cut band; elsewhere the
// count stays ks.
std::size_t output_edge(std::size_t ks, float a0, float a1, std::size_t rendered_count) {
  const double edge_image = static_cast<double>(ks) * a1 / a0;
  return edge_image >= static_cast<double>(rendered_count)
             ? rendered_count
             : std::min(std::max(ks, static_cast<std::size_t>(std::floor(edge_image + 1e-4))),
                        rendered_count);
}

// The `grains` rule into `out`, times the weight; false when no total level
// can be formed.
bool grains_rule(PartialsWalk& w, const FrameShift& fs, std::size_t ks, std::size_t kk,
                 float weight, std::vector<float>& out) {
  to_db_into(std::span<const float>(w.ms).first(ks), w.lsrc);
  w.targets.assign(kk, std::nullopt);
  for (std::size_t h = 1; h <= kk; ++h) {
    const float q = static_cast<float>(h) * fs.a0 / fs.a1;
    if (q <= static_cast<float>(ks))
      w.targets[h - 1] = interpolate_at(w.lsrc, q - 1.0f) -
                         std::max(1.0f - q, 0.0f) * w.config.low_fall_db_per_partial;
  }
  if (!corrections_into(w.targets, std::span<const float>(w.mr).first(kk),
                        w.config.max_correction_db, out))
    return false;
  for (float& x : out) x *= weight;
  return true;
}

// The fine-structure rule's targets: the source levels moved towards the
// smoothed envelope read at the formant-shifted harmonic.
void fine_structure_targets(PartialsWalk& w, const FrameShift& fs, std::size_t ks, std::size_t kk) {
  const float phi = fs.a1 < fs.a0 ? fs.sw : 0.0f;
  to_db_into(std::span<const float>(w.ms).first(ks), w.lsrc);
  w.esm.assign(ks, 0.0f);
  const float wn = w.config.envelope_neighbour_weight;
  for (std::size_t i = 0; i < ks; ++i) {
    float sum = w.lsrc[i], wsum = 1.0f;
    if (i > 0) {
      sum += wn * w.lsrc[i - 1];
      wsum += wn;
    }
    if (i + 1 < ks) {
      sum += wn * w.lsrc[i + 1];
      wsum += wn;
    }
    w.esm[i] = sum / wsum;
  }
  w.targets.assign(kk, std::nullopt);
  for (std::size_t h = 1; h <= kk; ++h) {
    if (h > ks) {
      // Past the measured levels (the count only exceeds ks when a1 > a0,
      // where phi is 0): the harmonic keeps its own level, when the source
      // has a magnitude for it.
      if (h <= w.ms.size()) w.targets[h - 1] = 20.0f * std::log10(std::max(w.ms[h - 1], 1e-12f));
      continue;
    }
    const float q = static_cast<float>(h) * fs.a0 / fs.a1;
    if (q <= static_cast<float>(ks)) {
      const float eq = interpolate_at(w.esm, q - 1.0f);
      w.targets[h - 1] =
          w.lsrc[h - 1] +
          phi * (eq - std::max(1.0f - q, 0.0f) * w.config.low_fall_db_per_partial - w.esm[h - 1]);
    } else if (phi <= 0.0f) {
      w.targets[h - 1] = w.lsrc[h - 1];
    }
  }
}

// The fine-structure rule into `corrections`, blended with the grains rule
// where the formants rise above the pitch; false when no total level can
// be formed.
bool fine_structure_rule(PartialsWalk& w, const FrameShift& fs, std::size_t ks, std::size_t kk) {
  fine_structure_targets(w, fs, ks, kk);
  if (!corrections_into(w.targets, std::span<const float>(w.mr).first(kk),
                        w.config.max_correction_db, w.corrections))
    return false;
  if (fs.a0 > fs.a1) {
    for (float& x : w.corrections) x *= fs.dw;
  } else {
    const bool have_grains = fs.sw > 0.0f && grains_rule(w, fs, ks, kk, fs.sw, w.grain_corrections);
    for (std::size_t h = 0; h < kk; ++h)
      w.corrections[h] =
          w.corrections[h] * (1.0f - fs.sw) + (have_grains ? w.grain_corrections[h] : 0.0f);
  }
  return true;
}

// The per-harmonic corrections (dB) of the first `kk` output harmonics, by
// the configured rule; true when a rule gave them.
bool frame_corrections(PartialsWalk& w, const FrameShift& fs, std::size_t ks, std::size_t kk) {
  w.corrections.assign(kk, 0.0f);
  if (!(kk >= 1 && (w.config.rule == PartialRule::fine_structure || fs.sw > 0.0f))) return false;
  const bool computed = w.config.rule == PartialRule::grains
                            ? grains_rule(w, fs, ks, kk, fs.sw, w.corrections)
                            : fine_structure_rule(w, fs, ks, kk);
  if (!computed) w.corrections.assign(kk, 0.0f);
  return computed;
}

// The tail above the content (`z` partials into w.tail) when the formants
// rise above the pitch; the count of tail partials.
std::size_t frame_tail(PartialsWalk& w, const FrameShift& fs, std::size_t ks, std::size_t kk) {
  w.tail.clear();
  if (!(fs.a0 < fs.a1 && kk != 1 && kk < w.mr.size())) return 0;
  auto corrected = [&](std::size_t h) {
    return 20.0f * std::log10(std::max(w.mr[h - 1], 1e-12f)) + w.corrections[h - 1];
  };
  const float m = (corrected(kk) + corrected(kk - 1)) / 2.0f;
  const std::size_t z = std::min<std::size_t>(w.mr.size() - kk, w.tail_partials);
  tail_into(m, kk, ks, z, fs.a0, fs.a1, fs.sw, w.config, w.tail);
  return z;
}

// The correction spectrum of the rendered frame (the corrections at their
// harmonics, the cut band above the content removed by `removal_w`),
// overlap-added into `rendered` from sample t0.
void add_frame_correction(PartialsWalk& w, std::span<float> rendered, std::int64_t t0, float f,
                          std::size_t kk, float removal_w) {
  bool any = false;
  for (std::size_t b = 0; b < w.ycorr.size(); ++b) {
    const float hf = static_cast<float>(b) * w.bin_width / f;
    const float hr = std::round(hf);
    Complex y{0.0f, 0.0f};
    if (hr >= 1.0f && hr <= static_cast<float>(w.corrections.size())) {
      y = w.xr[b] * (db_to_gain(w.corrections[static_cast<std::size_t>(hr) - 1]) - 1.0f);
    } else if (removal_w > 0.0f && hr > static_cast<float>(kk) &&
               std::abs(hf - hr) <= w.config.cut_band) {
      y = -removal_w * w.xr[b];
    }
    w.ycorr[b] = y;
    any = any || y != Complex{0.0f, 0.0f};
  }
  if (!any) return;
  real_fft_inverse(w.plan, w.ycorr, w.ifft_out);
  const auto len = static_cast<std::int64_t>(rendered.size());
  const auto nn = static_cast<std::int64_t>(w.n);
  for (std::int64_t j = 0; j < nn; ++j) {
    const std::int64_t idx = t0 + j;
    if (idx >= 0 && idx < len)
      rendered[static_cast<std::size_t>(idx)] +=
          w.ifft_out[static_cast<std::size_t>(j)] * w.window[static_cast<std::size_t>(j)] / 1.5f;
  }
}

}  // namespace

void apply_partials_pass(std::span<float> rendered, std::span<const float> source,
                         std::int64_t region_start, const DetectionData& detection,
                         std::span<const TimeMapPoint> time_map, const RenderCurves& shifts,
                         const PartialConfig& config) {
  if (rendered.empty() || !config.enabled) return;
  if (detection.hop == 0 || detection.sample_rate == 0 || detection.pitch.empty()) return;
  const double rate = detection.sample_rate;
  const double hop_a = detection.hop;
  const std::size_t n = partials_frame_length(config.window_seconds, rate);
  const std::size_t hop = n / 4;
  auto plan = RealFft::create(n);
  if (!plan) return;
  PartialsWalk w(config, *plan, rate, n);
  // Frames are measured on the rendering as it came, not as corrected.
  const std::vector<float> copy(rendered.begin(), rendered.end());
  std::vector<PartialFrame> frames;
  const auto len = static_cast<std::int64_t>(rendered.size());
  const auto nn = static_cast<std::int64_t>(n);
  const ShiftCurve pitch_curve{shifts.pitch_cents, shifts.first_frame};
  const ShiftCurve formant_curve{shifts.formant_cents, shifts.first_frame};

  for (std::int64_t k = 0; k * static_cast<std::int64_t>(hop) - nn < len; ++k) {
    const std::int64_t t0 = k * static_cast<std::int64_t>(hop) - nn;
    const std::int64_t c = t0 + nn / 2;
    const double s = time_map_lookup(time_map, static_cast<double>(region_start + c),
                                     TimeMapDirection::output_to_source);
    const std::int64_t fi = nearest_index(s / hop_a);
    const float src_f0 = fi >= 0 && fi < static_cast<std::int64_t>(detection.pitch.size())
                             ? detection.pitch[static_cast<std::size_t>(fi)]
                             : 0.0f;
    const std::optional<FrameShift> fs =
        src_f0 > 0.0f && std::isfinite(src_f0)
            ? frame_shift(config, pitch_curve, formant_curve, hop_a, s, src_f0)
            : std::nullopt;
    if (!fs) {
      frames.push_back(PartialFrame{{}, c, kNaN});
      continue;
    }
    const float removal = std::max(fs->pw, fs->a0 < fs->a1 ? fs->sw : 0.0f);
    // Source frame.
    const std::int64_t r = nearest_index(s);
    windowed_frame(w.frame, source, r - nn / 2, w.window);
    real_fft_forward(*plan, w.frame, w.xs);
    w.measure(w.xs, fs->f / fs->a0, w.ms);
    // Rendered frame.
    windowed_frame(w.frame, copy, t0, w.window);
    real_fft_forward(*plan, w.frame, w.xr);
    w.measure(w.xr, fs->f, w.mr);
    // Content edges, corrections and the tail above the content.
    const std::size_t ks = content_edge(w.ms, config.content_range_db);
    const std::size_t kk = output_edge(ks, fs->a0, fs->a1, w.mr.size());
    const float removal_w = kk >= 1 && kk < w.mr.size() ? removal : 0.0f;
    const bool computed = frame_corrections(w, *fs, ks, kk);
    const std::size_t z = computed ? frame_tail(w, *fs, ks, kk) : 0;
    if (!computed) w.tail.clear();
    add_frame_correction(w, rendered, t0, fs->f, kk, removal_w);
    PartialFrame pf{std::vector<float>(std::max(w.ms.size(), kk + z), 0.0f), c, fs->f};
    for (std::size_t i = 0; i < z; ++i) pf.amplitudes[kk + i] = w.tail[i];
    frames.push_back(std::move(pf));
  }
  synthesize_partial_tracks(frames, rendered, rate, static_cast<double>(hop));
  for (float& x : rendered)
    if (!std::isfinite(x)) x = 0.0f;
}

}  // namespace nv::render
