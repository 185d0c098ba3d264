/*
 * Argument and result types of the note assignment commands, each with a json_record overload that
 * ties its members to JSON field names, presence rules and descriptions. The overloads are told
 * apart by their json::Tag parameter, so a type and its record have to be changed together. An
 * optional member lets a handler tell a missing value from a given one, and what a missing value
 * means differs by command: a default target, or clearing an edit.
 */
#pragma once
// The note assignment commands: what the detection decided about single notes,
// corrected by hand (whether a note plays, a forced or searched pitch, its
// musical starting point, its sibilant ranges, its share of overlapping
// energy), and the chords and keys copied between the song and a source's own
// file data. Their table is `cmd_assign::commands` (command_families.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/json_forms.hpp"

namespace nv::cmd_assign {

// Two ways to address notes: `select` for a whole selection, or `potential` for a single potential
// note. When `potential` is given, `select` is not read and `active` must be true, or the command
// is refused.
struct Activate {
  std::optional<std::string> select;
  bool active = false;
  std::optional<std::uint64_t> potential;
};
struct Force {
  std::uint64_t note = 0;
  // Hundredths of a semitone counted from MIDI note 0, so note 69 is 6900. Zero is a valid pitch,
  // which is why clearing needs an empty optional and not a special number.
  std::optional<float> cents;
};
struct Search {
  std::uint64_t note = 0;
  float cents = 0.0f;
  // Reaches this far to either side of `cents`: a target of 6900 with 700 covers 6200 to 7600,
  // seven semitones each way.
  float range_cents = 700.0f;
};
struct StartPoint {
  std::uint64_t note = 0;
  // Counted in the source's samples, not from the start of the note: for a note spanning 48000 to
  // 96000, 50000 is accepted and 2000 is refused.
  std::optional<std::int64_t> position;
};
struct SibRanges {
  std::uint64_t note = 0;
  // Three cases are distinct: absent drops the manual ranges, an empty list states that there are
  // none, and a filled list replaces the earlier one as a whole.
  std::optional<std::vector<SampleSpan>> ranges;
};
struct Share {
  std::optional<std::string> select;
  // The handler holds this in 0 to 200 and turns NaN into 0, so the stored share can differ from
  // the one sent.
  float pct = 0.0f;
};
struct SourceArg {
  // Without an id the handlers take the first source of the document, and fail if it has none.
  std::optional<std::uint32_t> source;
};

// `active` is required because its default of false would otherwise deactivate the selection
// whenever the field was left out.
constexpr auto json_record(json::Tag<Activate>) {
  return json::record<Activate>(
      {.name = "Activate", .null_as_empty = true},
      json::field("select", &Activate::select,
                  {.description = "Select expression of the notes; none: selected."}),
      json::field("active", &Activate::active,
                  {.presence = json::required,
                   .description = "Activate (true) or deactivate (false) the notes."}),
      json::field("potential", &Activate::potential,
                  {.description = "A potential note to activate (Activation Tool double click on "
                                  "a silhouette): the active note it overlaps takes its pitch, "
                                  "and the note's old pitch becomes the potential note."}));
}
// Only `note` is required: leaving out `cents` is the request to clear the forced pitch, so making
// it required would take that request away.
constexpr auto json_record(json::Tag<Force>) {
  return json::record<Force>(
      {.name = "Force", .null_as_empty = true},
      json::field("note", &Force::note, {.presence = json::required, .description = "The note."}),
      json::field("cents", &Force::cents,
                  {.description = "Forced pitch in cents above MIDI note 0; none clears it."}));
}
// The target has to be sent, since its default of 0 would mean MIDI note 0; the range may be left
// out because its default is usable.
constexpr auto json_record(json::Tag<Search>) {
  return json::record<Search>(
      {.name = "Search", .null_as_empty = true},
      json::field("note", &Search::note, {.presence = json::required, .description = "The note."}),
      json::field("cents", &Search::cents,
                  {.presence = json::required,
                   .description = "Target pitch in cents above MIDI note 0 (6900 is A4 at the "
                                  "document's reference pitch)."}),
      json::field("range_cents", &Search::range_cents,
                  {.description = "Search range around `cents`, in cents."}));
}
constexpr auto json_record(json::Tag<StartPoint>) {
  return json::record<StartPoint>(
      {.name = "StartPoint", .null_as_empty = true},
      json::field("note", &StartPoint::note,
                  {.presence = json::required, .description = "The note."}),
      json::field("position", &StartPoint::position,
                  {.description = "Starting point, a sample of the note's source inside the "
                                  "note; none clears it."}));
}
constexpr auto json_record(json::Tag<SibRanges>) {
  return json::record<SibRanges>(
      {.name = "SibRanges", .null_as_empty = true},
      json::field("note", &SibRanges::note,
                  {.presence = json::required, .description = "The note."}),
      json::field("ranges", &SibRanges::ranges,
                  {.description = "The note's sibilant ranges in source samples; none restores "
                                  "the detected ones."}));
}
constexpr auto json_record(json::Tag<Share>) {
  return json::record<Share>(
      {.name = "Share", .null_as_empty = true},
      json::field("select", &Share::select,
                  {.description = "Select expression of the notes; none: selected."}),
      json::field("pct", &Share::pct,
                  {.presence = json::required,
                   .description = "Share of the energy in percent, held in 0 to 200."}));
}
constexpr auto json_record(json::Tag<SourceArg>) {
  return json::record<SourceArg>(
      {.name = "SourceArg", .null_as_empty = true},
      json::field("source", &SourceArg::source,
                  {.description = "Source id; none: the document's first source."}));
}

// --- results ----------------------------------------------------------------------

// "assign.search_pitch": the note and the centre found for it.
struct SearchResult {
  std::uint64_t note = 0;
  float centre_cents = 0.0f;
};
// "assign.copy_assignment_to_song": the song's chord and key counts afterwards.
struct SongCounts {
  // Totals of the document after the copy, including a list the source had no data for and which
  // therefore did not change.
  std::uint64_t chords = 0;
  std::uint64_t keys = 0;
};
using SourceResult = KeyedResult<"source", std::uint32_t>;

constexpr auto json_record(json::Tag<SearchResult>) {
  constexpr json::FieldOptions req{.presence = json::required};
  return json::record<SearchResult>({.name = "SearchResult"},
                                    json::field("note", &SearchResult::note, req),
                                    json::field("centre_cents", &SearchResult::centre_cents, req));
}
constexpr auto json_record(json::Tag<SongCounts>) {
  constexpr json::FieldOptions count{.presence = json::required, .usize = true};
  return json::record<SongCounts>({.name = "SongCounts"},
                                  json::field("chords", &SongCounts::chords, count),
                                  json::field("keys", &SongCounts::keys, count));
}

// The frame band the pitch search analyses: `cents` ± `range_cents` around
// the reference pitch, held in 30 to 4000 Hz.
struct SearchBand {
  double min_f0 = 0.0;
  double max_f0 = 0.0;
};
// Cents are logarithmic, so the band is uneven in Hz: 700 cents around 440 Hz runs from about
// 293.7 to 659.3 Hz, which lies inside the fixed limits.
SearchBand search_band(double reference_hz, float cents, float range_cents);

namespace detail {
// The pitch search row, compiled in its own unit (cmd_search_pitch.cpp).
CommandRows search_rows();
}  // namespace detail

}  // namespace nv::cmd_assign
