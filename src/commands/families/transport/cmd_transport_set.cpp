// The transport settings of the view family: the cycle and recording with its
// punch range (the switches are in cmd_transport_switches.cpp).

#include <cstdint>

#include "commands/families/view/cmd_view.hpp"

namespace nv::cmd_view {

namespace {

CommandOutcome<CycleResult> handle_transport_set_cycle(ProjectState& state, Cycle args) {
  // The locators change only when both ends are given. With just one end they stay as they are and
  // no error is raised, while `on` is still applied below.
  if (args.start && args.end) {
    // This test comes before either write, so a refused range leaves both the locators and the
    // cycle switch untouched. Equal ends are refused too: 480 to 480 fails, 480 to 481 passes.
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
  // Without both ends the stored punch range is cleared, so a range from an earlier recording
  // cannot carry over into this one.
  if (args.punch_start && args.punch_end)
    t.punch = sample_span_new(*args.punch_start, *args.punch_end);
  else
    t.punch.reset();
  return RecordingResult{true};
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
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_view
