// "chords.fit_notes", "keys.set" and "keys.list".

#include <algorithm>
#include <utility>
#include <vector>

#include "commands/families/harmony/cmd_chords.hpp"
#include "commands/families/harmony/harmony_tracks.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "commands/runtime/select.hpp"

namespace nv::cmd_chords {

namespace {

// Runs "note.quantize_pitch" on the selected notes under the chord snap, as
// a plain call (no undo step or log entry of its own: this command's undo
// step covers it); the snap mode and the selection are put back whatever it
// answers.
CommandOutcome<ChangedNotes> handle_chords_fit_notes(ProjectState& state, Analyze args) {
  Document& doc = state.document;
  const PitchSnap snap = doc.prefs.pitch_snap;
  std::vector<std::uint64_t> selection = doc.selection;
  if (args.select) {
    auto ids = resolve_select(state, *args.select);
    if (!ids) return std::unexpected(std::move(ids.error()));
    doc.selection = std::move(*ids);
  }
  doc.prefs.pitch_snap = PitchSnap::chord;
  auto out = cmd_note::quantize_pitch(state, cmd_note::QuantizePitch{});
  doc.prefs.pitch_snap = snap;
  doc.selection = std::move(selection);
  return out;
}

CommandOutcome<KeyCount> handle_keys_set(ProjectState& state, SetKey args) {
  // The beats are taken as given, without a check of their order.
  std::vector<KeySpan>& keys = state.document.keys;
  std::erase_if(keys, [&](const KeySpan& k) {
    return args.start_beat < k.end_beat && k.start_beat < args.end_beat;
  });
  const KeySpan key{args.start_beat, args.end_beat, static_cast<std::uint8_t>(args.tonic % 12),
                    args.mode};
  keys.push_back(key);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const KeySpan& a, const KeySpan& b) { return a.start_beat < b.start_beat; });
  // The scale of the first key that starts where the new one does: normally
  // the new key, but one already starting there comes first.
  if (key.mode != KeyMode::open) {
    const auto first = std::find_if(keys.begin(), keys.end(), [&](const KeySpan& k) {
      return k.start_beat == args.start_beat;
    });
    if (first != keys.end()) cmd_harmony::scale_from_key(state, *first);
  }
  return KeyCount{keys.size()};
}

CommandOutcome<std::vector<KeyRow>> handle_keys_list(ProjectState& state) {
  std::vector<KeyRow> rows;
  rows.reserve(state.document.keys.size());
  for (const KeySpan& k : state.document.keys)
    rows.push_back(
        KeyRow{k.start_beat, k.end_beat, static_cast<std::uint8_t>(k.tonic % 12), k.mode});
  return rows;
}

}  // namespace

namespace detail {

CommandRows key_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_chords_fit_notes>(
          "chords.fit_notes",
          "Chord Grid: snap the selected notes' pitches to the chord scale of the chord at each "
          "note.",
          Effect::document),
      make_command<&handle_keys_set>("keys.set", "Set a key (tonic and mode) over a beat range.",
                                     Effect::document),
      make_command<&handle_keys_list>("keys.list", "List the Key Track.", Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_chords
