// Allocation failures inside the analysis come back as errors: nothing throws
// out of the frame analysis or the detection. The replaced global operator
// new of the test support refuses every single allocation above a limit on
// the calling thread, as a process under a memory limit sees it.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "analysis/notes/detect.hpp"
#include "analysis/notes/note_settings.hpp"
#include "analysis/pitch/frames.hpp"
#include "support/counting_new.hpp"

namespace nv {
namespace {

// Ten seconds of a 220 Hz tone at 48 kHz: every per-frame list of the
// analysis needs more than the limit.
std::vector<float> tone() {
  std::vector<float> s(10 * 48000);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * i / 48000.0));
  return s;
}

TEST(AnalysisAllocationFailure, FramesAndDetectionReportIt) {
  const std::vector<float> samples = tone();
  const DetectConfig settings = default_detect_config_record();
  const DetectProgress go_on = [](float) { return true; };
  constexpr std::size_t limit_bytes = 64 * 1024;
  {
    std::optional<std::expected<std::optional<FrameAnalysis>, Error>> got;
    {
      test::AllocationLimit limit(limit_bytes);
      got = analyze_frames(samples, 48000, FrameConfig{}, go_on);
    }
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error().message, "frame analysis: Cannot allocate memory");
  }
  {
    std::optional<std::expected<std::optional<DetectionOutput>, Error>> got;
    std::uint64_t next_id = 1;
    const DetectRequest request{samples, 48000, Algorithm::melodic, std::nullopt, 440.0};
    {
      test::AllocationLimit limit(limit_bytes);
      got = detect_notes(request, next_id, settings, go_on);
    }
    ASSERT_FALSE(got->has_value());
    EXPECT_TRUE(got->error().message.ends_with("Cannot allocate memory")) << got->error().message;
  }
  // Without the limit the same calls succeed.
  std::uint64_t next_id = 1;
  const DetectRequest request{samples, 48000, Algorithm::melodic, std::nullopt, 440.0};
  EXPECT_TRUE(detect_notes(request, next_id, settings, go_on));
}

}  // namespace
}  // namespace nv
