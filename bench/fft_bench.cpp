// Our FFT beside FFTW's estimate-mode plans (the yardstick; FFTW is linked
// here only). Both transform in place where FFTW allows it, on the same data,
// with plans made outside the timed loop.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "math/fft.hpp"

namespace {

std::vector<float> noise(std::size_t n) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

void set_counters(benchmark::State& state, std::size_t n) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["points"] = static_cast<double>(n);
}

void BM_nv_complex(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const nv::Fft plan = nv::Fft::create(n).value();
  const std::vector<float> src = noise(2 * n);
  std::vector<nv::Complex> buffer(n);
  std::memcpy(buffer.data(), src.data(), 2 * n * sizeof(float));
  for (auto _ : state) {
    nv::fft_process(plan, buffer, false);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, n);
}

void BM_fftw_complex(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  fftwf_complex* buffer = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(n, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
  const std::vector<float> src = noise(2 * n);
  std::memcpy(buffer, src.data(), 2 * n * sizeof(float));
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(buffer);
  set_counters(state, n);
}

void BM_nv_real(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  nv::RealFft plan = nv::RealFft::create(n).value();
  const std::vector<float> input = noise(n);
  std::vector<nv::Complex> spectrum(plan.spectrum_size());
  for (auto _ : state) {
    nv::real_fft_forward(plan, input, spectrum);
    benchmark::DoNotOptimize(spectrum.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, n);
}

void fftw_real(benchmark::State& state, unsigned flags) {
  const int n = static_cast<int>(state.range(0));
  float* input = fftwf_alloc_real(n);
  fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, input, spectrum, flags);
  const std::vector<float> src = noise(n);
  std::memcpy(input, src.data(), n * sizeof(float));
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(spectrum);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(spectrum);
  fftwf_free(input);
  set_counters(state, n);
}

// FFTW's plans as it guesses them, and as it picks them by timing the
// candidates on this machine (the stronger peer).
void BM_fftw_real(benchmark::State& state) {
  fftw_real(state, FFTW_ESTIMATE);
}
void BM_fftw_real_measured(benchmark::State& state) {
  fftw_real(state, FFTW_MEASURE);
}

void BM_nv_real_inverse(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  nv::RealFft plan = nv::RealFft::create(n).value();
  const std::vector<float> input = noise(n);
  std::vector<nv::Complex> spectrum(plan.spectrum_size());
  nv::real_fft_forward(plan, input, spectrum);
  std::vector<float> output(n);
  for (auto _ : state) {
    nv::real_fft_inverse(plan, spectrum, output);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  set_counters(state, n);
}

void BM_fftw_real_inverse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* output = fftwf_alloc_real(n);
  fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
  fftwf_complex* work = fftwf_alloc_complex(n / 2 + 1);
  // c2r destroys its input, so each run starts from a fresh copy (as ours
  // copies the spectrum into its scratch).
  fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, work, output, FFTW_ESTIMATE);
  const std::vector<float> src = noise(n + 2);
  std::memcpy(spectrum, src.data(), (n + 2) * sizeof(float));
  for (auto _ : state) {
    std::memcpy(work, spectrum, (n / 2 + 1) * sizeof(fftwf_complex));
    fftwf_execute(plan);
    benchmark::DoNotOptimize(output);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(work);
  fftwf_free(spectrum);
  fftwf_free(output);
  set_counters(state, n);
}

// With --benchmark_repetitions the fastest run is reported too: on a shared
// machine it is the steadiest figure for comparing the two libraries.
double fastest(const std::vector<double>& runs) {
  return *std::min_element(runs.begin(), runs.end());
}

// Each peer runs at the same sizes as ours, so their rows pair up.
void complex_sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {4096, 1024, 512, 256}) b->Arg(n);
  b->ComputeStatistics("min", fastest);
}
void real_sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {131072, 512, 1024, 2048, 4096}) b->Arg(n);
  b->ComputeStatistics("min", fastest);
}
// Measured plans at the sizes the analysis transforms.
void measured_real_sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {512, 1024, 2048, 4096}) b->Arg(n);
  b->ComputeStatistics("min", fastest);
}

BENCHMARK(BM_nv_complex)->Apply(complex_sizes);
BENCHMARK(BM_fftw_complex)->Apply(complex_sizes);
BENCHMARK(BM_nv_real)->Apply(real_sizes);
BENCHMARK(BM_fftw_real)->Apply(real_sizes);
BENCHMARK(BM_fftw_real_measured)->Apply(measured_real_sizes);
BENCHMARK(BM_nv_real_inverse)->Arg(512)->Arg(1024)->ComputeStatistics("min", fastest);
BENCHMARK(BM_fftw_real_inverse)->Arg(512)->Arg(1024)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
