// The sound shaping settings as the render section reads them: defaults,
// the forms of the curve fields, and the windows the pass cannot use refused.

#include <gtest/gtest.h>

#include <string>

#include "model/json/json.hpp"
#include "render/common/render_config_json.hpp"
#include "render/shaping/shaping_fixtures.hpp"

namespace nv::render {
namespace {

// Places the text as the value of `sound` in an otherwise empty render section, so it may be any
// JSON value, an array or null included. The text must be valid JSON, since parse_json records a
// test failure otherwise; the refusals under test come from decoding.
std::expected<RenderConfig, json::JsonError> read_sound(const char* sound) {
  return decode_render_config(
      shaping::test::parse_json(std::string(R"({"sound": )") + sound + "}"));
}

TEST(SoundConfigForm, ReadsAndRefusesWhatThePassCannotUse) {
  struct Case {
    const char* name;
    const char* sound;
    // Matched as a part of the message, so wording around it may change without breaking the case.
    const char* error_part;  // empty when the read succeeds
  };
  // Refusals come from several rules: a curve must have its exact number of points and each point
  // its exact number of values, a count must be written as an integer (24.0 is refused although it
  // is whole), and both lengths in seconds must be above 0, not merely non-negative.
  const Case cases[] = {
      {"empty object", "{}", ""},
      {"empty array", "[]", ""},
      {"complete tail profile as an array", R"({"tail_harmonic_edit": [[-50, -52, -54, -56], -1]})",
       ""},
      {"tail profile without its slope",
       R"({"tail_harmonic_edit": {"start_db": [-50, -52, -54, -56]}})",
       "missing field `slope_db_per_partial`"},
      {"unknown key", R"({"window_seconds": 0.05, "bypass": true})", "unknown field `bypass`"},
      {"six emphasis points",
       R"({"emphasis_curve": [[-200, -2], [-100, -1], [0, 0], [100, 1], [200, 2], [300, 3]]})",
       "invalid length 6"},
      {"a dynamics point of two numbers",
       R"({"dynamics_points": [[-100, 0], [0, 0, 0], [100, 2, -8]]})", "invalid length 2"},
      {"fractional tail count", R"({"tail_partials": 24.0})",
       "invalid type: floating point `24.0`, expected usize"},
      {"negative tail count", R"({"tail_partials": -1})",
       "invalid value: integer `-1`, expected usize"},
      {"window of zero", R"({"window_seconds": 0})", "expected f64 above 0"},
      {"negative window", R"({"window_seconds": -0.02})", "expected f64 above 0"},
      {"dynamics frame of zero", R"({"dynamics_frame_seconds": 0})", "expected f64 above 0"},
      {"negative dynamics frame", R"({"dynamics_frame_seconds": -1})", "expected f64 above 0"},
      {"null", "null", "invalid type: unit value, expected struct SoundConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shaping::test::expect_read(read_sound(c.sound), c.error_part, false);
  }
  // A refused length is named by the error's path.
  for (const char* key : {"window_seconds", "dynamics_frame_seconds"}) {
    // The joined string is a temporary that lives to the end of this statement, long enough for
    // the read to use its characters.
    const auto r = read_sound((std::string("{\"") + key + "\": 0}").c_str());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().path, std::string("sound.") + key);
  }
  // Both empty forms leave every field at its default, so an array may stop before its first field
  // just as an object may omit them all.
  EXPECT_EQ(read_sound("{}")->sound, SoundConfig{});
  EXPECT_EQ(read_sound("[]")->sound, SoundConfig{});
  // In the array form position replaces the field names: the four start levels come first, then
  // the slope per partial.
  EXPECT_EQ(
      read_sound(R"({"tail_harmonic_edit": [[-50, -52, -54, -56], -1]})")->sound.tail_harmonic_edit,
      (TailProfile{{-50.0f, -52.0f, -54.0f, -56.0f}, -1.0f}));
}

}  // namespace
}  // namespace nv::render
