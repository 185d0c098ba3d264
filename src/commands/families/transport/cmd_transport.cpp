// The transport commands of the view family: play, stop and locate (the
// cycle, recording and the switches are in cmd_transport_set.cpp).

#include <algorithm>
#include <cstdint>

#include "commands/families/view/cmd_view.hpp"

namespace nv::cmd_view {

namespace {

// Only the playing flag changes here. Playback starts from the stored position, which the result
// hands back.
CommandOutcome<PlayResult> handle_transport_play(ProjectState& state) {
  state.transport.playing = true;
  return PlayResult{true, state.transport.position};
}

CommandOutcome<PlayingResult> handle_transport_stop(ProjectState& state) {
  state.transport.playing = false;
  // Stopping also ends recording, because transport.record sets that flag on its own. The position
  // and the punch range stay, so the next play starts from the stored position.
  state.transport.recording = false;
  return PlayingResult{false};
}

CommandOutcome<PositionResult> handle_transport_locate(ProjectState& state, Locate args) {
  // A negative request such as -500 is stored as 0, and there is no upper limit here. The result
  // reads the stored value back, so the caller sees the position really set.
  state.transport.position = std::max<std::int64_t>(args.position, 0);
  return PositionResult{state.transport.position};
}

}  // namespace

namespace detail {

CommandRows transport_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_transport_play>("transport.play", "Start playback (standalone).",
                                           Effect::view),
      make_command<&handle_transport_stop>("transport.stop", "Stop playback and recording.",
                                           Effect::view),
      make_command<&handle_transport_locate>(
          "transport.locate", "Move the playhead to a project sample position.", Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_view
