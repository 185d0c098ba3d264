#pragma once
// Sinusoidal partial tracks from a sequence of analysis frames, added to an
// output signal: between two frames the fundamental glides linearly and each
// harmonic's amplitude moves linearly, so the tracks stay continuous in phase
// across the whole call. The partials pass adds its tail partials with it,
// the sound shaping its own.
//
// Thread safety: a pure function of its inputs apart from the output it adds
// to. Real-time safe (no allocation).

#include <cstdint>
#include <span>
#include <vector>

namespace nv::render {

struct PartialFrame {
  std::vector<float> amplitudes;  // harmonic t at index t - 1; <= 0 is silent
  std::int64_t centre = 0;        // output sample of the frame centre
  float f0 = 0.0f;                // Hz; NaN or infinite when the frame has none
};

// The fixed start phase of harmonic t (t >= 1), in radians.
double partial_start_phase(std::uint64_t t);

// Adds the tracks of consecutive frames (`hop` samples apart) into `output`.
// Samples outside the output are skipped, the phase still advances through
// them. A single frame adds nothing. A non-finite amplitude counts as silent;
// a sample whose sum cannot be formed finitely is left as it was.
void synthesize_partial_tracks(std::span<const PartialFrame> frames, std::span<float> output,
                               double sample_rate, double hop);

}  // namespace nv::render
