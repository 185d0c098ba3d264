#include "analysis/harmony/chord_model.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "model/json/json.hpp"

namespace nv {

namespace {

// The trained weights of the built-in model, written by training/chords.py
// from models/chord_model.json (all zero while none is trained).
// clang-format off
// BEGIN TRAINED CHORD MODEL
constexpr float kBuiltinBias[2] = {0.0f, 0.0f};
constexpr float kBuiltinWeights[2][kChordFeatures] = {{}, {}};
// END TRAINED CHORD MODEL
// clang-format on

}  // namespace

std::vector<ChromaVector> smooth_chroma_frames(std::span<const ChromaVector> x, std::uint64_t k) {
  const std::size_t n = x.size();
  std::vector<ChromaVector> out(n);
  if (k == 0) {
    std::copy(x.begin(), x.end(), out.begin());
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= k ? i - k : 0;
    const std::size_t hi = (n - 1 - i) >= k ? i + k : n - 1;
    ChromaVector sum{};
    for (std::size_t j = lo; j <= hi; ++j)
      for (std::size_t c = 0; c < 12; ++c) sum[c] += x[j][c];
    const double count = static_cast<double>(hi - lo + 1);
    for (std::size_t c = 0; c < 12; ++c) out[i][c] = sum[c] / count;
  }
  return out;
}

std::vector<ChordFeatures> chroma_per_step(std::span<const ChromaVector> evidence,
                                           const ChromaFrames& chroma,
                                           const HarmonyConfig& config) {
  const std::vector<ChromaVector> a = smooth_chroma_frames(evidence, config.smoothing_frames);
  const std::vector<ChromaVector> b =
      smooth_chroma_frames(normalize_chroma_frames(chroma.bass_chroma), config.smoothing_frames);
  const std::vector<ChromaVector> c = smooth_chroma_frames(a, config.model_context_frames);
  const std::vector<ChromaVector> d = smooth_chroma_frames(b, config.model_context_frames);

  double peak = 0.0;
  for (double e : chroma.energy)
    if (e > peak) peak = e;
  ChromaVector g{};
  std::size_t loud = 0;
  for (std::size_t i = 0; i < std::min(a.size(), chroma.energy.size()); ++i) {
    if (!(chroma.energy[i] >= peak * config.min_energy_share)) continue;
    for (std::size_t k = 0; k < 12; ++k) g[k] += a[i][k];
    ++loud;
  }
  if (loud > 0)
    for (double& v : g) v /= static_cast<double>(loud);

  std::vector<ChordFeatures> out(evidence.size());
  for (std::size_t j = 0; j < evidence.size(); ++j) {
    const ChromaVector zero{};
    const ChromaVector* groups[5] = {&a[j], j < b.size() ? &b[j] : &zero, &c[j],
                                     j < d.size() ? &d[j] : &zero, &g};
    for (std::size_t m = 0; m < 5; ++m)
      for (std::size_t k = 0; k < 12; ++k) out[j][12 * m + k] = (*groups[m])[k];
  }
  return out;
}

ChordLogProbs score_chord_model(const ChordFeatures& x, std::span<const std::vector<float>> weights,
                                std::span<const float> bias,
                                const std::vector<bool>& kind_is_minor) {
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  ChordLogProbs out;
  out.fill(kNegInf);
  const std::size_t classes = std::min({bias.size(), weights.size(), kind_is_minor.size()});
  if (classes == 0) return out;

  std::vector<double> s(12 * classes);
  std::array<double, kChordFeatures> phi;
  for (std::size_t g = 0; g < 12; ++g) {
    for (std::size_t m = 0; m < 5; ++m)
      for (std::size_t k = 0; k < 12; ++k) phi[12 * m + k] = x[12 * m + (g + k) % 12];
    for (std::size_t i = 0; i < 60; ++i) phi[60 + i] = std::sqrt(std::max(phi[i], 0.0));
    std::size_t at = 120;
    for (std::size_t i = 0; i < 12; ++i)
      for (std::size_t j = i + 1; j < 12; ++j) phi[at++] = phi[i] * phi[j];
    for (std::size_t c = 0; c < classes; ++c) {
      double v = static_cast<double>(bias[c]);
      const std::size_t n = std::min(kChordFeatures, weights[c].size());
      for (std::size_t k = 0; k < n; ++k) v += static_cast<double>(weights[c][k]) * phi[k];
      s[g * classes + c] = v;
    }
  }
  double m = kNegInf;
  for (double v : s) m = std::max(m, v);
  double sum = 0.0;
  for (double v : s) sum += std::exp(v - m);
  const double norm = m + std::log(sum);
  for (std::size_t g = 0; g < 12; ++g)
    for (std::size_t c = 0; c < classes; ++c) {
      const double v = s[g * classes + c] - norm;
      double& e = out[g * 2 + (kind_is_minor[c] ? 1 : 0)];
      const double hi = std::max(e, v);
      const double lo = std::min(e, v);
      e = std::isfinite(lo) ? hi + std::log(1.0 + std::exp(lo - hi)) : hi;
    }
  return out;
}

const ChordModel& builtin_chord_model() {
  static const ChordModel model = [] {
    ChordModel m;
    if (!kBuiltinChordModelTrained) return m;
    for (std::size_t c = 0; c < 2; ++c) {
      m.weights.emplace_back(std::begin(kBuiltinWeights[c]), std::end(kBuiltinWeights[c]));
      m.bias.push_back(kBuiltinBias[c]);
      m.kind_is_minor.push_back(c == 1);
    }
    return m;
  }();
  return model;
}

ChordLogProbs score_builtin_chord_model(const ChordFeatures& features) {
  if (!kBuiltinChordModelTrained) {
    ChordLogProbs out;
    out.fill(std::log(1.0 / 24.0));
    return out;
  }
  return score_configured_chord_model(features, builtin_chord_model());
}

ChordLogProbs score_configured_chord_model(const ChordFeatures& features, const ChordModel& model) {
  return score_chord_model(features, model.weights, model.bias, model.kind_is_minor);
}

constexpr auto json_record(json::Tag<ChordFeatureDump>) {
  using D = ChordFeatureDump;
  return json::record<D>({.name = "ChordFeatureDump"}, json::field("times", &D::times),
                         json::field("quiet", &D::quiet), json::field("features", &D::features));
}

ChordFeatureDump chord_feature_dump(const ChromaFrames& chroma,
                                    std::span<const ChromaVector> evidence,
                                    std::uint32_t sample_rate, const HarmonyConfig& config) {
  ChordFeatureDump dump;
  double peak = 0.0;
  for (double e : chroma.energy)
    if (e > peak) peak = e;
  const double rate = sample_rate > 0 ? static_cast<double>(sample_rate) : 1.0;
  for (std::size_t i = 0; i < chroma.positions.size(); ++i) {
    dump.times.push_back(static_cast<double>(chroma.positions[i]) / rate);
    dump.quiet.push_back(i < chroma.energy.size() &&
                         chroma.energy[i] < peak * config.min_energy_share);
  }
  dump.features = chroma_per_step(evidence, chroma, config);
  return dump;
}

std::expected<void, std::string> write_chord_features(const std::string& path,
                                                      const ChordFeatureDump& dump) {
  auto text = json::write_text(dump, {.pretty = false});
  if (!text) return std::unexpected(text.error().message);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  const bool written = std::fwrite(text->data(), 1, text->size(), f) == text->size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace nv
