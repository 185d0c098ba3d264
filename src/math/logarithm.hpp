#pragma once
// Logarithms of many floats at once.

#include <span>

namespace nv {

// out[k] = ln in[k] for k below the shorter length (in and out may be the
// same span): for positive normal finite values within two rounding steps
// of the logarithm rounded to float (nearly always equal to it), std::log's
// own value for any other. Each value is the same wherever it stands in the
// span and on every processor.
void log_floats(std::span<const float> in, std::span<float> out);

// out[k] = ln(1 + in[k]) in the same way: where 1 + in[k] rounds to a
// positive normal finite float u, ln u from log_floats' series plus the
// part of 1 + in[k] that u leaves out, over u, so small values keep their
// precision (in[k] itself where u is 1); within two rounding steps of the
// logarithm rounded to float, std::log1p's own value for any other.
void log1p_floats(std::span<const float> in, std::span<float> out);

}  // namespace nv
