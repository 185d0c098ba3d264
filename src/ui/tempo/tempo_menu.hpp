#pragma once
// The tempo menu: the whole-map tempo operations (smoothing, a linear
// progression, a constant tempo, bar 1, copy and paste, detection of the
// selected notes' tempo and, while a source's file tempo is shown, the free
// tempo assignment), drawn from a snapshot of the editing situation.

#include <cstdint>
#include <optional>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/tempo/tempo_pane.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

struct TempoMenuContext {
  bool has_beat_range = false;
  double range_start_beat = 0;
  double range_end_beat = 0;
  bool has_note_extent = false;
  double extent_start = 0;  // timeline samples
  double extent_end = 0;
  std::uint32_t extent_source = 0;
  std::optional<std::uint32_t> shown_file_source;
  double playhead_beat = 0;
  bool tempo_copied = false;
};

// The context the Edit menu and the header show the menu with: the pane's
// beat range and file source count only while the tempo editor is shown.
TempoMenuContext tempo_pane_context(const TempoPaneState& pane, const ProjectState& project,
                                    std::int64_t playhead);
// The same for the pane itself and its control row (no look at the view
// option; an absent playhead counts as sample 0).
TempoMenuContext tempo_pane_own_context(const TempoPaneState& pane, const ShownTempo& shown,
                                        const ProjectState& project,
                                        std::optional<std::int64_t> playhead);

void tempo_menu(Ui& ui, const TempoMenuContext& ctx, std::vector<CommandCall>& calls);

}  // namespace nv::ui
