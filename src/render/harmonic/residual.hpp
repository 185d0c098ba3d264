#pragma once
// The residual of a harmonic region (what the harmonic model does not
// reproduce: breath, noise): an optional notch at the harmonics that grows
// with the pitch shift, and its placement on the output time line in
// raised-cosine grains along the time map (optionally with its envelope
// warped by the formant shift), without changing its pitch.
//
// Thread safety: pure functions; each call owns its window, transform and
// buffers.

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "math/fft.hpp"
#include "math/signal.hpp"
#include "model/document/detection_data.hpp"
#include "render/common/harmonic_config.hpp"
#include "render/common/pitch_marks.hpp"
#include "render/common/render_config.hpp"
#include "render/common/render_curves.hpp"
#include "render/common/time_map.hpp"

namespace nv::render {

// The STFT frame of the warp and the notch: `residual_warp_frame` rounded
// up to a power of two, held to 4 .. 65536 so the walk always advances.
std::size_t residual_frame_size(std::uint64_t frame);

// The residual's short-time walk: Hann-windowed frames of `n_fft` samples
// every n_fft / 4 from -n_fft, overlap-added through the window again and
// normalised by the summed squared window. `transform(v, spectrum)` sees the
// frame whose first sample is v; `spectrum()` gives that frame's half
// spectrum to change. A frame is made again from its spectrum when transform
// returns true and stays the windowed input otherwise. Without a window or a
// transform plan for `n_fft` the residual comes back unchanged.
//
// The overlap-add sums live in a ring of `n_fft` samples: a sample is final
// once the walk has passed it (the next frame starts after it), so it is
// written out then and its slot cleared for the frame that reaches it next.
// Each sample sums the same frames in the same order as whole-length sums
// would, so the result is the same to the bit.
//
// `result` (of the residual's length) may be the residual itself: a sample
// is written only after the last frame that reads it was read.
template <class Transform>
void residual_frame_walk_into(std::span<const float> residual, std::span<float> result,
                              std::size_t n_fft, Transform&& transform) {
  auto window = hann_window(n_fft);
  auto plan = RealFft::create(n_fft);
  if (!window || !plan) {
    if (result.data() != residual.data())
      std::copy(residual.begin(), residual.end(), result.begin());
    return;
  }
  const std::vector<float>& w = *window;
  std::vector<float> buf(n_fft);
  std::vector<Complex> spectrum(n_fft / 2 + 1);
  std::vector<double> acc(n_fft, 0.0), weight(n_fft, 0.0);
  const auto len = static_cast<std::int64_t>(residual.size());
  const auto nn = static_cast<std::int64_t>(n_fft);
  const std::int64_t step = nn / 4;
  const auto slot = [nn](std::int64_t at) { return static_cast<std::size_t>(at % nn); };
  for (std::int64_t v = -nn; v < len; v += step) {
    if (v >= 0 && v + nn <= len) {
      // The frame lies inside the residual: the same products, unchecked.
      const float* from = residual.data() + v;
      for (std::size_t j = 0; j < n_fft; ++j) buf[j] = from[j] * w[j];
    } else {
      windowed_frame(buf, residual, v, w);
    }
    bool analysed = false;
    const auto frame_spectrum = [&]() -> std::span<Complex> {
      if (!analysed) real_fft_forward(*plan, buf, spectrum);
      analysed = true;
      return spectrum;
    };
    if (transform(v, frame_spectrum)) {
      frame_spectrum();
      real_fft_inverse(*plan, spectrum, buf);
    }
    // The frame's samples inside the residual, their slots taken in turn.
    const std::int64_t j0 = std::max<std::int64_t>(-v, 0), j1 = std::min(nn, len - v);
    if (j0 < j1)
      for (std::int64_t j = j0, k = static_cast<std::int64_t>(slot(v + j0)); j < j1; ++j) {
        const double wj = w[static_cast<std::size_t>(j)];
        acc[static_cast<std::size_t>(k)] += buf[static_cast<std::size_t>(j)] * wj;
        weight[static_cast<std::size_t>(k)] += wj * wj;
        if (++k == nn) k = 0;
      }
    // Samples before the next frame's first are final.
    const std::int64_t first = std::max<std::int64_t>(v, 0), last = std::min(v + step, len);
    if (first < last)
      for (std::int64_t at = first, k = static_cast<std::int64_t>(slot(first)); at < last; ++at) {
        const auto i = static_cast<std::size_t>(k);
        result[static_cast<std::size_t>(at)] =
            weight[i] > 1e-6 ? static_cast<float>(acc[i] / weight[i]) : 0.0f;
        acc[i] = 0.0;
        weight[i] = 0.0;
        if (++k == nn) k = 0;
      }
  }
}

// The walk into a new vector.
template <class Transform>
std::vector<float> residual_frame_walk(std::span<const float> residual, std::size_t n_fft,
                                       Transform&& transform) {
  std::vector<float> result(residual.size(), 0.0f);
  residual_frame_walk_into(residual, result, n_fft, std::forward<Transform>(transform));
  return result;
}

// The residual (index 0 at source sample `source_start`) with its bins near
// the harmonics attenuated by up to `residual_notch_db`, as far as the pitch
// shift at each frame reaches `residual_notch_full_cents`.
std::vector<float> notch_residual_harmonics(std::span<const float> residual,
                                            std::int64_t source_start, const VoicingProbe& voicing,
                                            const PsolaConfig& psola, const RenderCurves& shifts,
                                            const HarmonicConfig& config);

// `output_length` samples from output sample `output_start`. A grain length
// of zero, negative or not a number places no grain (silence).
std::vector<float> render_residual(std::span<const float> residual, std::int64_t source_start,
                                   const TimeMap& time_map, const RenderCurves& shifts,
                                   const DetectionData& detection, std::int64_t output_start,
                                   std::size_t output_length, const HarmonicConfig& config);

// The same samples, made in the residual's own buffer where the output span
// lies inside the residual's (each piece written into place once nothing
// still to be made reads there), so the residual and its output are not
// held side by side; otherwise made beside it. The residual is used up.
std::vector<float> render_residual(std::vector<float>&& residual, std::int64_t source_start,
                                   const TimeMap& time_map, const RenderCurves& shifts,
                                   const DetectionData& detection, std::int64_t output_start,
                                   std::size_t output_length, const HarmonicConfig& config);

}  // namespace nv::render
