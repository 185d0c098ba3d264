#pragma once
// The tempo views' states of one editor window (the tempo pane, the key and
// chord strips, the Host Tempo window), kept in that window's toolkit memory
// for as long as the window, so that whoever draws in the window (the
// views' glue, the menu bar's Edit menu) reads the same ones.

#include <optional>

#include "ui/tempo/harmony_strips.hpp"
#include "ui/tempo/host_tempo_window.hpp"
#include "ui/tempo/tempo_pane.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

struct TempoViewStates {
  TempoPaneState pane;
  HarmonyStripState strips;
  HostTempoWindowState host_tempo;
  std::optional<bool> seen_assignment_mode;  // the editor's flag as last seen
};

// Made on first use.
TempoViewStates& tempo_view_states(Context& context);
TempoViewStates& tempo_view_states(Ui& ui);

}  // namespace nv::ui
