#pragma once
// Pitch centre: the one pitch, in cents, that stands for a whole note. Four
// statistics: a raised-cosine weighted mean, the median of the loud part
// (`tail_hann_median`), an energy-weighted mean over the loudest stable range
// of a sliding note, and the peak of a weighted pitch histogram.
//
// Pure functions on the calling thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "model/document/note.hpp"
#include "platform/error.hpp"

namespace nv {

enum class CentreStatistic : std::uint8_t {
  raised_cosine_mean = 0,
  tail_hann_median = 1,
  slide_aware = 2,
  histogram_peak = 3,
};

struct HistogramPeakConfig {
  double curve_cutoff_hz = 3.0;  // Butterworth cut-off of the smoothed pitch curve
  double kernel_cents = 16.0;    // standard deviation of the histogram smoothing; 0 to 1200
  double level_exponent = 0.5;   // of the rms relative to the loudest frame
  double slope_full_cents_per_second = 0.0;
  double slope_zero_cents_per_second = 300.0;
  double moving_weight = 1.0;      // weight factor of fast-moving frames
  double periodicity_floor = 0.3;  // frames with a lower confidence do not count
  double end_emphasis = 0.0;       // extra weight growing toward the note's end
};

// The `centre` section of the segmentation settings.
struct CentreConfig {
  double middle_share = 0.6;
  double loudness_exponent = 1.0;
  CentreStatistic statistic = CentreStatistic::tail_hann_median;
  double tail_db = 10.0;
  double tail_share = 0.3;
  double slide_extent_cents = 150.0;  // spread above which a note slides
  HistogramPeakConfig histogram;
};

// The per-frame curves of one note. Views: the caller keeps the data alive.
struct NoteCurves {
  std::span<const float> pitch_cents;  // 6900 = 440 Hz; NaN where unvoiced
  std::span<const float> rms;          // frames past its end read as 0
  std::span<const float> confidence;   // may be shorter or empty
  double frame_seconds = 0.0025;
};

// Largest kernel_cents accepted, and most 1-cent bins a histogram may use
// (a wider pitch range falls back as if no frame carried weight).
inline constexpr double kMaxHistogramKernelCents = 1200.0;
inline constexpr std::size_t kMaxHistogramBins = std::size_t{1} << 20;

// The centre by `config.statistic`; statistics that find too little fall
// back to `tail_hann_median`. Fails only on refused histogram settings.
std::expected<float, Error> note_centre(const NoteCurves& curves, std::span<const FrameSpan> stable,
                                        const CentreConfig& config);

// Peak of the weighted histogram of the smoothed pitch curve; none when no
// frame carries weight. Refuses a curve cutoff at or above half the frame
// rate and a kernel outside 0 to kMaxHistogramKernelCents.
std::expected<std::optional<float>, Error> histogram_peak_centre(const NoteCurves& curves,
                                                                 const HistogramPeakConfig& config);

// `raised_cosine_mean` and `tail_hann_median` (and every fallback) from the
// pitch and energy per frame; NaN when no frame is voiced.
float centre_from_curve(std::span<const float> pitch_cents, std::span<const float> energy,
                        const CentreConfig& config);

}  // namespace nv
