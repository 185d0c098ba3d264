/*
 * Argument records for the tempo editing commands and the result record of the shape command, each
 * paired with a `json_record` overload that ties JSON keys to members. The overloads take a
 * `json::Tag` of the struct, so they must stay in this namespace for argument-dependent lookup to
 * find them. Keys and members are matched by hand: a new member takes no part in the JSON until it
 * gets a field line. The records only carry values; checks such as finite beats or an existing bar
 * are left to the handlers and the model functions they call.
 */
#pragma once
// The Tempo Editor's commands (`cmd_tempo_edit::commands`): shapes drawn over
// a beat selection, copy and paste of per-beat tempi, inserting and removing
// beats, moving the beat grid, importing another project's tempo, and bar
// line edits with compensating time signatures. An optional `source` edits
// that source's file tempo; sample positions stay project samples.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/runtime/command_registry.hpp"
#include "model/document/json_forms.hpp"
#include "model/json/json.hpp"
#include "model/music/tempo_edit.hpp"

namespace nv::cmd_tempo_edit {

// Arguments of the shape tool. The handler refuses beats or a change that are not finite numbers.
struct Shape {
  TempoShape shape = TempoShape::hill;
  double start_beat = 0.0;
  double end_beat = 0.0;
  // Signed, so one shape serves both directions: with `hill`, 10 raises the tempo and -10 makes a
  // valley.
  double delta_bpm = 0.0;
  std::optional<std::uint32_t> source;
};
// The two beats may come in either order, since the copy handler swaps them, and may reach past
// the document, since it clamps them.
struct Range {
  double start_beat = 0.0;
  double end_beat = 0.0;
  std::optional<std::uint32_t> source;
};
struct Paste {
  // The first beat to receive the clipboard; the length comes from the copied segment, so there is
  // no end beat.
  double beat = 0.0;
  std::optional<std::uint32_t> source;
};
// Shared by inserting and removing a beat. Both handlers subtract the target's offset from the
// sample before they use the map.
struct AtSample {
  double sample = 0.0;
  std::optional<std::uint32_t> source;
};
struct Shift {
  // An integer, so the grid can move only by whole beats; negative values give lower beat numbers.
  std::int32_t beats = 0;
  std::optional<std::uint32_t> source;
};
// Like `BarArg` and `MoveLine` it has no `source`, because these commands replace or edit the
// document's own maps.
struct ProjectPath {
  std::string path;
};
// Shared by deleting a time signature change and by keeping a compensating one.
struct BarArg {
  std::int32_t bar = 0;
};
struct MoveLine {
  std::int32_t bar = 0;
  std::int32_t beats = 0;
};

// Every field but `source` is required, so the zeros and `hill` in the struct are initial values,
// not defaults a caller can rely on. Leaving out `source` is allowed and keeps the optional empty.
constexpr auto json_record(json::Tag<Shape>) {
  return json::record<Shape>(
      {.name = "Shape", .null_as_empty = true},
      json::field("shape", &Shape::shape, {.presence = json::required}),
      json::field("start_beat", &Shape::start_beat, {.presence = json::required}),
      json::field("end_beat", &Shape::end_beat, {.presence = json::required}),
      json::field("delta_bpm", &Shape::delta_bpm,
                  {.presence = json::required,
                   .description = "The largest tempo change in BPM; negative for a valley or a "
                                  "slower tempo."}),
      json::field("source", &Shape::source));
}
constexpr auto json_record(json::Tag<Range>) {
  return json::record<Range>(
      {.name = "Range", .null_as_empty = true},
      json::field("start_beat", &Range::start_beat, {.presence = json::required}),
      json::field("end_beat", &Range::end_beat, {.presence = json::required}),
      json::field("source", &Range::source));
}
constexpr auto json_record(json::Tag<Paste>) {
  return json::record<Paste>({.name = "Paste", .null_as_empty = true},
                             json::field("beat", &Paste::beat, {.presence = json::required}),
                             json::field("source", &Paste::source));
}
constexpr auto json_record(json::Tag<AtSample>) {
  return json::record<AtSample>(
      {.name = "AtSample", .null_as_empty = true},
      json::field("sample", &AtSample::sample,
                  {.presence = json::required, .description = "Project sample position."}),
      json::field("source", &AtSample::source));
}
constexpr auto json_record(json::Tag<Shift>) {
  return json::record<Shift>({.name = "Shift", .null_as_empty = true},
                             json::field("beats", &Shift::beats, {.presence = json::required}),
                             json::field("source", &Shift::source));
}
constexpr auto json_record(json::Tag<ProjectPath>) {
  return json::record<ProjectPath>(
      {.name = "ProjectPath", .null_as_empty = true},
      json::field("path", &ProjectPath::path, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<BarArg>) {
  return json::record<BarArg>({.name = "BarArg", .null_as_empty = true},
                              json::field("bar", &BarArg::bar, {.presence = json::required}));
}
// The descriptions fix the sign: bar 5 with beats 1 moves the line that starts bar 5 one beat
// later, and -1 one beat earlier.
constexpr auto json_record(json::Tag<MoveLine>) {
  return json::record<MoveLine>(
      {.name = "MoveLine", .null_as_empty = true},
      json::field("bar", &MoveLine::bar,
                  {.presence = json::required, .description = "The bar whose start line moves."}),
      json::field(
          "beats", &MoveLine::beats,
          {.presence = json::required, .description = "Beats to move it by; positive is later."}));
}

struct ShapeResult {
  std::uint64_t points = 0;
  // Empty when the tempo at the middle is not a finite number, as JSON has no form for NaN or
  // infinity.
  std::optional<double> bpm_at_middle;
};
// `bpm_at_middle` is marked required although the member is optional, so the key belongs to every
// result even when there is no tempo to report.
constexpr auto json_record(json::Tag<ShapeResult>) {
  return json::record<ShapeResult>(
      {.name = "ShapeResult"},
      json::field("points", &ShapeResult::points, {.presence = json::required, .usize = true}),
      json::field("bpm_at_middle", &ShapeResult::bpm_at_middle, {.presence = json::required}));
}

}  // namespace nv::cmd_tempo_edit
