/*
 * Passes a key's scale to the replacement that honours the lock; an open first key or an empty Key
 * Track leaves the project scale unchanged.
 */
#include "commands/families/harmony/harmony_tracks.hpp"

#include "commands/families/scale/scale_lock.hpp"
#include "commands/runtime/project_state.hpp"

namespace nv::cmd_harmony {

void scale_from_key(ProjectState& state, const KeySpan& key) {
  if (key.mode == KeyMode::open) return;
  replace_scale_honouring_lock(state.document, key_scale(key));
}

void scale_from_first_key(ProjectState& state) {
  if (!state.document.keys.empty()) scale_from_key(state, state.document.keys.front());
}

}  // namespace nv::cmd_harmony
