#include "analysis/notes/onset_place.hpp"

#include <gtest/gtest.h>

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
  // Frames 0-19 unvoiced (a consonant), voiced from 20 to 100.
  std::vector<float> pitch(100, test::cents_hz(6000.0));
  fill(pitch, 0, 20, kUnvoiced);
  const PitchTrack t = test::make_track(pitch, std::vector<float>(100, 0.5f));
  std::vector<Note> notes{note_at(0, 100, 6000.0f)};
  place_note_onsets(notes, t, 440.0, OnsetPlacementConfig{});
  EXPECT_EQ(notes[0].analysed.onset, 20 * 480);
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
  // 6000 cents up to frame 50, then a glide of 20 cents per frame to 6200.
  std::vector<float> pitch(120);
  for (std::size_t i = 0; i < 120; ++i) {
    const double c = i < 50 ? 6000.0 : std::min(6200.0, 6000.0 + 20.0 * (i - 49));
    pitch[i] = test::cents_hz(c);
  }
  const PitchTrack t = test::make_track(pitch, std::vector<float>(120, 0.5f));
  std::vector<Note> notes{note_at(0, 50, 6000.0f), note_at(50, 120, 6200.0f)};
  OnsetPlacementConfig c;
  c.place_ends = false;
  place_note_onsets(notes, t, 440.0, c);
  // 6150 cents (share 0.75) is first reached at frame 57 (6160).
  EXPECT_EQ(notes[1].analysed.onset, 57 * 480);
  // The earlier note hands over: its offset is the later note's onset.
  EXPECT_EQ(notes[0].analysed.offset, 57 * 480);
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
