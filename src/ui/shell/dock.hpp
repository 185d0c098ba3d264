#pragma once
// The dock at the bottom of the window: the transport strip (song position,
// time, status, tempo, output meter and the transport buttons) and the three
// macro panels (macro_panels.hpp). The transport buttons act on the host at
// once; Cycle and Record queue commands; the Transfer toggle (plug-ins)
// leaves its request in `pending_transfer`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/runtime/project_state.hpp"
#include "ui/shell/command_call.hpp"
#include "ui/shell/dock_state.hpp"
#include "ui/shell/host_bridge.hpp"
#include "ui/shell/layout_geometry.hpp"
#include "ui/toolkit/theme.hpp"

namespace nv::ui {

class Ui;
struct EditorApp;

struct DockRegions {
  Rect strip;
  std::array<Rect, 3> panels;
};
DockRegions dock_regions(const Rect& region, const LayoutMetrics& metrics);

// "{bar}.{beat}.{sixteenth}" of a playhead sample.
std::string dock_position_text(const ProjectState& project, std::int64_t playhead);
// "{:02}:{:06.3}" of minutes and seconds (sample rate 0 read as 1).
std::string dock_time_text(const ProjectState& project, std::int64_t playhead);
// The meter's fraction of a linear level: -60 dB to 0 dB.
float meter_fraction(float level);
// Decays the displayed levels by 2^(-4 dt) and raises them to new peaks.
void update_meter(std::array<float, 2>& levels, std::optional<std::pair<float, float>> peaks,
                  float dt);

void draw_dock(EditorApp& app, Ui& ui, const ProjectState& project, HostBridge& host,
               CommandList& commands);

}  // namespace nv::ui
