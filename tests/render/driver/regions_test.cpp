#include "render/driver/regions.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "render/driver/render_fixtures.hpp"

namespace nv::render {
namespace {

using test::kRate;

Note plain_note(std::int64_t s, std::int64_t e) {
  Note n;
  n.span = {s, e};
  return n;
}

std::vector<SampleSpan> spans_of(const std::vector<Note>& notes, float formant_cents = 0.0f) {
  return edited_note_spans(notes, TimeMap{}, formant_cents, 10 * kRate, kRate, PitchConfig{});
}

TEST(Regions, EditedNoteSpans) {
  // Gain, mute and fades alone need no render.
  std::vector<Note> notes{plain_note(0, kRate), plain_note(kRate, 2 * kRate)};
  notes[0].edits.gain_db = -3.0f;
  notes[0].edits.muted = true;
  notes[1].edits.fade_in = Fade{0.5f, 0.0f};
  EXPECT_TRUE(spans_of(notes).empty());
  // A track formant shift renders every active note, not the inactive ones.
  notes[1].kind = NoteKind::potential;
  EXPECT_EQ(spans_of(notes, 50.0f), (std::vector<SampleSpan>{{0, kRate}}));

  // An edited note between unedited neighbours takes the transitions into
  // them: the last 0.08 s before and the first 0.06 s after.
  std::vector<Note> three{plain_note(0, kRate), plain_note(kRate, 2 * kRate),
                          plain_note(2 * kRate, 3 * kRate)};
  three[1].edits.pitch_offset_cents = 100.0f;
  EXPECT_EQ(spans_of(three), (std::vector<SampleSpan>{{kRate - 3840, 2 * kRate + 2880}}));

  // A gap of 0.3 s glides into the next note for 0.22 s; a gap of 0.6 s does not.
  std::vector<Note> gap{plain_note(0, kRate), plain_note(kRate + 14400, 3 * kRate)};
  gap[0].edits.pitch_offset_cents = 100.0f;
  EXPECT_EQ(spans_of(gap), (std::vector<SampleSpan>{{0, kRate + 14400 + 10560}}));
  gap[1].span.start = kRate + 28800;
  EXPECT_EQ(spans_of(gap), (std::vector<SampleSpan>{{0, kRate}}));

  // Touching edited notes merge, and nothing leaves [0, output length].
  std::vector<Note> touching{plain_note(-100, kRate), plain_note(kRate, 20 * kRate)};
  touching[0].edits.pitch_offset_cents = 10.0f;
  touching[1].edits.pitch_offset_cents = -10.0f;
  EXPECT_EQ(spans_of(touching), (std::vector<SampleSpan>{{0, 10 * kRate}}));
}

TEST(Regions, EngineChoice) {
  struct Case {
    const char* name;
    float shift;
    std::function<void(RenderConfig&, AlgorithmParams&)> set;
    RenderEngine expected;
  };
  const std::vector<Case> cases{
      {"below the bypass", 1.0f, [](RenderConfig&, AlgorithmParams&) {}, RenderEngine::psola},
      {"small shift", 50.0f, [](RenderConfig&, AlgorithmParams&) {}, RenderEngine::resample},
      {"large shift", 75.0f, [](RenderConfig&, AlgorithmParams&) {}, RenderEngine::harmonic},
      {"no small-shift engine", 50.0f,
       [](RenderConfig& c, AlgorithmParams&) { c.small_shift.engine.reset(); },
       RenderEngine::harmonic},
      {"explicit engine", 50.0f,
       [](RenderConfig&, AlgorithmParams& p) { p.engine = RenderEngine::psola; },
       RenderEngine::psola},
      {"large shift to PSOLA", 300.0f,
       [](RenderConfig& c, AlgorithmParams&) { c.regions.psola_from_cents = 200.0; },
       RenderEngine::psola},
      {"complex material", 300.0f,
       [](RenderConfig&, AlgorithmParams& p) { p.playback_type = PlaybackType::complex; },
       RenderEngine::psola},
  };
  AudioBuffer audio;
  audio.sample_rate = kRate;
  audio.channels.assign(1, std::vector<float>(kRate, 0.0f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderConfig config = default_render_config();
    RenderInput input;
    input.audio = &audio;
    c.set(config, input.params);
    RenderCurves curves;
    curves.pitch_cents.assign(10, c.shift);
    curves.formant_cents.assign(10, 0.0f);
    EXPECT_EQ(choose_region_engine(input, curves, 0, kRate, config), c.expected);
  }
}

TEST(Regions, EdgeFades) {
  AudioBuffer audio = test::make_tone(1.0, [](double) { return 0.0; });
  const DetectionData d = test::make_detection(audio, [](double) { return 0.0; });
  const VoicingProbe probe{&d, {}};
  RenderConfig c = default_render_config();
  EXPECT_EQ(region_edge_fade(audio, probe, 1000.0, true, 10000, c, false), (EdgeFade{0, 144}));
  EXPECT_EQ(region_edge_fade(audio, probe, 1000.0, false, 200, c, false), (EdgeFade{0, 100}));
  c.regions.no_fade_at_file_edges = true;
  EXPECT_EQ(region_edge_fade(audio, probe, 0.0, true, 10000, c, false), (EdgeFade{0, 0}));
  EXPECT_DOUBLE_EQ(mean_square(audio.channels[0], 5, 5), 0.0);
  EXPECT_DOUBLE_EQ(mean_square(audio.channels[0], -100, -10), 0.0);
}

TEST(Regions, SegmentationSplitsAtLongUnvoicedGaps) {
  // Voiced, 0.1 s of silence, voiced.
  auto f0 = [](double t) { return t < 0.4 || t > 0.5 ? 220.0 : 0.0; };
  AudioBuffer audio = test::make_tone(1.0, f0);
  const DetectionData d = test::make_detection(audio, f0);
  const VoicingProbe probe{&d, {}};
  RenderInput input;
  input.audio = &audio;
  input.analysis = &d;
  RenderConfig c = default_render_config();
  const SampleSpan whole{0, kRate};
  c.regions.split_at_unvoiced_seconds = 0.05;
  const auto parts = segment_regions(std::span(&whole, 1), input, probe, c);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_GT(parts[0].end, static_cast<std::int64_t>(0.4 * kRate));
  EXPECT_LT(parts[0].end, static_cast<std::int64_t>(0.5 * kRate));
  EXPECT_EQ(parts[1].start, parts[0].end);
  c.regions.split_at_unvoiced_seconds = 0.2;  // the gap is too short
  EXPECT_EQ(segment_regions(std::span(&whole, 1), input, probe, c).size(), 1u);
}

// The split goes to the centre of the quietest 5 ms window of the unvoiced
// run, on the run's 1 ms grid: the window may end on the run's end, and of
// equally quiet windows the first wins.
TEST(Regions, SplitAtTheFirstQuietestWindowOfTheRun) {
  // Frames of 256 samples, voiced up to frame 9 and from frame 30: the run is
  // 2448 .. 7584 on the grid, its windows centred from 2568 to 7464.
  DetectionData d;
  d.hop = 256;
  d.sample_rate = kRate;
  d.pitch.assign(60, 220.0f);
  for (std::size_t k = 10; k < 30; ++k) d.pitch[k] = std::numeric_limits<float>::quiet_NaN();
  const VoicingProbe probe{&d, {}};
  // With a minimum drop, the window must lie that far below the 50 ms before
  // the run and the 50 ms after it, each side on its own.
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> silent;  // sample ranges of a loud buffer
    double drop_db;
    std::optional<std::int64_t> split;
    double run_seconds = 0.05;  // the shortest run that splits
  };
  const Case cases[] = {
      {"a silent window ending on the run's end", {{7344, 7584}}, 0.0, 7464},
      {"two silent stretches: the first window of the first",
       {{3000, 3400}, {5000, 5400}},
       0.0,
       3144},
      {"a drop on both sides", {{7344, 7584}}, 6.0, 7464},
      {"silence before the run: no drop there", {{0, 2448}, {7344, 7584}}, 6.0, std::nullopt},
      {"silence after the run: no drop there", {{7344, 9984}}, 6.0, std::nullopt},
      {"a run of exactly the shortest length (5136)", {{7344, 7584}}, 0.0, 7464, 0.10701},
      {"a run one sample shorter than that", {{7344, 7584}}, 0.0, std::nullopt, 0.10703},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AudioBuffer audio;
    audio.sample_rate = kRate;
    audio.channels.assign(1, std::vector<float>(15000, 0.5f));
    for (auto [from, to] : k.silent)
      std::fill(audio.channels[0].begin() + from, audio.channels[0].begin() + to, 0.0f);
    RenderInput input;
    input.audio = &audio;
    input.analysis = &d;
    RenderConfig c = default_render_config();
    c.regions.split_at_unvoiced_seconds = k.run_seconds;
    c.regions.split_engine_change_only = false;
    c.regions.split_min_drop_db = k.drop_db;
    const SampleSpan whole{0, 15000};
    const auto parts = segment_regions(std::span(&whole, 1), input, probe, c);
    ASSERT_EQ(parts.size(), k.split ? 2u : 1u);
    if (!k.split) continue;
    EXPECT_EQ(parts[0].end, *k.split);
    EXPECT_EQ(parts[1].start, *k.split);
  }
}

}  // namespace
}  // namespace nv::render
