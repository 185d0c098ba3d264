#pragma once
// One row of a dialog: its items left to right, aligned at their tops. (A
// row centred on the cross axis would centre its items in all the height
// left below it, which in a window that sizes itself to its content moves
// them further down every frame.)

#include <functional>

#include "ui/toolkit/ui.hpp"

namespace nv::ui {

inline void dialog_row(Ui& ui, const std::function<void(Ui&)>& body) {
  ui.scope(Layout::left_to_right(Align::Min), body);
}

}  // namespace nv::ui
