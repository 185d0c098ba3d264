// The transforms and the resampler's per-sample forms run on hot paths and
// must not allocate: this binary counts every call of the global operator new.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "math/fft.hpp"
#include "math/resampler.hpp"
#include "math/signal.hpp"
#include "support/counting_new.hpp"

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

  const std::size_t before = test::allocations();
  fft_forward(plan, buffer);
  fft_inverse(plan, buffer);
  real_fft_forward(real, samples, spectrum);
  real_fft_inverse(real, spectrum, out);
  float sink = resample_sample_at(resampler, samples, 12.5);
  resample_range(resampler, samples, resampled, 100, 200);
  sink += cubic_sample_at(samples, 3.25) + cosine_ramp(0.3f) + db_to_gain(-6.0f);
  fill_hann_window(out);
  EXPECT_EQ(test::allocations(), before);
  EXPECT_NE(sink, 0.0f);
}

// The count covers the aligned forms of operator new as well (the
// transforms' cache-line buffers, types aligned beyond 16 bytes), so that
// the tests above and the other counting tests see those allocations.
TEST(RealTime, TheCountSeesAlignedAllocations) {
  struct alignas(64) Line {
    float values[16];
  };
  const std::size_t before = test::allocations();
  auto* line = new Line{};
  auto* lines = new Line[3]{};
  void* raw = ::operator new (100, std::align_val_t{128}, std::nothrow);
  EXPECT_EQ(test::allocations(), before + 3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(line) % alignof(Line), 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(lines) % alignof(Line), 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(raw) % 128, 0u);
  ::operator delete (raw, std::align_val_t{128});
  delete[] lines;
  delete line;
}

}  // namespace
}  // namespace nv
