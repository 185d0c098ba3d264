// The sibilant frame features and the classifier rows beside NumPy's
// rendering of the same definitions (sibilant_reference.py) on a generated
// phrase, with edge features and posteriors of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "analysis/sibilants/classifier.hpp"
#include "analysis/sibilants/frame_features.hpp"
#include "analysis/sibilants/track_fixture.hpp"
#include "support/reference_data.hpp"

namespace nv {
namespace {

// Writes the bare doubles in the machine's own byte order, with no count or header, so the reader
// has to know the layout of each file.
void write_doubles(const std::filesystem::path& file, const std::vector<double>& v) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()),
            static_cast<std::streamsize>(v.size() * sizeof(double)));
}

TEST(SibilantFeatures, MatchNumpy) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps test runs that overlap from writing over each other's
  // files.
  const fs::path dir = fs::path(NV_BINARY_DIR) / "tests" / "analysis" /
                       ("sibilant-numpy-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const PitchTrack t = test::phrase_track(400);
  // The track file starts with its frame count, hop and sample rate, here 400, 240 and 48000.
  // Seven lists of 400 values follow, which makes 2803 doubles.
  std::vector<double> raw{static_cast<double>(t.pitch_hz.size()), static_cast<double>(t.hop),
                          static_cast<double>(t.sample_rate)};
  // The order of this list is the layout of the file, so it must change together with the script
  // that reads it.
  for (const auto* list :
       {&t.pitch_hz, &t.confidence, &t.rms, &t.flatness, &t.high_ratio, &t.flux, &t.zcr})
    raw.insert(raw.end(), list->begin(), list->end());
  write_doubles(dir / "track.bin", raw);
  // Edge frames of 5 ms over the track's 2 s and a little less; posteriors of 5 ms.
  SibilantEdgeFeatures edges;
  std::vector<double> edge_raw;
  // The 400 track frames get only 390 edge frames and, below, 380 posterior rows, so the end of
  // the track also tests what happens past the last of either.
  for (int i = 0; i < 390; ++i) {
    edges.ratio.push_back(0.3f + 0.25f * static_cast<float>(std::sin(i * 0.11)));
    edges.level_db.push_back(-40.0f + 15.0f * static_cast<float>(std::cos(i * 0.07)));
  }
  // All ratios come first and then all levels, unlike the posteriors, which are written row by
  // row.
  edge_raw.insert(edge_raw.end(), edges.ratio.begin(), edges.ratio.end());
  edge_raw.insert(edge_raw.end(), edges.level_db.begin(), edges.level_db.end());
  write_doubles(dir / "edges.bin", edge_raw);
  FrontendOutput fe;
  fe.frame_seconds = 0.005;
  std::vector<double> post_raw;
  for (int i = 0; i < 380; ++i) {
    PosteriorRow p{};
    for (std::size_t k = 0; k < 6; ++k)
      p[k] = 0.5f + 0.4f * static_cast<float>(std::sin(i * 0.05 * (k + 1)));
    fe.posteriors.push_back(p);
    post_raw.insert(post_raw.end(), p.begin(), p.end());
  }
  write_doubles(dir / "posts.bin", post_raw);
  const std::string cmd = "/usr/bin/python3 " NV_SOURCE_DIR
                          "/tests/analysis/sibilants/sibilant_reference.py " +
                          dir.string();
  // A failed script ends the test here, before any result file is read. The folder is then left in
  // place, since it is removed only at the end of the test.
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  const SibilantConfig config = default_sibilant_config();
  const auto frame = sibilant_frame_features(t, config);
  const auto want_frame = test::read_f32_file(dir / "frame.f32");
  // The reference is one flat list, frame after frame, so its size must be confirmed before it is
  // indexed below.
  ASSERT_EQ(frame.size() * kSibilantFrameFeatureCount, want_frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i)
    for (std::size_t f = 0; f < kSibilantFrameFeatureCount; ++f) {
      const float want = want_frame[i * kSibilantFrameFeatureCount + f];
      // f32 sums and logarithms against f64.
      ASSERT_NEAR(frame[i][f], want, 1e-4f + 1e-5f * std::fabs(want))
          << "feature " << f << " frame " << i;
    }

  const auto rows = sibilant_classifier_rows_with(t, edges, fe, config);
  const auto want_rows = test::read_f32_file(dir / "rows.f32");
  ASSERT_EQ(rows.size() * kClassifierFeatureCount, want_rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t f = 0; f < kClassifierFeatureCount; ++f) {
      const float want = want_rows[i * kClassifierFeatureCount + f];
      // The allowance grows with the value: 1e-4 near zero, but 5e-4 for a value of -40.
      ASSERT_NEAR(rows[i][f], want, 1e-4f + 1e-5f * std::fabs(want))
          << "classifier feature " << f << " frame " << i;
    }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nv
