#pragma once
// The largest and smallest value of a window of a curve as the sibilant
// rows and the boundary rows take them: the fold of max_nan (min_nan) from the
// window's first value on, which skips NaNs (NaN only when every value is one) and, of values that
// compare equal, keeps the last (so the sign of a zero is the last zero's). On processors with AVX2
// eight values are compared at a time and the same value is returned, bit for bit; `vectors` false
// takes the plain fold, as on other processors.

#include <span>

namespace nv::detail {

// Both for a window of at least one value.
float window_max(std::span<const float> v, bool vectors = true);
float window_min(std::span<const float> v, bool vectors = true);

}  // namespace nv::detail
