#pragma once
// Select expressions: short texts that name a set of notes, such as
// "selected", "ids:12,15", "pitch:C4 and muted" or "range:1.5s-3s". Terms are
// joined by " and "; a note is named when it matches every term. Notes come
// out in timeline order (source offset plus unedited start, then source id).
//
// Pure reads of the document; safe wherever the caller may read the project.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/command_error.hpp"
#include "commands/runtime/project_state.hpp"

namespace nv {

enum class SelectTermKind : std::uint8_t {
  selected,
  all,
  ids,
  time_range,
  index,
  pitch,
  on_track,
  of_source,
  muted,
  edited,
};

struct SelectTerm {
  SelectTermKind kind = SelectTermKind::all;
  std::vector<std::uint64_t> numbers;  // ids or positions
  double from = 0.0;                   // time range bounds
  double to = 0.0;
  bool seconds = false;      // the bounds are seconds, not timeline samples
  std::int32_t midi = 0;     // pitch
  std::uint32_t number = 0;  // track or source id
};

// Every term, or `InvalidArguments` "bad selector clause '<term>'" for the
// first bad one from the left.
std::expected<std::vector<SelectTerm>, CommandError> parse_select(std::string_view text);

// The ids the text names, in timeline order. An empty list is a valid answer.
std::expected<std::vector<std::uint64_t>, CommandError> resolve_select(const ProjectState& state,
                                                                       std::string_view text);

// Every note of the document as (source id, note) in timeline order.
struct TimelineNote {
  std::uint32_t source = 0;
  const Note* note = nullptr;
};
std::vector<TimelineNote> notes_in_timeline_order(const Document& doc);

}  // namespace nv
