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
#include <memory>
#include <optional>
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

// Does the placement warp the residual's envelope (a formant shift with
// the warp on)?
bool residual_formant_warp_applies(const RenderCurves& shifts, const HarmonicConfig& config);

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
// The walk may be made a stretch at a time as the residual arrives
// (`advance`): it takes every frame that lies inside what has arrived, and
// the frames reaching past the residual's end once all of it has. The
// samples it reads and writes are held in a window that starts at residual
// sample `window_start` and may move on as the walk does: it must hold
// every sample from `reads_from()` to what has arrived.
//
// The output may be written over the input: a sample is written only after
// the last frame that reads it was read.
class ResidualFrameWalk {
 public:
  ResidualFrameWalk(std::size_t length, std::size_t n_fft)
      : n_fft_(n_fft),
        len_(static_cast<std::int64_t>(length)),
        v_(-static_cast<std::int64_t>(n_fft)) {
    auto window = hann_window(n_fft);
    auto plan = RealFft::create(n_fft);
    if (!window || !plan) return;
    window_ = std::move(*window);
    plan_.emplace(std::move(*plan));
    buf_.assign(n_fft, 0.0f);
    spectrum_.assign(n_fft / 2 + 1, Complex{});
    acc_.assign(n_fft, 0.0);
    weight_.assign(n_fft, 0.0);
  }

  // Samples before this one are final.
  std::int64_t final_to() const { return written_; }
  // No frame still to come reads before this sample.
  std::int64_t reads_from() const { return plan_ ? std::clamp<std::int64_t>(v_, 0, len_) : len_; }

  // Takes every frame inside the first `arrived` samples (all of them once
  // `arrived` is the residual's length); `input` and `result` start at
  // residual sample `window_start`. Without a window or plan the input is
  // final as it arrives (and copied across when the two differ).
  template <class Transform>
  std::int64_t advance(std::span<const float> input, std::span<float> result,
                       std::int64_t window_start, std::int64_t arrived, Transform&& transform) {
    if (!plan_) {
      if (result.data() != input.data())
        for (std::int64_t at = written_; at < arrived; ++at)
          result[static_cast<std::size_t>(at - window_start)] =
              input[static_cast<std::size_t>(at - window_start)];
      written_ = std::max(written_, arrived);
      return written_;
    }
    const std::vector<float>& w = window_;
    const auto nn = static_cast<std::int64_t>(n_fft_);
    const std::int64_t step = nn / 4;
    const auto slot = [nn](std::int64_t at) { return static_cast<std::size_t>(at % nn); };
    const bool all = arrived >= len_;
    for (; v_ < len_ && (all || v_ + nn <= arrived); v_ += step) {
      const std::int64_t v = v_;
      if (v >= 0 && v + nn <= len_) {
        // The frame lies inside the residual: the same products, unchecked.
        const float* from = input.data() + (v - window_start);
        for (std::size_t j = 0; j < n_fft_; ++j) buf_[j] = from[j] * w[j];
      } else {
        windowed_frame(buf_, input, v - window_start, w);
      }
      bool analysed = false;
      const auto frame_spectrum = [&]() -> std::span<Complex> {
        if (!analysed) real_fft_forward(*plan_, buf_, spectrum_);
        analysed = true;
        return spectrum_;
      };
      if (transform(v, frame_spectrum)) {
        frame_spectrum();
        real_fft_inverse(*plan_, spectrum_, buf_);
      }
      // The frame's samples inside the residual, their slots taken in turn.
      const std::int64_t j0 = std::max<std::int64_t>(-v, 0), j1 = std::min(nn, len_ - v);
      if (j0 < j1)
        for (std::int64_t j = j0, k = static_cast<std::int64_t>(slot(v + j0)); j < j1; ++j) {
          const double wj = w[static_cast<std::size_t>(j)];
          acc_[static_cast<std::size_t>(k)] += buf_[static_cast<std::size_t>(j)] * wj;
          weight_[static_cast<std::size_t>(k)] += wj * wj;
          if (++k == nn) k = 0;
        }
      // Samples before the next frame's first are final.
      const std::int64_t first = std::max<std::int64_t>(v, 0), last = std::min(v + step, len_);
      if (first < last)
        for (std::int64_t at = first, k = static_cast<std::int64_t>(slot(first)); at < last; ++at) {
          const auto i = static_cast<std::size_t>(k);
          result[static_cast<std::size_t>(at - window_start)] =
              weight_[i] > 1e-6 ? static_cast<float>(acc_[i] / weight_[i]) : 0.0f;
          acc_[i] = 0.0;
          weight_[i] = 0.0;
          if (++k == nn) k = 0;
        }
      written_ = std::max(written_, last);
    }
    if (v_ >= len_) written_ = len_;
    return written_;
  }

 private:
  std::size_t n_fft_;
  std::int64_t len_;
  std::int64_t v_;            // the next frame's first sample
  std::int64_t written_ = 0;  // samples before it are final
  std::vector<float> window_;
  std::optional<RealFft> plan_;
  std::vector<float> buf_;
  std::vector<Complex> spectrum_;
  std::vector<double> acc_, weight_;
};

// The whole walk at once.
template <class Transform>
void residual_frame_walk_into(std::span<const float> residual, std::span<float> result,
                              std::size_t n_fft, Transform&& transform) {
  ResidualFrameWalk walk(residual.size(), n_fft);
  walk.advance(residual, result, 0, static_cast<std::int64_t>(residual.size()),
               std::forward<Transform>(transform));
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

// The placement of `render_residual` (without the formant warp) made a
// piece at a time as the residual (`residual_length` samples from source
// sample `source_start`) becomes final from its start on: a piece is made
// once every sample it reads is final, in output order, each the same
// samples as the whole placement's.
class ResidualPieces {
 public:
  ResidualPieces(std::int64_t source_start, std::size_t residual_length, const TimeMap& time_map,
                 const DetectionData& detection, std::int64_t output_start,
                 std::size_t output_length, const HarmonicConfig& config);
  ResidualPieces(ResidualPieces&&) noexcept;
  ~ResidualPieces();

  // False where a grain reads from a position without a number: the
  // pieces cannot tell where they read, and the whole placement serves.
  bool usable() const;
  // No piece still to be made reads before this residual sample.
  std::int64_t reads_from() const;
  // Every piece still to be made is made.
  bool done() const;

  struct Piece {
    std::size_t first = 0;  // output sample, from the output's start
    std::vector<float> samples;
  };
  // Makes every piece (after those made) that reads only samples before
  // `final_to` (any once it is the residual's length), side by side on the
  // analysis pool, from `window`, which holds the residual from residual
  // sample `window_start` on and every sample those pieces read.
  std::vector<Piece> make(std::span<const float> window, std::int64_t window_start,
                          std::int64_t final_to);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nv::render
