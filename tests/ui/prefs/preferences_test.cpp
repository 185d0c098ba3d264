// The preferences file: its exact text, the strict reader, the location and
// the move from the former folder, the carrying commands, and the copy kept
// of a file the editor cannot read.

#include "ui/prefs/preferences.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "ui/prefs/prefs_fixture.hpp"

namespace nv::ui {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

// The whole file the defaults give, byte for byte.
constexpr std::string_view default_file = R"({
  "language": "english",
  "pitch_labels": "english",
  "chord_spelling": "symbols",
  "contrast": 50.0,
  "default_tuning_hz": 440.0,
  "undo_levels": 25,
  "show_tooltips": true,
  "detect_after_transfer": false,
  "audio_host": "",
  "audio_device": "",
  "input_device": "",
  "sample_rate": 48000,
  "buffer_size": 512,
  "ignore_buffer_underruns": false,
  "recording_format": "wav",
  "check_updates_at_launch": false,
  "send_usage_statistics": true,
  "shortcuts": {
    "name": "Norvane - Vantone",
    "edited": false,
    "bindings": {
      "edit.copy": [
        "Ctrl+C"
      ],
      "edit.paste": [
        "Ctrl+V"
      ],
      "edit.redo": [
        "Ctrl+Shift+Z"
      ],
      "edit.undo": [
        "Ctrl+Z"
      ],
      "file.close": [
        "Ctrl+W"
      ],
      "note.delete": [
        "Delete",
        "Backspace"
      ],
      "selection.all": [
        "Ctrl+A"
      ],
      "tool:amplitude": [
        "F4"
      ],
      "tool:attack_speed": [],
      "tool:fade": [],
      "tool:formant": [
        "F3"
      ],
      "tool:main": [
        "F1"
      ],
      "tool:note_separation": [
        "F6"
      ],
      "tool:pitch": [
        "F2"
      ],
      "tool:pitch_drift": [],
      "tool:pitch_modulation": [],
      "tool:scroll": [
        "F7"
      ],
      "tool:separation_type": [],
      "tool:sibilant_balance": [],
      "tool:time": [
        "F5"
      ],
      "tool:time_handle": [],
      "tool:zoom": [
        "F8"
      ]
    }
  },
  "recent_files": [],
  "recent_files_max": 10,
  "external_scales_folder": "",
  "theme": "dark"
})";

// The comparison is exact, so a new key, a changed default or a different key order fails here
// until default_file is changed with it. The second half decodes the same text and expects the
// same record, which ties writer and reader together.
TEST(PreferencesFile, DefaultsWriteTheWholeFileByteForByte) {
  const auto text = encode_preferences(default_preferences());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, default_file);
  const auto back = decode_preferences(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, default_preferences());
}

// Values that change the text of a line: the line as written, and the
// record read back equal to the one written.
struct WrittenLine {
  // One case of the table below: change edits a fresh record, and line is the text that must then
  // appear in the encoded file.
  const char* name;
  void (*change)(Preferences&);
  // The line is given with its leading line break, its indentation and what follows it, so a match
  // cannot come from the middle of a longer value.
  std::string_view line;
};

// Numbers use the shortest text that reads back to the same value in their own width. The float
// 0.1f gives 0.1, where the same value widened to a double would give 0.10000000149011612. Whole
// numbers in floating fields keep a ".0", so 415 becomes 415.0. Quotes, backslashes and tabs are
// escaped, but text such as "Größe" is written as it is.
const WrittenLine written_lines[] = {
    {"float fraction", [](Preferences& p) { p.contrast = 70.5f; }, "\n  \"contrast\": 70.5,\n"},
    {"float shortest 32-bit", [](Preferences& p) { p.contrast = 0.1f; },
     "\n  \"contrast\": 0.1,\n"},
    {"double shortest", [](Preferences& p) { p.default_tuning_hz = 432.1; },
     "\n  \"default_tuning_hz\": 432.1,\n"},
    {"whole double", [](Preferences& p) { p.default_tuning_hz = 415; },
     "\n  \"default_tuning_hz\": 415.0,\n"},
    {"escaped text", [](Preferences& p) { p.audio_device = "Quote \" back \\ tab \t"; },
     "\n  \"audio_device\": \"Quote \\\" back \\\\ tab \\t\",\n"},
    {"text written as itself", [](Preferences& p) { p.input_device = "Mikrofon (Größe)"; },
     "\n  \"input_device\": \"Mikrofon (Größe)\",\n"},
    {"recent files one per line",
     [](Preferences& p) {
       // A list with entries is spread over several lines, one entry to a line, whereas an empty
       // one stays on its line as [].
       p.recent_files = {"/a/one.norvane-vantone", "/b/two.norvane-vantone"};
     },
     "\n  \"recent_files\": [\n    \"/a/one.norvane-vantone\",\n    \"/b/two.norvane-vantone\"\n  "
     "],\n"},
    {"undo levels 0 stays 0", [](Preferences& p) { p.undo_levels = 0; },
     "\n  \"undo_levels\": 0,\n"},
    {"empty bindings", [](Preferences& p) { p.shortcuts.bindings.clear(); },
     "\n    \"bindings\": {}\n  },\n"},
};

TEST(PreferencesFile, ChangedValuesWriteTheirLinesAndReadBack) {
  for (const WrittenLine& c : written_lines) {
    SCOPED_TRACE(c.name);
    Preferences p;
    c.change(p);
    const auto text = encode_preferences(p);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(c.line), std::string::npos) << *text;
    // The text ends at the closing brace, with no line break after it.
    EXPECT_EQ(text->back(), '}');
    const auto back = decode_preferences(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // Finding the line is not enough: the record read back must equal the changed one, so a value
    // that is written well but read differently also fails.
    EXPECT_EQ(*back, p);
  }
}

// JSON has no number for infinity. The writer still succeeds and puts null in its place, and the
// reader then refuses null for a float, so the value ends in an error instead of turning into some
// other number.
TEST(PreferencesFile, NonFiniteFloatIsWrittenAsNullAndThenReadsAsUnreadable) {
  Preferences p;
  p.contrast = std::numeric_limits<float>::infinity();
  const auto text = encode_preferences(p);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"contrast\": null,"), std::string::npos);
  EXPECT_FALSE(decode_preferences(*text).has_value());
}

// Texts the reader takes: what differs from the defaults.
struct AcceptedText {
  // One text the reader accepts, with a function that makes the same change by hand to a fresh
  // record.
  const char* name;
  std::string_view text;
  void (*expect)(Preferences&);  // turns the defaults into the expected record
};

// Keys that are absent keep their defaults, and unknown keys are skipped along with whatever value
// they hold, nested or not. An array is read by position in the order of the file's keys. Values
// are not checked for meaning: any theme text and a maximum of 0 are kept as given.
const AcceptedText accepted_texts[] = {
    {"empty object", "{}", [](Preferences&) {}},
    {"one key", R"({"theme": "light"})", [](Preferences& p) { p.theme = "light"; }},
    {"unknown key skipped with its value", R"({"zoom": [1, {"a": 2}], "language": "x"})",
     [](Preferences& p) { p.language = "x"; }},
    {"integer for a float", R"({"contrast": 70, "default_tuning_hz": 432})",
     [](Preferences& p) {
       p.contrast = 70.0f;
       p.default_tuning_hz = 432.0;
     }},
    {"array by position", R"(["german", "german"])",
     [](Preferences& p) {
       // The first two positions are language and pitch_labels. The array stops there, and the
       // remaining fields keep their defaults.
       p.language = "german";
       p.pitch_labels = "german";
     }},
    {"trailing JSON white space", "{}\n \t\r\n  ", [](Preferences&) {}},
    {"any theme text is kept", R"({"theme": "Light"})", [](Preferences& p) { p.theme = "Light"; }},
    {"an edited set read whole",
     R"({"shortcuts": {"edited": true, "bindings": {"x.y": ["F9"]}, "name": "mine"}})",
     [](Preferences& p) {
       // The set from the file replaces the default one whole. Only x.y is bound afterwards, as
       // the default bindings are not merged in, and the order of the keys inside the object makes
       // no difference.
       p.shortcuts = ShortcutSet{"mine", true, {{"x.y", {"F9"}}}};
     }},
    {"recent files max 0 is kept", R"({"recent_files_max": 0})",
     [](Preferences& p) { p.recent_files_max = 0; }},
};

TEST(PreferencesFile, ReaderTakesWhatTheFormAllows) {
  for (const AcceptedText& c : accepted_texts) {
    SCOPED_TRACE(c.name);
    Preferences expected;
    c.expect(expected);
    const auto read = decode_preferences(c.text);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, expected);
  }
}

// Texts that make the whole file unreadable, with the reader's message.
struct RefusedText {
  // One text the reader must refuse, with the complete message it gives, position included.
  const char* name;
  std::string_view text;
  std::string_view message;
};

// A value of the wrong kind is reported at its first character: in {"undo_levels": -1} the minus
// sign is column 17. A repeated key is reported just past its closing quote, column 26 here, and a
// missing field at the brace that closes its object, column 43. The long array holds 23 values for
// 22 keys, and the error points to the comma after the 22nd, column 109. Text that is not UTF-8
// gets a message without a position.
const RefusedText refused_texts[] = {
    {"empty", "", "EOF while parsing a value at line 1 column 1"},
    {"null", "null", "invalid type: unit value, expected struct Preferences at line 1 column 1"},
    {"number", "3", "invalid type: integer `3`, expected struct Preferences at line 1 column 1"},
    {"negative unsigned", R"({"undo_levels": -1})",
     "invalid value: integer `-1`, expected usize at line 1 column 17"},
    {"fractional unsigned", R"({"undo_levels": 2.5})",
     "invalid type: floating point `2.5`, expected usize at line 1 column 17"},
    {"whole float for an unsigned", R"({"undo_levels": 30.0})",
     "invalid type: floating point `30.0`, expected usize at line 1 column 17"},
    {"beyond 32 bits", R"({"sample_rate": 4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
    {"number for a bool", R"({"show_tooltips": 1})",
     "invalid type: integer `1`, expected a boolean at line 1 column 19"},
    {"null text", R"({"theme": null})",
     "invalid type: unit value, expected a string at line 1 column 11"},
    {"key twice", R"({"theme": "dark", "theme": "dark"})",
     "duplicate field `theme` at line 1 column 26"},
    {"text after the value", "{}x", "trailing characters at line 1 column 3"},
    {"a second object", "{}{}", "trailing characters at line 1 column 3"},
    {"too many array values",
     R"(["","","",1,1,1,true,true,"","","",1,1,true,"",true,true,{"name":"","edited":false,"bindings":{}},[],1,"","",0])",
     "trailing characters at line 1 column 109"},
    {"shortcuts without edited", R"({"shortcuts": {"name": "a", "bindings": {}}})",
     "missing field `edited` at line 1 column 43"},
    {"not UTF-8", "{\"theme\": \"\xFF\"}", "the text is not UTF-8"},
};

// One wrong value refuses the whole text: the result is an error and no partly filled record. The
// messages are compared in full because they reach the user through the problem text of
// read_preferences_file.
TEST(PreferencesFile, ReaderRefusesTheWholeFileWithItsReason) {
  for (const RefusedText& c : refused_texts) {
    SCOPED_TRACE(c.name);
    const auto read = decode_preferences(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text(), c.message);
  }
}

TEST(PreferencesFile, SaveCreatesTheFolderAndReplacesTheFileWhole) {
  TempFolder dir;
  // Neither a nor b exists yet, so the first save has to create both.
  const auto path = dir / "a" / "b" / "preferences.json";
  Preferences p;
  p.theme = "light";
  ASSERT_TRUE(save_preferences(p, path).has_value());
  EXPECT_EQ(load_preferences(path), p);
  p.recent_files = {"x"};
  // The second save meets an existing file and must leave exactly the new encoding, with no rest
  // of the old text.
  ASSERT_TRUE(save_preferences(p, path).has_value());
  EXPECT_EQ(read_file(path), *encode_preferences(p));
  // Only the file is left in the folder: no temporary beside it.
  std::size_t entries = 0;
  // A temporary file left behind by either save would raise the count above 1.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

// An empty path is how the environment variable can ask for no file at all. Saving to it is an
// error, while reading from it behaves like a missing file: defaults and no problem.
TEST(PreferencesFile, SaveToAnEmptyPathFailsAndReadingItGivesTheDefaults) {
  EXPECT_FALSE(save_preferences(default_preferences(), "").has_value());
  const auto loaded = read_preferences_file("");
  EXPECT_EQ(loaded.preferences, default_preferences());
  EXPECT_FALSE(loaded.problem.has_value());
}

// A missing file is the normal first start and must stay distinct from an unreadable one: no
// problem is reported and saving remains allowed.
TEST(PreferencesFile, MissingFileGivesTheDefaultsWithoutAProblem) {
  TempFolder dir;
  const auto loaded = read_preferences_file(dir / "preferences.json");
  EXPECT_EQ(loaded.preferences, default_preferences());
  EXPECT_FALSE(loaded.problem.has_value());
  EXPECT_TRUE(loaded.may_save);
  EXPECT_EQ(loaded.preferences.shortcuts, default_shortcut_set());
}

// The fault this guards: one bad key used to make the editor start from the
// defaults and overwrite the user's whole file at its next save, unannounced.
TEST(PreferencesFile, FileWithOneBadKeyIsKeptBesideAndTheProblemSaid) {
  TempFolder dir;
  const auto path = dir / "preferences.json";
  // The theme is valid and only undo_levels is wrong, yet the defaults are expected for both,
  // since a refused text gives no values at all. The 2 of 2.5 is at column 18 of the third line,
  // after two spaces, the quoted key, the colon and a space.
  const std::string user_file = "{\n  \"theme\": \"light\",\n  \"undo_levels\": 2.5\n}";
  write_file(path, user_file);

  const auto loaded = read_preferences_file(path);
  EXPECT_EQ(loaded.preferences, default_preferences());
  // The copy is already there when loading returns. This order matters: a save may replace the
  // original at any time after that.
  ASSERT_TRUE(loaded.kept_copy.has_value());
  EXPECT_EQ(*loaded.kept_copy, dir / "preferences.json.unreadable");
  EXPECT_EQ(read_file(*loaded.kept_copy), user_file);
  EXPECT_TRUE(loaded.may_save);
  ASSERT_TRUE(loaded.problem.has_value());
  // The message joins the reader's reason, the key it happened at, what is in use now and the name
  // of the copy. The "(at undo_levels)" part does not appear in the plain error texts of the table
  // above.
  EXPECT_EQ(*loaded.problem,
            "preferences.json could not be read (invalid type: floating point `2.5`, expected "
            "usize at line 3 column 18 (at undo_levels)); the defaults are in use and the file "
            "is kept as preferences.json.unreadable");

  // The next save replaces the file; the user's text survives in the copy.
  ASSERT_TRUE(save_preferences(loaded.preferences, path).has_value());
  EXPECT_EQ(read_file(dir / "preferences.json.unreadable"), user_file);

  // Loading the same bad text again reuses the copy; a different bad text
  // gets a copy of its own instead of replacing the first.
  write_file(path, user_file);
  // Copies are matched by content. The same bad text finds its earlier copy, so repeated starts do
  // not pile up files, while a new bad text takes the next free name, here with -2.
  EXPECT_EQ(read_preferences_file(path).kept_copy, dir / "preferences.json.unreadable");
  write_file(path, "{\"theme\": 7}");
  EXPECT_EQ(read_preferences_file(path).kept_copy, dir / "preferences.json.unreadable-2");
  EXPECT_EQ(read_file(dir / "preferences.json.unreadable"), user_file);
}

TEST(PreferencesFile, ThemeSaveRefusesToReplaceAFileItCouldNotKeep) {
  TempFolder dir;
  const auto path = dir / "preferences.json";
  // A readable file: only the theme changes.
  Preferences p;
  p.recent_files = {"/x.norvane-vantone"};
  ASSERT_TRUE(save_preferences(p, path).has_value());
  // Saving the theme reads the file, changes one field and writes it back. The recent file set
  // above shows that the other settings survive.
  ASSERT_TRUE(save_theme_preference(path, "light").has_value());
  p.theme = "light";
  EXPECT_EQ(load_preferences(path), p);
  // A file that cannot be read at all (a folder where the file should be)
  // leaves nothing to copy: the theme switch must not replace it.
  const auto odd = dir / "odd.json";
  std::filesystem::create_directories(odd);
  // The theme switch rewrites the whole file, so it may go ahead only if the old content was read
  // or a copy of it was kept. Here neither is possible, and the call must fail with the folder
  // left in place.
  EXPECT_FALSE(save_theme_preference(odd, "dark").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(odd));
}

// A variable that is set but empty differs from one that is not set. The empty value is returned
// as an empty path, and only without the variable does the search go on to XDG_CONFIG_HOME.
TEST(PreferencesLocation, EnvironmentPathIsTakenWholeEvenWhenEmpty) {
  test::ScopedEnv env({"NORVANE_VANTONE_PREFS", "XDG_CONFIG_HOME", "HOME"});
  ::setenv("NORVANE_VANTONE_PREFS", "/some where/p.json", 1);
  EXPECT_EQ(preferences_path(), "/some where/p.json");
  ::setenv("NORVANE_VANTONE_PREFS", "", 1);
  EXPECT_EQ(preferences_path(), "");
  ::unsetenv("NORVANE_VANTONE_PREFS");
  TempFolder dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(preferences_path(), dir / "Norvane - Vantone" / "preferences.json");
}

// Asking for the path has a side effect: if only the former file exists, it is copied to the new
// place during the call. The copy is made byte for byte and the former file is not removed.
TEST(PreferencesLocation, FormerFileIsCopiedOnceAndStaysWhereItWas) {
  test::ScopedEnv env({"NORVANE_VANTONE_PREFS", "XDG_CONFIG_HOME", "HOME"});
  TempFolder dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  const auto former = dir / "Solvarine" / "preferences.json";
  const auto current = dir / "Norvane - Vantone" / "preferences.json";
  write_file(former, R"({"theme": "light"})");

  EXPECT_EQ(preferences_path(), current);
  EXPECT_EQ(read_file(current), R"({"theme": "light"})");
  EXPECT_TRUE(std::filesystem::exists(former));
  EXPECT_EQ(load_preferences(current).theme, "light");

  // Both present: the new file is read and nothing is copied.
  write_file(current, R"({"theme": "dark"})");
  // The two files now hold different themes, so a second copy would show up as "former" in the
  // value read below.
  write_file(former, R"({"theme": "former"})");
  EXPECT_EQ(preferences_path(), current);
  EXPECT_EQ(load_preferences(current).theme, "dark");
}

// The editor saves to the path it is handed here, so leaving the path unset is what protects a
// file that could be neither read nor copied. A file that is merely missing keeps its path and
// reports no problem.
TEST(PreferencesLocation, EditorKeepsNoPathWhenTheFileMustStayAsItIs) {
  test::ScopedEnv env({"NORVANE_VANTONE_PREFS"});
  TempFolder dir;
  const auto folder = dir / "odd.json";  // a folder where the file should be
  std::filesystem::create_directories(folder);
  ::setenv("NORVANE_VANTONE_PREFS", folder.c_str(), 1);
  const EditorPreferences editor = load_editor_preferences();
  EXPECT_FALSE(editor.path.has_value());
  EXPECT_TRUE(editor.problem.has_value());

  const auto good = dir / "good.json";
  ::setenv("NORVANE_VANTONE_PREFS", good.c_str(), 1);
  const EditorPreferences fresh = load_editor_preferences();
  EXPECT_EQ(fresh.path, good);
  EXPECT_FALSE(fresh.problem.has_value());
}

// The first two numbers are the stored preferences, the last two what the commands must carry for
// them.
struct CarriedCase {
  const char* name;
  std::uint64_t undo_levels;
  double tuning_hz;
  std::uint64_t levels;
  double hz;
};

// The commands hold undo levels to 1 to 100 and the pitch to 380 to 500 Hz: 0 becomes 1, 250
// becomes 100, 300.0 becomes 380.0 and 512.5 becomes 500.0. The bounds themselves pass unchanged.
// The limits apply only to the commands, since the file keeps an undo level of 0 as it is.
const CarriedCase carried_cases[] = {
    {"defaults", 25, 440.0, 25, 440.0},  {"lowest", 0, 300.0, 1, 380.0},
    {"highest", 250, 512.5, 100, 500.0}, {"bounds", 100, 380.0, 100, 380.0},
    {"inside", 1, 432.5, 1, 432.5},
};

TEST(PreferenceCommands, CarryPitchNamesUndoLevelsAndReferencePitchInThatOrder) {
  for (const CarriedCase& c : carried_cases) {
    SCOPED_TRACE(c.name);
    Preferences p;
    p.pitch_labels = "solfege";
    p.undo_levels = c.undo_levels;
    p.default_tuning_hz = c.tuning_hz;
    const auto calls = preference_commands(p);
    ASSERT_EQ(calls.size(), 3u);
    // The calls are checked by position, so a new command placed between them breaks this test.
    // The preference pitch_labels travels under the option name pitch_names.
    EXPECT_EQ(calls[0].name, "view.set_option");
    EXPECT_EQ(calls[0].args, (json::Value{{"name", "pitch_names"}, {"value", "solfege"}}));
    EXPECT_EQ(calls[1].name, "options.set_undo_levels");
    EXPECT_EQ(calls[1].args, (json::Value{{"levels", c.levels}}));
    EXPECT_EQ(calls[2].name, "scale.set_default_reference_pitch");
    EXPECT_EQ(calls[2].args, (json::Value{{"hz", c.hz}}));
  }
}

TEST(RecentFiles, NewestFirstWithoutRepeatsAndAtLeastOneKept) {
  Preferences p;
  p.recent_files_max = 3;
  // With room for three the list goes a; b a; c b a; then a moves to the front, giving a c b; and
  // d pushes out b, giving d a c.
  for (const char* path : {"a", "b", "c", "a", "d"}) add_recent_file(p, path);
  EXPECT_EQ(p.recent_files, (std::vector<std::string>{"d", "a", "c"}));
  // A maximum of 0 still keeps one entry, the newest, and adding a file also trims a list that was
  // longer before.
  p.recent_files_max = 0;
  add_recent_file(p, "e");
  EXPECT_EQ(p.recent_files, (std::vector<std::string>{"e"}));
}

// The comparison is exact, case included, and every other text counts as not light. This goes with
// the reader, which keeps any theme text it finds.
TEST(Theme, OnlyExactlyLightIsLight) {
  EXPECT_TRUE(light_theme("light"));
  EXPECT_FALSE(light_theme("Light"));
  EXPECT_FALSE(light_theme("dark"));
  EXPECT_FALSE(light_theme("blue"));
}

}  // namespace
}  // namespace nv::ui
