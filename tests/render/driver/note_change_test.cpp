/*
 * Checks the two questions that decide whether rendered audio can be kept: whether two note lists
 * are the same to the renderer, and which notes bear on a given span. The comparison is tested by
 * altering one field in a copy of a small list, the selection by comparing the returned ids in
 * order. Both work on the same three notes, whose positions the expected values depend on.
 */
#include "render/driver/note_change.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace nv::render {
namespace {

Note note(std::uint64_t id, std::int64_t s, std::int64_t e) {
  Note n;
  n.id = id;
  n.span = {s, e};
  return n;
}

// Notes 1 and 2 touch at 100, while 200 to 300 is empty. The span cases below rely on that gap.
std::vector<Note> three() {
  return {note(1, 0, 100), note(2, 100, 200), note(3, 300, 400)};
}

TEST(NoteChange, ComparesWhatTheRenderReads) {
  using Edit = void (*)(std::vector<Note>&);
  struct Case {
    const char* name;
    Edit edit;
    bool equal;
  };
  for (const Case& c : std::vector<Case>{
           {"same", [](std::vector<Note>&) {}, true},
           {"analysis only", [](std::vector<Note>& v) { v[1].analysed.centre_cents = 6000.0f; },
            true},
           {"revision", [](std::vector<Note>& v) { ++v[1].revision; }, false},
           {"muted", [](std::vector<Note>& v) { v[1].edits.muted = true; }, false},
           {"handle delta",
            [](std::vector<Note>& v) {
              v[1].edits.time.handles = {{150, 3}};
            },
            false},
           {"span end", [](std::vector<Note>& v) { v[2].span.end = 401; }, false},
           {"order", [](std::vector<Note>& v) { std::swap(v[0], v[1]); }, false},
           {"length", [](std::vector<Note>& v) { v.pop_back(); }, false},
           {"fade curve",
            [](std::vector<Note>& v) {
              v[0].edits.fade_out = Fade{0.5f, 0.1f};
            },
            false},
           {"sibilant range",
            [](std::vector<Note>& v) {
              v[0].edits.assignment.sibilant_ranges = std::vector<SampleSpan>{{10, 20}};
            },
            false},
           {"activated", [](std::vector<Note>& v) { v[2].edits.assignment.activated = true; },
            false},
           {"soft start", [](std::vector<Note>& v) { v[2].began_soft = true; }, false},
       }) {
    std::vector<Note> a = three();
    // Both lists get a handle at 150 with delta 2 before the copy is made, so the handle case
    // differs in the delta alone and not in the number of handles.
    a[1].edits.time.handles = {{150, 2}};
    std::vector<Note> b = a;
    c.edit(b);
    EXPECT_EQ(notes_render_equal(a, b), c.equal) << c.name;
  }
}

TEST(NoteChange, NotANumberNeverEqualsItself) {
  std::vector<Note> a = three();
  a[0].edits.pitch_offset_cents = std::numeric_limits<float>::quiet_NaN();
  // The same list is passed twice, so a shortcut that compares addresses would wrongly report
  // equality. The NaN affects only its own note: a[1] still equals itself.
  EXPECT_FALSE(notes_render_equal(a, a));
  EXPECT_FALSE(note_edits_equal(a[0], a[0]));
  EXPECT_TRUE(note_edits_equal(a[1], a[1]));
}

// The wrappers refer to notes in the caller's vector, which must still exist here. The order is
// kept, because the expected lists depend on it.
std::vector<std::uint64_t> ids(const std::vector<std::reference_wrapper<const Note>>& list) {
  std::vector<std::uint64_t> out;
  for (const Note& n : list) out.push_back(n.id);
  return out;
}

TEST(NoteChange, NotesForASpanAddTheNoteBeforeTheFirstChangedOne) {
  const std::vector<Note> notes = three();
  struct Case {
    // [b, c) finds the first changed note and [d, e) the notes to list. In the first case 350 to
    // 360 hits note 3, which starts at 300; 320 to 380 lists it, and note 2, ending at 200, is
    // appended after it. When note 2 is already listed through [d, e), it keeps its place in note
    // order.
    std::int64_t b, c, d, e;
    std::vector<std::uint64_t> expected;
  };
  for (const Case& c : std::vector<Case>{
           // Note 3 changed; note 2 ends last before it.
           {350, 360, 320, 380, {3, 2}},
           // Nothing overlaps [b, c): only the notes over [d, e).
           {250, 260, 320, 380, {3}},
           // The previous note already overlaps [d, e): listed once.
           {350, 360, 150, 380, {2, 3}},
           // No note ends before the first one.
           {50, 60, 40, 60, {1}},
           {0, 0, 0, 0, {}},
       }) {
    EXPECT_EQ(ids(notes_for_span(notes, c.b, c.c, c.d, c.e)), c.expected) << c.b << " " << c.d;
  }
  // Equal ends: the later note in order wins.
  const std::vector<Note> tie{note(1, 0, 100), note(2, 50, 100), note(3, 200, 300)};
  // Notes 1 and 2 both end at 100, before note 3 starts at 200, so the choice between them rests
  // on list order alone and falls on 2.
  EXPECT_EQ(ids(notes_for_span(tie, 250, 260, 250, 260)), (std::vector<std::uint64_t>{3, 2}));
}

}  // namespace
}  // namespace nv::render
