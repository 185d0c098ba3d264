// The note assignment commands: activation (also of a potential note's
// pitch), forced pitch, starting points, sibilant ranges, energy shares, the
// pitch search on the note's audio, and chords and keys between song and source.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/notes/detect.hpp"
#include "analysis/notes/note_analysis.hpp"
#include "analysis/pitch/track.hpp"
#include "commands/command_fixture.hpp"
#include "commands/families/assign/cmd_assign.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/note_json.hpp"

namespace nv {
namespace {

using test::add_source;
using test::answer;
using test::error_text;
using test::note;
using test::run;

// Turns a whole note into one string, so the tests below can show with a single comparison that a
// refused command changed no written field.
std::string written(const Note& n) {
  auto v = json::write_value(n);
  return v ? v->dump() : "not written";
}

// One project runs through deactivation, reactivation and refusal in turn, so each step starts
// from the state the one before it left. The kind and the activated edit are checked separately
// because a silent note takes the edit but keeps its kind.
TEST(AssignActivate, SwitchesNotesAndTheirKindsButNeverASilentKind) {
  ProjectState st = new_project_state(48000);
  add_source(st, {{1, 0, 100}, {2, 100, 200}, {3, 200, 300}});
  note(st, 3).kind = NoteKind::silent;
  // Id 99 belongs to no note. The command passes over it rather than failing, so the reply names
  // only 1, 2 and 3.
  st.document.selection = {1, 2, 3, 99};
  EXPECT_EQ(answer(st, "assign.activate", R"({"active": false})").dump(), R"({"changed":[1,2,3]})");
  for (std::uint64_t id : {1, 2}) {
    EXPECT_EQ(note(st, id).kind, NoteKind::potential);
    EXPECT_EQ(note(st, id).edits.assignment.activated, false);
    // Each changed note moves on by one revision from 0, which shows that the command edited it
    // exactly once.
    EXPECT_EQ(note(st, id).revision, 1u);
  }
  EXPECT_EQ(note(st, 3).kind, NoteKind::silent);
  EXPECT_EQ(note(st, 3).edits.assignment.activated, false);
  answer(st, "assign.activate", R"({"active": true, "select": "all"})");
  EXPECT_EQ(note(st, 1).kind, NoteKind::active);
  EXPECT_EQ(note(st, 3).kind, NoteKind::silent);
  EXPECT_EQ(note(st, 2).edits.assignment.activated, true);

  // Without a "select" argument the command falls back on the selection, so clearing it leads to
  // the refusal. A malformed selector fails too, even though "active" is given correctly.
  st.document.selection.clear();
  const auto empty = run(st, "assign.activate", R"({"active": true})");
  ASSERT_FALSE(empty);
  EXPECT_EQ(error_text(empty), "no notes selected");
  EXPECT_FALSE(run(st, "assign.activate", R"({"active": true, "select": "bogus:1"})"));
}

// Activating a potential note swaps its pitch analysis with that of an overlapping note that
// plays, while both notes keep their place in time. The choice goes by overlap in samples, among
// playing notes only.
TEST(AssignActivate, APotentialNoteTradesPitchWithThePlayingNoteItOverlapsMost) {
  ProjectState st = new_project_state(48000);
  add_source(st, {{1, 0, 1000, 6000}, {2, 1000, 2000, 6100}, {3, 500, 1500, 6200}});
  Source& s = st.document.sources[0];
  // Note 3 covers the same 500 to 1500 as the potential note, an overlap of 1000 against 500 for
  // notes 1 and 2. It would win if the activated edit were not taken into account.
  note(st, 3).edits.assignment.activated = false;  // overlaps fully, but does not play
  Note p = test::make_note({10, 500, 1500, 6700});
  p.kind = NoteKind::potential;
  p.analysed.curve = {1.0f, 2.0f};
  s.potential_notes.push_back(p);
  // Notes 1 and 2 overlap the potential note by 500 samples each: the later wins.
  EXPECT_EQ(answer(st, "assign.activate", R"({"active": true, "potential": 10})").dump(),
            R"({"changed":[2]})");
  EXPECT_EQ(note(st, 2).analysed.centre_cents, 6700.0f);
  EXPECT_EQ(note(st, 2).analysed.curve, (FrameValues{1.0f, 2.0f}));
  // The old pitch of note 2 goes into the potential note, so nothing is lost. Only the playing
  // note counts a revision; the potential note stays at 0.
  EXPECT_EQ(s.potential_notes[0].analysed.centre_cents, 6100.0f);
  EXPECT_EQ(s.potential_notes[0].revision, 0u);
  EXPECT_EQ(note(st, 2).revision, 1u);
  EXPECT_EQ(note(st, 2).span.start, 1000);
  // The same call again swaps back, and note 2 returns to 6100. The exchange is therefore its own
  // inverse, and the potential note must stay in its list for that to work.
  answer(st, "assign.activate", R"({"active": true, "potential": 10})");
  EXPECT_EQ(note(st, 2).analysed.centre_cents, 6100.0f);

  struct Case {
    const char* args;
    const char* error;
  };
  // Note 11 starts at 5000 while the last playing note ends at 2000, so the search for an overlap
  // comes up empty and the command must refuse.
  s.potential_notes.push_back(test::make_note({11, 5000, 6000}));
  for (const Case& c : std::vector<Case>{
           {R"({"active": false, "potential": 10})",
            "invalid arguments: a potential note can only be activated"},
           {R"({"active": true, "potential": 12})", "invalid arguments: no potential note 12"},
           {R"({"active": true, "potential": 11})", "no active note under the potential note"},
       }) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(error_text(run(st, "assign.activate", c.args)), c.error);
  }
}

// The cases run in order on one project, so accepted values pile up and the later checks depend on
// the table's order. Spans are half-open: a starting point may be 1999 but not 2000, while a
// sibilant range may end at 2000 because its end is not part of it.
TEST(AssignNote, ForcedPitchStartingPointAndSibilantRangesStayInsideTheNote) {
  ProjectState st = new_project_state(48000);
  add_source(st, {{1, 1000, 2000}});
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // nullptr: succeeds
  };
  const std::vector<Case> cases = {
      {"assign.force_pitch", R"({"note": 1, "cents": 6900})", nullptr},
      {"assign.force_pitch", R"({"note": 2, "cents": 6900})", "invalid arguments: no note"},
      {"assign.set_starting_point", R"({"note": 1, "position": 1000})", nullptr},
      {"assign.set_starting_point", R"({"note": 1, "position": 1999})", nullptr},
      {"assign.set_starting_point", R"({"note": 1, "position": 2000})",
       "invalid arguments: starting point must be inside the note"},
      {"assign.set_starting_point", R"({"note": 1, "position": -5})",
       "invalid arguments: starting point must be inside the note"},
      {"assign.set_starting_point", R"({"note": 2})", "invalid arguments: no note"},
      {"assign.set_sibilant_ranges", R"({"note": 1, "ranges": [[1000, 2000]]})", nullptr},
      {"assign.set_sibilant_ranges", R"({"note": 1, "ranges": [[1000, 1200], [1500, 1500]]})",
       "invalid arguments: sibilant ranges must lie inside the note"},
      {"assign.set_sibilant_ranges", R"({"note": 1, "ranges": [[999, 1200]]})",
       "invalid arguments: sibilant ranges must lie inside the note"},
      {"assign.set_sibilant_ranges", R"({"note": 1, "ranges": [[1900, 2001]]})",
       "invalid arguments: sibilant ranges must lie inside the note"},
      {"assign.set_sibilant_ranges", R"({"note": 3, "ranges": []})", "invalid arguments: no note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The state is taken afresh for each case, as earlier successes have already changed the note.
    // A refused case must leave exactly this text behind.
    const std::string before = written(note(st, 1));
    const std::size_t undo = st.undo_stack.size();
    const auto r = run(st, c.command, c.args);
    if (c.error == nullptr) {
      EXPECT_EQ(error_text(r), R"((success))");
      // An accepted command adds one undo step, no more, so a single undo takes it back.
      EXPECT_EQ(st.undo_stack.size(), undo + 1);
    } else {
      EXPECT_EQ(error_text(r), c.error);
      EXPECT_EQ(written(note(st, 1)), before);
    }
  }
  const Note& n = note(st, 1);
  EXPECT_EQ(n.edits.assignment.forced_pitch_cents, 6900.0f);
  // Both 1000 and 1999 were accepted, and the later call replaces the earlier. The value is also
  // put into the analysed start point, so the two must be kept in step.
  EXPECT_EQ(n.edits.assignment.starting_point, 1999);
  EXPECT_EQ(n.analysed.start_point, 1999);
  // Four cases in the table succeed: one forced pitch, two starting points and one set of ranges.
  // Refused cases add nothing, or the count would be higher.
  EXPECT_EQ(n.revision, 4u);

  // A command's undo step shares the notes it then changes in a copy: the
  // note is looked up again after each.
  answer(st, "assign.force_pitch", R"({"note": 1})");
  // Arguments can also come as an array, matched by position. Here only the note is given, and the
  // missing position clears the starting point in the edits and in the analysis.
  answer(st, "assign.set_starting_point", "[1]");
  answer(st, "assign.set_sibilant_ranges", R"({"note": 1, "ranges": []})");
  EXPECT_EQ(note(st, 1).edits.assignment.forced_pitch_cents, std::nullopt);
  EXPECT_EQ(note(st, 1).edits.assignment.starting_point, std::nullopt);
  EXPECT_EQ(note(st, 1).analysed.start_point, std::nullopt);
  // An empty list and an absent one are different states: the empty list is a stored choice of no
  // ranges, while null removes the choice altogether.
  EXPECT_EQ(note(st, 1).edits.assignment.sibilant_ranges, std::vector<SampleSpan>{});
  answer(st, "assign.set_sibilant_ranges", R"({"note": 1, "ranges": null})");
  EXPECT_EQ(note(st, 1).edits.assignment.sibilant_ranges, std::nullopt);
}

TEST(AssignEnergyShare, IsHeldInItsRangeAndLeavesDeletedNotesAlone) {
  ProjectState st = new_project_state(48000);
  add_source(st, {{1, 0, 100}, {2, 100, 200}});
  // Silent together with muted is what marks a note as deleted here. Such a note still appears in
  // the reply's list, but its share stays unset and its revision stays at 0.
  note(st, 2).kind = NoteKind::silent;
  note(st, 2).edits.muted = true;
  struct Case {
    const char* pct;
    float stored;
  };
  // Shares are held between 0 and 200 rather than refused: 250 is stored as 200 and -5 as 0, while
  // 37.5 lies inside and is kept as given.
  for (const Case& c : std::vector<Case>{{"250", 200.0f}, {"-5", 0.0f}, {"37.5", 37.5f}}) {
    SCOPED_TRACE(c.pct);
    EXPECT_EQ(answer(st, "assign.set_energy_share",
                     std::string(R"({"select": "all", "pct": )") + c.pct + "}")
                  .dump(),
              R"({"changed":[1,2]})");
    EXPECT_EQ(note(st, 1).edits.assignment.energy_share_pct, c.stored);
    EXPECT_EQ(note(st, 2).edits.assignment.energy_share_pct, std::nullopt);
    EXPECT_EQ(note(st, 2).revision, 0u);
  }
  EXPECT_EQ(error_text(run(st, "assign.set_energy_share", R"({"pct": 10})")), "no notes selected");
}

// Copies run in both directions between the song's chords and keys and a source's detection data.
// The refusals come first, from a document without sources to a source without detection, and then
// the successful copies build on each other up to the undo steps.
TEST(AssignCopy, ChordsAndKeysMoveBetweenSongAndSourceAndUndoBack) {
  ProjectState st = new_project_state(48000);
  EXPECT_EQ(error_text(run(st, "assign.copy_song_to_assignment", "{}")),
            "no source in the document");
  EXPECT_EQ(error_text(run(st, "assign.copy_assignment_to_song", "{}")),
            "no source in the document");
  const std::uint32_t src = add_source(st, {});
  EXPECT_EQ(error_text(run(st, "assign.copy_song_to_assignment", "{}")), "not detected");
  EXPECT_EQ(error_text(run(st, "assign.copy_song_to_assignment", R"({"source": 9})")),
            "invalid arguments: no source 9");
  EXPECT_EQ(error_text(run(st, "assign.copy_assignment_to_song", R"({"source": 9})")),
            "not detected");
  Source& s = st.document.sources[0];
  s.detection = std::make_shared<DetectionData>();
  s.detection->chords = std::vector<ChordSpan>{ChordSpan{0, 4, {}, {}}, ChordSpan{4, 8, {}, {}}};
  // This second pointer keeps the original detection object in view. It lets the test tell whether
  // a command wrote into the object or gave the source a new one.
  const std::shared_ptr<DetectionData> shared = s.detection;

  // The detection data holds no keys: the song keeps its own.
  st.document.keys = {KeySpan{0, 16, 2, KeyMode::minor}};
  // The reply counts what the song holds afterwards, not what was copied: two chords arrive, and
  // the one key was there already.
  EXPECT_EQ(answer(st, "assign.copy_assignment_to_song", "{}").dump(), R"({"chords":2,"keys":1})");
  EXPECT_EQ(st.document.keys[0].tonic, 2);

  // An empty song gives the source empty lists, not absent ones, and the
  // detection data the undo snapshot holds is not touched.
  st.document.chords.clear();
  st.document.keys.clear();
  EXPECT_EQ(answer(st, "assign.copy_song_to_assignment", "{}").dump(),
            R"({"source":)" + std::to_string(src) + "}");
  // The source now points at a different object with both lists present, while the object behind
  // the kept pointer still has two chords and no keys.
  ASSERT_TRUE(s.detection->chords && s.detection->keys);
  EXPECT_TRUE(s.detection->chords->empty());
  EXPECT_TRUE(s.detection->keys->empty());
  EXPECT_EQ(shared->chords->size(), 2u);
  EXPECT_FALSE(shared->keys.has_value());
  EXPECT_EQ(answer(st, "assign.copy_assignment_to_song", "{}").dump(), R"({"chords":0,"keys":0})");
  // Two undos take back the last two copies. The comparison is of pointers, so the source must get
  // the very same detection object again, not an equal one.
  answer(st, "edit.undo", "{}");
  answer(st, "edit.undo", "{}");
  EXPECT_EQ(st.document.sources[0].detection, shared);
}

// A sung-like tone: 220 Hz (5700 cents) with a slow 20-cent vibrato, in a
// source of five seconds with a note from 2 to 3 s.
ProjectState tone_project(double seconds = 5.0) {
  ProjectState st = new_project_state(48000);
  add_source(st, {{1, 96000, 144000, 5750.0f}});
  auto audio = std::make_shared<AudioBuffer>();
  audio->sample_rate = 48000;
  audio->channels.assign(1, std::vector<float>(static_cast<std::size_t>(seconds * 48000)));
  double phase = 0.0;
  for (std::size_t i = 0; i < audio->channels[0].size(); ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    // The frequency swings 20 cents to either side, about 217.5 to 222.6 Hz, five times a second.
    // The one-second note thus holds five full cycles, and its mean in cents stays at 5700.
    // Summing the phase sample by sample keeps the wave continuous while the frequency moves.
    const double hz = 220.0 * std::exp2(20.0 * std::sin(2 * std::numbers::pi * 5.0 * t) / 1200.0);
    phase += 2 * std::numbers::pi * hz / 48000.0;
    audio->channels[0][i] = static_cast<float>(0.5 * std::sin(phase) + 0.2 * std::sin(2 * phase));
  }
  st.source_audio[st.document.sources[0].id] = audio;
  st.document.sources[0].length = static_cast<std::int64_t>(audio->channels[0].size());
  return st;
}

TEST(AssignSearchPitch, FindsTheToneInsideTheBandAndReplacesThePitchAnalysis) {
  ProjectState st = tone_project();
  note(st, 1).edits.pitch_offset_cents = 30.0f;
  // The target lies 100 cents above the tone, so the result near 5700 has to come from the audio
  // and not from the request.
  const json::Value r = answer(st, "assign.search_pitch", R"({"note": 1, "cents": 5800})");
  const Note& n = note(st, 1);
  EXPECT_NEAR(n.analysed.centre_cents, 5700.0, 3.0);
  EXPECT_EQ(r["centre_cents"].get<double>(), static_cast<double>(n.analysed.centre_cents));
  EXPECT_EQ(r["note"].get<std::uint64_t>(), 1u);
  EXPECT_EQ(n.analysed.frame_start, 96000u / 120u);  // hop of 2.5 ms
  // The note is 48000 samples long, and at 120 samples a hop that makes 400 frames, starting at
  // frame 800.
  EXPECT_EQ(n.analysed.curve.size(), 400u);
  EXPECT_EQ(n.analysed.drift.size(), 400u);
  EXPECT_EQ(n.analysed.plausibility, 1.0f);
  EXPECT_EQ(n.edits.pitch_offset_cents, 30.0f);  // edits stay
  EXPECT_EQ(n.revision, 1u);

  // The note's frames are those of the whole source's analysis: the context
  // analysed around the note is enough for the tracker.
  const Source& s = st.document.sources[0];
  FrameConfig frames = st.detect.frames;
  // The command was called without a range, and 700 cents here gives the comparison the same band.
  // With other limits the two analyses would not be comparable frame by frame.
  const cmd_assign::SearchBand band = cmd_assign::search_band(440.0, 5800.0f, 700.0f);
  frames.min_f0 = band.min_f0;
  frames.max_f0 = band.max_f0;
  const auto audio = st.source_audio.at(s.id);
  auto whole = analyze_frames_uncancelled(audio->channels[0], 48000, frames);
  ASSERT_TRUE(whole);
  const TrackedPitch tracked = track_pitch_plain(*whole, 48000, st.detect.track);
  for (std::size_t i = 0; i < n.analysed.curve.size(); ++i) {
    // The curve holds distances from the centre, not absolute cents, so the centre is subtracted.
    // Index 800 is the note's first frame in the whole source's analysis.
    const float expected = hz_to_cents(tracked.pitch_hz[800 + i], 440.0) - n.analysed.centre_cents;
    // A NaN never passes a nearness check, so frames without a value are compared apart: both
    // analyses must lack it at the same place.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(n.analysed.curve[i])) << i;
    } else {
      EXPECT_NEAR(n.analysed.curve[i], expected, 0.01) << i;
    }
  }
}

TEST(AssignSearchPitch, RefusesWhatHasNoPitchToFind) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"unknown note", R"({"note": 7, "cents": 5700})", "invalid arguments: no note 7"},
      // A band above the tone: no lag reaches its period.
      {"band above the tone", R"({"note": 1, "cents": 7900, "range_cents": 300})",
       "no pitch found near the target"},
      {"no range", R"({"note": 1, "cents": 5700, "range_cents": 0})",
       "invalid arguments: cents and range_cents must be finite, range_cents above 0"},
      {"negative range", R"({"note": 1, "cents": 5700, "range_cents": -100})",
       "invalid arguments: cents and range_cents must be finite, range_cents above 0"},
      {"band beyond 4000 Hz", R"({"note": 1, "cents": 15000, "range_cents": 100})",
       "invalid arguments: the searched band lies outside 30 to 4000 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh project for each case keeps a wrongly accepted search from affecting the next. The
    // band of 7900 plus or minus 300 begins near 659 Hz, about three times the tone, and is valid
    // but finds nothing.
    ProjectState st = tone_project();
    const std::string before = written(note(st, 1));
    EXPECT_EQ(error_text(run(st, "assign.search_pitch", c.args)), c.error);
    EXPECT_EQ(written(note(st, 1)), before);
  }
  // One second of audio ends at sample 48000, and the note starts at 96000. That counts as no
  // pitch found, whereas removing the audio altogether gives a refusal of its own.
  ProjectState outside = tone_project(1.0);  // the note lies past the audio's end
  EXPECT_EQ(error_text(run(outside, "assign.search_pitch", R"({"note": 1, "cents": 5700})")),
            "no pitch found near the target");
  outside.source_audio.clear();
  EXPECT_EQ(error_text(run(outside, "assign.search_pitch", R"({"note": 1, "cents": 5700})")),
            "no audio");
}

TEST(AssignSearchPitch, TheBandFollowsTheReferencePitchWithinItsLimits) {
  struct Case {
    double reference;
    float cents, range;
    double min_f0, max_f0;
  };
  // At a 440 Hz reference 6900 cents is 440 Hz, so 700 either way gives 293.66 and 659.26 Hz. For
  // 2400 the lower edge would be about 21.8 Hz and is raised to 30; for 10500 the upper would be
  // about 5274 Hz and is lowered to 4000. The last row has a lower reference, which shifts both
  // edges.
  for (const Case& c : std::vector<Case>{{440, 6900, 700, 293.6648, 659.2551},
                                         {440, 2400, 700, 30.0, 48.9995},
                                         {440, 10500, 700, 2349.3181, 4000.0},
                                         {415.3047, 6900, 100, 391.9954, 440.0}}) {
    SCOPED_TRACE(c.cents);
    const cmd_assign::SearchBand b = cmd_assign::search_band(c.reference, c.cents, c.range);
    EXPECT_NEAR(b.min_f0, c.min_f0, 1e-3);
    EXPECT_NEAR(b.max_f0, c.max_f0, 1e-3);
  }
}

}  // namespace
}  // namespace nv
