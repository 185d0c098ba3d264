/*
 * Describes `AmplitudeRule` for the JSON layer at compile time: a `json_record` overload for each
 * alternative and one `json_variants` that names them all. The overloads differ only in their
 * `json::Tag` argument, whose template argument lies in `nv::render`, so argument-dependent lookup
 * can find them from other namespaces.
 */
#pragma once
// The JSON form of the amplitude rule (amplitude_rule.hpp): one variant
// record per alternative.

#include "model/json/json.hpp"
#include "render/common/amplitude_rule.hpp"

namespace nv::render {

// The alternative has no data, so its record is a name without fields.
constexpr auto json_record(json::Tag<AmplitudePreserveDeviation>) {
  return json::record<AmplitudePreserveDeviation>(
      {.name = "variant AmplitudeRule::PreserveDeviation"});
}
constexpr auto json_record(json::Tag<AmplitudePreservePartials>) {
  return json::record<AmplitudePreservePartials>(
      {.name = "variant AmplitudeRule::PreservePartials"});
}
constexpr auto json_record(json::Tag<AmplitudeEnvelope>) {
  return json::record<AmplitudeEnvelope>({.name = "variant AmplitudeRule::Envelope"});
}
// Both thresholds are required; keys that name no field are skipped.
constexpr auto json_record(json::Tag<AmplitudeByShift>) {
  // The struct's 0.0 defaults are no fallback for JSON, since neither field may be left out.
  return json::record<AmplitudeByShift>(
      {.name = "variant AmplitudeRule::ByShift"},
      json::field("preserve_below_cents", &AmplitudeByShift::preserve_below_cents,
                  {.presence = json::required}),
      json::field("deviation_above_cents", &AmplitudeByShift::deviation_above_cents,
                  {.presence = json::required}));
}
constexpr auto json_record(json::Tag<AmplitudeFitted>) {
  return json::record<AmplitudeFitted>({.name = "variant AmplitudeRule::Fitted"});
}
constexpr auto json_record(json::Tag<AmplitudeNeighborInterp>) {
  return json::record<AmplitudeNeighborInterp>({.name = "variant AmplitudeRule::NeighborInterp"});
}

// Listed in the order of the `std::variant`. The second string of each entry repeats the ending of
// that record's name, so a new alternative needs both a record above and an entry here.
constexpr auto json_variants(json::Tag<AmplitudeRule>) {
  return json::variants<AmplitudeRule>(
      {.name = "AmplitudeRule"}, json::Alternative{"preserve_deviation", "PreserveDeviation"},
      json::Alternative{"preserve_partials", "PreservePartials"},
      json::Alternative{"envelope", "Envelope"}, json::Alternative{"by_shift", "ByShift"},
      json::Alternative{"fitted", "Fitted"},
      json::Alternative{"neighbor_interp", "NeighborInterp"});
}

}  // namespace nv::render
