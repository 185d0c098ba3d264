#include "commands/families/harmony/cmd_harmony_edit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/families/harmony/harmony_tracks.hpp"

namespace nv::cmd_harmony_edit {

namespace {

using cmd_harmony::snap_beat;

// Two spans touch when one ends where the next starts, within this much.
constexpr double kTouch = 1e-6;
// The shortest span a border move leaves.
constexpr double kMinSpan = 0.25;
// A change is found this far from the beat typed (half a beat, and a little
// more for beats typed as decimals).
constexpr double kChangeReach = 0.500001;

CommandError invalid(std::string message) {
  return CommandError::invalid_arguments(std::move(message));
}

// v modulo 12, never negative.
std::uint8_t pitch_class(std::int64_t v) {
  return static_cast<std::uint8_t>(((v % 12) + 12) % 12);
}

std::int64_t wrap(std::int64_t v, std::int64_t n) {
  return ((v % n) + n) % n;
}

int sign(std::int32_t v) {
  return (v > 0) - (v < 0);
}

// The shortest decimal that reads back as the beat, without an exponent.
std::string beat_text(double beat) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, beat, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

template <class Span>
CommandOutcome<BeatResult> move_border(std::vector<Span>& spans, const Border& a) {
  if (a.index >= spans.size()) return std::unexpected(invalid("no such span"));
  const std::size_t i = a.index;
  Span& s = spans[i];
  double lo = s.start_beat + kMinSpan;
  double hi = s.end_beat - kMinSpan;
  Span* shared = nullptr;
  if (a.edge == Edge::end) {
    if (i + 1 < spans.size()) {
      Span& next = spans[i + 1];
      if (std::abs(next.start_beat - s.end_beat) <= kTouch) {
        shared = &next;
        hi = next.end_beat - kMinSpan;
      } else {
        hi = next.start_beat;
      }
    } else {
      hi = std::numeric_limits<double>::max();
    }
  } else if (i > 0) {
    Span& prev = spans[i - 1];
    if (std::abs(prev.end_beat - s.start_beat) <= kTouch) {
      shared = &prev;
      lo = prev.start_beat + kMinSpan;
    } else {
      lo = prev.end_beat;
    }
  } else {
    lo = 0.0;
  }
  if (lo > hi) return std::unexpected(invalid("no room to move the border"));
  const double g = std::clamp(std::max(snap_beat(a.beat, a.fine), 0.0), lo, hi);
  if (a.edge == Edge::end) {
    s.end_beat = g;
    if (shared) shared->start_beat = g;
  } else {
    s.start_beat = g;
    if (shared) shared->end_beat = g;
  }
  return BeatResult{g};
}

// The first span (after the first) starting near the beat whose previous
// span touches it merges into that previous span; the count left.
template <class Span>
CommandOutcome<std::uint64_t> remove_change(std::vector<Span>& spans, double beat) {
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const Span& t = spans[i];
    Span& prev = spans[i - 1];
    if (std::abs(t.start_beat - beat) <= kChangeReach &&
        std::abs(prev.end_beat - t.start_beat) <= kTouch) {
      prev.end_beat = t.end_beat;
      spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(i));
      return spans.size();
    }
  }
  return std::unexpected(invalid("no change at beat " + beat_text(beat)));
}

// --- chords ------------------------------------------------------------------

CommandOutcome<BeatResult> handle_chords_move_border(ProjectState& state, Border args) {
  return move_border(state.document.chords, args);
}

CommandOutcome<ChordCount> handle_chords_remove_change(ProjectState& state, AtBeat args) {
  auto left = remove_change(state.document.chords, args.beat);
  if (!left) return std::unexpected(std::move(left.error()));
  return ChordCount{*left};
}

// The pitch classes a diatonic move walks along at the chord's start: the
// first key holding that beat, else the project scale (each step rounded to
// its semitone, the tonic offset left out), sorted without repeats.
std::vector<std::uint8_t> diatonic_set(const Document& doc, double beat) {
  std::vector<std::uint8_t> set;
  const auto key = std::find_if(doc.keys.begin(), doc.keys.end(), [&](const KeySpan& k) {
    return k.start_beat <= beat && beat < k.end_beat;
  });
  if (key != doc.keys.end()) {
    for (std::uint8_t iv : key_mode_intervals(key->mode))
      set.push_back(pitch_class(key->tonic + iv));
  } else {
    for (const ScaleStep& step : doc.scale.steps) {
      const double semis = std::isnan(step.cents) ? 0.0 : std::round(step.cents / 100.0);
      // A step beyond any octave still names a pitch class; the cast is
      // bounded first.
      const double bounded = std::clamp(semis, -1e15, 1e15);
      set.push_back(pitch_class(doc.scale.tonic + static_cast<std::int64_t>(bounded)));
    }
  }
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

// A triad's quality from the third and fifth above its root in the set.
ChordQuality triad_from_set(const std::vector<std::uint8_t>& set, std::size_t j,
                            ChordQuality kept) {
  const std::size_t n = set.size();
  const std::uint8_t root = set[j];
  const int third = pitch_class(set[(j + 2) % n] - root);
  const int fifth = pitch_class(set[(j + 4) % n] - root);
  if (third == 3 && fifth == 6) return ChordQuality::diminished;
  if (third == 3 && fifth == 7) return ChordQuality::minor;
  if (third == 4 && fifth == 7) return ChordQuality::major;
  if (third == 4 && fifth == 8) return ChordQuality::augmented;
  return kept;
}

bool is_triad(ChordQuality q) {
  return q == ChordQuality::major || q == ChordQuality::minor || q == ChordQuality::diminished ||
         q == ChordQuality::augmented;
}

void move_chord(Chord& chord, std::int64_t semitones) {
  chord.root = pitch_class(chord.root + semitones);
  if (chord.bass) chord.bass = pitch_class(*chord.bass + semitones);
}

void transpose_diatonic(const Document& doc, ChordSpan& span, std::int32_t steps) {
  Chord& chord = span.chord;
  const std::vector<std::uint8_t> set = diatonic_set(doc, span.start_beat);
  const auto at = std::find(set.begin(), set.end(), chord.root % 12);
  if (at == set.end()) {
    move_chord(chord, sign(steps));
    return;
  }
  const auto n = static_cast<std::int64_t>(set.size());
  const auto j = static_cast<std::size_t>(wrap((at - set.begin()) + std::int64_t{steps}, n));
  const std::uint8_t old_root = chord.root;
  move_chord(chord, pitch_class(set[j] - old_root));
  if (is_triad(chord.quality)) chord.quality = triad_from_set(set, j, chord.quality);
}

CommandOutcome<SymbolsResult> handle_chords_transpose(ProjectState& state, Transpose args) {
  Document& doc = state.document;
  for (std::uint64_t i : args.indices)
    if (i >= doc.chords.size()) return std::unexpected(invalid("no chord " + std::to_string(i)));
  for (std::uint64_t i : args.indices) {
    ChordSpan& span = doc.chords[i];
    if (args.diatonic)
      transpose_diatonic(doc, span, args.steps);
    else
      move_chord(span.chord, args.steps);
    span.alternatives.clear();
  }
  SymbolsResult out;
  for (std::uint64_t i : args.indices) out.value.push_back(chord_symbol(doc.chords[i].chord));
  return out;
}

// --- keys --------------------------------------------------------------------

CommandOutcome<EnteredKey> handle_keys_enter(ProjectState& state, EnterKey args) {
  const auto key = parse_key_name(args.text);
  if (!key) return std::unexpected(invalid("bad key " + args.text));
  const double start = snap_beat(args.start_beat, args.fine);
  const double end = snap_beat(args.end_beat, args.fine);
  if (!(start < end)) return std::unexpected(invalid("empty beat range"));
  std::vector<KeySpan>& keys = state.document.keys;
  cmd_harmony::cut_range(keys, start, end);
  keys.push_back(KeySpan{start, end, key->first, key->second});
  std::stable_sort(keys.begin(), keys.end(),
                   [](const KeySpan& a, const KeySpan& b) { return a.start_beat < b.start_beat; });
  cmd_harmony::scale_from_first_key(state);
  return EnteredKey{key->first, key->second, start, end};
}

CommandOutcome<KeyCount> handle_keys_delete(ProjectState& state, Range args) {
  const auto [a, b] = cmd_harmony::ordered_range(args.start_beat, args.end_beat);
  cmd_harmony::cut_range(state.document.keys, a, b);
  return KeyCount{state.document.keys.size()};
}

CommandOutcome<BeatResult> handle_keys_move_border(ProjectState& state, Border args) {
  return move_border(state.document.keys, args);
}

CommandOutcome<KeyCount> handle_keys_remove_change(ProjectState& state, AtBeat args) {
  auto left = remove_change(state.document.keys, args.beat);
  if (!left) return std::unexpected(std::move(left.error()));
  return KeyCount{*left};
}

std::expected<KeySpan*, CommandError> key_at(ProjectState& state, std::uint64_t index) {
  if (index >= state.document.keys.size())
    return std::unexpected(invalid("no key " + std::to_string(index)));
  return &state.document.keys[index];
}

CommandOutcome<std::vector<KeyChoice>> handle_keys_alternatives(ProjectState& state,
                                                                KeyIndex args) {
  auto key = key_at(state, args.index);
  if (!key) return std::unexpected(std::move(key.error()));
  std::vector<KeyChoice> out;
  const auto all = key_alternatives((*key)->tonic, (*key)->mode);
  if (!all) return out;
  const KeyChoice own{static_cast<std::uint8_t>((*key)->tonic % 12), (*key)->mode};
  for (const KeyChoice& c : *all)
    if (c != own) out.push_back(c);
  return out;
}

CommandOutcome<KeyChoice> handle_keys_step_alternative(ProjectState& state, StepKey args) {
  auto key = key_at(state, args.index);
  if (!key) return std::unexpected(std::move(key.error()));
  KeySpan& k = **key;
  const auto all = key_alternatives(k.tonic, k.mode);
  if (!all) return std::unexpected(invalid("an open scale has no alternatives"));
  const KeyChoice own{static_cast<std::uint8_t>(k.tonic % 12), k.mode};
  const auto at = std::find(all->begin(), all->end(), own);
  const std::int64_t p = at == all->end() ? 0 : at - all->begin();
  const KeyChoice next = (*all)[static_cast<std::size_t>(wrap(p + sign(args.direction), 7))];
  k.tonic = next.tonic;
  k.mode = next.mode;
  if (args.index == 0) cmd_harmony::scale_from_first_key(state);
  return next;
}

CommandOutcome<TonicResult> handle_keys_transpose(ProjectState& state, TransposeKey args) {
  auto key = key_at(state, args.index);
  if (!key) return std::unexpected(std::move(key.error()));
  KeySpan& k = **key;
  k.tonic = pitch_class(std::int64_t{k.tonic} + args.semitones);
  if (args.index == 0) cmd_harmony::scale_from_first_key(state);
  return TonicResult{k.tonic};
}

}  // namespace

std::optional<std::array<KeyChoice, 7>> key_alternatives(std::uint8_t tonic, KeyMode mode) {
  // Each mode's distance above the tonic of its parent major scale.
  int distance = 0;
  switch (mode) {
    case KeyMode::major:
      distance = 0;
      break;
    case KeyMode::dorian:
      distance = 2;
      break;
    case KeyMode::phrygian:
      distance = 4;
      break;
    case KeyMode::lydian:
      distance = 5;
      break;
    case KeyMode::mixolydian:
      distance = 7;
      break;
    case KeyMode::minor:
      distance = 9;
      break;
    case KeyMode::locrian:
      distance = 11;
      break;
    case KeyMode::open:
      return std::nullopt;
  }
  const std::int64_t p = std::int64_t{tonic} - distance;
  auto at = [&](int up, KeyMode m) { return KeyChoice{pitch_class(p + up), m}; };
  return std::array<KeyChoice, 7>{at(0, KeyMode::major),      at(2, KeyMode::dorian),
                                  at(4, KeyMode::phrygian),   at(5, KeyMode::lydian),
                                  at(7, KeyMode::mixolydian), at(9, KeyMode::minor),
                                  at(11, KeyMode::locrian)};
}

CommandRows commands() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_chords_move_border>(
          "chords.move_border",
          "Move the start or end of a chord to a beat, snapped to quarter notes (`fine`: "
          "sixteenth notes). The border shared with the neighbouring chord moves with it.",
          Effect::document),
      make_command<&handle_chords_remove_change>(
          "chords.remove_change",
          "Remove the chord change at a beat: the chord that starts there is removed and the "
          "chord before it is extended over it.",
          Effect::document),
      make_command<&handle_chords_transpose>(
          "chords.transpose",
          "Move chords: by `steps` semitones, or with `diatonic` by `steps` degrees of the key "
          "(or of the project scale when there is no Key Track).",
          Effect::document),
      make_command<&handle_keys_enter>(
          "keys.enter",
          "Type a key (such as F# minor, Bb, D dorian) over a beat range, snapped to quarter "
          "notes (`fine`: sixteenth notes).",
          Effect::document),
      make_command<&handle_keys_delete>("keys.delete", "Delete the keys overlapping a beat range.",
                                        Effect::document),
      make_command<&handle_keys_move_border>(
          "keys.move_border",
          "Move the start or end of a key to a beat, snapped to quarter notes (`fine`: sixteenth "
          "notes). The border shared with the neighbouring key moves with it.",
          Effect::document),
      make_command<&handle_keys_remove_change>(
          "keys.remove_change",
          "Remove the key change at a beat: the key that starts there is removed and the key "
          "before it is extended over it.",
          Effect::document),
      make_command<&handle_keys_alternatives>(
          "keys.alternatives",
          "List the alternative interpretations of a key: the other keys that use the same seven "
          "notes (relative minor and the church modes).",
          Effect::view),
      make_command<&handle_keys_step_alternative>(
          "keys.step_alternative",
          "Switch a key to the next (`direction` 1) or previous (-1) interpretation of the same "
          "seven notes.",
          Effect::document),
      make_command<&handle_keys_transpose>("keys.transpose", "Move a key up or down by semitones.",
                                           Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_harmony_edit
