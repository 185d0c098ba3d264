#pragma once
// The least-squares line of y on x for the render tests that compare a
// measured track with the true one: its slope (1 when y follows x in full)
// and both means (their difference is the offset).

#include <cstddef>
#include <span>

namespace nv::render::test {

struct LineFit {
  double slope = 0.0;
  double mean_x = 0.0;
  double mean_y = 0.0;
};

inline LineFit fit_line(std::span<const double> x, std::span<const double> y) {
  LineFit fit;
  const std::size_t n = x.size() < y.size() ? x.size() : y.size();
  for (std::size_t i = 0; i < n; ++i) {
    fit.mean_x += x[i] / static_cast<double>(n);
    fit.mean_y += y[i] / static_cast<double>(n);
  }
  double cross = 0.0, power = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    cross += (x[i] - fit.mean_x) * (y[i] - fit.mean_y);
    power += (x[i] - fit.mean_x) * (x[i] - fit.mean_x);
  }
  fit.slope = cross / power;
  return fit;
}

}  // namespace nv::render::test
