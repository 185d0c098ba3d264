#pragma once
// The system's FFT: an iterative radix-2 transform on complex values of two
// 32-bit floats, and a real-input form that runs a half-size complex
// transform. A plan holds everything that depends on the size (twiddles,
// bit-reversal order, the real form's scratch), so the transforms themselves
// never allocate: make a plan once per analysis pass and call it per frame.
//
// Conventions:
//   forward  X[k] = sum_n x[n] e^(-2 pi i k n / N), unscaled;
//   inverse  x[n] = (1/N) sum_k X[k] e^(+2 pi i k n / N); the 1/N is applied
//            by fft_inverse and real_fft_inverse, never by fft_process.
//   The real forward form writes bins 0 .. N/2 (N/2 + 1 values); the real
//   inverse ignores the imaginary parts of bins 0 and N/2.
//
// Thread safety: an `Fft` is immutable after creation and may be shared by
// threads. A `RealFft` owns a scratch buffer that every call overwrites, so
// one real plan serves one thread at a time (one plan per pool task).
// All transforms are real-time safe.
//
// Buffers of the wrong length are a caller bug: the transform stops the
// program with a message rather than read or write outside them.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "math/aligned.hpp"
#include "platform/error.hpp"

namespace nv {

// Stored as (real, imaginary): a buffer of N values is 2N floats.
using Complex = std::complex<float>;

// Largest size a plan is made for: 2^20 points (a plan's tables then take
// about 36 MiB), far beyond any frame the system analyses.
inline constexpr std::size_t kMaxFftSize = std::size_t{1} << 20;

namespace detail {
struct FftTables;
}

class Fft {
 public:
  // A plan for n points: n must be a power of two from 1 to kMaxFftSize
  // (1 is the identity transform); any other n gives the error
  // "fft size must be a power of two" (or "fft size too large").
  static std::expected<Fft, Error> create(std::size_t n);

  std::size_t size() const { return size_; }
  // w_k = e^(-2 pi i k / N) for k = 0 .. N/2 - 1.
  std::span<const Complex> twiddles() const;
  // Entry i is i with its log2(N) low bits reversed.
  std::span<const std::uint32_t> bit_reverse() const;

  const detail::FftTables& tables() const { return *tables_; }

 private:
  Fft(std::size_t size, std::shared_ptr<const detail::FftTables> tables)
      : size_(size), tables_(std::move(tables)) {}
  std::size_t size_ = 0;
  std::shared_ptr<const detail::FftTables> tables_;  // shared by copies; immutable
};

// In place; `buffer` must hold exactly plan.size() values.
void fft_forward(const Fft& plan, std::span<Complex> buffer);
// In place, scaled by 1/N.
void fft_inverse(const Fft& plan, std::span<Complex> buffer);
// The unscaled transform both of the above share.
void fft_process(const Fft& plan, std::span<Complex> buffer, bool inverse);

class RealFft {
 public:
  // n as for Fft::create.
  static std::expected<RealFft, Error> create(std::size_t n);

  std::size_t size() const { return size_; }
  std::size_t spectrum_size() const { return size_ / 2 + 1; }

 private:
  friend void real_fft_forward(RealFft&, std::span<const float>, std::span<Complex>);
  friend void real_fft_inverse(RealFft&, std::span<const Complex>, std::span<float>);
  RealFft(std::size_t size, Fft half, std::vector<Complex> post_twiddles);
  std::size_t size_ = 0;
  Fft half_;                            // complex plan of N/2 points
  std::vector<Complex> post_twiddles_;  // e^(-2 pi i k / N), k = 0 .. N/4
  // The same twiddles with each part twice, (re, re) and (im, im) per k, as
  // the wide pre- and post-passes take them: read, not shuffled into place.
  std::vector<float> post_re_;
  std::vector<float> post_im_;
  AlignedVector<Complex> scratch_;  // N/2 values, overwritten by every call
};

// `input` holds exactly N floats, `output` exactly N/2 + 1 values.
void real_fft_forward(RealFft& plan, std::span<const float> input, std::span<Complex> output);
// `spectrum` holds exactly N/2 + 1 values, `output` exactly N floats (not overlapping
// `spectrum`: it holds intermediate values); scaled by 1/N.
void real_fft_inverse(RealFft& plan, std::span<const Complex> spectrum, std::span<float> output);

}  // namespace nv
