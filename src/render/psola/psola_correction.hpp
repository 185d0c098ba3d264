#pragma once
// The PSOLA correction pass: after PSOLA (and the partials pass) rendered a
// region, the level of every harmonic of the rendering is measured frame by
// frame and brought towards the level the harmonic engine's amplitude model
// asks for, by a time-varying zero-phase equaliser built from those
// per-harmonic gains. Frames are the harmonic analysis frames of the source
// stretch the region maps to; neighbouring frames crossfade linearly, an
// isolated frame reaches `crossfade_periods` periods either side. Frames
// shifted by less than `bypass_below_cents`, harmonics measured below
// `min_measured_db` and samples inside sibilant ranges are left alone.
//
// Real-time notes: the transform plan, the kernel and the sibilant mask are
// made once per call and the filter loop allocates nothing; the measurement
// builds one gain list per corrected frame.
//
// Thread safety: pure; the channel renders of a region call it at once on
// shared read-only inputs (the harmonic analysis runs its parallel part on
// the analysis pool).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "render/common/pitch_marks.hpp"
#include "render/common/psola_correction_settings.hpp"
#include "render/common/render_config.hpp"
#include "render/common/render_curves.hpp"
#include "render/common/time_map.hpp"

namespace nv::render {

// One analysis frame of the pass: the (frequency Hz, gain dB) pairs of its
// harmonics (none when the frame is left alone), its output position
// relative to the region start and its reach to either side, in samples.
struct CorrectionGain {
  double hz = 0.0;
  double db = 0.0;
  friend bool operator==(const CorrectionGain&, const CorrectionGain&) = default;
};
struct CorrectionFrame {
  std::optional<std::vector<CorrectionGain>> gains;
  double output_position = 0.0;
  double left = 1.0;
  double right = 1.0;
};

// Level in dB of harmonic frequency `omega` (radians per sample) around
// sample `centre` of `x`: 2 |sum w_k x[c + k] e^(-i omega k)| / sum w_k over
// k = -half .. half with w_k = 0.5 + 0.5 cos(k pi / (half + 1)); samples
// outside `x` count as 0; floored at 1e-30.
double measure_harmonic_db(std::span<const float> x, std::int64_t centre, std::int64_t half,
                           double omega);

// The zero-phase kernel of one frame's gains: the bins of an N-point
// transform at k * rate / N take the gains (held flat outside the pairs,
// interpolated in ln f between them), and the inverse transform is
// raised-cosine windowed to `taps` taps centred on tap (taps - 1) / 2.
// `gains` must hold at least one pair in increasing frequency.
void correction_kernel(std::span<const CorrectionGain> gains, double rate,
                       const CorrectionFilterSize& size, std::span<float> kernel);

// The corrected region (same length as `rendered`, whose index 0 is output
// sample `start`). Returns `rendered` unchanged when no frame asks for a
// gain or the settings cannot be used.
std::vector<float> apply_psola_correction(std::span<const float> rendered,
                                          std::span<const float> source, const VoicingProbe& probe,
                                          std::span<const TimeMapPoint> time_map,
                                          const RenderCurves& curves, std::int64_t start,
                                          const PsolaConfig& psola, const RenderConfig& config,
                                          const PsolaCorrectionConfig& correction);

}  // namespace nv::render
