#pragma once
// The selection commands: which notes of the project are selected. They
// change only the document's selection and the selection before it, never a
// note, and take no undo snapshot. Their table is `cmd_selection::commands`
// (command_families.hpp); every one answers the whole new selection.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"

namespace nv::cmd_selection {

struct Sel {
  std::string select;
};
struct Lasso {
  double start = 0.0;
  double end = 0.0;
  float pitch_low = 0.0f;
  float pitch_high = 0.0f;
  bool add = false;
};

constexpr auto json_record(json::Tag<Sel>) {
  return json::record<Sel>({.name = "Sel", .null_as_empty = true},
                           json::field("select", &Sel::select,
                                       {.presence = json::required,
                                        .description = "Select expression naming the notes."}));
}
constexpr auto json_record(json::Tag<Lasso>) {
  constexpr json::FieldOptions req{.presence = json::required};
  return json::record<Lasso>(
      {.name = "Lasso",
       .null_as_empty = true,
       .description = "A rectangle of time (project samples) and pitch (cents above MIDI 0)."},
      json::field("start", &Lasso::start, req), json::field("end", &Lasso::end, req),
      json::field("pitch_low", &Lasso::pitch_low, req),
      json::field("pitch_high", &Lasso::pitch_high, req),
      json::field("add", &Lasso::add,
                  {.description = "Keep the current selection and add to it."}));
}

// {"selection": [id, ...]}: the whole selection after the command.
using SelectionResult = KeyedResult<"selection", std::vector<std::uint64_t>>;

// Installs `ids` as the selection, unchanged (order kept, nothing removed);
// the selection before becomes the last selection.
SelectionResult replace_selection(ProjectState& state, std::vector<std::uint64_t> ids);

}  // namespace nv::cmd_selection
