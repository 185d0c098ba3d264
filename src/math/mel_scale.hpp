#pragma once
// The mel scale every front end of the system uses (the HTK form,
// 2595 log10(1 + f / 700)) and its inverse. Pure functions.

#include <cmath>

namespace nv {

inline double hz_to_mel(double hz) {
  return 2595.0 * std::log10(1.0 + hz / 700.0);
}

inline double mel_to_hz(double mel) {
  return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

}  // namespace nv
