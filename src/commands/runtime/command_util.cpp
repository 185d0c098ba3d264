#include "commands/runtime/command_util.hpp"

#include <cmath>
#include <limits>

namespace nv {

ChangedNotes changed_notes_result(std::span<const std::uint64_t> ids) {
  return ChangedNotes{{ids.begin(), ids.end()}};
}

CommandError command_error_from_io(const Error& e) {
  return CommandError::failed(e.message);
}
CommandError command_error_from_io(const std::error_code& e) {
  return CommandError::failed(e.message());
}
CommandError command_error_from_io(const ProjectError& e) {
  return CommandError::failed(to_string(e));
}
CommandError command_error_from_io(const AudioError& e) {
  return CommandError::failed(to_string(e));
}

CommandError command_error_from_json(const json::JsonError& e) {
  return CommandError::invalid_arguments(e.text());
}

bool note_is_active(const Note& note) {
  const bool on = note.edits.assignment.activated.value_or(note.kind == NoteKind::active);
  return on && !note.edits.muted;
}

std::int32_t nearest_i32(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::int64_t nearest_i64(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // 2^63 is exactly representable; anything at or above it saturates.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int32_t rounded_edited_pitch(const Note& note) {
  const float edited = note.analysed.centre_cents + note.edits.pitch_offset_cents;
  return nearest_i32(static_cast<double>(edited) / 100.0);
}

}  // namespace nv
