#pragma once
// Audio files and folders for the source and file command tests: a private
// temporary folder removed at the end, and short phrases of sung-like tones
// written as WAV files by the test itself.

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "model/storage/audio_file.hpp"

namespace nv::test {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("nv-source-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Three tones (220, 262, 330 Hz) of `note_seconds` each with short gaps, a
// little vibrato so that they read as sung notes.
inline AudioBuffer phrase(std::uint32_t rate, std::size_t channels = 1, double note_seconds = 0.5) {
  const double pitches[] = {220.0, 261.63, 329.63};
  const double gap = 0.12;
  std::vector<float> x;
  x.reserve(static_cast<std::size_t>(rate * (note_seconds + gap) * 3 + rate * 0.2));
  x.resize(static_cast<std::size_t>(rate * 0.1), 0.0f);
  for (double f : pitches) {
    const std::size_t n = static_cast<std::size_t>(rate * note_seconds);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double env = std::min({1.0, t / 0.02, (note_seconds - t) / 0.02});
      const double hz = f * (1.0 + 0.004 * std::sin(2.0 * std::numbers::pi * 5.0 * t));
      phase += 2.0 * std::numbers::pi * hz / rate;
      x.push_back(static_cast<float>(0.4 * env * (std::sin(phase) + 0.3 * std::sin(2 * phase))));
    }
    x.resize(x.size() + static_cast<std::size_t>(rate * gap), 0.0f);
  }
  AudioBuffer b;
  b.sample_rate = rate;
  b.channels.assign(channels, x);
  return b;
}

inline std::string write_phrase(const std::string& path, std::uint32_t rate,
                                SampleFormat format = SampleFormat::Int16,
                                std::size_t channels = 1) {
  (void)write_wav(path, phrase(rate, channels), format);
  return path;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The output of a shell command (outside judges: ffprobe, soxi, unzip).
inline std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace nv::test
