// Family tables whose commands have not been written yet answer an empty
// table here, until their family lands and defines `commands()` beside its
// handlers. Every family of the registry is written now.

#include "commands/families/command_families.hpp"

namespace nv {}  // namespace nv
