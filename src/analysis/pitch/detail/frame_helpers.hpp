#pragma once
// Small pieces the frame kernels share: copies of sample spans and the order
// of a frame's candidates.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "analysis/pitch/frames.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nv::detail {

// Copies n floats. The C library moves blocks of a few kilobytes with a
// string instruction that some processors run several times slower than
// plain vector moves when source and target sit at different offsets; the
// YIN pass copies two such blocks for every frame.
inline void copy_floats(float* out, const float* in, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128 a = _mm_loadu_ps(in + i), b = _mm_loadu_ps(in + i + 4);
    const __m128 c = _mm_loadu_ps(in + i + 8), d = _mm_loadu_ps(in + i + 12);
    _mm_storeu_ps(out + i, a);
    _mm_storeu_ps(out + i + 4, b);
    _mm_storeu_ps(out + i + 8, c);
    _mm_storeu_ps(out + i + 12, d);
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_loadu_ps(in + i));
#endif
  for (; i < n; ++i) out[i] = in[i];
}

// Copies samples[start .. start + out.size()) into `out`, zeros outside the signal.
inline void read_padded(std::span<const float> samples, std::int64_t start, std::span<float> out) {
  const auto len = static_cast<std::int64_t>(samples.size());
  const auto count = static_cast<std::int64_t>(out.size());
  const std::int64_t lo = std::clamp<std::int64_t>(-start, 0, count);
  const std::int64_t hi = std::clamp<std::int64_t>(len - start, lo, count);
  std::fill(out.begin(), out.begin() + lo, 0.0f);
  // A span wholly outside the signal copies nothing and never forms a
  // position past the samples' end.
  if (hi > lo) {
    copy_floats(out.data() + lo, samples.data() + (start + lo), static_cast<std::size_t>(hi - lo));
  }
  std::fill(out.begin() + hi, out.end(), 0.0f);
}

// Stable sort by dip ascending without the temporary buffer std::stable_sort
// asks for: candidate lists are short, and this runs once per frame.
inline void sort_by_dip(std::span<PitchCandidate> list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    const PitchCandidate c = list[i];
    std::size_t j = i;
    while (j > 0 && c.dip < list[j - 1].dip) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = c;
  }
}

}  // namespace nv::detail
