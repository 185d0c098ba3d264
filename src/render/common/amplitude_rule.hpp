#pragma once
// The rule by which resynthesised partial amplitudes are set. Shared by the
// PSOLA correction pass (`PsolaCorrectionConfig::rule`) and the harmonic
// engine (`HarmonicConfig::amplitude_rule`); one type and one JSON form for
// both (the form is in amplitude_rule_json.hpp).

#include <variant>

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

}  // namespace nv::render
