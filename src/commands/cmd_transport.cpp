// The transport commands of the view family: play, stop, locate, cycle,
// record and the transport's switches.

#include <algorithm>
#include <cstdint>

#include "commands/cmd_view.hpp"

namespace nv::cmd_view {

namespace {

CommandOutcome<PlayResult> handle_transport_play(ProjectState& state) {
  state.transport.playing = true;
  return PlayResult{true, state.transport.position};
}

CommandOutcome<PlayingResult> handle_transport_stop(ProjectState& state) {
  state.transport.playing = false;
  state.transport.recording = false;
  return PlayingResult{false};
}

CommandOutcome<PositionResult> handle_transport_locate(ProjectState& state, Locate args) {
  state.transport.position = std::max<std::int64_t>(args.position, 0);
  return PositionResult{state.transport.position};
}

CommandOutcome<CycleResult> handle_transport_set_cycle(ProjectState& state, Cycle args) {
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
  if (args.punch_start && args.punch_end)
    t.punch = sample_span_new(*args.punch_start, *args.punch_end);
  else
    t.punch.reset();
  return RecordingResult{true};
}

CommandOutcome<TransportState> handle_transport_set(ProjectState& state, TransportSet args) {
  TransportState& t = state.transport;
  if (args.metronome) t.metronome = *args.metronome;
  if (args.master_db) t.master_db = *args.master_db;  // held within its range by the reader
  if (args.auto_stretch) t.auto_stretch = *args.auto_stretch;
  return t;
}

}  // namespace

namespace detail {

void add_transport_rows(CommandTable& t) {
  t.push_back(make_command<NoArgs>("transport.play", "Start playback (standalone).",
                                   &handle_transport_play, Effect::view));
  t.push_back(make_command<NoArgs>("transport.stop", "Stop playback and recording.",
                                   &handle_transport_stop, Effect::view));
  t.push_back(make_command<Locate>("transport.locate",
                                   "Move the playhead to a project sample position.",
                                   &handle_transport_locate, Effect::view));
  t.push_back(make_command<Cycle>(
      "transport.set_cycle", "Set the cycle (locators) to a sample range, and cycle on or off.",
      &handle_transport_set_cycle, Effect::document));
  t.push_back(make_command<Record>("transport.record",
                                   "Arm recording with an optional punch range (standalone).",
                                   &handle_transport_record, Effect::view));
  t.push_back(make_command<TransportSet>(
      "transport.set", "Set metronome on or off, master volume in dB, Auto Stretch on or off.",
      &handle_transport_set, Effect::view));
}

}  // namespace detail

}  // namespace nv::cmd_view
