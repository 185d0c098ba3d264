/*
 * Draws a progress label and a cancel button for each job; a click only sets the shared flag, and
 * the record stays listed until a poll removes it.
 */
#include "ui/shell/background_detection.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

void draw_detection_progress(Ui& ui, std::vector<BackgroundDetection>& jobs) {
  if (jobs.empty()) return;
  for (BackgroundDetection& job : jobs) {
    ui.label(detection_progress_label(job));
    if (ui.button("Cancel Detection").clicked) job.shared->cancel.store(true);
  }
  ui.context().request_repaint_after(0.1);
}

}  // namespace nv::ui
