#pragma once
// The arguments of the tempo detection command ("tempo.detect"), also built
// by the source import when it detects the tempo of a new source: which
// sources, an optional range of project samples, merging, the file tempo
// instead of the project tempo, and an optional relation of the written
// beats to the detected tempo. The record carries the values unchecked; the
// command interprets them (an empty `sources` list, a `level` other than
// the six names, which the schema publishes). Keys outside the record are
// ignored; null reads as {}.
//
// Thread safety: plain values and pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "model/json/json.hpp"
#include "model/json/named.hpp"

namespace nv::cmd_tempo {

// The relations of the written beats to the detected tempo.
enum class DetectLevel : std::uint8_t { half, twice, two_thirds, three_halves, third, triple };

constexpr auto json_enum(json::Tag<DetectLevel>) {
  return json::enumeration<DetectLevel>(
      {.name = "DetectLevel"}, json::variant("half", DetectLevel::half),
      json::variant("double", DetectLevel::twice),
      json::variant("two_thirds", DetectLevel::two_thirds),
      json::variant("three_halves", DetectLevel::three_halves),
      json::variant("third", DetectLevel::third), json::variant("triple", DetectLevel::triple));
}

struct Detect {
  std::optional<std::vector<std::uint32_t>> sources;  // absent: every source, in project order
  bool merge = false;
  std::optional<double> start_sample;
  std::optional<double> end_sample;
  bool assign_to_file = false;
  std::optional<json::Named<DetectLevel>> level;
  friend bool operator==(const Detect&, const Detect&) = default;
};

constexpr auto json_record(json::Tag<Detect>) {
  return json::record<Detect>(
      {.name = "Detect", .null_as_empty = true}, json::field("sources", &Detect::sources),
      json::field("merge", &Detect::merge,
                  {.description = "Merge with the current tempo outside the detected range (Detect "
                                  "Tempo of Selection and Merge)."}),
      json::field("start_sample", &Detect::start_sample,
                  {.description = "Keep only the beats from this project sample on (the start of "
                                  "the selection)."}),
      json::field("end_sample", &Detect::end_sample,
                  {.description = "Keep only the beats up to this project sample (the end of the "
                                  "selection)."}),
      json::field("assign_to_file", &Detect::assign_to_file,
                  {.description = "Write the result to the file tempo of the single source (Assign "
                                  "Tempo mode) and leave the project tempo alone."}),
      json::field("level", &Detect::level,
                  {.description = "Write the detected beats at this relation to the detected "
                                  "tempo: `half`, `double`, `two_thirds`, `three_halves`, `third` "
                                  "or `triple`."}));
}

inline std::expected<Detect, json::JsonError> decode_tempo_detect_args(json::Value v) {
  return json::read<Detect>(std::move(v));
}

}  // namespace nv::cmd_tempo
