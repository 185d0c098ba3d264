// The transport's switches in the view family: metronome, master volume and
// Auto Stretch.

#include <algorithm>

#include "commands/families/view/cmd_view.hpp"

namespace nv::cmd_view {

namespace {

CommandOutcome<TransportState> handle_transport_set(ProjectState& state, TransportSet args) {
  // A reference, so the writes below land in the project itself. Fields missing from the arguments
  // keep their current setting, and the result is the whole transport state.
  TransportState& t = state.transport;
  if (args.metronome) t.metronome = *args.metronome;
  // Out-of-range volumes are limited, not refused: 20 dB is stored as 12, -100 dB as -96. The
  // casts give std::clamp the single type it needs.
  if (args.master_db)
    t.master_db = std::clamp(*args.master_db, static_cast<float>(kMasterDbMin),
                             static_cast<float>(kMasterDbMax));
  if (args.auto_stretch) t.auto_stretch = *args.auto_stretch;
  return t;
}

}  // namespace

namespace detail {

CommandRows transport_switch_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_transport_set>(
          "transport.set", "Set metronome on or off, master volume in dB, Auto Stretch on or off.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_view
