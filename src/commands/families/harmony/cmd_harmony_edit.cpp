/*
 * Edits the Chord Track and Key Track held in the document: borders are moved, changes merged
 * away, chords transposed and keys cut out by range. Border moves and change removal are templates
 * over the span type, so chords and keys follow the same rules. Each span's neighbours are found
 * by index alone, so the code relies on the track being in beat order. Border moves, change
 * removal and transposition make their checks before the first write, so a refused call leaves the
 * track as it was.
 */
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
using detail::pitch_class;
using detail::sign;
using detail::wrap;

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

// The shortest decimal that reads back as the beat, without an exponent.
std::string beat_text(double beat) {
  // Fixed notation can run long: 1e-300 takes 302 characters and the largest double 309 digits, so
  // 400 holds any finite beat.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, beat, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Works out the limits lo and hi for the edge first, then writes. A touching neighbour shares the
// border and gives up or gains the same length; a neighbour across a gap stays put and only limits
// the move.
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
        // With spans 0 to 4 and 6 to 8, the first can grow to 6 at most. Once there the two touch,
        // and the next move of that border carries both.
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
  // Two touching spans can be too short to hold kMinSpan each: with 0 to 0.2 and 0.2 to 0.4, lo is
  // 0.25 and hi 0.15. std::clamp is undefined for such bounds, so this check has to come before
  // it.
  if (lo > hi) return std::unexpected(invalid("no room to move the border"));
  // Limits are applied after snapping and win over the grid. With chords 0 to 4 and 4 to 8, moving
  // the shared border to beat 9 leaves it at 7.75.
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
  // Starts at 1 because the first span has none before it to take over its beats. The first match
  // wins, not the nearest: with changes at 4 and 5, beat 4.5 removes the one at 4.
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const Span& t = spans[i];
    Span& prev = spans[i - 1];
    if (std::abs(t.start_beat - beat) <= kChangeReach &&
        std::abs(prev.end_beat - t.start_beat) <= kTouch) {
      // The end is copied before the erase, which invalidates t. The earlier span keeps its own
      // chord or key and only grows longer.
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
    // The end is exclusive, so a chord starting exactly where one key ends and the next begins
    // takes the next key.
    return k.start_beat <= beat && beat < k.end_beat;
  });
  if (key != doc.keys.end()) {
    for (std::uint8_t iv : key_mode_intervals(key->mode))
      set.push_back(pitch_class(key->tonic + iv));
  } else {
    for (const ScaleStep& step : doc.scale.steps) {
      // A step whose cents are not a number counts as the tonic itself.
      const double semis = std::isnan(step.cents) ? 0.0 : std::round(step.cents / 100.0);
      // A step beyond any octave still names a pitch class; the cast is
      // bounded first.
      const double bounded = std::clamp(semis, -1e15, 1e15);
      set.push_back(pitch_class(doc.scale.tonic + static_cast<std::int64_t>(bounded)));
    }
  }
  // std::unique drops only adjacent repeats, so the sort must come first. The order runs from
  // pitch class 0, not from the tonic, which is harmless since callers walk the set as a circle.
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

// A triad's quality from the third and fifth above its root in the set.
ChordQuality triad_from_set(const std::vector<std::uint8_t>& set, std::size_t j,
                            ChordQuality kept) {
  // Third and fifth are two and four places further round the set. In C major (0 2 4 5 7 9 11),
  // root 2 gives 5 and 9, so 3 and 7 semitones: minor. Sets of other sizes may give no triad: in 0
  // 2 4 7 9, root 0 finds 4 and 9, and the old quality is kept.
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

// Other qualities, such as sevenths, are moved by a diatonic step without being re-derived from
// the set.
bool is_triad(ChordQuality q) {
  return q == ChordQuality::major || q == ChordQuality::minor || q == ChordQuality::diminished ||
         q == ChordQuality::augmented;
}

// The bass moves by the same interval as the root, so C over E moved by 2 becomes D over F sharp.
void move_chord(Chord& chord, std::int64_t semitones) {
  chord.root = pitch_class(chord.root + semitones);
  if (chord.bass) chord.bass = pitch_class(*chord.bass + semitones);
}

void transpose_diatonic(const Document& doc, ChordSpan& span, std::int32_t steps) {
  Chord& chord = span.chord;
  const std::vector<std::uint8_t> set = diatonic_set(doc, span.start_beat);
  const auto at = std::find(set.begin(), set.end(), chord.root % 12);
  // A root outside the set has no degree to count from; it moves by the sign of steps alone,
  // however large steps is. An empty set ends here too, which keeps n above zero below.
  if (at == set.end()) {
    move_chord(chord, sign(steps));
    return;
  }
  const auto n = static_cast<std::int64_t>(set.size());
  // Wraps at both ends: in C major, a C chord moved by -1 lands on index 6, B, and becomes
  // diminished.
  const auto j = static_cast<std::size_t>(wrap((at - set.begin()) + std::int64_t{steps}, n));
  const std::uint8_t old_root = chord.root;
  move_chord(chord, pitch_class(set[j] - old_root));
  if (is_triad(chord.quality)) chord.quality = triad_from_set(set, j, chord.quality);
}

CommandOutcome<SymbolsResult> handle_chords_transpose(ProjectState& state, Transpose args) {
  Document& doc = state.document;
  // Every index is checked before any chord moves. An index listed twice is allowed and moves its
  // chord twice.
  for (std::uint64_t i : args.indices)
    if (i >= doc.chords.size()) return std::unexpected(invalid("no chord " + std::to_string(i)));
  for (std::uint64_t i : args.indices) {
    ChordSpan& span = doc.chords[i];
    if (args.diatonic)
      transpose_diatonic(doc, span, args.steps);
    else
      move_chord(span.chord, args.steps);
    // The alternatives belonged to the chord before the move.
    span.alternatives.clear();
  }
  SymbolsResult out;
  // Symbols are read after all moves, in the order the indices were given.
  for (std::uint64_t i : args.indices) out.value.push_back(chord_symbol(doc.chords[i].chord));
  return out;
}

// --- keys --------------------------------------------------------------------

CommandOutcome<KeyCount> handle_keys_delete(ProjectState& state, Range args) {
  // The range is put through ordered_range before the cut. The answer is the number of keys left,
  // and the project scale is not updated here.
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

}  // namespace

CommandRows commands() {
  // Static storage lets the table outlive the call, and constexpr lets the check below run at
  // compile time.
  static constexpr CommandSpec own[] = {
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
  };
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_harmony_edit
