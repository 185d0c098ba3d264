// The note timing commands: deltas, moves with touching neighbours and the
// clean-up, edge stretches, the Time Tool's handle, time handles, attack
// speed, quantizing to the time grid, and sums that saturate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/time/cmd_time.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/saturating.hpp"
#include "model/document/document.hpp"

namespace nv {
namespace {

using test::answer;
using test::error_text;
using test::note;
using test::run;

// The tests place a few notes on a source, send timing commands as JSON and compare the start and
// end deltas, the manual flag and the revision. A second group checks `cmd_time::EdgeMover`
// against a slow reference in this file: `plain_move` shifts one note's edges and `full_clean_up`
// then walks the whole source. Both sides get the same random edits and must end with the same
// notes. Deltas are offsets from a note's unedited span, so expected values are edited positions
// less the original ones. The last tests call `snap_to_time_grid` directly, without a command in
// between.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The notes are written as id, start and end. The rate matters where a test depends on the least
// note length, which is a millisecond in whole samples.
ProjectState project(const std::vector<test::NoteSpec>& notes, std::uint32_t rate = 48000) {
  ProjectState st = new_project_state(rate);
  test::add_source(st, notes);
  return st;
}

TEST(NoteMove, TheDeltaComesFromSamplesThenSecondsThenBeats) {
  struct Case {
    const char* args;
    std::int64_t delta;
  };
  // In the first case `samples` wins, as 0.5 seconds would give 24000. -0.00001 seconds is -0.48
  // samples and rounds to 0. A `null` counts as not given, so the last case falls through to
  // beats: -0.5 * 24000 = -12000.
  const std::vector<Case> cases = {
      {R"({"samples": 100, "seconds": 0.5})", 100},
      {R"({"seconds": 0.5})", 24000},
      {R"({"seconds": -0.00001})", 0},
      {R"({"beats": 1})", 24000},  // 120 bpm
      {R"({"beats": -0.5, "seconds": null})", -12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProjectState st = project({{1, 48000, 60000}});
    st.document.selection = {1};
    answer(st, "note.move", c.args);
    EXPECT_EQ(note(st, 1).edits.time.start_delta, c.delta);
    EXPECT_EQ(note(st, 1).edits.time.end_delta, c.delta);
    // The flag is set for a delta of 0 as well: the command marks the note as edited by hand even
    // when it stays in place.
    EXPECT_TRUE(note(st, 1).edits.time.manual);
  }
  ProjectState st = project({{1, 0, 100}});
  st.document.selection = {1};
  EXPECT_EQ(error_text(run(st, "note.move", "{}")),
            "invalid arguments: give samples, seconds or beats");
  // A selector in the arguments takes the place of the project's selection, so note 1 being
  // selected does not help here.
  EXPECT_EQ(error_text(run(st, "note.move", R"({"select": "ids:9", "samples": 1})")),
            "no notes selected");
  EXPECT_EQ(error_text(run(st, "note.move", R"({"samples": 1.5})")),
            "invalid arguments: note.move: invalid type: floating point `1.5`, expected i64");
}

TEST(NoteMove, TouchingNeighboursStretchAndARunMovesTogether) {
  // 1 touches 2, 2 touches 3, 3 touches 4; 2 and 3 are moved.
  ProjectState st = project({{1, 0, 1000}, {2, 1000, 2000}, {3, 2000, 3000}, {4, 3000, 4000}});
  answer(st, "note.move", R"({"select": "ids:2,3", "samples": 200})");
  using Deltas = std::pair<std::int64_t, std::int64_t>;
  const auto deltas = [&](std::uint64_t id) {
    return Deltas(note(st, id).edits.time.start_delta, note(st, id).edits.time.end_delta);
  };
  // The end of note 1 follows the start of note 2, while its own start stays. The note gets longer
  // instead of leaving a gap.
  EXPECT_EQ(deltas(1), Deltas(0, 200));
  EXPECT_EQ(deltas(2), Deltas(200, 200));
  // Notes 2 and 3 touch each other and both are moved. Their shared edge must shift once: counting
  // it again as the neighbour's edge would give 400.
  EXPECT_EQ(deltas(3), Deltas(200, 200));
  EXPECT_EQ(deltas(4), Deltas(200, 0));
  // A neighbour that is merely dragged along gets a new revision but is not marked as edited by
  // hand.
  EXPECT_FALSE(note(st, 1).edits.time.manual);
  EXPECT_EQ(note(st, 2).revision, 1u);
  EXPECT_EQ(note(st, 1).revision, 1u);
  EXPECT_EQ(note(st, 4).revision, 1u);
}

TEST(NoteMove, TheCleanUpPushesTheNextNoteAndKeepsOneMillisecond) {
  ProjectState st = project({{1, 0, 1000}, {2, 1500, 2500}});
  answer(st, "note.move", R"({"select": "ids:1", "samples": 900})");
  // Note 1 now ends at 1900: note 2 starts there, without a revision.
  EXPECT_EQ(note(st, 2).edits.time.start_delta, 400);
  // This differs from the touching neighbours above, which do count a revision. Notes 1 and 2 had
  // a gap, so it is the clean-up that moved note 2.
  EXPECT_EQ(note(st, 2).revision, 0u);

  for (const std::uint32_t rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    ProjectState s = project({{1, 0, 1000}}, rate);
    // The start goes to 5000, far past the end at 1000. The clean-up has to restore a length of 48
    // samples at 48000 Hz and, by whole-number division, 44 at 44100 Hz.
    answer(s, "note.stretch", R"({"select": "ids:1", "edge": "start", "samples": 5000})");
    const EditedSpan e = note_edited_span(note(s, 1));
    EXPECT_EQ(e.end - e.start, rate / 1000);
  }
}

// Deltas are any 64-bit value; every sum saturates (the sanitizer run
// catches an overflow).
TEST(NoteMove, DeltasAtTheEndsOfTheRangeSaturate) {
  ProjectState st = project({{1, 0, 1000}, {2, 1000, 2000}});
  answer(st, "note.move", R"({"select": "ids:1", "samples": 9223372036854775807})");
  // The second move adds the largest value to a delta that already holds it, so a plain sum would
  // overflow.
  answer(st, "note.move", R"({"select": "ids:1", "samples": 9223372036854775807})");
  EXPECT_EQ(note(st, 1).edits.time.start_delta, kMax);
  answer(st, "note.move", R"({"select": "all", "samples": -9223372036854775807})");
  answer(st, "note.move", R"({"select": "all", "seconds": -1e300})");
  answer(st, "note.stretch", R"({"select": "all", "edge": "end", "factor": 1e300})");
  answer(st, "note.quantize_time", R"({"select": "all", "intensity_pct": 1e300})");
  // Commands that move nothing still add these extreme deltas to positions, so they have to get
  // through as well.
  ASSERT_TRUE(run(st, "selection.all"));
  ASSERT_TRUE(run(st, "selection.same_beat_all_bars"));
  ASSERT_TRUE(run(st, "edit.read_notes", R"({"select": "all"})"));
  // One more than the largest 64-bit value is not saturated: it fails while the arguments are
  // read, before any delta exists.
  EXPECT_EQ(error_text(run(st, "note.move", R"({"samples": 9223372036854775808})")),
            "invalid arguments: note.move: invalid value: integer `9223372036854775808`, "
            "expected i64");
  EXPECT_EQ(saturating_add(kMax, 1), kMax);
  EXPECT_EQ(saturating_add(kMin, -1), kMin);
  EXPECT_EQ(saturating_sub(kMin, 1), kMin);
  // The exact result, 2 to the power of 63, is one more than the type can hold, hence the largest
  // value.
  EXPECT_EQ(saturating_sub(0, kMin), kMax);
}

// The clean-up as a plain walk over every note of the source.
void full_clean_up(Source& s) {
  // A millisecond in whole samples, rounded down. The rate has to be at least 1000 for the least
  // length to be above zero.
  const std::int64_t m = s.sample_rate / 1000;
  // The walk has to go from left to right. Lengthening a note can push the start of the next one,
  // which may then be too short itself and is put right when its turn comes.
  for (std::size_t i = 0; i < s.notes.size(); ++i) {
    Note& a = s.notes[i];
    EditedSpan e = note_edited_span(a);
    if (e.end - e.start < m) {
      // The start is kept and the end moves. For a span of 0 to 1000 with a start delta of 5000 at
      // 48 kHz the end delta becomes 5000 + 48 - 1000 = 4048, so the note ends at 5048. The edited
      // span is read again because the overlap check below needs the new end.
      a.edits.time.end_delta = e.start + m - a.span.end;
      e = note_edited_span(a);
    }
    // An overlap is resolved by moving the later note's start up to this end. Gaps are left as
    // they are, and no revision is counted for a note that is pushed.
    if (i + 1 < s.notes.size() && note_edited_span(s.notes[i + 1]).start < e.end)
      s.notes[i + 1].edits.time.start_delta = e.end - s.notes[i + 1].span.start;
  }
}

// One edge move of the first note with the id, then the plain clean-up.
void plain_move(Document& doc, std::uint64_t id, std::int64_t d, bool ms, bool me) {
  Source& s = doc.sources.front();
  for (std::size_t i = 0; i < s.notes.size(); ++i) {
    // Ids need not be unique. The first note with the id is moved and the return at the end of the
    // loop body leaves later holders alone. With an unknown id nothing happens, not even the
    // clean-up.
    if (s.notes[i].id != id) continue;
    // Touching is judged by the unedited spans. Two notes that met originally keep sharing the
    // edge even after earlier moves changed their deltas.
    const SampleSpan a = s.notes[i].span;
    if (ms) {
      s.notes[i].edits.time.start_delta += d;
      if (i > 0 && s.notes[i - 1].span.end == a.start) {
        // The neighbour takes the same delta, so the edge stays shared, and its revision goes up.
        // Its manual flag is left as it is.
        s.notes[i - 1].edits.time.end_delta += d;
        s.notes[i - 1].revision += 1;
      }
    }
    if (me) {
      s.notes[i].edits.time.end_delta += d;
      if (i + 1 < s.notes.size() && s.notes[i + 1].span.start == a.end) {
        s.notes[i + 1].edits.time.start_delta += d;
        s.notes[i + 1].revision += 1;
      }
    }
    s.notes[i].edits.time.manual = true;
    s.notes[i].revision += 1;
    // Cleaning after the move and before the next one is part of the reference: a later move adds
    // to deltas the clean-up has already corrected.
    full_clean_up(s);
    return;
  }
}

void expect_same_times(const Document& got, const Document& want) {
  const NoteList& a = got.sources.front().notes;
  const NoteList& b = want.sources.front().notes;
  // This leaves the function when the sizes differ, so the loop below cannot read past the end of
  // the shorter list. The caller carries on and has to check for the failure itself.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    EXPECT_EQ(a[i].id, b[i].id) << "at " << i;
    EXPECT_EQ(a[i].edits.time, b[i].edits.time) << "note " << a[i].id << " at " << i;
    EXPECT_EQ(a[i].revision, b[i].revision) << "note " << a[i].id << " at " << i;
  }
}

// The mover cleans a source once and then only around what it changed; the
// notes must be those of cleaning the whole source after every move.
TEST(EdgeMover, GivesTheNotesOfAWholeCleanUpAfterEveryMove) {
  // The fixed seed makes the rounds repeat exactly, so the round number in the trace is enough to
  // find a failing case again.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ProjectState st = new_project_state(48000);
    std::vector<test::NoteSpec> specs;
    std::int64_t at = 0;
    for (std::uint64_t id = 1; id <= 12; ++id) {
      at += static_cast<std::int64_t>(rng() % 3) * 40;  // touching or a small gap
      // Lengths run from 20 to 219 samples. Some notes are therefore below the 48 samples of a
      // millisecond before anything has moved.
      const std::int64_t length = 20 + static_cast<std::int64_t>(rng() % 200);
      specs.push_back({id, at, at + length});
      at += length;
    }
    test::add_source(st, specs);
    // Start from overlaps the first clean-up must resolve.
    for (Note& n : st.document.sources.front().notes)
      n.edits.time.start_delta = static_cast<std::int64_t>(rng() % 101) - 50;
    // The copy is made after the start deltas are written and before the mover exists, so both
    // sides begin with the same overlaps still unresolved.
    Document plain = st.document;
    const std::vector<std::uint64_t> ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    cmd_time::EdgeMover mover(st.document, ids);
    for (int k = 0; k < 10; ++k) {
      const std::uint64_t id = 1 + rng() % 12;
      // Deltas run from -300 to 300, more than the longest note, so edges can cross their own note
      // and reach into the next.
      const std::int64_t d = static_cast<std::int64_t>(rng() % 601) - 300;
      const bool ms = rng() % 2 == 0;
      // If the start is not moved, the end is, so a move shifts at least one edge.
      const bool me = !ms || rng() % 2 == 0;
      mover.move(id, d, ms, me);
      plain_move(plain, id, d, ms, me);
    }
    for (std::size_t i = 0; i < plain.sources.front().notes.size(); ++i) {
      const Note& a = st.document.sources.front().notes[i];
      const Note& b = plain.sources.front().notes[i];
      EXPECT_EQ(a.edits.time, b.edits.time) << "note " << a.id;
      EXPECT_EQ(a.revision, b.revision) << "note " << a.id;
    }
  }
}

// A source of many chunks, one command after another: what the first walk
// of a command skips (chunks it found clean before and nobody wrote since,
// in this document or in a snapshot sharing them) must be what the plain
// walk changes nothing in. Overlaps are written between commands, at the
// chunks' edges and inside them, moves reach across several notes and the
// source's ends, notes are inserted and erased, snapshots are restored, and
// one id is held by two notes (the first is moved).
TEST(EdgeMover, SkipsOnlyWhatAWholeCleanUpWouldLeave) {
  struct Dirt {
    std::size_t at;  // a note index
    std::int64_t start_delta;
  };
  struct Move {
    std::size_t at;  // the note moved: the first of its id
    std::int64_t delta;
    bool start;
    bool end;
  };
  std::mt19937_64 rng(11);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ProjectState st = new_project_state(48000);
    std::vector<test::NoteSpec> specs;
    std::int64_t at = 0;
    for (std::uint64_t id = 1; id <= 300; ++id) {
      at += static_cast<std::int64_t>(rng() % 3) * 40;  // touching or a small gap
      const std::int64_t length = 20 + static_cast<std::int64_t>(rng() % 200);
      specs.push_back({id, at, at + length});
      at += length;
    }
    // Ids count from 1, so index 130 holds id 131 and index 200 now holds it too. Id 201 no longer
    // occurs.
    specs[200].id = specs[130].id;  // one id, two notes
    test::add_source(st, specs);
    Document plain = st.document;
    // Building the list anew from a vector cuts the tie to the chunks of `st`. The reference would
    // prove little if the two documents could affect each other through shared storage.
    plain.sources.front().notes = plain.sources.front().notes.to_vector();  // shares nothing
    // The pairs keep the document under test and its reference from the same moment. Restoring one
    // without the other would make the comparison meaningless.
    std::vector<std::pair<Document, Document>> snapshots;
    for (int command = 0; command < 30; ++command) {
      SCOPED_TRACE(command);
      const auto pick = [&]() -> std::size_t {
        // The size comes from the reference and serves for both, as they get the same inserts and
        // erases. It stays well above zero: at most 30 of 300 notes can be erased in a round.
        const std::size_t n = plain.sources.front().notes.size();
        switch (rng() % 4) {
          case 0:  // a chunk's edge
            // This gives either the first index of a chunk or the last index of the chunk before
            // it. The minimum keeps it inside a list too short to have that many chunks.
            return std::min(n - 1, (1 + rng() % 4) * NoteList::kChunk - rng() % 2);
          case 1:  // the source's ends
            return rng() % 2 == 0 ? 0 : n - 1;
          default:
            return rng() % n;
        }
      };
      switch (rng() % 6) {
        case 0: {  // an overlap written by some other edit
          const Dirt d{pick(), static_cast<std::int64_t>(rng() % 301) - 150};
          // The write goes straight to the note, past the mover, so a chunk found clean earlier
          // may now hold an overlap that the next command must notice.
          st.document.sources.front().notes[d.at].edits.time.start_delta = d.start_delta;
          plain.sources.front().notes[d.at].edits.time.start_delta = d.start_delta;
          break;
        }
        case 1:  // a snapshot, kept to come back to
          snapshots.emplace_back(st.document, plain);
          break;
        case 2:  // back to a snapshot
          if (!snapshots.empty()) {
            const auto& back = snapshots[rng() % snapshots.size()];
            st.document = back.first;
            plain = back.second;
          }
          break;
        case 3: {  // a note taken out or put back in
          NoteList& a = st.document.sources.front().notes;
          NoteList& b = plain.sources.front().notes;
          const std::size_t i = pick();
          if (rng() % 2 == 0) {
            a.erase(a.cbegin() + static_cast<std::ptrdiff_t>(i));
            b.erase(b.cbegin() + static_cast<std::ptrdiff_t>(i));
          } else {
            Note copy = std::as_const(b)[i];
            // The copy goes in just before the note it was taken from, with the same id and span,
            // so the two overlap. From here on a move of that id concerns the copy, being the
            // first.
            copy.edits.time.start_delta = -60;
            a.insert(a.cbegin() + static_cast<std::ptrdiff_t>(i), copy);
            b.insert(b.cbegin() + static_cast<std::ptrdiff_t>(i), copy);
          }
          break;
        }
        // Two rolls in six make no edit, so some commands directly follow another one. That is
        // when skipping chunks already found clean comes into play.
        default:
          break;
      }
      // The command: a few moves through one mover.
      const std::size_t moves = 1 + rng() % 3;
      std::vector<Move> list;
      std::vector<std::uint64_t> ids;
      for (std::size_t k = 0; k < moves; ++k) {
        const bool start = rng() % 2 == 0;
        // Deltas run from -1000 to 1000 while the notes start out with at most 219 samples, so one
        // move can push a whole row of notes.
        list.push_back({pick(), static_cast<std::int64_t>(rng() % 2001) - 1000, start,
                        !start || rng() % 2 == 0});
        // The id is looked up by index, but the mover gets the id. When the index is that of a
        // later holder, the first holder is moved on both sides.
        ids.push_back(std::as_const(plain).sources.front().notes[list.back().at].id);
      }
      // The snapshot is taken before the mover is made, so the command works on chunks that a
      // second document may share. A write that leaked into it would show up when it is restored.
      snapshots.emplace_back(st.document, plain);  // as the dispatcher keeps one per command
      cmd_time::EdgeMover mover(st.document, ids);
      for (std::size_t k = 0; k < moves; ++k) {
        mover.move(ids[k], list[k].delta, list[k].start, list[k].end);
        plain_move(plain, ids[k], list[k].delta, list[k].start, list[k].end);
      }
      expect_same_times(st.document, plain);
      // After a difference the two documents drift apart, so going on would bury the first failure
      // under others that follow from it.
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(NoteStretch, FactorsSamplesAndTheFollowersOnset) {
  struct Case {
    const char* name;
    const char* args;
    std::int64_t follower_onset;  // of note 2, which touches note 1
    std::int64_t start_delta;
    std::int64_t end_delta;
  };
  // A factor of 2 turns 10000 samples into 20000 and moves the end by 10000. At the start edge it
  // wins over `samples` and moves the start by 10000, onto the end, so the clean-up adds the 48.
  // An onset at 20300 inside the follower cuts 1000 down to 300, while an onset on its first
  // sample would allow no stretch and is passed over.
  const std::vector<Case> cases = {
      {"factor 2 at the end", R"({"edge": "end", "factor": 2})", 20000, 0, 10000},
      {"factor 0.5 at the end", R"({"edge": "end", "factor": 0.5})", 20000, 0, -5000},
      {"factor 2 at the start", R"({"edge": "start", "factor": 2, "samples": 3})", 20000, 10000,
       48},
      {"the follower's onset holds the end", R"({"edge": "end", "samples": 1000})", 20300, 0, 300},
      {"an onset at the start sets no limit", R"({"edge": "end", "seconds": 0.02})", 20000, 0, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = project({{1, 10000, 20000}, {2, 20000, 30000}});
    note(st, 2).analysed.onset = c.follower_onset;
    std::string args = c.args;
    // The selector is put in right after the opening brace, so the table can leave it out.
    args.insert(1, R"("select": "ids:1", )");
    answer(st, "note.stretch", args);
    EXPECT_EQ(note(st, 1).edits.time.start_delta, c.start_delta);
    EXPECT_EQ(note(st, 1).edits.time.end_delta, c.end_delta);
  }
  ProjectState st = project({{1, 0, 1000}});
  EXPECT_EQ(error_text(run(st, "note.stretch", R"({"select": "all", "edge": "middle"})")),
            "invalid arguments: edge must be start or end, not middle");
  // Both arguments are bad here, and the selector is the one reported, so it is read before the
  // edge is checked.
  EXPECT_EQ(error_text(run(st, "note.stretch", R"({"select": "x", "edge": "middle"})")),
            "invalid arguments: bad selector clause 'x'");
  EXPECT_EQ(error_text(run(st, "note.stretch", R"({"select": "all", "edge": "end"})")),
            "invalid arguments: give samples, seconds or factor");
  // With no note matched the answer comes before the edge is looked at: "middle" passes, where the
  // same value with a note selected is an error.
  EXPECT_EQ(answer(st, "note.stretch", R"({"select": "ids:5", "edge": "middle"})"),
            json::Value::parse(R"({"changed": []})"));
}

TEST(NoteMoveHandle, StretchesTheNoteAndCompressesTheNextRegion) {
  // Lead 0.0275 s = 1320 samples, tail 1 s, least next region 0.01 s = 480.
  ProjectState st = project({{1, 0, 10000}, {2, 12000, 20000}, {3, 40000, 50000}});
  st.document.sources.front().length = 60000;
  const auto r = answer(st, "note.move_handle", R"({"select": "ids:1", "samples": 1000})");
  EXPECT_EQ(r, json::Value::parse(R"({"changed": [1], "clamped_seconds": 0.0})"));
  // H = max(12000 - 1320, 10000) = 10680, U = clamp(40000, 20000, 68000) = 40000;
  // [0, 10680] onto [0, 11680]; [10680, 40000] onto [11680, 40000].
  EXPECT_EQ(note(st, 1).edits.time.end_delta, 936);  // 10000 * 11680 / 10680 - 10000
  const double ratio = (40000.0 - 11680.0) / (40000.0 - 10680.0);
  // The ratio is 28320 / 29320, about 0.966. The start of note 2 goes to about 12955 and its end
  // to about 20682, so the deltas are 955 and 682.
  EXPECT_EQ(note(st, 2).edits.time.start_delta,
            nearest_i64((12000.0 - 10680.0) * ratio + 11680.0 - 12000.0));
  EXPECT_EQ(note(st, 2).edits.time.end_delta,
            nearest_i64((20000.0 - 10680.0) * ratio + 11680.0 - 20000.0));
  EXPECT_TRUE(note(st, 2).edits.time.manual);

  // Past the end of the next region less its least length: held back.
  ProjectState held = project({{1, 0, 10000}, {2, 12000, 20000}, {3, 40000, 50000}});
  const auto h = answer(held, "note.move_handle", R"({"select": "ids:1", "samples": 40000})");
  // The handle was asked to go to 50680 but has to stop at 40000 - 480 = 39520. The 11160 samples
  // held back are 0.2325 seconds.
  EXPECT_NEAR(h.at("clamped_seconds").get<double>(), (10680.0 + 40000.0 - 39520.0) / 48000.0, 1e-9);

  ProjectState last = project({{1, 0, 10000}});
  answer(last, "note.move_handle", R"({"select": "ids:1", "samples": -9000})");
  EXPECT_EQ(note(last, 1).edits.time.end_delta, -9000);
  // The step before left the note 1000 samples long. Another -999 would leave a single sample,
  // which is refused and not clamped.
  EXPECT_EQ(error_text(run(last, "note.move_handle", R"({"select": "ids:1", "samples": -999})")),
            "the handle cannot cross the start of its note");
  EXPECT_EQ(error_text(run(last, "note.move_handle", R"({"select": "ids:1"})")),
            "invalid arguments: give samples, seconds or beats");
  // No match is an answer without changes here, whereas `note.move` reports an error for it.
  EXPECT_EQ(answer(last, "note.move_handle", R"({"select": "ids:7", "samples": 5})"),
            json::Value::parse(R"({"changed": [], "clamped_seconds": 0.0})"));
}

TEST(NoteTimeHandles, AddedSortedReplacedAndRemoved) {
  ProjectState st = project({{1, 1000, 5000}});
  answer(st, "note.add_time_handle", R"({"note": 1, "position": 3000, "samples": 5})");
  answer(st, "note.add_time_handle", R"({"note": 1, "position": 2000, "seconds": 0.001})");
  answer(st, "note.add_time_handle", R"({"note": 1, "position": 3000, "samples": -7})");
  // The handle at 2000 was added second but is listed first. The third call replaces the handle at
  // 3000, so its delta is -7 and not the sum 5 - 7.
  EXPECT_EQ(note(st, 1).edits.time.handles, (std::vector<TimeHandle>{{2000, 48}, {3000, -7}}));
  EXPECT_TRUE(note(st, 1).edits.time.manual);
  // The span's end does not belong to the note, so 5000 is already outside.
  EXPECT_EQ(error_text(run(st, "note.add_time_handle", R"({"note": 1, "position": 5000})")),
            "invalid arguments: handle position must be inside the note");
  EXPECT_EQ(error_text(run(st, "note.add_time_handle", R"({"note": 2, "position": 1000})")),
            "invalid arguments: no note");
  EXPECT_EQ(error_text(run(st, "note.add_time_handle", R"({"position": 1000})")),
            "invalid arguments: note.add_time_handle: missing field `note`");
  // Adding handles has set the flag. It is cleared by hand to show that removing them does not set
  // it again.
  note(st, 1).edits.time.manual = false;
  answer(st, "note.remove_time_handles", R"({"select": "all"})");
  EXPECT_TRUE(note(st, 1).edits.time.handles.empty());
  EXPECT_FALSE(note(st, 1).edits.time.manual);
  EXPECT_EQ(error_text(run(st, "note.remove_time_handles", R"({"select": "ids:3"})")),
            "no notes selected");
}

TEST(NoteAttackSpeed, ClampedAndRefusedWithTheUniversalAlgorithm) {
  ProjectState st = project({{1, 0, 1000}});
  test::add_source(st, {{2, 0, 1000}});
  st.document.sources[1].algorithm = Algorithm::melodic;
  answer(st, "note.set_attack_speed", R"({"select": "ids:2", "value": 150})");
  EXPECT_EQ(note(st, 2).edits.time.attack_speed_pct, 100.0f);
  EXPECT_FALSE(note(st, 2).edits.time.manual);
  // Note 1 rules out the command for the whole selection. Note 2 would be allowed by itself, but
  // must keep its 100 and not take the 10.
  EXPECT_EQ(error_text(run(st, "note.set_attack_speed", R"({"select": "all", "value": 10})")),
            "Attack Speed is not available with the Universal algorithm");
  EXPECT_EQ(note(st, 2).edits.time.attack_speed_pct, 100.0f);
  EXPECT_EQ(error_text(run(st, "note.set_attack_speed", R"({"select": "ids:8", "value": 10})")),
            "no notes selected");
}

TEST(NoteQuantizeTime, MovesTowardsTheGridByTheIntensity) {
  // 1000 samples after beat 2 (48000), its onset the reference.
  ProjectState st = project({{1, 40000, 49000}, {2, 49000, 60000}});
  note(st, 1).analysed.onset = 49000;
  answer(st, "note.quantize_time", R"({"select": "ids:1", "intensity_pct": 50})");
  // The way to the grid is 48000 - 49000 = -1000, and 50 percent of it is -500.
  EXPECT_EQ(note(st, 1).edits.time.start_delta, -500);
  EXPECT_EQ(note(st, 2).edits.time.start_delta, -500);  // the touching follower

  ProjectState starting = project({{1, 40000, 49000}});
  // The starting point is now the reference instead of the note's start at 40000. Without an
  // intensity the note goes the full way: 48000 - 47000 = 1000.
  note(starting, 1).edits.assignment.starting_point = 47000;
  answer(starting, "note.quantize_time", R"({"select": "all"})");
  EXPECT_EQ(note(starting, 1).edits.time.start_delta, 1000);

  ProjectState off = project({{1, 40000, 49000}, {2, 49000, 60000}});
  off.document.prefs.time_grid = TimeGridOff{};
  answer(off, "note.quantize_time", R"({"select": "ids:1"})");
  EXPECT_EQ(note(off, 1).edits.time.start_delta, 0);
  EXPECT_TRUE(note(off, 1).edits.time.manual);
  // With the grid off the delta is 0, yet the note still goes through a move: it is marked manual
  // and its touching neighbour counts a revision.
  EXPECT_EQ(note(off, 2).revision, 1u);
}

TEST(SnapToTimeGrid, UnitsOfEachGridAndRefusedSteps) {
  struct Case {
    const char* name;
    TimeGrid grid;
    std::vector<TimeSignature> signatures;
    double position;
    double expected;  // NaN: refused
  };
  const double refused = std::numeric_limits<double>::quiet_NaN();
  const std::vector<TimeSignature> four{TimeSignature{}};
  const std::vector<TimeSignature> six_eight_then_four{TimeSignature{0, 6, 8},
                                                       TimeSignature{2, 4, 4}};
  // A step of 0.25 seconds is 12000 samples, so 17999 goes down to 12000 and the exact middle,
  // 18000, goes up. A 6/8 bar is three beats long, and 7.4 beats is nearer to 6 than to 9. The
  // last three grids have a step without a usable length and must be refused.
  const std::vector<Case> cases = {
      {"off", TimeGridOff{}, four, 12345.0, 12345.0},
      {"seconds", TimeGridSeconds{0.25}, four, 17999.0, 12000.0},
      {"seconds, half way", TimeGridSeconds{0.25}, four, 18000.0, 24000.0},
      {"eighth triplets", TimeGridNote{8, true}, four, 24000.0 / 3.0 + 100.0, 24000.0 / 3.0},
      {"quarters", TimeGridNote{4, false}, four, 35000.0, 24000.0},
      {"auto", TimeGridAuto{}, four, 37000.0, 48000.0},
      // 3-beat units from beat 0, after a change to 4/4 as well.
      {"bar of 6/8", TimeGridBar{}, six_eight_then_four, 24000.0 * 7.4, 24000.0 * 6.0},
      {"seconds of 0", TimeGridSeconds{0.0}, four, 1000.0, refused},
      {"note value 1/0", TimeGridNote{0, false}, four, 1000.0, refused},
      {"a bar of no beats", TimeGridBar{}, {TimeSignature{0, 0, 4}}, 1000.0, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    st.document.prefs.time_grid = c.grid;
    st.document.time_signatures.changes = c.signatures;
    const auto r = cmd_time::snap_to_time_grid(st, c.position, std::nullopt);
    // NaN does not compare equal even to itself, so the marker has to be tested with `isnan`.
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << to_string(r.error());
      EXPECT_NEAR(*r, c.expected, 1e-6);
    }
  }
  ProjectState st = new_project_state(48000);
  // The `value_or` turns an unexpected refusal into 0, which fails the comparison instead of
  // reading a value that is not there.
  EXPECT_NEAR(cmd_time::snap_to_time_grid(st, 29000.0, 0.5).value_or(0.0), 24000.0, 1e-6);
  EXPECT_FALSE(cmd_time::snap_to_time_grid(st, 30000.0, 0.0));

  // The command refuses the grid and changes nothing.
  test::add_source(st, {{1, 1000, 2000}});
  st.document.prefs.time_grid = TimeGridNote{0, false};
  EXPECT_EQ(error_text(run(st, "note.quantize_time", R"({"select": "all"})")),
            "invalid arguments: the time grid's note value 1/0 cannot be snapped to");
  // The grid is refused before the note is touched, so its revision must still be 0.
  EXPECT_EQ(note(st, 1).revision, 0u);
}

}  // namespace
}  // namespace nv
