// Family tables whose commands have not been written yet. Each family that
// lands removes its line here and defines `commands()` beside its handlers.
//
// Rows to come whose tempo rule is not `TempoRule::judged` (the registry test
// checks them once they land):
//   TempoRule::own   file.new, file.open, file.revert, file.upgrade_rules,
//                    tempo.detect, source.import, tempo.set_host_context
//   TempoRule::user  tempo.set_beat, tempo.set_bar_one, tempo.import_midi,
//                    tempo.set_constant, tempo.make_constant

#include "commands/families/command_families.hpp"

namespace nv {


}  // namespace nv
