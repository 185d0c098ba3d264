// Residual of the harmonic engine: notch by pitch shift, formant warp and
// grain placement along the time map.

#include "render/harmonic/residual.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace nv::render {
namespace {

constexpr double kRate = 48000.0;
constexpr double kF0 = 187.5;  // 4 bins of a 1024-point frame
constexpr std::size_t kLength = 24000;

std::vector<float> tone(double hz, std::size_t n = kLength) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / kRate));
  return s;
}

double rms(const std::vector<float>& s) {
  double sum = 0.0;
  for (std::size_t n = 4000; n < 20000; ++n) sum += double(s[n]) * s[n];
  return std::sqrt(sum / 16000.0);
}

struct Fixture {
  DetectionData analysis;
  Fixture() {
    analysis.sample_rate = 48000;
    analysis.hop = 480;
    analysis.pitch.assign(kLength / 480 + 1, static_cast<float>(kF0));
    analysis.confidence.assign(analysis.pitch.size(), 1.0f);
    analysis.rms.assign(analysis.pitch.size(), 0.3f);
  }
  RenderCurves curves(float pitch, float formant) const {
    return {std::vector<float>(analysis.pitch.size(), pitch),
            std::vector<float>(analysis.pitch.size(), formant), 0};
  }
};

TEST(ResidualNotch, GainFollowsThePitchShift) {
  const Fixture fx;
  HarmonicConfig c;
  c.residual_notch_width = 0.3;  // the tone's whole main lobe inside the notch
  const std::vector<float> in = tone(kF0 * 2.0);
  struct Case {
    float cents;
    double gain;
  };
  for (const Case& t :
       {Case{5.0f, 1.0 - 0.5 * (1.0 - std::pow(10.0, -1.5))}, Case{10.0f, std::pow(10.0, -1.5)},
        Case{40.0f, std::pow(10.0, -1.5)}, Case{0.0f, 1.0}}) {
    SCOPED_TRACE(t.cents);
    const std::vector<float> out = notch_residual_harmonics(
        in, 0, VoicingProbe{&fx.analysis, {}}, PsolaConfig{}, fx.curves(t.cents, 0.0f), c);
    EXPECT_NEAR(rms(out) / rms(in), t.gain, 2e-3);
  }
  EXPECT_NEAR(1.0 - 0.5 * (1.0 - std::pow(10.0, -1.5)), 0.516, 1e-3);
  // Below half the fundamental nothing is notched.
  const std::vector<float> low = tone(kF0 / 4.0);
  EXPECT_NEAR(rms(notch_residual_harmonics(low, 0, VoicingProbe{&fx.analysis, {}}, PsolaConfig{},
                                           fx.curves(40.0f, 0.0f), c)) /
                  rms(low),
              1.0, 1e-3);
  // A frame setting that gives no hop is held to 4 samples.
  c.residual_warp_frame = 1;
  const std::vector<float> tiny = notch_residual_harmonics(
      in, 0, VoicingProbe{&fx.analysis, {}}, PsolaConfig{}, fx.curves(40.0f, 0.0f), c);
  ASSERT_EQ(tiny.size(), in.size());
  for (const float v : tiny) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(residual_frame_size(0), 4u);
  EXPECT_EQ(residual_frame_size(1000), 1024u);
  EXPECT_EQ(residual_frame_size(~std::uint64_t{0}), 65536u);
}

// The walk writes each sample once every frame that reaches it has been
// added; frames left alone give the input back (the squared Hann windows at
// a quarter-frame hop sum to a constant), for lengths below, at and past a
// frame and a hop, where a sample written too early or never would show.
TEST(ResidualWalk, UnchangedFramesGiveTheInputBackAtEveryLength) {
  constexpr std::size_t kFrame = 64;
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
        std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{333}}) {
    SCOPED_TRACE(n);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(0.37 * double(i)) + 0.1);
    std::size_t frames = 0;
    const std::vector<float> y = residual_frame_walk(x, kFrame, [&](std::int64_t, const auto&) {
      ++frames;
      return false;
    });
    ASSERT_EQ(y.size(), n);
    // Frames start every quarter frame from one frame before the first sample.
    EXPECT_EQ(frames, (n + kFrame + kFrame / 4 - 1) / (kFrame / 4));
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(y[i], x[i], 1e-5) << i;
  }
}

TEST(ResidualPlacement, GrainsAlongTheTimeMap) {
  const Fixture fx;
  const HarmonicConfig c;
  const std::vector<float> r = tone(310.0);
  // Identity map, no formant shift: the residual moved by the start offset.
  const std::vector<float> out =
      render_residual(r, 0, TimeMap{}, fx.curves(0.0f, 0.0f), fx.analysis, 100, 20000, c);
  ASSERT_EQ(out.size(), 20000u);
  double err = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i)
    err = std::max(err, std::abs(double(out[i]) - r[i + 100]));
  EXPECT_LT(err, 1e-5);
  // Output positions that map before the residual's start read zeros.
  const std::vector<float> early =
      render_residual(r, 5000, TimeMap{}, fx.curves(0.0f, 0.0f), fx.analysis, 0, 6000, c);
  for (std::size_t i = 0; i + 300 < 5000; ++i) ASSERT_EQ(early[i], 0.0f) << i;
  EXPECT_NEAR(early[5500], r[500], 1e-5);
  // Twice as long: the same pitch, twice the duration.
  const TimeMap slow{{{0.0, 0.0}, {24000.0, 48000.0}}};
  const std::vector<float> stretched =
      render_residual(r, 0, slow, fx.curves(0.0f, 0.0f), fx.analysis, 0, 40000, c);
  for (const float v : stretched) ASSERT_TRUE(std::isfinite(v));
  // Grains of a tone read at drifting source phases add partly out of phase.
  EXPECT_NEAR(rms(stretched) / rms(r), 0.9, 0.15);

  // A grain length of zero or below places nothing.
  for (const double seconds : {0.0, -0.01, std::nan("")}) {
    HarmonicConfig g = c;
    g.residual_grain_seconds = seconds;
    EXPECT_EQ(render_residual(r, 0, TimeMap{}, fx.curves(0.0f, 0.0f), fx.analysis, 0, 64, g),
              std::vector<float>(64, 0.0f));
  }
}

// A residual of noise, uniform in [-0.5, 0.5) from a congruential
// generator seeded with `seed`, with `swing` times a slow sine added.
std::vector<float> noise_residual(std::size_t length, std::uint32_t seed, double swing) {
  std::vector<float> r(length);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1664525u + 1013904223u;
    r[i] = static_cast<float>(state >> 8) / (1u << 24) - 0.5f +
           static_cast<float>(swing * std::sin(0.01 * static_cast<double>(i)));
  }
  return r;
}

// The placements the buffer and piece tests make of one residual of
// kPlacementLength samples: maps that run ahead, lag behind, lie before the
// residual's start, reach past its end and move material; an envelope warp,
// grains of a fraction of a sample and none; many pieces, in several
// batches.
constexpr std::size_t kPlacementLength = 900000;
struct PlacementCase {
  const char* name;
  TimeMap map;
  std::int64_t source_start, output_start;
  std::size_t length;
  float formant;
  double grain_seconds;
};
std::vector<PlacementCase> placement_cases() {
  constexpr std::size_t kLong = kPlacementLength;
  const double n = static_cast<double>(kLong);
  return {
      {"identity, output inside", TimeMap{}, 0, 2000, kLong - 5000, 0.0f, 0.02},
      {"identity, the whole residual", TimeMap{}, 0, 0, kLong, 0.0f, 0.02},
      {"output before the residual", TimeMap{}, 5000, 0, kLong / 2, 0.0f, 0.02},
      {"faster: reads run ahead", TimeMap{{{0.0, 0.0}, {n, n / 2.0}}}, 0, 1000, kLong / 2 - 10000,
       0.0f, 0.02},
      {"slower: reads lag behind", TimeMap{{{0.0, 0.0}, {n, 1.25 * n}}}, 0, 0, kLong - 1000, 0.0f,
       0.02},
      {"twice as long, past the residual's end", TimeMap{{{0.0, 0.0}, {n, 2.0 * n}}}, 0, 0,
       2 * kLong + 40000, 0.0f, 0.02},
      {"material moved later", TimeMap{{{0.0, 0.0}, {n / 3.0, n * 17.0 / 30.0}, {n, n}}}, 0, 0,
       kLong, 0.0f, 0.02},
      {"formant warp", TimeMap{}, 0, 100, kLong - 100, 600.0f, 0.02},
      {"a grain of a fraction of a sample", TimeMap{}, 0, 0, kLong, 0.0f, 0.0201234},
      {"no grains", TimeMap{}, 0, 0, 5000, 0.0f, 0.0},
  };
}

// The first output sample at which two placements differ to the bit (the
// length where none does).
std::size_t first_differing(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
  return a.size();
}

// The placement made in the residual's own buffer writes each piece into
// place only once nothing still to be made reads there: every sample must
// be the one made beside the residual, whatever the map does to where the
// output reads.
TEST(ResidualPlacement, MadeInTheResidualsBufferTheSameSamples) {
  const Fixture fx;
  const std::vector<float> r = noise_residual(kPlacementLength, 11, 0.3);
  for (const PlacementCase& c : placement_cases()) {
    HarmonicConfig config;
    config.residual_grain_seconds = c.grain_seconds;
    const RenderCurves curves = fx.curves(0.0f, c.formant);
    const std::vector<float> beside = render_residual(r, c.source_start, c.map, curves, fx.analysis,
                                                      c.output_start, c.length, config);
    std::vector<float> own = r;
    const std::vector<float> made = render_residual(std::move(own), c.source_start, c.map, curves,
                                                    fx.analysis, c.output_start, c.length, config);
    ASSERT_EQ(made.size(), beside.size()) << c.name;
    EXPECT_EQ(first_differing(made, beside), made.size()) << c.name;
  }
}

// The placement made a piece at a time as the residual becomes final, in a
// window that lets go of what no piece still to be made reads: a piece made
// before all it reads is final, or a window let go of too soon, would change
// samples. The residual arrives in stretches shorter than a piece, of many
// pieces and whole.
TEST(ResidualPlacement, PiecesMadeAsTheResidualArrivesTheSameSamples) {
  const Fixture fx;
  constexpr std::size_t kLong = kPlacementLength;
  const std::vector<float> r = noise_residual(kLong, 7, 0.0);
  for (const PlacementCase& c : placement_cases()) {
    if (c.formant != 0.0f) continue;  // the pieces place without the warp
    HarmonicConfig config;
    config.residual_grain_seconds = c.grain_seconds;
    const RenderCurves curves = fx.curves(0.0f, 0.0f);
    const std::vector<float> whole = render_residual(r, c.source_start, c.map, curves, fx.analysis,
                                                     c.output_start, c.length, config);
    for (const std::size_t stretch : {std::size_t{20000}, std::size_t{262144}, kLong}) {
      ResidualPieces pieces(c.source_start, kLong, c.map, fx.analysis, c.output_start, c.length,
                            config);
      ASSERT_TRUE(pieces.usable()) << c.name;
      std::vector<float> out(c.length, std::nanf("")), window;
      std::size_t window_start = 0, arrived = 0;
      while (!pieces.done()) {
        const std::size_t to = std::min(arrived + stretch, kLong);
        window.insert(window.end(), r.begin() + static_cast<std::ptrdiff_t>(arrived),
                      r.begin() + static_cast<std::ptrdiff_t>(to));
        arrived = to;
        for (const ResidualPieces::Piece& p :
             pieces.make(window, static_cast<std::int64_t>(window_start),
                         static_cast<std::int64_t>(arrived)))
          std::copy(p.samples.begin(), p.samples.end(),
                    out.begin() + static_cast<std::ptrdiff_t>(p.first));
        const auto keep = static_cast<std::size_t>(pieces.reads_from());
        const std::size_t drop = std::max(std::min(keep, arrived), window_start) - window_start;
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(drop));
        window_start += drop;
        if (arrived == kLong && !pieces.done()) {
          ADD_FAILURE() << c.name << ": pieces left unmade";
          break;
        }
      }
      EXPECT_EQ(first_differing(out, whole), out.size()) << c.name << ", stretches of " << stretch;
    }
  }
}

TEST(ResidualPlacement, FormantWarpMovesTheEnvelope) {
  const Fixture fx;
  const HarmonicConfig c;
  // Noise low-passed by a two-point average: more energy low than high.
  std::vector<float> r(kLength);
  std::uint32_t state = 7;
  float prev = 0.0f;
  for (float& v : r) {
    state = state * 1664525u + 1013904223u;
    const float x = static_cast<float>(state >> 8) / (1u << 24) - 0.5f;
    v = 0.5f * (x + prev);
    prev = x;
  }
  const std::vector<float> plain =
      render_residual(r, 0, TimeMap{}, fx.curves(0.0f, 0.0f), fx.analysis, 0, kLength, c);
  const std::vector<float> up =
      render_residual(r, 0, TimeMap{}, fx.curves(0.0f, 1200.0f), fx.analysis, 0, kLength, c);
  // High-band energy (first difference) grows when the envelope moves up.
  auto high = [](const std::vector<float>& s) {
    double e = 0.0;
    for (std::size_t i = 4001; i < 20000; ++i) e += std::pow(double(s[i]) - s[i - 1], 2);
    return e;
  };
  EXPECT_GT(high(up) / high(plain), 1.2);
  // A short residual still gives a full-length result.
  const std::vector<float> shortr(300, 0.1f);
  const std::vector<float> o =
      render_residual(shortr, 0, TimeMap{}, fx.curves(0.0f, 300.0f), fx.analysis, 0, 300, c);
  ASSERT_EQ(o.size(), 300u);
  for (const float v : o) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace nv::render
