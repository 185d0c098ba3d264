#pragma once
// Shared pieces of the tempo command tests: a temporary folder, a source with
// stored detection data and beats, reading back a command's result.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "model/document/detection_data.hpp"

namespace nv::test {

// A folder of its own, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nv-tempo-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Gives the source detection data whose beat analysis found these beats and
// downbeats (source samples), with `flux` as the per-frame onset strength.
inline void give_beats(ProjectState& st, std::uint32_t id, std::vector<std::int64_t> beats,
                       std::vector<std::int64_t> downbeats = {}, std::string tracker = "onset",
                       std::vector<float> flux = {}, std::uint32_t hop = 256) {
  Source* s = find_source(st.document, id);
  auto d = std::make_shared<DetectionData>();
  d->hop = hop;
  d->sample_rate = st.document.sample_rate;
  d->flux = std::move(flux);
  Beats b;
  b.beats = std::move(beats);
  b.downbeats = std::move(downbeats);
  b.confidence = 0.75f;
  b.tracker = std::move(tracker);
  b.tracker_note = "stored";
  d->beats = BeatsCell(std::optional<Beats>(std::move(b)));
  s->detection = std::move(d);
}

// Evenly spaced beats: `count` beats from `first`, `step` samples apart.
inline std::vector<std::int64_t> even_beats(std::int64_t first, std::int64_t step, int count) {
  std::vector<std::int64_t> out;
  for (int i = 0; i < count; ++i) out.push_back(first + step * i);
  return out;
}

// The result of a command that must succeed.
inline json::Value ok(ProjectState& st, std::string_view name, std::string_view args) {
  auto r = run(st, name, args);
  EXPECT_TRUE(r) << name << " " << args << ": " << error_text(r);
  return r ? std::move(*r) : json::Value();
}

// The points of a map as (beat, sample) pairs.
inline std::vector<std::pair<double, double>> points_of(const TempoMap& m) {
  std::vector<std::pair<double, double>> out;
  for (const TempoPoint& p : m.points) out.emplace_back(p.beat, p.sample);
  return out;
}

}  // namespace nv::test
