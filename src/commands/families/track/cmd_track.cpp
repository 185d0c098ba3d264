/*
 * Edits the document's track list by moving, copying or dropping clips, and publishes the edits as
 * a command table. A handler finds its tracks by id, changes the document in place and returns the
 * ids it touched or made. New ids come from counters in the document that only count up here, so a
 * deleted track's id is not handed out again. Track pointers point into the document's vector, so
 * adding or erasing tracks must wait until such a pointer is no longer needed.
 */
#include "commands/families/track/cmd_track.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "commands/families/command_families.hpp"

namespace nv::cmd_track {

namespace {

using detail::no_track;
using detail::track_by_id;

// Overload of the imported `no_track(id)` for the commands whose message leaves the id out.
CommandError no_track() {
  return CommandError::invalid_arguments("no track");
}

// Everything but the id and name keeps the defaults of `Track`.
Track new_track(std::uint32_t id, std::string name) {
  Track t;
  t.id = id;
  t.name = std::move(name);
  return t;
}

// A new track's fields taken from `from`, its clips and name its own.
Track track_like(const Track& from, std::uint32_t id, std::string name, std::vector<Clip> clips) {
  // Copying the whole track first means that a field added to `Track` later is carried over
  // without a change here.
  Track t = from;
  t.id = id;
  t.name = std::move(name);
  t.clips = std::move(clips);
  return t;
}

CommandOutcome<TrackResult> handle_track_new(ProjectState& state, New args) {
  Document& doc = state.document;
  // The same number serves as id and default name: with the counter at 7 the track gets id 7 and
  // the name "Track 7", and the counter moves to 8. A given name is used even when it is empty.
  const std::uint32_t id = doc.next_track_id++;
  doc.tracks.push_back(
      new_track(id, args.name ? std::move(*args.name) : "Track " + std::to_string(id)));
  return TrackResult{id};
}

CommandOutcome<RenameResult> handle_track_rename(ProjectState& state, Rename args) {
  Track* t = track_by_id(state.document, args.track);
  if (!t) return std::unexpected(no_track(args.track));
  // Copied, not moved, because the result on the next line still needs the name.
  t->name = args.name;
  return RenameResult{std::move(args.name), args.track};
}

CommandOutcome<DeletedResult> handle_track_delete(ProjectState& state, TrackArg args) {
  std::vector<Track>& tracks = state.document.tracks;
  // The erase count doubles as the existence check, so no separate lookup is needed. The track's
  // clips go with it, while their sources stay in the document.
  const auto removed = std::erase_if(tracks, [&](const Track& t) { return t.id == args.track; });
  if (removed == 0) return std::unexpected(no_track(args.track));
  return DeletedResult{args.track};
}

CommandOutcome<TrackResult> handle_track_duplicate(ProjectState& state, TrackArg args) {
  Document& doc = state.document;
  const Track* original = track_by_id(doc, args.track);
  if (!original) return std::unexpected(no_track());
  // All work happens on this detached copy, which joins the track list only at the end.
  Track copy = *original;
  copy.id = doc.next_track_id++;
  copy.name += " copy";
  // Each clip gets a source of its own, even when two share one: two clips on source 4, with the
  // source counter at 9, end up on sources 9 and 10.
  for (Clip& clip : copy.clips) {
    // Looked up again for every clip, because the `push_back` at the end of the previous pass may
    // have moved the sources in memory.
    const Source* source = find_source(doc, clip.source);
    if (!source) continue;  // the clip keeps pointing at the missing id
    Source dup = *source;
    dup.id = doc.next_source_id++;
    // Commands address notes by id alone, so the copies need ids of their own to be told apart
    // from the originals.
    for (Note& n : dup.notes) n.id = doc.next_note_id++;
    // Registers the original's audio under the new source id as well; without audio no entry is
    // made.
    if (auto audio = shared_source_audio(state, source->id)) state.source_audio[dup.id] = audio;
    clip.source = dup.id;
    doc.sources.push_back(std::move(dup));  // `source` is not used past this point
  }
  const std::uint32_t id = copy.id;
  doc.tracks.push_back(std::move(copy));
  return TrackResult{id};
}

// The first id is the target and the others are emptied into it: 3, 5, 5, 8 merges tracks 5 and 8
// into 3, the set dropping the repeated 5. Ids that match no track are ignored, except the
// target's. A single id merges nothing and still succeeds.
CommandOutcome<TrackResult> handle_track_merge(ProjectState& state, Merge args) {
  if (args.tracks.empty()) return std::unexpected(CommandError::invalid_arguments("give tracks"));
  std::vector<Track>& tracks = state.document.tracks;
  const std::uint32_t target = args.tracks.front();
  const std::set<std::uint32_t> merged(args.tracks.begin() + 1, args.tracks.end());
  // The target named again among the merged tracks would merge it into
  // itself and then have nothing to merge into.
  if (merged.contains(target)) return std::unexpected(no_track(target));
  // Clips are gathered in track list order, not in the order the ids were given. Nothing in the
  // document has changed yet, so an unknown target can still be refused cleanly.
  std::vector<Clip> gathered;
  for (const Track& t : tracks)
    if (merged.contains(t.id)) gathered.insert(gathered.end(), t.clips.begin(), t.clips.end());
  Track* into = track_by_id(state.document, target);
  if (!into) return std::unexpected(no_track(target));
  // Must come before the erase, which shifts later tracks down and would leave `into` pointing at
  // a different one.
  into->clips.insert(into->clips.end(), gathered.begin(), gathered.end());
  std::erase_if(tracks, [&](const Track& t) { return merged.contains(t.id); });
  return TrackResult{target};
}

CommandOutcome<CreatedResult> handle_track_split_by_source(ProjectState& state, TrackArg args) {
  Document& doc = state.document;
  Track* split = track_by_id(doc, args.track);
  if (!split) return std::unexpected(no_track());
  // Distinct sources in order of first appearance; the first one stays on the original track.
  // Clips on sources 4, 7, 4, 9 leave both clips of 4 in place and make new tracks for 7 and 9.
  // With one source or none, the command succeeds with an empty list.
  std::vector<std::uint32_t> sources;
  for (const Clip& c : split->clips)
    if (std::find(sources.begin(), sources.end(), c.source) == sources.end())
      sources.push_back(c.source);
  // New tracks wait here until the loop is done, since growing `doc.tracks` earlier could
  // reallocate it and leave `split` dangling.
  std::vector<Track> made;
  for (std::size_t i = 1; i < sources.size(); ++i) {
    std::vector<Clip> clips;
    // The predicate also collects: it sees each clip once, copying the matching ones just before
    // they are removed.
    std::erase_if(split->clips, [&](const Clip& c) {
      if (c.source != sources[i]) return false;
      clips.push_back(c);
      return true;
    });
    const Source* source = find_source(doc, sources[i]);
    // The new track takes the mix and role fields of the split track and the source's name, or an
    // empty name when the source is not found.
    made.push_back(track_like(*split, doc.next_track_id++, source ? source->name : std::string(),
                              std::move(clips)));
  }
  CreatedResult created;
  for (Track& t : made) {
    created.value.push_back(t.id);
    doc.tracks.push_back(std::move(t));
  }
  return created;
}

CommandOutcome<TrackResult> handle_track_split_by_selection(ProjectState& state) {
  Document& doc = state.document;
  // Selected notes only pick out sources. All clips of those sources move, including clips whose
  // own notes are not selected; ids that no longer name a note are skipped.
  std::set<std::uint32_t> sources;
  for (const std::uint64_t id : doc.selection)
    if (auto found = find_note_with_source(doc, id)) sources.insert(found->source);
  if (sources.empty()) return std::unexpected(CommandError::failed("nothing selected"));
  std::vector<Clip> gathered;
  // Collects from every track, in list order. A track left without clips stays in the list.
  for (Track& t : doc.tracks)
    std::erase_if(t.clips, [&](const Clip& c) {
      if (!sources.contains(c.source)) return false;
      gathered.push_back(c);
      return true;
    });
  // The id is taken only after the selection check, so a refused split uses up no number. The new
  // track starts from default settings, as its clips may come from several tracks.
  const std::uint32_t id = doc.next_track_id++;
  Track t = new_track(id, "Track " + std::to_string(id));
  t.clips = std::move(gathered);
  doc.tracks.push_back(std::move(t));
  return TrackResult{id};
}

}  // namespace

namespace detail {

CommandError no_track(std::uint32_t id) {
  return CommandError::invalid_arguments("no track " + std::to_string(id));
}

// The pointer reaches into `doc.tracks` and holds only until tracks are added, erased or
// reordered.
Track* track_by_id(Document& doc, std::uint32_t id) {
  const auto it = std::find_if(doc.tracks.begin(), doc.tracks.end(),
                               [&](const Track& t) { return t.id == id; });
  return it == doc.tracks.end() ? nullptr : &*it;
}

}  // namespace detail

// Holds the rows of this file only; `detail::set_rows()` returns the setting, reordering and
// listing ones as a separate table.
CommandRows commands() {
  static constexpr CommandSpec own[] = {
      make_command<&handle_track_new>("track.new", "New Track.", Effect::document),
      make_command<&handle_track_rename>("track.rename", "Rename a track.", Effect::document),
      make_command<&handle_track_delete>(
          "track.delete", "Delete Track (its sources stay in the document until saved).",
          Effect::document),
      make_command<&handle_track_duplicate>(
          "track.duplicate",
          "Duplicate Track (the clips and their sources are copied, with fresh note ids).",
          Effect::document),
      make_command<&handle_track_merge>(
          "track.merge", "Merge Tracks: move every clip of the listed tracks onto the first.",
          Effect::document),
      make_command<&handle_track_split_by_source>(
          "track.split_by_source", "Split Track by Source Files: one track per source.",
          Effect::document),
      make_command<&handle_track_split_by_selection>(
          "track.split_by_selection",
          "Split Track by Selection: move the clips of the selected notes' sources to a new "
          "track.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_track
