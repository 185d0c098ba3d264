#pragma once
// What the user changed on one note, beside what detection measured.
//
// The defaults are the neutral values: a default `NoteEdits` changes nothing
// (see `note_edits_are_neutral` in model/document.hpp). Float fields hold
// finite values; an optional float without a value is absent, never NaN.

#include <cstdint>
#include <optional>
#include <vector>

#include "model/music/sample_span.hpp"

namespace nv {

// Scaling of a note's pitch curve: 100 keeps the detected curve, 0 flattens
// it, negative values invert it.
struct PitchCurveScale {
  float modulation_pct = 100.0f;
  float drift_pct = 100.0f;
  friend bool operator==(const PitchCurveScale&, const PitchCurveScale&) = default;
};

// Steepness of a transition into the note, -100 (softer) to 100 (steeper).
struct TransitionShape {
  float steepness_pct = 0.0f;
  friend bool operator==(const TransitionShape&, const TransitionShape&) = default;
};

// A fade at one end of a note: its length as a share of the note (0 to 1)
// and its curve (-1 to 1).
struct Fade {
  float length = 0.0f;
  float curve = 0.0f;
  friend bool operator==(const Fade&, const Fade&) = default;
};

// A time handle inside a note: a source sample position and how far it moves.
struct TimeHandle {
  std::int64_t position = 0;
  std::int64_t delta = 0;
  friend bool operator==(const TimeHandle&, const TimeHandle&) = default;
};

struct TimeEdits {
  std::int64_t start_delta = 0;  // samples added to the span's start
  std::int64_t end_delta = 0;    // samples added to the span's end
  std::vector<TimeHandle> handles;
  float attack_speed_pct = 0.0f;  // -100 slower to 100 faster
  bool manual = false;            // the timing was changed by hand
  friend bool operator==(const TimeEdits&, const TimeEdits&) = default;
};

// Overrides of what detection decided; every member absent by default.
struct AssignmentEdits {
  std::optional<bool> activated;
  std::optional<float> forced_pitch_cents;
  std::optional<std::vector<SampleSpan>> sibilant_ranges;
  std::optional<float> energy_share_pct;
  std::optional<std::int64_t> starting_point;
  friend bool operator==(const AssignmentEdits&, const AssignmentEdits&) = default;
};

struct NoteEdits {
  float pitch_offset_cents = 0.0f;
  bool pitch_manual = false;
  PitchCurveScale pitch_curve_scale;
  std::optional<TransitionShape> pitch_transition;
  float formant_cents = 0.0f;
  std::optional<TransitionShape> formant_transition;
  float gain_db = 0.0f;
  bool gain_manual = false;
  bool muted = false;
  std::optional<TransitionShape> amplitude_transition;
  std::optional<Fade> fade_in;
  std::optional<Fade> fade_out;
  float sibilant_balance_pct = 0.0f;  // -100 to 100
  TimeEdits time;
  AssignmentEdits assignment;
  friend bool operator==(const NoteEdits&, const NoteEdits&) = default;
};

}  // namespace nv
