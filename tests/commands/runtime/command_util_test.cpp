#include "commands/runtime/command_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nv {
namespace {

TEST(CommandUtil, ChangedResultListsIdsInTheGivenOrder) {
  const auto written = [](std::span<const std::uint64_t> ids) {
    auto v = json::write_value(changed_notes_result(ids));
    return v ? v->dump() : "not written: " + v.error().message;
  };
  EXPECT_EQ(written({}), R"({"changed":[]})");
  const std::vector<std::uint64_t> ids{7, 3, 18446744073709551615ull};
  EXPECT_EQ(written(ids), R"({"changed":[7,3,18446744073709551615]})");
}

TEST(CommandUtil, ActiveNotesFollowTheOverrideThenTheKindAndAreNeverMuted) {
  struct Case {
    const char* name;
    NoteKind kind;
    std::optional<bool> activated;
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
    float centre, offset;
    std::int32_t midi;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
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
  EXPECT_EQ(nearest_i64(2.5), 3);
  EXPECT_EQ(nearest_i64(-2.5), -3);
  EXPECT_EQ(nearest_i64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(nearest_i64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(nearest_i64(std::nan("")), 0);
}

TEST(CommandUtil, FailuresOfFilesAndReadersBecomeCommandErrors) {
  EXPECT_EQ(command_error_from_io(Error{"disk full"}), CommandError::failed("disk full"));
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

}  // namespace
}  // namespace nv
