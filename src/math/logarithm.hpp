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

}  // namespace nv
