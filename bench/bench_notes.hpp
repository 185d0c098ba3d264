#pragma once
// Notes shared by the benchmarks of bench/ that read and write them: note i of
// a long take, with a 40-frame pitch curve and drift and a few edits' worth
// of fields filled, so every writer and reader has the usual work per note.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/document/note.hpp"

namespace nv::bench {

inline Note stored_note(std::size_t i) {
  Note n;
  n.id = i + 1;
  n.span = {static_cast<std::int64_t>(i) * 7200, static_cast<std::int64_t>(i) * 7200 + 6000};
  n.analysed.centre_cents = 6000.0f + static_cast<float>(i % 24) * 100.0f;
  n.analysed.frame_start = i * 28;
  std::vector<float> curve(40), drift(40);
  for (std::size_t k = 0; k < 40; ++k) {
    curve[k] = 10.0f * std::sin(0.3f * static_cast<float>(k + i));
    drift[k] = 0.5f * curve[k];
  }
  n.analysed.curve = curve;
  n.analysed.drift = drift;
  n.analysed.energy = 0.25f;
  n.analysed.peak = 0.5f;
  n.analysed.plausibility = 0.9f;
  return n;
}

}  // namespace nv::bench
