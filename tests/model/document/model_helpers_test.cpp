// Sample spans, traced shift lookups, algorithm names, pitch naming, the
// per-algorithm detection parameters and the beats cell.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "model/document/beats_cell.hpp"
#include "model/document/detection_records.hpp"
#include "model/music/algorithm.hpp"
#include "model/music/pitch_naming.hpp"
#include "model/music/sample_span.hpp"
#include "model/music/traced_shift.hpp"
#include "platform/thread_name.hpp"

namespace nv {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

// An end that lies before the start is raised to the start, so the result is an empty span and the
// two are not swapped: 10, 4 gives {10, 10}. The i64_max, i64_min row rules out finding this by
// subtracting, because that difference does not fit in 64 bits.
TEST(SampleSpanNew, NeverRunsBackwards) {
  struct Case {
    std::int64_t start;
    std::int64_t end;
    SampleSpan span;
  };
  const Case cases[] = {
      {10, 4, {10, 10}}, {-5, 3, {-5, 3}}, {7, 7, {7, 7}}, {i64_max, i64_min, {i64_max, i64_max}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.end));
    EXPECT_EQ(sample_span_new(c.start, c.end), c.span);
  }
}

// Points are pairs of seconds and cents, and a time between two of them is interpolated linearly:
// on the ramp, 0.25 s lies a quarter of the way from 0 to 100 and gives 25. Outside the points the
// nearest end value holds, and an empty curve means no shift.
TEST(TracedShiftAt, InterpolatesAndHoldsTheEnds) {
  const TracedShift ramp{{{0, 0}, {1, 100}}, {}};
  // Two points at the same time form a jump. Up to 1 s the curve climbs to 10, at exactly 1 s the
  // later point wins with 20, and from there it falls to 0, so 1.5 s gives 10. Interpolating
  // between the twin points would divide by a zero time difference.
  const TracedShift step{{{0, 0}, {1, 10}, {1, 20}, {2, 0}}, {}};
  struct Case {
    const char* name;
    // Some rows bind this reference to a temporary TracedShift. Brace initialisation of an
    // aggregate extends the temporary's life to that of the cases array; with a constructor in
    // Case the reference would dangle by the time the loop runs.
    const TracedShift& shift;
    double seconds;
    float cents;
  };
  const Case cases[] = {
      {"inside", ramp, 0.25, 25},
      {"before the first point", ramp, -1, 0},
      {"after the last point", ramp, 5, 100},
      {"on the last point", ramp, 1, 100},
      {"just before a step", step, 0.999, 9.99f},
      {"on a step: the later point", step, 1, 20},
      {"after a step", step, 1.5, 10},
      {"empty curve", TracedShift{}, 3, 0},
      {"single point everywhere", TracedShift{{{2, -30}}, {}}, -7, -30},
      {"time that is not a number", ramp, nan, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(traced_shift_at(c.shift, c.seconds), c.cents);
  }
}

// Spans in seconds become sample spans that are sorted, disjoint and not empty. The rate of 1000
// makes one sample a millisecond, so the expected numbers can be read straight off the input.
TEST(TracedShiftSpans, SortedMergedAndSaturated) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> spans;
    std::vector<SampleSpan> samples;
  };
  // In the first row 0.2 to 0.5 and 0.5 to 1.0 meet at sample 500 and become one span, while 2.0
  // to 2.0 has no length and goes. In the NaN row the first span becomes 0 to 4, and the second
  // becomes 2 to 0, which runs backwards and adds nothing. Converting a double beyond the 64-bit
  // range to an integer is undefined in C++, so the limits have to be applied before the cast.
  const Case cases[] = {
      {"touching spans merge, empty ones drop",
       {{0.5, 1.0}, {0.2, 0.5}, {2.0, 2.0}},
       {{200, 1000}}},
      {"contained span", {{0.0, 1.0}, {0.25, 0.5}}, {{0, 1000}}},
      {"reversed span drops, disjoint ones stay",
       {{3, 2}, {1.5, 1.7}, {0, 0.1}},
       {{0, 100}, {1500, 1700}}},
      {"halves round away from zero", {{-0.0005, 0.0015}}, {{-1, 2}}},
      {"a negative start is kept", {{-1, 0.5}}, {{-1000, 500}}},
      {"beyond 64 bits saturates", {{-1e300, 1e300}}, {{i64_min, i64_max}}},
      {"NaN becomes sample 0", {{nan, 0.004}, {0.002, nan}}, {{0, 4}}},
      {"no spans", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(traced_shift_sample_spans(TracedShift{{}, c.spans}, 1000), c.samples);
  }
}

TEST(TracedShiftSpans, LongListsSortLikeShortOnes) {
  // More than twenty spans take the general sort; the result must not depend on it.
  TracedShift shift;
  // Filled from the latest span to the earliest, so the result is right only if sorting took
  // place. Each span is 4 samples long with a gap of 6 after it, so none of them merge and the
  // count stays 30.
  for (int i = 29; i >= 0; --i) shift.spans.push_back({i * 0.01, i * 0.01 + 0.004});
  const std::vector<SampleSpan> spans = traced_shift_sample_spans(shift, 1000);
  ASSERT_EQ(spans.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(spans[i], (SampleSpan{i * 10, i * 10 + 4})) << i;
}

// algorithm_from_name takes the exact stored spelling and otherwise returns an error that lists
// the choices. parse_algorithm_name also accepts other letter case, spaces or hyphens for
// underscores, and "polyphonic" for "poly", but it does not trim the ends and answers a failure
// with an empty optional.
TEST(AlgorithmNames, StrictAndLenient) {
  for (std::size_t i = 0; i < algorithm_names.size(); ++i) {
    // The cast relies on the enumerators counting up from 0 in the order of algorithm_names; a new
    // algorithm has to take the same place in both.
    const auto algorithm = static_cast<Algorithm>(i);
    EXPECT_EQ(algorithm_name(algorithm), algorithm_names[i]);
    EXPECT_EQ(algorithm_from_name(algorithm_names[i]).value(), algorithm);
    EXPECT_EQ(parse_algorithm_name(algorithm_names[i]), algorithm);
  }
  const auto bad = algorithm_from_name("Melodic");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "unknown variant `Melodic`, expected one of `universal`, `percussive`, "
            "`percussive_pitched`, `melodic`, `poly_sustain`, `poly_decay`");
  EXPECT_FALSE(algorithm_from_name("polyphonic_decay").has_value());

  struct Case {
    const char* text;
    std::optional<Algorithm> algorithm;
  };
  const Case cases[] = {
      {"Polyphonic Sustain", Algorithm::poly_sustain},
      {"Polyphonic-Decay", Algorithm::poly_decay},
      {"poly-decay", Algorithm::poly_decay},
      {"PERCUSSIVE PITCHED", Algorithm::percussive_pitched},
      {" melodic", std::nullopt},
      {"melodic\t", std::nullopt},
      {"automatic", std::nullopt},
      {"auto", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_algorithm_name(c.text), c.algorithm);
  }
}

// Values are in cents, 100 to a semitone. With floor the lower semitone keeps the name until the
// pitch is 72 cents above it, so 6071.9 gives 6000 and 6072 gives 6100; with nearest the change
// comes at 50. An offset moves the whole grid: at -10 the semitones lie at 5990 and 6090, so 6000
// is named 5990.
TEST(PitchNamingRules, NamedSemitone) {
  struct Case {
    const char* name;
    PitchNaming naming;
    double centre;
    double offset;
    double named;
  };
  const Case cases[] = {
      {"floor: 30 below C4", PitchNaming::floor, 5970, 0, 5900},
      {"nearest: 30 below C4", PitchNaming::nearest, 5970, 0, 6000},
      {"floor: 55 above", PitchNaming::floor, 6055, 0, 6000},
      {"nearest: 55 above", PitchNaming::nearest, 6055, 0, 6100},
      {"floor: exactly 72 above names upward", PitchNaming::floor, 6072, 0, 6100},
      {"floor: 71.9 above stays", PitchNaming::floor, 6071.9, 0, 6000},
      {"nearest: 72 above", PitchNaming::nearest, 6072, 0, 6100},
      {"floor: 80 above", PitchNaming::floor, 6080, 0, 6100},
      {"nearest: half way rounds away from zero", PitchNaming::nearest, 6050, 0, 6100},
      {"nearest: half way below zero", PitchNaming::nearest, -50, 0, -100},
      {"offset -10, floor", PitchNaming::floor, 6000, -10, 5990},
      {"offset -10, nearest", PitchNaming::nearest, 6000, -10, 5990},
      {"offset rule is nearest on the given offset", PitchNaming::offset, 6000, -10, 5990},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(named_semitone(c.naming, c.centre, c.offset), c.named);
  }
  // With a margin of 50, being 55 above 6000 is enough for floor to name 6100, where the table
  // gives 6000.
  EXPECT_DOUBLE_EQ(named_semitone_with_margin(PitchNaming::floor, 6055, 0, 50), 6100);
  EXPECT_DOUBLE_EQ(named_semitone_with_margin(PitchNaming::nearest, 6040, 0, 90), 6000);
  for (std::size_t i = 0; i < pitch_naming_names.size(); ++i) {
    EXPECT_EQ(pitch_naming_from_name(pitch_naming_name(static_cast<PitchNaming>(i))),
              static_cast<PitchNaming>(i));
  }
}

TEST(AlgorithmParamsDefaults, PerAlgorithm) {
  const AlgorithmParams defaults;
  EXPECT_EQ(defaults.playback_type, PlaybackType::tonal);
  EXPECT_EQ(defaults.engine, RenderEngine::auto_);
  EXPECT_TRUE(defaults.sibilant_handling);
  EXPECT_FALSE(defaults.robust_pitch_curve);
  EXPECT_TRUE(defaults.separate_auto);
  EXPECT_EQ(defaults.formant_center_hz, 1000.0f);

  struct Case {
    Algorithm algorithm;
    PlaybackType playback;
    float transients;
    bool sibilants;
    bool robust;
  };
  const Case cases[] = {
      {Algorithm::universal, PlaybackType::complex, 50, false, true},
      {Algorithm::percussive, PlaybackType::complex, 100, false, true},
      {Algorithm::percussive_pitched, PlaybackType::complex, 50, false, false},
      {Algorithm::melodic, PlaybackType::tonal, 50, true, false},
      {Algorithm::poly_sustain, PlaybackType::complex, 50, false, true},
      {Algorithm::poly_decay, PlaybackType::complex, 50, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(algorithm_name(c.algorithm)));
    // Starts from the defaults and changes just the four fields in the table, so the comparison
    // also proves that every other field keeps its default for each algorithm. A further field
    // that varies by algorithm needs its own column here.
    AlgorithmParams expected;
    expected.playback_type = c.playback;
    expected.transients_pct = c.transients;
    expected.sibilant_handling = c.sibilants;
    expected.robust_pitch_curve = c.robust;
    EXPECT_EQ(algorithm_default_params(c.algorithm), expected);
  }
}

// Builds a new equal value on each call, so comparing with it checks content, while the pointer
// comparisons below check that cells share one stored object.
Beats some_beats() {
  return Beats{{0, 22050}, {0}, 0.5f, "onset", ""};
}

// detection_beats receives a pending result, whereas detection_beats_ready just looks at what has
// already been received and returns null otherwise. A default cell counts as filled, with no beats
// in it.
TEST(BeatsCellStates, FilledAndPending) {
  const BeatsCell none;
  EXPECT_TRUE(none.is_filled());
  EXPECT_EQ(detection_beats(none), nullptr);
  EXPECT_EQ(detection_beats_ready(none), nullptr);

  const BeatsCell stored(some_beats());
  ASSERT_NE(detection_beats_ready(stored), nullptr);
  EXPECT_EQ(*detection_beats(stored), some_beats());

  auto [cell, sender] = BeatsCell::pending();
  const BeatsCell copy = cell;  // an undo snapshot of the detection data
  EXPECT_TRUE(copy.shares_slot_with(cell));
  sender.send(some_beats());
  // Delivered but not yet received: the cell stays pending until someone asks.
  EXPECT_EQ(detection_beats_ready(cell), nullptr);
  EXPECT_FALSE(cell.is_filled());
  // Asking through the copy settles the slot for both cells, which is why the original then
  // returns the very same pointer.
  const Beats* received = detection_beats(copy);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(*received, some_beats());
  EXPECT_EQ(detection_beats_ready(cell), received);
  EXPECT_EQ(detection_beats(cell), received);
  sender.send(Beats{});  // a second send changes nothing
  EXPECT_EQ(*detection_beats(cell), some_beats());
}

TEST(BeatsCellStates, SenderEndingWithoutResultGivesNone) {
  auto [cell, sender] = BeatsCell::pending();
  { BeatsSender gone = std::move(sender); }
  // A sender that ends without sending must release whoever asks, with null as the answer;
  // otherwise this call would wait forever. The cell then counts as filled, so later calls get the
  // same null.
  EXPECT_EQ(detection_beats(cell), nullptr);
  EXPECT_TRUE(cell.is_filled());
  EXPECT_EQ(detection_beats_ready(cell), nullptr);

  auto [moved_into, other] = BeatsCell::pending();
  BeatsSender target;
  // Move assignment hands the sending end to a sender that had none, and what it sends still
  // reaches the cell it was created with.
  target = std::move(other);
  target.send(some_beats());
  EXPECT_EQ(*detection_beats(moved_into), some_beats());
}

TEST(BeatsCellStates, WaitersShareOneInitialisation) {
  auto [cell, sender] = BeatsCell::pending();
  constexpr int waiters = 4;
  std::atomic<int> started{0};
  // Sized before the threads start, so each one writes its own element without a lock and the
  // vector never reallocates.
  std::vector<const Beats*> seen(waiters, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < waiters; ++i) {
    // The index and the cell are captured by value: i changes as the loop goes on, and each thread
    // needs its own handle on the shared slot.
    threads.emplace_back([&, i, copy = cell] {
      set_current_thread_name("norvane-vantone-test-beats");
      // Counted before the call that may block, as a count after it would leave the main thread
      // spinning for a result it has yet to send.
      started.fetch_add(1);
      seen[i] = detection_beats(copy);
    });
  }
  while (started.load() < waiters) std::this_thread::yield();
  sender.send(some_beats());
  // Joining makes the writes to seen visible here, so the reads below must stay after it.
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const Beats* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(*seen[0], some_beats());
}

}  // namespace
}  // namespace nv
