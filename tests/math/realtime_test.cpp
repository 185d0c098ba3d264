// The transforms and the resampler's per-sample forms run on hot paths and
// must not allocate: this binary counts every call of the global operator new.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "math/fft.hpp"
#include "math/resampler.hpp"
#include "math/signal.hpp"

namespace {
std::atomic<long> g_allocations{0};
}

// The replacements below pair malloc with free; GCC cannot see that the
// replaced operator new is where the pointers come from.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace nv {
namespace {

TEST(RealTime, TransformsAndPerSampleFormsDoNotAllocate) {
  const std::size_t n = 1024;
  Fft plan = Fft::create(n).value();
  RealFft real = RealFft::create(n).value();
  const Resampler resampler = Resampler::create(44100, 48000, ResampleGain::unity).value();
  std::vector<Complex> buffer(n, Complex(0.5f, -0.25f));
  std::vector<float> samples(n, 0.5f);
  std::vector<Complex> spectrum(real.spectrum_size());
  std::vector<float> out(n);
  std::vector<float> resampled(1200);

  const long before = g_allocations.load();
  fft_forward(plan, buffer);
  fft_inverse(plan, buffer);
  real_fft_forward(real, samples, spectrum);
  real_fft_inverse(real, spectrum, out);
  float sink = resample_sample_at(resampler, samples, 12.5);
  resample_range(resampler, samples, resampled, 100, 200);
  sink += cubic_sample_at(samples, 3.25) + cosine_ramp(0.3f) + db_to_gain(-6.0f);
  fill_hann_window(out);
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_NE(sink, 0.0f);
}

}  // namespace
}  // namespace nv
