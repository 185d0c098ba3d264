#pragma once
// What the note, time, selection and macro commands share: the ids a note
// command acts on, finding many notes by id, and snapping a pitch to the
// document's grid.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/runtime/command_error.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/document/document.hpp"
#include "model/music/scale.hpp"

namespace nv {

// The ids a note command acts on: `resolve_select` of `select` ("selected"
// when absent), its error unchanged, without the ids of deleted notes
// (kind silent). A deleted note stays in its list and in "all", so a note
// command reached through any select expression would otherwise bring it
// back (unmute it, change its level); only the commands that name a note by
// its own id still reach it.
std::expected<std::vector<std::uint64_t>, CommandError> resolve_note_targets(
    const ProjectState& state, const std::optional<std::string>& select);

// Where a note sits: its source's index in the document and its index in
// that source's note list.
struct NotePlace {
  std::size_t source = 0;
  std::size_t index = 0;
};

// Finds notes by id as `find_note` does (the first match over the sources in
// document order and their notes in stored order), in constant time per id
// once built by one walk over the document: for commands that look up many
// ids. Built for given ids it finds only those (and indexes only them);
// built for the document it finds every note. Valid while no note list of
// the document changes its length or order.
class NoteFinder {
 public:
  explicit NoteFinder(const Document& doc);
  NoteFinder(const Document& doc, std::span<const std::uint64_t> ids);
  std::optional<NotePlace> find(std::uint64_t id) const;

 private:
  std::unordered_map<std::uint64_t, NotePlace> places_;
};

// A pitch snapped to the document's grid under its `pitch_snap` mode, at the
// beat position `beat` (the chord and key there, for the chord mode), in
// cents above MIDI note 0. The floor margin of the chromatic mode is the
// effective `floor_tolerance_cents`. A pitch that is not finite comes back
// as it is.
float snap_pitch(const ProjectState& state, float pitch_cents, double beat,
                 SnapDirection direction);

}  // namespace nv
