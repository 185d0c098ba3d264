#include "commands/runtime/note_naming.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "commands/command_fixture.hpp"
#include "model/document/detection_data.hpp"

namespace nv {
namespace {

using test::add_source;

constexpr std::int64_t kSecond = 48000;

Note& note_of(ProjectState& st, std::uint64_t id) {
  for (Source& s : st.document.sources)
    for (Note& n : s.notes)
      if (n.id == id) return n;
  throw std::logic_error("no such note");
}

// Eight notes 30 cents sharp (C major degrees) with detection data, so the
// source's tuning offset is +30 cents.
std::uint32_t sharp_source(ProjectState& st) {
  const float degrees[] = {0, 2, 4, 5, 7, 9, 11, 12};
  std::vector<test::NoteSpec> specs;
  for (std::uint64_t i = 0; i < 8; ++i)
    specs.push_back({i + 1, static_cast<std::int64_t>(i) * kSecond,
                     static_cast<std::int64_t>(i + 1) * kSecond, 6030.0f + 100.0f * degrees[i]});
  const std::uint32_t id = add_source(st, specs);
  Source& s = st.document.sources.back();
  for (Note& n : s.notes) n.analysed.energy = 1.0f;
  s.detection = std::make_shared<DetectionData>();
  s.detection->sample_rate = 48000;
  s.detection->hop = 240;
  return id;
}

TEST(CalledSemitones, ActiveNotesOnly) {
  ProjectState st;
  add_source(st, {{1, 0, kSecond, 6000},
                  {2, kSecond, 2 * kSecond, 6200},
                  {3, 2 * kSecond, 3 * kSecond, 6400},
                  {4, 3 * kSecond, 4 * kSecond, 6500}});
  note_of(st, 2).edits.muted = true;
  note_of(st, 3).edits.assignment.activated = false;
  note_of(st, 4).kind = NoteKind::potential;
  Note potential_on = note_of(st, 4);
  potential_on.id = 5;
  potential_on.edits.assignment.activated = true;
  st.document.sources[0].notes.push_back(potential_on);

  const CalledSemitones called = called_semitones(st);
  EXPECT_EQ(called.count(2), 0u);
  EXPECT_EQ(called.count(3), 0u);
  EXPECT_EQ(called.count(4), 0u);
  EXPECT_EQ(called.at(1), 60);
  EXPECT_EQ(called.at(5), 65);
}

TEST(CalledSemitones, TheSourcesTuningDecidesTheName) {
  ProjectState st;
  const std::uint32_t id = sharp_source(st);
  // A note 75 cents above C4: plain rounding calls it C#4, but against the
  // source's +30 cents it lies less than half a semitone above C.
  note_of(st, 1).analysed.centre_cents = 6075.0f;
  const CalledSemitones by_source = source_called_semitones(st, id);
  EXPECT_EQ(by_source.at(1), 60);
  EXPECT_EQ(by_source.at(8), 72);
  EXPECT_TRUE(source_called_semitones(st, 99).empty());
  // The tuning settings are the effective detection settings': asking for
  // more notes than the source has leaves it without an offset.
  st.detect.tuning.min_notes = 9;
  EXPECT_EQ(source_called_semitones(st, id).at(1), 61);
  st.detect.tuning = TuningOffsetConfig{};

  const auto rows = source_tuning_offset_rows(st, TuningOffsetConfig{});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0].cents_440, 30.0, 1.0);
  EXPECT_NEAR(rows[0].naming_offset, rows[0].cents_440, 1e-9);
  EXPECT_EQ(rows[0].notes_used, 8u);

  // Offset naming: an edit of +200 cents is called two semitones up.
  st.document.prefs.pitch_naming = PitchNaming::offset;
  note_of(st, 3).edits.pitch_offset_cents = 200.0f;
  const CalledSemitones offset = called_semitones(st);
  EXPECT_EQ(offset.at(3), by_source.at(3) + 2);
  EXPECT_EQ(offset.at(2), by_source.at(2));
}

TEST(CalledSemitones, TheNamingBandIsTheEffectiveDetectionSettings) {
  // Half way between C4 and C#4 in a C major passage: inside the default
  // ambiguity band the passage's set calls it C; with a band that leaves the
  // midpoint out, plain rounding calls it C#.
  ProjectState st;
  sharp_source(st);
  note_of(st, 1).analysed.centre_cents = 6050.0f;
  EXPECT_EQ(called_semitones(st).at(1), 60);
  st.detect.naming.band_low_cents = 60.0;
  st.detect.naming.band_high_cents = 70.0;
  EXPECT_EQ(called_semitones(st).at(1), 61);
}

TEST(CalledSemitones, ReadNotesShowsTheCalledName) {
  ProjectState st;
  sharp_source(st);
  note_of(st, 1).analysed.centre_cents = 6075.0f;
  // The default naming ignores the source's tuning: 75 cents sharp is C#4.
  auto rows = test::run(st, "edit.read_notes", R"({"select": "ids:1"})");
  ASSERT_TRUE(rows.has_value()) << test::error_text(rows);
  EXPECT_EQ((*rows)[0].at("name"), "C#4");
  // Naming by the source's offset (+30 cents) calls it C4.
  st.document.prefs.pitch_naming = PitchNaming::offset;
  rows = test::run(st, "edit.read_notes", R"({"select": "ids:1"})");
  ASSERT_TRUE(rows.has_value()) << test::error_text(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].at("name"), "C4");
}

TEST(CalledSemitones, SourceWithoutDetectionDataHasNoOffset) {
  ProjectState st;
  const std::uint32_t id = add_source(st, {{1, 0, kSecond, 6070}});
  EXPECT_EQ(source_called_semitones(st, id).at(1), 61);
  EXPECT_TRUE(source_tuning_offset_rows(st, TuningOffsetConfig{}).empty());
}

TEST(NoteSequences, PitchWalks) {
  ProjectState st;
  add_source(st,
             {{1, 0, 100, 4300}, {2, 100, 200, 6700}, {3, 200, 300, 6800}, {4, 300, 400, 7900}});
  note_of(st, 3).analysed.centre_cents = std::numeric_limits<float>::quiet_NaN();
  const std::int32_t c4[] = {60};
  auto collect = [&](auto member) {
    NoteSequence seq(st.document);
    std::vector<std::uint64_t> ids;
    while (auto id = member(seq)) ids.push_back(*id);
    return ids;
  };
  EXPECT_EQ(collect([&](NoteSequence& s) { return s.next_note_fifth_pitch_class(c4); }),
            (std::vector<std::uint64_t>{1, 2, 4}));
  // A NaN centre counts as pitch 0, pitch class C.
  EXPECT_EQ(collect([&](NoteSequence& s) { return s.next_note_same_pitch_class(c4); }),
            (std::vector<std::uint64_t>{3}));
  const std::int32_t g4[] = {67};
  EXPECT_EQ(collect([&](NoteSequence& s) { return s.next_note_same_pitch(g4); }),
            (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(collect([&](NoteSequence& s) {
              return s.next_hidden_note({150, 250}, 6740.0f);
            }),
            (std::vector<std::uint64_t>{2}));
}

TEST(NoteSequences, SameBeatAcrossBars) {
  ProjectState st;
  // 120 bpm at 48 kHz: a quarter note is 24000 samples.
  st.document.tempo = tempo_map_constant(120.0, 48000);
  add_source(st, {{1, 24000 * 5, 24000 * 6, 6000},
                  {2, 24000 * 9 + static_cast<std::int64_t>(0.124 * 24000), 24000 * 10, 6000},
                  {3, 24000 * 13 + static_cast<std::int64_t>(0.126 * 24000), 24000 * 14, 6000}});
  const double second_beat[] = {1.0};
  NoteSequence seq(st.document);
  std::vector<std::uint64_t> ids;
  while (auto id = seq.next_note_same_beat(second_beat)) ids.push_back(*id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
}

TEST(NoteSequences, ExportRowsAndKeyAlternatives) {
  ProjectState st;
  add_source(st, {{1, 48000, 96000, 6900}, {2, 96000, 144000, 7000}}, 48000);
  note_of(st, 2).edits.muted = true;
  note_of(st, 1).analysed.sibilants = {{48000, 52800}};
  NoteSequence seq(st.document);
  const auto row = seq.next_exported_note_json({{1, 69}});
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->start, 2.0);  // the clip starts one second into the timeline
  EXPECT_EQ(row->midi, 69.0f);
  EXPECT_EQ(row->name, 69);
  EXPECT_FALSE(seq.next_exported_note_json({}).has_value());
  auto value = json::write_value(*row);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->dump(),
            R"({"end":3.0,"id":1,"midi":69.0,"name":69,"offset":3.0,"onset":2.0,"pitched":true,)"
            R"("sibilants":[[2.0,2.1]],"source":1,"start":2.0})");

  const std::pair<std::uint8_t, KeyMode> alternatives[] = {
      {9, KeyMode::minor}, {0, KeyMode::major}, {0, KeyMode::minor}};
  const auto keys = key_alternative_rows(alternatives, 0, KeyMode::major);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(json::write_value(keys[1])->dump(), R"({"mode":"minor","tonic":0})");
}

}  // namespace
}  // namespace nv
