// The enumerations of the settings records (names, order, refusals, written
// form), the macro settings section and the quantize macro's reference times.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/document/host_records.hpp"
#include "model/document/json_forms.hpp"
#include "model/document/macro_settings_json.hpp"
#include "model/document/note_edits.hpp"
#include "model/document/note_json.hpp"
#include "model/document/sound_settings_json.hpp"
#include "model/music/chord_key.hpp"
#include "support/read_cases.hpp"
#include "support/settings_table.hpp"

namespace nv {
namespace {

// Every variant, written by index, is its name in declaration order; reading
// the name gives the variant back; no index or capitalised name is taken.
template <class E>
void check_names(std::vector<std::string_view> names) {
  // The position in the list is cast straight to the enumeration, so the names must stand in
  // declaration order with values counting up from 0. A variant added at the end of an enumeration
  // goes unchecked until its name is appended here, because the loop runs over the names alone.
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const E e = static_cast<E>(i);
    // The writer returns JSON text, so the expected string carries its quotation marks, while the
    // reader below is given the bare name as a string value.
    EXPECT_EQ(json::write_text(e).value(), "\"" + std::string(names[i]) + "\"");
    EXPECT_EQ(json::read<E>(json::Value(names[i])).value(), e);
    std::string upper(names[i]);
    // This shifts an ASCII lower-case letter to its capital, as `m` to `M` in `major`. A name must
    // therefore be non-empty and begin with a lower-case letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(json::read<E>(json::Value(upper)).has_value());
  }
  auto zero = json::read<E>(json::Value(0));
  // The test has to stop here if the read succeeds, since asking a successful result for its error
  // is undefined.
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message, "invalid type: integer `0`, expected string or map");
}

TEST(SettingsEnumerations, NamesInDeclarationOrder) {
  // The display names in RecordWriters are also checked by index for this enumeration, so
  // reordering its variants means changing both lists.
  check_names<KeyMode>(
      {"major", "minor", "dorian", "phrygian", "lydian", "mixolydian", "locrian", "open"});
  check_names<DegreeKind>({"primary", "secondary", "ascending", "descending", "non_scale"});
  check_names<TempoShape>({"hill", "plateau", "wave", "ramp_keep", "ramp_return", "raise"});
  check_names<ChordQuality>({"major", "minor", "diminished", "augmented", "sus2", "sus4", "major6",
                             "minor6", "dominant7", "major7", "minor7", "half_diminished7",
                             "diminished7", "dominant9", "minor_major7"});
  check_names<PlaybackCharacter>({"smooth", "crisp"});
  check_names<PreviewMode>({"off", "synth", "tempo", "pitch", "formants", "sibilance"});
  check_names<PitchNaming>({"floor", "nearest", "offset"});
  check_names<PlaybackType>({"tonal", "tonal_high", "complex"});
  check_names<RenderEngine>({"auto", "psola", "harmonic", "resample"});
  check_names<Edge>({"start", "end"});
  check_names<Algorithm>(
      {"universal", "percussive", "percussive_pitched", "melodic", "poly_sustain", "poly_decay"});
  check_names<PercentLaw>({"proportional", "tolerance"});
  check_names<QuantizeAnchor>({"audible_start", "voiced", "onset", "vowel"});
  check_names<LevelLaw>({"linear_mean", "median_level", "log_blend"});
  check_names<LevelMeasure>({"energy", "stable_rms", "peak"});
}

TEST(SettingsEnumerations, UnknownNamesListTheirOwnRow) {
  // A row is a label, the JSON text to read and the expected error message; an empty message means
  // that the text must be read successfully.
  test::expect_reads<KeyMode>(
      {{"capital", R"("Open")",
        "unknown variant `Open`, expected one of `major`, `minor`, `dorian`, "
        "`phrygian`, `lydian`, `mixolydian`, `locrian`, `open`"}});
  // With just two variants the message joins them by `or`, without the `one of` that introduces a
  // longer list.
  test::expect_reads<PlaybackCharacter>(
      {{"unknown", R"("sharp")", "unknown variant `sharp`, expected `smooth` or `crisp`"}});
}

TEST(SettingsEnumerations, QuantizeLaw) {
  // `window` carries no content, so it may be written as a bare name or as an object holding null.
  // `tolerance` needs an object with `unit_seconds`; the unknown key `x` beside it is passed over,
  // whereas the macro section refuses keys it does not know.
  test::expect_reads<QuantizeLaw>({
      {"window", R"("window")", ""},
      {"window object", R"({"window": null})", ""},
      {"window with content", R"({"window": {}})", "invalid type: map, expected unit"},
      {"tolerance as a name", R"("tolerance")",
       "invalid type: unit variant, expected struct variant"},
      {"tolerance empty", R"({"tolerance": {}})", "missing field `unit_seconds`"},
      // A variant's content has no array form.
      {"tolerance as a list", R"({"tolerance": [0.5]})",
       "invalid type: sequence, expected struct variant"},
      {"tolerance as an empty list", R"({"tolerance": []})",
       "invalid type: sequence, expected struct variant"},
      {"tolerance unit only", R"({"tolerance": {"unit_seconds": 0.5, "x": 1}})", ""},
      {"unknown", R"("grid")",
       "unknown variant `grid`, expected one of `window`, `proportional`, `tolerance`"},
  });
  // Only the required field is given, so the comparison below also pins the defaults of the other
  // two: an offset of 0.0 and no median offset.
  auto law =
      json::read<QuantizeLaw>(json::parse(R"({"tolerance": {"unit_seconds": 0.5}})").value());
  ASSERT_TRUE(law.has_value());
  EXPECT_EQ(*law, QuantizeLaw(QuantizeTolerance{0.5, 0.0, false}));
  // The initialiser follows the field order, unit, offset, median, but the written keys come out
  // alphabetically, which puts `median_offset` first.
  EXPECT_EQ(json::write_value(QuantizeLaw(QuantizeTolerance{0.5, 0.25, true})).value().dump(),
            R"({"tolerance":{"median_offset":true,"offset_seconds":0.25,"unit_seconds":0.5}})");
  // A variant without content is written as its bare name, although the reader accepts the object
  // form with null too.
  EXPECT_EQ(json::write_text(QuantizeLaw(QuantizeProportional{})).value(), R"("proportional")");
}

// These are the keys as the unknown-field message lists them, in the same order in which an array
// fills the fields. Adding, renaming or moving a field means changing this text, the positional
// values in Reading and the key count in Writing.
constexpr const char* all_keys =
    "`quantize_coarse_share`, `quantize_window_share`, `quantize_point_lead_seconds`, "
    "`time_handle_lead_seconds`, `auto_triplet_margin`, `time_handle_min_next_seconds`, "
    "`floor_tolerance_cents`, `short_quiet_seconds`, `short_quiet_db`, `level_unvoiced_share`, "
    "`pitch_percent_law`, `recenter_below_pct`, `quantize_anchor`, `quantize_coarse_anchor`, "
    "`quantize_percent_law`, `quantize_stretch_limits`, `level_law`, `level_measure`, "
    "`level_raise_slope`, `level_lower_slope`, `level_dead_zone_db`, `level_percent_points`, "
    "`quantize_rhythm`, `rhythm_anchor`";

TEST(MacroSettings, Reading) {
  // The table rows below point into these strings through c_str(), so they are named locals that
  // outlive the call; a temporary would leave a row with a dangling pointer.
  const std::string unknown = std::string("unknown field `rule`, expected one of ") + all_keys;
  // One value per field in key order, each equal to its default. The nulls stand at the 14th and
  // 16th places, for the coarse anchor and the stretch limits. The adjacent literals join into one
  // text, so the comma ending each piece is needed.
  const std::string twenty_four =
      R"(0.32, 0.2, 0.004, 0.0275, 0.5, 0.01, 28, 0.1, 20, 0, "proportional", 0, )"
      R"("audible_start", null, "window", null, "linear_mean", "energy", 1, 1, 0, [], false, )"
      R"("onset")";
  const std::string all_given = "[" + twenty_four + "]";
  const std::string twenty_five = "[" + twenty_four + ", 0]";
  // Fields may be left out of either form, but an array may not run past the last field. Null is
  // taken where a field can be absent, as for the stretch limits, and refused for the list of
  // points, whose empty state is `[]`. A pair that is too short and one that is too long fail with
  // different messages.
  test::expect_reads<MacroConfig>({
      {"empty object", "{}", ""},
      {"empty array", "[]", ""},
      {"integer for a float", R"({"floor_tolerance_cents": 30})", ""},
      {"number for a boolean", R"({"quantize_rhythm": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"limits", R"({"quantize_stretch_limits": [0.5, 2]})", ""},
      {"limits short", R"({"quantize_stretch_limits": [0.5]})",
       "invalid length 1, expected a tuple of size 2"},
      {"limits long", R"({"quantize_stretch_limits": [0.5, 2, 3]})",
       "invalid length 3, expected fewer elements in array"},
      {"limits null", R"({"quantize_stretch_limits": null})", ""},
      {"limits not an array", R"({"quantize_stretch_limits": 2})",
       "invalid type: integer `2`, expected a tuple of size 2"},
      {"limits of a text", R"({"quantize_stretch_limits": [0.5, "2"]})",
       "invalid type: string \"2\", expected f64"},
      {"points empty", R"({"level_percent_points": []})", ""},
      {"point short", R"({"level_percent_points": [[0, 1], [1]]})",
       "invalid length 1, expected a tuple of size 2"},
      {"points null", R"({"level_percent_points": null})",
       "invalid type: unit value, expected a sequence"},
      {"coarse anchor null", R"({"quantize_coarse_anchor": null})", ""},
      {"coarse anchor", R"({"quantize_coarse_anchor": "onset"})", ""},
      {"unknown key", R"({"rule": 1})", unknown.c_str()},
      {"all twenty-four", all_given.c_str(), ""},
      {"twenty-five", twenty_five.c_str(), "invalid length 25, expected fewer elements in array"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct MacroConfig"},
  });
  const MacroConfig defaults;
  // An empty object, an empty array and the full positional list must all give the default record,
  // so changing a default also means changing its value in the list above.
  EXPECT_EQ(decode_macro_config(json::Value::object()).value(), defaults);
  EXPECT_EQ(decode_macro_config(json::Value::array()).value(), defaults);
  EXPECT_EQ(decode_macro_config(json::parse(all_given).value()).value(), defaults);
  // Array elements fill fields by position: 1, 2 and 3 land in the first three, and the fourth,
  // `time_handle_lead_seconds`, keeps its default.
  auto three = decode_macro_config(json::parse("[1, 2, 3]").value()).value();
  EXPECT_EQ(three.quantize_coarse_share, 1.0);
  EXPECT_EQ(three.quantize_window_share, 2.0);
  EXPECT_EQ(three.quantize_point_lead_seconds, 3.0);
  EXPECT_EQ(three.time_handle_lead_seconds, defaults.time_handle_lead_seconds);
  auto limits =
      decode_macro_config(json::parse(R"({"quantize_stretch_limits": [0.5, 2]})").value()).value();
  ASSERT_TRUE(limits.quantize_stretch_limits.has_value());
  EXPECT_EQ(*limits.quantize_stretch_limits, (std::pair<double, double>{0.5, 2.0}));
  auto coarse =
      decode_macro_config(json::parse(R"({"quantize_coarse_anchor": "onset"})").value()).value();
  // An empty optional never equals a value, so this one comparison also proves that the anchor is
  // present.
  EXPECT_EQ(coarse.quantize_coarse_anchor, QuantizeAnchor::onset);
}

TEST(MacroSettings, Writing) {
  const json::Value v = encode_macro_config(MacroConfig{});
  // Absent optionals are written as null and not left out, so the count stays at one key per field
  // even for a default record.
  EXPECT_EQ(v.size(), 24u);
  EXPECT_TRUE(v["quantize_coarse_anchor"].is_null());
  EXPECT_TRUE(v["quantize_stretch_limits"].is_null());
  // An empty list has to be written as `[]`, because the reader refuses null for this key.
  EXPECT_EQ(v["level_percent_points"], json::Value::array());
  EXPECT_EQ(v["quantize_percent_law"], "window");
  EXPECT_EQ(v["rhythm_anchor"], "onset");
  EXPECT_EQ(v["quantize_anchor"], "audible_start");
  EXPECT_EQ(decode_macro_config(json::Value(v)).value(), MacroConfig{});

  // A 32-bit field is read to the nearest single and written widened.
  auto quiet = decode_macro_config(json::parse(R"({"short_quiet_db": 0.1})").value()).value();
  EXPECT_EQ(quiet.short_quiet_db, 0.1f);
  // The single nearest to 0.1 is slightly larger than 0.1, and widening it to a double exposes the
  // difference. A result of plain `0.1` would mean that the value had not passed through 32 bits.
  EXPECT_EQ(encode_macro_config(quiet)["short_quiet_db"].dump(), "0.10000000149011612");

  // A non-finite number is written as null, which reading refuses.
  MacroConfig odd;
  odd.level_raise_slope = std::numeric_limits<float>::infinity();
  json::Value written = encode_macro_config(odd);
  EXPECT_TRUE(written["level_raise_slope"].is_null());
  // The value is moved into the reader, so any check on `written` has to come before this line.
  auto back = decode_macro_config(std::move(written));
  ASSERT_FALSE(back.has_value());
  // The error's path names the refused key, which shows that this null, and not some other field,
  // stopped the reading.
  EXPECT_EQ(back.error().path, "level_raise_slope");
}

// The writers of small records and single fields that the larger records'
// writers call: enumerations by name, absent values as null, 32-bit floats
// widened, non-finite list elements as null in their place.
TEST(RecordWriters, FieldsOfTheMacroSectionAndNotes) {
  MacroConfig macros;
  // The three enumeration values differ from the defaults (null, `linear_mean`, `energy`), so a
  // writer that ignored the record and wrote defaults would fail.
  macros.quantize_coarse_anchor = QuantizeAnchor::vowel;
  macros.level_law = LevelLaw::log_blend;
  macros.level_measure = LevelMeasure::stable_rms;
  macros.level_percent_points = {{0.0, 10.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0}};
  const json::Value v = encode_macro_config(macros);
  EXPECT_EQ(v["quantize_coarse_anchor"], "vowel");
  EXPECT_EQ(v["level_law"], "log_blend");
  EXPECT_EQ(v["level_measure"], "stable_rms");
  // The null keeps its place in the pair; dropping it would move 1.0 to the front and leave a pair
  // of length 1, which the reader refuses.
  EXPECT_EQ(v["level_percent_points"].dump(), "[[0.0,10.0],[null,1.0]]");

  const TransitionShape shape{0.1f};
  EXPECT_EQ(json::write_value(shape).value().dump(), R"({"steepness_pct":0.10000000149011612})");

  // A punch range: null without one, else its two sample positions.
  EXPECT_EQ(json::write_value(std::optional<SampleSpan>{}).value().dump(), "null");
  EXPECT_EQ(json::write_value(std::optional<SampleSpan>{SampleSpan{48000, 96000}}).value().dump(),
            R"({"end":96000,"start":48000})");

  // The three envelopes of the sound editor, each under its key with the same four fields.
  SoundEditorSettings sound;
  sound.formant_env.rise_end_s = 0.5f;
  const json::Value written = encode_sound_editor_settings(sound).value();
  for (const char* key : {"spectrum_env", "formant_env", "amplitude_env"}) {
    SCOPED_TRACE(key);
    // The key must be known to exist before the at() calls below use it.
    ASSERT_TRUE(written.contains(key));
    std::vector<std::string> keys;
    for (const auto& [k, unused] : written.at(key).items()) keys.push_back(k);
    // Comparing the whole list of keys catches an extra field as well as a missing one; the
    // expected names are in alphabetical order, as the object yields them.
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "rise_end_s", "rise_start_s",
                                              "start_level_pct"}));
  }
  // Unlike 0.1, 0.5 is exact in binary, so the widened float equals the double literal.
  EXPECT_EQ(written.at("formant_env").at("rise_end_s"), 0.5);

  // The shown names are a separate set from the lower-case JSON names checked above, but follow
  // the same variant order.
  const std::vector<std::string_view> shown = {"Major",  "Minor",      "Dorian",  "Phrygian",
                                               "Lydian", "Mixolydian", "Locrian", "Open"};
  for (std::size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(key_mode_display_name(static_cast<KeyMode>(i)), shown[i]);
}

TEST(MacroSettings, QuantizeReferenceTimes) {
  Document doc;
  Source source;
  source.id = 3;
  Note a;
  a.span = {1000, 2000};
  // This note's edited start is 1000 - 100 = 900; the second note has no edit and stays at 5000.
  a.edits.time.start_delta = -100;
  Note b;
  b.span = {5000, 6000};
  // The notes are copied into the source here, so their spans and edits must be set beforehand.
  source.notes = {a, b};
  doc.sources.push_back(source);

  Track empty;
  EXPECT_TRUE(quantize_reference_times(doc, empty).empty());
  Track missing;
  // No source has the id 9, and such a clip adds no times instead of causing a failure.
  missing.clips.push_back(Clip{.source = 9, .position = 0, .offset = 0});
  EXPECT_TRUE(quantize_reference_times(doc, missing).empty());

  // Clip order, then note order; a source played twice gives its notes twice.
  Track twice;
  twice.clips.push_back(Clip{.source = 3, .position = 48000, .offset = 500});
  twice.clips.push_back(Clip{.source = 9, .position = 0, .offset = 0});
  twice.clips.push_back(Clip{.source = 3, .position = 0, .offset = 0});
  // Each time is the note's edited start plus the clip's position minus its offset. The first clip
  // gives 900 + 48000 - 500 = 48400 and 52500, the last gives 900 and 5000. The result is not
  // sorted by time: the clip at position 0 comes last because it was added last.
  EXPECT_EQ(quantize_reference_times(doc, twice),
            (std::vector<double>{900.0 + 48000 - 500, 5000.0 + 48000 - 500, 900.0, 5000.0}));
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

TEST(SettingsTables, DefaultsAndKeyOrder) {
  const json::Value tables = test::settings_tables();
  // The type and its name are passed separately and nothing at compile time ties them together, so
  // a copied line needs both changed. A new record is checked only once it has a line here.
  test::check_table<MacroConfig>(tables, "MacroConfig");
  test::check_table<Relevance>(tables, "Relevance");
  test::check_table<SampleSpan>(tables, "SampleSpan");
  test::check_table<HostChord>(tables, "HostChord");
  test::check_table<HostBar>(tables, "HostBar");
  test::check_table<HostRange>(tables, "HostRange");
  test::check_table<HostTempoEntry>(tables, "HostTempoEntry");
  test::check_table<Scale>(tables, "Scale");
  test::check_table<ScaleStep>(tables, "ScaleStep");
  test::check_table<StretchPoint>(tables, "StretchPoint");
  test::check_table<Chord>(tables, "Chord");
  test::check_table<Fade>(tables, "Fade");
  test::check_table<TimeEdits>(tables, "TimeEdits");
  test::check_table<NoteEdits>(tables, "NoteEdits");
  test::check_table<HarmonicMacros>(tables, "HarmonicMacros");
  test::check_table<SynthEnvelope>(tables, "SynthEnvelope");
}

}  // namespace
}  // namespace nv
