#pragma once
// The dock's state between frames: the three macro panels' knobs, choices and
// live-preview bookkeeping, and the output meter's displayed levels.
//
// A live preview is identified by the serial of the undo step its command
// made (handed back by the editor root after the command ran), never by the
// step's label: a user's own run of the same macro has the same label but
// another serial.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/json/value.hpp"

namespace nv::ui {

// The panels, numbered as `CommandCall::preview_slot` names them.
enum class MacroPanel : std::uint8_t { correct_pitch = 1, quantize_time = 2, level = 3 };

struct MacroPreview {
  std::optional<json::Value> last_args;  // arguments last queued
  bool live = false;                     // the preview is the newest undo step
  std::uint64_t serial = 0;              // undo serial of the preview's step, 0 before it ran
  std::uint64_t last_key = 0;            // the key of `last_args`, while it holds them
};

// The panels' measures, kept while the project stays as it was: recomputed
// when a command ran (the command log grew), the newest undo step or the
// selection changed, or another project became the live one.
struct MeasureCache {
  const void* document = nullptr;
  std::size_t log_size = 0;
  std::uint64_t undo_serial = 0;
  std::size_t selection = 0;
  double step = 0;
  bool valid = false;
  std::optional<double> pitch;
  std::optional<double> timing;
  std::optional<double> range;
};

struct DockState {
  MeasureCache measures;
  std::string quantize_reference = "auto";
  float quantize_intensity = 0;
  bool quantize_include_manual = false;
  MacroPreview quantize;
  float raise_quiet = 0;
  float lower_loud = 0;
  MacroPreview level;
  float pitch_center = 0;
  float pitch_drift = 0;
  bool snap_chord = false;
  bool correct_include_manual = false;
  MacroPreview correct;
  std::uint32_t grid_index = 0;
  std::array<float, 2> meter_levels{0, 0};
  bool triplets = false;
  std::string position_label;  // the position well's accessible text, made again in place

  MacroPreview& preview(MacroPanel panel) {
    switch (panel) {
      case MacroPanel::correct_pitch:
        return correct;
      case MacroPanel::quantize_time:
        return quantize;
      case MacroPanel::level:
        break;
    }
    return level;
  }
};

}  // namespace nv::ui
