/*
 * Defines the records that carry arguments into the view family's handlers and results back out,
 * each paired with a constexpr json_record overload that maps its members to JSON keys. A handler
 * takes the project state and one argument record, changes the state, and answers with a result
 * record or a KeyedResult alias. Limits that no single field can express, such as the order of two
 * ends, are checked in the handlers. The units keep their handlers in unnamed namespaces and
 * expose them through the row functions in `detail`.
 */
#pragma once
// The view, transport, options and host commands: how a project is shown and
// played rather than what it contains. Their table `cmd_view::commands`
// (command_families.hpp) registers twenty commands; the argument records are
// here, each described once for the decoder and the published schema.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "commands/runtime/view_state_json.hpp"

namespace nv::cmd_view {

// The master volume's range, in dB.
inline constexpr double kMasterDbMin = -96.0;
// Shared by the TransportSet record and by the clamp in handle_transport_set, so the range
// described and the range stored stay the same.
inline constexpr double kMasterDbMax = 12.0;
// The undo levels a project may keep.
inline constexpr double kMinUndoLevels = 1;
inline constexpr double kMaxUndoLevels = 100;

// zoom_view applies these in a fixed order: the selection fit first, then the time factor, then
// the pitch factor, so the factors scale the fitted view. A factor above 1 zooms in: a length of
// 1000 with time_factor 2 becomes 500, and the start moves by 250 to hold the centre.
struct Zoom {
  std::optional<double> time_factor;
  std::optional<double> pitch_factor;
  bool to_selection = false;
};
// Both are amounts to add, not positions, so an axis left at 0 gets no movement of its own. The
// handler still brings the pitch back within the keyboard.
struct Scroll {
  double samples = 0.0;
  double cents = 0.0;
};
struct SetTool {
  Tool tool = Tool::main;
};
// The value stays raw JSON because its type depends on the key. handle_view_set_option puts it
// into the encoded view state and decodes the whole again, so a value of the wrong form shows up
// as a decode error and the old view is kept.
struct SetOption {
  std::string name;
  json::Value value;
};
// Plain text at this stage; parse_grid decides whether it names a grid, so a bad text fails in the
// handler.
struct Grid {
  std::string grid;
};
// Signed, so a negative position can arrive here; handle_transport_locate raises it to 0.
struct Locate {
  std::int64_t position = 0;
};
// The two ends count only as a pair, while `on` stands alone: sending just `on` switches the cycle
// and leaves the locators as they are.
struct Cycle {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::optional<bool> on;
};
// Also a pair, but unlike in Cycle, leaving an end out has an effect: the handler then clears the
// stored punch range.
struct Record {
  std::optional<std::int64_t> punch_start;
  std::optional<std::int64_t> punch_end;
};
// Optional, so that "not given" differs from "off": an absent metronome leaves the switch alone,
// while false turns it off.
struct TransportSet {
  std::optional<bool> metronome;
  std::optional<float> master_db;
  std::optional<bool> auto_stretch;
};
struct OnOff {
  bool on = false;
};
struct EditingMix {
  float value = 0.0f;
};
struct TransferPath {
  std::optional<std::string> path;
};
struct UndoLevels {
  std::uint64_t levels = 100;  // required; the default of a new project
};

constexpr auto json_record(json::Tag<Zoom>) {
  return json::record<Zoom>(
      {.name = "Zoom", .null_as_empty = true},
      json::field("time_factor", &Zoom::time_factor,
                  {.description = "Divides the visible time span, around the view's centre."}),
      json::field("pitch_factor", &Zoom::pitch_factor,
                  {.description = "Divides the visible pitch span, around the view's centre."}),
      json::field("to_selection", &Zoom::to_selection,
                  {.description = "Fit the view to the selected notes first."}));
}
constexpr auto json_record(json::Tag<Scroll>) {
  return json::record<Scroll>(
      {.name = "Scroll", .null_as_empty = true},
      json::field("samples", &Scroll::samples, {.description = "Samples added to the view start."}),
      json::field("cents", &Scroll::cents,
                  {.description = "Cents added to the lowest visible pitch."}));
}
constexpr auto json_record(json::Tag<SetTool>) {
  return json::record<SetTool>({.name = "SetTool", .null_as_empty = true},
                               json::field("tool", &SetTool::tool, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<SetOption>) {
  return json::record<SetOption>(
      {.name = "SetOption", .null_as_empty = true},
      json::field("name", &SetOption::name,
                  {.presence = json::required, .description = "A key of the view state."}),
      json::field("value", &SetOption::value,
                  {.presence = json::required,
                   .description = "The option's new value, in the form the key takes."}));
}
constexpr auto json_record(json::Tag<Grid>) {
  return json::record<Grid>(
      {.name = "Grid", .null_as_empty = true},
      json::field("grid", &Grid::grid,
                  {.presence = json::required,
                   .description = "off, bar, auto, seconds:<s>, or a note division such as 1/4 "
                                  "or 1/8T."}));
}
constexpr auto json_record(json::Tag<Locate>) {
  return json::record<Locate>(
      {.name = "Locate", .null_as_empty = true},
      json::field("position", &Locate::position,
                  {.presence = json::required, .description = "Project sample position."}));
}
// No field is marked required, since a call may set the range, the switch or both. The order of
// the two ends is checked in handle_transport_set_cycle.
constexpr auto json_record(json::Tag<Cycle>) {
  return json::record<Cycle>({.name = "Cycle", .null_as_empty = true},
                             json::field("start", &Cycle::start), json::field("end", &Cycle::end),
                             json::field("on", &Cycle::on));
}
constexpr auto json_record(json::Tag<Record>) {
  return json::record<Record>({.name = "Record", .null_as_empty = true},
                              json::field("punch_start", &Record::punch_start),
                              json::field("punch_end", &Record::punch_end));
}
// The minimum and maximum here come with the `document` policy; the limit on the stored volume is
// the clamp in handle_transport_set.
constexpr auto json_record(json::Tag<TransportSet>) {
  return json::record<TransportSet>({.name = "TransportSet", .null_as_empty = true},
                                    json::field("metronome", &TransportSet::metronome),
                                    json::field("master_db", &TransportSet::master_db,
                                                {.description = "Master volume in dB.",
                                                 .minimum = kMasterDbMin,
                                                 .maximum = kMasterDbMax,
                                                 .out_of_range = json::OutOfRange::document}),
                                    json::field("auto_stretch", &TransportSet::auto_stretch));
}
constexpr auto json_record(json::Tag<OnOff>) {
  return json::record<OnOff>({.name = "OnOff", .null_as_empty = true},
                             json::field("on", &OnOff::on, {.presence = json::required}));
}
// This field uses the `clamp` policy for values outside -1 to 1, where master_db and levels use
// `document`.
constexpr auto json_record(json::Tag<EditingMix>) {
  return json::record<EditingMix>({.name = "EditingMix", .null_as_empty = true},
                                  json::field("value", &EditingMix::value,
                                              {.presence = json::required,
                                               .description = "The Editing Mix fader.",
                                               .minimum = -1,
                                               .maximum = 1,
                                               .out_of_range = json::OutOfRange::clamp}));
}
constexpr auto json_record(json::Tag<TransferPath>) {
  return json::record<TransferPath>(
      {.name = "TransferPath", .null_as_empty = true},
      json::field("path", &TransferPath::path,
                  {.description = "Folder for transfer takes; none uses the default folder."}));
}
constexpr auto json_record(json::Tag<UndoLevels>) {
  return json::record<UndoLevels>({.name = "UndoLevels", .null_as_empty = true},
                                  json::field("levels", &UndoLevels::levels,
                                              {.presence = json::required,
                                               .description = "Maximum undo steps.",
                                               .usize = true,
                                               .minimum = kMinUndoLevels,
                                               .maximum = kMaxUndoLevels,
                                               .out_of_range = json::OutOfRange::document}));
}

// --- results ----------------------------------------------------------------------

// "view.scroll": where the view now starts.
struct ScrollResult {
  // May be negative, as scrolling sets no lower limit on the start; it is only kept from reaching
  // infinity.
  double start = 0.0;
  // The value after limiting, so it can differ from the old pitch plus the cents asked for. With a
  // pitch_range of 2800 it ends between 0 and 10000.
  double pitch_low = 0.0;
};
// "transport.play": playing, from the playhead.
struct PlayResult {
  bool playing = true;
  // The playhead as stored when play was called; playing does not move it first.
  std::int64_t position = 0;
};
// "transport.set_cycle": the cycle switch and the locators (null when unset).
struct CycleResult {
  bool cycle = false;
  std::optional<SampleSpan> locators;
};

constexpr auto json_record(json::Tag<ScrollResult>) {
  return json::record<ScrollResult>(
      {.name = "ScrollResult"},
      json::field("start", &ScrollResult::start,
                  {.presence = json::required, .description = "First project sample shown."}),
      json::field("pitch_low", &ScrollResult::pitch_low,
                  {.presence = json::required, .description = "Lowest pitch shown, cents."}));
}
constexpr auto json_record(json::Tag<PlayResult>) {
  return json::record<PlayResult>(
      {.name = "PlayResult"},
      json::field("playing", &PlayResult::playing, {.presence = json::required}),
      json::field("position", &PlayResult::position,
                  {.presence = json::required, .description = "Playhead, project samples."}));
}
// Both keys are required and `locators` has no omit_when, unlike `selection` in HostSelectResult,
// which is left out when empty.
constexpr auto json_record(json::Tag<CycleResult>) {
  return json::record<CycleResult>(
      {.name = "CycleResult"},
      json::field("cycle", &CycleResult::cycle, {.presence = json::required}),
      json::field("locators", &CycleResult::locators, {.presence = json::required}));
}

using ToolResult = KeyedResult<"tool", Tool>;
using OkResult = KeyedResult<"ok", bool>;
using GridResult = KeyedResult<"grid", std::string>;
using PlayingResult = KeyedResult<"playing", bool>;
using PositionResult = KeyedResult<"position", std::int64_t>;
using RecordingResult = KeyedResult<"recording", bool>;
using AssignmentModeResult = KeyedResult<"assignment_mode", bool>;
using CompareResult = KeyedResult<"compare", bool>;
using MonitorResult = KeyedResult<"monitor", bool>;
using ReplaceRangesResult = KeyedResult<"show_replace_ranges", bool>;
using EditingMixResult = KeyedResult<"editing_mix", float>;
using TransferPathResult = KeyedResult<"transfer_path", std::optional<std::string>>;
using UndoLevelsResult = KeyedResult<"undo_levels", std::uint64_t>;

namespace detail {
// The rows of the family's other units, each compiled apart: the Time Grid
// (cmd_view_grid.cpp), the host selection (cmd_host_select.cpp), play, stop
// and locate (cmd_transport.cpp), the cycle and recording
// (cmd_transport_set.cpp), the transport's switches
// (cmd_transport_switches.cpp), the options (cmd_options.cpp) and the
// preferences (cmd_options_prefs.cpp).
CommandRows view_grid_rows();
// Each of these must be defined in nv::cmd_view::detail with this exact signature, or the link
// fails.
CommandRows host_rows();
CommandRows transport_rows();
CommandRows transport_setting_rows();
CommandRows transport_switch_rows();
CommandRows options_rows();
CommandRows preference_rows();
}  // namespace detail

// The handler of "view.zoom"; "host.select" zooms through it too.
CommandOutcome<ViewState> zoom_view(ProjectState& state, Zoom args);

}  // namespace nv::cmd_view
