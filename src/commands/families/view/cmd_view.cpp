#include "commands/families/view/cmd_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "commands/families/command_families.hpp"
#include "model/document/document.hpp"
#include "model/document/json_forms.hpp"

namespace nv::cmd_view {

namespace {

// Clamp that sends NaN to the lower bound, so a degenerate view (a zero span
// set by hand) cannot spread NaN through the next zoom.
double clamp_or_low(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return std::clamp(v, lo, hi);
}

// The view's start is free to move, but it must stay a number: an infinity
// would be written as null, and the view could then no longer be read back
// whole, so every "view.set_option" after it would fail.
double saturated_sum(double a, double b) {
  const double s = a + b;
  if (std::isfinite(s) || std::isnan(s)) return s;
  return s > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
}

// --- view ---------------------------------------------------------------------

CommandOutcome<ScrollResult> handle_view_scroll(ProjectState& state, Scroll args) {
  ViewState& v = state.view;
  v.start = saturated_sum(v.start, args.samples);
  const double hi = 12800.0 - v.pitch_range;
  // With a range wider than the whole keyboard the interval is empty: the
  // view then starts at the bottom.
  v.pitch_low = hi < 0.0 ? 0.0 : clamp_or_low(v.pitch_low + args.cents, 0.0, hi);
  return ScrollResult{v.start, v.pitch_low};
}

CommandOutcome<ToolResult> handle_view_set_tool(ProjectState& state, SetTool args) {
  state.view.tool = args.tool;
  return ToolResult{args.tool};
}

CommandOutcome<OkResult> handle_view_set_option(ProjectState& state, SetOption args) {
  json::Value obj = encode_view_state(state.view);
  if (!obj.contains(args.name))
    return std::unexpected(CommandError::invalid_arguments("no view option " + args.name));
  obj[args.name] = std::move(args.value);
  // The read holds start_parenthesis within 0 to 1 and start_ball within 0
  // to start_parenthesis.
  auto next = decode_view_state(std::move(obj));
  if (!next) return std::unexpected(CommandError::invalid_arguments(next.error().message));
  state.view = std::move(*next);
  return OkResult{true};
}

CommandOutcome<ViewState> handle_view_get(ProjectState& state) {
  return state.view;
}

}  // namespace

CommandOutcome<ViewState> zoom_view(ProjectState& state, Zoom args) {
  const Document& doc = state.document;
  ViewState v = state.view;
  if (args.to_selection) {
    bool found = false;
    double e = 0.0, h = 0.0;
    double p = std::numeric_limits<double>::infinity();
    double q = -std::numeric_limits<double>::infinity();
    for (std::uint64_t id : doc.selection) {
      const auto ns = find_note_with_source(doc, id);
      if (!ns) continue;
      const double offset = static_cast<double>(source_timeline_offset(doc, ns->source));
      const EditedSpan span = note_edited_span(*ns->note);
      const double s0 = offset + static_cast<double>(span.start);
      const double s1 = offset + static_cast<double>(span.end);
      e = found ? std::min(e, s0) : s0;
      h = found ? std::max(h, s1) : s1;
      found = true;
      const double pitch =
          static_cast<double>(ns->note->analysed.centre_cents + ns->note->edits.pitch_offset_cents);
      if (!std::isnan(pitch)) {
        p = std::min(p, pitch);
        q = std::max(q, pitch);
      }
    }
    if (!found) return std::unexpected(CommandError::failed("nothing selected"));
    v.start = e - 0.1 * (h - e);
    v.length = 1.2 * (h - e);
    if (p <= q) {
      v.pitch_low = p - 300.0;
      v.pitch_range = (q - p) + 600.0;
    }
  }
  if (args.time_factor) {
    const double old_length = v.length;
    v.length = clamp_or_low(old_length / *args.time_factor, 64.0, 1e10);
    v.start = saturated_sum(v.start, old_length / 2.0 - v.length / 2.0);
  }
  if (args.pitch_factor) {
    const double old_range = v.pitch_range;
    v.pitch_range = clamp_or_low(old_range / *args.pitch_factor, 200.0, 12800.0);
    v.pitch_low += old_range / 2.0 - v.pitch_range / 2.0;
  }
  state.view = std::move(v);
  return state.view;
}
CommandRows commands() {
  static constexpr CommandSpec own[] = {
      make_command<&zoom_view>("view.zoom",
                               "Zoom the Note Editor: `time_factor` and `pitch_factor` around a "
                               "centre, or `to_selection`.",
                               Effect::view),
      make_command<&handle_view_scroll>(
          "view.scroll", "Scroll the Note Editor by samples and cents.", Effect::view),
      make_command<&handle_view_set_tool>("view.set_tool", "Select the editing tool.",
                                          Effect::view),
      make_command<&handle_view_set_option>(
          "view.set_option",
          "Set a Note Editor option by name (show_pitch_curve, show_tails, blob_height_pct, "
          "pitch_background, ...).",
          Effect::view),
      make_command<&handle_view_get>("view.get", "Read the view state.", Effect::view),
  };
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_view
