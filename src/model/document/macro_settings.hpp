#pragma once
// The macro settings: the tuning constants of the quantize-time, correct-pitch
// and level macros, with the enumerations they choose among, their JSON form
// (the "macros" section of a settings document) and the reference times that
// the quantize-time macro draws from a reference track.
//
// The section refuses keys it does not know; every key is optional in the
// object form and the array form may stop early, the rest keeping their
// defaults. Written, all 24 keys appear, none left out.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/document/document.hpp"
#include "model/document/track.hpp"
#include "model/json/json.hpp"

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

constexpr auto json_enum(json::Tag<PercentLaw>) {
  return json::enumeration_of<PercentLaw>(
      {.name = "PercentLaw", .description = "How correct pitch applies its percentage."},
      percent_law_names);
}
constexpr auto json_enum(json::Tag<QuantizeAnchor>) {
  return json::enumeration_of<QuantizeAnchor>(
      {.name = "QuantizeAnchor", .description = "The point of a note that quantizing places."},
      quantize_anchor_names);
}
constexpr auto json_enum(json::Tag<LevelLaw>) {
  return json::enumeration_of<LevelLaw>(
      {.name = "LevelLaw", .description = "The law of the level macro."}, level_law_names);
}
constexpr auto json_enum(json::Tag<LevelMeasure>) {
  return json::enumeration_of<LevelMeasure>(
      {.name = "LevelMeasure", .description = "How a note's level is measured."},
      level_measure_names);
}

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

constexpr auto json_record(json::Tag<QuantizeWindow>) {
  return json::record<QuantizeWindow>({.name = "variant QuantizeLaw::Window"});
}
constexpr auto json_record(json::Tag<QuantizeProportional>) {
  return json::record<QuantizeProportional>({.name = "variant QuantizeLaw::Proportional"});
}
constexpr auto json_record(json::Tag<QuantizeTolerance>) {
  return json::record<QuantizeTolerance>(
      {.name = "variant QuantizeLaw::Tolerance"},
      json::field("unit_seconds", &QuantizeTolerance::unit_seconds,
                  {.presence = json::required, .description = "Tolerance unit, seconds."}),
      json::field("offset_seconds", &QuantizeTolerance::offset_seconds,
                  {.description = "Offset, seconds."}),
      json::field("median_offset", &QuantizeTolerance::median_offset,
                  {.description = "Take the offset from the median."}));
}
constexpr auto json_variants(json::Tag<QuantizeLaw>) {
  return json::variants<QuantizeLaw>(
      {.name = "QuantizeLaw", .description = "How quantize time applies its percentage."},
      json::Alternative{"window", "Window"}, json::Alternative{"proportional", "Proportional"},
      json::Alternative{"tolerance", "Tolerance"});
}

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
  std::optional<std::array<double, 2>> quantize_stretch_limits;  // [low, high]
  LevelLaw level_law = LevelLaw::linear_mean;
  LevelMeasure level_measure = LevelMeasure::energy;
  float level_raise_slope = 1.0f;
  float level_lower_slope = 1.0f;
  float level_dead_zone_db = 0.0f;
  std::vector<std::array<double, 2>> level_percent_points;  // [x, y]
  bool quantize_rhythm = false;
  QuantizeAnchor rhythm_anchor = QuantizeAnchor::onset;
  friend bool operator==(const MacroConfig&, const MacroConfig&) = default;
};

constexpr auto json_record(json::Tag<MacroConfig>) {
  using M = MacroConfig;
  return json::record<M>(
      {.name = "MacroConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "The tuning constants of the macros."},
      json::field("quantize_coarse_share", &M::quantize_coarse_share,
                  {.description = "Share used by the coarse quantize stage."}),
      json::field("quantize_window_share", &M::quantize_window_share,
                  {.description = "Share that sets the quantize window."}),
      json::field("quantize_point_lead_seconds", &M::quantize_point_lead_seconds,
                  {.description = "Lead of the quantize point, seconds."}),
      json::field("time_handle_lead_seconds", &M::time_handle_lead_seconds,
                  {.description = "Lead of a time handle, seconds."}),
      json::field("auto_triplet_margin", &M::auto_triplet_margin,
                  {.description = "Margin for choosing a triplet grid automatically."}),
      json::field("time_handle_min_next_seconds", &M::time_handle_min_next_seconds,
                  {.description = "Least distance from a time handle to the next, seconds."}),
      json::field("floor_tolerance_cents", &M::floor_tolerance_cents,
                  {.description = "Floor tolerance, cents."}),
      json::field("short_quiet_seconds", &M::short_quiet_seconds,
                  {.description = "Length threshold of short quiet notes, seconds."}),
      json::field("short_quiet_db", &M::short_quiet_db,
                  {.description = "Level threshold of short quiet notes, dB."}),
      json::field("level_unvoiced_share", &M::level_unvoiced_share,
                  {.description = "Unvoiced share used by the level macro."}),
      json::field("pitch_percent_law", &M::pitch_percent_law),
      json::field("recenter_below_pct", &M::recenter_below_pct,
                  {.description = "Recentring threshold, percent."}),
      json::field("quantize_anchor", &M::quantize_anchor),
      json::field("quantize_coarse_anchor", &M::quantize_coarse_anchor,
                  {.description = "Anchor of the coarse stage; null for none."}),
      json::field("quantize_percent_law", &M::quantize_percent_law),
      json::field("quantize_stretch_limits", &M::quantize_stretch_limits,
                  {.description = "Limits [low, high] of the stretch that quantizing may apply; "
                                  "null for none."}),
      json::field("level_law", &M::level_law), json::field("level_measure", &M::level_measure),
      json::field("level_raise_slope", &M::level_raise_slope,
                  {.description = "Slope of raising quiet notes."}),
      json::field("level_lower_slope", &M::level_lower_slope,
                  {.description = "Slope of lowering loud notes."}),
      json::field("level_dead_zone_db", &M::level_dead_zone_db,
                  {.description = "Dead zone of the level macro, dB."}),
      json::field("level_percent_points", &M::level_percent_points,
                  {.description = "Points [x, y] of the level macro's percentage curve."}),
      json::field("quantize_rhythm", &M::quantize_rhythm,
                  {.description = "Quantize against the rhythm."}),
      json::field("rhythm_anchor", &M::rhythm_anchor));
}

inline std::expected<MacroConfig, json::JsonError> decode_macro_config(json::Value&& value) {
  return json::read<MacroConfig>(std::move(value));
}
// The section as a value tree: sorted keys, 32-bit floats widened, a
// non-finite number as null.
inline json::Value encode_macro_config(const MacroConfig& config) {
  auto v = json::write_value(config, json::NonFinite::null);
  return v ? std::move(*v) : json::Value::object();
}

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
