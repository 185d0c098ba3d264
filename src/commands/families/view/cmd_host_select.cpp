// The host's selection in the view family: select the notes inside the
// host's ranges and zoom to them (the Time Grid is in cmd_view_grid.cpp).

#include "commands/families/view/cmd_host_select.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/view/cmd_view.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_view {

namespace {

// Seconds of source time to samples: truncated toward zero, saturated, NaN 0.
std::int64_t seconds_to_samples(double seconds, std::uint32_t rate) {
  const double x = seconds * static_cast<double>(rate);
  if (std::isnan(x)) return 0;
  // The bound is 2^63, which a double holds exactly, while the largest int64 is one less and would
  // round up to it. Casting a double outside the int64 range is undefined, so both limits are
  // caught before the cast. In range, 1.5 seconds at 44100 gives 66150.
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

CommandOutcome<HostSelectResult> handle_host_select(ProjectState& state, HostSelect args) {
  Document& doc = state.document;
  ViewState& view = state.view;
  if (!args.ranges.empty() && view.clip_mode && find_source(doc, args.ranges.front().source))
    view.clip_source = args.ranges.front().source;
  // The clip source above has already been switched by now, so that step happens even when
  // following is off.
  if (!view.follow_host_selection) return HostSelectResult{};

  std::vector<std::uint64_t> ids;
  for (const HostRange& r : args.ranges) {
    const Source* s = find_source(doc, r.source);
    if (!s) continue;
    const std::int64_t from = seconds_to_samples(r.start_seconds, doc.sample_rate);
    const std::int64_t to = seconds_to_samples(r.end_seconds, doc.sample_rate);
    // A partial overlap is enough, but touching is not: a note spanning 100 to 200 is skipped for
    // a range that starts at 200. The find keeps an id from being added twice when ranges overlap.
    for (const Note& n : s->notes)
      if (n.span.start < to && n.span.end > from &&
          std::find(ids.begin(), ids.end(), n.id) == ids.end())
        ids.push_back(n.id);
  }
  // When no note is hit, the current selection and the remembered one both stay as they were.
  if (ids.empty()) return HostSelectResult{};
  // `ids` is copied in, not moved, because the result still needs it. This must come before the
  // zoom, since zoom_view fits the view to doc.selection.
  doc.last_selection = std::exchange(doc.selection, ids);
  if (view.zoom_to_host_selection) {
    auto zoomed = zoom_view(
        state,
        Zoom{.time_factor = std::nullopt, .pitch_factor = std::nullopt, .to_selection = true});
    if (!zoomed) return std::unexpected(std::move(zoomed.error()));
  }
  return HostSelectResult{true, std::move(ids)};
}

}  // namespace

namespace detail {

CommandRows host_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_host_select>(
          "host.select",
          "The ARA host selected audio: select the notes inside the given source time ranges "
          "(Follow Selection in DAW) and zoom to them (Zoom to Selection in DAW), when those "
          "options are on.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_view
