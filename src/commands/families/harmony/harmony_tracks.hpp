#pragma once
// What the chord and key commands share: the beat grid typed ranges and
// borders snap to, the cut of a beat range out of a track, and the project
// scale following the first key of the Key Track.

#include <cmath>
#include <utility>
#include <vector>

#include "model/music/chord_key.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::cmd_harmony {

// 1 beat, or a sixteenth note (0.25 beat) with `fine`.
inline constexpr double kCoarseStep = 1.0;
inline constexpr double kFineStep = 0.25;

// The nearest multiple of the grid step, halves away from zero.
inline double snap_beat(double beat, bool fine) {
  const double step = fine ? kFineStep : kCoarseStep;
  return std::round(beat / step) * step;
}

// The range in order: a range typed from its end to its start means the
// same beats, and a reversed cut would otherwise keep both outer pieces,
// each covering the range (two overlapping copies of the span).
inline std::pair<double, double> ordered_range(double a, double b) {
  return a <= b ? std::pair{a, b} : std::pair{b, a};
}

// Rebuilds the track without the beats [a, b): spans outside stay whole, a
// span reaching into the range keeps its parts before a and after b (with
// everything else of the span), a span inside it disappears.
template <class Span>
void cut_range(std::vector<Span>& track, double a, double b) {
  std::vector<Span> out;
  out.reserve(track.size() + 1);
  for (Span& s : track) {
    if (a >= s.end_beat || b <= s.start_beat) {
      out.push_back(std::move(s));
      continue;
    }
    if (a > s.start_beat) {
      Span before = s;
      before.end_beat = a;
      out.push_back(std::move(before));
    }
    if (b < s.end_beat) {
      Span after = std::move(s);
      after.start_beat = b;
      out.push_back(std::move(after));
    }
  }
  track = std::move(out);
}

// The project scale becomes the scale of this key (an open key leaves it as
// it is), unless the scale is locked.
void scale_from_key(ProjectState& state, const KeySpan& key);

// The same for the first key of the Key Track, when there is one.
void scale_from_first_key(ProjectState& state);

}  // namespace nv::cmd_harmony
