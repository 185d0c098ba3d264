// Harmonic analysis: frame walk, per-frame measurement, band limits and caps.

#include "render/harmonic/harmonic_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "math/analysis_pool.hpp"
#include "model/document/detection_data.hpp"
#include "render/harmonic/envelope_multiframe.hpp"
#include "render/harmonic/partial_amplitude.hpp"

namespace nv::render {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kLength = 24000;

struct Source {
  DetectionData analysis;
  std::vector<float> samples;
  // Harmonics of f0 with the given amplitudes, plus a little noise.
  Source(double f0, std::vector<double> amps, float pitch_hz) {
    samples.resize(kLength);
    std::uint32_t state = 99;
    for (std::size_t n = 0; n < kLength; ++n) {
      double v = 0.0;
      for (std::size_t k = 1; k <= amps.size(); ++k)
        v += amps[k - 1] * std::cos(2.0 * std::numbers::pi * k * f0 * n / kRate + 0.3 * k);
      state = state * 1664525u + 1013904223u;
      v += 1e-4 * (static_cast<double>(state >> 8) / (1u << 24) - 0.5);
      samples[n] = static_cast<float>(v);
    }
    analysis.sample_rate = 48000;
    analysis.hop = 480;
    const std::size_t frames = kLength / analysis.hop + 1;
    analysis.pitch.assign(frames, pitch_hz);
    analysis.confidence.assign(frames, 1.0f);
    analysis.rms.assign(frames, 0.3f);
  }
  VoicingProbe probe() const { return {&analysis, {}}; }
};

// Frames whose measured levels nobody reads are left without them, and
// nothing else about any frame changes; the masked cap, which reads every
// frame's levels, keeps them all.
TEST(HarmonicAnalysis, LevelsOnlyWhereTheyAreRead) {
  const Source s(200.0, {0.5, 0.25, 0.1}, 200.0f);
  const LevelsRead before_7200 = [](double position) { return position < 7200.0; };
  for (const bool masked_cap : {false, true}) {
    HarmonicConfig c;
    c.masked_cap_measured = masked_cap;
    const std::vector<HarmonicFrame> all =
        analyze_harmonics(s.samples, s.probe(), 4800.0, 9600.0, PsolaConfig{}, c);
    const std::vector<HarmonicFrame> some =
        analyze_harmonics(s.samples, s.probe(), 4800.0, 9600.0, PsolaConfig{}, c, before_7200);
    ASSERT_EQ(some.size(), all.size());
    ASSERT_GE(all.size(), 19u);
    std::size_t without = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const HarmonicFrame& a = all[i];
      const HarmonicFrame& b = some[i];
      EXPECT_EQ(b.position, a.position);
      EXPECT_EQ(b.amps, a.amps);
      EXPECT_EQ(b.freqs, a.freqs);
      EXPECT_EQ(b.phases, a.phases);
      EXPECT_EQ(b.masked, a.masked);
      EXPECT_EQ(b.envelope_db, a.envelope_db);
      EXPECT_EQ(b.band_limit_hz, a.band_limit_hz);
      ASSERT_FALSE(a.levels_db.empty());
      if (masked_cap || a.position < 7200.0) {
        EXPECT_EQ(b.levels_db, a.levels_db) << a.position;
      } else {
        EXPECT_TRUE(b.levels_db.empty()) << a.position;
        ++without;
      }
    }
    EXPECT_EQ(without > 0, !masked_cap);
  }
}

// The curve entries given to the measurement are held by the plan points
// while the frames are measured: each frame takes its own entry's curve and
// the entries are let go of; entries that do not match the plan point for
// point are left as they are and no frame takes a curve.
TEST(HarmonicAnalysis, CurveEntriesTakenByTheFramesOrLeftAsTheyAre) {
  const Source s(180.0, {0.5, 0.3, 0.2, 0.1, 0.05}, 180.0f);
  const HarmonicConfig c = render_default_harmonic_config();
  const PsolaConfig psola;
  const std::vector<HarmonicFrame> pass =
      build_frames(s.samples, s.probe(), 2400.0, 21600.0, psola.analysis_min_f0, psola.min_f0, c,
                   kRate, c.envelope_window_periods, FrameUse::envelope_points);
  auto pairs = multiframe_curve_pairs(pass, kRate, c);
  ASSERT_EQ(pairs.size(), pass.size());
  auto entries = [&](bool moved) {
    std::vector<FrameCurve> curves;
    for (std::size_t i = 0; i < pass.size(); ++i)
      curves.push_back(
          {pass[i].position + (moved && i == pass.size() / 2 ? 1.0 : 0.0), pass[i].f0, pairs[i]});
    return curves;
  };
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "one entry moved" : "every entry matches");
    std::vector<FrameCurve> curves = entries(moved);
    bool applied = false;
    const std::vector<HarmonicFrame> frames =
        build_frames(s.samples, s.probe(), 2400.0, 21600.0, psola.analysis_min_f0, psola.min_f0, c,
                     kRate, c.window_periods, {}, curves, applied);
    EXPECT_EQ(applied, !moved);
    ASSERT_EQ(frames.size(), pass.size());
    if (!moved) {
      EXPECT_TRUE(curves.empty());
      for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].envelope_curve.has_value(), pairs[i].has_value()) << i;
        if (pairs[i]) {
          EXPECT_EQ(frames[i].envelope_curve->lower, pairs[i]->lower) << i;
          EXPECT_EQ(frames[i].envelope_curve->upper, pairs[i]->upper) << i;
          EXPECT_EQ(frames[i].envelope_curve->weight, pairs[i]->weight) << i;
        }
      }
      continue;
    }
    const std::vector<FrameCurve> kept = entries(true);
    ASSERT_EQ(curves.size(), kept.size());
    for (std::size_t i = 0; i < curves.size(); ++i) {
      EXPECT_EQ(curves[i].position, kept[i].position) << i;
      EXPECT_EQ(curves[i].f0, kept[i].f0) << i;
      ASSERT_EQ(curves[i].curve.has_value(), kept[i].curve.has_value()) << i;
      if (kept[i].curve) EXPECT_EQ(curves[i].curve->lower, kept[i].curve->lower) << i;
      EXPECT_FALSE(frames[i].envelope_curve.has_value()) << i;
    }
  }
}

// Frames that take their envelope curve as they are measured must be the
// frames that take it after the whole span is measured, and the amplitude
// model must read the same levels from them, though they keep no envelope
// at their harmonics (unless a reconstruction cap changes their amplitudes
// after the curve, when they keep it as before). With the masked cap they
// take the cap as they are measured too, and keep their measured levels
// only where the caller reads them.
TEST(HarmonicAnalysis, CurvesTakenAsTheFramesAreMeasured) {
  const Source s(180.0, {0.5, 0.3, 0.2, 0.1, 0.05}, 180.0f);
  struct Case {
    double cap_db;
    bool masked_cap;
  };
  for (const auto [cap_db, masked_cap] :
       {Case{0.0, false}, Case{3.0, false}, Case{0.0, true}, Case{3.0, true}}) {
    SCOPED_TRACE(testing::Message() << "cap " << cap_db << " masked cap " << masked_cap);
    HarmonicConfig c = render_default_harmonic_config();
    c.reconstruction_cap_db = cap_db;
    c.masked_cap_measured = masked_cap;
    const double rate = kRate;
    const PsolaConfig psola;
    const std::vector<HarmonicFrame> pass =
        build_frames(s.samples, s.probe(), 2400.0, 21600.0, psola.analysis_min_f0, psola.min_f0, c,
                     rate, c.envelope_window_periods, FrameUse::envelope_points);
    const auto pairs = multiframe_curve_pairs(pass, rate, c);
    std::vector<HarmonicFrame> late =
        build_frames(s.samples, s.probe(), 2400.0, 21600.0, psola.analysis_min_f0, psola.min_f0, c,
                     rate, c.window_periods);
    ASSERT_EQ(late.size(), pairs.size());
    for (std::size_t i = 0; i < late.size(); ++i)
      if (pairs[i]) apply_envelope_curve(late[i], *pairs[i]);
    finish_frames(late, s.samples, rate, c);
    for (HarmonicFrame& f : late) cache_mean_deviation(f);

    std::vector<HarmonicFrame> early =
        analyze_harmonics(s.samples, s.probe(), 2400.0, 21600.0, psola, c);
    const std::vector<HarmonicFrame> unread = analyze_harmonics(
        s.samples, s.probe(), 2400.0, 21600.0, psola, c, [](double) { return false; });
    ASSERT_EQ(early.size(), late.size());
    ASSERT_EQ(unread.size(), late.size());
    std::size_t capped = 0;  // masked amplitudes the cap brought down to their level
    for (std::size_t i = 0; i < early.size(); ++i) {
      HarmonicFrame& e = early[i];
      const HarmonicFrame& l = late[i];
      ASSERT_TRUE(e.envelope_curve.has_value());
      EXPECT_EQ(e.amps, l.amps);
      EXPECT_EQ(unread[i].amps, l.amps);
      EXPECT_TRUE(unread[i].levels_db.empty());
      EXPECT_EQ(e.masked, l.masked);
      EXPECT_EQ(e.levels_db, l.levels_db);
      for (std::size_t k = 0; k < l.amps.size(); ++k)
        if (l.masked[k] && l.amps[k] == static_cast<float>(std::pow(10.0, l.levels_db[k] / 20.0)))
          ++capped;
      EXPECT_EQ(e.band_limit_hz, l.band_limit_hz);
      EXPECT_EQ(e.envelope_db.empty(), cap_db == 0.0);
      if (!e.envelope_db.empty()) {
        EXPECT_EQ(e.envelope_db, l.envelope_db);
      }
      if (!e.mean_deviation_cached) cache_mean_deviation(e);
      ASSERT_TRUE(l.mean_deviation_cached);
      EXPECT_EQ(e.mean_deviation, l.mean_deviation);
      for (std::size_t k = 1; k <= l.amps.size(); k += 7)
        for (const double f_out : {120.0, 180.0, 400.0})
          EXPECT_EQ(partial_amplitude(e, k, f_out, 1.0, c), partial_amplitude(l, k, f_out, 1.0, c))
              << "frame " << i << " partial " << k;
    }
    EXPECT_EQ(capped > 0, masked_cap);
  }
}

TEST(HarmonicAnalysis, MeasuresTheHarmonicsOfAVoicedSpan) {
  const Source s(200.0, {0.5, 0.25, 0.1}, 200.0f);
  HarmonicConfig c;
  const std::vector<HarmonicFrame> frames =
      analyze_harmonics(s.samples, s.probe(), 4800.0, 9600.0, PsolaConfig{}, c);
  ASSERT_GE(frames.size(), 19u);
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].position - frames[i - 1].position, 240.0);  // one hop of one period
  const HarmonicFrame& f = frames[5];
  EXPECT_EQ(f.f0, 200.0);
  EXPECT_EQ(f.amps.size(), 80u);  // D = 16000 Hz at 48 kHz
  // Frequencies only up to the highest harmonic out of the noise.
  EXPECT_GE(f.active_count, 3u);
  EXPECT_EQ(f.freqs.size(), f.active_count);
  // Above the third harmonic there is only noise: nearly all of it masked
  // (a noise peak may stand out of its neighbours' median by chance).
  std::size_t masked = 0;
  for (std::size_t k = 3; k < f.masked.size(); ++k) masked += f.masked[k] ? 1 : 0;
  EXPECT_GT(masked, 50u);
  struct Want {
    std::size_t k;
    double amp;
  };
  for (const Want& w : {Want{1, 0.5}, Want{2, 0.25}, Want{3, 0.1}}) {
    SCOPED_TRACE(w.k);
    EXPECT_NEAR(f.amps[w.k - 1] / w.amp, 1.0, 0.02);
    EXPECT_NEAR(f.freqs[w.k - 1], 200.0 * w.k, 2.0);
    EXPECT_FALSE(f.masked[w.k - 1]);
    const double phase = 2.0 * std::numbers::pi * w.k * 200.0 * f.position / kRate + 0.3 * w.k;
    EXPECT_NEAR(std::remainder(f.phases[w.k - 1] - phase, 2.0 * std::numbers::pi), 0.0, 0.02);
  }
  // Harmonics in the noise are masked, take the envelope's amplitude and keep
  // their measured level.
  for (std::size_t k = 3; k < f.masked.size(); ++k) {
    EXPECT_LT(f.levels_db[k], -50.0);  // window leakage and noise
    if (f.masked[k]) {
      // Held as a float: within 20 log10(1 + 2^-24) dB of the envelope.
      EXPECT_NEAR(20.0 * std::log10(static_cast<double>(f.amps[k])), f.envelope_db[k], 6e-7);
    }
  }
  // Band limit: the highest unmasked harmonic within 60 dB of the loudest.
  EXPECT_GE(f.band_limit_hz, f.freqs[2]);
  EXPECT_TRUE(std::isfinite(f.band_limit_hz));
  // With a 30 dB band the third harmonic (14 dB below the first) is the top.
  HarmonicConfig narrow = c;
  narrow.band_limit_db = 30.0;
  std::vector<HarmonicFrame> again = frames;
  apply_band_limits(again, kRate, narrow);
  EXPECT_EQ(again[5].band_limit_hz, f.freqs[2]);
  narrow.band_limit_db = 10.0;  // the second harmonic, 6 dB down
  apply_band_limits(again, kRate, narrow);
  EXPECT_EQ(again[5].band_limit_hz, f.freqs[1]);

  // Same frames with and without the pool.
  if (auto pool = analysis_thread_pool()) {
    const auto pooled = pool->install(
        [&] { return analyze_harmonics(s.samples, s.probe(), 4800.0, 9600.0, PsolaConfig{}, c); });
    ASSERT_EQ(pooled.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(pooled[i].amps, frames[i].amps);
  }
}

TEST(HarmonicAnalysis, UnvoicedAndOutOfRangeSpans) {
  // A pitch below the harmonic engine's 50 Hz counts as unvoiced.
  const Source low(49.0, {0.5}, 49.0f);
  EXPECT_TRUE(
      analyze_harmonics(low.samples, low.probe(), 0.0, 9600.0, PsolaConfig{}, HarmonicConfig{})
          .empty());
  Source silent(200.0, {0.5}, std::nanf(""));
  EXPECT_TRUE(analyze_harmonics(silent.samples, silent.probe(), 0.0, 9600.0, PsolaConfig{},
                                HarmonicConfig{})
                  .empty());
  // No rate: nothing measured.
  DetectionData none;
  EXPECT_TRUE(analyze_harmonics(low.samples, VoicingProbe{&none, {}}, 0.0, 9600.0, PsolaConfig{},
                                HarmonicConfig{})
                  .empty());
  // Windows past the source ends read zeros.
  const Source s(200.0, {0.5}, 200.0f);
  const auto edge =
      analyze_harmonics(s.samples, s.probe(), -2000.0, 400.0, PsolaConfig{}, HarmonicConfig{});
  for (const HarmonicFrame& f : edge)
    for (const double a : f.amps) ASSERT_TRUE(std::isfinite(a));
}

TEST(HarmonicAnalysis, ReconstructionCapAndWindowLength) {
  const Source s(200.0, {0.5, 0.25}, 200.0f);
  std::vector<HarmonicFrame> frames =
      analyze_harmonics(s.samples, s.probe(), 4800.0, 6000.0, PsolaConfig{}, HarmonicConfig{});
  ASSERT_FALSE(frames.empty());
  const HarmonicTable before = frames[0].amps;
  apply_reconstruction_cap(frames, s.samples, kRate, 0.0);  // off
  EXPECT_EQ(frames[0].amps, before);
  // Doubling every amplitude gives 6 dB more power than the source: a 1 dB
  // cap brings it back to 1 dB above.
  for (HarmonicFrame& f : frames)
    for (float& a : f.amps) a *= 2.0f;
  apply_reconstruction_cap(frames, s.samples, kRate, 1.0);
  double q = 0.0;
  for (const double a : frames[0].amps) q += 0.5 * a * a;
  const double source_power = 0.5 * (0.25 + 0.0625);
  EXPECT_NEAR(10.0 * std::log10(q / source_power), 1.0, 0.2);

  EXPECT_EQ(frame_window_length(240.0, 4.0), 961u);
  EXPECT_EQ(frame_window_length(240.5, 4.0), 963u);
  EXPECT_EQ(frame_window_length(0.0, 4.0), 1u);
  EXPECT_EQ(frame_window_length(std::nan(""), 4.0), 1u);
  EXPECT_EQ(frame_window_length(1e300, 4.0) % 2, 1u);
}

// The pitch track reads an octave under the note for 0.1 s inside it. Where
// the source holds only the note's harmonics there, the frames follow the
// note through that stretch, one run at one hop; where it holds a tone an
// octave under, with its odd harmonics, they follow the track.
TEST(FrameTrack, AStretchAtTheSubharmonicFollowsTheNote) {
  struct Case {
    const char* name;
    double stretch_hz;  // what the source plays over the stretch
    double want_hz;     // what the frames there measure
  };
  const double note = 400.0, start = 9600.0, end = 14400.0;
  for (const Case& t : {Case{"the note throughout", note, note},
                        Case{"a note an octave under", note / 2.0, note / 2.0}}) {
    SCOPED_TRACE(t.name);
    Source s(note, {0.5}, static_cast<float>(note));
    double phase = 0.0;
    for (std::size_t n = 0; n < kLength; ++n) {
      const double f = n >= start && n < end ? t.stretch_hz : note;
      phase += 2.0 * std::numbers::pi * f / kRate;
      double v = 0.0;
      for (std::size_t k = 1; k <= 3; ++k) v += std::pow(0.5, k) * std::cos(k * phase);
      s.samples[n] = static_cast<float>(v);
    }
    for (std::size_t i = 0; i < s.analysis.pitch.size(); ++i) {
      const double at = static_cast<double>(i * s.analysis.hop);
      if (at >= start && at < end) s.analysis.pitch[i] = static_cast<float>(note / 2.0);
    }
    const HarmonicConfig c;
    const std::vector<HarmonicFrame> frames =
        analyze_harmonics(s.samples, s.probe(), 4800.0, 19200.0, PsolaConfig{}, c);
    ASSERT_FALSE(frames.empty());
    for (const HarmonicFrame& f : frames) {
      if (f.position < start + 480.0 || f.position >= end - 480.0) continue;
      ASSERT_NEAR(f.f0, t.want_hz, 1.0) << f.position;
    }
    // From the stretch on into the note, one run (where the track glides
    // into the stretch, its glide is its own).
    if (t.want_hz == note) {
      for (std::size_t i = 1; i < frames.size(); ++i)
        if (frames[i - 1].position >= start)
          ASSERT_LE(frames[i].position - frames[i - 1].position, 1.5 * kRate / note)
              << frames[i].position;
    }
  }
}

// A new note while a partial of the old one still rings between its 3rd and
// 4th partials for 0.1 s: the track reads the note throughout. Over that
// stretch the note's partials keep their level wherever the frames lie (a
// walk from two starts a third of a period apart); measured through the
// window of the note's period, the ringing partial went into them by an
// amount that moved with the frame's place. Where nothing else rings, the
// frames are those of the plain note.
TEST(FrameTrack, APartialRingingBetweenTheNotesKeepsOutOfItsPartials) {
  struct Case {
    const char* name;
    double ringing;  // amplitude of the old note's partial over the stretch
  };
  const double note = 400.0, other = 1420.0, start = 9600.0, end = 14400.0;
  const std::vector<double> amps = {0.5, 0.25, 0.125, 0.0625};
  for (const Case& t : {Case{"a partial ringing", 0.1}, Case{"nothing else", 0.0}}) {
    SCOPED_TRACE(t.name);
    Source s(note, {}, static_cast<float>(note));
    for (std::size_t n = 0; n < kLength; ++n) {
      double v = 0.0;
      for (std::size_t k = 1; k <= amps.size(); ++k)
        v += amps[k - 1] * std::cos(2.0 * std::numbers::pi * k * note * n / kRate + 0.3 * k);
      if (n >= start && n < end)
        v += t.ringing * std::cos(2.0 * std::numbers::pi * other * n / kRate);
      s.samples[n] = static_cast<float>(v);
    }
    const HarmonicConfig c;
    for (const double from : {4800.0, 4840.0}) {
      SCOPED_TRACE(from);
      const std::vector<HarmonicFrame> frames =
          analyze_harmonics(s.samples, s.probe(), from, 19200.0, PsolaConfig{}, c);
      std::size_t inside = 0;
      for (const HarmonicFrame& f : frames) {
        if (f.position < start + 480.0 || f.position >= end - 480.0) continue;
        ++inside;
        ASSERT_GE(f.amps.size(), 4u);
        for (std::size_t k = 3; k <= 4; ++k)
          EXPECT_NEAR(20.0 * std::log10(f.amps[k - 1] / amps[k - 1]), 0.0, 0.3)
              << f.position << " partial " << k;
      }
      EXPECT_GE(inside, 30u);
    }
  }
}

TEST(FrameTrack, RepairDropsShortExcursionsAndRefillsTheGap) {
  const Source s(200.0, {0.5}, 200.0f);
  HarmonicConfig c;
  std::vector<TrackPoint> track;
  for (int i = 0; i < 20; ++i) track.push_back({4800.0 + 240.0 * i, 240.0});
  // Two frames an octave up, back within 60 ms.
  std::vector<TrackPoint> jumped = track;
  jumped[8].period = jumped[9].period = 120.0;
  const std::vector<TrackPoint> repaired = repair_frame_track(jumped, s.samples, kRate, c);
  ASSERT_EQ(repaired.size(), track.size());
  for (std::size_t i = 0; i < track.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(repaired[i].position, track[i].position, 1e-9);
    EXPECT_NEAR(repaired[i].period, 240.0, 1e-9);
  }
  // A jump that does not come back stays in the track.
  std::vector<TrackPoint> stays = track;
  for (std::size_t i = 8; i < stays.size(); ++i) stays[i].period = 120.0;
  EXPECT_EQ(repair_frame_track(stays, s.samples, kRate, c), stays);
  // Where the source does not repeat, the outliers go and nothing refills.
  std::vector<float> silent(s.samples.size(), 0.0f);
  const std::vector<TrackPoint> empty_gap = repair_frame_track(jumped, silent, kRate, c);
  EXPECT_EQ(empty_gap.size(), track.size() - 2);
  for (const TrackPoint& p : empty_gap) EXPECT_EQ(p.period, 240.0);
}

TEST(FrameTrack, RunExtensionFollowsTheRepeatingSource) {
  const Source s(200.0, {0.5}, 200.0f);
  HarmonicConfig c;
  c.run_extend_min_correlation = 0.9;
  const auto forward = extend_frame_run(s.samples, 4800.0, 240.0, 1.0, 1e9, kRate, c);
  ASSERT_EQ(forward.size(), 8u);  // run_extend_max_periods
  EXPECT_EQ(forward[0].position, 5040.0);
  EXPECT_EQ(extend_frame_run(s.samples, 4800.0, 240.0, -1.0, 4500.0, kRate, c).size(), 1u);
  std::vector<float> silent(s.samples.size(), 0.0f);
  EXPECT_TRUE(extend_frame_run(silent, 4800.0, 240.0, 1.0, 1e9, kRate, c).empty());
  EXPECT_TRUE(extend_frame_run(s.samples, 4800.0, 1000.0, 1.0, 1e9, kRate, c).empty());  // 48 Hz

  // Wired into the analysis: frames stay in ascending position.
  c.frame_track_repair = true;
  const auto frames = analyze_harmonics(s.samples, s.probe(), 4800.0, 7200.0, PsolaConfig{}, c);
  ASSERT_FALSE(frames.empty());
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_LT(frames[i - 1].position, frames[i].position);
}

}  // namespace
}  // namespace nv::render
