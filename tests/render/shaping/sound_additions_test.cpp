// The spectral additions on hand-made frames: created harmonics under an
// upward formant shift, tail amplitudes, the noise floor and phase alignment,
// each with its worked numbers.

#include "render/shaping/sound_additions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "render/shaping/shaping_fixtures.hpp"

namespace nv::render::shaping {
namespace {

using namespace test;

// 512-point frames at 8000 Hz; a fundamental of 62.5 Hz puts harmonic k on
// bin 4k.
struct AdditionFixture {
  DetectionData analysis;
  SoundEditorSettings settings;
  SoundConfig config = small_config();
  HarmonicFrame frame;
  // Bins 0 to 256, the last at 4000 Hz. All start at zero, so whatever a test finds here was put
  // there by the stage it called or by the test itself.
  std::vector<Complex> spectrum = std::vector<Complex>(kN / 2 + 1);
  std::vector<float> targets = std::vector<float>(64, 0.0f);

  // The harmonic count stops at half the sample rate and at 64: 62.5 Hz gives 64, 90 Hz gives 44,
  // 400 Hz gives 10, and 5 Hz would give 800 but is capped. Levels start at the floor, so a test
  // raises just the harmonics it needs.
  explicit AdditionFixture(float f0 = 62.5f) {
    frame.f0 = f0;
    frame.in_note = true;
    frame.harmonic_count = std::min<std::uint64_t>(64, static_cast<std::uint64_t>(4000.0f / f0));
    frame.levels.fill(kHarmonicFloorDb);
  }
  // Built from the settings and config as they stand at the call, so a test must finish editing
  // both before it asks for a context.
  SoundContext context() const {
    return prepare_sound_context(analysis, {}, {}, settings, config, kRate);
  }
  // One alignment with `phases_pct` at `amount` into `cache`.
  void align(std::uint64_t content, float amount, PhaseCache& cache) {
    settings.phases_pct = amount;
    auto s = shape(content);
    align_phases(s, cache, context());
  }
  // The shape refers to the fixture's own spectrum, frame and targets, so a stage's writes show up
  // in `spectrum` and the fixture must outlive the shape. The targets are cut to the harmonic
  // count, which must stay within 64.
  FrameShape shape(std::uint64_t content, float g = 0.0f, float peak_db = 0.0f) {
    return FrameShape{spectrum, 0,       &frame,  {targets.data(), frame.harmonic_count},
                      g,        peak_db, content, kBinWidth};
  }
};

TEST(RandomPhase, FixedHashInRange) {
  EXPECT_EQ(random_phase(1024, 7), random_phase(1024, 7));
  EXPECT_NE(random_phase(1024, 7), random_phase(1024, 8));
  EXPECT_NE(random_phase(1024, 7), random_phase(-1024, 7));
  // A negative position, zero, and 2^40, which does not fit in 32 bits.
  for (std::int64_t s : {std::int64_t{-4096}, std::int64_t{0}, std::int64_t{1} << 40})
    for (std::uint64_t j = 0; j < 300; ++j) {
      const float p = random_phase(s, j);
      EXPECT_GE(p, 0.0f);
      EXPECT_LT(p, 2.0f * std::numbers::pi_v<float>);
    }
}

TEST(CreatedHarmonics, AnOctaveUpCopiesLowerLevelsAndRollsOff) {
  AdditionFixture f;
  for (std::size_t i = 0; i < 10; ++i) f.frame.levels[i] = 40.0f;
  f.settings.formant_cents = 1200.0f;
  auto shape = f.shape(10);
  add_created_harmonics(shape, f.context());
  // top = min(10 x 2 + 12, 64) = 32; level 40 - 10 dB, then -4 dB per
  // harmonic beyond 20.
  for (std::uint64_t k : {11u, 15u, 20u, 21u, 26u, 32u}) {
    // For k = 11 the unsigned k - 20 wraps around, and the conversion to int turns it back into
    // -9, which max raises to 0. So harmonics 11 to 20 stay at 30 dB, 21 reads 26 dB and 32 reads
    // -18 dB.
    const float lambda = 40.0f - 10.0f - 4.0f * static_cast<float>(std::max<int>(k - 20, 0));
    EXPECT_NEAR(std::abs(f.spectrum[4 * k]), std::pow(10.0f, lambda / 20.0f), 1e-3f) << k;
    // A created harmonic has the main lobe of a Hann window: full height on its own bin and half
    // of it on the neighbour.
    EXPECT_NEAR(std::abs(f.spectrum[4 * k + 1]), std::pow(10.0f, lambda / 20.0f) / 2.0f, 1e-3f);
  }
  EXPECT_EQ(std::abs(f.spectrum[4 * 10]), 0.0f);  // the content itself is not created
  EXPECT_EQ(std::abs(f.spectrum[4 * 33]), 0.0f);
  // The normalisation gain moves created levels with it.
  AdditionFixture g;
  for (std::size_t i = 0; i < 10; ++i) g.frame.levels[i] = 40.0f;
  g.settings.formant_cents = 1200.0f;
  auto gained = g.shape(10, -6.0f);
  add_created_harmonics(gained, g.context());
  // Bin 44 is harmonic 11: 40 - 10 - 6 = 24 dB.
  EXPECT_NEAR(std::abs(g.spectrum[44]), std::pow(10.0f, 24.0f / 20.0f), 1e-3f);
}

TEST(CreatedHarmonics, NothingWithoutAnUpwardShift) {
  struct Case {
    const char* name;
    float formant_cents;
    SynthEnvelope env;
    std::uint64_t content;
  };
  const Case cases[] = {
      {"downward", -700.0f, {}, 10},
      {"no shift, envelope at 0", 0.0f, {true, 0.0f, 0.0f, 0.5f}, 10},
      {"no content", 1200.0f, {}, 0},
      {"disabled envelope", 0.0f, {false, 100.0f, 0.0f, 0.5f}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdditionFixture f;
    f.settings.formant_cents = c.formant_cents;
    f.settings.formant_env = c.env;
    auto shape = f.shape(c.content);
    add_created_harmonics(shape, f.context());
    for (const Complex& b : f.spectrum) EXPECT_EQ(b, Complex{});
  }
  // The formant envelope read at time 0 creates on its own.
  AdditionFixture e;
  e.frame.levels[0] = 40.0f;
  e.settings.formant_env.start_level_pct = 100.0f;  // 1200 cents
  auto shape = e.shape(1);
  add_created_harmonics(shape, e.context());
  // Bin 8 is harmonic 2, the first one above a content of 1; an octave up it takes its level from
  // harmonic 1.
  EXPECT_GT(std::abs(e.spectrum[8]), 0.0f);
}

TEST(TailAmplitudes, LevelsFromTheTopOfTheContent) {
  // 90 Hz: M = floor(3600 / 90) = 40 tail-able harmonics, 44 measured.
  AdditionFixture f(90.0f);
  ASSERT_EQ(f.frame.harmonic_count, 44u);
  f.frame.levels[7] = 30.0f;
  f.frame.levels[8] = 31.0f;
  f.frame.levels[9] = 32.0f;
  // With these targets harmonics 8 to 10 stand at 31, 32 and 33 dB, whose mean is the 32 dB
  // expected as L0 below.
  f.targets[7] = f.targets[8] = f.targets[9] = 1.0f;
  f.settings.magnitudes_pct = 10.0f;  // the magnitudes-and-phases profile
  const SoundContext cx = f.context();
  ASSERT_TRUE(cx.tail_on);
  std::vector<float> tail;
  tail_amplitudes(f.shape(10), cx, tail);
  // 24 partials (harmonics 11 .. 34) after 10 zeros; L0 = 32 dB.
  ASSERT_EQ(tail.size(), 34u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(tail[i], 0.0f);
  // A sine of amplitude a peaks at a x N / 4 in a Hann-windowed frame, so 4 / N turns a bin
  // magnitude back into an amplitude.
  const float scale = 4.0f / static_cast<float>(kN);
  // The first partial: 6 + 32 - 26 = 12 dB, a magnitude of 3.98 and an amplitude of about 0.031.
  EXPECT_NEAR(tail[10], std::pow(10.0f, (6.0f + 32.0f - 26.0f) / 20.0f) * scale, 1e-6f);
  EXPECT_NEAR(tail[13], std::pow(10.0f, (6.0f + 32.0f - 52.0f) / 20.0f) * scale, 1e-7f);
  // The profile gives the first four partials their own levels; from the fifth on, each lies 2 dB
  // below the one before. Index 33 is 20 steps past index 13, hence the further 40 dB below.
  EXPECT_NEAR(tail[14], std::pow(10.0f, (6.0f + 32.0f - 54.0f) / 20.0f) * scale, 1e-7f);
  EXPECT_NEAR(tail[33], std::pow(10.0f, (6.0f + 32.0f - 52.0f - 40.0f) / 20.0f) * scale, 1e-9f);

  struct Empty {
    const char* name;
    float f0;
    std::uint64_t content;
  };
  const Empty empties[] = {
      {"C = 2", 90.0f, 2}, {"C = K", 90.0f, 44}, {"C not below M", 400.0f, 9},  // M = 9, K = 10
  };
  for (const Empty& e : empties) {
    SCOPED_TRACE(e.name);
    AdditionFixture g(e.f0);
    g.settings.magnitudes_pct = 10.0f;
    // Starts with an element, so an empty result shows that the call clears what an earlier frame
    // left.
    std::vector<float> none = {1.0f};
    tail_amplitudes(g.shape(e.content), g.context(), none);
    EXPECT_TRUE(none.empty());
  }
}

TEST(NoiseFloor, FromHalfASpacingAboveTheContent) {
  struct Case {
    std::uint64_t content;
    std::size_t first_bin;
  };
  // Harmonics are 4 bins apart and half a spacing is 2 bins, so a content of 10 ends at bin 40 and
  // the floor begins at 42. Without content it begins at bin 2.
  for (const Case& c : {Case{0, 2}, Case{10, 42}}) {
    SCOPED_TRACE(c.content);
    AdditionFixture f;
    f.config.floor_enabled = true;
    f.settings.harmonics_db[0] = 1.0f;
    const SoundContext cx = f.context();
    ASSERT_TRUE(cx.floor_on);
    auto shape = f.shape(c.content, 0.0f, 20.0f);
    add_noise_floor(shape, cx);
    EXPECT_EQ(std::abs(f.spectrum[c.first_bin - 1]), 0.0f);
    for (std::size_t b : {c.first_bin, std::size_t{256}}) {
      // The floor falls by 8.5 dB per octave. Bin 2 is 1/256 of 8000 Hz, eight octaves down: 20 -
      // 93 + 68 = -5 dB. Bin 256 is one octave down: -64.5 dB.
      const float lambda =
          20.0f - 93.0f + std::log2(static_cast<float>(b) * kBinWidth / 8000.0f) * -8.5f;
      EXPECT_NEAR(std::abs(f.spectrum[b]), std::pow(10.0f, lambda / 20.0f), 1e-7f) << b;
    }
  }
}

TEST(PhaseAlignment, HarmonicsTakeTheFundamentalsPhaseMultiple) {
  AdditionFixture f;
  f.frame.harmonic_count = 8;
  // Every harmonic fills three bins of magnitude 1 with unrelated phases, so nothing is aligned
  // beforehand.
  for (std::size_t k = 1; k <= 8; ++k)
    for (std::size_t b = 4 * k - 1; b <= 4 * k + 1; ++b)
      f.spectrum[b] = std::polar(1.0f, 0.3f + 1.1f * static_cast<float>(k * k + b));
  const Complex fundamental = f.spectrum[4];
  PhaseCache cache;
  f.align(8, 100.0f, cache);
  ASSERT_TRUE(cache.filled);
  EXPECT_EQ(cache.count, 8u);
  EXPECT_EQ(f.spectrum[4], fundamental);  // never rotated
  const float phi1 = std::arg(fundamental);
  for (std::size_t k = 2; k <= 8; ++k) {
    // k times phi1 runs past a full turn while arg does not, so the difference is compared modulo
    // 2 pi.
    const float d = std::remainder(std::arg(f.spectrum[4 * k]) - static_cast<float>(k) * phi1,
                                   2.0f * std::numbers::pi_v<float>);
    EXPECT_NEAR(d, 0.0f, 1e-4f) << k;
    EXPECT_NEAR(std::abs(f.spectrum[4 * k]), 1.0f, 1e-5f);
  }
  // Later frames of the note use the cache as it stands.
  const PhaseCache kept = cache;
  AdditionFixture later;
  later.frame.harmonic_count = 8;
  // Harmonic 3 starts at phase 0, so its phase after the call is the cached offset itself, entry
  // 2. The fundamental's bin is empty here, so offsets measured afresh from this frame would
  // differ.
  later.spectrum[12] = Complex(1.0f, 0.0f);
  later.align(8, 100.0f, cache);
  EXPECT_EQ(cache.offsets, kept.offsets);
  EXPECT_NEAR(std::arg(later.spectrum[12]),
              std::remainder(kept.offsets[2], 2.0f * std::numbers::pi_v<float>), 1e-5f);

  // Half the amount turns half way.
  AdditionFixture half;
  half.frame.harmonic_count = 2;
  half.spectrum[4] = std::polar(1.0f, 0.5f);
  half.spectrum[8] = std::polar(1.0f, 0.2f);
  PhaseCache half_cache;
  half.align(2, 50.0f, half_cache);
  // Full alignment would put harmonic 2 at 2 x 0.5 = 1.0; half of the way from 0.2 is 0.6.
  EXPECT_NEAR(std::arg(half.spectrum[8]), 0.2f + 0.5f * (1.0f - 0.2f), 1e-5f);
}

TEST(PhaseAlignment, FundamentalBelowTheFirstBinKeepsAnEmptyCache) {
  AdditionFixture f(5.0f);  // round(5 / 15.625) = bin 0
  f.frame.harmonic_count = 64;
  // No bin is zero, so a rotation of any harmonic would show in the comparison with `before`.
  for (std::size_t b = 0; b < f.spectrum.size(); ++b)
    f.spectrum[b] = std::polar(1.0f, 0.01f * static_cast<float>(b * b));
  const std::vector<Complex> before = f.spectrum;
  PhaseCache cache;
  f.align(64, 100.0f, cache);
  // Filled with a count of 0 is a valid state: the note has had its measuring frame and there is
  // nothing to turn.
  EXPECT_TRUE(cache.filled);
  EXPECT_EQ(cache.count, 0u);
  EXPECT_EQ(f.spectrum, before);
}

}  // namespace
}  // namespace nv::render::shaping
