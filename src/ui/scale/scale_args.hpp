#pragma once
// The pure builders behind the scale views: the frequencies an audition
// hands the host, the stretch curve as a command argument, the ratios of the
// Ratio ruler, and the command calls of the Scale window (apply a preset,
// save the project scale) with the path of a saved file kept inside the
// scales folder. Each reads only its arguments.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/families/scale/cmd_scale_file.hpp"
#include "model/music/scale.hpp"
#include "ui/shell/host_bridge.hpp"
#include "ui/toolkit/command_call.hpp"

namespace nv::ui {

using CommandList = std::vector<CommandCall>;

// "C" ... "B" for a pitch class taken modulo 12.
std::string_view sharp_pitch_class_name(std::uint32_t pitch_class);

// One period of the scale upward from its tonic above C4, non-scale degrees
// left out and pitches under half a cent apart merged, in Hz at `reference_hz`.
std::vector<double> scale_audition_frequencies(const Scale& scale, double reference_hz);

// {"pitch_cents", "stretch_cents"} per point, in the given order.
json::Value stretch_points_to_json(std::span<const StretchPoint> points);

// For each degree in step order, the first of its pitches in one period from
// the tonic above C4 (stretch applied), in Hz; degrees without one left out.
std::vector<std::pair<std::size_t, double>> degree_frequencies(const Scale& scale,
                                                               double reference_hz);

struct RatioCandidate {
  std::uint32_t smaller = 1;  // c
  std::uint32_t larger = 1;   // e, from c to 2c, coprime with c
  double cents = 0.0;
};
// Every ratio e:c with c up to `limit`, c <= e <= 2c and gcd 1, by cents.
std::vector<RatioCandidate> ratio_candidates(std::uint32_t limit);

// "scale.set" with the steps' cents and the scale's tonic.
void queue_scale_from_cents(const Scale& scale, CommandList& out, std::vector<double> cents);

// A4 in Hz from the reference ruler's drag: the committed offset moved by the
// pointer's travel from the grabbed pitch, kept within the limits and rounded
// to hundredths of a hertz.
double reference_drag_hz(double committed_hz, double pointer_pitch, double grabbed_pitch,
                         double min_hz, double max_hz);

// --- the Scale window ------------------------------------------------------

struct BuiltinPreset {
  std::string name;
  friend bool operator==(const BuiltinPreset&, const BuiltinPreset&) = default;
};
struct FilePreset {
  std::string path;  // an own-format ".mts" file or a Scala ".scl" file
  friend bool operator==(const FilePreset&, const FilePreset&) = default;
};
using PresetSource = std::variant<BuiltinPreset, FilePreset>;

struct KeepPitch {
  friend bool operator==(const KeepPitch&, const KeepPitch&) = default;
};
struct PresetPitch {
  friend bool operator==(const PresetPitch&, const PresetPitch&) = default;
};
struct PitchHz {
  double hz = 440.0;
  friend bool operator==(const PitchHz&, const PitchHz&) = default;
};
using PitchChoice = std::variant<KeepPitch, PresetPitch, PitchHz>;

struct ScaleWindowState {
  bool open = false;
  bool refresh_requested = false;
  std::string user_folder;
  std::vector<cmd_scale_file::ScaleLibraryEntry> user_files;
  std::string external_folder;
  std::vector<cmd_scale_file::ScaleLibraryEntry> external_files;
  std::string category_filter = "Current";
  std::optional<PresetSource> selected_preset;
  std::optional<std::uint8_t> tonic;
  bool apply_mode = true;
  bool apply_tuning = true;
  bool apply_stretch = true;
  PitchChoice pitch_choice = KeepPitch{};
  std::string save_name;
  std::string save_category = "My Scales";
  std::string save_comment;
  bool relevant_tonic = true;
  bool relevant_mode = true;
  bool relevant_tuning = true;
  bool relevant_pitch = false;
  bool relevant_stretch = true;
  bool open_stretch_window = false;  // "Stretch Tuning..." asks the editor root
  std::string last_error;            // why the last "Save Scale As" was refused
};

// The Scale window's state when the editor's state is built: closed, no
// reload pending, the category "Current" and the save category "My Scales",
// the other texts and both lists empty, no preset or tonic chosen, no request
// for the Stretch Tuning window, the switches at their defaults.
ScaleWindowState default_scale_window_state();

// "Current", the sorted group titles of the built-in catalogue, then the
// sorted categories of the listed files (duplicates removed in each group).
std::vector<std::string> scale_category_list(const ScaleWindowState& state);

// "scale.save_file" for the typed folder, category and name. The category and
// the name each become one path component: a separator, "." or "..", an
// absolute name or a blank name are refused with the reason, so a saved file
// always lies inside the scales folder.
std::expected<CommandCall, std::string> save_scale_command(const ScaleWindowState& state);

// "scale.apply_preset" for the selected preset; none without one.
std::optional<CommandCall> apply_preset_command(const ScaleWindowState& state);

// The preset's scale on the tonic to use; none when it cannot be had.
std::optional<Scale> preset_scale(const PresetSource& source, bool tonic_chosen,
                                  std::uint8_t chosen_tonic, std::uint8_t project_tonic);

}  // namespace nv::ui
