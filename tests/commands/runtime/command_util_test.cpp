/*
 * Checks the small helpers that commands share: writing a changed-notes result, telling whether a
 * note is active, rounding to whole numbers, turning lower-level errors into command errors,
 * drawing seeded Gaussian values and finding a source by id. The tests call the helpers directly
 * on values built in place, so no command runs here. Where a test walks a table, the trace or the
 * streamed state shows which row failed.
 */
#include "commands/runtime/command_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/runtime/project_state.hpp"

namespace nv {
namespace {

TEST(CommandUtil, ChangedResultListsIdsInTheGivenOrder) {
  const auto written = [](std::span<const std::uint64_t> ids) {
    auto v = json::write_value(changed_notes_result(ids));
    // A failed write becomes text too, so the comparison shows the reason instead of reading an
    // empty result.
    return v ? v->dump() : "not written: " + v.error().message;
  };
  EXPECT_EQ(written({}), R"({"changed":[]})");
  // 7 before 3 shows that nothing sorts the ids. The last one is the largest unsigned 64-bit
  // value, which a signed integer or a double on the way to the text would change.
  const std::vector<std::uint64_t> ids{7, 3, 18446744073709551615ull};
  EXPECT_EQ(written(ids), R"({"changed":[7,3,18446744073709551615]})");
}

TEST(CommandUtil, ActiveNotesFollowTheOverrideThenTheKindAndAreNeverMuted) {
  struct Case {
    const char* name;
    NoteKind kind;
    // Without a value the kind decides; a set value replaces the kind's answer in either
    // direction.
    std::optional<bool> activated;
    // Muting beats both: a potential note that is switched on still counts as inactive once muted.
    bool muted;
    bool active;
  };
  const std::vector<Case> cases = {
      {"active", NoteKind::active, std::nullopt, false, true},
      {"potential", NoteKind::potential, std::nullopt, false, false},
      {"silent", NoteKind::silent, std::nullopt, false, false},
      {"potential switched on", NoteKind::potential, true, false, true},
      {"active switched off", NoteKind::active, false, false, false},
      {"muted", NoteKind::active, std::nullopt, true, false},
      {"switched on but muted", NoteKind::potential, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Note n;
    n.kind = c.kind;
    n.edits.assignment.activated = c.activated;
    n.edits.muted = c.muted;
    EXPECT_EQ(note_is_active(n), c.active);
  }
}

TEST(CommandUtil, RoundedEditedPitchRoundsHalvesAwayAndSaturates) {
  struct Case {
    // Both are in cents, a hundred to a MIDI number: 6000 + 50 is 60.5 and gives 61, while 6049
    // stays at 60.
    float centre, offset;
    std::int32_t midi;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // -50 cents is -0.5 and must give -1, where rounding halves upwards would give 0. The last two
  // sums leave the range of an int32, and NaN has no integer value; a plain cast of either is
  // undefined behaviour, so the limits and 0 are pinned here.
  for (const Case& c :
       std::vector<Case>{{6000, 0, 60},
                         {6049, 0, 60},
                         {6000, 50, 61},
                         {-50, 0, -1},
                         {nan, 0, 0},
                         {3e38f, 3e38f, std::numeric_limits<std::int32_t>::max()},
                         {-3e38f, -3e38f, std::numeric_limits<std::int32_t>::min()}}) {
    SCOPED_TRACE(c.centre);
    Note n;
    n.analysed.centre_cents = c.centre;
    n.edits.pitch_offset_cents = c.offset;
    EXPECT_EQ(rounded_edited_pitch(n), c.midi);
  }
  // Rounding halves to even would give 2 here.
  EXPECT_EQ(nearest_i64(2.5), 3);
  EXPECT_EQ(nearest_i64(-2.5), -3);
  EXPECT_EQ(nearest_i64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(nearest_i64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(nearest_i64(std::nan("")), 0);
}

TEST(CommandUtil, FailuresOfFilesAndReadersBecomeCommandErrors) {
  EXPECT_EQ(command_error_from_io(Error{"disk full"}), CommandError::failed("disk full"));
  // Only the kind is compared, because the message of a system error differs between platforms.
  EXPECT_EQ(command_error_from_io(std::make_error_code(std::errc::permission_denied)).kind,
            CommandErrorKind::failed);
  json::JsonError e;
  e.kind = json::JsonErrorKind::missing_field;
  e.message = "missing field `x`";
  e.line = 3;
  e.column = 7;
  const CommandError c = command_error_from_json(e);
  EXPECT_EQ(c.kind, CommandErrorKind::invalid_arguments);
  EXPECT_EQ(to_string(c), "invalid arguments: " + e.text());
}

TEST(CommandUtil, GaussianDrawsFollowTwoXorshiftStepsAndRepeatFromTheirState) {
  // Expected values from an independent transcription of the generator.
  struct Case {
    std::uint64_t state;
    // Two rounds of x ^= x >> 12, x ^= x << 25, x ^= x >> 27 take 1 to 0x2000001 and then to
    // 0x4004000802801.
    std::uint64_t next_state;
    // For the zero state this is sqrt(-2 ln 1e-12) * cos 0, about 7.434.
    double value;
  };
  const std::vector<Case> cases = {
      {1, 0x4004000802801ull, -0.7577863290384503},
      {0x9E3779B97F4A7C15ull, 0x5830920757d41153ull, -1.183403831048955},
      // Zero is the generator's fixed point: u1 is held at 1e-12, u2 is 0.
      {0, 0, 7.4338443776996765},
  };
  for (const Case& c : cases) {
    std::uint64_t state = c.state;
    const double first = next_gaussian(state);
    EXPECT_EQ(state, c.next_state) << c.state;
    EXPECT_NEAR(first, c.value, 1e-12) << c.state;
    std::uint64_t again = c.state;
    // Exact equality, unlike the tolerance above: the same code run from the same state must
    // repeat every bit.
    EXPECT_EQ(next_gaussian(again), first) << c.state;
  }
}

TEST(CommandUtil, RequireSourceFindsTheIdOrNamesTheMissingOne) {
  ProjectState state = new_project_state(48000);
  Source a;
  a.id = 4;
  Source b;
  b.id = 9;
  state.document.sources = {a, b};
  auto found = require_source(state, 9);
  ASSERT_TRUE(found.has_value());
  // The result points into the document's own list and is no copy, so it holds only as long as
  // that vector doesn't reallocate.
  EXPECT_EQ(*found, &state.document.sources[1]);
  auto missing = require_source(state, 4294967295u);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, CommandErrorKind::invalid_arguments);
  EXPECT_EQ(missing.error().message, "no source 4294967295");
}

}  // namespace
}  // namespace nv
