/*
 * Computes a salience matrix, one row of kFcpeBins values per 10 ms frame, from 16 kHz samples.
 * Long input runs through the graph in pieces, one after another, with context on both sides, and
 * only each piece's own frames are kept. Samples at another rate need resample_to_16k first;
 * salience_row then picks single frames out of the result.
 */
#include <algorithm>
#include <cmath>

#include "math/resampler.hpp"
#include "nn/detail/fcpe_input.hpp"
#include "nn/detail/wrapper_util.hpp"
#include "nn/networks.hpp"

namespace nv {

namespace {

constexpr std::size_t kHop = 160;           // samples per frame at 16 kHz (10 ms)
constexpr std::size_t kPieceFrames = 2000;  // frames per graph run (20 s)
constexpr std::size_t kContext = 250;       // frames of context on each side (2.5 s)
constexpr float kLn360 = 5.886104f;

}  // namespace

std::vector<float> detail::fcpe_padded_input(std::span<const float> x) {
  std::size_t len = x.size();
  std::vector<float> out;
  out.reserve(len + 2 * kFcpePad);
  out.resize(kFcpePad, 0.0f);
  out.insert(out.end(), x.begin(), x.end());
  out.resize(len + 2 * kFcpePad, 0.0f);
  // One sample would make the period 0, and the modulo below a division by zero.
  if (len < 2) return out;
  // Reflection without repeating the edge sample; period 2L - 2.
  auto period = static_cast<std::int64_t>(2 * len - 2);
  // The double modulo brings a negative index into 0 to period - 1. With 5 samples the period is
  // 8: index -1 becomes 7 and then 8 - 7 = 1, and index 5 becomes 8 - 5 = 3.
  auto reflect = [&](std::int64_t i) {
    std::int64_t m = ((i % period) + period) % period;
    if (m >= static_cast<std::int64_t>(len)) m = period - m;
    return x[static_cast<std::size_t>(m)];
  };
  for (std::size_t k = 0; k < kFcpePad; ++k) {
    out[k] = reflect(static_cast<std::int64_t>(k) - static_cast<std::int64_t>(kFcpePad));
    out[kFcpePad + len + k] = reflect(static_cast<std::int64_t>(len + k));
  }
  return out;
}

std::expected<FcpeSalience, Error> run_fcpe(const NetModel& model, std::span<const float> x) {
  std::size_t n = x.size();
  std::size_t b = n / kHop;
  FcpeSalience result;
  result.frames = b + 1;
  result.values.reserve(kFcpeBins * result.frames);
  static constexpr OutputRequest outputs[] = {{"salience", 3}};

  // Frame b exists too, hence e <= b. With 480000 samples there are 3001 frames: the first run
  // covers frames 0 to 2249 and keeps 0 to 1999, the second covers 1750 to 3000 and keeps 2000 to
  // 3000.
  for (std::size_t e = 0; e <= b; e += kPieceFrames) {
    std::size_t c = std::min(result.frames, e + kPieceFrames);
    std::size_t g = e > kContext ? e - kContext : 0;
    std::size_t h = std::min(result.frames, c + kContext);
    std::size_t from = std::min(n, kHop * g);
    std::size_t to = std::min(n, kHop * h);
    std::vector<float> audio = detail::fcpe_padded_input(x.subspan(from, to - from));
    TensorInput inputs[] = {{"audio", {1, static_cast<std::int64_t>(audio.size())}, audio}};
    auto run = model.run(inputs, outputs);
    if (!run) return std::unexpected(run.error());
    auto salience = take_output(*run, 0, "no salience output");
    if (!salience) return std::unexpected(salience.error());
    std::vector<float>& v = salience->values;
    if (v.size() < kFcpeBins) return std::unexpected(make_error("empty salience"));
    // Drops a partial row at the end, so that the repeat below copies a whole one.
    v.resize(v.size() / kFcpeBins * kFcpeBins);
    // A graph that gives fewer frames than asked repeats its last one.
    while (v.size() / kFcpeBins < h - g) {
      std::size_t last = v.size() - kFcpeBins;
      for (std::size_t i = 0; i < kFcpeBins; ++i) v.push_back(v[last + i]);
    }
    result.values.insert(result.values.end(),
                         v.begin() + static_cast<std::ptrdiff_t>((e - g) * kFcpeBins),
                         v.begin() + static_cast<std::ptrdiff_t>((c - g) * kFcpeBins));
  }
  return result;
}

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t sample_rate) {
  if (sample_rate == 16000) return {samples.begin(), samples.end()};
  auto resampler = Resampler::create(sample_rate, 16000, ResampleGain::ratio,
                                     ResampleParams{32, 512, 8.6, 0.95});
  // A resampler that cannot be made and a run that fails both give an empty vector, not an error.
  if (!resampler) return {};
  auto out = resample(*resampler, samples);
  if (!out) return {};
  return std::move(*out);
}

std::span<const float> salience_row(std::span<const float> values, std::size_t frame) {
  return values.subspan(frame * kFcpeBins, kFcpeBins);
}

// Shannon entropy divided by ln 360: a single positive value among zeros gives 0, 360 equal ones
// give 1. Empty input or a sum near zero has no distribution to measure and counts as fully
// spread, 1.
float salience_entropy(std::span<const float> values) {
  double sum = 0.0;
  for (float v : values) sum += v;
  if (values.empty() || sum <= 1e-9) return 1.0f;
  double h = 0.0;
  for (float v : values) {
    double p = v / sum;
    if (p > 1e-12) h -= p * std::log(p);
  }
  return static_cast<float>(h / kLn360);
}

}  // namespace nv
