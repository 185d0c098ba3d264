/*
 * Scales down the spectrum bins of a residual near multiples of the local fundamental, by an
 * amount that grows with the pitch shift at the frame's centre. The copying function runs the
 * in-place one on its copy, and that one builds a walk and hands it the whole residual at once.
 * The walk's constructor decides once whether notches can apply; if not, `walk_` stays empty and
 * the other methods do no work. Otherwise `ResidualFrameWalk` drives the frames and calls the
 * lambda in `advance`, which works out the gains.
 */
#include "render/harmonic/residual_notch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "math/fft.hpp"
#include "math/signal.hpp"
#include "render/harmonic/bin_tests.hpp"
#include "render/harmonic/residual.hpp"

namespace nv::render {

namespace {

// Linear interpolation in `c`, held at its end values: for {0, 100}, x = 0.25 gives 25 and x = 7
// gives 100.
double curve_at(const std::vector<float>& c, double x) {
  if (c.empty()) return 0.0;
  double t = std::clamp(x, 0.0, static_cast<double>(c.size() - 1));
  // A NaN passes through the clamp unchanged, and casting it to an index would be undefined.
  if (std::isnan(t)) t = 0.0;
  const auto i = static_cast<std::size_t>(t);
  const std::size_t j = std::min(i + 1, c.size() - 1);
  return c[i] + (static_cast<double>(c[j]) - c[i]) * (t - static_cast<double>(i));
}

}  // namespace

HarmonicNotchSettings harmonic_notch_settings(const HarmonicConfig& config) {
  return {config.residual_notch_ramp && config.small_shift_ramp, config.small_shift_from_cents,
          config.small_shift_to_cents, config.residual_harmonic};
}

std::vector<float> apply_harmonic_notch(std::span<const float> residual, std::int64_t first,
                                        const VoicingProbe& voicing, const PsolaConfig& psola,
                                        const RenderCurves& shifts,
                                        const HarmonicNotchSettings& settings) {
  std::vector<float> out(residual.begin(), residual.end());
  apply_harmonic_notch_in_place(out, first, voicing, psola, shifts, settings);
  return out;
}

void apply_harmonic_notch_in_place(std::span<float> residual, std::int64_t first,
                                   const VoicingProbe& voicing, const PsolaConfig& psola,
                                   const RenderCurves& shifts,
                                   const HarmonicNotchSettings& settings) {
  HarmonicNotchWalk walk(residual.size(), first, voicing, psola, shifts, settings);
  walk.advance(residual, 0, static_cast<std::int64_t>(residual.size()));
}

HarmonicNotchWalk::HarmonicNotchWalk(std::size_t length, std::int64_t first,
                                     const VoicingProbe& voicing, const PsolaConfig& psola,
                                     const RenderCurves& shifts,
                                     const HarmonicNotchSettings& settings)
    : length_(static_cast<std::int64_t>(length)),
      first_(first),
      voicing_(voicing),
      analysis_min_f0_(psola.analysis_min_f0),
      min_f0_(psola.min_f0),
      shifts_(shifts),
      settings_(settings) {
  const ResidualConfig& rc = settings.residual;
  const bool shifted = std::any_of(shifts.pitch_cents.begin(), shifts.pitch_cents.end(),
                                   [](float v) { return v != 0.0f; });  // NaN counts
  // The negated comparison also turns away a NaN depth. Each early return leaves `walk_` empty,
  // which is how the other methods know there is nothing to do.
  if (!(rc.harmonic_notch_db > 0.0) || !shifted || !voicing.analysis) return;
  rate_ = voicing.analysis->sample_rate;
  hop_ = voicing.analysis->hop;
  if (!(rate_ > 0.0) || !(hop_ > 0.0)) return;
  n_fft_ = residual_frame_size(rc.harmonic_notch_frame);
  walk_.emplace(length, n_fft_);
}

// Without a walk no sample is needed again, so the caller may drop everything up to the end.
std::int64_t HarmonicNotchWalk::reads_from() const {
  return walk_ ? walk_->reads_from() : length_;
}

std::int64_t HarmonicNotchWalk::advance(std::span<float> window, std::int64_t window_start,
                                        std::int64_t arrived) {
  if (!walk_) return arrived;
  const ResidualConfig& rc = settings_.residual;
  const std::size_t n_fft = n_fft_;
  const double rate = rate_, hop = hop_;
  // The window is both input and output. The lambda gets the frame's start `t` in residual
  // samples; `c` is the frame's centre as a source index.
  return walk_->advance(
      window, window, window_start, arrived, [&](std::int64_t t, const auto& spectrum) {
        const auto nn = static_cast<std::int64_t>(n_fft);
        const double c = static_cast<double>(first_ + t + nn / 2);
        const double value =
            curve_at(shifts_.pitch_cents, c / hop - static_cast<double>(shifts_.first_frame));
        // The shift's sign does not matter here: -50 cents with full depth at 100 gives 0.5. The
        // floor on the divisor makes a setting of 0 mean full depth for practically any shift.
        double g = std::min(std::abs(value) / std::max(rc.harmonic_notch_full_cents, 1e-9), 1.0);
        if (settings_.ramp)
          g *= std::clamp(
              (pitch_curve_value_at(shifts_, *voicing_.analysis, c) -
               settings_.small_shift_from_cents) /
                  std::max(settings_.small_shift_to_cents - settings_.small_shift_from_cents, 1e-9),
              0.0, 1.0);
        const Voicing v = voiced_period_at(voicing_, c, analysis_min_f0_, min_f0_);
        // The spectrum is asked for only after this test. Written as a negation, it also skips a
        // frame whose `g` is NaN.
        if (!(v.voiced && v.period > 0.0 && g > 0.0)) return false;
        const std::span<Complex> x = spectrum();
        const double f0 = rate / v.period;
        // Leaves room for the upper half of a notch centred at the limit: f0 200, width 0.1 and a
        // limit of 4000 Hz give 4020.
        const double upper = f0 * rc.harmonic_notch_width + rc.harmonic_notch_max_hz;
        const double depth = -g * rc.harmonic_notch_db;
        const double width = std::max(rc.harmonic_notch_width, 1e-9);
        // The bins' frequencies rise with k: past the upper one no bin is notched.
        for (std::size_t k = 0; k <= n_fft / 2; ++k) {
          const double nu = static_cast<double>(k) * rate / static_cast<double>(n_fft);
          if (nu > upper) break;
          const double hn = nu / f0;
          // Below half the fundamental the nearest whole number is 0, which is no harmonic.
          if (hn < 0.5) continue;
          const double d = distance_to_whole(hn) / width;
          if (d >= 1.0) continue;
          // The cosine shapes the depth in dB, not the gain: at -24 dB, the centre (d = 0) gets
          // all of it, d = 0.5 gets -12 dB (a gain of about 0.25), and d = 1 none. The factor is
          // real, so phases stay.
          const auto gain = static_cast<float>(
              std::pow(10.0, (0.5 + 0.5 * std::cos(std::numbers::pi * d)) * depth / 20.0));
          x[k] *= gain;
        }
        return true;
      });
}

}  // namespace nv::render
