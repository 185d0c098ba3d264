#pragma once
// The effective settings of a project: the defaults of its rule set with the
// settings overlays laid over them, oldest first.
//
// A document carries only the number of the rule set it was made under; the
// overlays (JSON values naming only what somebody changed) belong to the open
// project. Deriving the settings writes the defaults as one JSON value,
// merges every overlay into it and reads the whole record back, so an overlay
// that names a field no section has, or gives a value of the wrong type, fails
// with the reader's message and nothing is installed.
//
// The settings hash stands for one JSON value: the first 8 bytes of the
// SHA-256 of its canonical compact text, as 16 lower-case hexadecimal digits.
//
// Pure functions of their arguments; safe on any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "commands/runtime/command_error.hpp"
#include "commands/runtime/settings_sections.hpp"
#include "model/json/value_fwd.hpp"

namespace nv {

// The first rule set whose defaults carry the changes of `rule_set_7_changes`;
// every later number gets the same defaults.
inline constexpr std::uint32_t kCurrentRuleSet = 7;

// The changes of rule set 7 over the base defaults, as one object mirroring
// the settings value ("detect", "macros", "render"), built anew on each call.
json::Value rule_set_7_changes();

// The defaults of a rule set: the base defaults below 7, with the changes of
// rule set 7 laid over "detect", "macros" and "render" from 7 on. A section
// whose changes do not read back keeps its base defaults.
EffectiveSettings default_settings(std::uint32_t rules);

// Lays `overlay` over `target`: objects are merged member by member, any other
// value (an array, a number, null) replaces the target's value whole. Objects
// nested deeper than json::max_depth below the top are replaced whole rather
// than walked, so the merge's depth is bounded whatever it is given.
void merge_settings_value(json::Value& target, const json::Value& overlay);

// The defaults of `rules` with every overlay merged in order, read back as
// settings; a failure is `Failed` "settings: <the reader's message>".
std::expected<EffectiveSettings, CommandError> effective_settings(
    std::uint32_t rules, std::span<const json::Value> overlays);

// `effective_settings` as the derivation a project state is handed.
const SettingsDerivation& settings_derivation();

// The canonical compact text the hash is taken of: no white space, object
// members in ascending key order, only the escapes JSON requires, integers
// in decimal, a float as its shortest round-trip digits (positional with at
// least one digit after the point for decimal exponents -5 to 15, otherwise
// exponent form such as 1e-6 or 1e16), non-finite floats as null.
std::string canonical_json_text(const json::Value& value);

// 16 lower-case hexadecimal digits standing for the value.
std::string settings_hash(const json::Value& value);

}  // namespace nv
