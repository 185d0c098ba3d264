/*
 * Stateless helpers for command handlers: they turn lower-level errors into command errors, look
 * up sources, judge and round note values, and draw normally distributed numbers. Rounding
 * saturates instead of overflowing, and the random draw advances a state its caller owns, so equal
 * states give equal sequences.
 */
#include "commands/runtime/command_util.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "commands/runtime/project_state.hpp"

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
  // An activation edit overrides the note's kind, and a mute overrides both.
  const bool on = note.edits.assignment.activated.value_or(note.kind == NoteKind::active);
  return on && !note.edits.muted;
}

std::int32_t nearest_i32(double x) {
  if (std::isnan(x)) return 0;
  // Halves go away from zero: 2.5 gives 3, -2.5 gives -3. The range tests must precede the cast,
  // which is undefined for values that do not fit.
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
  // Cents become whole semitones: 6950 + 30 = 6980 gives 69.8, so 70.
  const float edited = note.analysed.centre_cents + note.edits.pitch_offset_cents;
  return nearest_i32(static_cast<double>(edited) / 100.0);
}

std::expected<Source*, CommandError> require_source(ProjectState& state, std::uint32_t id) {
  Source* source = find_source(state.document, id);
  if (source == nullptr)
    return std::unexpected(CommandError::invalid_arguments("no source " + std::to_string(id)));
  return source;
}

namespace {

std::uint64_t xorshift_step(std::uint64_t x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x;
}

double unit_interval(std::uint64_t x) {
  // The product's top 53 bits, scaled by 2^-53, give a value in [0, 1).
  return static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) * 0x1p-53;
}

}  // namespace

double next_gaussian(std::uint64_t& state) {
  // The state must not be zero: the step maps 0 to 0, so every draw would be the same.
  const std::uint64_t x1 = xorshift_step(state);
  const std::uint64_t x2 = xorshift_step(x1);
  state = x2;
  // The floor keeps log away from zero, which bounds the result to about 7.43 either way.
  const double u1 = std::max(unit_interval(x1), 1e-12);
  const double u2 = unit_interval(x2);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

}  // namespace nv
