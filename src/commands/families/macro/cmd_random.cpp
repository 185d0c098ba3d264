// "macro.random_deviations": seeded, normally distributed deviations added to
// the notes' pitch offsets or start times.

#include <cstddef>
#include <vector>

#include "commands/families/macro/cmd_macro.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/saturating.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_macro {

namespace {

// The standard deviation of an amount: cents for pitch, seconds for timing,
// by DeviationAmount.
constexpr double kPitchDeviationCents[] = {5.0, 12.0, 25.0};
constexpr double kTimingDeviationSeconds[] = {0.005, 0.012, 0.025};

CommandOutcome<ChangedNotes> handle_macro_random_deviations(ProjectState& state, Random args) {
  auto ids = macro_note_list(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (!args.kind.value || !args.amount.value)
    return std::unexpected(
        CommandError::invalid_arguments("kind pitch|timing, amount subtle|moderate|drastic"));
  const bool timing = *args.kind.value == DeviationKind::timing;
  const double deviation =
      (timing ? kTimingDeviationSeconds
              : kPitchDeviationCents)[static_cast<std::size_t>(*args.amount.value)];
  Document& doc = state.document;
  const std::uint64_t s0 = args.seed.value_or(doc.prefs.seed);
  doc.prefs.seed = s0 * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
  std::uint64_t generator = s0 == 0 ? 0x9E3779B97F4A7C15ull : s0;
  const double rate = static_cast<double>(doc.sample_rate);
  const NoteFinder finder(doc);
  std::vector<StartMove> moves;
  for (std::uint64_t id : *ids) {
    // Drawn for every id, so the sequence depends on the list alone.
    const double z = next_gaussian(generator);
    const auto place = finder.find(id);
    Note* n = place ? &doc.sources[place->source].notes[place->index] : nullptr;
    // A deleted note reached through the selection stays as it is.
    if (n != nullptr && n->kind == NoteKind::silent) continue;
    if (!timing) {
      if (n == nullptr) continue;
      n->edits.pitch_offset_cents += static_cast<float>(z * deviation);
      n->revision += 1;
    } else {
      const std::int64_t d = nearest_i64(z * deviation * rate);
      moves.push_back({id, saturating_add(d, n != nullptr ? n->edits.time.start_delta : 0)});
    }
  }
  apply_time_deltas(state, plan_time_moves(state, moves));
  return changed_notes_result(*ids);
}

}  // namespace

namespace detail {
CommandRows random_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_macro_random_deviations>(
          "macro.random_deviations",
          "Add Random Deviations of pitch or timing (subtle, moderate, drastic), seeded from the "
          "project.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}
}  // namespace detail

}  // namespace nv::cmd_macro
