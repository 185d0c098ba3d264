#include "analysis/notes/onset_place.hpp"

#include <gtest/gtest.h>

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
      {"the run starting one frame past the search", {{21, 100}}, 100, std::nullopt},
      {"the run begins at the note's end frame: no onset", {{15, 100}}, 15, std::nullopt},
      {"the run begins one frame before the note's end frame", {{14, 100}}, 15, 14 * 480},
      {"a run of exactly two frames", {{8, 10}, {16, 100}}, 100, 8 * 480},
      {"a single voiced frame is passed over", {{8, 9}, {16, 100}}, 100, 16 * 480},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch(100, kUnvoiced);
    for (auto [from, to] : k.voiced) fill(pitch, from, to, test::cents_hz(6000.0));
    const PitchTrack t = test::make_track(pitch, std::vector<float>(100, 0.5f));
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
    const PitchTrack t = test::make_track(k.hz, std::vector<float>(120, 0.5f));
    std::vector<Note> notes{note_at(0, 50, k.prev_centre), note_at(50, 120, k.centre)};
    OnsetPlacementConfig c;
    c.place_ends = false;
    place_note_onsets(notes, t, 440.0, c);
    EXPECT_EQ(notes[1].analysed.onset, k.onset_frame * 480);
    // The earlier note hands over: its offset is the later note's onset.
    EXPECT_EQ(notes[0].analysed.offset, k.onset_frame * 480);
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
