// The view, transport, options and host commands: defaults, limits and texts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/runtime/view_state_json.hpp"
#include "model/document/detection_data.hpp"
#include "support/settings_table.hpp"

namespace nv {
namespace {

using test::answer;
using test::run;
namespace fs = std::filesystem;

// Drives the view, host selection, transport and options commands on in-memory projects and checks
// the answer, the stored state and, in places, the undo stack. The JSON readers behind the view
// are also called directly, so that accepted types and error texts can be tested without a
// command. Most checks are tables of rows: where a command changes state, a row usually starts
// from a fresh project, while refusal rows compare the state before and after. Host selection and
// transport commands leave the undo stack empty, whereas the time grid and the option switches add
// an entry per command.
TEST(ViewState, DefaultsReadBackFromTheirJsonForm) {
  ProjectState st = new_project_state(48000);
  const json::Value v = answer(st, "view.get");
  // Only a sample of the keys is spelled out with its default; the size check after the loop
  // notices a key that is added or dropped.
  const std::vector<std::pair<const char*, json::Value>> expected = {
      {"start", 0.0},
      {"length", 480000.0},
      {"pitch_low", 3600.0},
      {"pitch_range", 4800.0},
      {"tool", "main"},
      {"blob_height_pct", 100.0},
      {"show_tails", true},
      {"show_blob_info", false},
      {"follow_host_selection", true},
      {"clip_source", nullptr},
      {"interval_display", "cents"},
      {"pitch_background", "keyboard"},
      {"pitch_names", "english"},
      {"info_pane", "left"},
      {"ruler_degree", 0},
      {"start_parenthesis", 0.5},
      {"start_ball", 0.25},
      {"show_chords", true},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(v.at(key), value);
  }
  EXPECT_EQ(v.size(), 46u);
  EXPECT_EQ(v.at("other_mode_options").size(), 11u);
  EXPECT_EQ(v.at("other_mode_options").at("highlight_playback"), true);

  // Every key may be left out; an empty object is the default view.
  const auto defaults = json::read<ViewState>(json::Value::object());
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(*defaults, default_view_state());
  // Closes the circle: the JSON that "view.get" answered for a new project must read back as the
  // same default view.
  auto back = json::read<ViewState>(json::Value(v));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, default_view_state());
}

// A reader's outcome against the expected message (empty: it must read).
// True when it read.
template <class T>
bool expect_read_or_error(const std::expected<T, json::JsonError>& r, std::string_view error) {
  // When an error is expected the result is false even if the reader wrongly succeeded, so callers
  // skip their check of the value. The message is compared only when there is an error, because
  // calling error() on an expected that holds a value is undefined.
  if (!error.empty()) {
    EXPECT_FALSE(r.has_value());
    if (!r) {
      EXPECT_EQ(r.error().message, error);
    }
    return false;
  }
  // GoogleTest evaluates the streamed part only when the check fails, so error() is not touched on
  // a successful read.
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r.has_value();
}

// The view and display options readers: every key optional, unknown keys
// skipped, the types each key takes, and the array forms.
// The view records' keys, order and defaults against their tables.
TEST(ViewState, DefaultsAndKeyOrderFollowTheTables) {
  const json::Value tables = test::settings_tables();
  // The string picks the table and the template argument picks the type, so both must name the
  // same record.
  test::check_table<DisplayOptions>(tables, "DisplayOptions");
  test::check_table<ViewState>(tables, "ViewState");
}

TEST(ViewState, ReadersTakeWhatEachKeyTakes) {
  struct Case {
    const char* json;
    const char* error;  // empty: read
  };
  // A whole number is fine for "start", but 3.0 is refused for "ruler_degree", which needs an
  // integer. Null is accepted for "clip_source" and refused for "pitch_names". 4294967296 is 2^32,
  // the first value too large for a u32.
  for (const Case& c : std::vector<Case>{
           {"{}", ""},
           {"[]", ""},
           {R"({"zoom": 2, "start": 48000})", ""},
           {R"({"show_keys": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
           {R"({"pitch_names": null})", "invalid type: unit value, expected a string"},
           {R"({"clip_source": null})", ""},
           {R"({"clip_source": 7})", ""},
           {R"({"clip_source": -1})", "invalid value: integer `-1`, expected u32"},
           {R"({"clip_source": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
           {R"({"ruler_degree": 3})", ""},
           {R"({"ruler_degree": 3.0})", "invalid type: floating point `3.0`, expected usize"},
           {R"({"ruler_degree": -1})", "invalid value: integer `-1`, expected usize"},
           {R"({"pitch_background": "scale"})", ""},
           {R"({"other_mode_options": {"show_tails": false, "zoom": 2}})", ""},
           {"5", "invalid type: integer `5`, expected struct ViewState"},
       }) {
    SCOPED_TRACE(c.json);
    // The returned flag is not needed here: these rows only test whether the text reads, and the
    // values are compared below.
    expect_read_or_error(decode_view_state(json::Value::parse(c.json)), c.error);
  }
  const auto shown = decode_view_state(json::Value::parse(R"({"zoom": 2, "start": 48000})"));
  ASSERT_TRUE(shown);
  ViewState expected = default_view_state();
  expected.start = 48000.0;
  // Comparing the whole view shows that the unknown "zoom" key changed nothing and that the keys
  // left out took their defaults.
  EXPECT_EQ(*shown, expected);
  const auto other = decode_view_state(
      json::Value::parse(R"({"other_mode_options": {"show_tails": false, "zoom": 2}})"));
  ASSERT_TRUE(other);
  // A nested object is completed from the DisplayOptions defaults in the same way, with its own
  // unknown "zoom" skipped.
  DisplayOptions tails_off;
  tails_off.show_tails = false;
  EXPECT_EQ(other->other_mode_options, tails_off);
  EXPECT_EQ(encode_view_state(default_view_state()).size(), 46u);

  // Display options: eleven fields by position, no clamping of the height.
  const auto pair = decode_display_options(json::Value::parse("[50, false]"));
  ASSERT_TRUE(pair);
  DisplayOptions half;
  half.blob_height_pct = 50.0f;
  half.show_pitch_curve = false;
  EXPECT_EQ(*pair, half);
  const auto big = decode_display_options(json::Value::parse(R"({"blob_height_pct": 400})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->blob_height_pct, 400.0f);
  json::Value twelve = json::Value::array();
  // The first field is the height and so needs a number. With suitable values in front, the
  // refusal comes from the twelfth element and not from a wrong type.
  for (int i = 0; i < 12; ++i) twelve.push_back(i == 0 ? json::Value(100) : json::Value(true));
  const auto too_long = decode_display_options(std::move(twelve));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "invalid length 12, expected fewer elements in array");
  EXPECT_EQ(encode_display_options(DisplayOptions{}).size(), 11u);
}

TEST(ViewCommands, ZoomKeepsTheCentreWithinItsLimits) {
  struct Case {
    const char* name;
    const char* args;
    double start, length, pitch_low, pitch_range;
  };
  // The factor divides the length and the centre stays put. Factor 2 turns 480000 into 240000
  // around 240000, so the start is 120000. At the lower bound of 64 the start is 240000 - 32 =
  // 239968. In pitch the centre is 3600 + 2400 = 6000, so a range held at 12800 starts at -400:
  // zooming, unlike scrolling, may go below zero.
  const std::vector<Case> cases = {
      {"time in", R"({"time_factor": 2})", 120000, 240000, 3600, 4800},
      {"time out", R"({"time_factor": 0.5})", -240000, 960000, 3600, 4800},
      {"time to the lower bound", R"({"time_factor": 1e9})", 239968, 64, 3600, 4800},
      {"time to the upper bound", R"({"time_factor": 1e-9})", 240000 - 5e9, 1e10, 3600, 4800},
      {"pitch to the lower bound", R"({"pitch_factor": 100})", 0, 480000, 5900, 200},
      {"pitch out to the upper bound", R"({"pitch_factor": 0.1})", 0, 480000, -400, 12800},
      {"nothing given", "{}", 0, 480000, 3600, 4800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected numbers are worked out from the default view, so no row may see another row's
    // zoom.
    ProjectState st = new_project_state(48000);
    const json::Value v = answer(st, "view.zoom", c.args);
    EXPECT_EQ(st.view.start, c.start);
    EXPECT_EQ(st.view.length, c.length);
    EXPECT_EQ(st.view.pitch_low, c.pitch_low);
    EXPECT_EQ(st.view.pitch_range, c.pitch_range);
    EXPECT_EQ(v.at("length"), c.length);
  }
}

TEST(ViewCommands, ZoomToSelectionFitsTheSelectedNotesThenZooms) {
  ProjectState st = new_project_state(48000);
  // The clip sits at 10000, so the notes cover 11000 to 15000 on the time line, and their pitches
  // are 6000 and 6400.
  test::add_source(st, {{1, 1000, 2000, 6000.0f}, {2, 3000, 5000, 6400.0f}}, 10000);
  st.document.selection = {2, 99, 1};  // 99 no longer exists

  answer(st, "view.zoom", R"({"to_selection": true})");
  EXPECT_DOUBLE_EQ(st.view.start, 11000 - 400);  // 10 % of the 4000-sample span before it
  // The same 400 samples are added after the notes, which makes the length 4000 + 2 * 400 = 4800.
  EXPECT_DOUBLE_EQ(st.view.length, 4800);
  // The view reaches 300 below the lowest note and 300 above the highest: from 5700 to 6700, a
  // range of 1000.
  EXPECT_EQ(st.view.pitch_low, 5700);
  EXPECT_EQ(st.view.pitch_range, 1000);

  // The fit comes first and the factor applies to its result: 4800 becomes 2400 around the centre
  // 13000, so the start is 11800.
  answer(st, "view.zoom", R"({"to_selection": true, "time_factor": 2})");
  EXPECT_DOUBLE_EQ(st.view.length, 2400);
  EXPECT_DOUBLE_EQ(st.view.start, 10600 + 1200);

  // An empty selection and one that holds only a missing note are refused alike. The time factor
  // alone would be valid, but it must not be applied when the fit fails.
  for (const std::vector<std::uint64_t>& sel : {std::vector<std::uint64_t>{}, {99}}) {
    st.document.selection = sel;
    const ViewState before = st.view;
    const auto r = run(st, "view.zoom", R"({"to_selection": true, "time_factor": 2})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::failed("nothing selected"));
    EXPECT_EQ(st.view, before);
  }
}

TEST(ViewCommands, ScrollMovesFreelyInTimeAndWithinTheKeyboardInPitch) {
  struct Case {
    const char* args;
    double start, pitch_low;
  };
  // Time has no lower limit at zero. Pitch is held between 0 and 12800 minus the visible range, so
  // with the default 4800 the highest bottom is 8000.
  const std::vector<Case> cases = {
      {R"({"samples": -10})", -10, 3600},
      {R"({"cents": -100000})", 0, 0},
      {R"({"cents": 100000})", 0, 8000},
      {R"([480, 100.5])", 480, 3700.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProjectState st = new_project_state(48000);
    EXPECT_EQ(answer(st, "view.scroll", c.args),
              (json::Value{{"start", c.start}, {"pitch_low", c.pitch_low}}));
  }
  // A range wider than the keyboard leaves no room: the view sits at the bottom.
  ProjectState st = new_project_state(48000);
  // Set directly because "view.zoom" stops at 12800. The highest bottom would then be 12800 -
  // 20000 = -7200, below the lowest one, and the lowest wins.
  st.view.pitch_range = 20000;
  answer(st, "view.scroll", R"({"cents": 50})");
  EXPECT_EQ(st.view.pitch_low, 0);

  // Scrolling past the largest number stops there: an infinite start would be
  // written as null and no view option could be set afterwards.
  for (const char* args : {R"({"samples": 1e308})", R"({"samples": -1e308})"}) {
    SCOPED_TRACE(args);
    ProjectState s = new_project_state(48000);
    answer(s, "view.scroll", args);
    // One step of 1e308 still fits in a double, whose largest value is about 1.8e308. The second
    // would add up to 2e308 and overflow to infinity if it were not held.
    answer(s, "view.scroll", args);
    EXPECT_TRUE(std::isfinite(s.view.start));
    EXPECT_EQ(answer(s, "view.set_option", R"({"name": "show_tails", "value": false})"),
              (json::Value{{"ok", true}}));
  }
}

TEST(ViewCommands, SetOptionReplacesOneKeyAndKeepsTheRestOnRefusal) {
  ProjectState st = new_project_state(48000);
  EXPECT_EQ(answer(st, "view.set_option", R"({"name": "show_tails", "value": false})"),
            (json::Value{{"ok", true}}));
  EXPECT_EQ(answer(st, "view.get").at("show_tails"), false);
  answer(st, "view.set_option", R"({"name": "clip_source", "value": 3})");
  EXPECT_EQ(st.view.clip_source, 3u);
  answer(st, "view.set_option", R"({"name": "tool", "value": "fade"})");
  EXPECT_EQ(st.view.tool, Tool::fade);

  // The two values depend on each other: the ball may not exceed the parenthesis. Lowering the
  // parenthesis to 0 pulls the ball from 0.25 down to 0, and a ball of 0.9 stops at the default
  // parenthesis of 0.5.
  struct Clamp {
    const char* args;
    float parenthesis, ball;
  };
  for (const Clamp& c : std::vector<Clamp>{
           {R"({"name": "start_parenthesis", "value": 2})", 1.0f, 0.25f},
           {R"({"name": "start_parenthesis", "value": -1})", 0.0f, 0.0f},
           {R"({"name": "start_ball", "value": 0.9})", 0.5f, 0.5f},
       }) {
    SCOPED_TRACE(c.args);
    ProjectState s = new_project_state(48000);
    answer(s, "view.set_option", c.args);
    EXPECT_EQ(s.view.start_parenthesis, c.parenthesis);
    EXPECT_EQ(s.view.start_ball, c.ball);
  }

  struct Refusal {
    const char* args;
    const char* text;
  };
  // Option names are case-sensitive, and the number 1 does not pass for true. Reader errors appear
  // here without the command name in front, unlike those of "track.reorder".
  for (const Refusal& c : std::vector<Refusal>{
           {R"({"name": "Show_tails", "value": false})", "no view option Show_tails"},
           {R"({"name": "show_tails", "value": null})",
            "invalid type: unit value, expected a boolean"},
           {R"({"name": "show_tails", "value": 1})",
            "invalid type: integer `1`, expected a boolean"},
           {R"({"name": "tool", "value": "pen"})",
            "unknown variant `pen`, expected one of `main`, "
            "`pitch`, `pitch_modulation`, `pitch_drift`, "
            "`formant`, `amplitude`, `fade`, "
            "`sibilant_balance`, `time`, `time_handle`, "
            "`attack_speed`, `note_separation`, "
            "`separation_type`, `scroll`, `zoom`, "
            "`activation`, `starting_point`, "
            "`sibilant_range`, `energy_share`"},
           {R"({"name": "other_mode_options", "value": 5})",
            "invalid type: integer `5`, expected struct DisplayOptions"},
       }) {
    SCOPED_TRACE(c.args);
    // Taken anew for each row, because the project was already changed above and is shared by the
    // rows; a refused value must leave the whole view as it was.
    const ViewState before = st.view;
    const auto r = run(st, "view.set_option", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::invalid_arguments(c.text));
    EXPECT_EQ(st.view, before);
  }
}

TEST(ViewCommands, SetToolAnswersTheToolsName) {
  ProjectState st = new_project_state(48000);
  EXPECT_EQ(answer(st, "view.set_tool", R"({"tool": "energy_share"})"),
            (json::Value{{"tool", "energy_share"}}));
  EXPECT_EQ(st.view.tool, Tool::energy_share);

  struct Case {
    const char* json;
    const char* error;  // empty: read as energy_share
  };
  // A tool can be written as a plain string or as an object with the tool as its single key and
  // null as its value. Any other value under the key is refused even when the name is known.
  for (const Case& c : std::vector<Case>{
           {R"("energy_share")", ""},
           {R"({"energy_share": null})", ""},
           {R"("Energy_share")",
            "unknown variant `Energy_share`, expected one of `main`, `pitch`, `pitch_modulation`, "
            "`pitch_drift`, `formant`, `amplitude`, `fade`, `sibilant_balance`, `time`, "
            "`time_handle`, `attack_speed`, `note_separation`, `separation_type`, `scroll`, "
            "`zoom`, `activation`, `starting_point`, `sibilant_range`, `energy_share`"},
           {R"({"energy_share": 1})", "invalid type: integer `1`, expected unit"},
           {"{}", "invalid value: map, expected map with a single key"},
           {R"({"main": null, "zoom": null})",
            "invalid value: map, expected map with a single key"},
           {"5", "invalid type: integer `5`, expected string or map"},
           {"null", "invalid type: unit value, expected string or map"},
       }) {
    SCOPED_TRACE(c.json);
    const auto tool = decode_tool(json::Value::parse(c.json));
    // The value is read only if the row expected success and got it; dereferencing a failed result
    // would be undefined.
    if (expect_read_or_error(tool, c.error)) {
      EXPECT_EQ(*tool, Tool::energy_share);
    }
  }
}

TEST(ViewCommands, TimeGridTextsSetTheDocumentsGrid) {
  struct Case {
    const char* grid;
    TimeGrid expected;
  };
  // Trailing letters t and T mark a triplet in either case and may be repeated, so "1/4tT" reads
  // as a quarter triplet. A plus sign and a zero are accepted as well.
  const std::vector<Case> accepted = {
      {"off", TimeGridOff{}},
      {"bar", TimeGridBar{}},
      {"auto", TimeGridAuto{}},
      {"1/8T", TimeGridNote{8, true}},
      {"1/8t", TimeGridNote{8, true}},
      {"1/16", TimeGridNote{16, false}},
      {"1/+4", TimeGridNote{4, false}},
      {"1/4tT", TimeGridNote{4, true}},
      {"1/0", TimeGridNote{0, false}},
      {"seconds:0.25", TimeGridSeconds{0.25}},
      {"seconds:2.5e-1", TimeGridSeconds{0.25}},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.grid);
    ProjectState st = new_project_state(48000);
    // The answer repeats the text as given and not a normalised form: "1/+4" comes back unchanged
    // although the stored note value is 4.
    EXPECT_EQ(answer(st, "view.set_time_grid", json::Value{{"grid", c.grid}}.dump()),
              (json::Value{{"grid", c.grid}}));
    EXPECT_EQ(st.document.prefs.time_grid, c.expected);
    // The grid is part of the document, so setting it can be undone. Even "auto", which a new
    // project already has, adds an entry.
    EXPECT_EQ(st.undo_stack.size(), 1u);
  }
  struct Refusal {
    const char* grid;
    const char* text;
  };
  // What is left between "1/" and the triplet letters must be a number that fits 32 bits, so "1/T"
  // and 4294967296 both fail. After "seconds:" the whole rest must be a finite number, which rules
  // out "inf" and the unit in "1s".
  const std::vector<Refusal> refused = {
      {"1/", "bad grid 1/"},
      {"1/-4", "bad grid 1/-4"},
      {"1/T", "bad grid 1/T"},
      {"2/4", "bad grid 2/4"},
      {"Bar", "bad grid Bar"},
      {"1/ 4", "bad grid 1/ 4"},
      {"1/4294967296", "bad grid 1/4294967296"},
      {"seconds:", "bad seconds"},
      {"seconds:x", "bad seconds"},
      {"seconds:inf", "bad seconds"},
      {"seconds:1s", "bad seconds"},
  };
  for (const Refusal& c : refused) {
    SCOPED_TRACE(c.grid);
    ProjectState st = new_project_state(48000);
    const auto r = run(st, "view.set_time_grid", json::Value{{"grid", c.grid}}.dump());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::invalid_arguments(c.text));
    // A new project starts with the automatic grid, and a refused text must neither replace it nor
    // leave an undo entry.
    EXPECT_EQ(st.document.prefs.time_grid, TimeGrid{TimeGridAuto{}});
    EXPECT_TRUE(st.undo_stack.empty());
  }
}

TEST(HostSelect, SelectsOverlappingNotesOnceAndZoomsWhenAsked) {
  // At 1000 samples per second the seconds in the ranges convert easily: 0.4 is sample 400.
  ProjectState st = new_project_state(1000);
  test::add_source(st, {{1, 0, 500}, {2, 500, 1000}, {3, 1000, 1500}}, 0);
  test::add_source(st, {{4, 0, 500}}, 0);
  st.document.selection = {3};

  // The first range covers samples 400 to 600 and touches notes 1 and 2. The second covers 450 to
  // 1000 and touches them again, but not note 3, which starts exactly at 1000. Source 7 does not
  // exist and is skipped.
  const auto r = answer(st, "host.select",
                        R"({"ranges": [{"source": 1, "start_seconds": 0.4, "end_seconds": 0.6},
                     {"source": 1, "start_seconds": 0.45, "end_seconds": 1.0},
                     {"source": 7, "start_seconds": 0, "end_seconds": 9}]})");
  EXPECT_EQ(r, json::Value::parse(R"({"followed": true, "selection": [1, 2]})"));
  EXPECT_EQ(st.document.selection, (std::vector<std::uint64_t>{1, 2}));
  // The replaced selection is kept here, which takes the place of an undo entry for getting back
  // to it.
  EXPECT_EQ(st.document.last_selection, (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(st.undo_stack.empty());
  EXPECT_EQ(st.view, default_view_state());

  // Ranges that touch no note, and a range ending where a note starts.
  for (const char* args :
       {R"({"ranges": []})", R"({"ranges": [[1, 1.5, 2]]})", R"({"ranges": [[1, 0.2, 0.0]]})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(answer(st, "host.select", args), (json::Value{{"followed", false}}));
    // When nothing is hit, the earlier selection stays instead of being cleared.
    EXPECT_EQ(st.document.selection, (std::vector<std::uint64_t>{1, 2}));
  }

  st.view.zoom_to_host_selection = true;
  answer(st, "host.select", R"({"ranges": [[2, 0, 0.1]]})");
  EXPECT_EQ(st.document.selection, (std::vector<std::uint64_t>{4}));
  // The view fits the selected note and not the range: note 4 is 500 samples long, and a margin of
  // 50 on each side gives 600.
  EXPECT_DOUBLE_EQ(st.view.length, 600);
}

TEST(HostSelect, ClipModeFollowsTheFirstRangeEvenWhenSelectionIsNotFollowed) {
  ProjectState st = new_project_state(1000);
  test::add_source(st, {{1, 0, 500}});
  test::add_source(st, {{2, 0, 500}});
  st.view.clip_mode = true;
  // With following switched off, only the clip source may react to the host. Both ranges hit
  // notes, so the empty selection below proves that the switch was respected.
  st.view.follow_host_selection = false;
  EXPECT_EQ(answer(st, "host.select", R"({"ranges": [[2, 0, 1], [1, 0, 1]]})"),
            (json::Value{{"followed", false}}));
  // The first range names source 2; taking the last one instead would give 1.
  EXPECT_EQ(st.view.clip_source, 2u);
  EXPECT_TRUE(st.document.selection.empty());
  answer(st, "host.select", R"({"ranges": [[9, 0, 1]]})");  // no such source: unchanged
  EXPECT_EQ(st.view.clip_source, 2u);
}

TEST(TransportCommands, AnswersAndLimits) {
  ProjectState st = new_project_state(48000);
  EXPECT_EQ(answer(st, "transport.locate", R"({"position": -5})"), (json::Value{{"position", 0}}));
  EXPECT_EQ(answer(st, "transport.locate", "[96000]"), (json::Value{{"position", 96000}}));
  EXPECT_EQ(answer(st, "transport.play"), (json::Value{{"playing", true}, {"position", 96000}}));
  EXPECT_TRUE(st.transport.playing);
  // A punch end before its start is moved up to the start, leaving an empty span at 200, and the
  // command still succeeds.
  EXPECT_EQ(answer(st, "transport.record", R"({"punch_start": 200, "punch_end": 100})"),
            (json::Value{{"recording", true}}));
  EXPECT_EQ(st.transport.punch, (SampleSpan{200, 200}));
  // A start without an end does not keep the earlier punch span but clears it.
  answer(st, "transport.record", R"({"punch_start": 200})");
  EXPECT_FALSE(st.transport.punch);
  EXPECT_EQ(answer(st, "transport.stop"), (json::Value{{"playing", false}}));
  // One stop ends both playing and recording.
  EXPECT_FALSE(st.transport.playing || st.transport.recording);
  EXPECT_TRUE(st.undo_stack.empty());

  const json::Value whole = json::Value::parse(
      R"({"auto_stretch": false, "cycle": false, "master_db": 0.0, "metronome": false,
          "playing": false, "position": 96000, "punch": null, "recording": false})");
  // Without arguments the command changes nothing and answers the full transport state, including
  // the position left by the locate above.
  EXPECT_EQ(answer(st, "transport.set"), whole);
  struct Db {
    const char* args;
    float stored;
  };
  // The level is held between -96 and 12, and a value inside that range is stored as given.
  for (const Db& c : std::vector<Db>{{R"({"master_db": 20})", 12.0f},
                                     {R"({"master_db": -200})", -96.0f},
                                     {R"({"master_db": -6.5})", -6.5f}}) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(answer(st, "transport.set", c.args).at("master_db"), static_cast<double>(c.stored));
  }
  answer(st, "transport.set", R"({"auto_stretch": true, "metronome": true})");
  EXPECT_TRUE(st.transport.auto_stretch && st.transport.metronome);
}

TEST(TransportCommands, CycleNeedsBothEndsToMoveTheLocators) {
  ProjectState st = new_project_state(48000);
  EXPECT_EQ(answer(st, "transport.set_cycle", R"({"start": 100, "end": 200, "on": true})"),
            json::Value::parse(R"({"cycle": true, "locators": {"start": 100, "end": 200}})"));
  // With only one end given the locators stay as they are, yet the "on" switch in the same call
  // still takes effect.
  EXPECT_EQ(answer(st, "transport.set_cycle", R"({"end": 48000, "on": false})"),
            json::Value::parse(R"({"cycle": false, "locators": {"start": 100, "end": 200}})"));
  // A start of 48000 lies after the stored end of 200, but it is ignored and not refused because
  // no end came with it.
  EXPECT_EQ(answer(st, "transport.set_cycle", R"({"start": 48000})").at("locators").at("end"), 200);

  // Equal ends are refused too, so the cycle must be at least one sample long.
  for (const char* args : {R"({"start": 100, "end": 100})", R"({"start": 300, "end": 200})"}) {
    SCOPED_TRACE(args);
    const auto r = run(st, "transport.set_cycle", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::invalid_arguments("cycle end must be after its start"));
    EXPECT_EQ(st.document.locators, (SampleSpan{100, 200}));
  }
}

TEST(OptionsCommands, SwitchesAnswerTheirNewState) {
  struct Case {
    const char* command;
    const char* key;
    // A lambda without captures converts to this plain function pointer, so each row can name the
    // field it checks, whether it lies in the document or in its preferences.
    bool (*stored)(const ProjectState&);
  };
  const std::vector<Case> cases = {
      {"options.compare", "compare", [](const ProjectState& s) { return s.document.compare; }},
      {"options.set_monitor", "monitor",
       [](const ProjectState& s) { return s.document.prefs.monitor_when_editing; }},
      {"options.set_replace_ranges", "show_replace_ranges",
       [](const ProjectState& s) { return s.document.prefs.show_replace_ranges; }},
      {"options.set_assignment_mode", "assignment_mode",
       [](const ProjectState& s) { return s.document.assignment_mode; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProjectState st = new_project_state(48000);
    for (bool on : {true, false}) {
      // Switching on uses the array form and switching off the object form, so each command is
      // tested with both.
      EXPECT_EQ(answer(st, c.command, on ? "[true]" : R"({"on": false})"),
                (json::Value{{c.key, on}}));
      EXPECT_EQ(c.stored(st), on);
    }
    EXPECT_EQ(st.undo_stack.size(), 2u);
  }
}

TEST(OptionsCommands, AssignmentModeKeepsDisplayOptionsPerStateAndTurnsPreviewsOff) {
  ProjectState st = new_project_state(48000);
  test::add_source(st, {{1, 0, 100}});
  auto detection = std::make_shared<DetectionData>();
  detection->params.preview = PreviewMode::synth;
  // The source and the local handle now share one DetectionData, which is what makes an in-place
  // change visible to this test.
  st.document.sources[0].detection = detection;
  st.view.show_tails = false;
  st.view.blob_height_pct = 50.0f;
  const ViewState first = st.view;

  // Switching the mode exchanges the view's display options with those in other_mode_options, so
  // the height of 50 moves there and the default of 100 comes forward.
  answer(st, "options.set_assignment_mode", R"({"on": true})");
  EXPECT_TRUE(st.view.show_tails);  // the other state's options
  EXPECT_EQ(st.view.blob_height_pct, 100.0f);
  EXPECT_EQ(st.view.other_mode_options.blob_height_pct, 50.0f);
  answer(st, "options.set_assignment_mode", R"({"on": true})");  // no change: no exchange
  EXPECT_TRUE(st.view.show_tails);
  // Changed while the mode is on, so that after the switch back this value must turn up among the
  // other mode's options.
  st.view.show_fades = false;

  answer(st, "options.set_assignment_mode", R"({"on": false})");
  EXPECT_FALSE(st.view.show_tails);
  EXPECT_EQ(st.view.blob_height_pct, 50.0f);
  EXPECT_FALSE(st.view.other_mode_options.show_fades);
  // The document must hold a changed copy by now: writing through the shared pointer would also
  // turn off the preview in the two places read below.
  EXPECT_EQ(st.document.sources[0].detection->params.preview, PreviewMode::off);
  // The undo snapshots and this test's handle keep the value they shared.
  EXPECT_EQ(detection->params.preview, PreviewMode::synth);
  EXPECT_EQ(st.undo_stack.front().document.sources[0].detection->params.preview,
            PreviewMode::synth);
  (void)first;
}

TEST(OptionsCommands, EditingMixIsClampedAndMarksTheProjectOnlyWhenItChanges) {
  ProjectState st = new_project_state(48000);
  EXPECT_EQ(answer(st, "options.set_editing_mix", R"({"value": 3})"),
            (json::Value{{"editing_mix", 1.0}}));
  EXPECT_EQ(st.document.prefs.editing_mix, 1.0f);
  // The mix is kept both in the document's preferences and in the render settings, and one command
  // must update the two together.
  EXPECT_EQ(st.render.editing_mix, 1.0f);
  EXPECT_TRUE(st.modified);
  EXPECT_TRUE(st.undo_stack.empty());
  // Cleared by hand so that the next command shows whether it sets the flag: sending 1 again
  // changes nothing, while -0.25 does.
  st.modified = false;
  answer(st, "options.set_editing_mix", "[1]");
  EXPECT_FALSE(st.modified);
  EXPECT_EQ(answer(st, "options.set_editing_mix", "[-0.25]"),
            (json::Value{{"editing_mix", -0.25}}));
  EXPECT_TRUE(st.modified);
  answer(st, "options.set_editing_mix", "[-7]");
  EXPECT_EQ(st.render.editing_mix, -1.0f);
}

TEST(OptionsCommands, TransferPathIsCreatedOrRefusedWithTheSystemsReason) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const fs::path base = fs::temp_directory_path() / ("nv-transfer-" + std::to_string(::getpid()));
  fs::remove_all(base);
  ProjectState st = new_project_state(48000);
  // Neither "a" nor "b" exists yet, so the command has to create the parent folders as well.
  const std::string folder = (base / "a" / "b").string();
  EXPECT_EQ(answer(st, "options.set_transfer_path", json::Value{{"path", folder}}.dump()),
            (json::Value{{"transfer_path", folder}}));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(st.document.prefs.transfer_path, folder);

  // A file where a folder should be: refused, the old path kept.
  const fs::path file = base / "file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // A folder cannot be created below a regular file, so this path must fail.
  const std::string blocked = (file / "sub").string();
  const auto r = run(st, "options.set_transfer_path", json::Value{{"path", blocked}}.dump());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::invalid_arguments);
  EXPECT_TRUE(r.error().message.starts_with("cannot use " + blocked + " for transfers: "))
      << r.error().message;
  // The reason after the prefix comes from the system and differs between platforms, so the test
  // only requires that there is one.
  EXPECT_GT(r.error().message.size(), ("cannot use " + blocked + " for transfers: ").size());
  EXPECT_EQ(st.document.prefs.transfer_path, folder);

  // The escapes stand in a raw string, so the JSON reader decodes them into a tab and a wide
  // Unicode space. A path of nothing but white space clears the setting, just like an empty or
  // absent one.
  for (const char* args : {R"({"path": "  \t\u3000"})", "{}", R"({"path": ""})"}) {
    SCOPED_TRACE(args);
    // Each row clears the path, so it is set again to make sure the next one has something to
    // clear.
    st.document.prefs.transfer_path = folder;
    EXPECT_EQ(answer(st, "options.set_transfer_path", args),
              (json::Value{{"transfer_path", nullptr}}));
    EXPECT_FALSE(st.document.prefs.transfer_path);
  }
  fs::remove_all(base);
}

TEST(OptionsCommands, UndoLevelsAreOneToAHundredAndTrimOnTheNextSnapshot) {
  // 0 and 101 lie just outside the limits on either side.
  for (std::uint64_t levels : {0ull, 101ull, 1000000ull}) {
    SCOPED_TRACE(levels);
    ProjectState st = new_project_state(48000);
    const auto r = run(st, "options.set_undo_levels", json::Value{{"levels", levels}}.dump());
    ASSERT_FALSE(r);
    // The reader takes any count; the handler refuses with its own text.
    EXPECT_EQ(to_string(r.error()), "invalid arguments: undo levels must be 1 to 100");
    EXPECT_EQ(st.document.prefs.undo_levels, 100u);
    EXPECT_TRUE(st.undo_stack.empty());
  }
  ProjectState st = new_project_state(48000);
  // Setting the level to the 100 it already has still adds an undo entry, which counts in the
  // total below.
  EXPECT_EQ(answer(st, "options.set_undo_levels", "[100]"), (json::Value{{"undo_levels", 100}}));
  for (int i = 0; i < 3; ++i) answer(st, "view.set_time_grid", R"({"grid": "bar"})");
  EXPECT_EQ(answer(st, "options.set_undo_levels", "[1]"), (json::Value{{"undo_levels", 1}}));
  // One entry from the first level change, three from the grid and one from the second level
  // change make five, although the limit is already 1.
  EXPECT_EQ(st.undo_stack.size(), 5u);  // not trimmed by the command itself
  answer(st, "view.set_time_grid", R"({"grid": "off"})");
  // Taking the next snapshot applies the limit and drops the older entries, so only the newest
  // label is left.
  EXPECT_EQ(project_state_undo_labels(st), std::vector<std::string>{"view.set_time_grid"});
}

}  // namespace
}  // namespace nv
