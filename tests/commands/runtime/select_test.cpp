#include "commands/runtime/select.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/runtime/note_targets.hpp"

namespace nv {
namespace {

using Ids = std::vector<std::uint64_t>;

TEST(SelectExpressions, BadTermsNameTheFirstBadClauseTrimmed) {
  struct Case {
    const char* text;
    const char* clause;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"all and ", ""},
      {"ALL", "ALL"},
      {"  nothing  ", "nothing"},
      {"ids:1,x", "ids:1,x"},
      {"ids:3,,4", "ids:3,,4"},
      {"ids:", "ids:"},
      {"ids:3,", "ids:3,"},
      {"ids :3", "ids :3"},
      {"ids:-3", "ids:-3"},
      {"ids:+", "ids:+"},
      {"ids:18446744073709551616", "ids:18446744073709551616"},
      {"index:1.5", "index:1.5"},
      {"range:-1-2", "range:-1-2"},
      {"range:12", "range:12"},
      {"range:1-x", "range:1-x"},
      {"range:1-", "range:1-"},
      {"pitch:C", "pitch:C"},
      {"pitch:H4", "pitch:H4"},
      {"track:", "track:"},
      {"track:+", "track:+"},
      {"track:4294967296", "track:4294967296"},
      {"source:-1", "source:-1"},
      {"source:1a", "source:1a"},
      {"bogus and also bad", "bogus"},
      {"all and \u3000nope\u00a0", "nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProjectState st = new_project_state(48000);
    const auto r = resolve_select(st, c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandErrorKind::invalid_arguments);
    EXPECT_EQ(to_string(r.error()),
              std::string("invalid arguments: bad selector clause '") + c.clause + "'");
  }
}

class SelectResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    st.document.sample_rate = 1000;  // one second is 1000 samples
    // Source 1 on the timeline at 0; source 2 at 100 (so its notes start later).
    test::add_source(st,
                     {{11, 0, 100, 6000.0f}, {12, 300, 400, 6900.0f}, {13, 500, 1500, 6940.0f}});
    test::add_source(st, {{21, 0, 50, 5800.0f}, {22, 200, 300, 6049.0f}}, 100);
    test::note(st, 12).edits.muted = true;
    test::note(st, 22).edits.pitch_offset_cents = 1.0f;  // 6050: rounds up to C#4
    st.document.selection = {22, 11};
  }
  Ids resolve(std::string_view text) {
    auto r = resolve_select(st, text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : to_string(r.error()));
    return r ? *r : Ids{};
  }
  ProjectState st = new_project_state(1000);
};

TEST_F(SelectResolve, TermsNameNotesInTimelineOrder) {
  // Timeline starts: 11 at 0, 21 at 100, 12 at 300, 22 at 300, 13 at 500.
  struct Case {
    const char* text;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"all", {11, 21, 12, 22, 13}},
      {"all:whatever", {11, 21, 12, 22, 13}},
      {"selected", {11, 22}},
      {"ids: 13 , 11", {11, 13}},
      {"ids:+12,99", {12}},
      {"index:0", {11}},
      {"index:1,4,7", {21, 13}},
      {"source:2", {21, 22}},
      {"source:+1 and muted", {12}},
      {"track:1", {11, 12, 13}},
      {"track:2 and source:1", {}},
      {"track:9", {}},
      {"muted", {12}},
      {"edited", {12, 22}},
      {"pitch:A4", {12, 13}},
      {"pitch:a4 and muted", {12}},
      {"pitch:C#4", {22}},
      {"pitch:Bb3", {21}},
      {"range:100-300", {21}},   // 11 ends at 100, 12 and 22 start at 300: not named
      {"range:0.1s-0.3", {21}},  // the same in seconds
      {"range:1-2", {11}},       // samples
      {"range:1s-2s", {13}},     // seconds
      {"range:1e2-3.01e2", {21, 12, 22}},
      {"range:nan-1e9", {}},
      {" selected  and  pitch:C4 ", {11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolve(c.text), c.ids);
  }
  st.document.selection.clear();
  EXPECT_EQ(resolve("selected and pitch:A4"), Ids{});
}

TEST_F(SelectResolve, EqualTimelineStartsComeInOrderOfSourceIds) {
  ProjectState two = new_project_state(48000);
  // Source 1 placed so its note lands on the same timeline sample as source 2's.
  test::add_source(two, {{5, 1000, 2000}}, 0);
  test::add_source(two, {{4, 0, 500}}, 1000);
  std::swap(two.document.sources[0], two.document.sources[1]);  // document order 2, 1
  EXPECT_EQ(*resolve_select(two, "all"), (Ids{5, 4}));
}

TEST_F(SelectResolve, NotesAtTheEndsOfTheTimelineSortWithoutOverflow) {
  ProjectState far = new_project_state(48000);
  constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
  test::add_source(far, {{1, 100, 200}}, top - 10);  // would land past the last sample
  test::add_source(far, {{2, -100, 0}}, -top);       // and before the first
  test::add_source(far, {{3, 0, 10}}, 0);
  EXPECT_EQ(*resolve_select(far, "all"), (Ids{2, 3, 1}));
  EXPECT_EQ(*resolve_select(far, "index:2"), (Ids{1}));
}

TEST_F(SelectResolve, TimeEditsMoveNotesIntoAndOutOfRanges) {
  test::note(st, 11).edits.time.end_delta = 50;  // now ends at 150
  EXPECT_EQ(resolve("range:120-130"), (Ids{11, 21}));
  test::note(st, 21).edits.time.start_delta = 200;  // starts at 300 on the timeline
  EXPECT_EQ(resolve("range:120-130"), (Ids{11}));
  // Ordering is by unedited start: 21 still comes second.
  EXPECT_EQ(resolve("index:1"), (Ids{21}));
}

// A few named ids are looked up where they are instead of walking every
// note: the answers stay those of the walk, for an id two notes hold (both
// named, in timeline order; a deleted one takes the id out), and whether or
// not the lists have learnt their ids since the last write.
TEST_F(SelectResolve, NamedIdsAnswerAsAWalkOverEveryNote) {
  test::note(st, 21).id = 12;  // source 2's note at 100 holds 12 as well
  test::note(st, 13).kind = NoteKind::silent;
  struct Case {
    const char* text;
    Ids selected;
    Ids targets;  // without deleted notes
  };
  const std::vector<Case> cases = {
      {"ids:12", {12, 12}, {12, 12}},   {"ids:12 and muted", {12}, {12}},
      {"ids:13,11", {11, 13}, {11}},    {"ids:99", {}, {}},
      {"selected", {11, 22}, {11, 22}},
  };
  for (bool settled : {false, true}) {
    if (settled) settle_note_lists(st.document);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (settled ? ", settled" : ""));
      EXPECT_EQ(resolve(c.text), c.selected);
      EXPECT_EQ(*resolve_note_targets(st, std::string(c.text)), c.targets);
    }
  }
  // Source 2's 12 deleted: the id names a deleted note, and goes.
  test::note(st, 12).kind = NoteKind::active;
  find_source(st.document, 2)->notes[0].kind = NoteKind::silent;
  EXPECT_EQ(*resolve_note_targets(st, std::string("ids:12")), Ids{});
}

}  // namespace
}  // namespace nv
