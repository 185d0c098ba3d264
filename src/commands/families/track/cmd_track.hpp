#pragma once
// The track commands: create, rename, delete, duplicate, merge and split
// tracks, set their mix and role fields, reorder and list them (`cmd_track`),
// and make one track the edited one with the others as references
// (`cmd_track_roles`). Notes belong to sources, so a track command moves,
// copies or drops clips; only "track.duplicate" makes new sources and notes
// (copies), and no track command deletes a source or a note.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/document_json.hpp"

namespace nv::cmd_track {

struct New {
  std::optional<std::string> name;
};
struct Rename {
  std::uint32_t track = 0;
  std::string name;
};
struct TrackArg {
  std::uint32_t track = 0;
};
struct Merge {
  std::vector<std::uint32_t> tracks;
};
struct SetTrack {
  std::uint32_t track = 0;
  std::optional<float> gain_db;
  std::optional<float> pan;
  std::optional<bool> muted;
  std::optional<bool> solo;
  std::optional<bool> editable;
  std::optional<float> editing_mix_db;
  std::optional<float> formant_cents;
};
struct Reorder {
  std::uint32_t track = 0;
  std::uint64_t index = 0;
};

constexpr auto json_record(json::Tag<New>) {
  return json::record<New>({.name = "New", .null_as_empty = true},
                           json::field("name", &New::name,
                                       {.description = "Name of the new track; absent or null "
                                                       "names it \"Track <id>\"."}));
}
constexpr auto json_record(json::Tag<Rename>) {
  return json::record<Rename>({.name = "Rename", .null_as_empty = true},
                              json::field("track", &Rename::track, {.presence = json::required}),
                              json::field("name", &Rename::name, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<TrackArg>) {
  return json::record<TrackArg>(
      {.name = "TrackArg", .null_as_empty = true},
      json::field("track", &TrackArg::track, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<Merge>) {
  return json::record<Merge>(
      {.name = "Merge", .null_as_empty = true},
      json::field("tracks", &Merge::tracks,
                  {.presence = json::required,
                   .description = "Ids of the tracks to merge; every clip of the listed tracks "
                                  "moves onto the first listed track."}));
}
constexpr auto json_record(json::Tag<SetTrack>) {
  using S = SetTrack;
  return json::record<S>(
      {.name = "SetTrack", .null_as_empty = true},
      json::field("track", &S::track, {.presence = json::required}),
      json::field("gain_db", &S::gain_db, {.description = "Gain in dB, held to -96 to 24."}),
      json::field("pan", &S::pan, {.description = "Pan, held to -1 to 1."}),
      json::field("muted", &S::muted), json::field("solo", &S::solo),
      json::field("editable", &S::editable),
      json::field("editing_mix_db", &S::editing_mix_db,
                  {.description = "Editing mix fader in dB."}),
      json::field("formant_cents", &S::formant_cents,
                  {.description = "Formant shift in cents, held to -2400 to 2400."}));
}
constexpr auto json_record(json::Tag<Reorder>) {
  return json::record<Reorder>(
      {.name = "Reorder", .null_as_empty = true},
      json::field("track", &Reorder::track, {.presence = json::required}),
      json::field("index", &Reorder::index,
                  {.presence = json::required,
                   .description = "Place in the track list, from 0; at or past the end puts the "
                                  "track last.",
                   .usize = true}));
}

// --- results ---------------------------------------------------------------------

using TrackResult = KeyedResult<"track", std::uint32_t>;
using DeletedResult = KeyedResult<"deleted", std::uint32_t>;
using CreatedResult = KeyedResult<"created", std::vector<std::uint32_t>>;
using OrderResult = KeyedResult<"order", std::vector<std::uint32_t>>;

struct RenameResult {
  std::string name;
  std::uint32_t track = 0;
};
constexpr auto json_record(json::Tag<RenameResult>) {
  return json::record<RenameResult>(
      {.name = "RenameResult"},
      json::field("name", &RenameResult::name, {.presence = json::required}),
      json::field("track", &RenameResult::track, {.presence = json::required}));
}

// The limits "track.set" holds its values to.
inline constexpr float kGainDbMin = -96.0f;
inline constexpr float kGainDbMax = 24.0f;
inline constexpr float kFormantCentsLimit = 2400.0f;

namespace detail {
// "no track {id}".
CommandError no_track(std::uint32_t id);
// The track with the id, or null.
Track* track_by_id(Document& doc, std::uint32_t id);
// The rows of setting, reordering and listing tracks, compiled in
// cmd_track_set.cpp.
CommandRows set_rows();
}  // namespace detail

}  // namespace nv::cmd_track

namespace nv::cmd_track_roles {

struct EditTrack {
  std::uint32_t track = 0;
  bool add = false;
};
constexpr auto json_record(json::Tag<EditTrack>) {
  return json::record<EditTrack>(
      {.name = "EditTrack", .null_as_empty = true},
      json::field("track", &EditTrack::track, {.presence = json::required}),
      json::field("add", &EditTrack::add, {.description = "Keep the other tracks as they are."}));
}

using EditableResult = KeyedResult<"editable", std::vector<std::uint32_t>>;

}  // namespace nv::cmd_track_roles
