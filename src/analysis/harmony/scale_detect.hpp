#pragma once
// A scale from the pitches the notes use: weighted pitches folded into one
// period, their density estimated with a Gaussian kernel on a fine grid, the
// clear peaks of that density taken as steps, a tonic picked, and a `Scale`
// named "Detected" whose steps are measured from it.

#include <span>
#include <utility>

#include "model/music/scale.hpp"

namespace nv {

struct ScaleKernel {
  double sigma_cents = 5.0;
  double bin_cents = 1.0;
};

// Most bins a histogram may hold: a non-repeating period of 1000000 cents at
// 1-cent bins fits; wider histograms use coarser bins.
inline constexpr std::size_t kMaxScaleBins = std::size_t{1} << 21;

Scale detect_scale(std::span<const std::pair<double, double>> points, double sensitivity,
                   bool keep_tonic, double tonic, double period, ScaleKernel kernel);

}  // namespace nv
