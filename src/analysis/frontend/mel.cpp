#include "analysis/frontend/mel.hpp"

#include <algorithm>
#include <cmath>

#include "math/analysis_pool.hpp"
#include "math/fft.hpp"
#include "math/mel_scale.hpp"
#include "math/resampler.hpp"
#include "math/signal.hpp"
#include "nn/models.hpp"

namespace nv {

namespace {

std::vector<float> at_rate(std::span<const float> samples, std::uint32_t from, std::uint32_t to) {
  if (from == to) return {samples.begin(), samples.end()};
  auto resampler =
      Resampler::create(from, to, ResampleGain::ratio, ResampleParams{32, 512, 8.6, 0.95});
  if (!resampler) return {};
  // The same samples as `resample`, spread over the pool.
  constexpr std::size_t kChunk = 65536;
  std::expected<std::vector<float>, Error> out;
  if (auto pool = analysis_thread_pool())
    pool->install([&] { out = resample_parallel(*resampler, samples, kChunk); });
  else
    out = resample(*resampler, samples);
  if (!out) return {};
  return std::move(*out);
}

}  // namespace

MelFrontEnd MelFrontEnd::create(const MelConfig& config) {
  MelFrontEnd fe;
  fe.config = config;
  fe.window.resize(config.window_length);
  fill_hann_window(fe.window);
  const std::size_t s = config.mel_bands;
  const double delta = double(config.sample_rate) / double(config.fft_size);
  const double m_lo = hz_to_mel(config.min_hz);
  const double m_hi = hz_to_mel(config.max_hz);
  std::vector<double> f(s + 2);
  for (std::size_t i = 0; i < s + 2; ++i)
    f[i] = mel_to_hz(m_lo + double(i) * (m_hi - m_lo) / double(s + 1));
  fe.filters.resize(s);
  for (std::size_t b = 0; b < s; ++b) {
    double lo = f[b], mid = f[b + 1], hi = f[b + 2];
    double k0d = std::max(0.0, std::ceil(lo / delta));
    double k1d = std::max(0.0, std::floor(hi / delta));
    if (k1d < k0d) continue;
    auto k0 = static_cast<std::size_t>(k0d);
    auto k1 = static_cast<std::size_t>(k1d);
    MelFilter& filter = fe.filters[b];
    filter.first_bin = k0;
    for (std::size_t k = k0; k <= k1; ++k) {
      double x = double(k) * delta;
      double rise = (x - lo) / (mid - lo);
      double fall = (hi - x) / (hi - mid);
      double w = std::isnan(rise) ? fall : std::min(rise, fall);
      filter.weights.push_back(static_cast<float>(std::max(0.0, w)));
    }
  }
  return fe;
}

std::vector<float> compute_mel_spectrogram(const MelFrontEnd& fe, std::span<const float> input,
                                           std::uint32_t sample_rate) {
  const MelConfig& c = fe.config;
  std::vector<float> x = at_rate(input, sample_rate, c.sample_rate);
  const std::size_t len = x.size();
  const std::size_t hop = std::max<std::size_t>(c.hop, 1);
  const std::size_t frames = len / hop + 1;
  const std::size_t bands = fe.filters.size();
  std::vector<float> out(frames * bands, 0.0f);
  const std::size_t half_window = c.window_length / 2;
  const std::size_t grain = c.parallel_frames == 0 ? frames : c.parallel_frames;

  auto chunk = [&](std::size_t f0, std::size_t f1) {
    auto plan = RealFft::create(c.fft_size);
    if (!plan) return;
    std::vector<float> buffer(c.fft_size);
    std::vector<Complex> spectrum(plan->spectrum_size());
    std::vector<float> power(plan->spectrum_size());
    const std::size_t top = c.fft_size / 2;
    for (std::size_t f = f0; f < f1; ++f) {
      std::fill(buffer.begin(), buffer.end(), 0.0f);
      for (std::size_t i = 0; i < c.window_length && i < c.fft_size; ++i) {
        // Sample index f * hop - window/2 + i, skipped outside the signal.
        std::size_t pos = f * hop + i;
        if (pos < half_window) continue;
        pos -= half_window;
        if (pos >= len) break;
        buffer[i] = x[pos] * fe.window[i];
      }
      real_fft_forward(*plan, buffer, spectrum);
      for (std::size_t k = 0; k < spectrum.size(); ++k) power[k] = std::norm(spectrum[k]);
      for (std::size_t b = 0; b < bands; ++b) {
        const MelFilter& filter = fe.filters[b];
        float p = 0.0f;
        for (std::size_t j = 0; j < filter.weights.size(); ++j) {
          std::size_t k = filter.first_bin + j;
          if (k > top) break;
          p += filter.weights[j] * power[k];
        }
        out[f * bands + b] = std::log(p + c.log_offset);
      }
    }
  };
  if (c.parallel_frames == 0) {
    chunk(0, frames);
  } else if (auto pool = analysis_thread_pool()) {
    pool->install([&] { parallel_for(frames, grain, chunk); });
  } else {
    parallel_for(frames, grain, chunk);
  }
  return out;
}

std::expected<FrontendFeatures, Error> compute_frontend_mel(const MelConfig& config) {
  MelFrontEnd fe = MelFrontEnd::create(config);
  auto model = load_frontend_net();
  if (!model) return std::unexpected(model.error());
  return FrontendFeatures{std::move(fe), std::move(*model)};
}

std::expected<FrontendOutput, Error> frontend_posteriors(const FrontendFeatures& features,
                                                         std::span<const float> samples,
                                                         std::uint32_t sample_rate) {
  FrontendOutput out;
  out.mel = compute_mel_spectrogram(features.front_end, samples, sample_rate);
  auto posteriors = run_frontend_net(features.model, out.mel);
  if (!posteriors) return std::unexpected(posteriors.error());
  out.posteriors = std::move(*posteriors);
  out.frame_seconds =
      double(features.front_end.config.hop) / double(features.front_end.config.sample_rate);
  return out;
}

}  // namespace nv
