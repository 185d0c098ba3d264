// The run wrappers against tiny graphs whose outputs encode their input
// positions: layout, chunking, context, joins, gates and every error road.
#include "nn/networks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "nn/detail/fcpe_input.hpp"
#include "nn/test_graphs.hpp"

namespace nv {
namespace {

using test::load_graph;

// Computed here apart from the wrappers, so the expected values don't lean on the code under test.
float logistic(float x) {
  return 1.0f / (1.0f + std::exp(-x));
}

// Exact binary fractions, so sums in the graph are exact.
float cell(std::size_t t, std::size_t c) {
  // The remainder is cast to int before 2 is taken off, since an unsigned 0 - 2 would wrap to a
  // huge number. Values run from -2/128 to 2/128: t = 2, c = 3 gives 9 % 5 = 4, so 2/128 =
  // 0.015625.
  return static_cast<float>(static_cast<int>((t * 3 + c) % 5) - 2) * 0.0078125f;
}

// The salt shifts the pattern by whole rows: row 0 with salt 1 equals row 1 with salt 0. Inputs
// built with different salts therefore differ at the same position, and a mix-up between them
// shows in the outputs.
template <std::size_t C>
std::vector<std::array<float, C>> rows_of(std::size_t t_count, std::size_t salt = 0) {
  std::vector<std::array<float, C>> rows(t_count);
  for (std::size_t t = 0; t < t_count; ++t)
    for (std::size_t c = 0; c < C; ++c) rows[t][c] = cell(t + salt, c);
  return rows;
}

// A progress callback that lets run_swiftf0 go on; returning false is what stops a run.
const auto always = [](float) { return true; };

// The rows are frame by frame while the graph reads channel by channel. Because each feature has
// its own weight, values passed on without the transpose would land under other weights and change
// the sums.
TEST(BoundaryNet, ChannelMajorInputAndLogistic) {
  NetModel model = load_graph("boundary_net");
  auto rows = rows_of<kBoundaryFeatures>(7);
  auto out = run_boundary_net(model, rows);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->size(), 7u);
  for (std::size_t t = 0; t < 7; ++t) {
    float sum = 0.0f;  // the graph weighs feature c by c + 1
    for (std::size_t c = 0; c < kBoundaryFeatures; ++c) sum += rows[t][c] * float(c + 1);
    EXPECT_FLOAT_EQ((*out)[t], logistic(sum)) << "frame " << t;
  }
}

TEST(BoundaryNet, NoRowsDoesNotRunTheGraph) {
  // The broken graph would fail if it ran.
  auto out = run_boundary_net(load_graph("boundary_net_rank2"), {});
  // No rows is a success with an empty result; the same graph given rows yields the rank error
  // listed in BrokenGraphsGiveTheirErrorTexts.
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
}

TEST(NetModel, PrivateIntraOpPoolGivesTheSameOutputs) {
  NetModel model = load_graph("frontend_net");
  std::vector<float> mel(64 * 3);
  std::iota(mel.begin(), mel.end(), 0.0f);
  TensorInput inputs[] = {{"mel", {1, 64, 3}, mel}};
  OutputRequest outputs[] = {{"posteriors", 3}};
  auto shared = model.run(inputs, outputs);
  // The options are the sole difference between the two runs, and the outputs are compared for
  // exact equality, with no tolerance.
  auto own = model.run(inputs, outputs, RunOptions{2});
  ASSERT_TRUE(shared && own);
  ASSERT_EQ(shared->size(), 1u);
  ASSERT_EQ(own->size(), 1u);
  EXPECT_EQ((*shared)[0]->values, (*own)[0]->values);
}

TEST(NetModel, RefusesUnknownInputsAndMisfitValues) {
  NetModel model = load_graph("frontend_net");
  std::vector<float> mel(64 * 2);
  OutputRequest outputs[] = {{"posteriors", 3}};
  // The shape fits the 128 values here, so the name is the one thing left to refuse.
  TensorInput unknown[] = {{"spect", {1, 64, 2}, mel}};
  auto a = model.run(unknown, outputs);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "graph has no input named \"spect\"");
  // The name is right this time, but 1 x 64 x 3 asks for 192 values and the buffer holds 128.
  TensorInput misfit[] = {{"mel", {1, 64, 3}, mel}};
  auto b = model.run(misfit, outputs);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().message.find("holds 128 values"), std::string::npos);
}

TEST(FrontendNet, RowsFromChannelMajorPosteriors) {
  NetModel model = load_graph("frontend_net");
  std::vector<float> mel(130);  // two whole frames and two values past them
  std::iota(mel.begin(), mel.end(), 0.0f);
  auto out = run_frontend_net(model, mel);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->size(), 2u);
  // Input value i is i itself, and the graph hands on the first six bands of a frame. Frame 1,
  // class 2 must thus be 1 * 64 + 2 = 66; a missing transpose on either side would give another
  // number.
  for (std::size_t t = 0; t < 2; ++t)
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ((*out)[t][k], float(t * 64 + k));
  // Fewer than one frame: nothing runs (the broken graph would fail).
  auto none = run_frontend_net(load_graph("frontend_net_missing"), std::span(mel).first(63));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(BoundaryNetV3V4, HeadsFromAllThreeInputs) {
  auto seq = rows_of<kBoundaryFeatures>(5);
  // Salts 1 and 2 keep mel and post out of step with seq, so a head fed from the wrong input is
  // noticed.
  auto mel = rows_of<kFrontendMelBands>(5, 1);
  auto post = rows_of<kFrontendClasses>(5, 2);
  auto v3 = run_boundary_net_v3(load_graph("boundary_net_v3"), seq, mel, post);
  ASSERT_TRUE(v3) << v3.error().message;
  auto v4 = run_boundary_net_v4(load_graph("boundary_net_v4"), seq, mel, post);
  ASSERT_TRUE(v4) << v4.error().message;
  ASSERT_EQ(v3->heat.size(), 5u);
  ASSERT_EQ(v4->presence.size(), 5u);
  for (std::size_t t = 0; t < 5; ++t) {
    SCOPED_TRACE(t);
    EXPECT_FLOAT_EQ(v3->heat[t], logistic(seq[t][0]));
    // At t = 0 both terms are -1/128, so the offset is -0.015625. A logistic never gives a
    // negative number, which makes this a real check that none was applied.
    EXPECT_FLOAT_EQ(v3->offset[t], mel[t][63] + post[t][5]);  // raw, no logistic
    EXPECT_FLOAT_EQ(v4->heat[t], logistic(seq[t][0]));
    EXPECT_FLOAT_EQ(v4->offset[t], mel[t][63] + post[t][5]);
    // Features 0 and 34 differ in every row (-2/128 against 2/128 at t = 0), so off_heat can't
    // pass by being a copy of heat.
    EXPECT_FLOAT_EQ(v4->off_heat[t], logistic(seq[t][34]));
    EXPECT_FLOAT_EQ(v4->presence[t], logistic(post[t][0]));
  }
  // Row counts that differ: empty results, no error, no run.
  auto uneven = run_boundary_net_v3(load_graph("boundary_net_v3_missing"), seq, mel,
                                    std::span(post).first(4));
  ASSERT_TRUE(uneven);
  EXPECT_TRUE(uneven->heat.empty() && uneven->offset.empty());
  // Three empty inputs agree in their row count, yet the graph must still not run: it lacks an
  // output and would give an error.
  auto empty4 = run_boundary_net_v4(load_graph("boundary_net_v3_missing"), {}, {}, {});
  ASSERT_TRUE(empty4);
  EXPECT_TRUE(empty4->presence.empty());
}

TEST(Wrappers, BrokenGraphsGiveTheirErrorTexts) {
  auto seq = rows_of<kBoundaryFeatures>(4);
  auto mel_rows = rows_of<kFrontendMelBands>(4);
  auto post = rows_of<kFrontendClasses>(4);
  std::vector<float> mel(64 * 4, 0.5f);
  std::vector<float> audio(11 * 256, 0.5f);  // whole frames: the short graph falls one short
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string text;  // the whole text, or a part of it when `part` is set
    bool part;
  };
  // Generic because the wrappers return different result types. A run that succeeds by mistake
  // yields a text that matches no case, so it fails with a readable difference.
  auto err = [](const auto& r) { return r ? std::string("<no error>") : r.error().message; };
  // Each lambda loads its graph only when the loop calls it, under that case's trace, and borrows
  // the input buffers above by reference.
  const Case cases[] = {
      {"boundary rank 2",
       [&] { return err(run_boundary_net(load_graph("boundary_net_rank2"), seq)); },
       "output \"logits\" has rank 2, expected 3", false},
      {"boundary int64", [&] { return err(run_boundary_net(load_graph("boundary_net_int"), seq)); },
       "output \"logits\" holds int64 values, expected float", false},
      {"frontend missing",
       [&] { return err(run_frontend_net(load_graph("frontend_net_missing"), mel)); },
       "no posteriors output", false},
      {"frontend too few frames",
       [&] { return err(run_frontend_net(load_graph("frontend_net_short"), mel)); },
       "posteriors output has 18 values for 24 frames", false},
      {"v3 missing offset",
       [&] {
         return err(
             run_boundary_net_v3(load_graph("boundary_net_v3_missing"), seq, mel_rows, post));
       },
       "missing output", false},
      {"v4 on a v3 graph",
       [&] { return err(run_boundary_net_v4(load_graph("boundary_net_v3"), seq, mel_rows, post)); },
       "missing output", false},
      {"v3 on the frontend graph",
       [&] { return err(run_boundary_net_v3(load_graph("frontend_net"), seq, mel_rows, post)); },
       "graph has no input named \"seq\"", false},
      {"swiftf0 int64 pitch",
       [&] { return err(run_swiftf0(load_graph("swiftf0_int"), audio, always)); },
       "output \"pitch\" holds int64 values, expected float", false},
      {"swiftf0 rank 1",
       [&] { return err(run_swiftf0(load_graph("swiftf0_rank1"), audio, always)); },
       "output \"pitch\" has rank 1, expected 2", false},
      {"swiftf0 missing confidence",
       [&] { return err(run_swiftf0(load_graph("swiftf0_missing"), audio, always)); },
       "no confidence output", false},
      {"swiftf0 short confidence",
       [&] { return err(run_swiftf0(load_graph("swiftf0_short"), audio, always)); },
       "confidence output is shorter than pitch output", false},
      {"fcpe empty", [&] { return err(run_fcpe(load_graph("fcpe_empty"), audio)); },
       "empty salience", false},
      {"fcpe on the swiftf0 graph", [&] { return err(run_fcpe(load_graph("swiftf0"), audio)); },
       "no salience output", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.text);
  }
}

// Sample i holds the value i, so an output tells which sample it was read from. Floats hold whole
// numbers exactly up to 2^24; the longest signal here has 961000 samples.
std::vector<float> positions(std::size_t n) {
  std::vector<float> x(n);
  std::iota(x.begin(), x.end(), 0.0f);
  return x;
}

TEST(SwiftF0, PiecesJoinIntoOneFramePer256Samples) {
  NetModel model = load_graph("swiftf0");
  struct Case {
    const char* name;
    std::size_t samples;
    std::size_t frames;
  };
  // The count is samples / 256 rounded down, but at least one: 16000 / 256 = 62.5 gives 62, and
  // 100 samples still give 1. A piece is 1875 frames, or 480000 samples, so the third case leaves
  // 1000 samples, 3 frames, for its last piece.
  const Case cases[] = {
      {"100 samples: one frame", 100, 1},
      {"1 s", 16000, 62},
      {"three pieces", 1875 * 256 * 2 + 1000, 3750 + 3},
      {"exactly one piece", 1875 * 256, 1875},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x = positions(c.samples);
    std::vector<float> fractions;
    auto out = run_swiftf0(model, x, [&](float f) {
      fractions.push_back(f);
      return true;
    });
    ASSERT_TRUE(out) << out.error().message;
    // The outer result tells failure from success; the inner optional is empty when the callback
    // stopped the run.
    ASSERT_TRUE(out->has_value());
    const SwiftF0Frames& frames = **out;
    ASSERT_EQ(frames.pitch.size(), c.frames);
    ASSERT_EQ(frames.confidence.size(), c.frames);
    // The fake graph's pitch is the first sample of its frame: every frame
    // sits where it belongs after the context is dropped.
    for (std::size_t j = 0; j < c.frames; ++j) {
      ASSERT_EQ(frames.pitch[j], float(256 * j)) << "frame " << j;
      // 1 means the graph saw fmin 46.875 and fmax 2093.75; frame 0 of the
      // position signal peaks at 255 (not silent).
      ASSERT_EQ(frames.confidence[j], 1.0f) << "frame " << j;
    }
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0f);
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  }
}

TEST(SwiftF0, SilentFramesGetNoConfidenceAndStopIsNotAnError) {
  NetModel model = load_graph("swiftf0");
  std::vector<float> x(256 * 4, 0.0005f);
  // The sample is negative, so the peak has to be taken by magnitude for frame 2 to count as
  // sound.
  x[256 * 2 + 10] = -0.002f;  // only frame 2 reaches 0.001
  x[256 * 3] = 0.001f;        // exactly the threshold counts as sound
  auto out = run_swiftf0(model, x, always);
  ASSERT_TRUE(out && out->has_value());
  EXPECT_EQ((*out)->confidence, (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));

  std::vector<float> long_signal(1875 * 256 * 3, 0.5f);
  int calls = 0;
  // The first call already returns false, as 1 < 1 does not hold. With three pieces of signal, a
  // count of 1 afterwards shows that the callback was not asked again.
  auto stopped = run_swiftf0(model, long_signal, [&](float) { return ++calls < 1; });
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_FALSE(stopped->has_value());
  EXPECT_EQ(calls, 1);
}

TEST(Fcpe, PiecesWithContextJoinExactly) {
  NetModel model = load_graph("fcpe");
  struct Case {
    const char* name;
    std::size_t samples;
    std::size_t frames;
  };
  // Frames are samples / 160 + 1: 16000 gives 101, 400000 gives 2501, and an empty signal still
  // gives one.
  const Case cases[] = {
      {"empty signal", 0, 1},
      {"1 s", 16000, 101},
      {"25 s: two pieces", 400000, 2501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x = positions(c.samples);
    auto out = run_fcpe(model, x);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->frames, c.frames);
    ASSERT_EQ(out->values.size(), 360 * c.frames);
    // Row f holds the position of the sample its frame starts at, plus the
    // bin; the last frame starts past the samples and reads the mirror.
    for (std::size_t f = 0; f + 1 < c.frames; ++f) {
      auto row = salience_row(out->values, f);
      ASSERT_EQ(row[0], float(160 * f)) << "frame " << f;
      // The last bin is checked along with the first, so a row of the wrong width or a shifted
      // join is caught: row 1 must run from 160 to 519.
      ASSERT_EQ(row[359], float(160 * f + 359)) << "frame " << f;
    }
  }
}

TEST(Fcpe, ShortOutputsRepeatTheirLastFrame) {
  auto out = run_fcpe(load_graph("fcpe_short"), positions(16000));
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->frames, 101u);
  ASSERT_EQ(out->values.size(), 360u * 101);
  // The graph gives one frame per 320 samples: 52 of the 101 needed.
  EXPECT_EQ(salience_row(out->values, 1)[0], 320.0f);
  // Index 51 is the last frame the graph gave. It starts at 51 * 320 = 16320, past the 16000
  // samples, so the two rows are compared with each other and not with a position.
  EXPECT_EQ(salience_row(out->values, 100)[0], salience_row(out->values, 51)[0]);
}

TEST(Fcpe, PaddingMirrorsWithoutRepeatingTheEdge) {
  std::vector<float> x = {10, 11, 12, 13};
  auto padded = detail::fcpe_padded_input(x);
  ASSERT_EQ(padded.size(), 4u + 864);
  // Sample 0 sits at index p. With four samples the period is 6, so p - 6 and p + 6 both hold 10
  // again, and p + 7 holds x[1] = 11.
  const std::size_t p = detail::kFcpePad;
  EXPECT_EQ(padded[p - 1], 11);
  EXPECT_EQ(padded[p - 2], 12);
  EXPECT_EQ(padded[p - 3], 13);
  EXPECT_EQ(padded[p - 4], 12);  // the mirroring repeats with period 2L - 2
  EXPECT_EQ(padded[p - 6], 10);
  EXPECT_EQ(padded[p + 4], 12);
  EXPECT_EQ(padded[p + 5], 11);
  EXPECT_EQ(padded[p + 6], 10);
  EXPECT_EQ(padded[p + 7], 11);
  // For one sample the period 2L - 2 is 0 and there is nothing to mirror, so the padding is zeros.
  auto one = detail::fcpe_padded_input(std::vector<float>{5});
  EXPECT_EQ(one[p - 1], 0);
  EXPECT_EQ(one[p], 5);
  EXPECT_EQ(one[p + 1], 0);
}

TEST(Salience, EntropyAndResampling) {
  std::vector<float> equal(360, 0.25f);
  std::vector<float> single(360, 0.0f);
  single[17] = 0.9f;
  std::vector<float> zeros(360, 0.0f);
  // The bins add up to 90, not 1, so the entropy is taken on their shares of the sum and scaled so
  // that an even spread gives 1.
  EXPECT_NEAR(salience_entropy(equal), 1.0f, 1e-5f);
  EXPECT_EQ(salience_entropy(single), 0.0f);
  // With a sum of zero no shares can be formed; such a row, like an empty one, counts as fully
  // uncertain.
  EXPECT_EQ(salience_entropy(zeros), 1.0f);
  EXPECT_EQ(salience_entropy({}), 1.0f);

  std::vector<float> x = positions(480);
  EXPECT_EQ(resample_to_16k(x, 16000), x);
  // 480 samples at 48000 Hz last 10 ms, which is 160 samples at 16000 Hz. A rate of 0 gives an
  // empty signal.
  EXPECT_EQ(resample_to_16k(x, 48000).size(), 160u);
  EXPECT_TRUE(resample_to_16k(x, 0).empty());
}

}  // namespace
}  // namespace nv
