/*
 * Derives the equaliser's length and transform size from the sample rate, and turns unusable
 * settings into an error text. The check runs the same derivation, so both apply one length limit.
 */
#include "render/common/psola_correction_settings.hpp"

#include <algorithm>
#include <cmath>

namespace nv::render {

namespace {

bool positive(double v) {
  return std::isfinite(v) && v > 0.0;
}

}  // namespace

std::optional<CorrectionFilterSize> correction_filter_size(const PsolaCorrectionConfig& config,
                                                           double rate) {
  if (!positive(rate) || !positive(config.reference_rate)) return std::nullopt;
  const double t =
      std::floor(static_cast<double>(config.taps_at_44k) * rate / config.reference_rate);
  // Tested before the cast, since converting an out-of-range double to an integer is undefined;
  // the negated form also refuses NaN.
  if (!(t < static_cast<double>(kMaxCorrectionTaps))) return std::nullopt;
  CorrectionFilterSize size;
  // Setting the low bit rounds even lengths up: 512 taps at 44100 Hz become 513, needing 1025
  // points, so the transform takes 2048.
  size.taps = std::max<std::size_t>(3, static_cast<std::size_t>(t)) | 1u;
  size.fft_size = 1;
  while (size.fft_size < 2 * size.taps - 1) size.fft_size *= 2;
  return size;
}

std::optional<std::string> psola_correction_settings_error(const PsolaCorrectionConfig& config,
                                                           double rate) {
  if (!std::isfinite(config.max_gain_db) || config.max_gain_db < 0.0)
    return "max_gain_db must be a number of at least 0";
  if (!positive(config.reference_rate)) return "reference_rate must be positive";
  if (!positive(config.crossfade_periods) || config.crossfade_periods > kMaxCorrectionPeriods)
    return "crossfade_periods must be positive and at most 100";
  if (!positive(config.analysis_periods) || config.analysis_periods > kMaxCorrectionPeriods)
    return "analysis_periods must be positive and at most 100";
  // Infinite thresholds pass; only NaN is refused.
  if (std::isnan(config.bypass_below_cents)) return "bypass_below_cents must be a number";
  if (std::isnan(config.min_measured_db)) return "min_measured_db must be a number";
  // The JSON check passes rate 0, which skips this rate-dependent limit.
  if (positive(rate) && !correction_filter_size(config, rate))
    return "taps_at_44k gives a filter of 65536 taps or more";
  return std::nullopt;
}

}  // namespace nv::render
