/*
 * Finds the window's tempo view states in its toolkit memory under one fixed id, storing a
 * default-made set when none is there yet.
 */
#include "ui/tempo/tempo_view_states.hpp"

#include "ui/toolkit/context.hpp"

namespace nv::ui {

TempoViewStates& tempo_view_states(Context& context) {
  const Id id = Id::from("nv.tempo_views");
  Memory& m = context.memory();
  if (TempoViewStates* s = m.get<TempoViewStates>(id)) return *s;
  m.put(id, TempoViewStates{});
  return *m.get<TempoViewStates>(id);
}

TempoViewStates& tempo_view_states(Ui& ui) {
  return tempo_view_states(ui.context());
}

}  // namespace nv::ui
