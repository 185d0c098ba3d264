// The sound editor record's JSON forms as the sound editor's commands use
// them: reading (aliases, duplicates, version 0 when absent, array form,
// error texts), writing (twenty keys, widened floats, null for non-finite),
// the round trip, the two sub-records and the record's equality.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "model/document/sound_settings_json.hpp"
#include "render/shaping/shaping_fixtures.hpp"

namespace nv {
namespace {

using render::shaping::test::expect_read;
using render::shaping::test::parse_json;

json::Value parse(const char* text) {
  return parse_json(text);
}

TEST(SoundEditorSettingsForm, ReadsAsTheSoundEditorExpects) {
  // expect_read takes the empty error as success, otherwise the text the read must fail with.
  struct Case {
    const char* name;
    const char* json;
    const char* error;  // empty when the read succeeds
  };
  // A key and its alias fill one field, so together they are a duplicate, and the error names the
  // field even when the alias came second or first. The too-long array holds 21 elements, one more
  // than the record's twenty fields.
  const Case cases[] = {
      {"empty object", "{}", ""},
      {"alias of below_db", R"({"lo_db": -3})", ""},
      {"alias of above_db", R"({"hi_db": 2})", ""},
      {"field and alias together", R"({"below_db": 1, "lo_db": 2})", "duplicate field `below_db`"},
      {"alias and field together", R"({"hi_db": 1, "above_db": 2})", "duplicate field `above_db`"},
      {"key of another record dropped", R"({"window_seconds": 1})", ""},
      {"array form", "[2, true]", ""},
      {"array too long", "[2,false,0,0,0,0,0,[],[],[],[],0,{},0,[],{},{},{},0,0,0]",
       "invalid length 21, expected fewer elements in array"},
      {"null", "null", "invalid type: unit value, expected struct SoundEditorSettings"},
      {"integer for a bool", R"({"bypass": 1})", "invalid type: integer `1`, expected a boolean"},
      {"negative version", R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
      {"float version", R"({"version": 2.0})", "invalid type: floating point `2.0`, expected u32"},
      {"macro reader drops unknown keys", R"({"macros": {"comb_pct": 20, "extra": 1}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_read(decode_sound_editor_settings(parse(c.json)), c.error);
  }
  const SoundEditorSettings empty = *decode_sound_editor_settings(parse("{}"));
  EXPECT_EQ(empty.version, 0u);
  EXPECT_FALSE(sound_editor_settings_eq(empty, sound_editor_settings_default()));
  // Version is the only difference between an empty object and the default record: 0 when read, 2
  // by default. Setting it to 2 makes them equal.
  SoundEditorSettings versioned = empty;
  versioned.version = 2;
  EXPECT_TRUE(sound_editor_settings_eq(versioned, sound_editor_settings_default()));
  // A dropped key must leave no trace, so the record equals the one read from an empty object.
  EXPECT_TRUE(sound_editor_settings_eq(
      *decode_sound_editor_settings(parse(R"({"window_seconds": 1})")), empty));
  EXPECT_EQ(decode_sound_editor_settings(parse(R"({"lo_db": -3})"))->below_db, -3.0f);
  EXPECT_EQ(decode_sound_editor_settings(parse(R"({"hi_db": 2})"))->above_db, 2.0f);
  // The array form goes by position, version first and bypass second, and may end early.
  const SoundEditorSettings arr = *decode_sound_editor_settings(parse("[2, true]"));
  EXPECT_EQ(arr.version, 2u);
  EXPECT_TRUE(arr.bypass);
  EXPECT_EQ(decode_sound_editor_settings(parse("[]"))->version, 0u);
  const SoundEditorSettings m =
      *decode_sound_editor_settings(parse(R"({"macros": {"comb_pct": 20, "extra": 1}})"));
  // comb_pct is the fourth of the five macros; the other four stay at 0.
  EXPECT_EQ(m.macros, (HarmonicMacros{0.0f, 0.0f, 0.0f, 20.0f, 0.0f}));
  // Every read brings the lists to their fixed lengths (stored projects and
  // the sound editor index them up to 64 and 85 entries).
  const SoundEditorSettings two =
      *decode_sound_editor_settings(parse(R"({"harmonics_db": [1, 2]})"));
  // Guards the indexing below. Two values were given, so the entry at index 2 is the first one
  // filled in with 0.
  ASSERT_EQ(two.harmonics_db.size(), kSoundHarmonicCount);
  EXPECT_EQ(two.harmonics_db[1], 2.0f);
  EXPECT_EQ(two.harmonics_db[2], 0.0f);
}

TEST(SoundEditorSettingsForm, WritesTwentyKeysAndReadsBack) {
  SoundEditorSettings s;
  // 0.1f has no exact binary form, which makes it show how the writer turns float into double.
  s.emphasis_pct = 0.1f;
  s.harmonics_db[5] = -3.5f;
  s.macros.tonality_pct = 7.0f;
  s.formant_env = {false, 20.0f, 0.1f, 0.9f};
  // The last of the 85 bands. JSON has no NaN, so it is written as null.
  s.eq_db[84] = std::nanf("");
  auto v = encode_sound_editor_settings(s);
  ASSERT_TRUE(v.has_value());
  // All fields are written, also those still at their defaults.
  EXPECT_EQ(v->size(), 20u);
  EXPECT_EQ((*v)["macros"].size(), 5u);
  EXPECT_EQ((*v)["amplitude_env"].size(), 4u);
  // The float is widened as it is, not rounded to its shortest decimal, so the number read here
  // isn't 0.1.
  EXPECT_EQ((*v)["emphasis_pct"].get<double>(), 0.10000000149011612);
  EXPECT_TRUE((*v)["eq_db"][84].is_null());
  EXPECT_EQ((*v)["version"].get<std::uint64_t>(), 2u);
  // A list holding NaN cannot be read back; without it the round trip is exact.
  s.eq_db[84] = 0.0f;
  // An empty list shows that the writer keeps the length it finds; only reading fixes it.
  s.formant_band_cents.clear();
  auto clean = encode_sound_editor_settings(s);
  ASSERT_TRUE(clean.has_value());
  EXPECT_TRUE((*clean)["formant_band_cents"].empty());
  // The JSON value is moved into the reader, so clean must not be used after this.
  auto back = decode_sound_editor_settings(std::move(*clean));
  ASSERT_TRUE(back.has_value());
  // Equality also compares list lengths, so the expected record needs the 64 zeros that reading
  // put in.
  s.formant_band_cents.assign(kSoundHarmonicCount, 0.0f);  // lengths fixed on reading
  EXPECT_TRUE(sound_editor_settings_eq(*back, s));
}

TEST(SoundEditorSettingsForm, SubRecordsReadAlone) {
  EXPECT_EQ(*decode_harmonic_macros(parse("{}")), HarmonicMacros{});
  EXPECT_EQ(*decode_harmonic_macros(parse("[]")), HarmonicMacros{});
  // Missing positions at the end take the default 0.
  EXPECT_EQ(*decode_harmonic_macros(parse("[10, 20]")), (HarmonicMacros{10.0f, 20.0f, 0, 0, 0}));
  // Keys unknown to this record are dropped before their type matters: enabled belongs to the
  // envelope.
  EXPECT_EQ(decode_harmonic_macros(parse(R"({"tonality_pct": 5, "enabled": 7})"))->tonality_pct,
            5.0f);
  EXPECT_EQ(decode_harmonic_macros(parse(R"({"brilliance_pct": 0.1})"))->brilliance_pct, 0.1f);
  EXPECT_EQ(decode_harmonic_macros(parse("[1,2,3,4,5,6]")).error().message,
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(decode_harmonic_macros(parse("3")).error().message,
            "invalid type: integer `3`, expected struct HarmonicMacros");

  // The order is enabled, start level, rise start and rise end, so the default rise runs from 0 to
  // 0.5 s.
  EXPECT_EQ(*decode_synth_envelope(parse("{}")), (SynthEnvelope{true, 0.0f, 0.0f, 0.5f}));
  EXPECT_EQ(*decode_synth_envelope(parse("[false]")), (SynthEnvelope{false, 0.0f, 0.0f, 0.5f}));
  EXPECT_EQ(decode_synth_envelope(parse(R"({"rise_end_s": 1})"))->rise_end_s, 1.0f);
  // Negative times and a reversed rise are kept as given.
  EXPECT_EQ(*decode_synth_envelope(parse(R"({"rise_start_s": 2, "rise_end_s": -1})")),
            (SynthEnvelope{true, 0.0f, 2.0f, -1.0f}));
  // Null is refused and not read as 0 or NaN, which is why a record written with a NaN can't be
  // read back.
  const auto null_time = decode_synth_envelope(parse(R"({"rise_end_s": null})"));
  // error() may only be called on a failed read.
  ASSERT_FALSE(null_time.has_value());
  EXPECT_NE(null_time.error().message.find("expected f32"), std::string::npos);
  EXPECT_EQ(decode_synth_envelope(parse(R"({"enabled": 1})")).error().message,
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(decode_synth_envelope(parse("[true,1,2,3,4]")).error().message,
            "invalid length 5, expected fewer elements in array");
}

TEST(SoundEditorSettingsEquality, NumbersCompareNumerically) {
  SoundEditorSettings a;
  SoundEditorSettings b;
  a.harmonics_db[3] = std::nanf("");
  b.harmonics_db[3] = std::nanf("");
  EXPECT_FALSE(sound_editor_settings_eq(a, b));
  // NaN differs from itself, so a record holding one isn't even equal to itself. A caller that
  // uses equality to detect changes will see one each time.
  EXPECT_FALSE(sound_editor_settings_eq(a, a));
  SoundEditorSettings c;
  SoundEditorSettings d;
  c.gain_db = 0.0f;
  // The two zeros differ in their bits but compare equal, so a bytewise comparison would give the
  // wrong answer.
  d.gain_db = -0.0f;
  EXPECT_TRUE(sound_editor_settings_eq(c, d));
  // c and d were equal just above; one missing band, although its value was 0, is now the whole
  // difference.
  d.eq_db.pop_back();
  EXPECT_FALSE(sound_editor_settings_eq(c, d));
  SoundEditorSettings e;
  // One flag inside a sub-record is enough to make the records differ.
  e.spectrum_env.enabled = false;
  EXPECT_FALSE(sound_editor_settings_eq(c, e));
}

}  // namespace
}  // namespace nv
