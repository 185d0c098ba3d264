#pragma once
// The traced shift of a source: a pitch-shift curve in cents over time and the
// time ranges (the voiced mask) in which the renderer uses it in place of the
// notes' own shift curves. Pure functions; safe on any thread.

#include <cstdint>
#include <utility>
#include <vector>

#include "model/music/sample_span.hpp"

namespace nv {

struct TracedShift {
  // (seconds from the source's first sample, shift in cents); times do not
  // decrease, two points may share a time (the curve steps there).
  std::vector<std::pair<double, double>> points;
  // (start seconds, end seconds) in which the curve applies.
  std::vector<std::pair<double, double>> spans;

  friend bool operator==(const TracedShift&, const TracedShift&) = default;
};

// The shift in cents at `seconds`: the end values outside the curve, linear
// between points, 0 for an empty curve and for a time that is not a number.
// Allocation-free and logarithmic in the number of points (real-time safe).
float traced_shift_at(const TracedShift& shift, double seconds);

// The spans converted to samples at `sample_rate` (rounded half away from
// zero, saturated to 64 bits), empty and reversed ones dropped, sorted and
// merged where they overlap or touch. Not limited to the source length.
std::vector<SampleSpan> traced_shift_sample_spans(const TracedShift& shift,
                                                  std::uint32_t sample_rate);

}  // namespace nv
