// The defaults of each rule set, the overlay merge, the derivation of the
// effective settings and the settings hash.

#include "commands/runtime/effective_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "commands/runtime/settings_json.hpp"

namespace nv {
namespace {

json::Value value_of(std::uint32_t rules) {
  return settings_to_value(default_settings(rules));
}

// The dotted paths of a value's leaves: everything that is not an object.
void collect_leaves(const json::Value& v, const std::string& at, std::set<std::string>& out) {
  // An empty object is recorded too, since it has no members to carry its path on. For example
  // {"a": {"b": 1, "c": {}}} yields a.b and a.c.
  if (!v.is_object() || v.empty()) {
    out.insert(at);
    return;
  }
  for (const auto& [key, member] : v.items())
    collect_leaves(member, at.empty() ? key : at + "." + key, out);
}

// Follows a path made by collect_leaves, one dotted piece at a time. For "detect.x" the first dot
// is at 6, so the piece is "detect" and start becomes 7; then no dot is found, the piece "x" ends
// at the size 8, and start 9 ends the loop. A member name that itself holds a dot cannot be
// reached this way.
const json::Value& at_path(const json::Value& v, const std::string& path) {
  const json::Value* cur = &v;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t dot = std::min(path.find('.', start), path.size());
    cur = &cur->at(path.substr(start, dot - start));
    start = dot + 1;
  }
  return *cur;
}

// A 32-bit field widens 0.154 to 0.15399999916553497: equal within float precision.
bool close(const json::Value& got, const json::Value& want) {
  // The allowance is 1e-6 for wanted values up to 1 in size and grows with larger ones, so 2000.0
  // accepts a difference of 0.002. An integer on either side skips this branch and has to compare
  // equal below.
  if (want.is_number_float() && got.is_number_float())
    return std::abs(got.get<double>() - want.get<double>()) <=
           1e-6 * std::max(1.0, std::abs(want.get<double>()));
  // Arrays go element by element so that the floats in them get the same allowance; arrays of
  // different length fall through to the plain comparison and fail there.
  if (want.is_array() && got.is_array() && want.size() == got.size()) {
    for (std::size_t i = 0; i < want.size(); ++i)
      if (!close(got[i], want[i])) return false;
    return true;
  }
  return got == want;
}

TEST(RuleSets, SevenDiffersFromTheBaseInExactlyTheChangesItLists) {
  const json::Value changes = rule_set_7_changes();
  std::set<std::string> change_leaves;
  collect_leaves(changes, "", change_leaves);
  EXPECT_EQ(change_leaves.size(), 91u);

  const json::Value base = value_of(6), seven = value_of(7);
  for (const std::string& leaf : change_leaves) {
    SCOPED_TRACE(leaf);
    EXPECT_TRUE(close(at_path(seven, leaf), at_path(changes, leaf))) << at_path(seven, leaf);
  }
  // The values that differ: every change but the two restated defaults, the
  // variant object of the quantize law standing where the base has a name.
  std::set<std::string> differing;
  for (const std::string& leaf : change_leaves) {
    // The base holds the name "window" at this path, so a lookup of a member beneath it would
    // fail. Leaving out these leaves and the two equal values takes the 91 changes down to 86.
    if (leaf.starts_with("macros.quantize_percent_law.")) continue;
    if (at_path(base, leaf) != at_path(seven, leaf)) differing.insert(leaf);
  }
  EXPECT_EQ(differing.size(), 86u);
  EXPECT_EQ(at_path(base, "detect.segment.drift.slope_window_seconds"),
            at_path(seven, "detect.segment.drift.slope_window_seconds"));
  EXPECT_EQ(at_path(base, "render.harmonic.run_choice_min_loss"),
            at_path(seven, "render.harmonic.run_choice_min_loss"));
  EXPECT_EQ(at_path(base, "macros.quantize_percent_law"), "window");
  EXPECT_EQ(at_path(base, "harmony"), at_path(seven, "harmony"));

  // Nothing else moved: laying the changes over the base value gives rule set 7.
  json::Value laid = base;
  merge_settings_value(laid, changes);
  // Reading the merged value back narrows its numbers to the width of their fields, as happened to
  // the rule set's own. That is why the next comparison can be exact where the one against the raw
  // changes needed close().
  auto read = decode_settings_record<EffectiveSettings>(std::move(laid));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(settings_to_value(*read), seven);
}

TEST(RuleSets, NumbersBelowSevenShareTheBaseAndSevenUpShareTheCurrent) {
  const json::Value base = value_of(0), seven = value_of(7);
  EXPECT_NE(base, seven);
  // Rule numbers are split by a threshold and not looked up one by one: 6 still gives the base,
  // while 8 and the largest 32-bit number give the same as 7.
  for (std::uint32_t rules : {1u, 5u, 6u}) EXPECT_EQ(value_of(rules), base) << rules;
  for (std::uint32_t rules : {8u, 100u, std::numeric_limits<std::uint32_t>::max()})
    EXPECT_EQ(value_of(rules), seven) << rules;
  // The base defaults are what each section's reader makes of an empty object.
  auto empty =
      decode_settings_record<EffectiveSettings>(json::Value{{"detect", json::Value::object()},
                                                            {"macros", json::Value::object()},
                                                            {"render", json::Value::object()},
                                                            {"harmony", json::Value::object()}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(settings_to_value(*empty), base);
}

// Merging goes deeper only where both sides are objects. A null is a value like the others here
// and does not remove the key, unlike in a JSON merge patch, and that lets an overlay clear an
// optional setting.
TEST(SettingsMerge, ObjectsMergeByMemberAndEverythingElseReplacesWhole) {
  struct Case {
    const char* name;
    const char* target;
    const char* overlay;
    const char* merged;
  };
  const Case cases[] = {
      {"members merge and new keys are added", R"({"a": {"x": 1, "y": 2}})",
       R"({"a": {"y": 3, "z": 4}})", R"({"a": {"x": 1, "y": 3, "z": 4}})"},
      {"an array replaces an array whole", R"({"a": [1, 2, 3]})", R"({"a": [9]})", R"({"a": [9]})"},
      {"a number replaces an object", R"({"a": {"x": 1}})", R"({"a": 5})", R"({"a": 5})"},
      {"an object replaces a name", R"({"a": "window"})", R"({"a": {"tolerance": {}}})",
       R"({"a": {"tolerance": {}}})"},
      {"null replaces a value and keeps the key", R"({"a": 1, "b": 2})", R"({"a": null})",
       R"({"a": null, "b": 2})"},
      {"a non-object overlay replaces the whole target", R"({"a": 1})", "[1, 2]", "[1, 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value target = json::Value::parse(c.target);
    merge_settings_value(target, json::Value::parse(c.overlay));
    EXPECT_EQ(target, json::Value::parse(c.merged));
  }
}

TEST(SettingsMerge, ADeepOverlayIsBoundedAndRefusedByTheReader) {
  // An overlay nested far past any settings tree (as a crafted tree could be).
  json::Value overlay = 1;
  // Each turn wraps the previous value, so the 1 ends up under 5000 nested members; moving it
  // avoids copying the growing tree on each turn.
  for (int i = 0; i < 5000; ++i) overlay = json::Value{{"detect", std::move(overlay)}};
  json::Value target{{"detect", {{"detect", 2}}}};
  merge_settings_value(target, overlay);  // bounded: does not walk 5000 levels
  const std::vector<json::Value> overlays{overlay};
  const auto r = effective_settings(7, overlays);
  ASSERT_FALSE(r);
  // The depth has to surface as an ordinary error from the reader, not as an exhausted stack.
  EXPECT_EQ(r.error().message, "settings: recursion limit exceeded");
}

TEST(EffectiveSettings, OverlaysAreLaidOverTheRuleSetInOrder) {
  using V = std::vector<json::Value>;
  const auto tolerance = [](const EffectiveSettings& s) { return s.macros.floor_tolerance_cents; };
  // Later overlays win; an overlay names only what it changes.
  const V two{json::Value::parse(R"({"macros": {"floor_tolerance_cents": 11}})"),
              json::Value::parse(R"({"macros": {"floor_tolerance_cents": 12.5}})")};
  auto s = effective_settings(7, two);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(tolerance(*s), 12.5);
  EXPECT_TRUE(s->detect.tempo_on_import);  // the rule set's default stays

  // An unset value follows the rule set; a set value keeps its overlay.
  const V on{json::Value::parse(R"({"detect": {"rhythm_for_melodic": false}})")};
  // The overlay does not name tempo_on_import, so that value is still false under rule set 6 and
  // true under 7; an overlay must not freeze the defaults it was made against.
  EXPECT_FALSE(effective_settings(7, on)->detect.rhythm_for_melodic);
  EXPECT_FALSE(effective_settings(6, on)->detect.tempo_on_import);
  EXPECT_TRUE(effective_settings(7, on)->detect.tempo_on_import);

  // null clears an optional value.
  const V clear{json::Value::parse(R"({"macros": {"quantize_stretch_limits": null}})")};
  EXPECT_FALSE(effective_settings(7, clear)->macros.quantize_stretch_limits.has_value());

  struct Bad {
    const char* overlay;
    const char* message;
  };
  const Bad bad[] = {
      {R"({"foo": {"bar": 1}})",
       "settings: unknown field `foo`, expected one of `detect`, `macros`, `render`, `harmony`"},
      {R"({"detect": 5})", "settings: invalid type: integer `5`, expected struct DetectConfig"},
      {R"({"macros": {"quantize_stretch_limits": [0.5]}})",
       "settings: invalid length 1, expected a tuple of size 2"},
  };
  // The merge lets these overlays through, and the fault shows when the merged value is decoded.
  // {"detect": 5} replaces the whole section, so the reader meets an integer where it expects a
  // structure.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.overlay);
    const V one{json::Value::parse(b.overlay)};
    const auto r = effective_settings(7, one);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandErrorKind::failed);
    EXPECT_EQ(r.error().message, b.message);
  }
}

TEST(SettingsHash, IsTheDigestOfOneCanonicalText) {
  EXPECT_EQ(settings_hash(json::Value::object()), "44136fa355b3678a");
  struct Case {
    json::Value value;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Whole floats keep their ".0", which sets them apart from integers. Plain digits are used at
  // 0.00001 and at 1e15, an exponent at 1e-6 and at 1e16. A 32-bit 0.45 is written as the double
  // it widens to, and the largest unsigned 64-bit number comes out without rounding.
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {2.0, "2.0"},
      {0.05, "0.05"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {1.25e17, "1.25e17"},
      {1e15, "1000000000000000.0"},
      {1000000000.0, "1000000000.0"},
      {-0.5, "-0.5"},
      {123.456, "123.456"},
      {static_cast<double>(0.45f), "0.44999998807907104"},
      {nan, "null"},
      {-3, "-3"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {"a\"b\\c\n\x01/é", R"("a\"b\\c\n\u0001/é")"},
      {json::Value::parse(R"({"b": [1, true, null], "a": {}})"), R"({"a":{},"b":[1,true,null]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(canonical_json_text(c.value), c.text);
  }
  // Members inserted in any order give the same hash.
  json::Value a = json::Value::object(), b = json::Value::object();
  a["x"] = 1;
  a["y"] = 2;
  b["y"] = 2;
  b["x"] = 1;
  EXPECT_EQ(settings_hash(a), settings_hash(b));
  // The integer 1 is written as 1 and the double as 1.0, so equal numbers of different kinds hash
  // differently.
  EXPECT_NE(settings_hash(a), settings_hash(json::Value{{"x", 1.0}, {"y", 2}}));
}

}  // namespace
}  // namespace nv
