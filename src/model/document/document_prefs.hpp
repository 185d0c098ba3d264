#pragma once
// Per-document preferences, the settings of the last applied macros, the
// host-context flags and where the reference pitch came from.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "model/music/algorithm.hpp"
#include "model/music/pitch_naming.hpp"

namespace nv {

enum class PitchSnap : std::uint8_t { none = 0, chromatic = 1, key = 2, chord = 3 };

// The time grid to which note starts snap; variants in declared order.
struct TimeGridOff {
  friend bool operator==(const TimeGridOff&, const TimeGridOff&) = default;
};
struct TimeGridSeconds {
  double seconds = 0.0;  // grid spacing
  friend bool operator==(const TimeGridSeconds&, const TimeGridSeconds&) = default;
};
struct TimeGridBar {
  friend bool operator==(const TimeGridBar&, const TimeGridBar&) = default;
};
struct TimeGridNote {
  std::uint32_t division = 4;  // the note value's denominator (4 a quarter, 8 an eighth)
  bool triplet = false;
  friend bool operator==(const TimeGridNote&, const TimeGridNote&) = default;
};
struct TimeGridAuto {
  friend bool operator==(const TimeGridAuto&, const TimeGridAuto&) = default;
};
using TimeGrid =
    std::variant<TimeGridOff, TimeGridSeconds, TimeGridBar, TimeGridNote, TimeGridAuto>;

enum class ReferenceSource : std::uint8_t { concert = 0, default_ = 1, detected = 2, typed = 3 };

struct DocumentPrefs {
  PitchSnap pitch_snap = PitchSnap::chromatic;
  TimeGrid time_grid = TimeGridAuto{};
  std::optional<Algorithm> default_algorithm;  // absent: the automatic choice
  bool monitor_when_editing = true;
  bool show_replace_ranges = true;
  std::uint64_t undo_levels = 100;
  PitchNaming pitch_naming = PitchNaming::floor;
  std::uint64_t seed = 24301;  // advances after each random operation that uses it
  std::optional<std::string> transfer_path;
  bool scale_locked = false;
  std::string notes_reflect = "none";  // "none", "tuning" or "tuning_and_mode"
  float editing_mix = 0.0f;            // -1 to 1
  friend bool operator==(const DocumentPrefs&, const DocumentPrefs&) = default;
};

struct AppliedCorrectPitch {
  double intensity_pct = 0.0;
  double drift_pct = 0.0;
  bool snap_to_chord_scale = false;
  friend bool operator==(const AppliedCorrectPitch&, const AppliedCorrectPitch&) = default;
};

struct AppliedQuantizeTime {
  std::string reference;  // "auto", "track" or a note value such as "1/8T"
  double intensity_pct = 0.0;
  friend bool operator==(const AppliedQuantizeTime&, const AppliedQuantizeTime&) = default;
};

struct AppliedLevel {
  double raise_quiet_pct = 0.0;
  double lower_loud_pct = 0.0;
  friend bool operator==(const AppliedLevel&, const AppliedLevel&) = default;
};

// Absent members were never applied to this document.
struct AppliedMacros {
  std::optional<AppliedCorrectPitch> correct_pitch;
  std::optional<AppliedQuantizeTime> quantize_time;
  std::optional<AppliedLevel> level;
  friend bool operator==(const AppliedMacros&, const AppliedMacros&) = default;
};

// Which parts of the musical context the host supplied last time it was applied.
struct HostContext {
  bool tempo = false;
  bool meter = false;
  bool chords = false;
  bool keys = false;
  friend bool operator==(const HostContext&, const HostContext&) = default;
};

}  // namespace nv
