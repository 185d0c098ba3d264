// "macro.random_deviations": seeded, normally distributed deviations added to
// the notes' pitch offsets or start times.

#include <string_view>
#include <vector>

#include "commands/families/macro/cmd_macro.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/saturating.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_macro {

namespace {

// The standard deviation of an amount: cents for pitch, seconds for timing.
std::optional<double> deviation_of(std::string_view kind, std::string_view amount) {
  static constexpr double pitch[] = {5.0, 12.0, 25.0};
  static constexpr double timing[] = {0.005, 0.012, 0.025};
  const double* table = kind == "pitch" ? pitch : kind == "timing" ? timing : nullptr;
  if (table == nullptr) return std::nullopt;
  if (amount == "subtle") return table[0];
  if (amount == "moderate") return table[1];
  if (amount == "drastic") return table[2];
  return std::nullopt;
}

CommandOutcome<ChangedNotes> handle_macro_random_deviations(ProjectState& state, Random args) {
  auto ids = macro_note_list(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::optional<double> amount = deviation_of(args.kind, args.amount);
  if (!amount)
    return std::unexpected(
        CommandError::invalid_arguments("kind pitch|timing, amount subtle|moderate|drastic"));
  Document& doc = state.document;
  const std::uint64_t s0 = args.seed.value_or(doc.prefs.seed);
  doc.prefs.seed = s0 * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
  std::uint64_t generator = s0 == 0 ? 0x9E3779B97F4A7C15ull : s0;
  const bool timing = args.kind == "timing";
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
      n->edits.pitch_offset_cents += static_cast<float>(z * *amount);
      n->revision += 1;
    } else {
      const std::int64_t d = nearest_i64(z * *amount * rate);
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
