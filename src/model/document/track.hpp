#pragma once
// The document's tracks and the clips on them. Clip positions and lengths are
// timeline samples; clip offsets are source samples.

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

// Places a stretch of one source's audio on a track: source sample s, for
// offset <= s < offset + length, plays at timeline sample position - offset + s.
struct Clip {
  std::uint32_t source = 0;
  std::int64_t position = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  friend bool operator==(const Clip&, const Clip&) = default;
};

struct Track {
  std::uint32_t id = 0;  // unique within the document
  std::string name;
  std::vector<Clip> clips;
  float gain_db = 0.0f;
  float pan = 0.0f;  // -1 (left) to 1 (right)
  bool muted = false;
  bool solo = false;
  bool editable = true;  // false: a reference track, only heard
  float editing_mix_db = 0.0f;
  float formant_cents = 0.0f;
  friend bool operator==(const Track&, const Track&) = default;
};

}  // namespace nv
