// Setting, reordering and listing tracks, and the track roles (the editable
// track and its references).

#include <algorithm>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/families/track/cmd_track.hpp"

namespace nv::cmd_track {

namespace {

using detail::no_track;
using detail::track_by_id;

// A partial update: a field left out of the arguments keeps its value, and an unknown track is
// refused before anything is written.
CommandOutcome<TrackResult> handle_track_set(ProjectState& state, SetTrack args) {
  Track* t = track_by_id(state.document, args.track);
  if (!t) return std::unexpected(no_track(args.track));
  // Out-of-range values are held to the limit, not refused: a gain of 40 dB is stored as 24 and
  // -120 as -96.
  if (args.gain_db) t->gain_db = std::clamp(*args.gain_db, kGainDbMin, kGainDbMax);
  if (args.pan) t->pan = std::clamp(*args.pan, -1.0f, 1.0f);
  if (args.muted) t->muted = *args.muted;
  if (args.solo) t->solo = *args.solo;
  // Changes this track alone, whereas "track.edit" also turns the other tracks into references
  // unless told otherwise.
  if (args.editable) t->editable = *args.editable;
  if (args.editing_mix_db) t->editing_mix_db = *args.editing_mix_db;
  if (args.formant_cents)
    t->formant_cents = std::clamp(*args.formant_cents, -kFormantCentsLimit, kFormantCentsLimit);
  return TrackResult{args.track};
}

// The index counts places in the list with the moved track already taken out: moving track 1 of 1,
// 2, 3, 4 to index 2 gives 2, 3, 1, 4.
CommandOutcome<OrderResult> handle_track_reorder(ProjectState& state, Reorder args) {
  std::vector<Track>& tracks = state.document.tracks;
  const auto it = std::find_if(tracks.begin(), tracks.end(),
                               [&](const Track& t) { return t.id == args.track; });
  if (it == tracks.end()) return std::unexpected(CommandError::invalid_arguments("no track"));
  // Taken out before the erase, which destroys the element and invalidates `it`.
  Track moved = std::move(*it);
  tracks.erase(it);
  // Compared as 64-bit values against the shortened list, so a huge index becomes the end
  // position, where an insert is still valid.
  const std::size_t at = std::min<std::uint64_t>(args.index, tracks.size());
  tracks.insert(tracks.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
  OrderResult order;
  for (const Track& t : tracks) order.value.push_back(t.id);
  return order;
}

// Returns a copy of the tracks, so the result stays independent of later edits to the document.
CommandOutcome<std::vector<Track>> handle_track_list(ProjectState& state) {
  return state.document.tracks;
}

}  // namespace

namespace detail {

CommandRows set_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_track_set>(
          "track.set",
          "Set track gain (dB), pan (-1 to 1), mute, solo, editable, editing mix fader (dB) and "
          "formant (cents).",
          Effect::document),
      make_command<&handle_track_reorder>(
          "track.reorder", "Move a track to an index in the track list.", Effect::document),
      make_command<&handle_track_list>("track.list", "List tracks with their clips.", Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_track

namespace nv::cmd_track_roles {

namespace {

CommandOutcome<EditableResult> handle_track_edit(ProjectState& state, EditTrack args) {
  std::vector<Track>& tracks = state.document.tracks;
  // Checked before the loop, because without `add` an unknown id would otherwise turn every track
  // into a reference.
  if (std::none_of(tracks.begin(), tracks.end(),
                   [&](const Track& t) { return t.id == args.track; }))
    return std::unexpected(
        CommandError::invalid_arguments("no track " + std::to_string(args.track)));
  EditableResult editable;
  // With tracks 1 and 2 editable, editing track 3 returns 3 alone, or 1, 2, 3 with `add`. Each
  // role is settled before it is read for the result, which follows track list order.
  for (Track& t : tracks) {
    if (t.id == args.track)
      t.editable = true;
    else if (!args.add)
      t.editable = false;
    if (t.editable) editable.value.push_back(t.id);
  }
  return editable;
}

}  // namespace

CommandRows commands() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_track_edit>(
          "track.edit",
          "Edit this track (the Edit button, or a double click on a grey reference blob): the "
          "track becomes editable and every other track becomes a reference. With `add` the "
          "other tracks keep their role (Cmd+click on Edit).",
          Effect::document),
  };
  // A malformed row fails the build here, as for the other command tables.
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_track_roles
