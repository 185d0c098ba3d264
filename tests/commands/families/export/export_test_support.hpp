#pragma once
// Projects with audio for the export tests, a scratch folder, and outside
// judges run through the shell (ffprobe, soxi, python3, midicsv).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"

namespace nv::test {

namespace fs = std::filesystem;

// Standard output of a shell command (the test's own paths only).
inline std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool python_has(const char* module) {
  return std::system(
             ("/usr/bin/python3 -c 'import " + std::string(module) + "' 2>/dev/null").c_str()) == 0;
}

// A sine of `frames` frames on every channel (each channel its own
// frequency), then `silent` frames of exact zeros.
inline std::shared_ptr<AudioBuffer> tone(std::uint32_t rate, std::size_t channels,
                                         std::size_t frames, std::size_t silent = 0) {
  auto a = std::make_shared<AudioBuffer>();
  a->sample_rate = rate;
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float> ch(frames + silent, 0.0f);
    for (std::size_t i = 0; i < frames; ++i)
      ch[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * i / rate));
    a->channels.push_back(std::move(ch));
  }
  return a;
}

// Adds a source played by a new track named `name` at `position`, holding
// `audio`; answers the track id.
inline std::uint32_t add_audio_track(ProjectState& st, const std::string& name,
                                     std::shared_ptr<AudioBuffer> audio,
                                     std::int64_t position = 0) {
  Document& doc = st.document;
  Source s;
  s.id = doc.next_source_id++;
  s.name = name;
  s.path = "/audio/" + name + ".wav";
  s.sample_rate = audio->sample_rate;
  s.channels = static_cast<std::uint16_t>(audio->channels.size());
  s.length = static_cast<std::int64_t>(audio_frames(*audio));
  Track t;
  t.id = doc.next_track_id++;
  t.name = name;
  t.clips.push_back(Clip{s.id, position, 0, s.length});
  doc.tracks.push_back(t);
  st.source_audio[s.id] = std::move(audio);
  doc.sources.push_back(std::move(s));
  return t.id;
}

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nv-export-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(dir_);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  // The names in the folder, sorted.
  std::vector<std::string> listing(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

}  // namespace nv::test
