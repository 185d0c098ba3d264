#include "analysis/notes/onset_place.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "analysis/notes/note_fixtures.hpp"

namespace nv {
namespace {

using test::fill;
using test::kUnvoiced;

Note note_at(std::int64_t from_frame, std::int64_t to_frame, float centre) {
  Note n;
  n.span = SampleSpan{from_frame * 480, to_frame * 480};
  n.analysed.centre_cents = centre;
  n.analysed.plausibility = 1.0f;
  return n;
}

TEST(OnsetPlacement, UnvoicedStartMovesToTheVoicedRun) {
  // A note from frame 0, unvoiced there (a consonant): its onset moves to the
  // first run of min_voiced_run (2 frames) voiced frames that starts within
  // voiced_search (20 frames) and before the note's end.
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> voiced;  // frame ranges
    std::int64_t note_end;
    std::optional<std::int64_t> onset;
  };
  const Case cases[] = {
      {"the run inside the note, starting exactly at the search's end", {{20, 100}}, 100, 20 * 480},
      // The voiced-run rule finds nothing; the level's 20 dB step there is
      // the onset (the level rule).
      {"the run starting one frame past the search", {{21, 100}}, 100, 21 * 480},
      {"the run begins at the note's end frame: no onset", {{15, 100}}, 15, std::nullopt},
      {"the run begins one frame before the note's end frame", {{14, 100}}, 15, 14 * 480},
      {"a run of exactly two frames", {{8, 10}, {16, 100}}, 100, 8 * 480},
      {"a single voiced frame is passed over", {{8, 9}, {16, 100}}, 100, 16 * 480},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The unvoiced frames (a consonant) 20 dB below the voiced ones.
    std::vector<float> pitch(100, kUnvoiced);
    std::vector<float> rms(100, 0.05f);
    for (auto [from, to] : k.voiced) {
      fill(pitch, from, to, test::cents_hz(6000.0));
      fill(rms, from, to, 0.5f);
    }
    const PitchTrack t = test::make_track(pitch, rms);
    std::vector<Note> notes{note_at(0, k.note_end, 6000.0f)};
    place_note_onsets(notes, t, 440.0, OnsetPlacementConfig{});
    EXPECT_EQ(notes[0].analysed.onset, k.onset);
  }
}

TEST(OnsetPlacement, HalfVoicedWindowCountsAsVoiced) {
  // The 60 ms window around frame 50 is frames 47..52; three of six voiced.
  std::vector<float> pitch(100, kUnvoiced);
  fill(pitch, 50, 100, test::cents_hz(6000.0));
  const PitchTrack t = test::make_track(pitch, std::vector<float>(100, 0.5f));
  std::vector<Note> notes{note_at(50, 100, 6000.0f)};
  OnsetPlacementConfig c;
  c.place_ends = false;
  place_note_onsets(notes, t, 440.0, c);
  EXPECT_FALSE(notes[0].analysed.onset.has_value());
}

TEST(OnsetPlacement, StepRuleWaitsUntilMostOfTheIntervalIsCovered) {
  // The second note starts at frame 50. 220, 440 and 880 Hz are exactly 5700,
  // 6900 and 8100 cents, so a frame can sit exactly on a share.
  struct Case {
    const char* name;
    std::vector<float> hz;  // per frame
    float prev_centre, centre;
    std::int64_t onset_frame;
  };
  std::vector<float> glide(120);
  for (std::size_t i = 0; i < 120; ++i)
    glide[i] = test::cents_hz(i < 50 ? 6000.0 : std::min(6200.0, 6000.0 + 20.0 * (i - 49)));
  // 5700 up to frame 53, 6900 (share exactly 0.75) to 60, then 8100.
  std::vector<float> at_share(120, 880.0f);
  fill(at_share, 0, 53, 220.0f);
  fill(at_share, 53, 60, 440.0f);
  // 5700, three frames of 8100, one back at 6900 (share exactly 0.1), 8100.
  std::vector<float> back_to_start(120, 880.0f);
  fill(back_to_start, 0, 53, 220.0f);
  back_to_start[56] = 440.0f;
  const Case cases[] = {
      // 6150 cents (share 0.75) is first reached at frame 57 (6160).
      {"a glide of 20 cents per frame from 6000 to 6200", glide, 6000.0f, 6200.0f, 57},
      {"three frames exactly at the onset share", at_share, 5700.0f, 7300.0f, 53},
      {"a frame back exactly at the start share does not restart the step", back_to_start, 6740.0f,
       8340.0f, 53},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The new note's level comes up at its onset (a level flat across the
    // step is the loud-start rule's case).
    std::vector<float> rms(120, 0.5f);
    fill(rms, 50, static_cast<std::size_t>(k.onset_frame), 0.1f);
    const PitchTrack t = test::make_track(k.hz, rms);
    std::vector<Note> notes{note_at(0, 50, k.prev_centre), note_at(50, 120, k.centre)};
    OnsetPlacementConfig c;
    c.place_ends = false;
    place_note_onsets(notes, t, 440.0, c);
    EXPECT_EQ(notes[1].analysed.onset, k.onset_frame * 480);
    // The earlier note hands over: its offset is the later note's onset.
    EXPECT_EQ(notes[0].analysed.offset, k.onset_frame * 480);
  }
}

TEST(OnsetPlacement, StepRuleTakesTheNewNoteTrackedAtASubharmonicAsReached) {
  // A leap from `old_cents` to 6700 cents at frame 50: the track holds
  // `low_cents` over frames 50-60 (`low_db` under the new note's level),
  // then the new pitch. Where the low frames are the new note read at a
  // subharmonic the note begins at frame 50 (its onset unset); elsewhere the
  // step rule's onset is the new pitch's first frame, 60.
  struct Case {
    const char* name;
    double old_cents;
    double low_cents;
    float low_db;
    std::optional<std::int64_t> onset_frame;
  };
  const Case cases[] = {
      {"two octaves below the new note", 5900.0, 4300.0, -8.0f, std::nullopt},
      {"a twelfth below the new note", 5900.0, 4798.0, -8.0f, std::nullopt},
      {"a pitch that is no subharmonic", 5900.0, 5000.0, -8.0f, 60},
      // (the loud-start rule moves it back 50 ms: the level is within 6 dB)
      {"the old pitch, no subharmonic of the new", 5900.0, 5900.0, -4.0f, 55},
      {"the old pitch an octave below, within 6 dB of the new note's level", 5500.0, 5500.0, -4.0f,
       std::nullopt},
      {"the old pitch an octave below, 8 dB under: the old note still rings", 5500.0, 5500.0, -8.0f,
       60},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch(120, test::cents_hz(6700.0));
    fill(pitch, 0, 50, test::cents_hz(k.old_cents));
    fill(pitch, 50, 60, test::cents_hz(k.low_cents));
    std::vector<float> rms(120, 0.5f);
    fill(rms, 50, 60, 0.5f * std::pow(10.0f, k.low_db / 20.0f));
    const PitchTrack t = test::make_track(pitch, rms);
    std::vector<Note> notes{note_at(0, 50, static_cast<float>(k.old_cents)),
                            note_at(50, 120, 6700.0f)};
    OnsetPlacementConfig c;
    c.place_ends = false;
    place_note_onsets(notes, t, 440.0, c);
    EXPECT_EQ(notes[1].analysed.onset,
              k.onset_frame ? std::optional<std::int64_t>(*k.onset_frame * 480) : std::nullopt);
  }
}

TEST(OnsetPlacement, LevelOnsetMovesIntoTheAttack) {
  // A note voiced from its start at frame 10 (10 ms frames). Its level
  // before the swell decides how far its onset moves: halfway to where the
  // level comes within 10 dB of the peak of its first 30 frames, or to a
  // rise of at least 6 dB from one frame to the next on the way.
  struct Case {
    const char* name;
    std::vector<float> db;  // level per frame from frame 10, its first value before; 0 dB after
    std::optional<std::int64_t> onset_frame;
  };
  std::vector<float> swell;  // -30 dB rising 3 dB a frame: -10 dB is passed at frame 17
  for (int i = 0; i < 10; ++i) swell.push_back(-30.0f + 3.0f * static_cast<float>(i));
  const Case cases[] = {
      {"a swell of 3 dB a frame: halfway from frame 10 to 17", swell, 13},
      {"a step of 30 dB at frame 16: the step itself", {-30, -30, -30, -30, -30, -30}, 16},
      {"a step of 5 dB a frame is a swell", {-20, -15, -10, -5}, 11},
      {"already within 10 dB of the peak at the start", {-9, -6, -3}, std::nullopt},
      {"the peak comes after the first 30 frames", std::vector<float>(31, -20.0f), std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch(100, kUnvoiced);
    fill(pitch, 10, 100, test::cents_hz(6000.0));
    std::vector<float> rms(100, 1.0f);
    fill(rms, 0, 10, std::pow(10.0f, k.db[0] / 20.0f));
    for (std::size_t i = 0; i < k.db.size(); ++i) rms[10 + i] = std::pow(10.0f, k.db[i] / 20.0f);
    const PitchTrack t = test::make_track(pitch, rms);
    std::vector<Note> notes{note_at(10, 100, 6000.0f)};
    OnsetPlacementConfig c;
    c.place_ends = false;
    place_note_onsets(notes, t, 440.0, c);
    EXPECT_EQ(notes[0].analysed.onset,
              k.onset_frame ? std::optional<std::int64_t>(*k.onset_frame * 480) : std::nullopt);
  }
}

TEST(OnsetPlacement, LoudStartBeforeTheTrackedPitchMovesTheOnsetBack) {
  // Unvoiced up to frame 10, so the voiced-run rule puts the onset there;
  // 0 dB from `loud_from` on. Where the level is already that loud, the
  // onset moves back over the frames within 6 dB of it, at most 5 frames
  // (50 ms) and not before the span.
  struct Case {
    const char* name;
    std::int64_t note_start;
    std::size_t loud_from;
    float before_db;  // the level before `loud_from`
    bool sibilant;
    std::optional<std::int64_t> onset_frame;
  };
  const Case cases[] = {
      {"loud three frames before the tracked pitch", 5, 7, -30.0f, false, 7},
      {"loud before: back by 50 ms at most", 0, 0, 0.0f, false, 5},
      {"loud back to the span's start: the onset is unset", 7, 0, 0.0f, false, std::nullopt},
      {"the frames before are 8 dB down: the voiced start stays", 5, 10, -8.0f, false, 10},
      {"a note with a sibilant keeps the voiced start", 5, 7, -30.0f, true, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch(100, kUnvoiced);
    fill(pitch, 10, 100, test::cents_hz(6000.0));
    std::vector<float> rms(100, 1.0f);
    fill(rms, 0, k.loud_from, std::pow(10.0f, k.before_db / 20.0f));
    const PitchTrack t = test::make_track(pitch, rms);
    std::vector<Note> notes{note_at(k.note_start, 100, 6000.0f)};
    if (k.sibilant) notes[0].analysed.sibilants.push_back(SampleSpan{k.note_start * 480, 9 * 480});
    OnsetPlacementConfig c;
    c.place_ends = false;
    place_note_onsets(notes, t, 440.0, c);
    EXPECT_EQ(notes[0].analysed.onset,
              k.onset_frame ? std::optional<std::int64_t>(*k.onset_frame * 480) : std::nullopt);
  }

  // A legato step with the level flat across it: the step rule's onset
  // (frame 57) moves back 50 ms.
  std::vector<float> glide(120);
  for (std::size_t i = 0; i < 120; ++i)
    glide[i] = test::cents_hz(i < 50 ? 6000.0 : std::min(6200.0, 6000.0 + 20.0 * (i - 49)));
  const PitchTrack t = test::make_track(glide, std::vector<float>(120, 0.5f));
  std::vector<Note> notes{note_at(0, 50, 6000.0f), note_at(50, 120, 6200.0f)};
  OnsetPlacementConfig c;
  c.place_ends = false;
  place_note_onsets(notes, t, 440.0, c);
  EXPECT_EQ(notes[1].analysed.onset, 52 * 480);
  EXPECT_EQ(notes[0].analysed.offset, 52 * 480);

  // An onset the segmentation already placed (a repeat heard as it swells)
  // is no onset of the pitch rules: a level flat around it does not move it.
  const PitchTrack voiced = test::make_track(std::vector<float>(100, test::cents_hz(6000.0)),
                                             std::vector<float>(100, 1.0f));
  std::vector<Note> heard{note_at(0, 100, 6000.0f)};
  heard[0].analysed.onset = 20 * 480;
  place_note_onsets(heard, voiced, 440.0, c);
  EXPECT_EQ(heard[0].analysed.onset, 20 * 480);
}

TEST(OnsetPlacement, ARepeatOutOfADeepDipIsHeardAThirdOfTheWayUp) {
  // A note at level 0 dB to frame 40 falls to the dip's bottom at frame 50
  // and the next note (from frame 52) swells out of it by 0.45 dB a frame to
  // 0 dB. The level rule puts its onset halfway to its 10 dB point; out of
  // a dip 15 dB or deeper, at the pitch before, the onset moves on to where
  // the level has come a third of the way from the dip to the peak of the
  // note's first 0.3 s.
  struct Case {
    const char* name;
    float dip_db;
    float second_cents;
    std::int64_t onset_frame;
  };
  const Case cases[] = {
      {"a repeat out of a 20 dB dip", -20.0f, 6000.0f, 62},
      {"a repeat out of a 12 dB dip: the level rule's onset", -12.0f, 6000.0f, 53},
      {"another pitch out of a 20 dB dip: the level rule's onset", -20.0f, 6700.0f, 55},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch(150, test::cents_hz(6000.0));
    fill(pitch, 52, 150, test::cents_hz(k.second_cents));
    std::vector<float> rms(150, 1.0f);
    for (std::size_t f = 40; f < 150; ++f) {
      const float db = f <= 50 ? k.dip_db * static_cast<float>(f - 40) / 10.0f
                               : std::min(0.0f, k.dip_db + 0.45f * static_cast<float>(f - 50));
      rms[f] = std::pow(10.0f, db / 20.0f);
    }
    const PitchTrack t = test::make_track(pitch, rms);
    std::vector<Note> notes{note_at(0, 52, 6000.0f), note_at(52, 150, k.second_cents)};
    OnsetPlacementConfig c;
    c.place_ends = false;
    place_note_onsets(notes, t, 440.0, c);
    EXPECT_EQ(notes[1].analysed.onset, k.onset_frame * 480);
  }
}

TEST(OnsetPlacement, AStepHeardAfterTheOldNotesReleaseMovesHalfwayToItsLow) {
  // A note at 6000 cents and 0 dB fades by 0.5 dB a frame from frame 70 to
  // -5 dB at the step (frame 80, to 6700 cents), on to `low_db` at frame 86,
  // and the new note swells out of that low by 2 dB a frame from frame
  // `swell_from` to `peak_db`: the level at the step is the old note's
  // release, and the new note is heard halfway down to the low. Each case
  // takes one of the rule's conditions away.
  struct Case {
    const char* name;
    float low_db;
    float peak_db;
    std::int64_t swell_from;
    std::int64_t second_end;
    bool lower_before;  // frames 74-77 at -12 dB: something struck before the step
    bool bump;          // the level up 3 dB at frame 83: no steady release
    bool track_low;     // the track an octave under the new note over frames 80-84
    std::int64_t onset_frame;
  };
  const Case cases[] = {
      {"the release falls 5 dB under the step", -10.0f, 0.0f, 86, 200, false, false, false, 83},
      {"a dip of 2 dB", -7.0f, 0.0f, 86, 200, false, false, false, 80},
      {"a swell of 5.5 dB only", -10.0f, -4.5f, 86, 200, false, false, false, 80},
      {"a swell short of the onset's level: a quiet new note", -13.0f, -6.0f, 86, 200, false, false,
       false, 80},
      {"the swell only in the note's last 0.1 s: the next attack", -10.0f, 0.0f, 112, 122, false,
       false, false, 80},
      {"a lower level before the step", -10.0f, 0.0f, 86, 200, true, false, false, 80},
      {"the level rising on the way", -10.0f, 0.0f, 86, 200, false, true, false, 80},
      {"the track an octave low on the way", -10.0f, 0.0f, 86, 200, false, false, true, 80},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch(200, test::cents_hz(6000.0));
    fill(pitch, 80, 200, test::cents_hz(6700.0));
    if (k.track_low) fill(pitch, 80, 85, test::cents_hz(5500.0));
    std::vector<float> rms(200, 1.0f);
    for (std::int64_t f = 70; f < 200; ++f) {
      const auto x = static_cast<float>(f);
      float db = f <= 80   ? -0.5f * (x - 70.0f)
                 : f <= 86 ? -5.0f + (k.low_db + 5.0f) * (x - 80.0f) / 6.0f
                           : k.low_db;
      if (f > k.swell_from)
        db = std::min(k.peak_db, k.low_db + 2.0f * static_cast<float>(f - k.swell_from));
      if (k.lower_before && f >= 74 && f <= 77) db = -12.0f;
      if (k.bump && f == 83) db += 3.0f;
      rms[static_cast<std::size_t>(f)] = std::pow(10.0f, db / 20.0f);
    }
    const PitchTrack t = test::make_track(pitch, rms);
    std::vector<Note> notes{note_at(0, 80, 6000.0f), note_at(80, k.second_end, 6700.0f)};
    OnsetPlacementConfig c;
    c.place_ends = false;
    place_note_onsets(notes, t, 440.0, c);
    EXPECT_EQ(notes[1].analysed.onset.value_or(notes[1].span.start), k.onset_frame * 480);
  }
}

TEST(OnsetPlacement, AStepStartingInItsOwnUnvoicedBowNoiseIsHeardBeforeItsTrack) {
  // A note at 6000 cents and +6 dB, its track ending at frame `gap_from`;
  // unvoiced frames at `early_db` up to frame `dip_from` and at `late_db` up
  // to frame 74, where the track takes the new note (a step down to 4800
  // cents, 0 dB), which begins at frame `second_start` inside that stretch.
  // Where the stretch's level is already the new note's (within 10 dB of its
  // peak, none above it, half of it within 6 dB) the note is heard up to
  // 50 ms before its track resumes, and at its start when that is later. The
  // voiced-run rule alone would move it to frame 74, and the loud-start rule
  // walks back only over the frames within 6 dB of the peak, which the
  // `late_db` frames end.
  struct Case {
    const char* name;
    std::int64_t gap_from;
    float early_db;
    std::int64_t dip_from;
    float late_db;
    float second_centre;
    std::int64_t first_end;
    std::int64_t second_start;
    std::int64_t onset_frame;
  };
  const Case cases[] = {
      {"bow noise 4 dB under the new note, dipping to 8 dB", 50, -4.0f, 70, -8.0f, 4800.0f, 62, 62,
       69},
      {"the note beginning 30 ms before its track", 50, -4.0f, 73, -6.5f, 4800.0f, 71, 71, 71},
      {"bow noise mostly 8 dB under the new note", 50, -4.0f, 66, -8.0f, 4800.0f, 62, 62, 74},
      {"bow noise dipping 12 dB under the new note", 50, -4.0f, 70, -12.0f, 4800.0f, 62, 62, 74},
      {"the old note's release above the new note", 50, 2.0f, 70, -8.0f, 4800.0f, 62, 62, 74},
      {"an unvoiced stretch longer than 0.3 s", 40, -4.0f, 70, -8.0f, 4800.0f, 62, 62, 74},
      {"no step: a note at the old pitch", 50, -4.0f, 70, -8.0f, 6000.0f, 62, 62, 74},
      {"a note that does not touch the one before", 50, -4.0f, 70, -8.0f, 4800.0f, 60, 62, 74},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch(200, test::cents_hz(6000.0));
    fill(pitch, k.gap_from, 74, kUnvoiced);
    fill(pitch, 74, 200, test::cents_hz(k.second_centre));
    std::vector<float> rms(200, std::pow(10.0f, 6.0f / 20.0f));
    fill(rms, k.gap_from, k.dip_from, std::pow(10.0f, k.early_db / 20.0f));
    fill(rms, k.dip_from, 74, std::pow(10.0f, k.late_db / 20.0f));
    fill(rms, 74, 200, 1.0f);
    const PitchTrack t = test::make_track(pitch, rms);
    std::vector<Note> notes{note_at(0, k.first_end, 6000.0f),
                            note_at(k.second_start, 200, k.second_centre)};
    OnsetPlacementConfig c;
    c.place_ends = false;
    place_note_onsets(notes, t, 440.0, c);
    EXPECT_EQ(notes[1].analysed.onset.value_or(notes[1].span.start), k.onset_frame * 480);
  }
}

TEST(OnsetPlacement, EndRuleFollowsTheLastVoicedFrame) {
  // Voiced up to frame 80 of a note ending at 100: offset 20 ms after it.
  std::vector<float> pitch(100, test::cents_hz(6000.0));
  fill(pitch, 80, 100, kUnvoiced);
  const PitchTrack t = test::make_track(pitch, std::vector<float>(100, 0.5f));
  std::vector<Note> notes{note_at(0, 100, 6000.0f)};
  place_note_onsets(notes, t, 440.0, OnsetPlacementConfig{});
  EXPECT_EQ(notes[0].analysed.offset, 80 * 480 + 960);

  // Voiced to its end frame: the offset stays unset.
  const PitchTrack full = test::make_track(std::vector<float>(100, test::cents_hz(6000.0)),
                                           std::vector<float>(100, 0.5f));
  std::vector<Note> held{note_at(0, 100, 6000.0f)};
  place_note_onsets(held, full, 440.0, OnsetPlacementConfig{});
  EXPECT_FALSE(held[0].analysed.offset.has_value());
}

TEST(OnsetPlacement, ImplausibleNotesAndSwitchedOffRulesChangeNothing) {
  std::vector<float> pitch(100, test::cents_hz(6000.0));
  fill(pitch, 0, 20, kUnvoiced);
  fill(pitch, 80, 100, kUnvoiced);
  const PitchTrack t = test::make_track(pitch, std::vector<float>(100, 0.5f));
  std::vector<Note> notes{note_at(0, 100, 6000.0f)};
  notes[0].analysed.plausibility = 0.0f;
  place_note_onsets(notes, t, 440.0, OnsetPlacementConfig{});
  EXPECT_FALSE(notes[0].analysed.onset || notes[0].analysed.offset);
  notes[0].analysed.plausibility = 1.0f;
  OnsetPlacementConfig off;
  off.place_onsets = false;
  off.place_ends = false;
  place_note_onsets(notes, t, 440.0, off);
  EXPECT_FALSE(notes[0].analysed.onset || notes[0].analysed.offset);
}

}  // namespace
}  // namespace nv
