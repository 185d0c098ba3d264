/*
 * Runs detect_notes from end to end on synthetic signals, and tests the stop poll, note tails,
 * sibilant starts and default settings by themselves. Most tests make samples with phrase() or
 * long_line(), send them through run() and check the DetectionOutput that comes back. A detection
 * ends in one of three ways: an error, a value holding nothing because the progress callback
 * answered stop, or a value holding the output. Note ids come from a counter that the caller owns
 * and the call advances. One test also changes the process environment and restarts the shared
 * analysis pool around its runs.
 */
#include "analysis/notes/detect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "analysis/notes/boundary/boundary_config.hpp"
#include "analysis/notes/note_fixtures.hpp"
#include "analysis/pitch/pitch_test_signals.hpp"
#include "math/analysis_pool.hpp"
#include "model/document/document.hpp"

namespace nv {
namespace {

using Output = std::optional<DetectionOutput>;

// Sets only the samples and the rate, so the algorithm, parameters and reference keep the record's
// own defaults. The samples are passed as a view, so the caller's vector has to outlive the
// request.
DetectRequest request_of(std::span<const float> samples, std::uint32_t rate) {
  DetectRequest r;
  r.samples = samples;
  r.sample_rate = rate;
  return r;
}

// Three detached notes of a harmonic tone at 48 kHz.
std::vector<float> phrase(std::uint32_t rate = 48000) {
  test::SignalSpec recipe;
  recipe.name = "phrase";
  // Each pair is a length in seconds and a frequency in Hz, with 0 Hz for a rest. The notes start
  // at 0.2, 0.75 and 1.3 s and the whole signal lasts 1.9 s, which is 91200 samples at 48 kHz.
  recipe.segments = {{0.2, 0.0},  {0.4, 220.0}, {0.15, 0.0}, {0.4, 262.0},
                     {0.15, 0.0}, {0.4, 330.0}, {0.2, 0.0}};
  return test::make_signal(recipe, rate).samples;
}

// Unwraps the two layers of the result: the outer one tells an error from a completed call, the
// inner one a stopped detection from an output. An empty progress callback is accepted and means
// nobody listens. A caller that passes `id` sees its counter move on; the others use a throwaway
// counter that starts at 1.
Output run(std::span<const float> samples, const DetectConfig& settings,
           std::optional<Algorithm> algorithm = std::nullopt, std::uint64_t* id = nullptr,
           DetectProgress progress = {}, std::uint32_t rate = 48000) {
  std::uint64_t local = 1;
  DetectRequest request{samples, rate, algorithm, std::nullopt, 440.0};
  auto result = detect_notes(request, id ? *id : local, settings, std::move(progress));
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one. An error therefore marks the test as failed here and then reaches
  // the caller as an empty Output, just as a stop does.
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result ? std::move(*result) : std::nullopt;
}

TEST(DetectNotes, MelodicPhraseGivesItsNotes) {
  const std::vector<float> samples = phrase();
  std::uint64_t id = 100;
  const Output out = run(samples, default_detect_config_record(), Algorithm::melodic, &id);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->notes.size(), 3u);
  // With A4 = 440 Hz at 6900 cents, 220 Hz is one octave lower, 6900 - 1200 = 5700. The 10 cent
  // tolerance below takes in the 2 cents by which 262 and 330 Hz miss the round values.
  const double expected[] = {5700.0, 6000.0, 6400.0};  // A3, C4 and E4 (262 and 330 Hz: +2 c)
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out->notes[i].id, 100 + i);
    EXPECT_NEAR(out->notes[i].analysed.centre_cents, expected[i], 10.0);
  }
  // Potential notes draw from the same counter once the notes have theirs: the three notes hold
  // 100 to 102, so the counter ends at 103 plus the number of potential notes.
  EXPECT_EQ(id, 103 + out->potential_notes.size());
  EXPECT_EQ(out->detection.algorithm, Algorithm::melodic);
  EXPECT_EQ(out->detection.params, algorithm_default_params(Algorithm::melodic));
  EXPECT_EQ(out->detection.version, 1u);
  // 120 samples at 48 kHz make a frame of 2.5 ms, or 400 frames a second.
  EXPECT_EQ(out->detection.hop, 120u);
  EXPECT_EQ(out->detection.sample_rate, 48000u);
  EXPECT_EQ(out->detection.pitch.size(), out->detection.rms.size());
  EXPECT_FALSE(out->detection.tracker.empty());
  EXPECT_TRUE(out->detection.settings_hash.empty());
  EXPECT_TRUE(out->detection.beats.is_filled());
}

TEST(DetectNotes, ProgressReachesEveryStagePointInOrder) {
  const std::vector<float> samples = phrase();
  std::vector<float> seen;
  DetectProgress record = [&](float x) {
    seen.push_back(x);
    return true;
  };
  ASSERT_TRUE(run(samples, default_detect_config_record(), Algorithm::melodic, nullptr, record));
  // Equal neighbours are allowed, because a stage may report the same value many times while it
  // polls for a stop.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << i;
  const ProgressShares s;
  // `at` moves only forward through the reports, so the points must turn up in this order as well
  // as be present. Once one point is missing, `at` stands at the end and each later point fails
  // too; the first failure is the one to look at.
  std::size_t at = 0;
  for (float point : {s.frames, s.track, s.onsets, s.notes, s.finish, s.potential, 1.0f}) {
    while (at < seen.size() && seen[at] != point) ++at;
    EXPECT_LT(at, seen.size()) << "never reported " << point;
  }
  EXPECT_EQ(seen.back(), 1.0f);
}

TEST(DetectNotes, AFalseAnswerAtAnyStageStopsTheDetection) {
  const std::vector<float> samples = phrase();
  const ProgressShares s;
  // Each point serves as a threshold: the callback says go on below it and stop from the first
  // report that reaches it. With 0.0 the first report already stops the detection.
  for (float stop_at : {0.0f, s.frames, s.track, s.onsets, s.notes, s.finish, s.potential}) {
    SCOPED_TRACE(stop_at);
    std::uint64_t id = 1;
    DetectProgress stop = [stop_at](float x) { return x < stop_at || (stop_at == 0.0f && false); };
    const Output out = run(samples, default_detect_config_record(), Algorithm::melodic, &id, stop);
    EXPECT_FALSE(out);
  }
  // The final 1.0 cannot stop it.
  DetectProgress last = [](float x) { return x < 1.0f; };
  EXPECT_TRUE(run(samples, default_detect_config_record(), Algorithm::melodic, nullptr, last));
}

// A sung line of `seconds`: notes of 0.4 s stepping through a scale, with
// short rests, at 16 kHz (the stages' frame counts depend on the duration).
std::vector<float> long_line(double seconds, std::uint32_t rate = 16000) {
  test::SignalSpec recipe;
  recipe.name = "long line";
  const double scale[] = {220.0, 247.0, 262.0, 294.0, 330.0, 294.0, 262.0, 247.0};
  // Each turn adds half a second, 0.4 s of tone and 0.1 s of rest, as long as its start lies
  // before `seconds`. 20.0 gives 40 notes and exactly 20 s; a length that is not a multiple of 0.5
  // is rounded up to the next half second.
  for (std::size_t i = 0; 0.5 * static_cast<double>(i) < seconds; ++i) {
    recipe.segments.push_back({0.4, scale[i % 8]});
    recipe.segments.push_back({0.1, 0.0});
  }
  return test::make_signal(recipe, rate).samples;
}

// How often each stage group reads the stop answer: the reports whose value
// lies in each group's share of the progress, its end included (frame
// analysis and tracking as one group: the tracker reads at either end).
std::vector<std::size_t> reads_per_stage(std::span<const float> samples, std::uint32_t rate) {
  const ProgressShares s;
  // Upper ends of the six groups in rising order. s.frames is missing on purpose, which merges
  // frame analysis and tracking into the first group.
  const float ends[] = {s.track, s.onsets, s.notes, s.finish, s.potential, 1.0f};
  std::vector<std::size_t> reads(6, 0);
  DetectProgress record = [&](float x) {
    // The comparison is strict, so a report equal to an end still belongs to the group that ends
    // there: with an end at 0.25, 0.25 counts for that group and 0.26 for the next. The limit of 5
    // keeps the index inside `reads` whatever value is reported.
    std::size_t stage = 0;
    while (stage < 5 && x > ends[stage]) ++stage;
    ++reads[stage];
    return true;
  };
  std::uint64_t id = 1;
  // No algorithm is given, so the detection has to choose one itself; that is what gives the
  // choice group its reads.
  DetectRequest request{samples, rate, std::nullopt, std::nullopt, 440.0};
  // The choice ends once its answer is known (about half the examined frames
  // on a line sung throughout); with every frame examined, the longer line
  // still takes more groups of them than the short one.
  DetectConfig settings = default_detect_config_record();
  settings.auto_.harmonic_frame_step = 1;
  EXPECT_TRUE(detect_notes(request, id, settings, record));
  return reads;
}

TEST(DetectNotes, StopAnswerIsReadAfterBoundedWorkWhateverTheLength) {
  // The stages read the answer once per fixed amount of work, so three
  // times the audio gives more reads in every stage group whose work grows
  // with the audio: the work between two reads does not grow with it.
  const std::vector<float> short_line = long_line(20.0);
  const std::vector<float> longer_line = long_line(60.0);
  const std::vector<std::size_t> few = reads_per_stage(short_line, 16000);
  const std::vector<std::size_t> more = reads_per_stage(longer_line, 16000);
  // The names stand in the order of `ends` in reads_per_stage and are used only to label failures.
  const char* const names[] = {"frames and track", "choice",          "segmentation",
                               "finish",           "potential notes", "beats"};
  // Index 3, the finish group, is not compared, so nothing is claimed here about how its reads
  // grow. The other five must grow strictly: an equal count would mean that more work passes
  // between two reads of the longer line.
  for (std::size_t stage : {0u, 1u, 2u, 4u, 5u}) {
    SCOPED_TRACE(names[stage]);
    EXPECT_GT(more[stage], few[stage]);
  }
}

TEST(DetectNotes, AStopAtAnyReadEndsTheDetectionAtOnce) {
  // Every read point, in turn, answers stop: the detection returns nothing
  // and never asks again. The reports of 1.0 at the end cannot stop it (how
  // many there are, and so where they fall in the count, follows the pool's
  // size), so only the reads before them are asked to.
  const std::vector<float> samples = long_line(10.0);
  // A first run that is not stopped counts the reads the loop below can aim at. It uses the same
  // samples and settings as the stopped runs, so read number n falls at the same place in both.
  const std::size_t reads = [&] {
    std::size_t before_the_end = 0;
    DetectProgress count = [&](float x) {
      // The comparison adds 1 for a report below 1.0 and 0 for one at the end.
      before_the_end += x < 1.0f;
      return true;
    };
    std::uint64_t id = 1;
    DetectRequest request{samples, 16000, std::nullopt, std::nullopt, 440.0};
    EXPECT_TRUE(detect_notes(request, id, default_detect_config_record(), count));
    return before_the_end;
  }();
  // Makes sure there are enough read points to spread the stops over; with only a handful, the
  // loop would pass while testing very little.
  ASSERT_GT(reads, 20u);
  // Spreads the stops evenly instead of running one detection per read, to bound the test's time.
  // With 120 reads the step is 10 and the stops fall on reads 1, 11, 21 up to 111, twelve runs.
  // The lower bound of 1 keeps the loop moving.
  const std::size_t step = std::max<std::size_t>(reads / 12, 1);
  for (std::size_t stop_at = 1; stop_at <= reads; stop_at += step) {
    SCOPED_TRACE(stop_at);
    std::size_t calls = 0;
    std::size_t after_stop = 0;
    DetectProgress stop = [&](float) {
      // Calls are counted from 1. With stop_at 3, calls 1 and 2 answer go on, call 3 answers stop,
      // and a fourth call would be counted in after_stop and fail the test.
      ++calls;
      if (calls > stop_at) ++after_stop;
      return calls < stop_at;
    };
    std::uint64_t id = 1;
    DetectRequest request{samples, 16000, std::nullopt, std::nullopt, 440.0};
    const auto out = detect_notes(request, id, default_detect_config_record(), stop);
    // A stop is not an error: the outer result holds a value and the optional inside it is empty.
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
    EXPECT_EQ(after_stop, 0u);
  }
}

TEST(StopPoll, ReadsTheAnswerOncePerBudgetAndKeepsAStop) {
  struct Case {
    const char* name;
    std::vector<std::size_t> ticks;  // work counted by each tick
    std::size_t stop_at_read;        // the read that answers stop (0: none)
    std::size_t reads;               // reads made
    std::size_t ticks_passed;        // ticks answered "go on"
  };
  // With a budget of 10, five ticks of 5 read at totals 10 and 20. A single tick of 25 reads once,
  // and the tick of 1 after it does not read again, so the surplus of 15 is dropped and the count
  // starts over. After a stop, later ticks are refused without asking the callback: {10, 10, 1, 1}
  // makes one read and passes no tick.
  const Case cases[] = {
      {"below the budget", {3, 3, 3}, 0, 0, 3},
      {"one read per budget", {5, 5, 5, 5, 5}, 0, 2, 5},
      {"a large tick reads once", {25, 1}, 0, 1, 2},
      {"a stop is kept", {10, 10, 1, 1}, 1, 1, 0},
      {"the second read stops", {10, 10, 10, 1}, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t reads = 0;
    DetectProgress progress = [&](float x) {
      // The poll hands on the progress value it was built with, unchanged at each read, so polling
      // cannot move the reported progress.
      EXPECT_EQ(x, 0.25f);
      ++reads;
      return reads != c.stop_at_read;
    };
    StopPoll poll(progress, 0.25f, 10);
    std::size_t passed = 0;
    for (std::size_t work : c.ticks) passed += poll.tick(work) ? 1 : 0;
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(passed, c.ticks_passed);
    EXPECT_EQ(poll.stopped(), c.stop_at_read != 0);
  }
}

TEST(DetectNotes, AlgorithmRoadsAndTheirNotices) {
  const std::vector<float> samples = phrase();
  const DetectConfig settings = default_detect_config_record();

  // The record keeps the algorithm that was asked for, while the notice tells the user that
  // another one made the notes. The notice must come first and match word for word, so a change to
  // its text has to be made here too.
  const Output poly = run(samples, settings, Algorithm::poly_decay);
  ASSERT_TRUE(poly);
  EXPECT_EQ(poly->detection.algorithm, Algorithm::poly_decay);
  EXPECT_FALSE(poly->notes.empty());
  const std::string unavailable =
      "Polyphonic Decay is not available in this build. The notes were detected with the "
      "Melodic algorithm, and the project keeps Polyphonic Decay so a build with polyphonic "
      "detection can repeat it.";
  ASSERT_FALSE(poly->notices.empty());
  EXPECT_EQ(poly->notices.front(), unavailable);
  for (const Note& n : poly->notes) {
    EXPECT_FALSE(n.analysed.onset.has_value());  // no onset placement
    EXPECT_TRUE(n.analysed.sibilants.empty());   // sibilant handling off by default
  }
  EXPECT_TRUE(poly->detection.sibilants.empty());

  const Output perc = run(samples, settings, Algorithm::percussive);
  ASSERT_TRUE(perc);
  EXPECT_TRUE(perc->potential_notes.empty());
  EXPECT_TRUE(perc->detection.sibilants.empty());
  for (const Note& n : perc->notes) {
    // Percussive notes carry no detected pitch; all of them get the same centre of 6000 cents.
    EXPECT_FLOAT_EQ(n.analysed.centre_cents, 6000.0f);
    EXPECT_FALSE(n.analysed.onset.has_value());
  }
}

TEST(DetectNotes, EveryBoundaryScorerCompletesWithoutItsNetwork) {
  const std::vector<float> samples = phrase();
  // The test does not ask whether a network is embedded, so three notes must come out both with
  // and without one.
  for (BoundaryScorer scorer : {BoundaryScorer::trees, BoundaryScorer::sequence,
                                BoundaryScorer::sequence_v3, BoundaryScorer::sequence_v4}) {
    SCOPED_TRACE(static_cast<int>(scorer));
    DetectConfig settings = default_detect_config_record();
    settings.segment.boundary.scorer = scorer;
    const Output out = run(samples, settings, Algorithm::melodic);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->notes.size(), 3u);
  }
}

TEST(DetectNotes, WithoutSibilantHandlingNoNoteKeepsSibilants) {
  test::SignalSpec recipe;
  recipe.segments = {{0.2, 0.0}, {0.5, 220.0}, {0.2, 0.0}};
  std::vector<float> samples = test::make_signal(recipe, 48000).samples;
  // 4800 samples of noise are 0.1 s, added from 0.1 s to 0.2 s. They end exactly where the tone
  // starts, the place where a consonant would be attached to the note.
  const std::vector<float> hiss = test::white_noise(4800, 0.2, 3);
  for (std::size_t i = 0; i < hiss.size(); ++i) samples[4800 + i] += hiss[i];
  std::uint64_t id = 1;
  DetectRequest request{samples, 48000, Algorithm::melodic,
                        algorithm_default_params(Algorithm::melodic), 440.0};
  // The parameters were filled in above because an empty optional could not be dereferenced here.
  // This switch is the only setting that differs from the melodic defaults.
  request.params->sibilant_handling = false;
  auto out = detect_notes(request, id, default_detect_config_record(), {});
  ASSERT_TRUE(out && *out);
  EXPECT_TRUE((*out)->detection.sibilants.empty());
  for (const Note& n : (*out)->notes) EXPECT_TRUE(n.analysed.sibilants.empty());
}

TEST(DetectNotes, BeatTaskRoadsEndWithTheCall) {
  const std::vector<float> samples = phrase();
  DetectConfig settings = default_detect_config_record();
  settings.beats_beside_notes = true;
  // A precondition of the test: if this default were switched off, the test fails here instead of
  // passing without the setup it is meant to cover.
  ASSERT_TRUE(settings.tempo.neural.enabled);
  const Output with_task = run(samples, settings, Algorithm::melodic);
  ASSERT_TRUE(with_task);
  EXPECT_TRUE(with_task->detection.beats.is_filled());
  // Stopped at the first report: absent, and the task has ended by the return.
  DetectProgress stop = [](float) { return false; };
  EXPECT_FALSE(run(samples, settings, Algorithm::melodic, nullptr, stop));
  // Deferred beats: no task and no beats.
  settings.defer_beats = true;
  const Output deferred = run(samples, settings, Algorithm::melodic);
  ASSERT_TRUE(deferred);
  EXPECT_EQ(detection_beats_ready(deferred->detection), nullptr);
}

TEST(DetectNotes, BadInputGivesNotesOrNothingNeverAFailure) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::uint32_t rate;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, 48000});
  cases.push_back({"one sample", {0.5f}, 48000});
  cases.push_back({"silence", std::vector<float>(48000, 0.0f), 48000});
  cases.push_back({"dc", std::vector<float>(48000, 0.7f), 48000});
  std::vector<float> square(48000);
  // The sign changes every 100 samples, a period of 200 samples or 240 Hz at 48 kHz, with each
  // sample at full scale.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 100) % 2 ? 1.0f : -1.0f;
  cases.push_back({"full-scale square", square, 48000});
  std::vector<float> clipped = phrase();
  for (float& v : clipped) v = std::clamp(v * 8.0f, -1.0f, 1.0f);
  cases.push_back({"clipped", clipped, 48000});
  std::vector<float> broken = phrase();
  // The step of 997 is odd, so the index alternates between even and odd: sample 0 becomes
  // infinite, sample 997 NaN, sample 1994 infinite again. Both kinds are spread over tones and
  // rests alike.
  for (std::size_t i = 0; i < broken.size(); i += 997)
    broken[i] =
        i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  cases.push_back({"nan and infinite samples", broken, 48000});
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 96000u, 192000u})
    cases.push_back({"rate", phrase(rate), rate});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rate));
    const Output out =
        run(c.samples, default_detect_config_record(), std::nullopt, nullptr, {}, c.rate);
    // Even the empty signal must give an output, though its list of notes may be empty; the checks
    // below then have nothing to look at. What is found has to be finite and at least one sample
    // long.
    ASSERT_TRUE(out);
    for (const Note& n : out->notes) {
      EXPECT_TRUE(std::isfinite(n.analysed.centre_cents));
      EXPECT_TRUE(std::isfinite(n.analysed.energy));
      EXPECT_LT(n.span.start, n.span.end);
    }
    for (float v : out->detection.rms) EXPECT_TRUE(std::isfinite(v));
  }
}

// Settings and requests that cannot be worked with come back as errors, in contrast to bad
// samples, which do not. Each case breaks one thing only: no pitch candidates, a scan window that
// is too long, a rate of zero, a reference of zero.
TEST(DetectNotes, RefusedSettingsAndReferenceAreErrors) {
  const std::vector<float> samples = phrase();
  std::uint64_t id = 1;
  DetectConfig bad = default_detect_config_record();
  bad.frames.max_candidates = 0;
  EXPECT_FALSE(detect_notes(request_of(samples, 48000), id, bad, {}).has_value());
  DetectConfig slow = default_detect_config_record();
  // An hour is far above the limit of one second. The message is compared in full because it has
  // to name the setting and its limit.
  slow.segment.dip_window_seconds = 3600.0;
  const auto refused = detect_notes(request_of(samples, 48000), id, slow, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "segment.dip_window_seconds must be at most 1 second, so its scan stays linear");
  DetectRequest no_rate = request_of(samples, 0);
  EXPECT_FALSE(detect_notes(no_rate, id, default_detect_config_record(), {}).has_value());
  DetectRequest no_reference{samples, 48000, Algorithm::melodic, std::nullopt, 0.0};
  EXPECT_FALSE(detect_notes(no_reference, id, default_detect_config_record(), {}).has_value());
}

// Every float of the notes and the curves, bit for bit.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // Comparing bytes differs from == in two ways that matter here: a NaN equals a NaN with the same
  // bits, and 0.0 differs from -0.0. The sizes are compared first so that memcmp stays inside both
  // arrays.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void expect_same(const DetectionOutput& a, const DetectionOutput& b) {
  // ASSERT leaves only this helper, not the test that called it. It has to come before the loop,
  // which indexes both lists with the same i.
  ASSERT_EQ(a.notes.size(), b.notes.size());
  for (std::size_t i = 0; i < a.notes.size(); ++i) {
    const NoteAnalysis& x = a.notes[i].analysed;
    const NoteAnalysis& y = b.notes[i].analysed;
    EXPECT_EQ(a.notes[i].span, b.notes[i].span);
    EXPECT_EQ(std::memcmp(&x.centre_cents, &y.centre_cents, sizeof(float)), 0);
    EXPECT_TRUE(same_bits(x.curve, y.curve));
    EXPECT_TRUE(same_bits(x.drift, y.drift));
    EXPECT_EQ(x.onset, y.onset);
    EXPECT_EQ(x.offset, y.offset);
    EXPECT_EQ(x.tail, y.tail);
  }
  // Only the number of potential notes is compared, not their content.
  EXPECT_EQ(a.potential_notes.size(), b.potential_notes.size());
  EXPECT_TRUE(same_bits(a.detection.pitch, b.detection.pitch));
  EXPECT_TRUE(same_bits(a.detection.rms, b.detection.rms));
  EXPECT_EQ(a.detection.mfcc_count, b.detection.mfcc_count);
  EXPECT_TRUE(same_bits(a.detection.mfcc, b.detection.mfcc));
  EXPECT_TRUE(same_bits(a.detection.flux, b.detection.flux));
  EXPECT_EQ(a.detection.sibilants, b.detection.sibilants);
  EXPECT_EQ(a.detection.events, b.detection.events);
  const Beats* beats_a = detection_beats_ready(a.detection);
  const Beats* beats_b = detection_beats_ready(b.detection);
  // Both runs must have beats or both must lack them; after this check, testing beats_a alone is
  // enough to dereference both.
  ASSERT_EQ(beats_a == nullptr, beats_b == nullptr);
  if (beats_a) {
    EXPECT_EQ(*beats_a, *beats_b);
  }
  EXPECT_EQ(a.detection.tracker, b.detection.tracker);
  EXPECT_EQ(a.detection.algorithm, b.detection.algorithm);
  EXPECT_EQ(a.notices, b.notices);
}

// With the boundary networks, eight threads make the shared front end
// beside the frame analysis and the sibilant classifier's rows beside the
// segmentation; one thread makes them in turn: the same result. The
// detection keeps an MFCC row of the frame analysis' width for every frame.
TEST(DetectNotes, SameResultWithOneAndEightPoolThreads) {
  const std::vector<float> samples = phrase();
  for (const BoundaryScorer scorer :
       {BoundaryScorer::trees, BoundaryScorer::sequence_v3, BoundaryScorer::sequence_v4}) {
    SCOPED_TRACE(static_cast<int>(scorer));
    DetectConfig settings = default_detect_config_record();
    settings.segment.boundary.scorer = scorer;
    std::vector<DetectionOutput> outs;
    for (const char* threads : {"1", "8"}) {
      // The pool goes down before the variable changes, so each run starts its workers under its
      // own thread count and no worker is running while the environment is written.
      ASSERT_TRUE(shutdown_analysis_pool(std::chrono::seconds(10)));
      setenv("NORVANE_VANTONE_ANALYSIS_THREADS", threads, 1);
      Output out = run(samples, settings, std::nullopt);
      ASSERT_TRUE(out);
      outs.push_back(std::move(*out));
    }
    // Takes the setting back and ends the pool of eight, so that later tests in this process start
    // with the default size.
    unsetenv("NORVANE_VANTONE_ANALYSIS_THREADS");
    ASSERT_TRUE(shutdown_analysis_pool(std::chrono::seconds(10)));
    // outs[0] comes from one thread and outs[1] from eight, in the order of the loop above.
    expect_same(outs[0], outs[1]);
    const DetectionData& d = outs[0].detection;
    EXPECT_EQ(d.mfcc_count, settings.frames.mfcc_count);
    EXPECT_EQ(d.mfcc_frames(), d.pitch.size());
    // The MFCC rows lie one after another in a flat array: frames times coefficients, with one row
    // per pitch frame.
    EXPECT_EQ(d.mfcc.size(), d.pitch.size() * d.mfcc_count);
  }
}

TEST(DetectNotes, BackgroundNoiseBeforeTheFirstNoteStaysOutOfIt) {
  // A quarter second of nothing but the recording's noise, then three
  // notes, all under white noise 10 dB below the tone: the noise is neither
  // a lead-in of the first note nor a consonant before it.
  test::SignalSpec recipe;
  recipe.name = "noisy phrase";
  recipe.segments = {{0.25, 0.0}, {0.4, 220.0}, {0.15, 0.0}, {0.4, 262.0},
                     {0.15, 0.0}, {0.4, 330.0}, {0.2, 0.0}};
  recipe.snr_db = 10.0;
  const std::vector<float> samples = test::make_signal(recipe, 48000).samples;
  const Output out = run(samples, default_detect_config_record(), Algorithm::melodic);
  ASSERT_TRUE(out);
  const Note* first = nullptr;
  // Finds the earliest note among those with a plausibility above zero; the others do not count as
  // the first note. `first` points into out->notes, so `out` must stay alive and unchanged while
  // it is used.
  for (const Note& n : out->notes)
    if (n.analysed.plausibility > 0.0f && (!first || n.span.start < first->span.start)) first = &n;
  ASSERT_NE(first, nullptr);
  // The tone begins at 0.25 s, so the onset may lie between 0.20 and 0.30 s. The span may begin
  // before the onset, but not earlier than 0.15 s; a note that had taken in the noise would start
  // near 0.
  EXPECT_NEAR(static_cast<double>(note_onset(*first)) / 48000.0, 0.25, 0.05);
  EXPECT_GT(static_cast<double>(first->span.start) / 48000.0, 0.15);
}

TEST(DetectNotes, DefaultRoadSplitsALegatoPhraseWithoutTheNetworks) {
  // Without the v3 network the posteriors stay absent and the boundary
  // curve takes the trees, which must find the step inside one voiced run.
  if (boundary_config_base().tree_roots.empty())
    GTEST_SKIP() << "this build holds no trained boundary trees yet";
  test::SignalSpec recipe;
  // No rest lies between 220 and 262 Hz, so silence cannot separate the notes; only the pitch step
  // of about 300 cents can.
  recipe.segments = {{0.2, 0.0}, {0.5, 220.0}, {0.5, 262.0}, {0.2, 0.0}};
  const std::vector<float> samples = test::make_signal(recipe, 48000).samples;
  const Output out = run(samples, default_detect_config_record(), Algorithm::melodic);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->notes.size(), 2u);
}

Note tail_note(std::int64_t from, std::int64_t to, float energy) {
  Note n;
  n.span = SampleSpan{from, to};
  n.analysed.energy = energy;
  n.analysed.tail = 1;  // cleared by every call
  return n;
}

TEST(NoteTails, QuietEndsLongEnoughBecomeTails) {
  // 100 frames per second (hop 480 at 48 kHz); the tail needs 6 frames.
  std::vector<float> rms(100, 1.0f);
  // Frames 80 to 99 drop to a tenth of the level, 20 dB down. A note ending at frame 100 has 20
  // quiet frames and gets its tail at sample 80 * 480 = 38400; one ending at 85 has only 5, one
  // short of the 6 needed. With zero energy there is no level to measure the drop against.
  test::fill(rms, 80, 100, 0.1f);
  struct Case {
    const char* name;
    std::int64_t end_frame;
    float energy;
    std::optional<std::int64_t> tail;
  };
  for (const Case c : {Case{"quiet last 20 frames", 100, 1.0f, 80 * 480},
                       Case{"quiet part of 5 frames only", 85, 1.0f, std::nullopt},
                       Case{"loud to the end", 80, 1.0f, std::nullopt},
                       Case{"no energy", 100, 0.0f, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    std::vector<Note> notes{tail_note(0, c.end_frame * 480, c.energy)};
    set_note_tails(notes, rms, 480, 48000, AssignConfig{});
    EXPECT_EQ(notes[0].analysed.tail, c.tail);
  }
}

TEST(SibilantStarts, NotesStartAtTheEndOfANearSibilant) {
  std::vector<Note> notes{tail_note(0, 1000, 1.0f), tail_note(1000, 3000, 1.0f)};
  for (Note& n : notes) n.analysed.plausibility = 1.0f;
  // The sibilant ends at 900, 100 samples before the second note. A reach of 0 turns the step off,
  // and the same notes go on to the second call, so the first must leave them alone. A reach of
  // 0.01 s is 480 samples, which covers the 100: the second note moves back to 900 and the first
  // is cut there, so the two do not overlap.
  const std::vector<SampleSpan> ranges{{700, 900}};
  attach_sibilant_starts(notes, ranges, 48000, 0.0);  // off
  EXPECT_EQ(notes[1].span.start, 1000);
  attach_sibilant_starts(notes, ranges, 48000, 0.01);  // 480 samples
  EXPECT_EQ(notes[1].span.start, 900);
  EXPECT_EQ(notes[0].span.end, 900);
}

// Pins the values that the other tests and their worked numbers rely on; a deliberate change of a
// default has to be repeated here.
TEST(DetectionSettings, Defaults) {
  const SegmentConfig s = default_segment_config();
  // A new record carries the same built-in models as the default one.
  EXPECT_EQ(SegmentConfig{}.boundary.tree_roots, s.boundary.tree_roots);
  EXPECT_EQ(SegmentConfig{}.boundary.tree_nodes.size(), s.boundary.tree_nodes.size());
  EXPECT_EQ(DetectConfig{}.segment.boundary.scorer, BoundaryScorer::sequence_v3);
  EXPECT_EQ(s.boundaries, SegmentMethod::scored);
  EXPECT_FLOAT_EQ(s.boundary.threshold, 0.4f);
  EXPECT_DOUBLE_EQ(s.boundary.min_gap_seconds, 0.06);
  EXPECT_EQ(s.boundary.scorer, BoundaryScorer::sequence_v3);
  // The boundary record made by itself differs from the one inside the segment settings: 0.45 with
  // trees here, 0.4 with sequence_v3 there. The two cannot be swapped for one another.
  EXPECT_FLOAT_EQ(default_boundary_config().threshold, 0.45f);
  EXPECT_EQ(default_boundary_config().scorer, BoundaryScorer::trees);
  EXPECT_EQ(s.sibilants, SibilantsMode::rule);
  EXPECT_EQ(s.centre.statistic, CentreStatistic::tail_hann_median);
  EXPECT_FALSE(s.store_anatomy);
  EXPECT_FLOAT_EQ(s.silence_db, 50.0f);
  EXPECT_DOUBLE_EQ(s.absorb_cents, 100.0);
  EXPECT_EQ(s.anatomy, AnatomyConfig{});
  EXPECT_DOUBLE_EQ(s.anatomy.fallback_share, 0.33);
  EXPECT_TRUE(s.onsets.place_onsets && s.onsets.place_ends);
  EXPECT_DOUBLE_EQ(s.onsets.end_after_voiced_seconds, 0.02);
  const DetectConfig d = default_detect_config_record();
  EXPECT_FALSE(d.beats_beside_notes || d.defer_beats || d.rhythm_for_melodic || d.tempo_on_import);
  EXPECT_EQ(d.tracker, PitchTracker::swift_f0_prior);
  // These are end points on one rising scale, not lengths: tracking runs from 0.07 to 0.25, and
  // the last stage from 0.5 to 1.0.
  EXPECT_EQ(d.progress, (ProgressShares{0.07f, 0.25f, 0.3f, 0.38f, 0.42f, 0.5f}));
  EXPECT_FLOAT_EQ(d.auto_.min_tonal_share, 0.25f);
  EXPECT_EQ(d.auto_.harmonic_frame_step, 4u);
  EXPECT_EQ(d.auto_.harmonic_band_hz, (std::array<double, 2>{80.0, 5000.0}));
  EXPECT_FLOAT_EQ(d.assign.tail_hold_db, 1.0f);
  // At 100 frames a second this is the 6 frames that the note tail cases count with.
  EXPECT_DOUBLE_EQ(d.assign.min_tail_seconds, 0.06);
}

}  // namespace
}  // namespace nv
