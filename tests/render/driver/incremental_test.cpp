/*
 * Checks the incremental render against render_source, which renders the same input in full and
 * serves as the reference throughout. A synthetic phrase with well separated notes is rendered
 * once without a previous result, then edited and rendered again with the earlier result passed
 * in. The counters, flags and changed spans of the new result show how much work was done, while
 * sample comparisons show that the shortcut altered nothing. Results are compared with exact float
 * equality, so a rounding difference between the two paths fails a test.
 */
#include "render/driver/incremental.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "math/analysis_pool.hpp"
#include "render/driver/render_fixtures.hpp"
#include "render/driver/render_source.hpp"

namespace nv::render {
namespace {

using test::kRate;

// Six notes of a steady tone (220 Hz, 20 Hz higher per note), 0.2 s each
// with 0.15 s of silence between them, so that every edited note makes a
// region of its own.
constexpr double kNoteSeconds = 0.2, kGapSeconds = 0.15;
constexpr double kPhraseSeconds = 0.1 + 6 * (kNoteSeconds + kGapSeconds);
// Folds t into one 0.35 s period and sounds only in [0.1, 0.3) of it. For t = 0.5 the period index
// is 1 and the rest is 0.15, which gives 240 Hz; for t = 0.4 the rest is 0.05, which gives 0,
// meaning silence. The test on t itself keeps negative times silent, since their rest can also
// fall inside the window.
double phrase_f0(double t) {
  const double period = kNoteSeconds + kGapSeconds;
  const double in = t - period * std::floor(t / period);
  return t >= 0.1 && in >= 0.1 && in < 0.1 + kNoteSeconds ? 220.0 + 20.0 * std::floor(t / period)
                                                          : 0.0;
}

struct Phrase {
  SharedSource shared;
  std::vector<Note> notes;
  // The audio and analysis pointers are raw and owned by shared, so the Phrase has to outlive the
  // input, and replacing shared.audio leaves an earlier input with the old address. The engine is
  // fixed to psola here; a test that wants another one overrides it on the returned value.
  RenderInput input() const {
    RenderInput in;
    in.notes = notes;
    in.audio = shared.audio.get();
    in.analysis = shared.analysis.get();
    in.params.engine = RenderEngine::psola;
    return in;
  }
};

Phrase make_phrase(std::size_t channels = 1) {
  Phrase p;
  auto audio =
      std::make_shared<AudioBuffer>(test::make_tone(kPhraseSeconds, phrase_f0, 6, channels));
  p.shared.analysis =
      std::make_shared<const DetectionData>(test::make_detection(*audio, phrase_f0));
  p.shared.audio = audio;
  for (int k = 0; k < 6; ++k) {
    // Must follow the same layout as phrase_f0, or the note spans would no longer sit on the
    // tones. For k = 2 the note starts at 0.1 + 2 x 0.35 = 0.8 s and has id 3, because ids count
    // from 1 while the tests index from 0.
    const double start = 0.1 + k * (kNoteSeconds + kGapSeconds);
    p.notes.push_back(
        test::make_note(static_cast<std::uint64_t>(k + 1), static_cast<std::int64_t>(start * kRate),
                        static_cast<std::int64_t>((start + kNoteSeconds) * kRate), phrase_f0));
    p.notes.back().analysed.plausibility = 1.0f;
  }
  return p;
}

// Every sample that differs between the two results lies in a changed span.
void expect_changes_covered(const AudioBuffer& before, const IncrementalRender& after) {
  const AudioBuffer& now = *after.audio;
  // The loop below indexes both buffers by the same channel number, so the counts must agree
  // first. A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(before.channels.size(), now.channels.size());
  for (std::size_t c = 0; c < now.channels.size(); ++c) {
    const auto& a = before.channels[c];
    const auto& b = now.channels[c];
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      // When the lengths differ, indexes beyond the shorter channel count as changed, so a longer
      // or shorter output must be listed too. The length checks come first and keep a[i] and b[i]
      // in range.
      const bool differs = i >= a.size() || i >= b.size() || a[i] != b[i];
      if (!differs) continue;
      const auto at = static_cast<std::int64_t>(i);
      const bool covered =
          std::any_of(after.changed.begin(), after.changed.end(),
                      [&](const SampleSpan& s) { return s.start <= at && at < s.end; });
      ASSERT_TRUE(covered) << "channel " << c << " sample " << i << " changed outside the list";
    }
  }
}

TEST(IncrementalRender, IdenticalCallsShareTheResult) {
  Phrase p = make_phrase();
  p.notes[2].edits.pitch_offset_cents = 300.0f;
  const RenderConfig config = default_render_config();
  const IncrementalRender first = render_incremental(p.input(), p.shared, config, 2.0, nullptr);
  EXPECT_TRUE(first.incremental);
  EXPECT_TRUE(first.fresh);
  EXPECT_EQ(first.rendered, 1u);
  EXPECT_EQ(first.audio->channels, render_source(p.input(), config).channels);
  const IncrementalRender again = render_incremental(p.input(), p.shared, config, 2.0, &first);
  // Compares the shared pointers, not the samples: the second call must hand back the very same
  // buffer. Accordingly no region is counted below, neither as rendered nor as reused.
  EXPECT_EQ(again.audio, first.audio);
  EXPECT_TRUE(again.changed.empty());
  EXPECT_EQ(again.rendered + again.reused, 0u);
  EXPECT_FALSE(again.fresh);
}

TEST(IncrementalRender, APitchEditRendersOnlyTheRegionsItTouches) {
  Phrase p = make_phrase();
  const RenderConfig config = default_render_config();
  p.notes[1].edits.pitch_offset_cents = 300.0f;
  p.notes[4].edits.pitch_offset_cents = -200.0f;
  const IncrementalRender first = render_incremental(p.input(), p.shared, config, 0.1, nullptr);
  ASSERT_EQ(first.regions.size(), 2u);
  // A deep copy, so that the later check on first.audio can tell whether the second render wrote
  // into the earlier buffer.
  const AudioBuffer before = *first.audio;

  p.notes[4].edits.pitch_offset_cents = 500.0f;
  const IncrementalRender next = render_incremental(p.input(), p.shared, config, 0.1, &first);
  EXPECT_FALSE(next.fresh);
  EXPECT_EQ(next.rendered, 1u);
  EXPECT_EQ(next.reused, 1u);
  ASSERT_EQ(next.changed.size(), 1u);
  // Regions are in time order, so index 1 belongs to note 4. The span of note 1, whose region was
  // reused, must not be listed.
  EXPECT_EQ(next.changed[0], next.output_regions[1]);
  EXPECT_EQ(next.audio->channels, render_source(p.input(), config).channels);
  expect_changes_covered(before, next);
  // The previous result, which the audio thread may still be playing, is
  // untouched and not shared with the new one.
  EXPECT_EQ(first.audio->channels, before.channels);
  EXPECT_NE(next.audio, first.audio);

  // A margin that reaches the neighbour makes its region count as touched.
  p.notes[4].edits.pitch_offset_cents = 400.0f;
  // Note 1 ends at 0.65 s and note 4 starts at 1.5 s. The 0.85 s between them lie outside a margin
  // of 0.1 but well inside 2.0, so the edit of note 4 now costs the region of note 1 its reuse.
  const IncrementalRender wide = render_incremental(p.input(), p.shared, config, 2.0, &next);
  EXPECT_EQ(wide.rendered, 2u);
  EXPECT_EQ(wide.reused, 0u);
}

TEST(IncrementalRender, AnEditThatMovesARegionRestoresItsOldSpan) {
  Phrase p = make_phrase();
  const RenderConfig config = default_render_config();
  p.notes[2].edits.pitch_offset_cents = 300.0f;
  const IncrementalRender first = render_incremental(p.input(), p.shared, config, 0.1, nullptr);
  p.notes[2].edits.pitch_offset_cents = 0.0f;  // unedited: the region goes away
  p.notes[3].edits.pitch_offset_cents = 300.0f;
  const IncrementalRender next = render_incremental(p.input(), p.shared, config, 0.1, &first);
  EXPECT_EQ(next.rendered, 1u);
  // The old region (restored to the source) and the new one are both named.
  auto named = [&](SampleSpan o) {
    // Asks for containment in a single changed span, not equality, so the test still holds if a
    // listed span is wider than the region.
    return std::any_of(next.changed.begin(), next.changed.end(),
                       [&](const SampleSpan& s) { return s.start <= o.start && o.end <= s.end; });
  };
  EXPECT_TRUE(named(first.output_regions[0]));
  EXPECT_TRUE(named(next.output_regions[0]));
  EXPECT_EQ(next.audio->channels, render_source(p.input(), config).channels);
  expect_changes_covered(*first.audio, next);
  // Back to no edit at all: the source itself.
  p.notes[3].edits.pitch_offset_cents = 0.0f;
  const IncrementalRender plain = render_incremental(p.input(), p.shared, config, 0.1, &next);
  EXPECT_EQ(plain.audio->channels, p.shared.audio->channels);
}

TEST(IncrementalRender, WhatForcesAFreshOrFullRender) {
  // Each case alters one thing between two renders of a phrase whose note 1 has a pitch edit. The
  // change may act on the phrase, on the input already built from it, or on the settings.
  struct Case {
    const char* name;
    std::function<void(Phrase&, RenderInput&, RenderConfig&)> change;
    bool incremental;   // false: a full render
    bool whole_output;  // the changed list is the whole output
  };
  const std::vector<Case> cases{
      {"a render setting", [](Phrase&, RenderInput&, RenderConfig& c) { c.psola.min_f0 = 60.0f; },
       true, false},
      {"the parameters",
       [](Phrase&, RenderInput& in, RenderConfig&) { in.params.transients_pct = 10; }, true, false},
      {"the track formant", [](Phrase&, RenderInput& in, RenderConfig&) { in.formant_cents = 50; },
       true, false},
      {"a new audio object with the same samples",
       [](Phrase& p, RenderInput&, RenderConfig&) {
         p.shared.audio = std::make_shared<const AudioBuffer>(*p.shared.audio);
       },
       true, false},
      {"a gain edit", [](Phrase& p, RenderInput&, RenderConfig&) { p.notes[0].edits.gain_db = -6; },
       true, true},
      {"play source", [](Phrase&, RenderInput& in, RenderConfig&) { in.play_source = true; }, false,
       true},
      {"a time edit that moves the end",
       [](Phrase& p, RenderInput&, RenderConfig&) {
         // The phrase normally ends in silence after its last note. Stretching that note to the
         // last sample first makes its end delta move the end of the output.
         p.notes[5].span.end = static_cast<std::int64_t>(p.shared.audio->channels[0].size());
         p.notes[5].edits.time.end_delta = 2400;
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Phrase p = make_phrase();
    RenderConfig config = default_render_config();
    p.notes[1].edits.pitch_offset_cents = 300.0f;
    const IncrementalRender first = render_incremental(p.input(), p.shared, config, 0.1, nullptr);
    RenderInput in = p.input();
    c.change(p, in, config);
    // The change may have edited the phrase after the input was built, so notes and audio are
    // taken again. Without the second assignment, the case with a new audio object would still
    // pass the old address.
    in.notes = p.notes;
    in.audio = p.shared.audio.get();
    const IncrementalRender next = render_incremental(in, p.shared, config, 0.1, &first);
    EXPECT_EQ(next.incremental, c.incremental);
    // Note 1 and its region are untouched in these cases, yet nothing may be reused, because what
    // changed applies to the whole track. The gain edit is incremental too but lists the whole
    // output, so it is not held to these two checks.
    if (c.incremental && !c.whole_output) {
      EXPECT_TRUE(next.fresh);
      EXPECT_EQ(next.reused, 0u);
    }
    const std::int64_t length = static_cast<std::int64_t>(next.audio->channels[0].size());
    if (c.whole_output) {
      EXPECT_EQ(next.changed, std::vector<SampleSpan>{sample_span_new(0, length)});
    }
    EXPECT_EQ(next.audio->channels, render_source(in, config).channels);
  }
}

TEST(IncrementalRender, MarginZeroLooksAtTheRegionsOwnNotesAndTheOneBefore) {
  Phrase p = make_phrase();
  const RenderConfig config = default_render_config();
  p.notes[3].edits.pitch_offset_cents = 300.0f;
  const IncrementalRender first = render_incremental(p.input(), p.shared, config, 0.0, nullptr);
  ASSERT_EQ(first.regions.size(), 1u);
  const SampleSpan region = first.regions[0];
  struct Case {
    const char* name;
    std::size_t note;
    bool unchanged;
  };
  for (const Case& c : {Case{"two notes before", 1, true}, Case{"the note before", 2, false},
                        Case{"the note itself", 3, false}, Case{"two notes after", 5, true}}) {
    SCOPED_TRACE(c.name);
    // Starts from the notes stored in the result, so the formant edit is the only difference that
    // region_unchanged can find.
    std::vector<Note> notes = first.notes;
    notes[c.note].edits.formant_cents += 10.0f;
    EXPECT_EQ(region_unchanged(first, notes, first.time_map, region, first.regions, kRate, 0.0),
              c.unchanged);
  }
  // Not among the new regions, or not among the previous ones.
  EXPECT_FALSE(region_unchanged(first, first.notes, first.time_map, region, {}, kRate, 0.0));
  // The widened span is present in the new list, so the refusal can only come from the previous
  // regions, which hold the span that ends one sample earlier.
  EXPECT_FALSE(region_unchanged(
      first, first.notes, first.time_map, sample_span_new(region.start, region.end + 1),
      std::vector<SampleSpan>{sample_span_new(region.start, region.end + 1)}, kRate, 0.0));
}

// The judge of the incremental render: after every step of a random edit
// sequence it equals a full render bit for bit, and its changed spans cover
// every sample that differs from the step before. NV_INCREMENTAL_ORACLE_STEPS
// runs longer sequences than CI's.
TEST(IncrementalRender, RandomEditSequencesEqualAFullRender) {
  const RenderConfig config = default_render_config();
  const char* steps_env = std::getenv("NV_INCREMENTAL_ORACLE_STEPS");
  // Text that is not a number makes atoi return 0, which is raised to 1 so that at least one step
  // runs.
  const int steps = steps_env ? std::max(1, std::atoi(steps_env)) : 6;
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Seed 2 runs on two channels and seed 3 with margin 0, so changing the seed list also changes
    // which set-ups are covered.
    Phrase p = make_phrase(seed == 2 ? 2 : 1);
    // The output of mt19937 is fixed by the C++ standard, so a plain remainder gives the same
    // edits on every platform; the standard distributions do not promise that. Adding or
    // reordering a draw changes all later steps of a seed.
    auto pick = [&](int n) { return static_cast<std::size_t>(rng() % static_cast<unsigned>(n)); };
    const double margin = seed == 3 ? 0.0 : 0.25;
    std::optional<IncrementalRender> last;
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE(step);
      Note& n = p.notes[pick(6)];
      switch (pick(7)) {
        case 0:
          // Draws from -700 to +700 cents in steps of 100, zero included, so this case can also
          // remove an edit.
          n.edits.pitch_offset_cents = static_cast<float>(pick(15)) * 100.0f - 700.0f;
          break;
        case 1:
          n.edits.formant_cents = static_cast<float>(pick(5)) * 100.0f - 200.0f;
          break;
        case 2:
          n.edits.pitch_offset_cents = 0.0f;
          break;
        case 3:
          n.edits.time.start_delta = static_cast<std::int64_t>(pick(5)) * 480 - 960;
          break;
        case 4:
          n.edits.muted = !n.edits.muted;
          break;
        case 5:
          n.edits.gain_db = static_cast<float>(pick(3)) * 3.0f - 3.0f;
          break;
        default:
          n.edits.pitch_curve_scale.modulation_pct = static_cast<float>(pick(3)) * 50.0f;
          break;
      }
      // Raised even if the drawn value equals the old one, so a step may change nothing but the
      // revision.
      ++n.revision;
      // Each step builds on the previous incremental result, not on a full render, so an error
      // left in a reused region is carried forward and can still be caught later. The pointer
      // refers into last, which is therefore overwritten only after the comparisons.
      const IncrementalRender now =
          render_incremental(p.input(), p.shared, config, margin, last ? &*last : nullptr);
      ASSERT_EQ(now.audio->channels, render_source(p.input(), config).channels);
      if (last) expect_changes_covered(*last->audio, now);
      last = now;
    }
  }
}

TEST(IncrementalRender, ResultsDoNotDependOnThePoolSize) {
  Phrase p = make_phrase();
  const RenderConfig config = default_render_config();
  p.notes[1].edits.pitch_offset_cents = 300.0f;  // harmonic engine
  p.notes[3].edits.pitch_offset_cents = 40.0f;   // resampling engine
  RenderInput in = p.input();
  // The phrase's input asks for psola; auto_ lets the two pitch offsets choose different engines
  // within one render.
  in.params.engine = RenderEngine::auto_;
  std::vector<std::vector<std::vector<float>>> results;
  for (std::size_t threads : {1u, 6u}) {
    const std::shared_ptr<AnalysisPool> pool = AnalysisPool::build(threads);
    ASSERT_TRUE(pool);
    // The lambda returns the channels by value, so they outlive the temporary render result.
    results.push_back(pool->install(
        [&] { return render_incremental(in, p.shared, config, 2.0, nullptr).audio->channels; }));
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], render_source(in, config).channels);
}

TEST(IncrementalRender, SettingsTextsAreEqualExactlyWhenTheSettingsAre) {
  RenderConfig a = default_render_config();
  RenderConfig b = a;
  EXPECT_EQ(render_settings_text(a), render_settings_text(b));
  b.editing_mix = 0.5f;
  EXPECT_NE(render_settings_text(a), render_settings_text(b));
  b = a;
  // Rounded to six decimals this would read 0.200000, the same as 0.2, so the text has to keep
  // more digits than that.
  b.repair.level_match_db = 0.2000001;
  EXPECT_NE(render_settings_text(a), render_settings_text(b));
  b = a;
  b.psola.min_f0 = std::numeric_limits<float>::quiet_NaN();
  // Both texts come from the same object: a NaN setting must not even match itself, just as NaN
  // compares unequal to NaN.
  EXPECT_NE(render_settings_text(b), render_settings_text(b));
}

TEST(IncrementalRender, HostileInputGivesAFullAnswer) {
  Phrase p = make_phrase();
  p.notes[2].edits.pitch_offset_cents = std::numeric_limits<float>::quiet_NaN();
  p.notes[3].span = {90000, 80000};
  const RenderConfig config = default_render_config();
  const IncrementalRender r = render_incremental(p.input(), p.shared, config, -1.0, nullptr);
  // Vector equality is false if either side holds a NaN, so this also shows that the NaN offset
  // did not reach the samples.
  EXPECT_EQ(r.audio->channels, render_source(p.input(), config).channels);
  SharedSource none;
  // The input still points at valid audio; only the shared source is empty. The result must follow
  // the shared source, and the earlier result passed along must not supply any channels.
  const IncrementalRender empty = render_incremental(p.input(), none, config, 2.0, &r);
  EXPECT_TRUE(empty.audio->channels.empty());
  EXPECT_FALSE(empty.incremental);
  // The shared analysis is const, so the hop is changed in a copy. With a hop of 0 the source must
  // come back unedited, although the notes still carry their edits.
  auto bad = std::make_shared<DetectionData>(*p.shared.analysis);
  bad->hop = 0;
  SharedSource hop0{p.shared.audio, bad};
  const IncrementalRender plain = render_incremental(p.input(), hop0, config, 2.0, &r);
  EXPECT_EQ(plain.audio->channels, p.shared.audio->channels);
}

}  // namespace
}  // namespace nv::render
