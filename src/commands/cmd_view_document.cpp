// The view family's commands that change the document: the Time Grid and the
// host's selection.

#include "commands/cmd_view_document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/cmd_view.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_view {

namespace {

// Seconds of source time to samples: truncated toward zero, saturated, NaN 0.
std::int64_t seconds_to_samples(double seconds, std::uint32_t rate) {
  const double x = seconds * static_cast<double>(rate);
  // NaN has to be caught first: both comparisons below are false for it, and it would reach the
  // cast.
  if (std::isnan(x)) return 0;
  // Casting a double outside the range of int64 is undefined, so the limits are tested beforehand.
  // 2^63 is exact as a double while the largest int64 is not, which is why the upper test is >=
  // and the lower one <.
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

template <class T>
std::optional<T> parse_number(std::string_view s) {
  // from_chars takes no leading plus, so one is removed here, and a second sign as in "+-5" is
  // refused.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be consumed, so "12x" is no number, and neither is a value too large for
  // T.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::expected<TimeGrid, CommandError> parse_grid(std::string_view g) {
  if (g == "off") return TimeGridOff{};
  if (g == "bar") return TimeGridBar{};
  if (g == "auto") return TimeGridAuto{};
  static constexpr std::string_view seconds_prefix = "seconds:";
  if (g.size() >= seconds_prefix.size() && g.starts_with(seconds_prefix)) {
    const auto s = parse_number<double>(g.substr(seconds_prefix.size()));
    // A non-finite step could not be written to the project file.
    if (!s || !std::isfinite(*s))
      return std::unexpected(CommandError::invalid_arguments("bad seconds"));
    return TimeGridSeconds{*s};
  }
  std::string_view rest = g;
  // All trailing Ts are stripped but count once, so "1/8T" and "1/8TT" both give an eighth with
  // triplet set.
  const bool triplet = !rest.empty() && (rest.back() == 'T' || rest.back() == 't');
  while (!rest.empty() && (rest.back() == 'T' || rest.back() == 't')) rest.remove_suffix(1);
  if (rest.starts_with("1/")) {
    std::string_view digits = rest.substr(2);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // One plus was already removed, and parse_number would accept another; asking for a digit here
    // refuses "1/++8". A failed parse falls through to the error at the end.
    if (!digits.empty() && digits.front() >= '0' && digits.front() <= '9') {
      if (const auto d = parse_number<std::uint32_t>(digits)) return TimeGridNote{*d, triplet};
    }
  }
  return std::unexpected(CommandError::invalid_arguments("bad grid " + std::string(g)));
}

CommandOutcome<GridResult> handle_view_set_time_grid(ProjectState& state, Grid args) {
  auto grid = parse_grid(args.grid);
  if (!grid) return std::unexpected(std::move(grid.error()));
  // Set only after a successful parse, so a bad text leaves the old grid. The result echoes the
  // caller's text unchanged.
  state.document.prefs.time_grid = *grid;
  return GridResult{std::move(args.grid)};
}

CommandOutcome<HostSelectResult> handle_host_select(ProjectState& state, HostSelect args) {
  Document& doc = state.document;
  ViewState& view = state.view;
  // This runs before the follow test below, so in clip mode the shown source changes even when the
  // host's selection is not followed.
  if (!args.ranges.empty() && view.clip_mode && find_source(doc, args.ranges.front().source))
    view.clip_source = args.ranges.front().source;
  if (!view.follow_host_selection) return HostSelectResult{};

  std::vector<std::uint64_t> ids;
  for (const HostRange& r : args.ranges) {
    const Source* s = find_source(doc, r.source);
    if (!s) continue;
    const std::int64_t from = seconds_to_samples(r.start_seconds, doc.sample_rate);
    const std::int64_t to = seconds_to_samples(r.end_seconds, doc.sample_rate);
    // A note needs only to overlap the range, and touching ends do not count: a note at 1000-2000
    // is left out of 2000-3000 but taken by 1999-3000. The search in ids keeps a note hit by two
    // ranges from being listed twice.
    for (const Note& n : s->notes)
      if (n.span.start < to && n.span.end > from &&
          std::find(ids.begin(), ids.end(), n.id) == ids.end())
        ids.push_back(n.id);
  }
  // Ranges that hit no note leave the current selection alone instead of clearing it.
  if (ids.empty()) return HostSelectResult{};
  // ids is copied into the selection because the result still needs it; the replaced selection
  // moves to last_selection.
  doc.last_selection = std::exchange(doc.selection, ids);
  if (view.zoom_to_host_selection) {
    // The selection must be stored before this call, since the zoom is asked to go to the
    // selection and gets only the state to find it in.
    auto zoomed = zoom_view(
        state,
        Zoom{.time_factor = std::nullopt, .pitch_factor = std::nullopt, .to_selection = true});
    if (!zoomed) return std::unexpected(std::move(zoomed.error()));
  }
  return HostSelectResult{true, std::move(ids)};
}

}  // namespace

namespace detail {

CommandRows view_document_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_view_set_time_grid>(
          "view.set_time_grid", "Set the Time Grid: off, seconds:<s>, bar, 1/4, 1/8T, auto.",
          Effect::document),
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
