#pragma once
// File tempo and tempo assignment: every source may carry a tempo of its own
// (its beats in its own sample positions, the sub-beat regions, the ranges
// assigned freely, whether it was confirmed). The operations the other tempo
// commands and the editor share, the family's argument records and results.
//
// Positions: project sample = file sample + the source's timeline offset.
//
// Thread safety: the caller holds the project state (the dispatcher's lock).
// Building a default file tempo may wait for a source's beat analysis, except
// in `view_tempo_map`, which the editor draws every frame and never waits.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/json/json.hpp"
#include "model/json/named.hpp"
#include "model/music/file_tempo.hpp"
#include "model/music/tempo_map.hpp"

namespace nv {

// The average tempo of a map: over its first and last points when there are
// two or more and the last lies later, else its `bpm`; none when not finite.
std::optional<double> tempo_map_average_bpm(const TempoMap& map);
// The value, or none when it is not finite (answered as null).
std::optional<double> finite_or_none(double v);

// A copy of the source's file tempo, or the default one it would get (its
// analysed beats, else 120 bpm); none for an unknown source. Stores nothing.
std::optional<FileTempo> source_file_tempo_or_default(const ProjectState& state,
                                                      std::uint32_t source);
// The source's own file tempo for changing, created first when it has none;
// "no source {id}" for an unknown source.
std::expected<FileTempo*, CommandError> source_file_tempo_mut(ProjectState& state,
                                                              std::uint32_t source);
// The source the editor's tempo pane follows: the holder of the first
// selected note, else the first source; none without sources.
std::optional<std::uint32_t> current_source_id(const ProjectState& state);
// The tempo map the editor draws: with `use_file_tempo`, the current source's
// file tempo placed on the timeline, else the project tempo map. It never
// waits for a beat analysis: a source without a stored file tempo whose beats
// are still being analysed shows the 120 bpm default until they arrive.
TempoMap view_tempo_map(const ProjectState& state, bool use_file_tempo);

// The map a tempo command with an optional `source` works on: that source's
// file tempo map (created when absent) or the project tempo map, and the
// offset that turns project samples into the map's samples.
struct TempoTarget {
  TempoMap* map = nullptr;
  FileTempo* file = nullptr;  // null for the project tempo map
  double offset = 0.0;
};
std::expected<TempoTarget, CommandError> tempo_target(ProjectState& state,
                                                      std::optional<std::uint32_t> source);

}  // namespace nv

namespace nv::cmd_tempo_assign {

// What a region command does at its sample position.
enum class RegionAction : std::uint8_t { add, remove, subdivision };
constexpr auto json_enum(json::Tag<RegionAction>) {
  return json::enumeration<RegionAction>({.name = "RegionAction"},
                                         json::variant("add", RegionAction::add),
                                         json::variant("remove", RegionAction::remove),
                                         json::variant("subdivision", RegionAction::subdivision));
}
struct Region {
  std::uint32_t source = 0;
  json::Named<RegionAction> action;
  double sample = 0.0;
  std::optional<std::uint32_t> subdivision;
};
struct SourceArg {
  std::uint32_t source = 0;
};
// The tempo choices a host's musical context offers for a source's file tempo.
enum class AraTempoOption : std::uint8_t {
  confirm_file,
  assign_file,
  apply_project,
  apply_constant
};
constexpr auto json_enum(json::Tag<AraTempoOption>) {
  return json::enumeration<AraTempoOption>(
      {.name = "AraTempoOption"}, json::variant("confirm_file", AraTempoOption::confirm_file),
      json::variant("assign_file", AraTempoOption::assign_file),
      json::variant("apply_project", AraTempoOption::apply_project),
      json::variant("apply_constant", AraTempoOption::apply_constant));
}
struct AraOption {
  std::uint32_t source = 0;
  json::Named<AraTempoOption> option;
};

constexpr auto json_record(json::Tag<Region>) {
  return json::record<Region>(
      {.name = "Region", .null_as_empty = true},
      json::field("source", &Region::source, {.presence = json::required}),
      json::field("action", &Region::action,
                  {.presence = json::required,
                   .description = "Add or remove a region boundary, or set a region's "
                                  "subdivision."}),
      json::field("sample", &Region::sample,
                  {.presence = json::required,
                   .description = "Project sample position of the boundary, or of any point inside "
                                  "the region for `subdivision`."}),
      json::field("subdivision", &Region::subdivision,
                  {.description = "Sub beats per quarter note (1 to 32) for `subdivision`."}));
}
constexpr auto json_record(json::Tag<SourceArg>) {
  return json::record<SourceArg>(
      {.name = "SourceArg", .null_as_empty = true},
      json::field("source", &SourceArg::source, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<AraOption>) {
  return json::record<AraOption>(
      {.name = "AraOption", .null_as_empty = true},
      json::field("source", &AraOption::source, {.presence = json::required}),
      json::field("option", &AraOption::option,
                  {.presence = json::required, .description = "The tempo choice to take."}));
}

struct AraOptionResult {
  std::optional<double> song_bpm;
  std::optional<double> file_bpm;
};
constexpr auto json_record(json::Tag<AraOptionResult>) {
  return json::record<AraOptionResult>(
      {.name = "AraOptionResult"},
      json::field("song_bpm", &AraOptionResult::song_bpm, {.presence = json::required}),
      json::field("file_bpm", &AraOptionResult::file_bpm, {.presence = json::required}));
}

}  // namespace nv::cmd_tempo_assign
