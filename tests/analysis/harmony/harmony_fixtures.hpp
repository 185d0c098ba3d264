#pragma once
// Small builders of notes and signals for the harmony tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "model/document/note.hpp"

namespace nv::test {

// A note over [start, end) samples at `centre_cents` with energy 1.
inline Note harmony_note(std::int64_t start, std::int64_t end, float centre_cents,
                         float energy = 1.0f) {
  Note n;
  n.span = {start, end};
  n.analysed.centre_cents = centre_cents;
  n.analysed.energy = energy;
  n.analysed.plausibility = 1.0f;
  return n;
}

inline std::vector<const Note*> refs(const std::vector<Note>& notes) {
  std::vector<const Note*> out;
  for (const Note& n : notes) out.push_back(&n);
  return out;
}

// Sum of harmonic tones (six partials decaying by 0.6) at the given MIDI
// pitches, `seconds` long.
inline std::vector<float> harmonic_tones(const std::vector<double>& midi, double seconds,
                                         std::uint32_t rate, double amplitude = 0.1) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  for (double m : midi) {
    const double f0 = 440.0 * std::exp2((m - 69.0) / 12.0);
    for (int h = 1; h <= 6; ++h) {
      const double f = f0 * h;
      if (f >= rate / 2.0) break;
      const double a = amplitude * std::pow(0.6, h - 1);
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] += static_cast<float>(a * std::sin(2.0 * std::numbers::pi * f * i / rate));
    }
  }
  return out;
}

}  // namespace nv::test
