#pragma once
// Chords and keys: the harmony records of the document, the readers of typed
// pitch-class names, key names and chord symbols, the two chord-symbol
// printers, and the pitch material (chord tones, chord scale, key scale).
//
// Pitch classes are 0 = C ... 11 = B. Printers write sharps only and name a
// stored value v by v modulo 12; readers accept "#" and "b" and never give
// more than 11. Every function is pure and thread safe on distinct values;
// none is real-time safe (they return texts and vectors).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/music/scale.hpp"

namespace nv {

// In declared order; the stored form of a value is its name.
enum class ChordQuality : std::uint8_t {
  major,
  minor,
  diminished,
  augmented,
  sus2,
  sus4,
  major6,
  minor6,
  dominant7,
  major7,
  minor7,
  half_diminished7,
  diminished7,
  dominant9,
  minor_major7,
};

inline constexpr std::size_t chord_quality_count = 15;

inline constexpr std::array<std::string_view, chord_quality_count> chord_quality_names{
    "major",       "minor",     "diminished",  "augmented", "sus2",   "sus4",
    "major6",      "minor6",    "dominant7",   "major7",    "minor7", "half_diminished7",
    "diminished7", "dominant9", "minor_major7"};

// In declared order; the stored form of a value is its name.
enum class KeyMode : std::uint8_t {
  major,
  minor,
  dorian,
  phrygian,
  lydian,
  mixolydian,
  locrian,
  open
};

inline constexpr std::size_t key_mode_count = 8;

inline constexpr std::array<std::string_view, key_mode_count> key_mode_names{
    "major", "minor", "dorian", "phrygian", "lydian", "mixolydian", "locrian", "open"};

struct Chord {
  std::uint8_t root = 0;
  ChordQuality quality = ChordQuality::major;
  std::optional<std::uint8_t> bass;  // absent for a chord in root position
  friend bool operator==(const Chord&, const Chord&) = default;
};

// A chord over the beats [start_beat, end_beat) of the project's beat axis.
struct ChordSpan {
  double start_beat = 0.0;
  double end_beat = 0.0;
  Chord chord;
  std::vector<Chord> alternatives;  // other candidates of chord analysis; empty when typed
};

// A key over the beats [start_beat, end_beat).
struct KeySpan {
  double start_beat = 0.0;
  double end_beat = 0.0;
  std::uint8_t tonic = 0;
  KeyMode mode = KeyMode::major;
};

// Display options of the styled printer; the defaults print as chord_symbol.
struct ChordStyle {
  bool slash = true;         // show the bass of a slash chord
  bool expanded = true;      // show sixths, sevenths and ninths; off shows the triad
  bool less_thirds = false;  // show major and minor chords without their third ("5")
};

// --- name tables --------------------------------------------------------------

std::string_view chord_quality_name(ChordQuality quality);
std::optional<ChordQuality> chord_quality_from_name(std::string_view name);
std::string_view key_mode_name(KeyMode mode);
std::optional<KeyMode> key_mode_from_name(std::string_view name);
// "Major", "Minor", "Dorian", ... "Open": the name of the scale key_scale builds.
std::string_view key_mode_display_name(KeyMode mode);
// "C", "C#", ... "B" for v modulo 12.
std::string_view pitch_class_name(std::uint8_t pitch_class);
// Semitones above the root in the order every operation uses them; the ninth
// of dominant9 is stored inside the octave, as 2.
std::span<const std::uint8_t> chord_quality_intervals(ChordQuality quality);
std::span<const std::uint8_t> key_mode_intervals(KeyMode mode);
// What the printers put after the root name ("" for major).
std::string_view chord_quality_suffix(ChordQuality quality);

// --- readers of typed text ----------------------------------------------------

// A letter A to G in either case and at most one "#" or "b"; the rest of the
// text after them, untouched. None for any other start.
std::optional<std::pair<std::uint8_t, std::string_view>> parse_pitch_class(std::string_view text);
// "F# minor", "Eb aeolian", "C" (major), "Am"; the mode word in any case.
std::optional<std::pair<std::uint8_t, KeyMode>> parse_key_name(std::string_view text);
// "Am7", "C/E", "Bbmaj7", "F#ø"; untrimmed, so blanks make it fail.
std::optional<Chord> parse_chord_symbol(std::string_view text);

// --- printers -----------------------------------------------------------------

std::string chord_symbol(const Chord& chord);
std::string chord_symbol_styled(const Chord& chord, const ChordStyle& style);

// --- pitch material -----------------------------------------------------------

// The quality's tones from the root, then the bass when it is not among them.
std::vector<std::uint8_t> chord_pitch_classes(const Chord& chord);
// Note numbers (69 = A4): the root at the lowest note not below the
// reference that has its pitch class, the bass in the octave below the root.
std::vector<double> chord_tone_semitones(const Chord& chord, double reference_note);
// Chord tones as primary steps, the key's other tones as secondary steps.
Scale chord_scale(const Chord& chord, const std::optional<KeySpan>& key);
// Only the key's tonic and mode are read.
Scale key_scale(const KeySpan& key);

}  // namespace nv
