#pragma once
// The note commands: pitch, pitch curve, formant, level, transitions, fades,
// sibilant balance, mute state, separation type and deletion of notes, and
// the three commands that split and join notes (cmd_split.cpp). Their table
// is `cmd_note::commands` (command_families.hpp).
//
// Shared conventions of the note, time and macro families live here too:
// which notes a select expression hands to a note command (never a deleted
// note), finding many notes by id without a walk per id, and pitch snapping
// under the document's snap mode (`snap_pitch`), which the correct-pitch
// macro uses as well. `quantize_pitch` is the handler of
// "note.quantize_pitch" as a plain function, for the families that snap notes
// without going through the dispatcher.
//
// Every function here needs the project held exclusively by the caller.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "commands/runtime/note_targets.hpp"
#include "model/document/note_json.hpp"
#include "model/json/named.hpp"
#include "model/music/scale.hpp"

namespace nv::cmd_note {

// --- argument records ---------------------------------------------------------------

inline constexpr std::string_view kSelectHelp =
    "Note selector; omitted means the current selection.";

struct Select {
  std::optional<std::string> select;
};
struct Amount {
  std::optional<std::string> select;
  float value = 0.0f;
  bool relative = false;
};
struct Mute {
  std::optional<std::string> select;
  std::optional<bool> muted;
};
struct QuantizePitch {
  std::optional<std::string> select;
  bool keep_offset = false;
};
// The separation types a user may give a note (a note without one keeps none).
enum class GivenSeparation : std::uint8_t { soft, hard };
constexpr auto json_enum(json::Tag<GivenSeparation>) {
  return json::enumeration<GivenSeparation>({.name = "GivenSeparation"},
                                            json::variant("soft", GivenSeparation::soft),
                                            json::variant("hard", GivenSeparation::hard));
}
struct SepType {
  std::optional<std::string> select;
  std::optional<json::Named<GivenSeparation>> kind;
};
struct SetPitch {
  std::optional<std::string> select;
  std::optional<std::string> name;
  std::optional<float> cents;
  std::optional<float> semitones;
  std::optional<float> offset_cents;
};
struct Steepness {
  std::optional<std::string> select;
  float steepness_pct = 0.0f;
};
struct CurveScale {
  std::optional<std::string> select;
  std::optional<float> modulation_pct;
  std::optional<float> drift_pct;
  bool relative = false;
};
struct FadeArgs {
  std::optional<std::string> select;
  std::optional<Fade> fade_in;
  std::optional<Fade> fade_out;
  bool discard = false;
};
struct SeparateArgs {
  std::optional<std::uint64_t> note;
  std::optional<std::int64_t> position;
  std::optional<double> seconds;
  std::optional<bool> hard;
};

constexpr auto json_record(json::Tag<Select>) {
  return json::record<Select>({.name = "Select",
                               .null_as_empty = true,
                               .description = "Selector argument shared by most commands."},
                              json::field("select", &Select::select, {.description = kSelectHelp}));
}
constexpr auto json_record(json::Tag<Amount>) {
  return json::record<Amount>({.name = "Amount", .null_as_empty = true},
                              json::field("select", &Amount::select, {.description = kSelectHelp}),
                              json::field("value", &Amount::value, {.presence = json::required}),
                              json::field("relative", &Amount::relative));
}
constexpr auto json_record(json::Tag<Mute>) {
  return json::record<Mute>({.name = "Mute", .null_as_empty = true},
                            json::field("select", &Mute::select, {.description = kSelectHelp}),
                            json::field("muted", &Mute::muted));
}
constexpr auto json_record(json::Tag<QuantizePitch>) {
  return json::record<QuantizePitch>(
      {.name = "QuantizePitch", .null_as_empty = true},
      json::field("select", &QuantizePitch::select, {.description = kSelectHelp}),
      json::field("keep_offset", &QuantizePitch::keep_offset,
                  {.description = "Keep the note's offset from the grid (Alt double click)."}));
}
constexpr auto json_record(json::Tag<SepType>) {
  return json::record<SepType>(
      {.name = "SepType", .null_as_empty = true},
      json::field("select", &SepType::select, {.description = kSelectHelp}),
      json::field("kind", &SepType::kind,
                  {.description = "The type to give; omitted toggles soft and hard."}));
}
constexpr auto json_record(json::Tag<SetPitch>) {
  return json::record<SetPitch>(
      {.name = "SetPitch", .null_as_empty = true},
      json::field("select", &SetPitch::select, {.description = kSelectHelp}),
      json::field("name", &SetPitch::name,
                  {.description = "Absolute target as a note name, e.g. \"C#4\"."}),
      json::field("cents", &SetPitch::cents,
                  {.description = "Absolute target in cents above MIDI 0 (6000 is C4 at the "
                                  "reference pitch)."}),
      json::field("semitones", &SetPitch::semitones,
                  {.description = "Relative move in semitones."}),
      json::field("offset_cents", &SetPitch::offset_cents,
                  {.description = "Relative move in cents."}));
}
constexpr auto json_record(json::Tag<Steepness>) {
  return json::record<Steepness>(
      {.name = "Steepness", .null_as_empty = true},
      json::field("select", &Steepness::select, {.description = kSelectHelp}),
      json::field("steepness_pct", &Steepness::steepness_pct,
                  {.presence = json::required,
                   .description = "Steepness in percent, -100 (softer) to 100 (steeper); 0 "
                                  "restores the original."}));
}
constexpr auto json_record(json::Tag<CurveScale>) {
  return json::record<CurveScale>(
      {.name = "CurveScale", .null_as_empty = true},
      json::field("select", &CurveScale::select, {.description = kSelectHelp}),
      json::field("modulation_pct", &CurveScale::modulation_pct),
      json::field("drift_pct", &CurveScale::drift_pct),
      json::field("relative", &CurveScale::relative));
}
constexpr auto json_record(json::Tag<FadeArgs>) {
  return json::record<FadeArgs>(
      {.name = "FadeArgs", .null_as_empty = true},
      json::field("select", &FadeArgs::select, {.description = kSelectHelp}),
      json::field("fade_in", &FadeArgs::fade_in), json::field("fade_out", &FadeArgs::fade_out),
      json::field("discard", &FadeArgs::discard,
                  {.description = "Remove both fades (Discard Fades)."}));
}
constexpr auto json_record(json::Tag<SeparateArgs>) {
  return json::record<SeparateArgs>(
      {.name = "SeparateArgs", .null_as_empty = true},
      json::field("note", &SeparateArgs::note,
                  {.description = "The note to separate. Omitted when `seconds` names the "
                                  "position."}),
      json::field("position", &SeparateArgs::position,
                  {.description = "Position in source samples where the separation goes."}),
      json::field("seconds", &SeparateArgs::seconds,
                  {.description = "Position in source seconds; the note that contains it is "
                                  "separated there (a recipe cannot know note ids)."}),
      json::field("hard", &SeparateArgs::hard,
                  {.description = "Separation type; default soft when the curve is continuous "
                                  "there, hard otherwise."}));
}

// --- results ------------------------------------------------------------------------

// "note.separate": the note that was split (it carries on as the left part)
// and the new right part.
struct SeparateResult {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
};
constexpr auto json_record(json::Tag<SeparateResult>) {
  using R = SeparateResult;
  return json::record<R>({.name = "SeparateResult"},
                         json::field("left", &R::left, {.presence = json::required}),
                         json::field("right", &R::right, {.presence = json::required}));
}
using CreatedNotes = KeyedResult<"created", std::vector<std::uint64_t>>;
using MergedNote = KeyedResult<"merged", std::uint64_t>;

// "note.quantize_pitch" without the dispatcher: no undo snapshot of its own,
// nothing logged. Snaps every note `args.select` names to the grid at its
// edited start; fails before changing any note.
CommandOutcome<ChangedNotes> quantize_pitch(ProjectState& state, const QuantizePitch& args);

namespace detail {
// The rows of the split and merge commands (cmd_split.cpp).
CommandRows split_rows();
// The analysis hop of a source: its detection data's hop, 120 samples
// without detection data; `InvalidArguments` for a hop of 0.
std::expected<std::int64_t, CommandError> analysis_hop(const Source& source);
}  // namespace detail

}  // namespace nv::cmd_note
