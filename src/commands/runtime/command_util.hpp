#pragma once
// Small pieces that command handlers of every family share: the usual result
// of a note edit, the conversion of input/output and JSON reader failures into
// command errors, the rule that decides whether a note is played, and the
// rounded edited pitch by which notes are matched and named when no called
// semitone is known. Pure functions; safe on any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

#include "commands/runtime/command_error.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/document.hpp"
#include "model/document/note.hpp"
#include "model/json/json.hpp"
#include "model/storage/storage_error.hpp"
#include "platform/error.hpp"

namespace nv {

struct ProjectState;

// {"changed": [id, ...]} in the order given.
ChangedNotes changed_notes_result(std::span<const std::uint64_t> ids);

// `Failed` carrying the error's display text.
CommandError command_error_from_io(const Error& e);
CommandError command_error_from_io(const std::error_code& e);
CommandError command_error_from_io(const ProjectError& e);
CommandError command_error_from_io(const AudioError& e);

// `InvalidArguments` carrying the reader's display text (with its position
// when it read JSON text).
CommandError command_error_from_json(const json::JsonError& e);

// Played: the assignment's `activated` override when present, else the note's
// kind being active; and in both cases not muted.
bool note_is_active(const Note& note);

// The nearest integer (halves away from zero) to (centre + pitch offset) / 100,
// the sum in 32-bit floating point, saturated to 32 bits, NaN giving 0.
std::int32_t rounded_edited_pitch(const Note& note);

// The same rounding of any value: nearest, halves away from zero, saturated
// to the 32-bit range, NaN giving 0.
std::int32_t nearest_i32(double x);
// Nearest sample, halves away from zero, saturated to 64 bits, NaN giving 0.
std::int64_t nearest_i64(double x);

// The source of the document with this id, for the caller to read or change,
// or `InvalidArguments` "no source {id}".
std::expected<Source*, CommandError> require_source(ProjectState& state, std::uint32_t id);

// One number of the standard normal distribution (Box-Muller, cosine branch)
// from two xorshift64* steps of `state`, which advances by those two steps.
// The same state gives the same number; a state of 0 stays 0.
double next_gaussian(std::uint64_t& state);

}  // namespace nv
