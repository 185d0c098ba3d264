/*
 * Checks a time signature map, a list of signatures keyed by the bar they start at, through
 * bar/beat conversion, lookup, edits and moving a bar line. Beat positions count quarter notes,
 * while moving a bar line counts in units of the denominator. The fourth field of a signature
 * marks it as automatic, and confirming clears it. Refused edits report false or an error and
 * leave the map as it was.
 */
#include "model/music/time_signature.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace nv {
namespace {

constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
// Compared word for word with the error of move_bar_line, so a changed message has to change here
// too.
constexpr const char* needs_bar_before =
    "the line needs a bar before it, and the bars on both sides need the same denominator";
constexpr const char* too_short = "a bar cannot be shorter than one beat";

TimeSignatureMap map_of(std::vector<TimeSignature> changes) {
  return TimeSignatureMap{std::move(changes)};
}

TimeSignatureMap four_four() {
  return map_of({{0, 4, 4, false}});
}
TimeSignatureMap four_then_three() {
  return map_of({{0, 4, 4, false}, {2, 3, 4, false}});
}

TEST(TimeSignatureLength, BeatsPerBar) {
  struct Case {
    std::uint32_t numerator;
    std::uint32_t denominator;
    double beats;
  };
  // A bar holds numerator * 4 / denominator quarter notes: 7/8 is 3.5 and 5/16 is 1.25.
  const Case cases[] = {{4, 4, 4}, {3, 4, 3}, {6, 8, 3}, {7, 8, 3.5}, {5, 16, 1.25}, {2, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    EXPECT_DOUBLE_EQ(time_signature_bar_beats({0, c.numerator, c.denominator, false}), c.beats);
  }
}

TEST(TimeSignatureConversions, BarsAndBeats) {
  struct Case {
    const char* name;
    TimeSignatureMap map;
    std::int32_t bar;
    double bar_start;
  };
  // Beat 0 lies at the bar of the first signature, whatever its number: with 3/4 from bar 4, bar 2
  // starts at (2 - 4) * 3 = -6. Later parts add up: in the last case bar 7 starts at 2 * 3 + 1 * 4
  // = 10.
  const Case cases[] = {
      {"4/4 bar 2", four_four(), 2, 8},
      {"4/4 bar -1", four_four(), -1, -4},
      {"3/4 from bar 2: bar 3", four_then_three(), 3, 11},
      {"3/4 from bar 2: bar 5", four_then_three(), 5, 17},
      {"two 7/8 bars", map_of({{0, 7, 8, false}}), 2, 7},
      {"6/8 bar 1", map_of({{0, 6, 8, false}}), 1, 3},
      {"first signature past bar 0 counts from its bar", map_of({{4, 3, 4, false}}), 2, -6},
      {"bars before a late first signature", map_of({{4, 3, 4, false}, {6, 4, 4, false}}), 7, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(time_signature_bar_to_beat(c.map, c.bar), c.bar_start);
    const BarPosition at_start = time_signature_beat_to_bar(c.map, c.bar_start);
    EXPECT_EQ(at_start.bar, c.bar);
    EXPECT_DOUBLE_EQ(at_start.beat, 0);
  }
}

TEST(TimeSignatureConversions, BeatWithinTheBar) {
  struct Case {
    const char* name;
    TimeSignatureMap map;
    double beat;
    BarPosition position;
  };
  // Bars before beat 0 round down, not toward zero, so the beat within the bar does not go
  // negative: -0.5 is beat 3.5 of bar -1, and -5 lies 3 beats into bar -2, which starts at -8.
  const Case cases[] = {
      {"4/4 beat 9.5", four_four(), 9.5, {2, 1.5}},
      {"4/4 before beat 0", four_four(), -0.5, {-1, 3.5}},
      {"start of the 3/4 part", four_then_three(), 8, {2, 0}},
      {"inside the 3/4 part", four_then_three(), 12.5, {3, 1.5}},
      {"before beat 0 with a later change", four_then_three(), -5, {-2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BarPosition p = time_signature_beat_to_bar(c.map, c.beat);
    EXPECT_EQ(p.bar, c.position.bar);
    EXPECT_DOUBLE_EQ(p.beat, c.position.beat);
  }
}

TEST(TimeSignatureConversions, ExtremeBarsSaturateInsteadOfOverflowing) {
  // bar - first bar would overflow 32 bits here.
  const TimeSignatureMap late = map_of({{i32_max, 4, 4, false}});
  // i32_min - i32_max is -4294967295 bars of 4 beats, so the difference has to be taken in a wider
  // type before it is multiplied.
  EXPECT_DOUBLE_EQ(time_signature_bar_to_beat(late, i32_min), -4.0 * 4294967295.0);
  const TimeSignatureMap early = map_of({{i32_min, 4, 4, false}, {i32_max, 3, 4, false}});
  EXPECT_DOUBLE_EQ(time_signature_bar_to_beat(early, i32_max), 4.0 * 4294967295.0);

  struct Case {
    const char* name;
    TimeSignatureMap map;
    double beat;
    std::int32_t bar;
  };
  // Casting a double outside the int32 range is undefined in C++, so the bar has to be clamped
  // first. Beat 100 is 25 bars on, which from i32_max - 1 would pass the last bar number.
  const Case cases[] = {
      {"far later beat", four_four(), 1e300, i32_max},
      {"far earlier beat", four_four(), -1e300, i32_min},
      {"bar past the last one", map_of({{i32_max - 1, 4, 4, false}}), 100, i32_max},
      {"NaN beat", four_four(), std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(time_signature_beat_to_bar(c.map, c.beat).bar, c.bar);
  }
}

TEST(TimeSignatureLookup, SignatureInForce) {
  struct Case {
    const char* name;
    std::int32_t bar;
    std::uint32_t numerator;
  };
  const Case cases[] = {{"bar 1", 1, 4}, {"bar 2", 2, 3}, {"bar 7", 7, 3}, {"bar -3", -3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(time_signature_at(four_then_three(), c.bar).numerator, c.numerator);
  }
  // Before the first signature the first one holds, so bar 0 reads the 5/4 that starts at bar 3.
  EXPECT_EQ(time_signature_at(map_of({{3, 5, 4, false}}), 0).numerator, 5u);
}

TEST(TimeSignatureEdits, SetConfirmRemove) {
  TimeSignatureMap m = four_four();
  set_time_signature(m, 4, 3, 4, true);
  // Bar 2 is set after bar 4 and has to land before it: changes stays sorted by bar.
  set_time_signature(m, 2, 6, 8, false);
  set_time_signature(m, 4, 5, 4, true);  // replaces the one at bar 4
  EXPECT_EQ(m.changes,
            (std::vector<TimeSignature>{{0, 4, 4, false}, {2, 6, 8, false}, {4, 5, 4, true}}));

  struct Case {
    const char* name;
    bool (*edit)(TimeSignatureMap&);
    bool result;
  };
  // The result tells whether the map changed, so confirming bar 2, whose flag is already false,
  // returns false. The first signature cannot be removed, since the bars before it take their
  // meter from it too.
  const Case cases[] = {
      {"confirm an automatic one", [](TimeSignatureMap& x) { return confirm_time_signature(x, 4); },
       true},
      {"confirm a confirmed one", [](TimeSignatureMap& x) { return confirm_time_signature(x, 2); },
       false},
      {"confirm where none starts",
       [](TimeSignatureMap& x) { return confirm_time_signature(x, 3); }, false},
      {"remove one", [](TimeSignatureMap& x) { return remove_time_signature(x, 2); }, true},
      {"remove the first", [](TimeSignatureMap& x) { return remove_time_signature(x, 0); }, false},
      {"remove where none starts", [](TimeSignatureMap& x) { return remove_time_signature(x, 3); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeSignatureMap x = m;
    const bool result = c.edit(x);
    EXPECT_EQ(result, c.result);
    if (!result) {
      EXPECT_EQ(x, m);
    }
  }
  TimeSignatureMap single = four_four();
  EXPECT_FALSE(remove_time_signature(single, 0));
  // The first signature can still be replaced, and this setter writes it as not automatic.
  set_time_signature_user(single, 0, 3, 4);
  EXPECT_EQ(single.changes, (std::vector<TimeSignature>{{0, 3, 4, false}}));
}

TEST(TimeSignatureMoveBarLine, MovesAndRefuses) {
  struct Case {
    const char* name;
    TimeSignatureMap map;
    std::int32_t bar;
    std::int32_t delta;
    std::vector<TimeSignature> changes;  // when it succeeds
    const char* error;                   // when it fails
  };
  // The bar before the moved line gains delta units and the bar after it loses them: 4 + 1 = 5 and
  // 4 - 1 = 3. The old signature is then written at the next bar so that later bars keep their
  // length, unless one already starts there. At i32_max there is no next bar number, so that step
  // drops out; at i32_min there is no previous one, so the move is refused.
  const Case cases[] = {
      {"bar 1 later by one beat",
       four_four(),
       1,
       1,
       {{0, 5, 4, false}, {1, 3, 4, true}, {2, 4, 4, true}},
       nullptr},
      {"a signature at the next bar is kept",
       four_then_three(),
       1,
       1,
       {{0, 5, 4, false}, {1, 3, 4, true}, {2, 3, 4, false}},
       nullptr},
      {"earlier by one beat",
       four_four(),
       3,
       -1,
       {{0, 4, 4, false}, {2, 3, 4, false}, {3, 5, 4, true}, {4, 4, 4, true}},
       nullptr},
      {"delta 0 still writes",
       four_four(),
       1,
       0,
       {{0, 4, 4, false}, {1, 4, 4, true}, {2, 4, 4, true}},
       nullptr},
      {"eighths in 6/8",
       map_of({{0, 6, 8, false}}),
       1,
       2,
       {{0, 8, 8, false}, {1, 4, 8, true}, {2, 6, 8, true}},
       nullptr},
      {"no bar before the first", four_four(), 0, 1, {}, needs_bar_before},
      {"denominators differ",
       map_of({{0, 4, 4, false}, {1, 6, 8, false}}),
       1,
       1,
       {},
       needs_bar_before},
      {"denominator check before length check",
       map_of({{0, 4, 4, false}, {1, 6, 8, false}}),
       1,
       10,
       {},
       needs_bar_before},
      {"bar would vanish", four_four(), 1, 4, {}, too_short},
      {"previous bar would vanish", four_four(), 1, -4, {}, too_short},
      {"lowest bar has no bar before it", four_four(), i32_min, 1, {}, needs_bar_before},
      {"delta at the 32-bit limit", four_four(), 1, i32_min, {}, too_short},
      {"numerator past 32 bits",
       map_of({{0, 4294967295u, 4, false}}),
       1,
       1,
       {},
       "a bar cannot be longer than 4294967295 beats"},
      {"last bar: no bar after it",
       four_four(),
       i32_max,
       1,
       {{0, 4, 4, false}, {i32_max - 1, 5, 4, false}, {i32_max, 3, 4, true}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeSignatureMap m = c.map;
    const auto result = move_bar_line(m, c.bar, c.delta);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(m.changes, c.changes);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
      // A refused move must not leave half of its edits behind.
      EXPECT_EQ(m, c.map);
    }
  }
}

TEST(TimeSignatureMoveBarLine, LaterBarsKeepTheirStart) {
  TimeSignatureMap m = four_four();
  ASSERT_TRUE(move_bar_line(m, 1, 1).has_value());
  // 5 + 3 beats equal the 4 + 4 from before, so bar 2 still starts at 8.
  EXPECT_DOUBLE_EQ(time_signature_bar_to_beat(m, 1), 5);
  EXPECT_DOUBLE_EQ(time_signature_bar_to_beat(m, 2), 8);
  EXPECT_DOUBLE_EQ(time_signature_bar_to_beat(m, 3), 12);
}

TEST(TimeSignatureMap, EmptyMapConvertsAsFourFour) {
  // An empty list is not the same as a default map, which holds 4/4 at bar 0. Both convert alike,
  // and the lookup in an empty one falls back to a default TimeSignature.
  const TimeSignatureMap empty = map_of({});
  EXPECT_DOUBLE_EQ(time_signature_bar_to_beat(empty, 2), 8);
  EXPECT_EQ(time_signature_beat_to_bar(empty, 9).bar, 2);
  EXPECT_EQ(time_signature_at(empty, 5), TimeSignature{});
  EXPECT_EQ(TimeSignatureMap{}.changes, (std::vector<TimeSignature>{{0, 4, 4, false}}));
}

}  // namespace
}  // namespace nv
