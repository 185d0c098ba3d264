#include "render/psola/psola.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "math/signal.hpp"
#include "render/driver/render_fixtures.hpp"

namespace nv::render {
namespace {

using test::kRate;

RenderCurves flat_curves(float pitch, float formant) {
  RenderCurves c;
  c.pitch_cents.assign(400, pitch);
  c.formant_cents.assign(400, formant);
  return c;
}

TEST(Psola, UnvoicedGrainsSumToUnity) {
  const std::vector<float> ones(kRate / 2, 1.0f);
  DetectionData d;
  d.hop = test::kHop;
  d.sample_rate = kRate;
  d.pitch.assign(200, std::numeric_limits<float>::quiet_NaN());
  const VoicingProbe probe{&d, {}};
  const auto out = render_region_psola(ones, probe, {}, flat_curves(0, 0), 4800, 9600,
                                       default_render_config().psola, PsolaMode{});
  ASSERT_EQ(out.size(), 9600u);
  for (std::size_t i = 0; i < out.size(); i += 37) EXPECT_NEAR(out[i], 1.0f, 1e-4f) << i;
}

TEST(Psola, NoMarksGiveSilence) {
  const std::vector<float> x(1000, 0.5f);
  const auto out = render_region_psola(x, VoicingProbe{}, {}, flat_curves(0, 0), 0, 500,
                                       default_render_config().psola, PsolaMode{});
  EXPECT_EQ(out, std::vector<float>(500, 0.0f));
}

TEST(Psola, ShiftsFollowTheCurveInEveryMarkMode) {
  auto f0 = [](double) { return 200.0; };
  const AudioBuffer a = test::make_tone(1.0, f0, 8);
  const DetectionData d = test::make_detection(a, f0);
  const VoicingProbe probe{&d, {}};
  struct Case {
    PsolaMarks marks;
    DownGrain grain;
    float cents;
  };
  for (Case c : {Case{PsolaMarks::matched, DownGrain::input_period, 700.0f},
                 Case{PsolaMarks::stepped, DownGrain::capped, -700.0f},
                 Case{PsolaMarks::epoch, DownGrain::output_period, 300.0f}}) {
    SCOPED_TRACE(c.cents);
    PsolaConfig cfg = default_render_config().psola;
    cfg.marks = c.marks;
    cfg.down_grain = c.grain;
    const auto out = render_region_psola(a.channels[0], probe, {}, flat_curves(c.cents, 0), 0,
                                         kRate, cfg, PsolaMode{});
    const double hz = test::autocorr_hz(out, 9600, 38400);
    // The period of the overlap-added grains over 0.6 s, within 3 cents.
    EXPECT_NEAR(1200.0 * std::log2(hz / 200.0), c.cents, 3.0);
  }
}

// Each grain is read around the mark nearest to its source position, the
// earlier of two equally near ones. The marks lie a period apart but off the
// grains' grid, and the source is a ramp, so a grain read around another mark
// shows as a shift of the whole output.
TEST(Psola, EachGrainReadsItsNearestMark) {
  std::vector<float> ramp(20000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 20000.0f;
  DetectionData d;
  d.hop = test::kHop;
  d.sample_rate = kRate;
  d.pitch.assign(100, 480.0f);  // a period of 100 samples
  const VoicingProbe probe{&d, {}};
  const PsolaConfig cfg;  // stepped marks: grains every period from 1920 before the start
  struct Case {
    const char* name;
    double first_mark;   // marks every 100 samples from here
    std::int64_t shift;  // the output is the source this many samples later
  };
  // The grains sit at 2080 + 100 k.
  const Case cases[] = {
      {"the mark before is 30 away, the one after 70", 50.0, -30},
      {"the mark before is 70 away, the one after 30", 10.0, 30},
      {"both 50 away: the earlier", 30.0, -50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsolaSetup setup;
    for (double at = c.first_mark; at < 20000.0; at += 100.0)
      setup.marks.push_back({at, 100.0, true});
    std::vector<float> out(8000, 0.0f);
    psola_grain_walk(setup, ramp, probe, {}, flat_curves(0, 0), 4000, cfg, PsolaMode{}, out);
    for (std::size_t k = 0; k < out.size(); k += 10)
      ASSERT_NEAR(out[k],
                  ramp[static_cast<std::size_t>(4000 + static_cast<std::int64_t>(k) + c.shift)],
                  1e-5f)
          << k;
  }
}

// The detection's hop, 2.5 ms.
constexpr std::uint32_t kTrackHop = 120;

// The PSOLA render, `render_seconds` long, of a held tone read through a
// track of kTrackHop frames at `f0` that `edit` changes, stretched by
// `stretch` (output length over source length) and shifted by `cents`.
template <typename Edit>
std::vector<float> render_through_track(const AudioBuffer& tone, double f0, Edit&& edit,
                                        double stretch, float cents, double render_seconds) {
  DetectionData d;
  d.hop = kTrackHop;
  d.sample_rate = kRate;
  d.pitch.assign(tone.channels[0].size() / kTrackHop + 1, static_cast<float>(f0));
  edit(d.pitch);
  const VoicingProbe probe{&d, {}};
  const double n = static_cast<double>(tone.channels[0].size());
  const std::vector<TimeMapPoint> map{{0.0, 0.0}, {n, n * stretch}};
  const auto length = static_cast<std::uint64_t>(render_seconds * kRate);
  return render_region_psola(tone.channels[0], probe, map, flat_curves(cents, 0), 0, length,
                             default_render_config().psola, PsolaMode{});
}

// The largest departure, in dB, of the level over a period-long window
// starting within `reach` samples of `centre` (every 16th sample) from the
// held level: the mean level of 40 period-long windows from `steady_from`.
double worst_level_departure(const std::vector<float>& out, std::size_t period,
                             std::size_t steady_from, std::size_t centre, std::size_t reach) {
  auto level = [&](std::size_t from) {
    double e = 0.0;
    for (std::size_t i = from; i < from + period; ++i) e += static_cast<double>(out[i]) * out[i];
    return 10.0 * std::log10(e / static_cast<double>(period) + 1e-30);
  };
  double steady_db = 0.0;
  const std::size_t windows = 40;
  for (std::size_t w = 0; w < windows; ++w) steady_db += level(steady_from + w * period) / windows;
  double worst = 0.0;
  for (std::size_t from = centre - reach; from < centre + reach; from += 16)
    worst = std::max(worst, std::abs(level(from) - steady_db));
  return worst;
}

// Where the pitch track drops out for a frame or two inside a held tone (as
// it does where the pitch jumps), the grains go on through the dropout: a
// noise grain there was read away from the marks its neighbours were read
// at, and its longer window overlapped them, so the level dipped and rose by
// several dB within a period, which the detection of the render reads as an
// attack. The track's hop is 2.5 ms, as the detection's; the render runs
// through a time stretch and under a shift as a timing or pitch edit does.
TEST(Psola, TheGrainsGoOnThroughAShortDropoutOfTheTrack) {
  constexpr double f0 = 196.0;
  auto steady = [](double) { return f0; };
  const AudioBuffer a = test::make_tone(0.6, steady, 8);
  struct Case {
    const char* name;
    std::size_t dropped;  // frames
    double stretch;       // output length over source length
    float cents;
  };
  const Case cases[] = {
      {"one frame, shifted", 1, 1.0, 700.0f},
      {"one frame, stretched", 1, 1.013, 0.0f},
      {"two frames, squeezed", 2, 0.985, 0.0f},
      {"two frames, shifted", 2, 1.0, 300.0f},
      {"one frame, stretched and shifted", 1, 1.02, -300.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto drop = [&](std::vector<float>& pitch) {
      const std::size_t at = static_cast<std::size_t>(0.3 * kRate) / kTrackHop;
      for (std::size_t k = 0; k < c.dropped; ++k)
        pitch[at + k] = std::numeric_limits<float>::quiet_NaN();
    };
    const auto out = render_through_track(a, f0, drop, c.stretch, c.cents, 0.5);
    // The level over each period-long window against the level of the held
    // tone before the dropout.
    const auto period = static_cast<std::size_t>(kRate / f0 / cents_to_ratio(c.cents));
    const auto centre = static_cast<std::size_t>(0.3 * kRate * c.stretch);
    EXPECT_LT(
        worst_level_departure(out, period, static_cast<std::size_t>(0.1 * kRate), centre, 1200),
        0.5);
  }
}

// Where the track reads a multiple of the period for a stretch (a third or a
// half of the note while another sound rings) the marks lie that multiple
// apart, and at each end of the stretch the period jumps. A held tone is
// periodic at the multiple too, so the render should hold its level through
// both jumps: the window of the long period reached past its short
// neighbour's centre, its gain set for its own overlap, and the period
// interpolated across the jump read the marks out of phase, so the level
// rose and fell by several dB at each end. (Under a pitch shift grains of
// several periods do not make the shifted tone inside such a stretch; the
// cases keep the pitch.)
TEST(Psola, TheLevelHoldsThroughJumpsOfThePeriod) {
  constexpr double f0 = 196.0;
  auto steady = [](double) { return f0; };
  const AudioBuffer a = test::make_tone(0.7, steady, 8);
  struct Case {
    const char* name;
    double multiple;  // of the period, the track's reading over the stretch
    double stretch;
  };
  const Case cases[] = {
      {"a third", 3.0, 1.0},
      {"a third, stretched", 3.0, 1.013},
      {"a half, squeezed", 2.0, 0.985},
      {"a half, stretched", 2.0, 1.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double from = 0.25, to = 0.35;  // seconds of the stretch
    const auto multiple = [&](std::vector<float>& pitch) {
      for (auto k = static_cast<std::size_t>(from * kRate / kTrackHop);
           k < static_cast<std::size_t>(to * kRate / kTrackHop); ++k)
        pitch[k] = static_cast<float>(f0 / c.multiple);
    };
    const auto out = render_through_track(a, f0, multiple, c.stretch, 0.0f, 0.6);
    const auto period = static_cast<std::size_t>(kRate / f0);
    for (const double at : {from, to}) {
      SCOPED_TRACE(at);
      const auto centre = static_cast<std::size_t>(at * kRate * c.stretch);
      EXPECT_LT(
          worst_level_departure(out, period, static_cast<std::size_t>(0.05 * kRate), centre, 1500),
          0.5);
    }
  }
}

// A legato leap of an octave, up and back, under a shift. The track places
// such a leap as the detection does, by the frames its analysis window
// spans: it reads the high note only from 10 ms after the leap up and the
// low one from 3.5 ms before the leap down, and drops out for the frame in
// between (or not). A grain shorter than two periods, as a shift up makes
// them, keeps much less of the sound centred between the pulses than on one,
// and the chain of marks kept the phase of wherever its voiced run began
// and, after the leap down, whichever of the high note's pulses it had
// followed; for some 10 ms about each leap the marks followed the track
// and the grains of one note were read from the other's sound. A whole
// note came out 3-14 dB below the others and the level swung by 1.5-3 dB
// at the leaps.
TEST(Psola, TheLevelHoldsThroughLeapsOfThePitchUnderAShift) {
  constexpr double lo = 220.0, hi = 440.0;
  constexpr double up = 0.3, down = 0.6;  // seconds of the leaps
  auto f0 = [](double t) { return t >= up && t < down ? hi : lo; };
  const AudioBuffer a = test::make_tone(0.9, f0, 8);
  const std::span<const float> x = a.channels[0];
  constexpr std::uint32_t hop = 120;
  struct Case {
    const char* name;
    float cents;
    bool dropout;
  };
  const Case cases[] = {
      {"-300 c", -300.0f, true},
      {"+300 c", 300.0f, true},
      {"+700 c", 700.0f, true},
      {"-300 c, no dropout", -300.0f, false},
      {"+300 c, no dropout", 300.0f, false},
      {"+700 c, no dropout", 700.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectionData d;
    d.hop = hop;
    d.sample_rate = kRate;
    d.pitch.resize(x.size() / hop + 1);
    for (std::size_t k = 0; k < d.pitch.size(); ++k) {
      const double t = static_cast<double>(k * hop) / kRate;
      d.pitch[k] = static_cast<float>(f0(t - 0.010) == hi && f0(t + 0.0035) == hi ? hi : lo);
    }
    if (c.dropout)
      for (std::size_t k = d.pitch.size() - 1; k > 0; --k)
        if (d.pitch[k] != d.pitch[k - 1]) d.pitch[k] = std::numeric_limits<float>::quiet_NaN();
    const VoicingProbe probe{&d, {}};
    const auto out = render_region_psola(x, probe, {}, flat_curves(c.cents, 0), 0, x.size(),
                                         default_render_config().psola, PsolaMode{});
    // Windows of two periods of the shifted low note hold four of the high.
    const auto w =
        static_cast<std::size_t>(std::round(2.0 * kRate / (lo * cents_to_ratio(c.cents))));
    auto level = [&](std::size_t first) {
      double e = 0.0;
      for (std::size_t i = first; i < first + w; ++i) e += static_cast<double>(out[i]) * out[i];
      return 10.0 * std::log10(e / static_cast<double>(w) + 1e-30);
    };
    auto at = [](double seconds) { return static_cast<std::size_t>(seconds * kRate); };
    auto held = [&](double from) {
      double sum = 0.0;
      int n = 0;
      for (std::size_t i = at(from); i < at(from + 0.1); i += 16, ++n) sum += level(i);
      return sum / n;
    };
    const double notes[] = {held(0.1), held(0.4), held(0.7)};
    // A pulse train shifted up keeps its pulses and has more of them: the
    // render's level rises with the pitch (the driver's level match brings
    // a note back to its source's), the same for every note.
    EXPECT_LT(*std::max_element(std::begin(notes), std::end(notes)) -
                  *std::min_element(std::begin(notes), std::end(notes)),
              0.5);
    for (int leap = 0; leap < 2; ++leap) {
      SCOPED_TRACE(leap == 0 ? "up" : "down");
      const double t = leap == 0 ? up : down;
      const auto [low, high] = std::minmax(notes[leap], notes[leap + 1]);
      double worst = 0.0;
      for (std::size_t i = at(t - 0.04); i + w < at(t + 0.04); i += 4)
        worst = std::max({worst, level(i) - high, low - level(i)});
      // Left: a dip of 1.1 dB for some 8 ms where the grains of the two
      // periods meet at the leap down under +700 cents.
      EXPECT_LT(worst, 1.25);
    }
  }
}

TEST(Psola, HostileCurvesStayFinite) {
  auto f0 = [](double) { return 150.0; };
  const AudioBuffer a = test::make_tone(0.3, f0, 3);
  const DetectionData d = test::make_detection(a, f0);
  const VoicingProbe probe{&d, {}};
  for (float cents : {1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(cents);
    PsolaMode complex;
    complex.complex = true;
    const auto out = render_region_psola(a.channels[0], probe, {}, flat_curves(cents, cents), 0,
                                         10000, default_render_config().psola, complex);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(Psola, ModeFromTheMaterial) {
  PsolaConfig c;
  AlgorithmParams p;
  p.playback_type = PlaybackType::complex;
  p.character = PlaybackCharacter::crisp;
  EXPECT_DOUBLE_EQ(psola_mode_for(p, c).unvoiced_hop_seconds, 0.0025);
  EXPECT_TRUE(psola_mode_for(p, c).complex);
  p.playback_type = PlaybackType::tonal_high;
  EXPECT_DOUBLE_EQ(psola_mode_for(p, c).half_periods, 2.0);
  EXPECT_DOUBLE_EQ(psola_mode_for(p, c).unvoiced_hop_seconds, 0.005);
}

}  // namespace
}  // namespace nv::render
