#pragma once
// Scala tuning texts: scale files (".scl": a description, a note count and
// one pitch per line) and keyboard-mapping files (".kbm": how MIDI keys map
// onto scale degrees, with a reference key and frequency).
//
// These functions work on texts only; opening and saving files, choosing the
// tonic of a loaded scale and applying a mapping's reference frequency belong
// to their callers. The readers bound what a text can make them allocate
// (4096 notes, 4096 mapping entries) and answer the first failure as a plain
// message. The writers refuse what their own reader could not take back (see
// each one). Pure functions, thread safe.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/music/scale.hpp"
#include "platform/error.hpp"

namespace nv {

// The most notes of a scale text and entries of a mapping text.
inline constexpr std::size_t max_scala_entries = 4096;

// The fields in file order.
struct KeyboardMapping {
  std::uint64_t size = 0;              // number of mapping entries (the key pattern's size)
  std::int32_t first_note = 0;         // first MIDI key to retune
  std::int32_t last_note = 127;        // last MIDI key to retune
  std::int32_t middle_note = 60;       // the key on which entry 0 (degree 0) falls
  std::int32_t reference_note = 69;    // the key whose frequency is given
  double reference_frequency = 440.0;  // Hz
  std::uint64_t octave_degree = 0;     // the degree that counts as the formal octave
  // The degree each key of the pattern plays; absent for an unmapped key.
  // Holds `size` entries after reading and must hold them to read back.
  std::vector<std::optional<std::uint64_t>> mapping;
  friend bool operator==(const KeyboardMapping&, const KeyboardMapping&) = default;
};

// A scale on `tonic` with offset 0, no stretch, cyclic, primary unnamed steps:
// 0 cents, then every pitch but the last in file order; the last is the period.
std::expected<Scale, Error> parse_scl(std::string_view text, std::uint8_t tonic);
// Only the name and the pitches are written; step 0 stands for the implicit
// unison and is never written. Line breaks in the name become blanks, and "!"
// at the start of the name is left out of the description line (which would
// otherwise read back as a comment). Fails for a scale without steps, with
// more than max_scala_entries steps, or with a written step or period that is
// not finite.
std::expected<std::string, Error> write_scl(const Scale& scale);
std::expected<KeyboardMapping, Error> parse_kbm(std::string_view text);
// Fails when `mapping` does not hold `size` entries, when `size` is above
// max_scala_entries, or when the reference frequency is not finite.
std::expected<std::string, Error> write_kbm(const KeyboardMapping& mapping);

}  // namespace nv
