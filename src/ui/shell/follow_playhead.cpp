/*
 * Decides on each call whether the view must page after the playhead, and returns the scroll
 * command for it or nothing.
 */
#include "ui/shell/follow_playhead.hpp"

namespace nv::ui {

std::optional<CommandCall> follow_playhead_scroll(const ProjectState& project, HostBridge& host,
                                                  bool pointer_over_area, float page, float lead) {
  if (!project.view.auto_scroll || !host.is_playing() || pointer_over_area ||
      !project.document.selection.empty())
    return std::nullopt;
  const double p = static_cast<double>(host.playhead());
  const double s = project.view.start;
  const double length = project.view.length;
  if (s <= p && p < s + static_cast<double>(page) * length) return std::nullopt;
  // The amount is relative to the current start: with s 0, length 1000, lead 0.05 and p 960 it is
  // 910, which puts the playhead 50 into the new span.
  return command_call("view.scroll", {{"samples", p - static_cast<double>(lead) * length - s}});
}

}  // namespace nv::ui
