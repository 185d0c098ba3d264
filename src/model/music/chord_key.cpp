/*
 * Turns typed chord symbols and key names into values, prints chords back, and derives pitch
 * classes, note numbers and scales from them. Two constant tables drive the work, one row per
 * chord quality and one per key mode; the enumeration value is the row index, so a table and its
 * enumeration must keep the same order. The readers split off the pitch class first and then match
 * the remaining text against suffixes or mode words. The pitch functions take their intervals from
 * the same rows and add the root or tonic to them.
 */
#include "model/music/chord_key.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "model/json/describe.hpp"
#include "platform/unicode_text.hpp"

namespace nv {

namespace {

// One chord quality: its tones, its printed forms and the triad it shrinks to. Rows with fewer
// than five tones leave zeros at the end of `intervals`, and a zero would read as another root, so
// only the first `interval_count` entries count.
struct QualityRow {
  std::array<std::uint8_t, 5> intervals;
  std::uint8_t interval_count;
  std::string_view suffix;
  std::string_view suffix_without_thirds;
  ChordQuality triad;
};

using Q = ChordQuality;

// Indexed by the quality's value.
constexpr std::array<QualityRow, chord_quality_count> quality_rows{{
    {{0, 4, 7}, 3, "", "5", Q::major},
    {{0, 3, 7}, 3, "m", "5", Q::minor},
    {{0, 3, 6}, 3, "dim", "dim", Q::diminished},
    {{0, 4, 8}, 3, "aug", "aug", Q::augmented},
    {{0, 2, 7}, 3, "sus2", "sus2", Q::sus2},
    {{0, 5, 7}, 3, "sus4", "sus4", Q::sus4},
    {{0, 4, 7, 9}, 4, "6", "6", Q::major},
    {{0, 3, 7, 9}, 4, "m6", "m6", Q::minor},
    {{0, 4, 7, 10}, 4, "7", "7", Q::major},
    {{0, 4, 7, 11}, 4, "maj7", "maj7", Q::major},
    {{0, 3, 7, 10}, 4, "m7", "m7", Q::minor},
    {{0, 3, 6, 10}, 4, "m7b5", "m7b5", Q::diminished},
    {{0, 3, 6, 9}, 4, "dim7", "dim7", Q::diminished},
    {{0, 2, 4, 7, 10}, 5, "9", "9", Q::major},
    {{0, 3, 7, 11}, 4, "mmaj7", "mmaj7", Q::minor},
}};

// The first quality whose triad replaces it when sixths and sevenths are hidden.
constexpr std::size_t first_extended_quality = static_cast<std::size_t>(Q::major6);

// Other spellings users type, tried only after the printed suffixes.
struct Spelling {
  std::string_view suffix;
  ChordQuality quality;
};
// Matching is exact and case matters: "M7" here is major7, while the printed suffix "m7" is
// minor7. An entry longer than five bytes needs max_alternative_bytes raised as well, or the
// length check refuses it before the search.
constexpr std::array<Spelling, 27> alternative_spellings{{
    {"M", Q::major},
    {"maj", Q::major},
    {"Maj", Q::major},
    {"major", Q::major},
    {"Major", Q::major},
    {"-", Q::minor},
    {"mi", Q::minor},
    {"min", Q::minor},
    {"Min", Q::minor},
    {"minor", Q::minor},
    {"Minor", Q::minor},
    {"o", Q::diminished},
    {"\u00B0", Q::diminished},  // degree sign
    {"+", Q::augmented},
    {"-6", Q::minor6},
    {"min6", Q::minor6},
    {"dom7", Q::dominant7},
    {"M7", Q::major7},
    {"\u0394", Q::major7},  // capital delta
    {"Maj7", Q::major7},
    {"-7", Q::minor7},
    {"mi7", Q::minor7},
    {"min7", Q::minor7},
    {"\u00F8", Q::half_diminished7},  // o with stroke
    {"m7-5", Q::half_diminished7},
    {"o7", Q::diminished7},
    {"\u00B07", Q::diminished7},
}};

// The longest alternative spelling, in UTF-8 bytes.
constexpr std::size_t max_alternative_bytes = 5;

// One key mode. Twelve slots make room for the open mode; the seven-note modes leave the last five
// at zero, which `interval_count` keeps out of use.
struct ModeRow {
  std::array<std::uint8_t, 12> intervals;
  std::uint8_t interval_count;
  std::string_view display_name;
};

constexpr std::array<ModeRow, key_mode_count> mode_rows{{
    {{0, 2, 4, 5, 7, 9, 11}, 7, "Major"},
    {{0, 2, 3, 5, 7, 8, 10}, 7, "Minor"},
    {{0, 2, 3, 5, 7, 9, 10}, 7, "Dorian"},
    {{0, 1, 3, 5, 7, 8, 10}, 7, "Phrygian"},
    {{0, 2, 4, 6, 7, 9, 11}, 7, "Lydian"},
    {{0, 2, 4, 5, 7, 9, 10}, 7, "Mixolydian"},
    {{0, 1, 3, 5, 6, 8, 10}, 7, "Locrian"},
    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12, "Open"},
}};

constexpr std::array<std::string_view, 12> pitch_class_names{"C",  "C#", "D",  "D#", "E",  "F",
                                                             "F#", "G",  "G#", "A",  "A#", "B"};

// A value outside the enumeration falls back to row 0, major, so the table is not read past its
// end.
const QualityRow& row_of(ChordQuality quality) {
  const auto index = static_cast<std::size_t>(quality);
  return quality_rows[index < quality_rows.size() ? index : 0];
}

const ModeRow& row_of(KeyMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  return mode_rows[index < mode_rows.size() ? index : 0];
}

// Takes the whole text after the root name; a partial match does not count. The printed suffixes
// come first, and there the row index is itself the quality.
std::optional<ChordQuality> quality_of_suffix(std::string_view suffix) {
  for (std::size_t i = 0; i < quality_rows.size(); ++i) {
    if (quality_rows[i].suffix == suffix) return static_cast<ChordQuality>(i);
  }
  // The limit counts bytes, not characters: the degree sign takes two in UTF-8, so that sign
  // followed by "7" is three bytes long.
  if (suffix.empty() || suffix.size() > max_alternative_bytes) return std::nullopt;
  for (const Spelling& s : alternative_spellings) {
    if (s.suffix == suffix) return s.quality;
  }
  return std::nullopt;
}

void append_pitch_class(std::string& out, std::uint8_t pitch_class) {
  out += pitch_class_name(pitch_class);
}

}  // namespace

std::string_view chord_quality_name(ChordQuality quality) {
  return json::name_of(chord_quality_names, quality);
}

std::optional<ChordQuality> chord_quality_from_name(std::string_view name) {
  return json::value_named<ChordQuality>(chord_quality_names, name);
}

std::string_view key_mode_name(KeyMode mode) {
  return json::name_of(key_mode_names, mode);
}

std::optional<KeyMode> key_mode_from_name(std::string_view name) {
  return json::value_named<KeyMode>(key_mode_names, name);
}

std::string_view key_mode_display_name(KeyMode mode) {
  return row_of(mode).display_name;
}

std::string_view pitch_class_name(std::uint8_t pitch_class) {
  return pitch_class_names[pitch_class % 12];
}

// The span points into the constant table, so it stays valid after the return, and its length is
// the number of tones, not the five slots.
std::span<const std::uint8_t> chord_quality_intervals(ChordQuality quality) {
  const QualityRow& row = row_of(quality);
  return std::span<const std::uint8_t>(row.intervals.data(), row.interval_count);
}

std::span<const std::uint8_t> key_mode_intervals(KeyMode mode) {
  const ModeRow& row = row_of(mode);
  return std::span<const std::uint8_t>(row.intervals.data(), row.interval_count);
}

std::string_view chord_quality_suffix(ChordQuality quality) {
  return row_of(quality).suffix;
}

// The returned rest is a view into the caller's text and is valid only as long as that text is.
std::optional<std::pair<std::uint8_t, std::string_view>> parse_pitch_class(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  switch (text.front()) {
    case 'C':
    case 'c':
      value = 0;
      break;
    case 'D':
    case 'd':
      value = 2;
      break;
    case 'E':
    case 'e':
      value = 4;
      break;
    case 'F':
    case 'f':
      value = 5;
      break;
    case 'G':
    case 'g':
      value = 7;
      break;
    case 'A':
    case 'a':
      value = 9;
      break;
    case 'B':
    case 'b':
      value = 11;
      break;
    default:
      return std::nullopt;
  }
  std::size_t used = 1;
  if (text.size() > 1) {
    if (text[1] == '#') {
      ++value;
      ++used;
    } else if (text[1] == 'b') {
      --value;
      ++used;
    }
  }
  // An accidental can step outside the octave: "Cb" gives -1 and wraps to 11, "B#" gives 12 and
  // wraps to 0. The added 12 is needed because % keeps the sign of a negative number.
  value = ((value % 12) + 12) % 12;
  return std::pair{static_cast<std::uint8_t>(value), text.substr(used)};
}

std::optional<std::pair<std::uint8_t, KeyMode>> parse_key_name(std::string_view text) {
  // Trimmed at both ends here and once more after the tonic, so " F#  Minor " leaves 6 and then
  // "Minor".
  const auto pc = parse_pitch_class(trim_unicode_space(text));
  if (!pc) return std::nullopt;
  // The mode words are ASCII, and no other character lower-cases onto an
  // ASCII letter of them, so ASCII folding matches what full folding would.
  std::string rest(trim_unicode_space(pc->second));
  // std::tolower is undefined for negative values other than EOF, and bytes of non-ASCII
  // characters can be negative as plain char, hence the cast to unsigned char first.
  for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Word {
    std::string_view word;
    KeyMode mode;
  };
  static constexpr std::array<Word, 14> words{{
      {"", KeyMode::major},
      {"maj", KeyMode::major},
      {"major", KeyMode::major},
      {"ionian", KeyMode::major},
      {"m", KeyMode::minor},
      {"-", KeyMode::minor},
      {"min", KeyMode::minor},
      {"minor", KeyMode::minor},
      {"aeolian", KeyMode::minor},
      {"dorian", KeyMode::dorian},
      {"phrygian", KeyMode::phrygian},
      {"lydian", KeyMode::lydian},
      {"mixolydian", KeyMode::mixolydian},
      {"locrian", KeyMode::locrian},
  }};
  for (const Word& w : words) {
    if (w.word == rest) return std::pair{pc->first, w.mode};
  }
  if (rest == "open") return std::pair{pc->first, KeyMode::open};
  return std::nullopt;
}

std::optional<Chord> parse_chord_symbol(std::string_view text) {
  Chord chord;
  std::string_view head = text;
  // The bass is cut off before the suffix is read, because the suffix must match in full. "Am7/G"
  // gives bass 7 and head "Am7", then root 9 and suffix "m7". A slash with no note name after it
  // fails the whole symbol.
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const auto bass = parse_pitch_class(text.substr(slash + 1));
    if (!bass) return std::nullopt;
    chord.bass = bass->first;  // whatever follows the bass note name is ignored
    head = text.substr(0, slash);
  }
  const auto root = parse_pitch_class(head);
  if (!root) return std::nullopt;
  chord.root = root->first;
  const auto quality = quality_of_suffix(root->second);
  if (!quality) return std::nullopt;
  chord.quality = *quality;
  return chord;
}

std::string chord_symbol(const Chord& chord) {
  std::string out;
  append_pitch_class(out, chord.root);
  out += row_of(chord.quality).suffix;
  if (chord.bass) {
    out += '/';
    append_pitch_class(out, *chord.bass);
  }
  return out;
}

std::string chord_symbol_styled(const Chord& chord, const ChordStyle& style) {
  ChordQuality q = chord.quality;
  // Relies on every quality from major6 onward being an extended one. With `expanded` off,
  // half_diminished7 on C becomes diminished and prints "Cdim"; minor7 becomes minor, which prints
  // "C5" if `less_thirds` is on as well.
  if (!style.expanded && static_cast<std::size_t>(q) >= first_extended_quality) {
    q = row_of(q).triad;
  }
  const QualityRow& row = row_of(q);
  std::string out;
  append_pitch_class(out, chord.root);
  out += style.less_thirds ? row.suffix_without_thirds : row.suffix;
  if (style.slash && chord.bass) {
    out += '/';
    append_pitch_class(out, *chord.bass);
  }
  return out;
}

std::vector<std::uint8_t> chord_pitch_classes(const Chord& chord) {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t interval : chord_quality_intervals(chord.quality)) {
    out.push_back(static_cast<std::uint8_t>((chord.root + interval) % 12));
  }
  if (chord.bass) {
    // A stored bass above 11 still names a pitch class, as the printers read it.
    const auto bass = static_cast<std::uint8_t>(*chord.bass % 12);
    // C/E stays 0, 4, 7 because E is already a chord tone; C/D becomes 0, 4, 7, 2.
    if (std::find(out.begin(), out.end(), bass) == out.end()) out.push_back(bass);
  }
  return out;
}

std::vector<double> chord_tone_semitones(const Chord& chord, double reference_note) {
  // std::fmod keeps the sign of its first argument, so a negative remainder is lifted by an
  // octave. Root 9 with reference 60 gives -51, then -3, then 9, and the root lands on 69.
  double d = std::fmod(static_cast<double>(chord.root) - reference_note, 12.0);
  if (d < 0.0) d += 12.0;
  const double start = reference_note + d;
  std::vector<double> out;
  if (chord.bass) {
    double b = std::fmod(static_cast<double>(*chord.bass) - start, 12.0);
    if (b < 0.0) b += 12.0;
    // For that root at 69, bass 7 gives b = 10 and lands on 67. A bass of the root's own pitch
    // class gives b = 0 and lies a full octave below it.
    out.push_back(start - 12.0 + b);
  }
  for (const std::uint8_t interval : chord_quality_intervals(chord.quality)) {
    out.push_back(start + interval);
  }
  return out;
}

Scale chord_scale(const Chord& chord, const std::optional<KeySpan>& key) {
  const std::vector<std::uint8_t> chord_tones = chord_pitch_classes(chord);
  // Without a key this stays all false, and the scale holds the chord tones alone.
  std::array<bool, 12> in_key{};
  if (key) {
    for (const std::uint8_t interval : key_mode_intervals(key->mode)) {
      in_key[(key->tonic + interval) % 12] = true;
    }
  }
  Scale scale;
  scale.name = chord_symbol(chord) + " chord scale";
  scale.tonic = chord.root;
  scale.steps.clear();
  for (int j = 0; j < 12; ++j) {
    DegreeKind kind;
    // Chord tones are tested first, so a tone that belongs to both chord and key becomes a primary
    // step.
    if (std::find(chord_tones.begin(), chord_tones.end(), j) != chord_tones.end()) {
      kind = DegreeKind::primary;
    } else if (in_key[static_cast<std::size_t>(j)]) {
      kind = DegreeKind::secondary;
    } else {
      continue;
    }
    // Steps are measured up from the root: with root 9, pitch class 0 gives -9, wraps to 3 and
    // becomes 300 cents.
    const int above_root = ((j - chord.root) % 12 + 12) % 12;
    ScaleStep step;
    step.cents = above_root * 100.0;
    step.kind = kind;
    scale.steps.push_back(std::move(step));
  }
  // The loop runs from C upward, not from the root, so with root 9 the step at 300 cents is added
  // before the one at 0.
  std::sort(scale.steps.begin(), scale.steps.end(),
            [](const ScaleStep& a, const ScaleStep& b) { return a.cents < b.cents; });
  return scale;
}

Scale key_scale(const KeySpan& key) {
  std::vector<std::int32_t> semitones;
  // The intervals stay relative to the tonic, which is passed separately: D dorian passes tonic 2
  // with 0, 2, 3, 5, 7, 9, 10.
  for (const std::uint8_t interval : key_mode_intervals(key.mode)) semitones.push_back(interval);
  return scale_from_semitones(std::string(key_mode_display_name(key.mode)), key.tonic, semitones);
}

}  // namespace nv
