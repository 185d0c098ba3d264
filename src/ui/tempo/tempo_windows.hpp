#pragma once
// The Time Signature window (change the signature in force at a bar, or
// delete a change), the subdivision menu of a tempo region, and the Enter
// Subdivision window.

#include <cstdint>
#include <optional>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/tempo/tempo_pane.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

void push_time_signature(std::int32_t bar, std::vector<CommandCall>& calls, std::uint32_t numerator,
                         std::uint32_t denominator);

void time_signature_window(Ui& ui, const ProjectState& project, std::optional<std::int32_t>& dialog,
                           std::vector<CommandCall>& calls);

// The contents of a tempo region's menu.
void subdivision_menu(Ui& ui, TempoPaneState& state, std::uint32_t source, double region_sample,
                      std::uint32_t current, std::vector<CommandCall>& calls);

// Drawn only with a current source (Assign Tempo mode).
void subdivision_window(Ui& ui, std::optional<std::uint32_t> source, SubdivisionDialog& dialog,
                        std::vector<CommandCall>& calls);

}  // namespace nv::ui
