// The common rules of every settings record's JSON form, shown on a small
// record holding one field of each kind, and the chord-quality and fade
// writers.

#include "commands/runtime/settings_json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/runtime/effective_settings.hpp"
#include "model/document/json_forms.hpp"
#include "model/document/note_json.hpp"

namespace nv {
namespace {

// The defaulted equality compares field by field, which is what lets the enclosing record be
// checked as a whole after a read.
struct Inner {
  float level = 1.0f;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto json_record(json::Tag<Inner>) {
  return json::record<Inner>({.name = "Inner"}, json::field("level", &Inner::level));
}

// The member initialisers are the values a read leaves behind for absent fields, so several
// expectations below depend on them, count staying 3 for example. Equality covers the nested
// record too.
struct ExampleConfig {
  float gain = 0.5f;
  double ratio = 2.0;
  bool on = true;
  std::uint32_t count = 3;
  std::uint64_t frames = 4;
  std::vector<float> weights{1.0f};
  std::pair<float, float> range{0.0f, 1.0f};
  std::tuple<float, float, float> triple{1.0f, 2.0f, 3.0f};
  // A fixed array must arrive with exactly four elements: two give "invalid length 2", and five
  // are refused as too many.
  std::array<float, 4> bands{};
  Inner inner;
  friend bool operator==(const ExampleConfig&, const ExampleConfig&) = default;
};
constexpr auto json_record(json::Tag<ExampleConfig>) {
  using C = ExampleConfig;
  // The order here is the positional order of the array form, so [0.25, 8, false] fills gain,
  // ratio and on. An alias shares its field's slot, which is why giving both gain and level_gain
  // counts as a duplicate. The usize option changes the type named in errors, from a fixed-width
  // name to "usize".
  return json::record<C>(
      {.name = "ExampleConfig"}, json::field("gain", &C::gain, {.aliases = {"level_gain"}}),
      json::field("ratio", &C::ratio), json::field("on", &C::on), json::field("count", &C::count),
      json::field("frames", &C::frames, {.usize = true}), json::field("weights", &C::weights),
      json::field("range", &C::range), json::field("triple", &C::triple),
      json::field("bands", &C::bands), json::field("inner", &C::inner));
}

// Records that refuse unknown keys, with one, two and three fields.
struct One {
  bool x = false;
};
// Refusal is chosen per record. With a single field the error names it alone, without "or" or "one
// of".
constexpr auto json_record(json::Tag<One>) {
  return json::record<One>({.name = "One", .unknown_keys = json::UnknownKeys::refuse},
                           json::field("x", &One::x));
}
struct Two {
  bool x = false, y = false;
};
constexpr auto json_record(json::Tag<Two>) {
  return json::record<Two>({.name = "Two", .unknown_keys = json::UnknownKeys::refuse},
                           json::field("x", &Two::x), json::field("y", &Two::y));
}
struct Three {
  // The fields stand out of alphabetical order, so the error listing `b`, `c`, `a` shows that
  // expected names follow the description and are not sorted.
  bool b = false, c = false, a = false;
};
constexpr auto json_record(json::Tag<Three>) {
  return json::record<Three>({.name = "Three", .unknown_keys = json::UnknownKeys::refuse},
                             json::field("b", &Three::b), json::field("c", &Three::c),
                             json::field("a", &Three::a));
}
// A sub-record without defaults: every field required.
struct TailProfile {
  // These initialisers never stand in for missing input, because both fields are marked required
  // in the description; an empty object fails on start, the first one described.
  float start = 0.0f, end = 0.0f;
};
constexpr auto json_record(json::Tag<TailProfile>) {
  return json::record<TailProfile>(
      {.name = "TailProfile"},
      json::field("start", &TailProfile::start, {.presence = json::required}),
      json::field("end", &TailProfile::end, {.presence = json::required}));
}

// T cannot be deduced from the text, so callers name it. A successful read yields "(read)" rather
// than touching the error of a result that holds none, and an input that was meant to fail then
// shows up as a plain text mismatch.
template <class T>
std::string failure(const char* text) {
  auto r = decode_settings_record<T>(json::Value::parse(text));
  return r ? std::string("(read)") : r.error();
}

TEST(SettingsJson, ReadingFollowsOneSetOfRulesAndTexts) {
  struct Case {
    const char* json;
    const char* text;
  };
  // Null is a wrong type, not an empty record. The positional case has 11 elements against ten
  // described fields. 4294967296 is 2^32, one past the largest 32-bit count. Conversion is
  // one-way: 2.0 is refused for an integer field even though it is whole, while integers are
  // accepted for float fields.
  const std::vector<Case> cases = {
      {"null", "invalid type: unit value, expected struct ExampleConfig"},
      {R"("x")", R"(invalid type: string "x", expected struct ExampleConfig)"},
      {"[0.5, 2, true, 3, 4, [], [0, 1], [1, 2, 3], [0, 0, 0, 0], {}, 1]",
       "invalid length 11, expected fewer elements in array"},
      {R"({"gain": 1, "level_gain": 2})", "duplicate field `gain`"},
      {R"({"count": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"count": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"count": -2})", "invalid value: integer `-2`, expected u32"},
      {R"({"frames": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"frames": 2.0})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"gain": "1"})", R"(invalid type: string "1", expected f32)"},
      {R"({"ratio": null})", "invalid type: unit value, expected f64"},
      {R"({"on": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"weights": 5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"weights": [1, "x"]})", R"(invalid type: string "x", expected f32)"},
      {R"({"range": [1]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"range": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"range": 5})", "invalid type: integer `5`, expected a tuple of size 2"},
      {R"({"triple": [1, 2]})", "invalid length 2, expected a tuple of size 3"},
      {R"({"bands": [1, 2]})", "invalid length 2, expected an array of length 4"},
      {R"({"bands": [1, 2, 3, 4, 5]})", "invalid length 5, expected fewer elements in array"},
      {R"({"bands": {}})", "invalid type: map, expected an array of length 4"},
      {R"({"inner": 5})", "invalid type: integer `5`, expected struct Inner"},
      {R"({"inner": null})", "invalid type: unit value, expected struct Inner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(failure<ExampleConfig>(c.json), c.text);
  }

  EXPECT_EQ(failure<One>(R"({"z": 1})"), "unknown field `z`, expected `x`");
  EXPECT_EQ(failure<Two>(R"({"z": 1})"), "unknown field `z`, expected `x` or `y`");
  EXPECT_EQ(failure<Three>(R"({"z": 1})"), "unknown field `z`, expected one of `b`, `c`, `a`");
  // The first key in byte order decides between an unknown key and a bad value.
  EXPECT_EQ(failure<Three>(R"({"aa": 1, "b": "x"})"),
            "unknown field `aa`, expected one of `b`, `c`, `a`");
  // The text puts zz first, yet the bad value is reported, because b sorts before zz and is met
  // first. In the case above, aa sorts before b, so the unknown key wins.
  EXPECT_EQ(failure<Three>(R"({"zz": 1, "b": "x"})"),
            R"(invalid type: string "x", expected a boolean)");
  EXPECT_EQ(failure<TailProfile>("{}"), "missing field `start`");
  EXPECT_EQ(failure<TailProfile>(R"({"start": 1})"), "missing field `end`");
  // In array form a short input for required fields is reported by its length, not by the name of
  // the missing field.
  EXPECT_EQ(failure<TailProfile>("[1]"),
            "invalid length 1, expected struct TailProfile with 2 elements");
}

TEST(SettingsJson, AbsentFieldsTakeTheirDefaultsInBothForms) {
  EXPECT_EQ(*decode_settings_record<ExampleConfig>(json::Value::object()), ExampleConfig{});
  EXPECT_EQ(*decode_settings_record<ExampleConfig>(json::Value::array()), ExampleConfig{});

  // This record does not ask for refusal, so the unknown key is skipped whatever its value, and
  // the empty inner object still yields a default Inner.
  auto r = decode_settings_record<ExampleConfig>(
      json::Value::parse(R"({"level_gain": 3, "unknown": [1], "inner": {}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->gain, 3.0f);  // integers read as floats, the extra name honoured
  EXPECT_EQ(r->inner, Inner{});
  // Three elements reach only the first three fields; count and those after it keep their
  // defaults.
  auto positional = decode_settings_record<ExampleConfig>(json::Value::parse("[0.25, 8, false]"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->ratio, 8.0);
  EXPECT_FALSE(positional->on);
  EXPECT_EQ(positional->count, 3u);
}

TEST(SettingsJson, WritingSortsKeysWidensFloatsAndReadsBack) {
  ExampleConfig c;
  c.gain = 0.1f;
  c.weights = {0.1f, 2.0f};
  const json::Value v = encode_settings_record(c);
  // 0.1f is not exactly 0.1, and widening it to double exposes the digits 0.10000000149011612.
  // Widening loses nothing, so the read below narrows back to the same float and exact equality
  // holds.
  EXPECT_EQ(v.dump(),
            R"({"bands":[0.0,0.0,0.0,0.0],"count":3,"frames":4,"gain":0.10000000149011612,)"
            R"("inner":{"level":1.0},"on":true,"range":[0.0,1.0],"ratio":2.0,)"
            R"("triple":[1.0,2.0,3.0],"weights":[0.10000000149011612,2.0]})");
  EXPECT_EQ(*decode_settings_record<ExampleConfig>(json::Value(v)), c);

  // JSON has no NaN or infinity, so both are written as null. Such a record does not survive a
  // round trip, since null is refused for a number.
  c.gain = std::numeric_limits<float>::quiet_NaN();
  c.ratio = std::numeric_limits<double>::infinity();
  const json::Value nonfinite = encode_settings_record(c);
  EXPECT_TRUE(nonfinite.at("gain").is_null());
  EXPECT_TRUE(nonfinite.at("ratio").is_null());
  EXPECT_EQ(decode_settings_record<ExampleConfig>(json::Value(nonfinite)).error(),
            "invalid type: unit value, expected f32");  // "gain" sorts before "ratio"
}

// Replies carry fades and chord qualities in the form their descriptions write.
TEST(SettingsJson, FadesAndChordQualitiesAreWrittenFromTheirDescriptions) {
  // One generic lambda serves both the optional fades and the enum. A failed write becomes a text
  // that matches no expected JSON, so the message appears in the mismatch.
  const auto written = [](const auto& v) {
    auto out = json::write_value(v, json::NonFinite::null);
    return out ? out->dump() : "not written: " + out.error().message;
  };
  struct Case {
    std::optional<Fade> fade;
    const char* json;
  };
  // Only the non-finite member turns to null, and the length beside it is still written; an absent
  // fade is null as a whole.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "null"},
           {Fade{0.25f, 0.0f}, R"({"curve":0.0,"length":0.25})"},
           {Fade{0.1f, -1.0f}, R"({"curve":-1.0,"length":0.10000000149011612})"},
           {Fade{0.5f, nan}, R"({"curve":null,"length":0.5})"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(written(c.fade), c.json);
  }

  // The position of each name must equal the numeric value of its enumerator, because the loop
  // casts the index: 4 has to be sus2. Inserting an enumerator in the middle shifts every later
  // name.
  const std::array<const char*, 15> names{
      "major",       "minor",     "diminished",  "augmented", "sus2",   "sus4",
      "major6",      "minor6",    "dominant7",   "major7",    "minor7", "half_diminished7",
      "diminished7", "dominant9", "minor_major7"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Dumping the name as a JSON value adds the quotes, so both sides are compared as JSON text.
    EXPECT_EQ(written(static_cast<ChordQuality>(i)), json::Value(names[i]).dump());
  }
}

// The whole settings: every section under its key, each read by its own
// description; an absent section keeps its defaults and a faulty one fails
// the whole read.
TEST(SettingsJson, WholeSettingsReadEachSectionAndKeepAbsentOnes) {
  const EffectiveSettings defaults = json::read_base<EffectiveSettings>();
  const json::Value written = settings_to_value(defaults);
  // Each section reads back as its own defaults: the base is the current rule set's.
  const EffectiveSettings current = default_settings(kCurrentRuleSet);
  EXPECT_EQ(written.at("render"), encode_settings_record(current.render));
  EXPECT_EQ(written.at("detect"), encode_settings_record(current.detect));
  // This inequality gives the check above its meaning: the detect section's base comes from the
  // rule set and differs from the stand-alone detect defaults.
  EXPECT_NE(written.at("detect"), encode_settings_record(default_detect_config()));
  ASSERT_TRUE(written.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  // The list is exact, so a new section must be added here, in sorted position.
  EXPECT_EQ(keys, (std::vector<std::string>{"detect", "harmony", "macros", "render"}));
  const auto back = decode_settings_record<EffectiveSettings>(json::Value(written));
  ASSERT_TRUE(back) << back.error();
  // The comparison goes through the written form, so it covers every section that is written. The
  // read was given a copy, which leaves the original intact for this and the steps below.
  EXPECT_EQ(settings_to_value(*back), written);

  json::Value only_macros = json::Value::object();
  only_macros["macros"] = written.at("macros");
  // 12.5 is exactly representable as a float, so the equality check after the read needs no
  // tolerance.
  only_macros["macros"]["floor_tolerance_cents"] = 12.5;
  const auto layered = decode_settings_record<EffectiveSettings>(std::move(only_macros));
  ASSERT_TRUE(layered) << layered.error();
  EXPECT_EQ(layered->macros.floor_tolerance_cents, 12.5f);
  EXPECT_EQ(settings_to_value(*layered).at("render"), written.at("render"));

  const auto refused =
      decode_settings_record<EffectiveSettings>(json::Value::parse(R"({"macros": {"rule": 1}})"));
  ASSERT_FALSE(refused);
  // The error starts directly with the field message, without naming the section. Only the
  // beginning is compared, so the list of accepted macro fields can grow without changing this
  // test.
  EXPECT_TRUE(refused.error().starts_with("unknown field `rule`")) << refused.error();
}

}  // namespace
}  // namespace nv
