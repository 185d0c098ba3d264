#include "analysis/notes/auto_choice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/notes/detail/harmonic_share.hpp"
#include "analysis/notes/note_fixtures.hpp"
#include "analysis/pitch/pitch_test_signals.hpp"

namespace nv {
namespace {

using test::kUnvoiced;

const DetectConfig kSettings = default_detect_config_record();

TEST(AlgorithmChoice, SilenceIsPercussiveWithoutNotice) {
  for (std::size_t n : {std::size_t{0}, std::size_t{200}}) {
    SCOPED_TRACE(n);
    const PitchTrack t = test::make_track(std::vector<float>(n, kUnvoiced), std::vector<float>(n));
    const std::vector<float> samples(n * test::kHop, 0.0f);
    const AlgorithmChoice c =
        choose_algorithm(samples, test::kRate, t, std::nullopt, kSettings.auto_, kSettings);
    EXPECT_EQ(c.algorithm, Algorithm::percussive);
    EXPECT_TRUE(c.notices.empty());
  }
}

TEST(AlgorithmChoice, PolyphonicRequestOnUntonalAudioBecomesPercussive) {
  struct Case {
    Algorithm requested;
    const char* notice;
  };
  const PitchTrack t =
      test::make_track(std::vector<float>(100, kUnvoiced), std::vector<float>(100, 0.5f));
  for (const Case c :
       {Case{Algorithm::poly_sustain,
             "Polyphonic Sustain found too little tonal content, so the Percussive algorithm was "
             "used."},
        Case{Algorithm::poly_decay,
             "Polyphonic Decay found too little tonal content, so the Percussive algorithm was "
             "used."}}) {
    SCOPED_TRACE(c.notice);
    const AlgorithmChoice got =
        choose_algorithm({}, test::kRate, t, c.requested, kSettings.auto_, kSettings);
    EXPECT_EQ(got.algorithm, Algorithm::percussive);
    EXPECT_EQ(got.notices, std::vector<std::string>{c.notice});
  }
  // Melodic stays melodic whatever the audio.
  const AlgorithmChoice melodic =
      choose_algorithm({}, test::kRate, t, Algorithm::melodic, kSettings.auto_, kSettings);
  EXPECT_EQ(melodic.algorithm, Algorithm::melodic);
  EXPECT_TRUE(melodic.notices.empty());
}

TEST(AlgorithmChoice, HarmonicEvidenceExaminesEveryFourthFrameOnly) {
  // Only frame 2 is voiced: with the default step it is never examined.
  std::vector<float> pitch(8, kUnvoiced);
  pitch[2] = 200.0f;
  const PitchTrack t = test::make_track(pitch, std::vector<float>(8, 0.5f));
  std::vector<float> samples(8 * test::kHop);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(std::sin(2.0 * M_PI * 200.0 * i / test::kRate));
  EXPECT_EQ(harmonic_evidence(samples, test::kRate, t, kSettings.auto_), 0.0);
  AutoConfig every;
  every.harmonic_frame_step = 1;
  EXPECT_GT(harmonic_evidence(samples, test::kRate, t, every), 0.9);
}

// The bar test against the median it stands for, on tracks whose examined
// frames span several groups: runs of a harmonic tone (shares near 1), of
// noise (near 0.4) and of silence (no number), in both orders, with bars
// on both sides of the median and at it. A walk that stops early must give
// the answer the whole median gives, and where every frame is on one side
// of the bar it must stop at the frame that decides it (half of them
// passing, or one more than half failing), not at the end of a group.
TEST(AlgorithmChoice, HarmonicEvidenceBarAgreesWithTheWholeMedian) {
  struct Case {
    const char* name;
    std::size_t tone, noise, silence;  // frames of each; the silence last
    bool noise_first;
    std::size_t made_low_bar, made_high_bar;  // frames made at bars 0.1 and 0.9; 0: not held
  };
  // A group is 2048 examined frames with the default window.
  const Case cases[] = {
      {"all tone", 2600, 0, 0, false, 1300, 1300},
      {"all noise", 0, 2600, 0, false, 1300, 1301},
      // Neither is settled by the first group: the silence left counts as no
      // number, so the median falls on the other side of the bar.
      {"tone, more noise, silence", 1000, 1100, 800, false, 0, 0},
      {"noise, more tone, silence", 1100, 1060, 800, true, 0, 0},
  };
  AutoConfig every;
  every.harmonic_frame_step = 1;
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t frames = c.tone + c.noise + c.silence;
    const PitchTrack t =
        test::make_track(std::vector<float>(frames, 200.0f), std::vector<float>(frames, 0.5f));
    std::vector<float> samples(frames * test::kHop, 0.0f);
    const std::size_t tone_at = c.noise_first ? c.noise : 0;
    const std::size_t noise_at = c.noise_first ? 0 : c.tone;
    for (std::size_t i = tone_at * test::kHop; i < (tone_at + c.tone) * test::kHop; ++i)
      for (int k = 1; k <= 4; ++k)
        samples[i] += static_cast<float>(std::sin(2.0 * M_PI * 200.0 * k * i / test::kRate) / k);
    for (std::size_t i = noise_at * test::kHop; i < (noise_at + c.noise) * test::kHop; ++i)
      samples[i] = u(gen);
    const double median = harmonic_evidence(samples, test::kRate, t, every);
    for (const double bar :
         {0.1, 0.5, 0.9, median, std::nextafter(median, 0.0), std::nextafter(median, 2.0)}) {
      SCOPED_TRACE(bar);
      float reached = 0.0f;
      DetectProgress progress = [&](float x) {
        reached = std::max(reached, x);
        return true;
      };
      const std::optional<bool> got = harmonic_evidence_passes(
          samples, test::kRate, t, every, [&](double v) { return v >= bar; }, progress);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, median >= bar);
      const std::size_t made = bar == 0.1 ? c.made_low_bar : bar == 0.9 ? c.made_high_bar : 0;
      if (made > 0) {
        EXPECT_EQ(std::lround(reached * static_cast<float>(frames)), static_cast<long>(made));
      }
    }
  }
}

// The vector form of a frame's harmonic share against the plain one, to the
// bit: spectra with NaNs, infinities, signed zeros, powers that overflow or
// vanish in float; pitches that put bins on harmonics, on half harmonics
// (the rounding's ties) and quotients past 2^52; bands with NaN or infinite
// bounds and tolerances that reach below the first harmonic; and bin ranges
// that leave every tail of four.
TEST(AlgorithmChoice, HarmonicShareVectorFormMatchesThePlainOne) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float specials[] = {0.0f, -0.0f, kInf, -kInf, kNan, 3e30f, 1e-30f, 1.0f};
  std::vector<Complex> spectrum(301);
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    spectrum[k] = {u(gen), u(gen)};
    if (k % 37 == 5) spectrum[k].real(specials[(k / 37) % 8]);
    if (k % 41 == 7) spectrum[k].imag(specials[(k / 41 + 3) % 8]);
  }
  std::vector<Complex> clean(spectrum.size());
  for (std::size_t k = 0; k < clean.size(); ++k) clean[k] = {u(gen), u(gen)};
  const double bin_hz = 11.71875;
  const double pitches[] = {200.0, 37.3, bin_hz, bin_hz * 2.0 / 3.0, bin_hz / 4.0, 1e-40, 3e38};
  const std::array<double, 2> bands[] = {
      {80.0, 5000.0}, {0.0, 1e300}, {std::nan(""), 2000.0}, {80.0, std::nan("")}, {-1.0, 500.0}};
  const double tolerances[] = {0.2, 0.5, 0.0, 1.5};
  const std::size_t ranges[][2] = {{0, 301}, {7, 427}, {3, 4}, {5, 12}, {6, 300}, {9, 9}};
  for (const auto* frame : {&spectrum, &clean})
    for (const double f0 : pitches)
      for (const auto& band : bands)
        for (const double tolerance : tolerances)
          for (const auto& range : ranges) {
            AutoConfig config;
            config.harmonic_band_hz = band;
            config.harmonic_tolerance = tolerance;
            const double plain =
                detail::harmonic_share(*frame, bin_hz, f0, config, range[0], range[1], false);
            const double vector =
                detail::harmonic_share(*frame, bin_hz, f0, config, range[0], range[1], true);
            EXPECT_EQ(std::memcmp(&plain, &vector, sizeof plain), 0)
                << plain << " " << vector << " f0 " << f0 << " band " << band[0] << "-" << band[1]
                << " tolerance " << tolerance << " bins " << range[0] << "-" << range[1];
          }
}

TEST(AlgorithmChoice, TonalAndDecayShares) {
  std::vector<float> pitch(100, 200.0f);
  test::fill(pitch, 50, 100, kUnvoiced);
  const PitchTrack t = test::make_track(pitch, std::vector<float>(100, 0.5f));
  EXPECT_FLOAT_EQ(tonal_share(t, 50.0f), 0.5f);
  // Shorter than the 25-frame lag: no loud frame is compared.
  const PitchTrack short_track =
      test::make_track(std::vector<float>(20, 200.0f), std::vector<float>(20, 0.5f));
  EXPECT_EQ(decay_share(short_track, AutoConfig{}, 50.0f), 0.0);
  // A level halving every 25 frames decays everywhere after the lag.
  std::vector<float> falling(100);
  for (std::size_t i = 0; i < 100; ++i) falling[i] = std::pow(0.5f, i / 25.0f);
  const PitchTrack decaying = test::make_track(std::vector<float>(100, 200.0f), falling);
  EXPECT_DOUBLE_EQ(decay_share(decaying, AutoConfig{}, 50.0f), 1.0);
}

TEST(AlgorithmChoice, VoicedAudioWithoutPolyphonyIsMelodic) {
  // Voiced frames but silent samples: no harmonic evidence and no chroma
  // frame counts, so rule 3 decides.
  const PitchTrack t =
      test::make_track(std::vector<float>(100, 200.0f), std::vector<float>(100, 0.5f));
  const std::vector<float> samples(100 * test::kHop, 0.0f);
  const AlgorithmChoice c =
      choose_algorithm(samples, test::kRate, t, std::nullopt, kSettings.auto_, kSettings);
  EXPECT_EQ(c.algorithm, Algorithm::melodic);
  EXPECT_TRUE(c.notices.empty());
}

TEST(AlgorithmChoice, PolyphonicShareCountsChordFrames) {
  const std::size_t n = 2 * test::kRate;
  std::vector<float> chord(n, 0.0f);
  for (double hz : {261.63, 329.63, 392.0}) {
    const std::vector<float> tone = test::sine(n, hz, test::kRate, 0.2);
    for (std::size_t i = 0; i < n; ++i) chord[i] += tone[i];
  }
  EXPECT_GE(polyphonic_share(chord, test::kRate, AutoConfig{}), 0.5);
  test::SignalSpec tone;
  tone.segments = {{2.0, 261.63}};
  const std::vector<float> single = test::make_signal(tone, test::kRate).samples;
  EXPECT_LT(polyphonic_share(single, test::kRate, AutoConfig{}), 0.5);
  EXPECT_EQ(polyphonic_share({}, test::kRate, AutoConfig{}), 0.0);
}

}  // namespace
}  // namespace nv
