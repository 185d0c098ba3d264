#include "commands/runtime/command_registry.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "model/music/tempo_map.hpp"
#include "model/storage/project_archive.hpp"
#include "platform/thread_name.hpp"
#include "platform/thread_start.hpp"

namespace nv {

namespace command_detail {

bool nesting_exceeds(const json::Value& v, std::size_t limit) {
  return json::nesting_exceeds(v, limit);
}

CommandError args_failure(std::string_view name, std::string_view message) {
  std::string m(name);
  m += ": ";
  m += message;
  return CommandError::invalid_arguments(std::move(m));
}

CommandError result_failure(std::string_view name, std::string_view message) {
  std::string m(name);
  m += ": result not writable: ";
  m += message;
  return CommandError::failed(std::move(m));
}

}  // namespace command_detail

void sort_commands(std::span<CommandSpec> table) {
  // string_view compares bytes as unsigned char over the common length, then
  // by length: exactly the registry's order.
  std::stable_sort(table.begin(), table.end(),
                   [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
}

namespace {

// The tempo map fields a command is judged by. Numbers compare as numbers:
// a NaN on either side counts as a change (it never equals its copy), and
// 0 and -0 are the same tempo.
struct TempoFingerprint {
  std::uint32_t sample_rate = 0;
  std::vector<double> point_values;  // beat, sample of each point
  double bpm = 0.0;
  bool free = false;
  std::optional<TempoOrigin> origin;

  friend bool operator==(const TempoFingerprint& a, const TempoFingerprint& b) {
    if (a.sample_rate != b.sample_rate || a.free != b.free || a.origin != b.origin ||
        !(a.bpm == b.bpm) || a.point_values.size() != b.point_values.size())
      return false;
    for (std::size_t i = 0; i < a.point_values.size(); ++i)
      if (!(a.point_values[i] == b.point_values[i])) return false;
    return true;
  }
};

TempoFingerprint fingerprint(const TempoMap& map) {
  TempoFingerprint f;
  f.sample_rate = map.sample_rate;
  f.point_values.reserve(map.points.size() * 2);
  for (const TempoPoint& p : map.points) {
    f.point_values.push_back(p.beat);
    f.point_values.push_back(static_cast<double>(p.sample));
  }
  f.bpm = map.bpm;
  f.free = map.free;
  f.origin = map.origin;
  return f;
}

}  // namespace

StorableCheckAhead::StorableCheckAhead(const Document& doc) : copy_(doc) {
  try {
    thread_ = std::thread([this, starter = current_processor()] {
      leave_starters_processor(starter);
      set_current_thread_name("norvane-vantone-storable-check");
      storable_ = check_storable_document(copy_).has_value();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the dispatcher judges the whole document itself.
  }
}

StorableCheckAhead::~StorableCheckAhead() {
  if (thread_.joinable()) thread_.join();
}

const Document* StorableCheckAhead::storable() {
  if (thread_.joinable()) thread_.join();
  return storable_ ? &copy_ : nullptr;
}

const CommandSpec* find_command_in(std::span<const CommandSpec> table, std::string_view name) {
  // The order of sort_commands: string_view's byte-wise comparison.
  const auto it =
      std::lower_bound(table.begin(), table.end(), name,
                       [](const CommandSpec& c, std::string_view n) { return c.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

CommandResult execute_command_in(std::span<const CommandSpec> table, ProjectState& state,
                                 std::string_view name, json::Value args) {
  const CommandSpec* row = find_command_in(table, name);
  if (!row) return std::unexpected(CommandError::unknown_command(std::string(name)));

  // Whatever wrote notes since the last command (detection, a host's take,
  // the caller itself) is learnt before the snapshot shares the notes, and
  // what this command writes after it: lookups by id then read only what the
  // next command changes.
  settle_note_lists(state.document);
  std::optional<UndoCheckpoint> checkpoint;
  if (row->effect == Effect::document)
    checkpoint = push_undo_snapshot(state, std::string(row->name));
  const TempoFingerprint before = fingerprint(state.document.tempo);

  // A check made ahead belongs to the command that made it, and to no other.
  state.storable_check = nullptr;
  CommandResult result = row->invoke(row->name, state, std::move(args));
  const std::shared_ptr<StorableCheckAhead> checked = std::exchange(state.storable_check, nullptr);
  settle_note_lists(state.document);
  if (!result) {
    // A failed command leaves no trace in the history: the document, the undo
    // and redo stacks and the modified flag go back to what they were.
    if (checkpoint) roll_back_undo_snapshot(state, std::move(*checkpoint));
    return result;
  }
  // No command leaves a document that its project file could not bring back:
  // such a change is refused whole, as if the command had failed. (A
  // document that was already past saving before the command, which only a
  // caller building one in memory can make, is left to that caller.)
  // What the command left as it was need not be judged again: the check
  // looks at what it changed, and at the whole document only when that
  // cannot tell.
  if (checkpoint && !state.undo_stack.empty() &&
      stays_storable(state.undo_stack.back().document, state.document))
    checkpoint.reset();
  // Or from the copy the command judged whole while it worked.
  if (checkpoint && checked)
    if (const Document* ahead = checked->storable();
        ahead && stays_storable(*ahead, state.document))
      checkpoint.reset();
  if (checkpoint) {
    auto storable = check_storable_document(state.document);
    const bool made_unstorable = !storable && !state.undo_stack.empty() &&
                                 check_storable_document(state.undo_stack.back().document);
    if (made_unstorable) {
      roll_back_undo_snapshot(state, std::move(*checkpoint));
      return std::unexpected(
          CommandError::failed(std::string(row->name) +
                               ": the project would no longer open: " + storable.error().message));
    }
  }

  TempoMap& tempo = state.document.tempo;
  switch (row->tempo) {
    case TempoRule::user:
      tempo.origin = TempoOrigin::user;
      break;
    case TempoRule::judged:
      if (!(fingerprint(tempo) == before)) tempo.origin = TempoOrigin::user;
      break;
    case TempoRule::own:
      break;
  }
  state.command_log.emplace_back(name);
  return result;
}

}  // namespace nv
