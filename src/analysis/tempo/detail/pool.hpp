#pragma once
// Runs a data-parallel loop on the analysis pool the caller works for, else
// on the process-wide pool, else on the calling thread. The loop's chunks
// write disjoint results, so the outcome never depends on the thread count.

#include <cstddef>

#include "math/analysis_pool.hpp"

namespace nv::tempo_detail {

template <class Body>
void pool_for(std::size_t count, std::size_t grain, Body&& body) {
  parallel_rows(count, grain, true, body);
}

}  // namespace nv::tempo_detail
