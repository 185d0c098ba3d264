#pragma once
// The four macros, which edit many notes at once from a few percentages:
// correct pitch, quantize time, level and random deviations. Their table is
// `cmd_macro::commands` (command_families.hpp). Here are their argument and
// result records and the pieces they share: the notes a macro works on, and
// the two steps that turn requested note-start moves into consistent time
// edits of whole sources.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/json_forms.hpp"
#include "model/document/macro_settings.hpp"
#include "model/json/named.hpp"

namespace nv::cmd_macro {

// Where macro.correct_pitch puts the target pitches.
enum class CorrectionTuning : std::uint8_t { reference, recording };
constexpr auto json_enum(json::Tag<CorrectionTuning>) {
  return json::enumeration<CorrectionTuning>(
      {.name = "CorrectionTuning"},
      json::variant("reference", CorrectionTuning::reference,
                    "On the project's reference pitch (the default)."),
      json::variant("recording", CorrectionTuning::recording,
                    "On the detected tuning of each note's source, so that a recording tuned "
                    "away from 440 Hz stays in tune with its accompaniment."));
}
// What macro.random_deviations moves, and by how much.
enum class DeviationKind : std::uint8_t { pitch, timing };
constexpr auto json_enum(json::Tag<DeviationKind>) {
  return json::enumeration<DeviationKind>({.name = "DeviationKind"},
                                          json::variant("pitch", DeviationKind::pitch),
                                          json::variant("timing", DeviationKind::timing));
}
enum class DeviationAmount : std::uint8_t { subtle, moderate, drastic };
constexpr auto json_enum(json::Tag<DeviationAmount>) {
  return json::enumeration<DeviationAmount>({.name = "DeviationAmount"},
                                            json::variant("subtle", DeviationAmount::subtle),
                                            json::variant("moderate", DeviationAmount::moderate),
                                            json::variant("drastic", DeviationAmount::drastic));
}
struct CorrectPitch {
  std::optional<std::string> select;
  float intensity_pct = 0.0f;
  float drift_pct = 0.0f;
  bool snap_to_chord_scale = false;
  bool include_manual = false;
  std::optional<json::Named<CorrectionTuning>> tuning;
};
struct QuantizeTime {
  std::optional<std::string> select;
  std::string reference;
  std::optional<std::uint32_t> track;
  double intensity_pct = 0.0;
  bool include_manual = false;
  std::optional<double> limit_ms;
  bool use_project_tempo = false;
};
struct Level {
  std::optional<std::string> select;
  float raise_quiet_pct = 0.0f;
  float lower_loud_pct = 0.0f;
};
struct Random {
  std::optional<std::string> select;
  json::Named<DeviationKind> kind;
  json::Named<DeviationAmount> amount;
  std::optional<std::uint64_t> seed;
};

constexpr auto json_record(json::Tag<CorrectPitch>) {
  using C = CorrectPitch;
  return json::record<C>(
      {.name = "CorrectPitch", .null_as_empty = true}, json::field("select", &C::select),
      json::field("intensity_pct", &C::intensity_pct,
                  {.presence = json::required,
                   .description = "Pitch Center correction, 0 to 100 percent."}),
      json::field("drift_pct", &C::drift_pct,
                  {.description = "Pitch Drift correction, 0 to 100 percent."}),
      json::field("snap_to_chord_scale", &C::snap_to_chord_scale),
      json::field("include_manual", &C::include_manual),
      json::field("tuning", &C::tuning, {.description = "Where the target pitches lie."}));
}
constexpr auto json_record(json::Tag<QuantizeTime>) {
  using Q = QuantizeTime;
  return json::record<Q>(
      {.name = "QuantizeTime", .null_as_empty = true}, json::field("select", &Q::select),
      json::field("reference", &Q::reference,
                  {.presence = json::required,
                   .description = "\"auto\", \"track\", or a note value like \"1/8\", \"1/8T\", "
                                  "\"1/16\"."}),
      json::field("track", &Q::track,
                  {.description = "Reference track id when `reference` is \"track\"."}),
      json::field("intensity_pct", &Q::intensity_pct, {.presence = json::required}),
      json::field("include_manual", &Q::include_manual),
      json::field("limit_ms", &Q::limit_ms,
                  {.description = "Caps any move at this many milliseconds (not the default)."}),
      json::field("use_project_tempo", &Q::use_project_tempo,
                  {.description = "Use the project's tempo map as it is, whatever its origin."}));
}
constexpr auto json_record(json::Tag<Level>) {
  return json::record<Level>(
      {.name = "Level", .null_as_empty = true}, json::field("select", &Level::select),
      json::field("raise_quiet_pct", &Level::raise_quiet_pct,
                  {.presence = json::required,
                   .description = "Make quiet notes louder, 0 to 100 percent."}),
      json::field("lower_loud_pct", &Level::lower_loud_pct,
                  {.presence = json::required,
                   .description = "Make loud notes quieter, 0 to 100 percent."}));
}
constexpr auto json_record(json::Tag<Random>) {
  return json::record<Random>(
      {.name = "Random", .null_as_empty = true}, json::field("select", &Random::select),
      json::field("kind", &Random::kind,
                  {.presence = json::required, .description = "What the deviations move."}),
      json::field("amount", &Random::amount,
                  {.presence = json::required, .description = "How far they move it."}),
      json::field("seed", &Random::seed,
                  {.description = "Seed; omitted uses the project seed (which then advances)."}));
}

// --- results ----------------------------------------------------------------------

// "macro.correct_pitch": the corrected notes and, while the resampling
// engine's quiet bypass is on, the notes whose offset a render would not apply.
struct CorrectPitchResult {
  std::vector<std::uint64_t> changed;
  std::optional<std::vector<std::uint64_t>> offset_not_applied;
};
// "macro.level": the levelled notes and the reference level in dB.
struct LevelResult {
  std::vector<std::uint64_t> changed;
  double mean_db = 0.0;
};
// One planned move of "macro.quantize_time", in seconds on the timeline.
struct MoveRow {
  std::uint64_t note = 0;
  double anchor = 0.0;
  std::optional<double> target;  // null when the grid gave no number
  double move = 0.0;
  bool clamped = false;
  bool anchor_note = true;
};
// A source whose notes the rhythm branch left where they were, and why.
struct NotMoved {
  std::uint32_t source = 0;
  std::string reason;
};
struct QuantizeResult {
  std::vector<std::uint64_t> changed;
  std::vector<MoveRow> moves;
  std::optional<std::string> reason;
  std::optional<std::vector<NotMoved>> sources_not_moved;
};

constexpr auto json_record(json::Tag<CorrectPitchResult>) {
  using R = CorrectPitchResult;
  return json::record<R>(
      {.name = "CorrectPitchResult"},
      json::field("changed", &R::changed, {.presence = json::required}),
      json::field("offset_not_applied", &R::offset_not_applied,
                  {.description = "Notes whose pitch offset a render would not apply; present "
                                  "while the resampling engine's quiet bypass is on."})
          .omit_when(json_forms::is_absent<std::vector<std::uint64_t>>));
}
constexpr auto json_record(json::Tag<LevelResult>) {
  constexpr json::FieldOptions req{.presence = json::required};
  return json::record<LevelResult>({.name = "LevelResult"},
                                   json::field("changed", &LevelResult::changed, req),
                                   json::field("mean_db", &LevelResult::mean_db, req));
}
constexpr auto json_record(json::Tag<MoveRow>) {
  constexpr json::FieldOptions req{.presence = json::required};
  return json::record<MoveRow>(
      {.name = "MoveRow"}, json::field("note", &MoveRow::note, req),
      json::field("anchor", &MoveRow::anchor, req), json::field("target", &MoveRow::target, req),
      json::field("move", &MoveRow::move, req), json::field("clamped", &MoveRow::clamped, req),
      json::field("anchor_note", &MoveRow::anchor_note, req));
}
constexpr auto json_record(json::Tag<NotMoved>) {
  constexpr json::FieldOptions req{.presence = json::required};
  return json::record<NotMoved>({.name = "NotMoved"}, json::field("source", &NotMoved::source, req),
                                json::field("reason", &NotMoved::reason, req));
}
constexpr auto json_record(json::Tag<QuantizeResult>) {
  using R = QuantizeResult;
  constexpr json::FieldOptions req{.presence = json::required};
  return json::record<R>(
      {.name = "QuantizeResult"}, json::field("changed", &R::changed, req),
      json::field("moves", &R::moves, req),
      json::field("reason", &R::reason).omit_when(json_forms::is_absent<std::string>),
      json::field("sources_not_moved", &R::sources_not_moved)
          .omit_when(json_forms::is_absent<std::vector<NotMoved>>));
}

// --- shared pieces ----------------------------------------------------------------

// The notes a macro works on: those `select` names, else a copy of the
// selection, else every note. A resolver error is answered unchanged.
std::expected<std::vector<std::uint64_t>, CommandError> macro_note_list(
    const ProjectState& state, const std::optional<std::string>& select);

// A new start delta requested for a note.
struct StartMove {
  std::uint64_t note = 0;
  std::int64_t start_delta = 0;
};
// A note's new time edits.
struct TimeChange {
  std::uint64_t note = 0;
  std::int64_t start_delta = 0;
  std::int64_t end_delta = 0;
};

// The time edits that carry out the requested start moves (a later request
// for a note replaces an earlier one): a moved note keeps its length, a note
// whose touching successor moved ends where that successor now starts, a
// note whose moved, touching predecessor now ends elsewhere starts there.
// Only notes whose edits change are listed, sources in document order and
// notes in list order. Sums saturate at the 64-bit range.
std::vector<TimeChange> plan_time_moves(const ProjectState& state,
                                        std::span<const StartMove> moves);

// Writes the changes (raising each note's revision), then repairs every
// source in list order: a note shorter than a millisecond is lengthened to
// one, and a next note that starts before its predecessor's edited end is
// pushed to that end.
void apply_time_deltas(ProjectState& state, std::span<const TimeChange> changes);

// The unit of a note value in quarter-note beats: "1/8" 0.5, "1/8T" 1/3,
// "1/16" 0.25; none for any other text and for a value that is not a finite
// positive unit ("1/0", "1/-4").
std::optional<double> parse_note_value(std::string_view text);

// The groove unit among `candidates` (beats) that fits the anchors (timeline
// samples) best, with its cost: the mean distance of the anchors from the
// unit's grid (the half-unit grid taken where the unit's own lines are too
// far), in units, plus 0.08 units; the earliest of equal costs wins.
std::pair<double, double> choose_groove_unit(const ProjectState& state,
                                             std::span<const double> anchors,
                                             std::span<const double> candidates);

// The tolerance law with its offset taken from the median of the finite
// deviations (samples) when it asks for that; any other law unchanged.
QuantizeLaw resolve_median_offset(const QuantizeLaw& law, std::span<const double> deviations,
                                  double sample_rate);

// A planned move of "macro.quantize_time": positions in timeline samples.
struct QuantizeMove {
  std::uint64_t note = 0;
  std::uint32_t source = 0;
  double anchor = 0.0;
  double target = 0.0;
  std::int64_t start_delta = 0;
  bool anchor_note = true;
};

// Neighbouring moves of one source (by anchor) whose new spacing departs
// from the old by more than the settings' stretch limits lose the larger of
// their two deltas; the list keeps its order.
std::vector<QuantizeMove> apply_stretch_limits(const ProjectState& state,
                                               std::vector<QuantizeMove> moves);

namespace detail {
// Each macro in a unit of its own (cmd_correct_pitch.cpp, cmd_level.cpp,
// cmd_random.cpp, cmd_quantize.cpp).
CommandRows correct_pitch_rows();
CommandRows level_rows();
CommandRows random_rows();
CommandRows quantize_rows();
}  // namespace detail

}  // namespace nv::cmd_macro
