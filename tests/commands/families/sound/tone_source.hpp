#pragma once
// A source whose audio and analysis the Sound Editor can measure: a 220 Hz
// tone with ten harmonics over one second at 48 kHz, harmonic 3 twice as
// loud in the second half, and one note per half.

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "commands/command_fixture.hpp"
#include "model/document/detection_data.hpp"

namespace nv::test {

inline constexpr double kToneHz = 220.0;
inline constexpr std::uint32_t kToneRate = 48000;
inline constexpr std::uint32_t kToneHop = 256;

// Answers the source id; the notes are `first_id` and `first_id` + 1.
inline std::uint32_t add_tone_source(ProjectState& st, std::uint64_t first_id) {
  const std::size_t n = kToneRate;
  const std::uint32_t id =
      add_source(st,
                 {{.id = first_id, .start = 0, .end = 24000, .centre_cents = 4500.0f},
                  {.id = first_id + 1, .start = 24000, .end = 48000, .centre_cents = 4500.0f}},
                 0, false);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0.0;
    for (int h = 1; h <= 10; ++h) {
      const double amp = (h == 3 && i >= n / 2 ? 2.0 : 1.0) * 0.2 / h;
      v +=
          amp * std::sin(2.0 * std::numbers::pi * h * kToneHz * static_cast<double>(i) / kToneRate +
                         0.7 * h);
    }
    x[i] = static_cast<float>(v);
  }
  auto audio = std::make_shared<AudioBuffer>();
  audio->sample_rate = kToneRate;
  audio->channels = {std::move(x)};
  st.source_audio[id] = audio;
  auto detection = std::make_shared<DetectionData>();
  detection->hop = kToneHop;
  detection->sample_rate = kToneRate;
  detection->pitch.assign(n / kToneHop + 2, static_cast<float>(kToneHz));
  Source* s = find_source(st.document, id);
  s->detection = detection;
  for (Note& note : s->notes) note.analysed.energy = 1.0f;
  return id;
}

}  // namespace nv::test
