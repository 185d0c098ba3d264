#pragma once
// The bounds and the size derivation of the PSOLA correction pass's settings,
// shared by the settings' JSON check and the pass itself.
//
// Thread safety: pure functions.

#include <cstddef>
#include <optional>
#include <string>

#include "render/common/render_config.hpp"

namespace nv::render {

// Longest equaliser (taps, below 2^16: over a second at 48 kHz) and the
// longest measuring window and isolated-frame reach (periods) the pass
// works with; beyond them a region's work would grow without bound.
inline constexpr std::size_t kMaxCorrectionTaps = std::size_t{1} << 16;
inline constexpr double kMaxCorrectionPeriods = 100.0;

// Equaliser length: T = max(3, floor(taps_at_44k * rate / reference_rate))
// made odd, and the transform size N (the smallest power of two >= 2T - 1).
struct CorrectionFilterSize {
  std::size_t taps = 3;
  std::size_t fft_size = 8;
};
std::optional<CorrectionFilterSize> correction_filter_size(const PsolaCorrectionConfig& config,
                                                           double rate);

// Why settings of the pass cannot be used (a crossed clamp, a length or rate
// that is not positive, lengths beyond the bounds above at `rate`);
// nothing when they can. The pass leaves its input alone on such settings.
std::optional<std::string> psola_correction_settings_error(const PsolaCorrectionConfig& config,
                                                           double rate);

}  // namespace nv::render
