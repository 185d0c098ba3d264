#pragma once
// Note names in MIDI numbering: "C4" is 60, sharps when written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nv {

// Reads "C4", " c#4 ", "Db4", "Bb-1", "C+4" into a MIDI note number (C4 = 60).
// Accepts "#" or a lower-case "b" as the one accidental and a signed decimal
// octave; anything else, or a number outside 32 signed bits, gives none.
std::optional<std::int32_t> parse_note_name(std::string_view text);
// 60 -> "C4", 61 -> "C#4", -1 -> "B-2": sharps only; `parse_note_name` reads
// every result back to the same number.
std::string note_name(std::int32_t note);

}  // namespace nv
