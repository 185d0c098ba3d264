// The Time Grid command of the view family.

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/families/view/cmd_view.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_view {

namespace {

// Succeeds only if the whole text is one number. Empty text, trailing characters as in "1.5s", and
// values too large for T all give nullopt.
template <class T>
std::optional<T> parse_number(std::string_view s) {
  // std::from_chars does not accept a leading plus, so one is removed here. A second sign is then
  // refused, or "+-5" would read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The fixed words are tried first, then the seconds prefix, then a note division; whatever matches
// none of them ends in the error at the bottom.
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
  // Read before the loop strips the letters. "1/8T" sets triplet and leaves "1/8", so the result
  // is TimeGridNote{8, true}; "1/8TT" gives the same.
  const bool triplet = !rest.empty() && (rest.back() == 'T' || rest.back() == 't');
  while (!rest.empty() && (rest.back() == 'T' || rest.back() == 't')) rest.remove_suffix(1);
  if (rest.starts_with("1/")) {
    std::string_view digits = rest.substr(2);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // One plus is already gone, so asking for a digit here refuses "1/++8", whose second plus
    // parse_number would otherwise remove. A number beyond 32 bits falls through to the error.
    if (!digits.empty() && digits.front() >= '0' && digits.front() <= '9') {
      if (const auto d = parse_number<std::uint32_t>(digits)) return TimeGridNote{*d, triplet};
    }
  }
  return std::unexpected(CommandError::invalid_arguments("bad grid " + std::string(g)));
}

CommandOutcome<GridResult> handle_view_set_time_grid(ProjectState& state, Grid args) {
  auto grid = parse_grid(args.grid);
  // Returning here leaves the stored grid unchanged when the text is bad.
  if (!grid) return std::unexpected(std::move(grid.error()));
  state.document.prefs.time_grid = *grid;
  // Answers with the caller's own spelling, so "1/8t" comes back in lower case.
  return GridResult{std::move(args.grid)};
}

}  // namespace

namespace detail {

CommandRows view_grid_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_view_set_time_grid>(
          "view.set_time_grid", "Set the Time Grid: off, seconds:<s>, bar, 1/4, 1/8T, auto.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_view
