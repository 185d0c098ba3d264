// "keys.enter", "keys.alternatives", "keys.step_alternative" and
// "keys.transpose".

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/harmony/cmd_harmony_edit.hpp"
#include "commands/families/harmony/harmony_tracks.hpp"

namespace nv::cmd_harmony_edit {

namespace {

using cmd_harmony::snap_beat;
using detail::pitch_class;
using detail::sign;
using detail::wrap;

// Parsing and both range checks come before the first edit, so a refused call leaves the Key Track
// as it was.
CommandOutcome<EnteredKey> handle_keys_enter(ProjectState& state, EnterKey args) {
  const auto key = parse_key_name(args.text);
  if (!key) return std::unexpected(CommandError::invalid_arguments("bad key " + args.text));
  // In whole beats, 0.4 to 1.6 becomes 0 to 2, while 1.1 to 1.4 collapses to 1 to 1 and is refused
  // below; with `fine` the latter becomes 1.0 to 1.5.
  const double start = snap_beat(args.start_beat, args.fine);
  const double end = snap_beat(args.end_beat, args.fine);
  // The negated comparison refuses NaN as well, since comparing with NaN is false. A reversed
  // range is refused, not swapped.
  if (!(start < end)) return std::unexpected(CommandError::invalid_arguments("empty beat range"));
  std::vector<KeySpan>& keys = state.document.keys;
  // Room is made before the insert so that the new key overlaps no other: entering 4 to 8 over a
  // key from 0 to 16 leaves 0 to 4 and 8 to 16 around it.
  cmd_harmony::cut_range(keys, start, end);
  keys.push_back(KeySpan{start, end, key->first, key->second});
  // The new span was appended at the end, but the scale update below reads the front, which has to
  // be the earliest key.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const KeySpan& a, const KeySpan& b) { return a.start_beat < b.start_beat; });
  cmd_harmony::scale_from_first_key(state);
  return EnteredKey{key->first, key->second, start, end};
}

// The pointer leads into the key vector itself, so callers edit in place; use it before keys are
// added, removed or sorted.
std::expected<KeySpan*, CommandError> key_at(ProjectState& state, std::uint64_t index) {
  if (index >= state.document.keys.size())
    return std::unexpected(CommandError::invalid_arguments("no key " + std::to_string(index)));
  return &state.document.keys[index];
}

CommandOutcome<std::vector<KeyChoice>> handle_keys_alternatives(ProjectState& state,
                                                                KeyIndex args) {
  auto key = key_at(state, args.index);
  if (!key) return std::unexpected(std::move(key.error()));
  std::vector<KeyChoice> out;
  const auto all = key_alternatives((*key)->tonic, (*key)->mode);
  // An open key answers an empty list here, whereas stepping one is an error.
  if (!all) return out;
  // The alternatives hold pitch classes, so a stored tonic of 14 has to compare as 2, or the key
  // would be listed as its own alternative.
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
  if (!all)
    return std::unexpected(CommandError::invalid_arguments("an open scale has no alternatives"));
  const KeyChoice own{static_cast<std::uint8_t>(k.tonic % 12), k.mode};
  const auto at = std::find(all->begin(), all->end(), own);
  const std::int64_t p = at == all->end() ? 0 : at - all->begin();
  // Just the sign of `direction` counts: 5 steps once and 0 answers the same key. The places wrap,
  // so locrian at 6 steps on to major at 0, and major steps back to locrian.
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
  // The sum is taken in 64 bits so that an extreme `semitones` cannot overflow; tonic 0 moved by
  // -1 gives 11.
  k.tonic = pitch_class(std::int64_t{k.tonic} + args.semitones);
  if (args.index == 0) cmd_harmony::scale_from_first_key(state);
  return TonicResult{k.tonic};
}

}  // namespace

// Finds the parent major tonic, then builds the seven modes upward from it. D dorian: 2 - 2 = 0,
// so C major, D dorian, E phrygian and on to B locrian.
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
  // This may be negative and is folded back by pitch_class: C minor gives 0 - 9 = -9, which
  // becomes 3, the tonic of its relative major.
  const std::int64_t p = std::int64_t{tonic} - distance;
  auto at = [&](int up, KeyMode m) { return KeyChoice{pitch_class(p + up), m}; };
  return std::array<KeyChoice, 7>{at(0, KeyMode::major),      at(2, KeyMode::dorian),
                                  at(4, KeyMode::phrygian),   at(5, KeyMode::lydian),
                                  at(7, KeyMode::mixolydian), at(9, KeyMode::minor),
                                  at(11, KeyMode::locrian)};
}

namespace detail {

CommandRows keys_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_keys_enter>(
          "keys.enter",
          "Type a key (such as F# minor, Bb, D dorian) over a beat range, snapped to quarter "
          "notes (`fine`: sixteenth notes).",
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

}  // namespace detail

}  // namespace nv::cmd_harmony_edit
