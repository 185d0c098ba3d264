#include <algorithm>
#include <cmath>

#include "nn/detail/wrapper_util.hpp"
#include "nn/networks.hpp"

namespace nv {

namespace {

// frontend_range's sums, made here by the compiler in the vectors of the
// processor it is compiled for: every band is its own chain of additions
// in frame order and every comparison the scalar one, so each vector form
// gives the same bits.
__attribute__((always_inline)) inline FrontendRange range_of(std::span<const float> mel) {
  constexpr std::size_t kBands = kFrontendMelBands;
  constexpr std::size_t kHalf = kFrontendAverage / 2;
  const std::size_t frames = mel.size() / kBands;
  FrontendRange r;
  r.floor.fill(HUGE_VAL);
  r.top.fill(-HUGE_VAL);
  std::array<double, kBands> sum{};
  // The smallest and largest sums of whole windows: a rounded division by
  // the same count keeps their order, so the least and most of their
  // averages are theirs divided once.
  std::array<double, kBands> least, most;
  least.fill(HUGE_VAL);
  most.fill(-HUGE_VAL);
  bool whole = false;
  std::size_t hi = 0;  // frames [lo, hi) are in the sum
  std::size_t lo = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    for (; hi < std::min(frames, t + kHalf + 1); ++hi)
      for (std::size_t b = 0; b < kBands; ++b) sum[b] += mel[hi * kBands + b];
    for (; lo + kHalf < t; ++lo)
      for (std::size_t b = 0; b < kBands; ++b) sum[b] -= mel[lo * kBands + b];
    if (hi - lo == kFrontendAverage) {
      whole = true;
      for (std::size_t b = 0; b < kBands; ++b) {
        least[b] = std::min(least[b], sum[b]);
        most[b] = std::max(most[b], sum[b]);
      }
      continue;
    }
    const double count = double(hi - lo);
    for (std::size_t b = 0; b < kBands; ++b) {
      r.floor[b] = std::min(r.floor[b], sum[b] / count);
      r.top[b] = std::max(r.top[b], sum[b] / count);
    }
  }
  if (whole)
    for (std::size_t b = 0; b < kBands; ++b) {
      r.floor[b] = std::min(r.floor[b], least[b] / double(kFrontendAverage));
      r.top[b] = std::max(r.top[b], most[b] / double(kFrontendAverage));
    }
  return r;
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx"))) FrontendRange range_avx(std::span<const float> mel) {
  return range_of(mel);
}
#endif

}  // namespace

FrontendRange frontend_range(std::span<const float> mel) {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) return range_avx(mel);
#endif
  return range_of(mel);
}

bool reads_frontend_range(const NetModel& model) {
  const auto& names = model.input_names();
  return std::find(names.begin(), names.end(), "range") != names.end();
}

namespace {

std::expected<std::vector<PosteriorRow>, Error> run(const NetModel& model,
                                                    std::span<const float> mel,
                                                    const FrontendRange* range) {
  std::size_t t_count = mel.size() / kFrontendMelBands;
  if (t_count == 0) return std::vector<PosteriorRow>{};
  std::span<const FrontendMelRow> rows(reinterpret_cast<const FrontendMelRow*>(mel.data()),
                                       t_count);
  std::vector<float> input = detail::channel_major(rows);
  auto t = static_cast<std::int64_t>(t_count);
  std::vector<TensorInput> inputs{
      {"mel", {1, static_cast<std::int64_t>(kFrontendMelBands), t}, input}};
  std::vector<float> range_values;
  if (reads_frontend_range(model)) {
    const FrontendRange own = range != nullptr ? FrontendRange{} : frontend_range(mel);
    const FrontendRange& r = range != nullptr ? *range : own;
    range_values.reserve(2 * kFrontendMelBands);
    for (double v : r.floor) range_values.push_back(static_cast<float>(v));
    for (double v : r.top) range_values.push_back(static_cast<float>(v));
    inputs.push_back(
        {"range", {1, static_cast<std::int64_t>(2 * kFrontendMelBands), 1}, range_values});
  }
  OutputRequest outputs[] = {{"posteriors", 3}};
  auto ran = model.run(inputs, outputs);
  if (!ran) return std::unexpected(ran.error());
  auto posteriors = take_output(*ran, 0, "no posteriors output");
  if (!posteriors) return std::unexpected(posteriors.error());
  auto values =
      detail::first_values(std::move(*posteriors), "posteriors", kFrontendClasses * t_count);
  if (!values) return std::unexpected(values.error());
  // Channel-major [1, 6, T] back to one row per frame.
  std::vector<PosteriorRow> result(t_count);
  for (std::size_t f = 0; f < t_count; ++f)
    for (std::size_t k = 0; k < kFrontendClasses; ++k) result[f][k] = (*values)[k * t_count + f];
  return result;
}

}  // namespace

std::expected<std::vector<PosteriorRow>, Error> run_frontend_net(const NetModel& model,
                                                                 std::span<const float> mel) {
  return run(model, mel, nullptr);
}

std::expected<std::vector<PosteriorRow>, Error> run_frontend_net(const NetModel& model,
                                                                 std::span<const float> mel,
                                                                 const FrontendRange& range) {
  return run(model, mel, &range);
}

}  // namespace nv
