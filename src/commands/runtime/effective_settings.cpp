#include "commands/runtime/effective_settings.hpp"

#include <openssl/evp.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "commands/runtime/settings_json.hpp"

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

// The two sets of defaults and their values are pure functions of the rule
// set's class, made once per process (function-local statics are made under
// the language's one-time initialiser, so any thread may ask).
struct DefaultsOfRules {
  EffectiveSettings settings;
  json::Value value;
};

const DefaultsOfRules& defaults_of(std::uint32_t rules) {
  static const DefaultsOfRules base{base_defaults(), settings_to_value(base_defaults())};
  static const DefaultsOfRules current = [] {
    EffectiveSettings s = rule_set_7_defaults();
    json::Value v = settings_to_value(s);
    return DefaultsOfRules{std::move(s), std::move(v)};
  }();
  return rules >= kCurrentRuleSet ? current : base;
}

// The engine's shortest round-trip text is the canonical one: positional for
// decimal exponents -5 to 15 with ".0" on whole numbers, else "1e-6", "1e16".
void append_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  json::append_shortest(out, d);
}

void append_string(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_canonical(std::string& out, const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
    case json::Value::value_t::discarded:
      out += "null";
      return;
    case json::Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case json::Value::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case json::Value::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case json::Value::value_t::number_float:
      append_float(out, v.get<double>());
      return;
    case json::Value::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case json::Value::value_t::binary:
      out += "null";
      return;
    case json::Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const json::Value& item : v) {
        if (!first) out += ',';
        first = false;
        append_canonical(out, item);
      }
      out += ']';
      return;
    }
    case json::Value::value_t::object: {
      // The tree keeps its keys in ascending byte order.
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_canonical(out, member);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void merge_settings_value(json::Value& target, const json::Value& overlay) {
  merge_at(target, overlay, 0);
}

EffectiveSettings default_settings(std::uint32_t rules) {
  return defaults_of(rules).settings;
}

std::expected<EffectiveSettings, CommandError> effective_settings(
    std::uint32_t rules, std::span<const json::Value> overlays) {
  const DefaultsOfRules& defaults = defaults_of(rules);
  if (overlays.empty()) return defaults.settings;
  if (!defaults.value.is_object())
    return std::unexpected(CommandError::failed("settings: the defaults could not be written"));
  json::Value merged = defaults.value;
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
  std::string out;
  constexpr std::size_t kFirstCapacity = 128;
  out.reserve(kFirstCapacity);
  append_canonical(out, value);
  return out;
}

std::string settings_hash(const json::Value& value) {
  const std::string text = canonical_json_text(value);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    length = 0;
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr std::size_t kBytes = 8;
  std::string out;
  out.reserve(2 * kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) {
    const unsigned char b = i < length ? digest[i] : 0;
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace nv
