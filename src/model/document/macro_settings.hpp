#pragma once
// The macro settings: the tuning constants of the quantize-time, correct-pitch
// and level macros, with the enumerations they choose among, and the
// reference times that the quantize-time macro draws from a reference track.
// Their JSON form (the "macros" section of a settings document) is in
// macro_settings_json.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/document/document.hpp"
#include "model/document/track.hpp"

namespace nv {

// How correct pitch applies its percentage.
enum class PercentLaw : std::uint8_t { proportional, tolerance };
inline constexpr std::array<std::string_view, 2> percent_law_names{"proportional", "tolerance"};

// The point of a note that quantizing places.
enum class QuantizeAnchor : std::uint8_t { audible_start, voiced, onset, vowel };
inline constexpr std::array<std::string_view, 4> quantize_anchor_names{"audible_start", "voiced",
                                                                       "onset", "vowel"};

// The law of the level macro, and how a note's level is measured.
enum class LevelLaw : std::uint8_t { linear_mean, median_level, log_blend };
inline constexpr std::array<std::string_view, 3> level_law_names{"linear_mean", "median_level",
                                                                 "log_blend"};
enum class LevelMeasure : std::uint8_t { energy, stable_rms, peak };
inline constexpr std::array<std::string_view, 3> level_measure_names{"energy", "stable_rms",
                                                                     "peak"};

// How quantize time applies its percentage; `tolerance` carries its unit.
struct QuantizeWindow {
  friend bool operator==(const QuantizeWindow&, const QuantizeWindow&) = default;
};
struct QuantizeProportional {
  friend bool operator==(const QuantizeProportional&, const QuantizeProportional&) = default;
};
struct QuantizeTolerance {
  double unit_seconds = 0.0;
  double offset_seconds = 0.0;
  bool median_offset = false;
  friend bool operator==(const QuantizeTolerance&, const QuantizeTolerance&) = default;
};
using QuantizeLaw = std::variant<QuantizeWindow, QuantizeProportional, QuantizeTolerance>;

struct MacroConfig {
  double quantize_coarse_share = 0.32;
  double quantize_window_share = 0.2;
  double quantize_point_lead_seconds = 0.004;
  double time_handle_lead_seconds = 0.0275;
  double auto_triplet_margin = 0.5;
  double time_handle_min_next_seconds = 0.01;
  // Margin in cents that pitch snapping and dynamic just tuning pass to the
  // floor naming rule.
  double floor_tolerance_cents = 28.0;
  double short_quiet_seconds = 0.1;
  float short_quiet_db = 20.0f;
  double level_unvoiced_share = 0.0;
  PercentLaw pitch_percent_law = PercentLaw::proportional;
  float recenter_below_pct = 0.0f;
  QuantizeAnchor quantize_anchor = QuantizeAnchor::audible_start;
  std::optional<QuantizeAnchor> quantize_coarse_anchor;
  QuantizeLaw quantize_percent_law = QuantizeWindow{};
  std::optional<std::pair<double, double>> quantize_stretch_limits;  // [low, high]
  LevelLaw level_law = LevelLaw::linear_mean;
  LevelMeasure level_measure = LevelMeasure::energy;
  float level_raise_slope = 1.0f;
  float level_lower_slope = 1.0f;
  float level_dead_zone_db = 0.0f;
  std::vector<std::pair<double, double>> level_percent_points;  // [x, y]
  bool quantize_rhythm = false;
  QuantizeAnchor rhythm_anchor = QuantizeAnchor::onset;
  friend bool operator==(const MacroConfig&, const MacroConfig&) = default;
};

// The reference times of the quantize-time macro taken from `track`: the
// edited start of every note of each clip's source, placed on the timeline by
// that clip, in clip order and then note order. A clip whose source is
// missing gives nothing; a source played by two clips gives its notes twice.
inline std::vector<double> quantize_reference_times(const Document& doc, const Track& track) {
  std::vector<double> times;
  for (const Clip& clip : track.clips) {
    const Source* source = find_source(doc, clip.source);
    if (source == nullptr) continue;
    for (const Note& note : source->notes)
      // In floating point: stored positions are outside input, and their sum
      // must not overflow.
      times.push_back(static_cast<double>(note_edited_span(note).start) +
                      static_cast<double>(clip.position) - static_cast<double>(clip.offset));
  }
  return times;
}

}  // namespace nv
