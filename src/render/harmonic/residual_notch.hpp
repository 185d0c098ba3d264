#pragma once
// Harmonic notch of the residual: narrow raised-cosine notches at every
// harmonic of the local fundamental, frame by frame, as deep as the pitch
// shift asks (no shift, no notch), so what the harmonic model left in the
// residual does not keep sounding at the old harmonic frequencies.
//
// Thread safety: runs on the caller's thread with its own transform and
// buffers.

#include <cstdint>
#include <span>
#include <vector>

#include "render/common/harmonic_config.hpp"
#include "render/common/pitch_marks.hpp"
#include "render/common/render_config.hpp"
#include "render/common/render_curves.hpp"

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

}  // namespace nv::render
