// Level match judged from outside: sox measures the RMS of an edited note in
// the source and in the render, and the two must agree within the repair
// window.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "model/storage/audio_file.hpp"
#include "render/driver/render_fixtures.hpp"
#include "render/driver/render_source.hpp"

namespace nv::render {
namespace {

bool have_sox() {
  return std::system("command -v sox >/dev/null 2>&1") == 0;
}

// The "RMS lev dB" figure of `sox <path> -n trim <start>s <len>s stats`.
std::optional<double> sox_rms_db(const std::filesystem::path& path, std::size_t start,
                                 std::size_t len) {
  const std::string cmd = "sox '" + path.string() + "' -n trim " + std::to_string(start) + "s " +
                          std::to_string(len) + "s stats 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) text += buf;
  if (pclose(pipe) != 0) return std::nullopt;
  const std::size_t at = text.find("RMS lev dB");
  if (at == std::string::npos) return std::nullopt;
  const char* p = text.c_str() + at + 10;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  if (end == p) return std::nullopt;
  return v;
}

TEST(LevelMatchSox, EditedNoteKeepsTheSourceLevelWithinTheWindow) {
  if (!have_sox()) GTEST_SKIP() << "sox is needed";
  struct Case {
    const char* name;
    float cents;
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("nv_level_match_sox_" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  // Default settings with the pass on (it is off by default); without it the
  // -700 c note comes out about 3.3 dB quiet.
  RenderConfig config = default_render_config();
  config.repair.level_match = true;
  for (const Case& c : {Case{"+300 c", 300.0f}, Case{"-700 c", -700.0f}}) {
    SCOPED_TRACE(c.name);
    test::ToneSource s = test::make_tone_source(1, 6);
    s.notes[0].edits.pitch_offset_cents = c.cents;
    const AudioBuffer out = render_source(s.input(), config);
    const std::filesystem::path src_path = dir / "source.wav";
    const std::filesystem::path out_path = dir / "render.wav";
    ASSERT_TRUE(write_wav(src_path, s.audio, SampleFormat::Float32).has_value());
    ASSERT_TRUE(write_wav(out_path, out, SampleFormat::Float32).has_value());
    // No timing edit: the note's output span is its source span.
    const auto start = static_cast<std::size_t>(s.notes[0].span.start);
    const auto len = static_cast<std::size_t>(s.notes[0].span.end - s.notes[0].span.start);
    const std::optional<double> src_db = sox_rms_db(src_path, start, len);
    const std::optional<double> out_db = sox_rms_db(out_path, start, len);
    ASSERT_TRUE(src_db.has_value());
    ASSERT_TRUE(out_db.has_value());
    RecordProperty(std::string(c.name) + " source dB", std::to_string(*src_db));
    RecordProperty(std::string(c.name) + " render dB", std::to_string(*out_db));
    std::printf("%s: source %.3f dB, render %.3f dB\n", c.name, *src_db, *out_db);
    // The raised-cosine edges leave a sliver of the note unscaled, so allow
    // the window's lower bound with a little room for them.
    EXPECT_LE(std::abs(*out_db - *src_db), config.repair.level_match_db + 0.05);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace nv::render
