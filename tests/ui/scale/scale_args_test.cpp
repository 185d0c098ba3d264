// The pure builders of the scale views against hand-worked numbers, and the
// round trip of a scale file saved from the Scale window.
#include "ui/scale/scale_args.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "commands/families/scale/cmd_scale_file.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/music/scala.hpp"
#include "model/music/scale_catalogue.hpp"

namespace nv::ui {
namespace {

namespace fs = std::filesystem;

// Returns the catalogue entry by value, so a test can change the tonic or the steps of its copy
// and leave the catalogue alone. The lookup result is dereferenced unchecked, so the name has to
// exist.
Scale c_major() {
  return *find_builtin_scale("Major");
}

// Rounding to hundredths lets a whole list be compared with == against two-decimal literals.
// Dividing the rounded integer by 100 gives the double nearest to that decimal, for example 26163
// / 100 == 261.63, which is also what the literal holds.
std::vector<double> rounded(const std::vector<double>& v) {
  std::vector<double> out;
  for (double x : v) out.push_back(std::round(x * 100.0) / 100.0);
  return out;
}

// The expected lists hold both ends of the period: seven degrees of C major from 261.63 Hz plus
// the octave at 523.25 Hz make eight entries.
TEST(ScaleAudition, OnePeriodFromTheTonicAboveMiddleC) {
  Scale b_major = c_major();
  b_major.tonic = 11;
  Scale with_non_scale = c_major();
  // Index 3 of C major is F at 500 cents, so the expected list for this case has no 349.23 and is
  // one entry shorter.
  with_non_scale.steps[3].kind = DegreeKind::non_scale;
  Scale near_twins = c_major();
  // Places 200.3 cents directly after D at 200, keeping the steps ascending. The two lie 0.3 cents
  // apart, so the expected list equals that of plain C major.
  near_twins.steps.insert(near_twins.steps.begin() + 2, ScaleStep{200.3});
  struct Case {
    const char* name;
    Scale scale;
    double reference;
    std::vector<double> hz;
  } cases[] = {
      {"C major at 440",
       c_major(),
       440.0,
       {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25}},
      {"non-scale degrees never sound",
       with_non_scale,
       440.0,
       {261.63, 293.66, 329.63, 392.0, 440.0, 493.88, 523.25}},
      {"degrees under half a cent apart sound once",
       near_twins,
       440.0,
       {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25}},
      {"a tonic of B starts at B4", b_major, 440.0, {493.88}},
  };
  // B lies 1100 cents above middle C, so its period starts at 493.88 Hz. For that case only the
  // length and the first frequency are checked, since the table holds just the start. The other
  // cases compare whole lists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hz = rounded(scale_audition_frequencies(c.scale, c.reference));
    if (c.scale.tonic == 11) {
      ASSERT_EQ(hz.size(), 8u);
      EXPECT_EQ(hz.front(), c.hz.front());
    } else {
      EXPECT_EQ(hz, c.hz);
    }
  }
  const auto at440 = scale_audition_frequencies(c_major(), 440.0);
  const auto at442 = scale_audition_frequencies(c_major(), 442.0);
  ASSERT_EQ(at440.size(), at442.size());
  // Frequencies scale in proportion to the reference, so each one at 442 must equal the one at 440
  // times 442 / 440. The unrounded values are compared here, which shows that the builder itself
  // does not round to hundredths.
  for (std::size_t i = 0; i < at440.size(); ++i) EXPECT_NEAR(at442[i], at440[i] * 442 / 440, 1e-9);
}

// Unlike the audition list, this one stops before the octave: twelve chromatic degrees give twelve
// pairs, from C at 261.63 Hz to B at 493.88 Hz. Each pair carries the degree's index in the scale
// beside its frequency.
TEST(ScaleAudition, DegreeFrequenciesKeepTheirIndexesAndLeaveTheOctaveOut) {
  const auto pairs = degree_frequencies(chromatic_scale(), 440.0);
  ASSERT_EQ(pairs.size(), 12u);
  EXPECT_EQ(pairs.front().first, 0u);
  EXPECT_NEAR(pairs.front().second, 261.63, 0.005);
  EXPECT_EQ(pairs.back().first, 11u);
  EXPECT_NEAR(pairs.back().second, 493.88, 0.005);
  // A stretch that lifts D above the window leaves it out; the other degrees
  // keep their own indexes.
  Scale lifted = chromatic_scale();
  // The curve is 0 up to 6150 and 1200 between 6151 and 6249, so of the twelve degrees only D at
  // 6200 moves, to 7400. The neighbours at 6100 and 6300 keep their pitch.
  lifted.stretch_curve = {{6150, 0}, {6151, 1200}, {6249, 1200}, {6250, 0}};
  const auto some = degree_frequencies(lifted, 440.0);
  // With D gone, position and index part ways: entry 2 is degree 3, D sharp at 311.13 Hz. Code
  // that uses this list has to take the index from the pair and not from the position.
  ASSERT_EQ(some.size(), 11u);
  EXPECT_EQ(some[1].first, 1u);
  EXPECT_EQ(some[2].first, 3u);
  EXPECT_NEAR(some[2].second, 311.13, 0.005);
}

// The points are given from high to low on purpose, because a builder that sorted them by pitch
// would fail here. No points must give an empty array, which is not equal to a null value.
TEST(StretchArguments, OneObjectPerPointInOrder) {
  EXPECT_EQ(stretch_points_to_json({}), json::Value::array());
  const StretchPoint pts[] = {{7200.0, 5.5}, {3600.0, -2.0}};
  EXPECT_EQ(stretch_points_to_json(pts),
            json::Value::parse(R"([{"pitch_cents": 7200.0, "stretch_cents": 5.5},
                                   {"pitch_cents": 3600.0, "stretch_cents": -2.0}])"));
}

TEST(RatioRuler, CandidatesRunFromUnisonToOctave) {
  const auto c = ratio_candidates(16);
  // The count matches the ratios in lowest terms whose smaller number is at most 16: 80 of them
  // from 1:1 up to but not including 2:1, plus the octave.
  ASSERT_EQ(c.size(), 81u);
  EXPECT_EQ(c.front().cents, 0.0);
  EXPECT_EQ(c.back().smaller, 1u);
  EXPECT_EQ(c.back().larger, 2u);
  EXPECT_NEAR(c.back().cents, 1200.0, 1e-9);
  // Neighbours may be equal, so this asks for ascending order and not for strictly rising cents.
  for (std::size_t i = 1; i < c.size(); ++i) EXPECT_LE(c[i - 1].cents, c[i].cents);
}

// The result depends on the travel from the grabbed pitch, not on the pointer's own pitch. For
// 7.85 cents up, 440 * 2^(7.85 / 1200) is 441.9996, which rounds to 442.00. For 2100 cents up the
// product is near 1480 and stops at 500.
TEST(ReferenceRuler, DragKeepsTheReferenceWithinItsRangeInHundredths) {
  struct Case {
    const char* name;
    double committed, pointer, grabbed, hz;
  } cases[] = {
      {"no travel", 440.0, 6900.0, 6900.0, 440.0},
      {"far up stops at 500", 440.0, 9000.0, 6900.0, 500.0},
      {"far down stops at 380", 440.0, 4000.0, 6900.0, 380.0},
      {"7.85 cents up is 442", 440.0, 6907.85, 6900.0, 442.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(reference_drag_hz(c.committed, c.pointer, c.grabbed, 380, 500), c.hz);
  }
}

// One state is changed step by step, so later expectations include earlier settings. Each
// comparison covers the whole argument object, so a key too many fails as surely as one missing.
TEST(ScaleWindowCommands, ApplyPresetArguments) {
  ScaleWindowState st;
  EXPECT_FALSE(apply_preset_command(st));
  st.selected_preset = BuiltinPreset{"Major"};
  st.pitch_choice = PresetPitch{};
  // While no tonic is set the arguments hold no tonic key at all, and taking the preset's pitch is
  // sent as a flag, not as a number.
  EXPECT_EQ(apply_preset_command(st)->args,
            json::Value::parse(R"({"name": "Major", "mode": true, "tuning": true,
                                   "stretch": true, "preset_pitch": true})"));
  st.tonic = 7;
  st.pitch_choice = PitchHz{442.0};
  st.apply_stretch = false;
  EXPECT_EQ(apply_preset_command(st)->args,
            json::Value::parse(R"({"name": "Major", "tonic": 7, "mode": true, "tuning": true,
                                   "stretch": false, "pitch": 442.0})"));
  // A file preset is identified by path in place of name. Keeping the pitch sends neither pitch
  // key, and the stretch flag is still false from the step before.
  st.selected_preset = FilePreset{"/x/y.scl"};
  st.pitch_choice = KeepPitch{};
  st.tonic.reset();
  EXPECT_EQ(apply_preset_command(st)->args,
            json::Value::parse(R"({"path": "/x/y.scl", "mode": true, "tuning": true,
                                   "stretch": false})"));
  EXPECT_EQ(apply_preset_command(st)->name, "scale.apply_preset");
}

// Folder, category and name lose their outer blanks before they are joined, while the comment is
// sent exactly as typed.
TEST(ScaleWindowCommands, SaveTrimsAndJoinsTheFolderCategoryAndName) {
  ScaleWindowState st;
  st.user_folder = "  /tmp/scales ";
  st.save_category = " Mine  ";
  st.save_name = "  Foo ";
  st.save_comment = " as typed ";
  auto call = save_scale_command(st);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->name, "scale.save_file");
  EXPECT_EQ(call->args, json::Value::parse(R"({"path": "/tmp/scales/Mine/Foo.mts", "name": "Foo",
      "category": "Mine", "comment": " as typed ", "relevant": {"tonic": true, "mode": true,
      "tuning": true, "pitch": false, "stretch": true}})"));
  // A category that is blank after trimming adds no folder level, so the file goes straight into
  // the scales folder.
  st.save_category = "   ";
  EXPECT_EQ(save_scale_command(st)->args["path"], "/tmp/scales/Foo.mts");
}

// Joining with std::filesystem lets an absolute right-hand path replace the folder, and ".."
// climbs out of it, so both parts are checked. "/etc" is reported for its separator, which shows
// that this check precedes the one for absolute paths; "C:" has no separator and gets that far.
TEST(ScaleWindowCommands, SaveRefusesNamesThatLeaveTheScalesFolder) {
  struct Case {
    const char* category;
    const char* name;
    const char* reason;
  } cases[] = {
      {"My Scales", "../evil", "the scale name must not hold a path separator"},
      {"My Scales", "a\\b", "the scale name must not hold a path separator"},
      {"My Scales", "..", "the scale name must not be \".\" or \"..\""},
      {"..", "Foo", "the category must not be \".\" or \"..\""},
      {"/etc", "Foo", "the category must not hold a path separator"},
      {"C:", "Foo", "the category must not be an absolute path"},
      {"sub/dir", "Foo", "the category must not hold a path separator"},
      {"My Scales", "   ", "name the scale to save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " / " + c.name);
    ScaleWindowState st;
    st.user_folder = "/tmp/scales";
    st.save_category = c.category;
    st.save_name = c.name;
    auto call = save_scale_command(st);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), c.reason);
  }
  // No folder is set here, so even a valid name is refused.
  ScaleWindowState blank;
  blank.save_name = "Foo";
  EXPECT_EQ(save_scale_command(blank).error(), "choose a scales folder first");
}

TEST(ScaleWindowCommands, CategoryListGroupsTitlesThenFileCategories) {
  ScaleWindowState st;
  const auto plain = scale_category_list(st);
  ASSERT_GE(plain.size(), 2u);
  EXPECT_EQ(plain[0], "Current");
  // "Current" is pinned to the front, so only the entries after it are in sorted order.
  EXPECT_TRUE(std::is_sorted(plain.begin() + 1, plain.end()));
  st.user_files = {{"a", "A", "User", ""}, {"b", "B", "Sub", ""}, {"c", "C", "User", ""}};
  st.external_files = {{"d", "D", "External", ""}};
  const auto with_files = scale_category_list(st);
  // Four files bring three new categories because "User" occurs twice. Those from both file lists
  // are merged and sorted together, then placed after the built-in groups.
  ASSERT_EQ(with_files.size(), plain.size() + 3);
  EXPECT_EQ(std::vector<std::string>(with_files.end() - 3, with_files.end()),
            (std::vector<std::string>{"External", "Sub", "User"}));
}

TEST(ScaleWindowCommands, PresetScaleTakesTheTonicToUse) {
  // The flag picks between the two numbers: true takes the third argument, 2, and false takes the
  // fourth, 5. The lower-case name shows that the lookup ignores case, while the result carries
  // the catalogue's spelling.
  auto on_d = preset_scale(BuiltinPreset{"major"}, true, 2, 5);
  ASSERT_TRUE(on_d);
  EXPECT_EQ(on_d->name, "Major");
  EXPECT_EQ(on_d->tonic, 2);
  EXPECT_EQ(preset_scale(BuiltinPreset{"Major"}, false, 2, 5)->tonic, 5);
  EXPECT_FALSE(preset_scale(BuiltinPreset{"No Such"}, false, 0, 0));
  EXPECT_FALSE(preset_scale(FilePreset{"/nonexistent/x.mts"}, false, 0, 0));
}

// A scale saved through the window's command opens again in the scale-file
// commands' listing and reader, and in the Scala reader, with the same degrees.
TEST(ScaleWindowCommands, SavedFileOpensAgainWithTheSameDegrees) {
  // The process id keeps test processes that run at the same time out of each other's folder. The
  // folder is cleared first because the listing below must find exactly one file.
  const fs::path dir = fs::temp_directory_path() / ("nv_scaleviews_" + std::to_string(getpid()));
  fs::remove_all(dir);
  ProjectState project;
  project.document.scale = *find_builtin_scale("Dorian");
  project.document.scale.tonic = 2;
  // A fractional value reveals any step of the round trip that would round to whole cents.
  project.document.scale.steps[2].cents = 310.5;
  ScaleWindowState st;
  st.user_folder = dir.string();
  st.save_name = "Mine";
  auto call = save_scale_command(st);
  ASSERT_TRUE(call);
  // Runs the built call through the real command, so the keys written by the builder and those
  // read by the command have to agree.
  auto done = execute_command(project, call->name, call->args);
  ASSERT_TRUE(done) << done.error().message;

  const auto listed = cmd_scale_file::list_scale_files(dir, FileAccess::unconfined());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].category, "My Scales");
  EXPECT_EQ(listed[0].name, "Mine");
  auto opened = cmd_scale_file::open_scale_file(listed[0].path, 2, FileAccess::unconfined());
  ASSERT_TRUE(opened) << opened.error().message;
  const Scale& s = opened->scale;
  ASSERT_EQ(s.steps.size(), project.document.scale.steps.size());
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    EXPECT_DOUBLE_EQ(s.steps[i].cents, project.document.scale.steps[i].cents);
    EXPECT_EQ(s.steps[i].kind, project.document.scale.steps[i].kind);
  }
  // The Scala text is made from the reopened scale, not from the project, so this second trip is
  // measured against the first one's result. Its decimals are text, hence the small tolerance on
  // the degrees.
  auto scl = write_scl(s);
  ASSERT_TRUE(scl);
  auto back = parse_scl(*scl, 2);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->steps.size(), s.steps.size());
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    EXPECT_NEAR(back->steps[i].cents, s.steps[i].cents, 1e-6);
  }
  EXPECT_DOUBLE_EQ(back->period_cents, s.period_cents);
  // The window's own preset reader gives the same scale.
  auto preset = preset_scale(FilePreset{listed[0].path}, false, 0, 2);
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->steps.size(), s.steps.size());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nv::ui
