// The Beat This wrapper: chunk starts and joins on a graph that passes band
// 0 and band 127 of each chunk frame through, the spectrogram beside a NumPy
// rendering of the same definition, and where the model is looked for.
#include "analysis/tempo/beat_this.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>

#include "nn/models.hpp"
#include "nn/test_graphs.hpp"
#include "support/reference_data.hpp"

namespace nv {
namespace {

namespace fs = std::filesystem;

BeatThisModel fake_model(const char* name = "beat_this", BeatThisParams params = {}) {
  return BeatThisModel{test::load_graph(name), params};
}

TEST(BeatThisChunks, Starts) {
  struct Case {
    std::size_t frames;
    std::vector<std::int64_t> starts;
  };
  const Case cases[] = {
      {0, {-6}}, {1, {-6}}, {501, {-6}}, {1488, {-6}}, {1489, {-6, -5}}, {3000, {-6, 1482, 1506}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(beat_this_chunk_starts(c.frames, 1500, 6), c.starts);
  }
}

TEST(BeatThisChunks, InputIsZeroOutsideTheSpectrogram) {
  std::vector<float> spect(3 * 128);
  for (std::size_t i = 0; i < spect.size(); ++i) spect[i] = float(i + 1);
  auto input = beat_this_chunk_input(spect, 3, -2, 6);
  ASSERT_EQ(input.size(), 6u * 128);
  for (std::size_t j = 0; j < 6; ++j) {
    std::int64_t f = std::int64_t(j) - 2;
    float expected = (f >= 0 && f < 3) ? float(f * 128 + 1) : 0.0f;
    EXPECT_EQ(input[j * 128], expected) << "chunk frame " << j;
  }
}

// Band 0 of frame t holds t, band 127 holds -t: the joined logits must give
// every frame its own index.
std::vector<float> indexed_spectrogram(std::size_t frames) {
  std::vector<float> spect(frames * 128, 0.5f);
  for (std::size_t t = 0; t < frames; ++t) {
    spect[t * 128] = float(t);
    spect[t * 128 + 127] = -float(t);
  }
  return spect;
}

TEST(BeatThisChunks, EveryFrameJoinedFromTheFirstChunkCoveringIt) {
  struct Case {
    const char* name;
    std::size_t frames;
    bool parallel;
    std::uint64_t inference_threads;
  };
  const Case cases[] = {
      {"one frame", 1, true, 0},
      {"one chunk", 1488, true, 0},
      {"two chunks", 1489, true, 0},
      {"three chunks", 3000, true, 0},
      {"many chunks", 9000, true, 0},
      {"many chunks, one at a time", 9000, false, 0},
      {"private runtime pools", 4000, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeatThisParams params;
    params.parallel = c.parallel;
    params.inference_threads = c.inference_threads;
    BeatThisModel model = fake_model("beat_this", params);
    auto spect = indexed_spectrogram(c.frames);
    std::vector<float> fractions;
    DetectProgress progress = [&](float f) {
      fractions.push_back(f);
      return true;
    };
    auto out = run_beat_this_chunks(model, spect, c.frames, progress);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->beat.size(), c.frames);
    ASSERT_EQ(out->downbeat.size(), c.frames);
    for (std::size_t t = 0; t < c.frames; ++t) {
      ASSERT_EQ(out->beat[t], float(t)) << "frame " << t;
      ASSERT_EQ(out->downbeat[t], -float(t)) << "frame " << t;
    }
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_EQ(fractions.front(), 0.0f);
    EXPECT_EQ(fractions.back(), 1.0f);
  }
}

TEST(BeatThisChunks, StopsAndErrors) {
  auto spect = indexed_spectrogram(3000);
  int calls = 0;
  DetectProgress stop_at_once = [&](float) {
    ++calls;
    return false;
  };
  // The broken graph would fail if a chunk ran.
  auto cancelled = run_beat_this_chunks(fake_model("beat_this_missing"), spect, 3000, stop_at_once);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "cancelled");
  EXPECT_EQ(calls, 1);

  DetectProgress stop_at_end = [](float f) { return f < 1.0f; };
  auto late = run_beat_this_chunks(fake_model(), spect, 3000, stop_at_end);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "cancelled");

  struct Case {
    const char* graph;
    bool parallel;
    std::string text;
  };
  const Case cases[] = {
      {"beat_this_missing", true, "no downbeat output"},
      {"beat_this_missing", false, "no downbeat output"},
      {"beat_this_short", true, "beat output has 1000 values for a chunk of 1500 frames"},
      {"fcpe", false, "graph has no input named \"spect\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graph);
    BeatThisParams params;
    params.parallel = c.parallel;
    DetectProgress go;
    auto out = run_beat_this_chunks(fake_model(c.graph, params), spect, 3000, go);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.text);
  }
}

TEST(BeatThis, WholeRunsAndAudioPreparation) {
  BeatThisModel model = fake_model();
  auto one = run_beat_this(model, std::vector<float>{0.5f}, {});
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_TRUE(one->beat.empty() && one->downbeat.empty());

  std::vector<float> ten_seconds(220500, 0.1f);
  EXPECT_EQ(beat_this_log_mel(ten_seconds, {}).size(), 501u * 128);
  auto run = run_beat_this(model, ten_seconds, {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->beat.size(), 501u);

  std::vector<float> x(44100, 0.1f);
  EXPECT_EQ(prepare_beat_this_audio(x, 44100).size(), 22050u);
  EXPECT_EQ(prepare_beat_this_audio(x, 22050), x);
  BeatThisParams serial;
  serial.parallel = false;
  EXPECT_EQ(resample_for_beat_this(x, 48000, serial), resample_for_beat_this(x, 48000, {}));
}

// The resampling and the log-mel frames read the stop answer between rounds
// of jobs: a long input is read often, a stop ends either with nothing, and
// answering go gives the result of the calls without a progress callback.
TEST(BeatThis, AudioPreparationAndSpectrogramReadTheStopAnswer) {
  std::vector<float> x(48000 * 20);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.01 * double(i)) * 0.3);
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "on the pool" : "on the calling thread");
    BeatThisParams p;
    p.parallel = parallel;
    p.resample_chunk = 1024;  // rounds of at most 1024 samples per pool thread
    p.spect_job_frames = 16;  // and of 16 frames
    int reads = 0;
    DetectProgress count = [&](float) { return ++reads > 0; };
    const auto audio = resample_for_beat_this(x, 48000, p, count);
    ASSERT_TRUE(audio);
    EXPECT_EQ(*audio, resample_for_beat_this(x, 48000, p));
    EXPECT_GE(reads, 2);
    reads = 0;
    const auto spect = beat_this_log_mel(*audio, p, count);
    ASSERT_TRUE(spect);
    EXPECT_EQ(*spect, beat_this_log_mel(*audio, p));
    EXPECT_GE(reads, 2);

    int calls = 0;
    DetectProgress stop = [&](float) { return ++calls == 1; };  // go once, then stop
    EXPECT_FALSE(resample_for_beat_this(x, 48000, p, stop));
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_FALSE(beat_this_log_mel(*audio, p, stop));
    EXPECT_EQ(calls, 2);
  }
}

TEST(BeatThis, SpectrogramJobsDoNotChangeTheResult) {
  std::vector<float> x(22050 * 3);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.05 * double(i)) * 0.3);
  BeatThisParams a;
  a.parallel = true;
  a.spect_job_frames = 7;
  BeatThisParams b;
  b.parallel = false;
  b.spect_job_frames = 0;
  EXPECT_EQ(beat_this_log_mel(x, a), beat_this_log_mel(x, b));
}

// The steady floor of the lowest bands: a hum under kicks is taken off down
// to its 2nd percentile (not its 10th, which would also take the kicks'
// share of it), a random floor, silence and a band silent before the music
// stay as they are, and a non-finite frame is left and not counted. From
// band 12 up only a broadband floor comes off, one within 1.3 of both
// neighbours' floors (a rumble), not the lines of a hum's harmonics in
// every other band; nothing comes off from band 30 up. 50 frames: the 2nd
// percentile is the second quietest, the 10th the sixth.
TEST(BeatThis, SteadyLowFloorIsLifted) {
  constexpr std::size_t kFrames = 50;
  const auto hum = [](std::size_t t) { return 0.01f * (1.0f + 0.01f * float(t % 25)); };
  const auto kicks = [&](std::size_t t) { return hum(t) + (t == 10 || t == 30 ? 0.5f : 0.0f); };
  const auto random_floor = [](std::size_t t) { return 0.002f + 0.004f * float((t * 7) % 10); };
  const auto silent_first = [&](std::size_t t) { return t < 3 ? 0.0f : kicks(t); };
  const auto silence = [](std::size_t) { return 0.0f; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Band {
    std::size_t band;
    float scale;  // of the magnitudes, the floor included
    bool lifted;  // the floor (0.01 times the scale) comes off
  };
  struct Case {
    const char* name;
    std::function<float(std::size_t)> magnitude;
    std::vector<Band> bands;  // every other band is silent
    std::size_t nan_frame;    // kFrames: none
  };
  const auto run = [](std::size_t first, std::size_t last, float scale, bool lifted) {
    std::vector<Band> bands;
    for (std::size_t b = first; b <= last; ++b) bands.push_back({b, scale, lifted});
    return bands;
  };
  std::vector<Band> rumble = run(11, 29, 1.0f, true);
  rumble.push_back({30, 1.0f, false});
  const Case cases[] = {
      {"a hum under kicks in the lowest band", kicks, {{0, 1.0f, true}}, kFrames},
      {"a hum under kicks in band 11", kicks, {{11, 1.0f, true}}, kFrames},
      {"a line in band 12, its neighbours silent, stays", kicks, {{12, 1.0f, false}}, kFrames},
      {"harmonics in every other band: the lowest lifted, the higher stay",
       kicks,
       {{9, 1.0f, true}, {11, 1.0f, true}, {13, 1.0f, false}, {15, 1.0f, false}},
       kFrames},
      {"a broadband floor over bands 11 to 30: lifted up to band 29", kicks, rumble, kFrames},
      {"a floor 1.2 times its neighbours' is broadband",
       kicks,
       {{18, 1.0f, false}, {19, 1.0f, true}, {20, 1.2f, true}, {21, 1.0f, true}, {22, 1.0f, false}},
       kFrames},
      {"a floor 1.5 times its neighbours' is not, nor are theirs",
       kicks,
       {{18, 1.0f, false},
        {19, 1.0f, false},
        {20, 1.5f, false},
        {21, 1.0f, false},
        {22, 1.0f, false}},
       kFrames},
      {"a random floor stays", random_floor, {{0, 1.0f, false}}, kFrames},
      {"silence stays", silence, {{0, 1.0f, false}}, kFrames},
      {"silent before the music, nothing steady under it",
       silent_first,
       {{3, 1.0f, false}},
       kFrames},
      {"a NaN frame is left and not counted", kicks, {{2, 1.0f, true}}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> spect(kFrames * kBeatThisBands, 0.0f);
    for (const Band& b : c.bands)
      for (std::size_t t = 0; t < kFrames; ++t)
        spect[t * kBeatThisBands + b.band] =
            t == c.nan_frame ? nan : std::log1p(1000.0f * b.scale * c.magnitude(t));
    lift_steady_low_floor(spect, kFrames, 1000.0f);
    for (std::size_t t = 0; t < kFrames; ++t) {
      SCOPED_TRACE(t);
      for (std::size_t band = 0; band < kBeatThisBands; ++band) {
        const float v = spect[t * kBeatThisBands + band];
        const auto b = std::find_if(c.bands.begin(), c.bands.end(),
                                    [&](const Band& x) { return x.band == band; });
        if (b == c.bands.end()) {
          EXPECT_EQ(v, 0.0f) << "band " << band;
          continue;
        }
        if (t == c.nan_frame) {
          EXPECT_TRUE(std::isnan(v)) << "band " << band;
          continue;
        }
        const float m = b->scale * c.magnitude(t);
        const float after = b->lifted ? std::max(m - b->scale * 0.01f, 0.0f) : m;
        EXPECT_NEAR(v, std::log1p(1000.0f * after), 2e-3f) << "band " << band;
      }
    }
  }
}

// The whole run takes the steady floor off before the graph: the fake graph
// passes band 0 through, where a 50 Hz hum reads as silence once lifted
// (but for the few frames at either end, where the mirrored edges weaken it).
TEST(BeatThis, WholeRunLiftsASteadyHum) {
  std::vector<float> x(22050 * 10);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = float(0.3 * std::sin(2.0 * std::numbers::pi * 50.0 * double(i) / 22050.0));
  const std::vector<float> spect = beat_this_log_mel(x, {});
  ASSERT_GT(spect[100 * kBeatThisBands], 1.0f);
  auto run = run_beat_this(fake_model(), x, {});
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_EQ(run->beat.size(), spect.size() / kBeatThisBands);
  ASSERT_EQ(run->low_onset.size(), run->beat.size());
  for (std::size_t t = 10; t + 10 < run->beat.size(); ++t)
    EXPECT_LT(run->beat[t], 0.1f) << "frame " << t;
}

// The low bands' onsets: per frame, the sum of the rises of the lowest bands
// over the frame before; falls, higher bands and values that are not finite
// add nothing, and the first frame has no frame before it.
TEST(BeatThis, LowOnsetsAreTheRiseOfTheLowestBands) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, float>> second;  // band, value; all else 1
    std::size_t bands;
    float expected;  // at the second frame
  };
  const Case cases[] = {
      {"a rise in the lowest band", {{0, 3.0f}}, 8, 2.0f},
      {"rises in two low bands add", {{0, 3.0f}, {7, 1.5f}}, 8, 2.5f},
      {"a fall adds nothing", {{0, 3.0f}, {1, 0.0f}}, 8, 2.0f},
      {"a band above the lowest is not read", {{8, 5.0f}}, 8, 0.0f},
      {"a NaN band adds nothing", {{0, nan}, {1, 2.0f}}, 8, 1.0f},
      {"an infinite band adds nothing", {{0, std::numeric_limits<float>::infinity()}}, 8, 0.0f},
      {"more bands than there are: all", {{127, 2.0f}}, 1000, 1.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> spect(3 * kBeatThisBands, 1.0f);
    for (auto [band, value] : c.second) spect[kBeatThisBands + band] = value;
    const std::vector<float> onsets = beat_this_low_onsets(spect, 3, c.bands);
    ASSERT_EQ(onsets.size(), 3u) << c.what;
    EXPECT_EQ(onsets[0], 0.0f) << c.what;
    EXPECT_FLOAT_EQ(onsets[1], c.expected) << c.what;
  }
  EXPECT_EQ(beat_this_low_onsets(std::vector<float>(kBeatThisBands, 1.0f), 5, 8).size(), 1u)
      << "no more frames than the spectrogram holds";
}

// The spectrogram beside NumPy's rendering of the same definition (mirror
// padding, periodic Hann, magnitude / sqrt(n_fft), Slaney mel, log1p(1000 x)).
TEST(BeatThis, SpectrogramMatchesNumpy) {
  const fs::path dir = fs::path(NV_BINARY_DIR) / "tests" / "analysis" /
                       ("beat-this-numpy-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<float> x(22050 / 2);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = float(0.4 * std::sin(2.0 * std::numbers::pi * 330.0 * double(i) / 22050.0) +
                 0.1 * std::sin(2.0 * std::numbers::pi * 4100.0 * double(i) / 22050.0));
  {
    std::ofstream f(dir / "x.f32", std::ios::binary);
    f.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
  }
  const char* script = R"PY(
import sys, numpy as np
d = sys.argv[1]
x = np.fromfile(d + "/x.f32", dtype=np.float32).astype(np.float64)
n_fft, hop = 1024, 441
def mel(f): return np.where(f < 1000, f / (200.0 / 3), 15 + np.log(np.maximum(f, 1e-9) / 1000) / (np.log(6.4) / 27))
def hz(m): return np.where(m < 15, m * (200.0 / 3), 1000 * np.exp((m - 15) * (np.log(6.4) / 27)))
pts = hz(np.linspace(mel(30.0), mel(11000.0), 130))
f = np.arange(n_fft // 2 + 1) * 11025.0 / (n_fft // 2)
fb = np.zeros((128, f.size))
for b in range(128):
    l, c, u = pts[b], pts[b + 1], pts[b + 2]
    fb[b] = np.maximum(0, np.minimum((f - l) / (c - l), (u - f) / (u - c)))
padded = np.pad(x, n_fft // 2, mode="reflect")
w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
T = x.size // hop + 1
out = np.empty((T, 128))
for t in range(T):
    mag = np.abs(np.fft.rfft(padded[t * hop:t * hop + n_fft] * w)) / np.sqrt(n_fft)
    out[t] = np.log1p(1000 * (fb @ mag))
out.astype(np.float32).tofile(d + "/ref.f32")
)PY";
  {
    std::ofstream f(dir / "ref.py");
    f << script;
  }
  std::string cmd = "/usr/bin/python3 " + (dir / "ref.py").string() + " " + dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<float> expected = test::read_f32_file(dir / "ref.f32");
  auto ours = beat_this_log_mel(x, {});
  ASSERT_EQ(ours.size(), expected.size());
  const auto [worst, at] = test::worst_difference(ours, expected);
  // 32-bit FFT and sums against 64-bit NumPy on values up to about 8.
  EXPECT_LT(worst, 2e-3f) << "frame " << at / 128 << " band " << at % 128 << ": " << ours[at]
                          << " against " << expected[at];
  fs::remove_all(dir);
}

TEST(BeatThisModelFile, BesideTheExecutableWinsAndABrokenOneGivesNoModel) {
  auto exe = executable_folder();
  ASSERT_TRUE(exe.has_value());
  const fs::path beside = *exe / "models" / "beat_this" / "model.onnx";
  fs::remove_all(beside.parent_path());  // left over from a run that died
  EXPECT_EQ(beat_this_model_path(), builtin_models_folder() / "beat_this" / "model.onnx");
  if (!fs::exists(beat_this_model_path()) && !has_embedded_model("beat_this")) {
    EXPECT_FALSE(load_beat_this_model().has_value());
  }

  fs::create_directories(beside.parent_path());
  fs::copy_file(test::graph_path("beat_this"), beside);
  EXPECT_EQ(beat_this_model_path(), beside);
  EXPECT_TRUE(load_beat_this_model().has_value());
  fs::copy_file(test::graph_path("not_a_model"), beside, fs::copy_options::overwrite_existing);
  EXPECT_FALSE(load_beat_this_model().has_value()) << "the compiled-in graph is not tried then";
  auto text = load_beat_this_model_file(beside, {});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message.rfind(beside.string() + ": ", 0), 0u);
  fs::remove_all(beside.parent_path());
  std::error_code ec;
  fs::remove(*exe / "models", ec);  // only when empty
}

TEST(BeatThis, CloneIsIndependent) {
  Beats a{{1, 2, 3}, {1}, 0.5f, "beat_this", "note"};
  Beats b = clone_beats(a);
  a.beats.push_back(4);
  EXPECT_EQ(b.beats, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(b.tracker, "beat_this");
  EXPECT_EQ(b.confidence, 0.5f);
}

}  // namespace
}  // namespace nv
