#include "model/music/note_name.hpp"

#include <charconv>
#include <limits>

#include "platform/unicode_text.hpp"

namespace nv {

std::optional<std::int32_t> parse_note_name(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.empty()) return std::nullopt;

  std::int64_t letter = 0;
  switch (text.front()) {
    case 'A':
    case 'a':
      letter = 21;
      break;
    case 'B':
    case 'b':
      letter = 23;
      break;
    case 'C':
    case 'c':
      letter = 12;
      break;
    case 'D':
    case 'd':
      letter = 14;
      break;
    case 'E':
    case 'e':
      letter = 16;
      break;
    case 'F':
    case 'f':
      letter = 17;
      break;
    case 'G':
    case 'g':
      letter = 19;
      break;
    default:
      return std::nullopt;
  }
  text.remove_prefix(1);

  std::int64_t accidental = 0;
  if (!text.empty() && text.front() == '#') {
    accidental = 1;
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == 'b') {
    accidental = -1;
    text.remove_prefix(1);
  }

  // from_chars takes a leading '-' but not '+'; a sign alone or a second
  // sign is left for it to refuse.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t octave = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), octave);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;

  // A huge octave can push the note out of 32 bits even though the octave
  // itself fits; such a name has no note number.
  const std::int64_t note = letter + 12 * static_cast<std::int64_t>(octave) + accidental;
  if (note < std::numeric_limits<std::int32_t>::min() ||
      note > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(note);
}

std::string note_name(std::int32_t note) {
  static constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};
  const std::int64_t n = note;
  const std::int64_t pitch_class = ((n % 12) + 12) % 12;
  const std::int64_t octave = (n - pitch_class) / 12 - 1;  // floor(n / 12) - 1
  std::string text = kNames[pitch_class];
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, octave);
  (void)ec;  // 24 bytes always hold a 64-bit number
  text.append(digits, end);
  return text;
}

}  // namespace nv
