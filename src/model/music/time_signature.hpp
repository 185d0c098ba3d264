#pragma once
// The time signature map: divides the quarter-note beats of the tempo map
// into bars counted from bar 0, the first signature's bar being beat 0. Bars
// before the first signature (negative ones too) take its length.
//
// Pure computations on one map value; the owner (the project state) serializes
// changes. Bar arithmetic is done in 64 bits and results saturate at the
// limits of a 32-bit bar number.

#include <cstdint>
#include <expected>
#include <vector>

#include "platform/error.hpp"

namespace nv {

struct TimeSignature {
  std::int32_t bar = 0;           // the bar at which the signature starts
  std::uint32_t numerator = 4;    // beats of the note value per bar
  std::uint32_t denominator = 4;  // the note value (4 a quarter, 8 an eighth)
  bool auto_ = false;             // the key "auto": set automatically, not yet confirmed

  friend bool operator==(const TimeSignature&, const TimeSignature&) = default;
};

struct TimeSignatureMap {
  // At least one signature, ascending by bar, at most one per bar.
  std::vector<TimeSignature> changes{TimeSignature{}};

  friend bool operator==(const TimeSignatureMap&, const TimeSignatureMap&) = default;
};

struct BarPosition {
  std::int32_t bar = 0;
  double beat = 0.0;  // quarter-note beats from the bar's start

  friend bool operator==(const BarPosition&, const BarPosition&) = default;
};

// numerator x 4 / denominator quarter-note beats: 4/4 is 4, 6/8 is 3, 7/8 is 3.5.
double time_signature_bar_beats(const TimeSignature& signature);

double time_signature_bar_to_beat(const TimeSignatureMap& map, std::int32_t bar);
BarPosition time_signature_beat_to_bar(const TimeSignatureMap& map, double beat);
// The signature in force at `bar` (the first one for bars before it).
TimeSignature time_signature_at(const TimeSignatureMap& map, std::int32_t bar);

// Replaces every signature at `bar` and keeps the list sorted by bar (stable).
void set_time_signature(TimeSignatureMap& map, std::int32_t bar, std::uint32_t numerator,
                        std::uint32_t denominator, bool automatic);
void set_time_signature_user(TimeSignatureMap& map, std::int32_t bar, std::uint32_t numerator,
                             std::uint32_t denominator);
// Clears `auto_` on the first automatic signature at `bar`; false when there is none.
bool confirm_time_signature(TimeSignatureMap& map, std::int32_t bar);
// Removes every signature at `bar`; false when nothing is removed (a map of
// one signature, the first signature's bar, or no signature there).
bool remove_time_signature(TimeSignatureMap& map, std::int32_t bar);

// Moves the bar line at the start of `bar` by `delta_beats` of the note value
// (later when positive): bar - 1 becomes longer (the user's), `bar` shorter
// (automatic), and bar + 1 keeps its start (an automatic signature is added
// there when none starts there). The map is unchanged on failure.
std::expected<void, Error> move_bar_line(TimeSignatureMap& map, std::int32_t bar,
                                         std::int32_t delta_beats);

}  // namespace nv
