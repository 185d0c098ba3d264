// The selection commands: selections by expression, by the first selected
// note, by pitch, beat, locators and rectangle, the previous selection, and
// the refusals that leave both selections as they were.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_fixture.hpp"

namespace nv {
namespace {

using test::error_text;
using test::note;
using test::run;
using Ids = std::vector<std::uint64_t>;

Ids selected_after(ProjectState& st, std::string_view command, std::string_view args = "{}") {
  auto r = run(st, command, args);
  EXPECT_TRUE(r) << command << " " << args << ": " << error_text(r);
  if (!r) return {};
  EXPECT_EQ(*r, (json::Value{{"selection", st.document.selection}}));
  return st.document.selection;
}

// Two sources: notes 1-4 at 0.., notes 5-6 of a second source placed at 100000.
ProjectState project() {
  ProjectState st = new_project_state(48000);
  test::add_source(st, {{1, 0, 12000, 6000},
                        {2, 12000, 24000, 6700},
                        {3, 24000, 36000, 6200},
                        {4, 36000, 48000, 6100}});
  test::add_source(st, {{5, 0, 24000, 4800}, {6, 24000, 48000, 6700}}, 100000);
  return st;
}

TEST(SelectionByExpression, SetAddRemoveAllInvertAndRestore) {
  ProjectState st = project();
  st.document.selection = {3};
  EXPECT_EQ(selected_after(st, "selection.set", R"({"select": "ids:99"})"), Ids{});
  EXPECT_EQ(st.document.last_selection, Ids{3});
  EXPECT_EQ(selected_after(st, "selection.restore_last"), Ids{3});
  EXPECT_EQ(selected_after(st, "selection.restore_last"), Ids{});
  EXPECT_EQ(selected_after(st, "selection.restore_last"), Ids{3});

  EXPECT_EQ(selected_after(st, "selection.add", R"({"select": "ids:1,3,5"})"), (Ids{3, 1, 5}));
  EXPECT_EQ(selected_after(st, "selection.remove", R"({"select": "ids:1,6"})"), (Ids{3, 5}));
  EXPECT_EQ(selected_after(st, "selection.invert"), (Ids{1, 2, 4, 6}));
  EXPECT_EQ(selected_after(st, "selection.all"), (Ids{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(selected_after(st, "selection.invert"), Ids{});
  EXPECT_EQ(selected_after(st, "selection.invert"), (Ids{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(selected_after(st, "selection.clear"), Ids{});
  EXPECT_EQ(selected_after(st, "selection.all", R"({"select": "x"})"), (Ids{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(st.undo_stack.empty());
}

TEST(SelectionRefusals, LeaveBothSelectionsAsTheyWere) {
  struct Case {
    const char* command;
    const char* args;
    Ids selection;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"selection.set",
       R"({"select": "bogus"})",
       {1},
       "invalid arguments: bad selector clause 'bogus'"},
      {"selection.set", "null", {1}, "invalid arguments: selection.set: missing field `select`"},
      {"selection.set",
       "[]",
       {1},
       "invalid arguments: selection.set: invalid length 0, expected struct Sel with 1 element"},
      {"selection.all",
       R"(["x"])",
       {1},
       "invalid arguments: selection.all: invalid length 1, expected fewer elements in array"},
      {"selection.between_locators", "{}", {1}, "no locators set"},
      {"selection.following", "{}", {}, "nothing selected"},
      {"selection.following", "{}", {99}, "no note"},
      {"selection.rotate_hidden", "{}", {}, "nothing selected"},
      {"selection.rotate_hidden", "{}", {99, 1}, "no note"},
      {"selection.same_note", "{}", {99}, "nothing selected"},
      {"selection.same_note_all_octaves", "{}", {}, "nothing selected"},
      {"selection.fifth_all_octaves", "{}", {98}, "nothing selected"},
      {"selection.same_beat_all_bars", "{}", {}, "nothing selected"},
      {"selection.lasso",
       R"({"start": 0, "end": 48000, "pitch_low": 6000})",
       {1},
       "invalid arguments: selection.lasso: missing field `pitch_high`"},
      {"selection.lasso",
       R"([0, 48000, 6000, 7200, true, 1])",
       {1},
       "invalid arguments: selection.lasso: invalid length 6, expected fewer elements in array"},
      {"selection.lasso",
       R"({"start": 0, "end": 1, "pitch_low": "6000", "pitch_high": 1})",
       {1},
       "invalid arguments: selection.lasso: invalid type: string \"6000\", expected f32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    ProjectState st = project();
    st.document.selection = c.selection;
    st.document.last_selection = {4};
    EXPECT_EQ(error_text(run(st, c.command, c.args)), c.error);
    EXPECT_EQ(st.document.selection, c.selection);
    EXPECT_EQ(st.document.last_selection, Ids{4});
  }
}

TEST(SelectionFollowing, TheFirstSelectedNoteAndLaterOnesOfItsSource) {
  ProjectState st = project();
  note(st, 2).span.start = 12000;
  note(st, 3).span.start = 12000;  // starts with note 2
  st.document.selection = {2, 5};
  EXPECT_EQ(selected_after(st, "selection.following"), (Ids{2, 3, 4}));
  st.document.selection = {6, 1};
  EXPECT_EQ(selected_after(st, "selection.following"), Ids{6});
}

TEST(SelectionByPitch, SemitonesPitchClassesAndFifths) {
  struct Case {
    const char* command;
    Ids selection;
    Ids expected;
  };
  const std::vector<Case> cases = {
      // 6700 is G4: notes 2 and 6.
      {"selection.same_note", {2, 99}, {2, 6}},
      // C4 (6000) and C3 (4800) share the class; C#4 (6100) does not.
      {"selection.same_note_all_octaves", {1}, {1, 5}},
      // A fifth above C is G, not the C itself.
      {"selection.fifth_all_octaves", {1}, {2, 6}},
      // Above G is D (6200).
      {"selection.fifth_all_octaves", {6}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProjectState st = project();
    st.document.selection = c.selection;
    EXPECT_EQ(selected_after(st, c.command), c.expected);
  }
}

TEST(SelectionByPitch, SemitonesRoundHalfAwayFromZero) {
  struct Case {
    float pitch;
    bool same_as_c4;
    bool class_of_b;
  };
  for (const Case c : {Case{6049.9f, true, false}, Case{6050.0f, false, false},
                       Case{-50.0f, false, true}, Case{5950.0f, true, false}}) {
    SCOPED_TRACE(c.pitch);
    ProjectState st = new_project_state(48000);
    test::add_source(st, {{1, 0, 100, 6000}, {2, 200, 300, 5900}, {3, 400, 500}});
    note(st, 3).analysed.centre_cents = c.pitch;
    st.document.selection = {1};
    const Ids same = selected_after(st, "selection.same_note");
    EXPECT_EQ(same == (Ids{1, 3}), c.same_as_c4);
    st.document.selection = {2};  // B3
    const Ids b = selected_after(st, "selection.same_note_all_octaves");
    EXPECT_EQ(b == (Ids{2, 3}), c.class_of_b);
  }
}

TEST(SelectionSameBeat, PositionsWithinTheBarLessThanAnEighthApart) {
  // At 120 bpm a beat is 24000 samples; note 1 sits at beat 2.0 of bar 0.
  struct Case {
    double beat_in_bar;
    bool same;
  };
  for (const Case c :
       {Case{1.876, true}, Case{1.875, false}, Case{2.124, true}, Case{2.125, false}}) {
    SCOPED_TRACE(c.beat_in_bar);
    ProjectState st = new_project_state(48000);
    const auto at = static_cast<std::int64_t>((4.0 + c.beat_in_bar) * 24000.0);  // bar 1
    test::add_source(st, {{1, 48000, 50000}, {2, at, at + 1000}});
    st.document.selection = {1};
    EXPECT_EQ(selected_after(st, "selection.same_beat_all_bars") == (Ids{1, 2}), c.same);
  }
  // The second source's offset counts: its note 5 starts at timeline sample
  // 100000, 0.1667 beats into bar 1, not with note 1 at the bar's start.
  ProjectState st = project();
  st.document.selection = {5};
  EXPECT_EQ(selected_after(st, "selection.same_beat_all_bars"), Ids{5});
}

TEST(SelectionLocators, TheOpenRangeBetweenThem) {
  struct Case {
    std::int64_t start;
    std::int64_t end;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {12000, 36000, {2, 3}},  // touching notes 1 and 4 only at the edges
      {11999, 36001, {1, 2, 3, 4}},
      {130000, 130001, {6}},  // the second source on the timeline
      {-5000, 1, {1}},        // a locator before the timeline's start
      {36000, 12000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ProjectState st = project();
    st.document.locators = SampleSpan{c.start, c.end};
    EXPECT_EQ(selected_after(st, "selection.between_locators"), c.expected);
  }
}

TEST(SelectionLasso, TimeOverlapAndPitchEdgesIncluded) {
  struct Case {
    const char* args;
    Ids before;
    Ids expected;
  };
  const std::vector<Case> cases = {
      // Ends at note 2's start: touches it only there.
      {"[0, 12000, 5000, 8000]", {3}, {1}},
      {"[0, 12001, 6000, 6700]", {3}, {1, 2}},
      {"[0, 12001, 6000.5, 6700]", {3}, {2}},
      {R"({"start": 0, "end": 48000, "pitch_low": 6700, "pitch_high": 6700, "add": true})",
       {3, 2},
       {3, 2}},
      {R"({"start": 100000, "end": 200000, "pitch_low": 0, "pitch_high": 9000, "add": true})",
       {3},
       {3, 5, 6}},
      {"[48000, 0, 0, 9000]", {3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProjectState st = project();
    st.document.selection = c.before;
    EXPECT_EQ(selected_after(st, "selection.lasso", c.args), c.expected);
    EXPECT_EQ(st.document.last_selection, c.before);
  }
}

TEST(SelectionRotateHidden, CyclesThroughTheNotesStackedOnTheReference) {
  ProjectState st = new_project_state(48000);
  // 7 is the reference; 3 and 12 lie under it within 50 cents, 4 is 60 cents
  // off, 9 only touches its end.
  test::add_source(st, {{7, 0, 1000, 6000},
                        {3, 500, 1500, 6030},
                        {12, 100, 200, 5960},
                        {4, 0, 1000, 6060},
                        {9, 1000, 2000, 6000}});
  st.document.selection = {7, 4};
  EXPECT_EQ(selected_after(st, "selection.rotate_hidden"), Ids{12});
  st.document.selection = {7};
  EXPECT_EQ(selected_after(st, "selection.rotate_hidden"), Ids{12});
  // From 12 the stack under it is 7 and 12 (3 starts after it ends).
  EXPECT_EQ(selected_after(st, "selection.rotate_hidden"), Ids{7});
  note(st, 3).span = {0, 1000};
  st.document.selection = {7};
  EXPECT_EQ(selected_after(st, "selection.rotate_hidden"), Ids{12});
  st.document.selection = {3};  // 6030: 4 (6060) lies within 50 cents of it, 12 does not
  EXPECT_EQ(selected_after(st, "selection.rotate_hidden"), Ids{4});

  // An empty note with nothing over it: the selection stays.
  ProjectState empty = new_project_state(48000);
  test::add_source(empty, {{1, 500, 500}});
  empty.document.selection = {1};
  empty.document.last_selection = {8};
  EXPECT_EQ(selected_after(empty, "selection.rotate_hidden"), Ids{1});
  EXPECT_EQ(empty.document.last_selection, Ids{8});
}

// An id list of several MiB is read once and tested by search, not by a
// walk of the list for every note.
TEST(SelectionByExpression, LongIdListsAreResolved) {
  ProjectState st = project();
  std::string select = "ids:";
  for (int i = 0; i < 400000; ++i) select += std::to_string(1000000 + i) + ",";
  select += "4";
  ASSERT_GT(select.size(), std::size_t{3} << 20);
  EXPECT_EQ(selected_after(st, "selection.set", json::Value{{"select", select}}.dump()), Ids{4});
}

}  // namespace
}  // namespace nv
