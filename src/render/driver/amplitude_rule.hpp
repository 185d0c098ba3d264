#pragma once
// The rule by which resynthesised partial amplitudes are set. Shared by the
// PSOLA correction pass (`PsolaCorrectionConfig::rule`) and the harmonic
// engine (`HarmonicConfig::amplitude_rule`); one type and one JSON form for
// both.

#include <variant>

#include "model/json/json.hpp"

namespace nv::render {

struct AmplitudePreserveDeviation {
  friend bool operator==(const AmplitudePreserveDeviation&,
                         const AmplitudePreserveDeviation&) = default;
};
struct AmplitudePreservePartials {
  friend bool operator==(const AmplitudePreservePartials&,
                         const AmplitudePreservePartials&) = default;
};
struct AmplitudeEnvelope {
  friend bool operator==(const AmplitudeEnvelope&, const AmplitudeEnvelope&) = default;
};
// Chosen by the size of the pitch shift, with two thresholds in cents.
struct AmplitudeByShift {
  double preserve_below_cents = 0.0;
  double deviation_above_cents = 0.0;
  friend bool operator==(const AmplitudeByShift&, const AmplitudeByShift&) = default;
};
struct AmplitudeFitted {
  friend bool operator==(const AmplitudeFitted&, const AmplitudeFitted&) = default;
};
struct AmplitudeNeighborInterp {
  friend bool operator==(const AmplitudeNeighborInterp&, const AmplitudeNeighborInterp&) = default;
};

// Alternatives in declared order; a new value is `preserve_deviation`.
using AmplitudeRule =
    std::variant<AmplitudePreserveDeviation, AmplitudePreservePartials, AmplitudeEnvelope,
                 AmplitudeByShift, AmplitudeFitted, AmplitudeNeighborInterp>;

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

constexpr auto json_variants(json::Tag<AmplitudeRule>) {
  return json::variants<AmplitudeRule>(
      {.name = "AmplitudeRule"}, json::Alternative{"preserve_deviation", "PreserveDeviation"},
      json::Alternative{"preserve_partials", "PreservePartials"},
      json::Alternative{"envelope", "Envelope"}, json::Alternative{"by_shift", "ByShift"},
      json::Alternative{"fitted", "Fitted"},
      json::Alternative{"neighbor_interp", "NeighborInterp"});
}

}  // namespace nv::render
