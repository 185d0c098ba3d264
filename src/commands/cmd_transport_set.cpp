// The transport settings of the view family: the cycle, recording with its
// punch range and the transport's switches.

#include <cstdint>

#include "commands/cmd_view.hpp"

namespace nv::cmd_view {

namespace {

CommandOutcome<CycleResult> handle_transport_set_cycle(ProjectState& state, Cycle args) {
  // The locators belong to the document and the cycle switch to the transport. Either can be set
  // without the other: a call with only the switch keeps the locators, and a call with only a
  // range keeps the switch.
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
  // Both punch ends are needed. A call with just a start clears the stored range the same way as a
  // call with neither.
  if (args.punch_start && args.punch_end)
    t.punch = sample_span_new(*args.punch_start, *args.punch_end);
  else
    t.punch.reset();
  return RecordingResult{true};
}

CommandOutcome<TransportState> handle_transport_set(ProjectState& state, TransportSet args) {
  TransportState& t = state.transport;
  // The tests ask whether a field was given, not whether it is true, so an explicit false switches
  // the metronome or Auto Stretch off.
  if (args.metronome) t.metronome = *args.metronome;
  if (args.master_db) t.master_db = *args.master_db;  // held within its range by the reader
  if (args.auto_stretch) t.auto_stretch = *args.auto_stretch;
  return t;
}

}  // namespace

namespace detail {

CommandRows transport_setting_rows() {
  static constexpr CommandSpec rows[] = {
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
  // The table is checked at compile time, so a badly formed row stops the build.
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_view
