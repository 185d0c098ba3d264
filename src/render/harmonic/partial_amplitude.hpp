#pragma once
// Partial amplitude model of the harmonic engine: the level in dB (relative
// to the frame's linear `amps`) of partial k of an analysis frame played at
// k * F, from the measured partials, the spectral envelope and the amplitude
// rule, with a synthetic tail above the last active partial, a fade above
// the band limit and a blend towards the measured levels for small shifts.
//
// Thread safety: pure functions of the frame and the settings; the
// normalising-gain memo of `neighbour_interp_level` is private to each
// thread and never changes a result.

#include <cstddef>
#include <optional>

#include "render/common/harmonic_config.hpp"
#include "render/harmonic/harmonic_frame.hpp"

namespace nv::render {

// Level of partial k (1-based) at output fundamental `f_out` Hz with formant
// ratio `q` (1 = no formant shift).
double partial_amplitude(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                         const HarmonicConfig& config);

// What `partial_amplitude` reads of one frame, output fundamental and
// formant ratio whatever the partial (the fitted rule's shift terms and mean
// deviation, the neighbour rule's stretch and normalising gain, the tail's
// starting level), made once for all the partials of that row. The frame
// and the settings must outlive it.
struct PartialAmplitudeRow {
  struct Fitted {
    double octaves = 0.0, compensation = 1.0, deviation_weight = 1.0, mean_deviation = 0.0;
  };
  struct Neighbour {
    double h = 1.0, gain = 1.0;
  };
  const HarmonicFrame* frame = nullptr;
  const HarmonicConfig* config = nullptr;
  double f_out = 0.0, q = 1.0;
  double tail_base = 0.0;
  Fitted fitted;
  Neighbour neighbour;  // made only where the neighbour rule reads it
};

PartialAmplitudeRow partial_amplitude_row(const HarmonicFrame& frame, double f_out, double q,
                                          const HarmonicConfig& config);

// partial_amplitude(frame, k, f_out, q, config) of the row's frame, f_out
// and q, to the bit.
double partial_amplitude(const PartialAmplitudeRow& row, std::size_t k);

// The measured-or-tail level combined with one rule.
double partial_rule_level(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                          const AmplitudeRule& rule, const HarmonicConfig& config);

// One rule applied to a measured level (none above the measured partials).
// `NeighborInterp` is handled by `partial_amplitude`; here it reads the
// envelope.
double apply_amplitude_rule(const HarmonicFrame& frame, std::size_t k, double f_out, double q,
                            std::optional<double> measured_db, const AmplitudeRule& rule,
                            const HarmonicConfig& config);

// Partial k read from the source spectrum at partial number k * h, with the
// stretch h from the pitch ratio `r` and formant ratio `q`, scaled so the
// frame's summed linear amplitude stays (within `max_gain`).
double neighbour_interp_level(const HarmonicFrame& frame, std::size_t k, double r, double q,
                              const NeighborInterpConfig& settings);

// Synthetic level of a partial above the frame's active ones.
double partial_tail_level(const HarmonicFrame& frame, std::size_t k, const HarmonicConfig& config);

// The Fitted rule's mean deviation: the mean of dB(amp) - envelope over the
// unmasked active partials, each weighted by its measured power (amp
// squared), 0 when there is none. Weighted so that the partials near the
// noise floor, whose deviations are noise, cannot move the level of every
// partial from frame to frame; when all deviations are equal it is the plain
// mean. O(K).
double fitted_mean_deviation(const HarmonicFrame& frame);

// Fills `frame.mean_deviation`, so the Fitted rule does not recompute it
// for every partial and block boundary.
void cache_mean_deviation(HarmonicFrame& frame);

// Fills `frame.amplitude_sum`, so the neighbour rule does not add up the
// frame's amplitudes again for every partial (the same sum, the same bits).
void cache_amplitude_sum(HarmonicFrame& frame);

// The `deviation_by_shift` weight at `cents`.
double deviation_weight(const ShiftPoints& points, double cents);

}  // namespace nv::render
