// The 48 kHz log-mel front end: frame counts, silence, filter bank, chunking
// and the frontend_net posteriors over it.
#include "analysis/frontend/mel.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <numeric>

#include "nn/models.hpp"
#include "nn/test_graphs.hpp"
#include "support/reference_data.hpp"

namespace nv {
namespace {

std::vector<float> sine(double hz, std::uint32_t rate, std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
  return x;
}

TEST(MelFrontEnd, FilterBankCoversBins3To341) {
  MelFrontEnd fe = MelFrontEnd::create(MelConfig{});
  ASSERT_EQ(fe.filters.size(), 64u);
  EXPECT_EQ(fe.filters.front().first_bin, 3u);
  const MelFilter& top = fe.filters.back();
  EXPECT_EQ(top.first_bin + top.weights.size() - 1, 341u);
  EXPECT_EQ(fe.window.size(), 960u);
  EXPECT_EQ(fe.window[0], 0.0f);
  EXPECT_FLOAT_EQ(fe.window[480], 1.0f);
  for (const MelFilter& f : fe.filters)
    for (float w : f.weights) EXPECT_TRUE(w >= 0.0f && w <= 1.0f);
}

TEST(MelFrontEnd, FrameCountsAndSilence) {
  MelFrontEnd fe = MelFrontEnd::create(MelConfig{});
  struct Case {
    const char* name;
    std::size_t samples;
    std::uint32_t rate;
    std::size_t frames;
  };
  const Case cases[] = {
      {"239 samples", 239, 48000, 1},
      {"240 samples", 240, 48000, 2},
      {"empty", 0, 48000, 1},
      {"1 s at 44.1 kHz follows the resampled length", 44100, 44100, 48000 / 240 + 1},
  };
  const float silent = std::log(0.000001f);  // -13.8155
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x(c.samples, 0.0f);
    auto mel = compute_mel_spectrogram(fe, x, c.rate);
    ASSERT_EQ(mel.size(), c.frames * 64);
    for (float v : mel) ASSERT_FLOAT_EQ(v, silent);
  }
}

TEST(MelFrontEnd, SineLandsInTheNearestBandAndChunkingChangesNothing) {
  MelConfig config;
  MelFrontEnd fe = MelFrontEnd::create(config);
  auto x = sine(1000.0, 48000, 48000);
  auto mel = compute_mel_spectrogram(fe, x, 48000);
  // The band whose centre lies nearest 1 kHz, from the mel points.
  auto mel_of = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  double lo = mel_of(50.0), hi = mel_of(8000.0);
  std::size_t nearest = 0;
  double best = 1e9;
  for (std::size_t b = 0; b < 64; ++b) {
    double m = lo + double(b + 1) * (hi - lo) / 65.0;
    double centre = 700.0 * (std::pow(10.0, m / 2595.0) - 1.0);
    if (std::fabs(centre - 1000.0) < best) best = std::fabs(centre - 1000.0), nearest = b;
  }
  const std::size_t frame = 100;
  auto row = std::span(mel).subspan(frame * 64, 64);
  EXPECT_EQ(std::size_t(std::max_element(row.begin(), row.end()) - row.begin()), nearest);

  for (std::size_t chunk : {std::size_t{0}, std::size_t{7}, std::size_t{100000}}) {
    SCOPED_TRACE(chunk);
    config.parallel_frames = chunk;
    EXPECT_EQ(compute_mel_spectrogram(MelFrontEnd::create(config), x, 48000), mel);
  }
}

TEST(MelFrontEnd, FirstFrameReadsZerosBeforeTheSignal) {
  // A signal of ones: frame 0 sees only the window's second half, so it
  // equals frame 0 of a signal that is zero for its first 480 samples and
  // then ones, shifted by two frames.
  MelFrontEnd fe = MelFrontEnd::create(MelConfig{});
  std::vector<float> ones(4800, 1.0f);
  std::vector<float> delayed(4800 + 480, 0.0f);
  std::fill(delayed.begin() + 480, delayed.end(), 1.0f);
  auto a = compute_mel_spectrogram(fe, ones, 48000);
  auto b = compute_mel_spectrogram(fe, delayed, 48000);
  for (std::size_t k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(a[k], b[2 * 64 + k]) << "band " << k;
}

// The mel frames beside NumPy's rendering of the same definition (HTK mel
// points, triangles on bins without normalisation, periodic Hann window
// centred on t * hop over zeros outside the signal, 2048-point FFT).
TEST(MelFrontEnd, MatchesNumpy) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::path(NV_BINARY_DIR) / "tests" / "analysis" / ("mel-numpy-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<float> x = sine(523.25, 48000, 12000);
  auto noise = sine(3100.0, 48000, 12000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.8f * x[i] + 0.2f * noise[i];
  {
    std::ofstream f(dir / "x.f32", std::ios::binary);
    f.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
  }
  {
    std::ofstream f(dir / "ref.py");
    f << R"PY(
import sys, numpy as np
d = sys.argv[1]
x = np.fromfile(d + "/x.f32", dtype=np.float32).astype(np.float64)
sr, n_fft, win, hop, S = 48000, 2048, 960, 240, 64
m = lambda f: 2595 * np.log10(1 + f / 700.0)
pts = 700 * (10 ** (np.linspace(m(50.0), m(8000.0), S + 2) / 2595) - 1)
delta = sr / n_fft
k = np.arange(n_fft // 2 + 1) * delta
fb = np.zeros((S, k.size))
for b in range(S):
    l, c, u = pts[b], pts[b + 1], pts[b + 2]
    lo, hi = max(0, int(np.ceil(l / delta))), int(np.floor(u / delta))
    for i in range(lo, min(hi, n_fft // 2) + 1):
        fb[b, i] = max(0.0, min((k[i] - l) / (c - l), (u - k[i]) / (u - c)))
w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(win) / win)
T = x.size // hop + 1
padded = np.concatenate([np.zeros(win // 2), x, np.zeros(win)])
out = np.empty((T, S))
for t in range(T):
    buf = np.zeros(n_fft)
    buf[:win] = padded[t * hop:t * hop + win] * w
    p = np.abs(np.fft.rfft(buf)) ** 2
    out[t] = np.log(fb @ p + 1e-6)
out.astype(np.float32).tofile(d + "/ref.f32")
)PY";
  }
  std::string cmd = "/usr/bin/python3 " + (dir / "ref.py").string() + " " + dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<float> expected = test::read_f32_file(dir / "ref.f32");
  auto ours = compute_mel_spectrogram(MelFrontEnd::create(MelConfig{}), x, 48000);
  ASSERT_EQ(ours.size(), expected.size());
  const auto [worst, at] = test::worst_difference(ours, expected);
  // ln values; 32-bit FFT against 64-bit NumPy. Nearly empty bands sit
  // near ln(1e-6), where float rounding of tiny powers shows most.
  EXPECT_LT(worst, 5e-3f) << "frame " << at / 64 << " band " << at % 64 << ": " << ours[at]
                          << " against " << expected[at];
  fs::remove_all(dir);
}

TEST(FrontendPosteriors, MelFramesThroughTheNetwork) {
  FrontendFeatures features{MelFrontEnd::create(MelConfig{}), test::load_graph("frontend_net")};
  auto x = sine(440.0, 44100, 44100 / 10);
  auto out = frontend_posteriors(features, x, 44100);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_DOUBLE_EQ(out->frame_seconds, 0.005);
  ASSERT_EQ(out->mel.size() % 64, 0u);
  ASSERT_EQ(out->posteriors.size(), out->mel.size() / 64);
  // The test graph passes the lowest six bands through.
  for (std::size_t f = 0; f < out->posteriors.size(); ++f)
    for (std::size_t k = 0; k < 6; ++k) ASSERT_EQ(out->posteriors[f][k], out->mel[f * 64 + k]);

  FrontendFeatures broken{MelFrontEnd::create(MelConfig{}),
                          test::load_graph("frontend_net_missing")};
  auto failed = frontend_posteriors(broken, x, 44100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no posteriors output");
}

// Frames are summed eight side by side where the processor allows; a chunk
// of fewer frames sums each alone. Both give every bit of the mel frames and
// the band powers, on signals whose powers overflow, vanish or are NaN.
TEST(FrontendPosteriors, FramesSideBySideEqualFramesAlone) {
  const auto same_bits = [](const auto& a, const auto& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
  };
  std::vector<float> x = sine(523.25, 48000, 48000 / 2 + 1234);
  std::uint32_t state = 99;
  for (std::size_t i = 0; i < x.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    x[i] += 0.1f * (float(state >> 8) / float(1u << 24) - 0.5f);
  }
  for (std::size_t i = 2000; i < 2600; ++i) x[i] = 3e19f;    // squared magnitudes overflow
  for (std::size_t i = 4000; i < 4960; ++i) x[i] *= 1e-30f;  // and vanish
  x[7000] = std::numeric_limits<float>::quiet_NaN();         // NaN in a few frames
  x[9001] = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::size_t samples;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"48 kHz, band powers too", x.size(), 48000},
      {"48 kHz, 64 frames", 240 * 63, 48000},
      {"fewer than eight frames", 240 * 5, 48000},
      {"44.1 kHz, resampled first", x.size(), 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const float> input(x.data(), c.samples);
    MelConfig lanes_config;
    lanes_config.parallel_frames = 0;  // one chunk a read
    MelConfig alone_config;
    alone_config.parallel_frames = 3;  // chunks of three frames
    FrontendFeatures lanes{MelFrontEnd::create(lanes_config), test::load_graph("frontend_net")};
    FrontendFeatures alone{MelFrontEnd::create(alone_config), test::load_graph("frontend_net")};
    auto a = frontend_posteriors(lanes, input, c.rate);
    auto b = frontend_posteriors(alone, input, c.rate);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(same_bits(a->mel, b->mel));
    EXPECT_EQ(a->powers.band.empty(), c.rate != 48000);
    EXPECT_TRUE(same_bits(a->powers.band, b->powers.band));
    EXPECT_TRUE(same_bits(a->powers.below, b->powers.below));
    EXPECT_TRUE(same_bits(compute_mel_spectrogram(lanes.front_end, input, c.rate), a->mel));
  }
}

// Mel frames that make a run's cuts hard: per band a level that moves
// slowly, frame-to-frame noise, loud and quiet bursts (the clip's floor and
// peak fall inside different runs, some right at a cut), and one band held
// constant.
std::vector<float> rough_mel(std::size_t frames) {
  std::vector<float> mel(frames * 64);
  std::uint32_t state = 12345;
  auto uniform = [&] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1u << 24);
  };
  for (std::size_t t = 0; t < frames; ++t)
    for (std::size_t b = 0; b < 64; ++b) {
      float v = -8.0f + 3.0f * std::sin(0.01f * float(t) + 0.3f * float(b)) + 2.0f * uniform();
      if (t % 700 > 650) v += 6.0f;            // loud bursts
      if ((t + 13 * b) % 977 < 30) v -= 7.0f;  // quiet dips, one band after another
      if (b == 40) v = -13.8155f;              // an empty band
      mel[t * 64 + b] = v;
    }
  return mel;
}

// frontend_net reads each band against the whole input's floor and peak:
// runs over stretches give a graph that reads them as an input the whole
// input's, and one that makes them from its frames, frames made to give it
// those of the whole input. The posteriors equal one run's, for the trained
// graph when it is built in, and always for graphs with its operators and
// random weights in both forms.
TEST(FrontendPosteriors, RunsOverStretchesEqualOneRun) {
  struct Case {
    const char* name;
    std::size_t frames;
    std::size_t net_frames;
  };
  const Case cases[] = {
      {"seven runs", 2000, 300},
      {"a last run shorter than the average", 1220, 300},
      {"a last run within the reach", 1210, 300},
      {"runs of the smallest length", 700, 10},
      {"one run", 900, 4096},
  };
  std::vector<std::pair<std::string, NetModel>> graphs;
  if (auto views = NetModel::from_file(NV_VIEWS_GRAPH))
    graphs.emplace_back("views graph", std::move(*views));
  else
    FAIL() << views.error().message;
  if (auto given = NetModel::from_file(NV_VIEWS_RANGE_GRAPH))
    graphs.emplace_back("views graph given its range", std::move(*given));
  else
    FAIL() << given.error().message;
  if (has_embedded_model("frontend_net")) {
    auto built_in = load_frontend_net();
    ASSERT_TRUE(built_in) << built_in.error().message;
    graphs.emplace_back("built-in frontend_net", std::move(*built_in));
  }
  for (const auto& [graph, model] : graphs)
    for (const Case& c : cases) {
      SCOPED_TRACE(graph + ", " + c.name);
      const std::vector<float> mel = rough_mel(c.frames);
      auto whole = run_frontend_net(model, mel);
      ASSERT_TRUE(whole) << whole.error().message;
      DetectProgress never;
      auto runs = run_frontend_net_in_runs(model, mel, c.net_frames, never);
      ASSERT_TRUE(runs) << runs.error().message;
      ASSERT_TRUE(*runs);
      ASSERT_EQ((*runs)->size(), whole->size());
      float worst = 0.0f;
      std::size_t at = 0;
      for (std::size_t f = 0; f < whole->size(); ++f)
        for (std::size_t k = 0; k < 6; ++k) {
          const float d = std::fabs((**runs)[f][k] - (*whole)[f][k]);
          if (d > worst) worst = d, at = f;
        }
      EXPECT_LE(worst, 1e-4f) << "frame " << at;
    }
}

// The range the program gives a graph is the one the graph makes from the
// same frames (the centred 41-frame averages, counted inside the input, at
// their smallest and largest): the two forms of the views graph, with the
// same weights, give the same posteriors over inputs shorter than the
// average, as long as it and longer, one run and in runs.
TEST(FrontendPosteriors, TheGivenRangeIsTheOneTheGraphMakes) {
  auto made = NetModel::from_file(NV_VIEWS_GRAPH);
  ASSERT_TRUE(made) << made.error().message;
  auto given = NetModel::from_file(NV_VIEWS_RANGE_GRAPH);
  ASSERT_TRUE(given) << given.error().message;
  ASSERT_FALSE(reads_frontend_range(*made));
  ASSERT_TRUE(reads_frontend_range(*given));
  const std::size_t lengths[] = {1, 20, 41, 42, 2000};
  for (const std::size_t frames : lengths) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    const std::vector<float> mel = rough_mel(frames);
    auto want = run_frontend_net(*made, mel);
    ASSERT_TRUE(want) << want.error().message;
    DetectProgress never;
    auto whole = run_frontend_net(*given, mel);
    auto runs = run_frontend_net_in_runs(*given, mel, 300, never);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_TRUE(runs) << runs.error().message;
    ASSERT_TRUE(*runs);
    for (const auto* got : {&*whole, &**runs}) {
      ASSERT_EQ(got->size(), want->size());
      float worst = 0.0f;
      std::size_t at = 0;
      for (std::size_t f = 0; f < want->size(); ++f)
        for (std::size_t k = 0; k < 6; ++k) {
          const float d = std::fabs((*got)[f][k] - (*want)[f][k]);
          if (d > worst) worst = d, at = f;
        }
      EXPECT_LE(worst, 1e-5f) << "frame " << at;
    }
  }
}

// The stop answer is read before each run; once it says stop, no further
// run is made and nothing is returned.
TEST(FrontendPosteriors, StopIsReadBetweenRuns) {
  const NetModel model = test::load_graph("frontend_net");
  const std::vector<float> mel = rough_mel(2000);
  struct Case {
    const char* name;
    std::size_t go_on;  // answers true this many times, then false
    std::size_t reads;
    bool stopped;
  };
  const Case cases[] = {
      {"never stopped: one read per run", 100, 7, false},
      {"stopped before the first run", 0, 1, true},
      {"stopped after three runs", 3, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t reads = 0;
    DetectProgress progress = [&](float fraction) {
      EXPECT_GE(fraction, 0.0f);
      EXPECT_LE(fraction, 1.0f);
      return reads++ < c.go_on;
    };
    auto out = run_frontend_net_in_runs(model, mel, 300, progress);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(!*out, c.stopped);
    EXPECT_EQ(reads, c.reads);
  }
  // Through the whole front end (1 s, 201 frames): at 44.1 kHz the samples
  // resampled in blocks of 10000 (five reads for 48000), the mel frames in
  // blocks of 50 (five reads), then runs of 100 (three reads); the same mel
  // frames as made at once, and no frames out once stopped.
  struct Whole {
    const char* name;
    std::uint32_t rate;
    std::size_t go_on;
    std::size_t reads;
    bool stopped;
  };
  const Whole wholes[] = {
      {"never stopped", 48000, 100, 8, false},
      {"stopped among the mel blocks", 48000, 2, 3, true},
      {"stopped before the second network run", 48000, 6, 7, true},
      {"never stopped at 44.1 kHz", 44100, 100, 13, false},
      {"stopped among the resampled blocks", 44100, 3, 4, true},
  };
  FrontendFeatures features{MelFrontEnd::create(MelConfig{}), test::load_graph("frontend_net")};
  features.front_end.config.net_frames = 100;
  features.front_end.config.mel_frames_per_read = 50;
  features.front_end.config.resample_per_read = 10000;
  for (const Whole& c : wholes) {
    SCOPED_TRACE(c.name);
    const auto x = sine(440.0, c.rate, c.rate);
    std::size_t reads = 0;
    DetectProgress progress = [&](float) { return reads++ < c.go_on; };
    auto out = frontend_posteriors(features, x, c.rate, progress);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(!*out, c.stopped);
    EXPECT_EQ(reads, c.reads);
    if (!*out) continue;
    EXPECT_EQ((*out)->posteriors.size(), 201u);
    EXPECT_EQ((*out)->mel, compute_mel_spectrogram(features.front_end, x, c.rate));
  }
}

TEST(FrontendPosteriors, WithoutTheCompiledInGraph) {
  if (has_embedded_model("frontend_net")) GTEST_SKIP() << "this build holds the frontend graph";
  auto features = compute_frontend_mel(MelConfig{});
  ASSERT_FALSE(features);
  EXPECT_EQ(features.error().message, "embedded frontend model: not built into this program");
}

}  // namespace
}  // namespace nv
