// The transport commands of the view family: play, stop, locate, cycle,
// record and the transport's switches.

#include <algorithm>
#include <cstdint>

#include "commands/cmd_view.hpp"

namespace nv::cmd_view {

namespace {

CommandOutcome<PlayResult> handle_transport_play(ProjectState& state) {
  // Playback starts from wherever the position stands; the position is reported back, not moved.
  state.transport.playing = true;
  return PlayResult{true, state.transport.position};
}

CommandOutcome<PlayingResult> handle_transport_stop(ProjectState& state) {
  // Stopping ends recording too, but keeps the position and the punch range as they are.
  state.transport.playing = false;
  state.transport.recording = false;
  return PlayingResult{false};
}

CommandOutcome<PositionResult> handle_transport_locate(ProjectState& state, Locate args) {
  // Positions before the project's start are raised to 0, so -480 gives 0, and the result reports
  // the position actually set.
  state.transport.position = std::max<std::int64_t>(args.position, 0);
  return PositionResult{state.transport.position};
}

CommandOutcome<CycleResult> handle_transport_set_cycle(ProjectState& state, Cycle args) {
  // The bounds count only as a pair; one alone is ignored without an error. An empty range such as
  // 48000-48000 is refused, and that return comes before any change, so the on switch is not
  // applied either.
  if (args.start && args.end) {
    if (*args.start >= *args.end)
      return std::unexpected(CommandError::invalid_arguments("cycle end must be after its start"));
    state.document.locators = SampleSpan{*args.start, *args.end};
  }
  if (args.on) state.transport.cycle = *args.on;
  return CycleResult{state.transport.cycle, state.document.locators};
}

CommandOutcome<RecordingResult> handle_transport_record(ProjectState& state, Record args) {
  TransportState& t = state.transport;
  t.recording = true;
  // Without both bounds an earlier punch range is dropped, so it cannot carry over into this
  // recording. Playing is left as it is.
  if (args.punch_start && args.punch_end)
    t.punch = sample_span_new(*args.punch_start, *args.punch_end);
  else
    t.punch.reset();
  return RecordingResult{true};
}

CommandOutcome<TransportState> handle_transport_set(ProjectState& state, TransportSet args) {
  TransportState& t = state.transport;
  // Absent fields keep their setting, and the whole transport state is returned, not just what
  // changed.
  if (args.metronome) t.metronome = *args.metronome;
  if (args.master_db) t.master_db = *args.master_db;  // held within its range by the reader
  if (args.auto_stretch) t.auto_stretch = *args.auto_stretch;
  return t;
}

}  // namespace

namespace detail {

CommandRows transport_rows() {
  // The rows have static storage because the returned value is made from them and is used after
  // this function ends.
  static constexpr CommandSpec rows[] = {
      make_command<&handle_transport_play>("transport.play", "Start playback (standalone).",
                                           Effect::view),
      make_command<&handle_transport_stop>("transport.stop", "Stop playback and recording.",
                                           Effect::view),
      make_command<&handle_transport_locate>(
          "transport.locate", "Move the playhead to a project sample position.", Effect::view),
      make_command<&handle_transport_set_cycle>(
          "transport.set_cycle", "Set the cycle (locators) to a sample range, and cycle on or off.",
          Effect::document),
      make_command<&handle_transport_record>(
          "transport.record", "Arm recording with an optional punch range (standalone).",
          Effect::view),
      make_command<&handle_transport_set>(
          "transport.set", "Set metronome on or off, master volume in dB, Auto Stretch on or off.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_view
