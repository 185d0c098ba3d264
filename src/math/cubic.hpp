#pragma once
// The Catmull-Rom cubic through four neighbouring samples, at fraction t
// (0 .. 1) between the middle two. One definition, inline, for every reader
// that must give the same bits: the bounds-checked `cubic_sample_at` and
// the render's grains, which call it where all four samples lie inside.
//
// Thread safety: a pure function; real-time safe.

namespace nv {

inline float cubic_through(float p0, float p1, float p2, float p3, float t) {
  const float c1 = (p2 - p0) / 2.0f;
  const float c2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
  const float c3 = (p3 - p0) / 2.0f + 1.5f * (p1 - p2);
  return ((c3 * t + c2) * t + c1) * t + p1;
}

}  // namespace nv
