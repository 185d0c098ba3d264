// The boundary and sequence features beside NumPy's rendering of the same
// definitions (boundary_reference.py) on a generated phrase.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "analysis/notes/boundary/boundary.hpp"
#include "analysis/notes/boundary/sequence.hpp"
#include "analysis/sibilants/track_fixture.hpp"
#include "support/reference_data.hpp"

namespace nv {
namespace {

void write_track(const std::filesystem::path& file, const PitchTrack& t) {
  std::vector<double> raw{static_cast<double>(t.pitch_hz.size()), static_cast<double>(t.hop),
                          static_cast<double>(t.sample_rate), static_cast<double>(t.mfcc_count)};
  for (const auto* list : {&t.pitch_hz, &t.confidence, &t.rms, &t.flatness, &t.high_ratio, &t.flux,
                           &t.band_flux, &t.mfcc})
    raw.insert(raw.end(), list->begin(), list->end());
  for (const auto& f : t.formants) raw.insert(raw.end(), f.begin(), f.end());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(raw.data()),
            static_cast<std::streamsize>(raw.size() * sizeof(double)));
}

TEST(BoundaryFeatures, MatchNumpy) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(NV_BINARY_DIR) / "tests" / "analysis" /
                       ("boundary-numpy-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The NumPy side has no NaN formant rule of its own beyond the floor of
  // 1 Hz, so the fixture's one NaN formant is replaced there by 1 Hz.
  PitchTrack t = test::phrase_track();
  PitchTrack for_numpy = t;
  for (auto& f : for_numpy.formants)
    for (float& v : f)
      if (std::isnan(v)) v = 1.0f;
  // NaN pitch is unvoiced either way; NumPy compares NaN > 0 as false too.
  write_track(dir / "track.bin", for_numpy);
  const std::string cmd = "/usr/bin/python3 " NV_SOURCE_DIR
                          "/tests/analysis/notes/boundary/boundary_reference.py " +
                          dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  const BoundaryConfig settings = default_boundary_config();
  const auto rows = boundary_features(t, settings);
  const auto expected = test::read_f32_file(dir / "boundary.f32");
  ASSERT_EQ(rows.size() * kBoundaryFeatureCount, expected.size());
  for (std::size_t f = 0; f < kBoundaryFeatureCount; ++f) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const float want = expected[i * kBoundaryFeatureCount + f];
      // f32 sums and logarithms against f64: relative 1e-4, or 1e-4 absolute near 0.
      ASSERT_NEAR(rows[i][f], want, 1e-4f + 1e-4f * std::fabs(want))
          << "feature " << f << " frame " << i;
    }
  }

  // The formant movement keeps a NaN formant as NaN; NumPy's copy has 1 Hz there.
  const auto with_nan = sequence_features(t, settings.seq);
  EXPECT_TRUE(std::isnan(with_nan[4][1]));  // reads frames 4 and 10
  const auto seq = sequence_features(for_numpy, settings.seq);
  const auto seq_expected = test::read_f32_file(dir / "sequence.f32");
  ASSERT_EQ(seq.size() * kSequenceFeatureCount, seq_expected.size());
  for (std::size_t f = 0; f < kSequenceFeatureCount; ++f) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
      const float want = seq_expected[i * kSequenceFeatureCount + f];
      ASSERT_NEAR(seq[i][f], want, 1e-3f + 1e-4f * std::fabs(want))
          << "sequence feature " << f << " frame " << i;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nv
