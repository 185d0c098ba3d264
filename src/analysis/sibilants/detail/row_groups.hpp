#pragma once
// Runs a loop over independent rows a group at a time, reading the stop
// answer between groups.

#include <algorithm>
#include <cstddef>

#include "analysis/detect_progress.hpp"
#include "math/analysis_pool.hpp"

namespace nv::detail {

// Runs `body(begin, end)` over `count` rows, a group of `group` rows at a
// time (spread over the pool when `allow_parallel` holds and there is one),
// reading the stop answer between groups; false when told to stop. Rows are
// independent, so the groups give what one pass gives.
template <class Body>
bool in_groups(std::size_t count, std::size_t group, std::size_t grain, bool allow_parallel,
               DetectProgress& progress, Body body) {
  for (std::size_t first = 0; first < count; first += group) {
    const std::size_t last = std::min(count, first + group);
    auto part = [&](std::size_t lo, std::size_t hi) { body(first + lo, first + hi); };
    parallel_rows(last - first, grain, allow_parallel, part);
    if (last < count && !report_progress(progress, 0.0f)) return false;
  }
  return true;
}

}  // namespace nv::detail
