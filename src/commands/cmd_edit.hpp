#pragma once
// The edit commands: undo, redo and the undo history; putting chosen aspects
// of notes back to their analysed state; copying notes to a clipboard that
// every project in the process shares and pasting them into any project as a
// new source; and reading notes and a source's analysis as JSON. Their table
// is `cmd_edit::commands` (command_families.hpp).
//
// The note clipboard is the only state shared between projects. It has its
// own lock, taken only while a project's lock is already held and only to
// read or replace the clipboard (order: project, then clipboard).

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_registry.hpp"

namespace nv::cmd_edit {

struct Select {
  std::optional<std::string> select;
};
struct Restore {
  std::optional<std::string> select;
  std::string aspect;
};
struct Paste {
  std::optional<std::uint32_t> track;
  std::int64_t position = 0;
};
struct SourceArg {
  std::optional<std::uint32_t> source;
};

constexpr auto json_record(json::Tag<Select>) {
  return json::record<Select>(
      {.name = "Select", .null_as_empty = true},
      json::field("select", &Select::select, {.description = "Select expression of the notes."}));
}
constexpr auto json_record(json::Tag<Restore>) {
  return json::record<Restore>(
      {.name = "Restore", .null_as_empty = true},
      json::field("select", &Restore::select,
                  {.description = "Select expression of the notes; none: selected."}),
      json::field("aspect", &Restore::aspect,
                  {.presence = json::required, .description = "The aspect to restore."}));
}
constexpr auto json_record(json::Tag<Paste>) {
  return json::record<Paste>(
      {.name = "Paste", .null_as_empty = true},
      json::field("track", &Paste::track,
                  {.description = "Track receiving the notes; none or unknown: a new track."}),
      json::field("position", &Paste::position,
                  {.presence = json::required, .description = "Project position in samples."}));
}
constexpr auto json_record(json::Tag<SourceArg>) {
  return json::record<SourceArg>(
      {.name = "SourceArg", .null_as_empty = true},
      json::field("source", &SourceArg::source,
                  {.description = "Source id; none: the document's first source."}));
}

namespace detail {
// Empties the process-wide note clipboard. Only tests need it: in use, the
// clipboard is only ever replaced.
void clear_note_clipboard();
}  // namespace detail

}  // namespace nv::cmd_edit
