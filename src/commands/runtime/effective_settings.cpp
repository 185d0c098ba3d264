#include "commands/runtime/effective_settings.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "commands/runtime/settings_json.hpp"
#include "model/storage/audio_hash.hpp"

namespace nv {

namespace {

void merge_at(json::Value& target, const json::Value& overlay, std::size_t depth) {
  if (target.is_object() && overlay.is_object() && json::nesting_allows(depth)) {
    // The overlay's members in ascending key order (the tree keeps them so).
    for (const auto& [key, member] : overlay.items()) {
      auto it = target.find(key);
      if (it == target.end())
        target[key] = member;
      else
        merge_at(*it, member, depth + 1);
    }
    return;
  }
  target = overlay;
}

// Writes one section, merges its changes in and reads it back; `section`
// keeps its value when any step fails.
template <class T>
void lay_changes_over(T& section, const json::Value& changes) {
  json::Value value = encode_settings_record(section);
  if (!value.is_object()) return;
  merge_settings_value(value, changes);
  if (auto read = decode_settings_record<T>(std::move(value))) section = std::move(*read);
}

EffectiveSettings base_defaults() {
  return EffectiveSettings{.macros = default_macro_config(),
                           .render = default_render_config(),
                           .detect = default_detect_config(),
                           .harmony = default_harmony_config()};
}

EffectiveSettings rule_set_7_defaults() {
  EffectiveSettings s = base_defaults();
  const json::Value changes = rule_set_7_changes();
  if (auto it = changes.find("detect"); it != changes.end()) lay_changes_over(s.detect, *it);
  if (auto it = changes.find("macros"); it != changes.end()) lay_changes_over(s.macros, *it);
  if (auto it = changes.find("render"); it != changes.end()) lay_changes_over(s.render, *it);
  if (auto it = changes.find("harmony"); it != changes.end()) lay_changes_over(s.harmony, *it);
  return s;
}

// The two sets of defaults are pure functions of the rule set's class, each
// made once per process the first time it is asked for (function-local
// statics are made under the language's one-time initialiser, so any thread
// may ask): a process that only meets current projects never makes the older
// set.
const EffectiveSettings& defaults_of(std::uint32_t rules) {
  if (rules >= kCurrentRuleSet) {
    static const EffectiveSettings current = rule_set_7_defaults();
    return current;
  }
  static const EffectiveSettings base = base_defaults();
  return base;
}

// The defaults as a value, read only where overlays are merged over them:
// made apart, the first time a merge asks, so that a process whose settings
// have no overlays never writes them.
const json::Value& defaults_value_of(std::uint32_t rules) {
  if (rules >= kCurrentRuleSet) {
    static const json::Value current = settings_to_value(defaults_of(rules));
    return current;
  }
  static const json::Value base = settings_to_value(defaults_of(rules));
  return base;
}

}  // namespace

void merge_settings_value(json::Value& target, const json::Value& overlay) {
  merge_at(target, overlay, 0);
}

EffectiveSettings default_settings(std::uint32_t rules) {
  return defaults_of(rules);
}

std::expected<EffectiveSettings, CommandError> effective_settings(
    std::uint32_t rules, std::span<const json::Value> overlays) {
  if (overlays.empty()) return defaults_of(rules);
  const json::Value& defaults = defaults_value_of(rules);
  if (!defaults.is_object())
    return std::unexpected(CommandError::failed("settings: the defaults could not be written"));
  json::Value merged = defaults;
  for (const json::Value& overlay : overlays) merge_settings_value(merged, overlay);
  auto read = decode_settings_record<EffectiveSettings>(std::move(merged));
  if (!read) return std::unexpected(CommandError::failed("settings: " + read.error()));
  return std::move(*read);
}

const SettingsDerivation& settings_derivation() {
  static const SettingsDerivation derive = [](std::uint32_t rules,
                                              std::span<const nlohmann::json> overlays) {
    return effective_settings(rules, overlays);
  };
  return derive;
}

std::string canonical_json_text(const json::Value& value) {
  // The compact form of the JSON writer is this text. Settings trees are
  // read from JSON or written by the records, so their strings are UTF-8;
  // a tree with any other string gives an empty text.
  auto text = json::write_text(value, {.pretty = false});
  return text ? std::move(*text) : std::string();
}

std::string settings_hash(const json::Value& value) {
  // The first 8 bytes of the digest of the canonical text; zeros when no
  // digest could be made.
  constexpr std::size_t kBytes = 8;
  auto hex = sha256_text_hex(canonical_json_text(value), kBytes);
  return hex ? std::move(*hex) : std::string(2 * kBytes, '0');
}

}  // namespace nv
