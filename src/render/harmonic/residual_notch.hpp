#pragma once
// Harmonic notch of the residual: narrow raised-cosine notches at every
// harmonic of the local fundamental, frame by frame, as deep as the pitch
// shift asks (no shift, no notch), so what the harmonic model left in the
// residual does not keep sounding at the old harmonic frequencies.
//
// Thread safety: runs on the caller's thread with its own transform and
// buffers.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/common/harmonic_config.hpp"
#include "render/common/pitch_marks.hpp"
#include "render/common/render_config.hpp"
#include "render/common/render_curves.hpp"
#include "render/harmonic/residual.hpp"

namespace nv::render {

struct HarmonicNotchSettings {
  bool ramp = false;  // `residual_notch_ramp` and `small_shift_ramp` both set
  double small_shift_from_cents = 75.0;
  double small_shift_to_cents = 110.0;
  ResidualConfig residual;
};

// The notch settings of a region render.
HarmonicNotchSettings harmonic_notch_settings(const HarmonicConfig& config);

// The residual (first sample at source index `first`) with the notches;
// a copy when the depth is 0 or the pitch curve holds no shift. Frame sizes
// are held to 4 .. 65536 samples.
std::vector<float> apply_harmonic_notch(std::span<const float> residual, std::int64_t first,
                                        const VoicingProbe& voicing, const PsolaConfig& psola,
                                        const RenderCurves& shifts,
                                        const HarmonicNotchSettings& settings);

// The same notches written over the residual itself (the same samples).
void apply_harmonic_notch_in_place(std::span<float> residual, std::int64_t first,
                                   const VoicingProbe& voicing, const PsolaConfig& psola,
                                   const RenderCurves& shifts,
                                   const HarmonicNotchSettings& settings);

// The same notches made a stretch at a time as the residual (of `length`
// samples, the first at source index `first`) arrives, written over it in
// a window that starts at residual sample `window_start` and holds every
// sample from `reads_from()` to what has arrived. The curves, and the
// analysis and spans the probe points to, are read, not copied: they must
// outlive the walk.
class HarmonicNotchWalk {
 public:
  HarmonicNotchWalk(std::size_t length, std::int64_t first, const VoicingProbe& voicing,
                    const PsolaConfig& psola, const RenderCurves& shifts,
                    const HarmonicNotchSettings& settings);
  // Walks what `arrived` samples allow; the samples before the one it
  // returns are final.
  std::int64_t advance(std::span<float> window, std::int64_t window_start, std::int64_t arrived);
  // No frame still to come reads before this sample.
  std::int64_t reads_from() const;

 private:
  std::int64_t length_;
  std::int64_t first_;
  VoicingProbe voicing_;
  double analysis_min_f0_, min_f0_;
  const RenderCurves& shifts_;
  HarmonicNotchSettings settings_;
  double rate_ = 0.0, hop_ = 0.0;
  std::size_t n_fft_ = 0;
  std::optional<ResidualFrameWalk> walk_;  // none where no notch applies
};

}  // namespace nv::render
