// The tree paths of note and sibilant detection on five minutes of 48 kHz
// mono with 8 pool threads: boundary features and the boundary trees, the
// sibilant frame features and frame model, the classifier's rows (edge
// features included) and its five models. Beside them, as the peer measured
// in the same run, the frame analysis with the classic tracker that produces
// their input. "x_realtime" is seconds of audio per second of wall time.
//
// The built-in trained tables are timed when the build holds them. A table
// the build lacks is replaced, for timing only, by an ensemble of its shape
// whose trees are all full depth (every row walks the longest path); such an
// ensemble is never stored or used outside this program.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "analysis/notes/boundary/boundary.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "analysis/sibilants/classifier.hpp"
#include "analysis/sibilants/frame_features.hpp"
#include "analysis/sibilants/trained_tables.hpp"
#include "math/analysis_pool.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 300.0;

// Sung-like tones with vibrato, stepping every half second, with a burst of
// hiss between notes.
std::vector<float> phrase(double seconds) {
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
  double phase = 0.0;
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const int step = static_cast<int>(t * 2.0);
    if (std::fmod(t, 0.5) > 0.43) {
      noise = noise * 1664525u + 1013904223u;
      x[i] = 0.1f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
      phase = 0.0;
      continue;
    }
    const double f = 110.0 * std::exp2(((step * 7) % 24) / 12.0) *
                     std::exp2(0.4 / 12.0 * std::sin(2 * M_PI * 5.5 * t));
    phase += 2 * M_PI * f / kRate;
    double v = 0.0;
    for (int k = 1; k <= 12 && k * f < 20000.0; ++k) v += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.2 * v);
  }
  return x;
}

// Full-depth trees of the table's shape, splitting on features in turn at
// the middle of what the rows hold (timing only, see above).
nv::TreeEnsemble timing_ensemble(const nv::TreeTableShape& shape, std::span<const float> rows) {
  nv::TreeEnsemble e;
  e.tree_offset = shape.offset;
  e.tree_scale = shape.scale;
  const std::size_t width = shape.row_width;
  const std::size_t count = rows.size() / width;
  for (std::size_t t = 0; t < shape.trees; ++t) {
    const std::size_t root = e.tree_nodes.size();
    e.tree_roots.push_back(root);
    const std::size_t splits = (std::size_t{1} << shape.max_depth) - 1;
    for (std::size_t k = 0; k < splits; ++k) {
      const std::size_t feature = (t * 7 + k * 3) % width;
      const float threshold = rows[((t * 131 + k * 17) % count) * width + feature];
      const auto left = static_cast<float>(root + 2 * k + 1);
      e.tree_nodes.push_back({static_cast<float>(feature), threshold, left, left + 1, 0.0f});
    }
    for (std::size_t k = 0; k <= splits; ++k)
      e.tree_nodes.push_back({-1.0f, 0, 0, 0, 0.01f * static_cast<float>(k % 5) - 0.02f});
  }
  return e;
}

nv::TreeEnsemble table_or_timing(nv::TrainedTable t, std::span<const float> rows) {
  const auto& table = nv::trained_table(t);
  if (table) return *table;
  return timing_ensemble(nv::trained_table_shape(t), rows);
}

struct Material {
  std::vector<float> samples;
  nv::PitchTrack track;
  nv::BoundaryConfig boundary;
  nv::SibilantConfig sibilant;
  std::vector<nv::BoundaryFeatureRow> boundary_rows;
  std::vector<nv::ClassifierRow> classifier_rows;
};

const Material& material() {
  static const Material m = [] {
    Material out;
    out.samples = phrase(kSeconds);
    auto frames = nv::analyze_frames(out.samples, kRate, nv::FrameConfig{}, {});
    out.track =
        *nv::detect_pitch_track(std::move(**frames), out.samples, kRate, nv::Algorithm::universal,
                                nullptr, nv::PitchStageConfig{}, {});
    out.boundary = nv::default_boundary_config();
    out.boundary_rows = nv::boundary_features(out.track, out.boundary);
    const auto trees = table_or_timing(nv::TrainedTable::boundary_trees,
                                       nv::flat_rows(std::span(out.boundary_rows)));
    out.boundary.tree_roots = trees.tree_roots;
    out.boundary.tree_nodes = trees.tree_nodes;
    out.sibilant = nv::default_sibilant_config();
    const auto frame_rows = nv::sibilant_frame_features(out.track, out.sibilant);
    out.sibilant.frame_model = table_or_timing(nv::TrainedTable::sibilant_frame_model,
                                               nv::flat_rows(std::span(frame_rows)));
    // The front end's mel frames with even posteriors: the network itself is
    // not a tree path.
    auto frontend = std::make_shared<nv::FrontendOutput>();
    frontend->mel =
        nv::compute_mel_spectrogram(nv::MelFrontEnd::create(nv::MelConfig{}), out.samples, kRate);
    frontend->frame_seconds = 0.005;
    frontend->posteriors.assign(
        frontend->mel.size() / nv::kFrontendMelBands,
        nv::PosteriorRow{1 / 6.f, 1 / 6.f, 1 / 6.f, 1 / 6.f, 1 / 6.f, 1 / 6.f});
    out.sibilant.shared_frontend = frontend;
    out.classifier_rows =
        *nv::sibilant_classifier_rows(out.track, out.samples, kRate, out.sibilant);
    const std::span<const float> flat(out.classifier_rows.data()->data(),
                                      out.classifier_rows.size() * nv::kClassifierFeatureCount);
    for (std::size_t k = 0; k < nv::kClassifierModels; ++k)
      out.sibilant.classifier_cfg.models[k] = table_or_timing(
          static_cast<nv::TrainedTable>(
              static_cast<std::size_t>(nv::TrainedTable::sibilant_classifier_0) + k),
          flat);
    return out;
  }();
  return m;
}

void realtime(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  auto pool = nv::analysis_thread_pool();
  state.counters["threads"] = static_cast<double>(pool ? pool->thread_count() : 1);
  state.counters["frames"] = static_cast<double>(material().track.pitch_hz.size());
}

void BM_PeerFramesAndTrack(benchmark::State& state) {
  const Material& m = material();
  for (auto _ : state) {
    auto frames = nv::analyze_frames(m.samples, kRate, nv::FrameConfig{}, {});
    auto track = nv::track_pitch_plain(**frames, kRate, nv::TrackConfig{});
    benchmark::DoNotOptimize(track.pitch_hz.data());
  }
  realtime(state);
}

void BM_BoundaryFeatures(benchmark::State& state) {
  const Material& m = material();
  for (auto _ : state) benchmark::DoNotOptimize(nv::boundary_features(m.track, m.boundary).data());
  realtime(state);
}

void BM_BoundaryTrees(benchmark::State& state) {
  const Material& m = material();
  for (auto _ : state)
    benchmark::DoNotOptimize(nv::boundary_tree_curve(m.boundary_rows, m.boundary).data());
  realtime(state);
}

void BM_BoundaryCurveTrees(benchmark::State& state) {
  const Material& m = material();
  for (auto _ : state) benchmark::DoNotOptimize(nv::boundary_curve(m.track, m.boundary).data());
  realtime(state);
}

void BM_SibilantFrameProbabilities(benchmark::State& state) {
  const Material& m = material();
  for (auto _ : state)
    benchmark::DoNotOptimize(nv::sibilant_frame_probabilities(m.track, m.sibilant).data());
  realtime(state);
}

void BM_ClassifierRows(benchmark::State& state) {
  const Material& m = material();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        nv::sibilant_classifier_rows(m.track, m.samples, kRate, m.sibilant)->data());
  realtime(state);
}

void BM_SibilantEdgeFeatures(benchmark::State& state) {
  const Material& m = material();
  for (auto _ : state)
    benchmark::DoNotOptimize(nv::sibilant_edge_features(m.samples, kRate, m.sibilant).ratio.data());
  realtime(state);
}

void BM_ClassifierRanges(benchmark::State& state) {
  const Material& m = material();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        nv::sibilant_classifier_ranges(m.track, m.samples, kRate, {}, m.sibilant)->data());
  realtime(state);
}

// One boundary row through 120 depth-4 trees on the calling thread.
void BM_TreeScorePerRow(benchmark::State& state) {
  const Material& m = material();
  std::size_t i = 0;
  const nv::TreeEnsembleView trees = m.boundary.trees();
  for (auto _ : state) {
    benchmark::DoNotOptimize(nv::tree_ensemble_score(trees, m.boundary_rows[i]));
    i = (i + 1) % m.boundary_rows.size();
  }
}

void BM_AllTreePaths(benchmark::State& state) {
  const Material& m = material();
  for (auto _ : state) {
    benchmark::DoNotOptimize(nv::boundary_curve(m.track, m.boundary).data());
    benchmark::DoNotOptimize(nv::sibilant_frame_probabilities(m.track, m.sibilant).data());
    benchmark::DoNotOptimize(
        nv::sibilant_classifier_ranges(m.track, m.samples, kRate, {}, m.sibilant)->data());
  }
  realtime(state);
}

BENCHMARK(BM_PeerFramesAndTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BoundaryFeatures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoundaryTrees)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoundaryCurveTrees)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SibilantFrameProbabilities)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClassifierRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SibilantEdgeFeatures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClassifierRanges)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllTreePaths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreeScorePerRow);

}  // namespace

int main(int argc, char** argv) {
  // Eight pool threads unless the caller chose a count.
  setenv("NORVANE_VANTONE_ANALYSIS_THREADS", "8", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
