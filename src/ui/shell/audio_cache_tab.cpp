/*
 * Draws the audio cache settings and returns the commands that clear the cache, or an empty list
 * when the button was not clicked. The count, the folder lines and the button's enabled state all
 * come from one summary held by the view.
 */
#include "ui/shell/audio_cache.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

CommandList audio_cache_preferences(Ui& ui, bool& detect_after_transfer,
                                    const std::vector<AudioCacheEntry>& entries,
                                    AudioCacheView& view) {
  ui.checkbox(detect_after_transfer, "Detect audio after transfer");
  ui.separator();
  ui.label(
      "Detection results are kept beside each audio file as <file>.norvane-vantone-analysis, so "
      "any project that opens the same audio finds them.");
  const AudioCacheSummary& summary = view.summary(entries, ui.context().input().time);
  ui.label(cache_count_text(summary));
  for (const auto& folder : summary.folders) ui.label("Folder: " + folder.string());
  CommandList out;
  bool clicked = false;
  const bool any = summary.files > 0;
  ui.scope(Layout::top_down(), [&clicked, any](Ui& inner) {
    inner.set_enabled(any);
    clicked = inner.button("Clear Audio Cache").clicked;
  });
  if (clicked && any) {
    out = clear_audio_cache_commands(entries);
    // The held summary predates the clear commands, which the caller has yet to run, so it is
    // dropped here.
    view.invalidate();
  }
  return out;
}

}  // namespace nv::ui
