#pragma once
// The note timing commands: moving notes and their edges, the Time Tool's
// handle between a note and the next, time handles inside a note, attack
// speed and snapping note starts to the time grid. Their table is
// `cmd_time::commands` (command_families.hpp); the commands are named
// "note.*" like the other note commands.
//
// Timing is never applied to audio here: the commands write the notes' time
// edits (start and end deltas, time handles, attack speed), which rendering
// applies. Sample deltas from callers may be any 64-bit value; every sum
// saturates.
//
// Every function here needs the project held exclusively by the caller.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/families/note/cmd_note.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_time {

// --- argument records ---------------------------------------------------------------

struct Delta {
  std::optional<std::string> select;
  std::optional<std::int64_t> samples;
  std::optional<double> seconds;
  std::optional<double> beats;
};
// The edge of a note that note.stretch moves.
enum class NoteEdge : std::uint8_t { start, end };
constexpr auto json_enum(json::Tag<NoteEdge>) {
  return json::enumeration<NoteEdge>({.name = "NoteEdge"}, json::variant("start", NoteEdge::start),
                                     json::variant("end", NoteEdge::end));
}
struct Stretch {
  std::optional<std::string> select;
  json::Named<NoteEdge> edge;
  std::optional<std::int64_t> samples;
  std::optional<double> seconds;
  std::optional<double> factor;
};
struct Handle {
  std::uint64_t note = 0;
  std::int64_t position = 0;
  std::int64_t samples = 0;
  std::optional<double> seconds;
};
struct Attack {
  std::optional<std::string> select;
  float value = 0.0f;
};
struct QuantizeOne {
  std::optional<std::string> select;
  double intensity_pct = 100.0;
};

constexpr auto json_record(json::Tag<Delta>) {
  return json::record<Delta>(
      {.name = "Delta", .null_as_empty = true},
      json::field("select", &Delta::select, {.description = cmd_note::kSelectHelp}),
      json::field("samples", &Delta::samples), json::field("seconds", &Delta::seconds),
      json::field("beats", &Delta::beats));
}
constexpr auto json_record(json::Tag<Stretch>) {
  return json::record<Stretch>(
      {.name = "Stretch", .null_as_empty = true},
      json::field("select", &Stretch::select, {.description = cmd_note::kSelectHelp}),
      json::field("edge", &Stretch::edge,
                  {.presence = json::required, .description = "The edge that moves."}),
      json::field("samples", &Stretch::samples), json::field("seconds", &Stretch::seconds),
      json::field("factor", &Stretch::factor,
                  {.description = "Scale the note length by this factor instead of a delta (end "
                                  "edge only)."}));
}
constexpr auto json_record(json::Tag<Handle>) {
  return json::record<Handle>(
      {.name = "Handle", .null_as_empty = true},
      json::field("note", &Handle::note, {.presence = json::required}),
      json::field(
          "position", &Handle::position,
          {.presence = json::required, .description = "Source sample position inside the note."}),
      json::field("samples", &Handle::samples, {.description = "Output delta in samples."}),
      json::field("seconds", &Handle::seconds));
}
constexpr auto json_record(json::Tag<Attack>) {
  return json::record<Attack>(
      {.name = "Attack", .null_as_empty = true},
      json::field("select", &Attack::select, {.description = cmd_note::kSelectHelp}),
      json::field("value", &Attack::value, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<QuantizeOne>) {
  return json::record<QuantizeOne>(
      {.name = "QuantizeOne", .null_as_empty = true},
      json::field("select", &QuantizeOne::select, {.description = cmd_note::kSelectHelp}),
      json::field("intensity_pct", &QuantizeOne::intensity_pct,
                  {.description = "Quantize strength in percent (100 snaps fully)."}));
}

// --- results ------------------------------------------------------------------------

// "note.move_handle": the notes, and how far the largest requested handle
// move was held back to leave the next note's region its minimum, in seconds.
struct HandleMoved {
  std::vector<std::uint64_t> changed;
  double clamped_seconds = 0.0;
};
constexpr auto json_record(json::Tag<HandleMoved>) {
  using R = HandleMoved;
  return json::record<R>(
      {.name = "HandleMoved"}, json::field("changed", &R::changed, {.presence = json::required}),
      json::field("clamped_seconds", &R::clamped_seconds, {.presence = json::required}));
}

// --- shared timing work -------------------------------------------------------------

// The delta of a `Delta` record in samples: `samples`, else `seconds` at the
// project rate, else `beats` counted through the tempo map from the timeline
// position `from`; `InvalidArguments` "give samples, seconds or beats" when
// none is given.
std::expected<std::int64_t, CommandError> delta_samples(const ProjectState& state,
                                                        const Delta& delta, double from);

// Moves edges of notes by sample deltas: the start of a note takes the end of
// a touching note before it along, the end takes the start of a touching
// note after it, the note is marked manual, and then its source is cleaned
// up: every note at least one millisecond long and none starting before the
// note before it ends. Touching is judged on the analysed spans.
//
// One mover serves a whole command: the first move in a source cleans the
// whole source, skipping the chunks an earlier walk found clean and nobody
// wrote since (the step across each chunk boundary always runs); later ones
// only the stretch around the notes they changed. Either gives the same notes
// as cleaning the whole source every time. Valid while no note list changes
// its length or order.
class EdgeMover {
 public:
  // Moves the notes of `ids` (others are not found).
  EdgeMover(Document& doc, std::span<const std::uint64_t> ids);
  // False when no note has the id (nothing changes then).
  bool move(std::uint64_t id, std::int64_t delta, bool move_start, bool move_end);
  // The clean-up after a caller changed notes `first` to `last` (indices in
  // the list of source `source`, the document's index) itself.
  void clean_up(std::size_t source, std::size_t first, std::size_t last);
  std::optional<NotePlace> find(std::uint64_t id) const { return finder_.find(id); }

 private:
  Document& doc_;
  NoteFinder finder_;
  std::vector<bool> clean_;  // per source: cleaned once during this command
};

// One edge move with its clean-up.
void move_note_edges(Document& doc, std::uint64_t id, std::int64_t delta, bool move_start,
                     bool move_end);

// The timeline position `position` snapped to `unit_beats` beats, or to the
// document's time grid when no unit is given (off leaves it as it is;
// seconds snaps to whole steps without the tempo map). Not rounded to whole
// samples. A grid whose step is 0 (a seconds grid of 0 s, a note value
// "1/0", a bar of no beats) is `InvalidArguments`, as is a non-finite unit.
std::expected<double, CommandError> snap_to_time_grid(const ProjectState& state, double position,
                                                      std::optional<double> unit_beats);

namespace detail {
// Timeline offsets of the sources by document index, each found once.
class SourceOffsets {
 public:
  explicit SourceOffsets(const Document& doc) : doc_(doc), offsets_(doc.sources.size()) {}
  std::int64_t operator()(std::size_t source) {
    auto& o = offsets_[source];
    if (!o) o = source_timeline_offset(doc_, doc_.sources[source].id);
    return *o;
  }

 private:
  const Document& doc_;
  std::vector<std::optional<std::int64_t>> offsets_;
};

// The rows of time handles, attack speed and the time quantize, compiled in
// cmd_time_handles.cpp.
CommandRows handle_rows();
}  // namespace detail

}  // namespace nv::cmd_time
