/*
 * Derives the effective settings from the document's rule set and the project's overlays, then
 * reports them, their hash or their difference from the defaults. Set and load each build a JSON
 * overlay, from a dotted path or from a file, and hand it to push_and_hash, which installs it and
 * hashes a fresh derivation. Reset empties the overlays and installs the plain defaults. The path
 * and file pieces report errors as bare strings, which the handlers wrap as command failures.
 */
#include "commands/families/settings/cmd_settings.hpp"

#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/runtime/effective_settings.hpp"
#include "commands/runtime/settings_json.hpp"

namespace nv::cmd_settings {

namespace {

CommandError failed(std::string message) {
  return CommandError::failed(std::move(message));
}

// Equal as JSON values: the same kind and the same value, where an integer
// and a float are never equal (the tree's own equality would take 1 for 1.0).
bool same_json(const json::Value& a, const json::Value& b) {
  // Asked before the types are compared, because a signed and an unsigned integer differ in type()
  // yet may hold the same number.
  const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();
  if (a_int != b_int) return false;
  if (a_int) {
    // Of a signed and an unsigned integer, both must be at least 0 when read as signed. A signed 5
    // equals an unsigned 5, but a signed -1 does not match 18446744073709551615, although the two
    // share their 64 bits.
    if (a.is_number_unsigned() != b.is_number_unsigned())
      return a.get<std::int64_t>() >= 0 && b.get<std::int64_t>() >= 0 &&
             a.get<std::uint64_t>() == b.get<std::uint64_t>();
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects iterate in key order, so equal objects meet the same key at each step; the size
    // test above keeps ib from running past its end.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same_json(ia.value(), ib.value())) return false;
    return true;
  }
  return a == b;
}

// The effective settings derived afresh and written as one value.
std::expected<json::Value, CommandError> current_value(const ProjectState& state) {
  // Taken from the rule set and the overlays, not from the installed settings, so a derivation
  // that fails is returned as the error.
  auto settings = effective_settings(state.document.rules, state.overlays);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return settings_to_value(*settings);
}

CommandOutcome<DumpResult> handle_settings_dump(ProjectState& state, NoArgs) {
  auto value = current_value(state);
  if (!value) return std::unexpected(std::move(value.error()));
  std::string hash = settings_hash(*value);
  return DumpResult{state.document.rules, std::move(hash), std::move(*value)};
}

CommandOutcome<DiffResult> handle_settings_diff(ProjectState& state, NoArgs) {
  auto value = current_value(state);
  if (!value) return std::unexpected(std::move(value.error()));
  const json::Value defaults = settings_to_value(default_settings(state.document.rules));
  auto diff = diff_settings_value(*value, defaults);
  return DiffResult{state.document.rules, diff ? std::move(*diff) : json::Value::object()};
}

// Installs the overlay and answers the hash of the settings now in force.
CommandOutcome<PathHashResult> push_and_hash(ProjectState& state, std::string path,
                                             json::Value overlay) {
  if (auto pushed = push_settings_overlay(state, std::move(overlay), settings_derivation());
      !pushed)
    return std::unexpected(std::move(pushed.error()));
  // Derived again after the push, so that the hash covers the new overlay.
  auto value = current_value(state);
  if (!value) return std::unexpected(std::move(value.error()));
  return PathHashResult{std::move(path), settings_hash(*value)};
}

CommandOutcome<PathHashResult> handle_settings_set(ProjectState& state, Set args) {
  auto overlay = dotted_path_value(args.path, std::move(args.value));
  if (!overlay) return std::unexpected(failed(std::move(overlay.error())));
  return push_and_hash(state, std::move(args.path), std::move(*overlay));
}

CommandOutcome<PathHashResult> handle_settings_load(ProjectState& state, Load args) {
  auto file = read_settings_file(args.path, state.file_access);
  if (!file) return std::unexpected(failed(std::move(file.error())));
  return push_and_hash(state, std::move(args.path), std::move(*file));
}

CommandOutcome<HashResult> handle_settings_reset(ProjectState& state, NoArgs) {
  // Overlays and installed settings must change together: overlays left behind would bring the old
  // values back at the next derivation.
  state.overlays.clear();
  const std::uint32_t rules = state.document.rules;
  project_state_install_settings(state, default_settings(rules));
  return HashResult{settings_hash(settings_to_value(default_settings(rules)))};
}

// Drops a leading "{path}: " that the file layer puts before its reasons,
// since the message names the path itself.
std::string_view reason_of(std::string_view message, std::string_view path) {
  // The message must be longer than the prefix, so one that is nothing but "{path}: " is kept
  // whole instead of leaving an empty reason. For the path `a.json`, `a.json: not found` becomes
  // `not found`.
  if (message.size() > path.size() + 2 && message.starts_with(path) &&
      message.substr(path.size(), 2) == ": ")
    return message.substr(path.size() + 2);
  return message;
}

}  // namespace

std::expected<json::Value, std::string> dotted_path_value(std::string_view path,
                                                          json::Value value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Also runs when start equals the size, as for an empty path or one ending in a dot: nothing is
  // pushed and start moves past the end. In `a..b` the empty piece is skipped, leaving `a` and
  // `b`.
  while (start <= path.size()) {
    const std::size_t dot = std::min(path.find('.', start), path.size());
    if (dot > start) pieces.push_back(path.substr(start, dot - start));
    // Deeper than any settings tree: the overlay would only nest without end.
    if (pieces.size() > json::max_depth)
      return std::unexpected("settings: a path of more than " + std::to_string(json::max_depth) +
                             " names");
    start = dot + 1;
  }
  if (pieces.empty()) return std::unexpected("settings: an empty path");
  // Wraps from the last name outwards: `a.b` with 3 becomes {"b": 3}, then {"a": {"b": 3}}.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    json::Value wrapped = json::Value::object();
    wrapped[std::string(*it)] = std::move(value);
    value = std::move(wrapped);
  }
  return value;
}

std::expected<json::Value, std::string> read_settings_file(std::string_view path,
                                                           const FileAccess& access) {
  const std::string prefix = "settings file " + std::string(path) + ": ";
  auto text = read_named_file(std::filesystem::path(std::string(path)), FileKind::settings, access);
  if (!text) return std::unexpected(prefix + std::string(reason_of(text.error().message, path)));
  auto value = json::parse(*text);
  if (!value) return std::unexpected(prefix + value.error().text());
  if (!value->is_object()) return std::unexpected(prefix + "the file must hold a JSON object");
  return std::move(*value);
}

std::optional<json::Value> diff_settings_value(const json::Value& current,
                                               const json::Value& defaults) {
  if (current.is_object() && defaults.is_object()) {
    json::Value out = json::Value::object();
    // For {"x": 1, "y": 2} against {"x": 1, "y": 3}, x gives none and is left out, y gives 2, and
    // the answer is {"y": 2}.
    for (const auto& [key, member] : current.items()) {
      const auto it = defaults.find(key);
      if (it == defaults.end()) {
        out[key] = member;
      } else if (auto d = diff_settings_value(member, *it)) {
        out[key] = std::move(*d);
      }
    }
    // An object without differences gives none, so the calling level leaves its key out rather
    // than writing an empty object.
    if (out.empty()) return std::nullopt;
    return out;
  }
  // Reached by arrays, by plain values and when only one side is an object. An array that differs
  // in one element is answered whole.
  if (same_json(current, defaults)) return std::nullopt;
  return current;
}

CommandRows commands() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_settings_dump>(
          "settings.dump",
          "The effective detection, macro, render and harmony settings as JSON: the defaults of "
          "the project's rule set with the overlay laid over them.",
          Effect::view),
      make_command<&handle_settings_diff>(
          "settings.diff",
          "Only the settings that differ from the defaults of the project's rule set.",
          Effect::view),
      make_command<&handle_settings_set>(
          "settings.set",
          "Sets one setting by its dotted path, e.g. `detect.segment.boundary.threshold`. An "
          "unknown field is refused with its name.",
          Effect::view),
      make_command<&handle_settings_load>(
          "settings.load",
          "Lays a settings file (a JSON object naming only the fields it changes) over the "
          "current settings.",
          Effect::view),
      make_command<&handle_settings_reset>(
          "settings.reset",
          "Drops the overlay: every setting returns to the defaults of the project's rule set.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_settings
