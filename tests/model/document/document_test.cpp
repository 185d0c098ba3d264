/*
 * Builds small documents in memory and compares the answers of the model's free functions with
 * values worked out by hand. The tests go from a new document through id counters, lookups and
 * note sorting to note timing and the neutrality of edits. Helpers make the notes, tracks and
 * sources, and a test then changes the fields it needs. No state is shared between tests, so their
 * order does not matter.
 */
#include "model/document/document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace nv {
namespace {

Note note_at(std::uint64_t id, std::int64_t start, std::int64_t end, float centre = 6000.0f) {
  Note n;
  n.id = id;
  n.span = SampleSpan{start, end};
  n.analysed.centre_cents = centre;
  return n;
}

Track track_with(std::uint32_t id, std::vector<Clip> clips = {}) {
  Track t;
  t.id = id;
  t.clips = std::move(clips);
  return t;
}

Source source_with(std::uint32_t id, std::vector<Note> notes) {
  Source s;
  s.id = id;
  s.notes = std::move(notes);
  return s;
}

TEST(DocumentNew, HoldsEveryDefault) {
  const Document d = new_document(48000);
  EXPECT_EQ(d.schema_version, 2u);
  EXPECT_EQ(d.rules, 7u);
  EXPECT_EQ(d.sample_rate, 48000u);
  EXPECT_EQ(d.tempo.sample_rate, 48000u);
  ASSERT_EQ(d.tempo.points.size(), 1u);
  EXPECT_EQ(d.tempo.points[0], (TempoPoint{0.0, 0.0}));
  EXPECT_EQ(d.tempo.bpm, 120.0);
  EXPECT_FALSE(d.tempo.free);
  EXPECT_FALSE(d.tempo.origin);
  ASSERT_EQ(d.time_signatures.changes.size(), 1u);
  EXPECT_EQ(d.time_signatures.changes[0], (TimeSignature{0, 4, 4, false}));
  EXPECT_EQ(d.scale.steps.size(), 12u);
  EXPECT_EQ(d.reference_pitch, 440.0);
  EXPECT_EQ(d.reference_source, ReferenceSource::concert);
  EXPECT_EQ(d.prefs.pitch_naming, PitchNaming::offset);
  EXPECT_EQ(d.prefs.undo_levels, 100u);
  EXPECT_EQ(d.next_note_id, 1u);
  EXPECT_EQ(d.next_source_id, 1u);
  EXPECT_EQ(d.next_track_id, 1u);
  EXPECT_TRUE(d.tracks.empty() && d.sources.empty() && d.chords.empty() && d.keys.empty() &&
              d.selection.empty() && d.last_selection.empty());
  EXPECT_FALSE(d.locators);
  // The record's own default names pitches by the floor rule; only a new document says "offset".
  EXPECT_EQ(DocumentPrefs{}.pitch_naming, PitchNaming::floor);
}

TEST(DocumentIds, CountersHandOutEachIdOnceAndStopAtTheMaximum) {
  Document d = new_document(48000);
  // A draw returns the counter and then advances it, so two draws from 1 give 1 and 2 and leave 3.
  // Notes, sources and tracks count separately.
  EXPECT_EQ(draw_note_id(d).value(), 1u);
  EXPECT_EQ(draw_note_id(d).value(), 2u);
  EXPECT_EQ(draw_source_id(d).value(), 1u);
  EXPECT_EQ(draw_track_id(d).value(), 1u);
  EXPECT_EQ(d.next_note_id, 3u);

  // At the maximum there is no next value to store, so the draw fails and the counter stays put
  // instead of wrapping to 0.
  d.next_note_id = std::numeric_limits<std::uint64_t>::max();
  d.next_source_id = std::numeric_limits<std::uint32_t>::max();
  EXPECT_FALSE(draw_note_id(d));
  EXPECT_FALSE(draw_source_id(d));
  EXPECT_EQ(d.next_note_id, std::numeric_limits<std::uint64_t>::max());
}

TEST(DocumentIds, CountersAreRaisedAboveTheIdsInUse) {
  Document d = new_document(48000);
  Source s = source_with(4, {note_at(7, 0, 10), note_at(3, 10, 20)});
  s.potential_notes.push_back(note_at(12, 0, 5));
  d.sources.push_back(s);
  d.tracks.push_back(track_with(9));
  d.next_note_id = 5;  // at or below ids already present
  d.next_source_id = 1;
  d.next_track_id = 20;  // already above: kept
  // Each counter must end above the highest id of its kind. Potential notes count too: ids 7, 3
  // and 12 move the note counter from 5 to 13, and source 4 moves its counter from 1 to 5.
  ASSERT_TRUE(raise_id_counters(d));
  EXPECT_EQ(d.next_note_id, 13u);
  EXPECT_EQ(d.next_source_id, 5u);
  EXPECT_EQ(d.next_track_id, 20u);

  // No counter value lies above the largest 64-bit id, so raising has to report failure.
  d.sources[0].notes[0].id = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(raise_id_counters(d));
}

TEST(DocumentLookups, AnswerTheFirstMatchInStoredOrder) {
  Document d = new_document(48000);
  d.sources.push_back(source_with(1, {note_at(10, 0, 100)}));
  d.sources.push_back(source_with(2, {note_at(20, 0, 100)}));
  d.sources.push_back(source_with(3, {}));
  d.sources[1].potential_notes.push_back(note_at(30, 0, 10));
  // Clip values are source id, timeline start, start within the source and length. Source 1 is
  // used on both tracks, so the answers below show which clip wins.
  d.tracks.push_back(track_with(1, {Clip{1, 1000, 200, 500}}));
  d.tracks.push_back(track_with(2, {Clip{2, 50, 0, 10}, Clip{1, 9000, 0, 10}}));

  // Comparing addresses shows that the lookups point into the document and do not return copies.
  // Growing a vector can invalidate such pointers.
  EXPECT_EQ(find_source(d, 2), &d.sources[1]);
  EXPECT_EQ(find_source(d, 9), nullptr);
  EXPECT_EQ(find_note(d, 20), &d.sources[1].notes[0]);
  EXPECT_EQ(find_note(d, 30), nullptr);  // potential notes are not searched
  const auto with = find_note_with_source(d, 20);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->source, 2u);
  EXPECT_EQ(track_of_source(d, 1), &d.tracks[0]);
  EXPECT_EQ(track_of_source(d, 3), nullptr);
  // Timeline start minus source start, 1000 - 200 = 800, is where source sample 0 falls on the
  // timeline.
  EXPECT_EQ(source_timeline_offset(d, 1), 800);  // from the first track's clip
  EXPECT_EQ(source_timeline_offset(d, 3), 0);
  // The clips end at 1000 + 500 = 1500, 50 + 10 = 60 and 9000 + 10 = 9010, and the largest wins.
  EXPECT_EQ(document_end_sample(d), 9010);

  Document empty = new_document(48000);
  EXPECT_EQ(document_end_sample(empty), 0);
  empty.tracks.push_back(track_with(1, {Clip{1, -100, 0, 10}}));
  // The 0 for an empty document is no lower bound: a clip from -100 with length 10 ends at -90.
  EXPECT_EQ(document_end_sample(empty), -90);
  // Stored extremes saturate instead of overflowing.
  empty.tracks[0].clips[0] = Clip{1, std::numeric_limits<std::int64_t>::max(), -5, 10};
  EXPECT_EQ(document_end_sample(empty), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(source_timeline_offset(empty, 1), std::numeric_limits<std::int64_t>::max());
}

TEST(DocumentLookups, KeyAndChordSpansAreHalfOpen) {
  Document d = new_document(48000);
  d.keys.resize(2);
  d.keys[0].start_beat = 0;
  d.keys[0].end_beat = 4;
  d.keys[1].start_beat = 4;
  d.keys[1].end_beat = 8;
  d.chords.resize(1);
  d.chords[0].start_beat = 2;
  d.chords[0].end_beat = 3;
  struct Case {
    double beat;
    std::optional<std::size_t> key;
    bool chord;
  };
  // Beat 4 ends the first key and starts the second, so it must answer index 1. Beat 8 ends the
  // last key and beat 3 ends the chord, so beat 8 has no key and beat 3 no chord.
  const Case cases[] = {
      {-1, std::nullopt, false}, {0, 0, false}, {2.5, 0, true}, {3, 0, false}, {4, 1, false},
      {8, std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beat);
    const KeySpan* k = key_at_beat(d, c.beat);
    EXPECT_EQ(k, c.key ? &d.keys[*c.key] : nullptr);
    EXPECT_EQ(chord_at_beat(d, c.beat) != nullptr, c.chord);
  }
}

TEST(DocumentSort, NotesSortByStartThenCentreAndKeepTies) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Source s = source_with(
      1, {note_at(1, 100, 200, 6100), note_at(2, 0, 50, 6000), note_at(3, 100, 200, 5900),
          note_at(4, 100, 200, 6100), note_at(5, 100, 150, nan), note_at(6, 0, 10, 5000)});
  s.potential_notes = {note_at(9, 500, 600), note_at(8, 0, 10)};
  sort_source_notes(s);
  // Notes 6 and 2 start at 0 and go by centre, 5000 before 6000. At 100 come 3 with 5900, then 1
  // and 4, which tie at 6100 and keep their stored order, then 5.
  std::vector<std::uint64_t> ids;
  for (const Note& n : s.notes) ids.push_back(n.id);
  // A NaN centre sorts after the numbers of its start, so the order stays total.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{6, 2, 3, 1, 4, 5}));
  // Potential notes are left alone: note 9 stays in front although it starts at 500 and note 8 at
  // 0.
  EXPECT_EQ(s.potential_notes[0].id, 9u);
}

TEST(NoteTiming, OnsetOffsetAndEditedSpan) {
  struct Case {
    std::string name;
    std::int64_t start, end;
    std::optional<std::int64_t> onset, offset;
    std::int64_t start_delta, end_delta;
    std::int64_t want_onset, want_offset, want_edited_onset, want_edited_offset;
    EditedSpan want_span;
  };
  // The onset is held within the span and falls back to its start. The offset falls back to the
  // end and is raised to the onset, but may pass the end, as 260 does. Deltas are added after
  // that: 120 + 5 = 125 and 180 - 5 = 175. Only the edited span keeps its end from falling before
  // its start; the last row gives 200 - 200 = 0 for the edited offset but {150, 150} for the span.
  const Case cases[] = {
      {"no analysis", 100, 200, {}, {}, 0, 0, 100, 200, 100, 200, {100, 200}},
      {"inside", 100, 200, 120, 180, 5, -5, 120, 180, 125, 175, {105, 195}},
      {"onset before the span", 100, 200, 50, {}, 0, 0, 100, 200, 100, 200, {100, 200}},
      {"onset after the span", 100, 200, 250, {}, 0, 0, 200, 200, 200, 200, {100, 200}},
      {"offset past the end stays", 100, 200, {}, 260, 0, 0, 100, 260, 100, 260, {100, 200}},
      {"offset before the onset", 100, 200, 150, 120, 0, 0, 150, 150, 150, 150, {100, 200}},
      {"reversed span", 200, 100, 150, {}, 0, 0, 200, 200, 200, 200, {200, 200}},
      {"end pulled before start", 100, 200, {}, {}, 50, -200, 100, 200, 150, 0, {150, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Note n = note_at(1, c.start, c.end);
    n.analysed.onset = c.onset;
    n.analysed.offset = c.offset;
    n.edits.time.start_delta = c.start_delta;
    n.edits.time.end_delta = c.end_delta;
    EXPECT_EQ(note_onset(n), c.want_onset);
    EXPECT_EQ(note_offset(n), c.want_offset);
    EXPECT_EQ(note_edited_onset(n), c.want_edited_onset);
    EXPECT_EQ(note_edited_offset(n), c.want_edited_offset);
    EXPECT_EQ(note_edited_span(n), c.want_span);
  }
  Note extreme = note_at(1, 0, std::numeric_limits<std::int64_t>::max());
  extreme.edits.time.end_delta = 10;
  EXPECT_EQ(note_edited_span(extreme).end, std::numeric_limits<std::int64_t>::max());
}

TEST(NoteEdits, NeutralityOfEachEdit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    std::function<void(NoteEdits&)> change;
    bool neutral;
  };
  // Manual flags, and assignment details without a forced pitch, leave the edits neutral. For
  // transitions presence alone counts: a default-constructed shape is already an edit. NaN is an
  // edit too, since it compares unequal to every number.
  const Case cases[] = {
      {"default", [](NoteEdits&) {}, true},
      {"pitch manual flag only", [](NoteEdits& e) { e.pitch_manual = true; }, true},
      {"gain manual and time manual", [](NoteEdits& e) { e.gain_manual = e.time.manual = true; },
       true},
      {"assignment without forced pitch",
       [](NoteEdits& e) {
         e.assignment.activated = false;
         e.assignment.energy_share_pct = 50;
         e.assignment.starting_point = 10;
       },
       true},
      {"muted", [](NoteEdits& e) { e.muted = true; }, false},
      {"fade in",
       [](NoteEdits& e) {
         e.fade_in = Fade{0.25f, 0};
       },
       false},
      {"modulation 99", [](NoteEdits& e) { e.pitch_curve_scale.modulation_pct = 99; }, false},
      {"pitch offset NaN", [nan](NoteEdits& e) { e.pitch_offset_cents = nan; }, false},
      {"pitch transition", [](NoteEdits& e) { e.pitch_transition = TransitionShape{}; }, false},
      {"end delta", [](NoteEdits& e) { e.time.end_delta = 1; }, false},
      {"handle", [](NoteEdits& e) { e.time.handles.push_back({}); }, false},
      {"attack speed", [](NoteEdits& e) { e.time.attack_speed_pct = 1; }, false},
      {"forced pitch", [](NoteEdits& e) { e.assignment.forced_pitch_cents = 6000; }, false},
      {"sibilant balance", [](NoteEdits& e) { e.sibilant_balance_pct = -3; }, false},
      {"amplitude transition", [](NoteEdits& e) { e.amplitude_transition = TransitionShape{10}; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteEdits e;
    c.change(e);
    EXPECT_EQ(note_edits_are_neutral(e), c.neutral);
  }
}

}  // namespace
}  // namespace nv
