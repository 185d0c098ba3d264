// Harmonic notch of the residual: depth by shift, ramp, limits, pass-through.

#include "render/harmonic/residual_notch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "model/document/detection_data.hpp"
#include "render/harmonic/residual.hpp"

namespace nv::render {
namespace {

constexpr double kRate = 48000.0;
constexpr double kF0 = 187.5;  // 16 bins of a 4096-point frame
constexpr std::size_t kLength = 48000;

std::vector<float> tone(double hz) {
  std::vector<float> s(kLength);
  for (std::size_t n = 0; n < kLength; ++n)
    s[n] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * n / kRate));
  return s;
}

double rms_db(const std::vector<float>& s) {
  double sum = 0.0;
  for (std::size_t n = 12000; n < 36000; ++n) sum += double(s[n]) * s[n];
  return 10.0 * std::log10(sum / 24000.0);
}

struct Fixture {
  DetectionData analysis;
  Fixture(float pitch = static_cast<float>(kF0)) {
    analysis.sample_rate = 48000;
    analysis.hop = 480;
    analysis.pitch.assign(kLength / 480 + 1, pitch);
    analysis.confidence.assign(analysis.pitch.size(), 1.0f);
    analysis.rms.assign(analysis.pitch.size(), 0.3f);
  }
  RenderCurves shift(float cents) const {
    return {std::vector<float>(analysis.pitch.size(), cents),
            std::vector<float>(analysis.pitch.size(), 0.0f), 0};
  }
  std::vector<float> notch(const std::vector<float>& s, float cents,
                           HarmonicNotchSettings settings) const {
    return apply_harmonic_notch(s, 0, VoicingProbe{&analysis, {}}, PsolaConfig{}, shift(cents),
                                settings);
  }
};

// A notch wide enough that the whole main lobe of a tone on a harmonic
// takes the depth at the harmonic.
HarmonicNotchSettings wide() {
  HarmonicNotchSettings s;
  s.residual.harmonic_notch_width = 4.0;
  return s;
}

TEST(HarmonicNotch, DepthGrowsWithTheShift) {
  const Fixture fx;
  const std::vector<float> in = tone(kF0 * 3.0);
  struct Case {
    float cents;
    double attenuation_db;
  };
  for (const Case& t : {Case{5.0f, 9.0}, Case{-5.0f, 9.0}, Case{10.0f, 18.0}, Case{30.0f, 18.0}}) {
    SCOPED_TRACE(t.cents);
    EXPECT_NEAR(rms_db(in) - rms_db(fx.notch(in, t.cents, wide())), t.attenuation_db, 0.1);
  }
}

// A tone with a chirp of noise over it, and a frame change for the walk:
// every third frame left alone, the others' bins 10-199 halved.
std::vector<float> noisy_tone() {
  std::vector<float> in = tone(kF0 * 3.0);
  for (std::size_t n = 0; n < in.size(); ++n) in[n] += 0.1f * std::sin(0.37f * n * n);
  return in;
}
constexpr auto halve_some = [](std::int64_t v, const auto& spectrum) {
  if ((v / 1024) % 3 == 0) return false;
  const std::span<Complex> x = spectrum();
  for (std::size_t k = 10; k < 200; ++k) x[k] *= 0.5f;
  return true;
};

// The short-time walk written over its own input reads every sample before
// it writes it: the same samples as a walk into a new buffer, with frames
// changed or left alone (a frame left alone still goes through the window).
TEST(HarmonicNotch, WalkOverItsInputMatchesAWalkIntoANewBuffer) {
  const std::vector<float> in = noisy_tone();
  const std::vector<float> apart = residual_frame_walk(in, 4096, halve_some);
  std::vector<float> over = in;
  residual_frame_walk_into(over, over, 4096, halve_some);
  EXPECT_EQ(over, apart);
  EXPECT_NE(over, in);
  // The notch itself, in place and into a copy.
  const Fixture fx;
  std::vector<float> notched = in;
  apply_harmonic_notch_in_place(notched, 0, VoicingProbe{&fx.analysis, {}}, PsolaConfig{},
                                fx.shift(30.0f), wide());
  EXPECT_EQ(notched, fx.notch(in, 30.0f, wide()));
}

// The walk made a stretch at a time as the residual arrives, in a window
// that lets go of everything before what the walk still reads: a frame
// taken before all it reads has arrived, a sample handed on before it is
// final, or a window let go of too soon would each change samples. Stretches
// shorter than a hop, around a frame and longer than the whole residual,
// for the walk with a transform of its own and for the notch.
TEST(HarmonicNotch, WalkedAStretchAtATimeTheSameSamples) {
  const std::vector<float> in = noisy_tone();
  const Fixture fx;
  const VoicingProbe voicing{&fx.analysis, {}};
  const RenderCurves shift = fx.shift(30.0f);
  const std::vector<float> walked = residual_frame_walk(in, 4096, halve_some);
  std::vector<float> notched = in;
  apply_harmonic_notch_in_place(notched, 0, voicing, PsolaConfig{}, shift, wide());
  ASSERT_NE(notched, in);
  const auto n = static_cast<std::int64_t>(in.size());
  // Feeds `in` a stretch at a time to `advance(window, window_start,
  // arrived)`, copies out what is final and lets go of what is no longer
  // read.
  const auto in_stretches = [&](std::int64_t stretch, auto&& advance, auto&& reads_from) {
    std::vector<float> out(in.size()), window;
    std::int64_t window_start = 0, arrived = 0, handed = 0;
    while (handed < n) {
      const std::int64_t to = std::min(arrived + stretch, n);
      window.insert(window.end(), in.begin() + arrived, in.begin() + to);
      arrived = to;
      const std::int64_t final_to = advance(window, window_start, arrived);
      EXPECT_LE(final_to, arrived);
      for (; handed < final_to; ++handed)
        out[static_cast<std::size_t>(handed)] =
            window[static_cast<std::size_t>(handed - window_start)];
      // As the residual's chain does: what the walk no longer reads goes,
      // final or not.
      EXPECT_LE(reads_from(), final_to);
      const std::int64_t drop = std::min(reads_from(), arrived) - window_start;
      window.erase(window.begin(), window.begin() + drop);
      window_start += drop;
      if (arrived == n && handed < n) {
        ADD_FAILURE() << "samples left unfinished at " << handed;
        break;
      }
    }
    return out;
  };
  for (const std::int64_t stretch : {std::int64_t{1}, std::int64_t{700}, std::int64_t{1023},
                                     std::int64_t{4096}, std::int64_t{5000}, n, 2 * n}) {
    SCOPED_TRACE(stretch);
    ResidualFrameWalk walk(in.size(), 4096);
    EXPECT_EQ(in_stretches(
                  stretch,
                  [&](std::vector<float>& w, std::int64_t start, std::int64_t arrived) {
                    return walk.advance(w, w, start, arrived, halve_some);
                  },
                  [&] { return walk.reads_from(); }),
              walked);
    HarmonicNotchWalk notch(in.size(), 0, voicing, PsolaConfig{}, shift, wide());
    EXPECT_EQ(in_stretches(
                  stretch,
                  [&](std::vector<float>& w, std::int64_t start, std::int64_t arrived) {
                    return notch.advance(w, start, arrived);
                  },
                  [&] { return notch.reads_from(); }),
              notched);
  }
}

// The residual made behind the source's resynthesis, a stretch at a time:
// each stretch taken from the source where it lies, notched as far as the
// notch's walk allows, its pieces on the output made once all they read is
// final, and the residual before what either still reads let go. The
// samples must be those of the whole road (the whole residual, notched,
// then placed), to the bit, with stretches that end inside notes, at their
// edges and at the residual's ends, and every 1000 samples. The residual
// starts inside the source and the map slows its second half down; its
// placement takes enough pieces for batches made before all of it is
// final, the first two ending inside notes that the shift notches fully
// (a piece made before the notch has passed what it reads would change).
TEST(ResidualChain, MadeAStretchAtATimeTheSameSamplesAsWhole) {
  constexpr std::size_t kSource = 900000;
  constexpr std::int64_t kFirst = 3000;  // the residual's first source sample
  constexpr std::size_t kResidual = 880000;
  constexpr std::int64_t kOutputStart = 1000;
  constexpr std::size_t kOutput = 1150000;  // 36 pieces
  const TimeMap map{{{0.0, 0.0}, {400000.0, 400000.0}, {900000.0, 1300000.0}}};
  // The notes, in source samples, and their pitches.
  struct Note {
    std::size_t first, end;
    double hz;
  };
  const Note notes[] = {{9600, 43200, kF0}, {440160, 500160, 250.0}, {730080, 790080, 330.0}};
  DetectionData analysis;
  analysis.sample_rate = 48000;
  analysis.hop = 480;
  analysis.pitch.assign(kSource / 480 + 1, std::nanf(""));
  analysis.confidence.assign(analysis.pitch.size(), 0.0f);
  analysis.rms.assign(analysis.pitch.size(), 0.3f);
  for (const Note& n : notes)
    for (std::size_t f = n.first / 480; f < n.end / 480; ++f) {
      analysis.pitch[f] = static_cast<float>(n.hz);
      analysis.confidence[f] = 1.0f;
    }
  const VoicingProbe voicing{&analysis, {}};
  const RenderCurves shifts{std::vector<float>(analysis.pitch.size(), 30.0f),
                            std::vector<float>(analysis.pitch.size(), 0.0f), 0};
  const HarmonicConfig config;
  const HarmonicNotchSettings settings = harmonic_notch_settings(config);

  // The source: the notes' partials over a noise; the resynthesis: the
  // partials a little off in level, so the residual holds some of them.
  std::vector<float> source(kSource), resynthesis(kResidual);
  std::uint32_t state = 5;
  for (std::size_t i = 0; i < kSource; ++i) {
    double partials = 0.0;
    for (const Note& n : notes)
      if (i >= n.first && i < n.end)
        partials = 0.3 * std::sin(2.0 * std::numbers::pi * n.hz * i / kRate) +
                   0.1 * std::sin(2.0 * std::numbers::pi * 2.0 * n.hz * i / kRate);
    state = state * 1664525u + 1013904223u;
    source[i] = static_cast<float>(partials + 0.05 * (double(state >> 8) / (1u << 24) - 0.5));
    if (i >= static_cast<std::size_t>(kFirst) && i - kFirst < kResidual)
      resynthesis[i - kFirst] = static_cast<float>(0.9 * partials);
  }

  // The whole road.
  std::vector<float> residual(kResidual);
  for (std::size_t i = 0; i < kResidual; ++i)
    residual[i] = source[static_cast<std::size_t>(kFirst) + i] - resynthesis[i];
  const std::vector<float> plain = residual;
  apply_harmonic_notch_in_place(residual, kFirst, voicing, PsolaConfig{}, shifts, settings);
  ASSERT_NE(residual, plain);  // the notch is at work
  const std::vector<float> whole =
      render_residual(residual, kFirst, map, shifts, analysis, kOutputStart, kOutput, config);

  // Where the stretches end, in residual samples: its first sample alone,
  // inside the notes and at their edges, its last sample alone; and every
  // 1000.
  const auto at = [](std::size_t source_sample) {
    return source_sample - static_cast<std::size_t>(kFirst);
  };
  std::vector<std::size_t> edges = {1};
  for (const Note& n : notes)
    for (const std::size_t e : {n.first, (n.first + n.end) / 2 + 1, n.end}) edges.push_back(at(e));
  edges.push_back(kResidual - 1);
  edges.push_back(kResidual);
  std::vector<std::size_t> regular;
  for (std::size_t e = 1000; e < kResidual; e += 1000) regular.push_back(e);
  regular.push_back(kResidual);
  for (const std::vector<std::size_t>& ends : {edges, regular}) {
    SCOPED_TRACE(ends.size());
    HarmonicNotchWalk notch(kResidual, kFirst, voicing, PsolaConfig{}, shifts, settings);
    ResidualPieces pieces(kFirst, kResidual, map, analysis, kOutputStart, kOutput, config);
    ASSERT_TRUE(pieces.usable());
    std::vector<float> out(kOutput, std::nanf("")), window;
    std::int64_t window_start = 0;
    std::size_t arrived = 0;
    for (const std::size_t end : ends) {
      for (; arrived < end; ++arrived)
        window.push_back(source[static_cast<std::size_t>(kFirst) + arrived] - resynthesis[arrived]);
      const auto to = static_cast<std::int64_t>(arrived);
      const std::int64_t final_to = notch.advance(window, window_start, to);
      for (const ResidualPieces::Piece& p : pieces.make(window, window_start, final_to))
        std::copy(p.samples.begin(), p.samples.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(p.first));
      const std::int64_t drop =
          std::min(std::min(notch.reads_from(), pieces.reads_from()), to) - window_start;
      ASSERT_GE(drop, 0);
      window.erase(window.begin(), window.begin() + drop);
      window_start += drop;
    }
    EXPECT_TRUE(pieces.done());
    std::size_t first_differing = out.size();
    for (std::size_t i = 0; i < out.size() && first_differing == out.size(); ++i)
      if (std::memcmp(&out[i], &whole[i], sizeof(float)) != 0) first_differing = i;
    EXPECT_EQ(first_differing, out.size());
  }
}

TEST(HarmonicNotch, PassesThroughWhereNothingIsAsked) {
  const Fixture fx;
  const std::vector<float> in = tone(kF0 * 3.0);
  // No shift anywhere, or no depth: an exact copy.
  EXPECT_EQ(fx.notch(in, 0.0f, wide()), in);
  HarmonicNotchSettings off = wide();
  off.residual.harmonic_notch_db = 0.0;
  EXPECT_EQ(fx.notch(in, 20.0f, off), in);
  auto max_diff = [](const std::vector<float>& a, const std::vector<float>& b) {
    double d = 0.0;
    // Away from the ends, where the cut-off tone spreads over every bin.
    for (std::size_t i = 4096; i + 4096 < a.size(); ++i)
      d = std::max(d, std::abs(double(a[i]) - b[i]));
    return d;
  };
  // Ramp set and a shift below its start: depth 0, back up to rounding.
  HarmonicNotchSettings ramp = wide();
  ramp.ramp = true;
  EXPECT_LT(max_diff(fx.notch(in, 5.0f, ramp), in), 1e-6);
  // Above the upper limit (width * f0 + 5000 Hz) nothing is touched.
  const std::vector<float> high = tone(kF0 * 40.0);  // 7500 Hz
  EXPECT_LT(max_diff(fx.notch(high, 20.0f, wide()), high), 1e-6);
  // Unvoiced frames pass unchanged.
  const Fixture unvoiced(std::nanf(""));
  EXPECT_LT(max_diff(unvoiced.notch(in, 20.0f, wide()), in), 1e-6);
  // Below half the fundamental: never notched.
  const std::vector<float> low = tone(kF0 * 0.25);
  EXPECT_NEAR(rms_db(fx.notch(low, 20.0f, wide())), rms_db(low), 0.01);
  // Frame sizes that would give no hop are held to 4 samples.
  HarmonicNotchSettings tiny = wide();
  tiny.residual.harmonic_notch_frame = 0;
  const std::vector<float> out = fx.notch(in, 20.0f, tiny);
  ASSERT_EQ(out.size(), in.size());
  for (const float v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace nv::render
