#pragma once
// The project of the whole-editor frame tests: the canvas tests' one track,
// clip and source with two notes, both in view (note 1 at samples 10 000 to
// 30 000 and 6500 cents, note 2 at 50 000 to 70 000 and `second_cents`).

#include "ui/canvas/canvas_fixture.hpp"

namespace nv::ui::test {

inline ProjectState two_note_project(float second_cents) {
  return one_clip_project(
      {make_note(1, 10000, 30000, 6500), make_note(2, 50000, 70000, second_cents)});
}

}  // namespace nv::ui::test
