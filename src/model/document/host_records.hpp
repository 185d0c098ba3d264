#pragma once
// The small records that command arguments and the scale file carry: the
// border edge, the scale file's relevance marks, what an ARA host supplies
// (chords, bar signatures, tempo entries, selected ranges), and the named
// readers of those records and of the model records that arrive the same way
// (sample spans, pitch naming, fades, stretch points, scales, degree kinds).
//
// Every form is a description for the record engine; the readers here are
// thin calls of it under the names the command decoders and the scale-file
// reader use. The `decode_*` readers take a parsed value; the `parse_*`
// readers work on the JSON text itself, so their messages carry " at line L
// column C", a repeated key is "duplicate field `k`" and a too-long array is
// "trailing characters".

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/document/json_forms.hpp"
#include "model/document/note_json.hpp"
#include "model/json/json.hpp"

namespace nv {

// --- the edge of a chord or key span that a border command moves ------------------

enum class Edge : std::uint8_t { start, end };

inline constexpr std::array<std::string_view, 2> edge_names{"start", "end"};

constexpr auto json_enum(json::Tag<Edge>) {
  return json::enumeration<Edge>(
      {.name = "Edge", .description = "Which end of a span a border command moves."},
      json::variant_of(edge_names, Edge::start, "The span's start."),
      json::variant_of(edge_names, Edge::end, "The span's end."));
}

// --- which aspects of a saved scale apply when the file is opened again ------------

struct Relevance {
  bool tonic = true;
  bool mode = true;
  bool tuning = true;
  bool pitch = false;
  bool stretch = true;
  friend bool operator==(const Relevance&, const Relevance&) = default;
};

constexpr auto json_record(json::Tag<Relevance>) {
  return json::record<Relevance>(
      {.name = "Relevance",
       .description = "Which aspects of a saved scale replace the project's when the file is "
                      "opened again."},
      json::field("tonic", &Relevance::tonic, {.description = "Tonic relevant."}),
      json::field("mode", &Relevance::mode, {.description = "Mode relevant."}),
      json::field("tuning", &Relevance::tuning, {.description = "Tuning relevant."}),
      json::field("pitch", &Relevance::pitch,
                  {.description = "Pitch relevant: the saved reference pitch applies."}),
      json::field("stretch", &Relevance::stretch, {.description = "Stretching relevant."}));
}

// --- what an ARA host supplies ------------------------------------------------------

// A chord the host supplies from `quarter` on; no chord marks a gap.
struct HostChord {
  double quarter = 0.0;
  std::optional<Chord> chord;
  friend bool operator==(const HostChord&, const HostChord&) = default;
};

constexpr auto json_record(json::Tag<HostChord>) {
  return json::record<HostChord>(
      {.name = "HostChord", .description = "A chord the host supplies from a position on."},
      json::field("quarter", &HostChord::quarter,
                  {.presence = json::required,
                   .description = "Position in quarter notes from which the chord holds."}),
      json::field("chord", &HostChord::chord,
                  {.presence = json::required_in_array,
                   .description = "The chord; null marks a gap with no chord."}));
}

// A bar signature the host supplies from `quarter` on.
struct HostBar {
  double quarter = 0.0;
  std::uint32_t numerator = 4;
  std::uint32_t denominator = 4;
  friend bool operator==(const HostBar&, const HostBar&) = default;
};

constexpr auto json_record(json::Tag<HostBar>) {
  return json::record<HostBar>(
      {.name = "HostBar", .description = "A bar signature the host supplies from a position on."},
      json::field("quarter", &HostBar::quarter,
                  {.presence = json::required,
                   .description = "Position in quarter notes from which the signature holds."}),
      json::field("numerator", &HostBar::numerator,
                  {.presence = json::required, .description = "Beats per bar."}),
      json::field("denominator", &HostBar::denominator,
                  {.presence = json::required, .description = "The note value of a beat."}));
}

// A stretch of a source the host selected, in seconds of source time.
struct HostRange {
  std::uint32_t source = 0;
  double start_seconds = 0.0;
  double end_seconds = 0.0;
  friend bool operator==(const HostRange&, const HostRange&) = default;
};

constexpr auto json_record(json::Tag<HostRange>) {
  return json::record<HostRange>(
      {.name = "HostRange", .description = "A stretch of a source the host selected."},
      json::field("source", &HostRange::source,
                  {.presence = json::required, .description = "The source of the range."}),
      json::field("start_seconds", &HostRange::start_seconds,
                  {.presence = json::required, .description = "Start, in seconds of source time."}),
      json::field("end_seconds", &HostRange::end_seconds,
                  {.presence = json::required, .description = "End, in seconds of source time."}));
}

// One entry of the host's tempo map: a time and the quarter-note position there.
struct HostTempoEntry {
  double seconds = 0.0;
  double quarter = 0.0;
  friend bool operator==(const HostTempoEntry&, const HostTempoEntry&) = default;
};

constexpr auto json_record(json::Tag<HostTempoEntry>) {
  return json::record<HostTempoEntry>(
      {.name = "HostTempoEntry", .description = "One entry of the host's tempo map."},
      json::field("seconds", &HostTempoEntry::seconds,
                  {.presence = json::required, .description = "Time position, in seconds."}),
      json::field(
          "quarter", &HostTempoEntry::quarter,
          {.presence = json::required, .description = "Position at that time, in quarter notes."}));
}

// --- readers of parsed values ---------------------------------------------------------

// Null is no list (the hand-set ranges are cleared); [] is an empty list.
inline std::expected<std::optional<std::vector<SampleSpan>>, json::JsonError> decode_sample_span(
    json::Value&& value) {
  return json::read<std::optional<std::vector<SampleSpan>>>(std::move(value));
}
inline std::expected<PitchNaming, json::JsonError> decode_pitch_naming(json::Value&& value) {
  return json::read<PitchNaming>(std::move(value));
}
inline std::expected<std::vector<HostChord>, json::JsonError> decode_host_chord(
    json::Value&& value) {
  return json::read<std::vector<HostChord>>(std::move(value));
}
inline std::expected<std::vector<HostBar>, json::JsonError> decode_host_bar(json::Value&& value) {
  return json::read<std::vector<HostBar>>(std::move(value));
}
inline std::expected<std::vector<StretchPoint>, json::JsonError> decode_stretch_points(
    json::Value&& value) {
  return json::read<std::vector<StretchPoint>>(std::move(value));
}
inline std::expected<std::vector<HostRange>, json::JsonError> decode_host_ranges(
    json::Value&& value) {
  return json::read<std::vector<HostRange>>(std::move(value));
}
inline std::expected<std::vector<HostTempoEntry>, json::JsonError> decode_host_tempo_entries(
    json::Value&& value) {
  return json::read<std::vector<HostTempoEntry>>(std::move(value));
}
inline std::expected<Relevance, json::JsonError> decode_relevance(json::Value&& value) {
  return json::read<Relevance>(std::move(value));
}
// Null is no fade.
inline std::expected<std::optional<Fade>, json::JsonError> decode_fade(json::Value&& value) {
  return json::read<std::optional<Fade>>(std::move(value));
}
inline std::expected<Edge, json::JsonError> decode_edge(json::Value&& value) {
  return json::read<Edge>(std::move(value));
}
// Null is no kind: the command was given none.
inline std::expected<std::optional<DegreeKind>, json::JsonError> decode_degree_kind(
    json::Value&& value) {
  return json::read<std::optional<DegreeKind>>(std::move(value));
}

// --- readers of JSON text ----------------------------------------------------------------
// Each reads one value at the reader's position and leaves the reader just
// after it; what follows is the caller's to check.

inline std::expected<Scale, json::JsonError> parse_scale(json::TextReader& reader) {
  return reader.read<Scale>();
}
inline std::expected<std::vector<ScaleStep>, json::JsonError> parse_scale_steps(
    json::TextReader& reader) {
  return reader.read<std::vector<ScaleStep>>();
}
inline std::expected<DegreeKind, json::JsonError> parse_degree_kind(json::TextReader& reader) {
  return reader.read<DegreeKind>();
}
inline std::expected<std::vector<StretchPoint>, json::JsonError> parse_stretch_points(
    json::TextReader& reader) {
  return reader.read<std::vector<StretchPoint>>();
}
inline std::expected<Relevance, json::JsonError> parse_relevance(json::TextReader& reader) {
  return reader.read<Relevance>();
}

}  // namespace nv
