/*
 * Draws the header's chips from ready-made texts and turns clicks into queued commands, popups or
 * flags on the app. The width first decides which chips appear; then one playhead reading feeds
 * the key, tempo and meter texts, so they all describe the same moment. The tempo chip has two
 * forms, one for standalone use and one for plug-ins, and a click does something different in
 * each.
 */
#include "ui/shell/header_bar.hpp"

#include <cmath>

#include "ui/shell/editor_app.hpp"
#include "ui/shell/host_bridge.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

void draw_header_bar(EditorApp& app, Ui& ui, const ProjectState& project, HostBridge& host,
                     const EditorPalette& palette, CommandList& commands) {
  const HeaderChips chips = header_chips_for_width(ui.available_size().x);
  // The algorithm chip needs the least width, so when it does not fit no other chip does, and the
  // host is not asked for the playhead.
  if (!chips.algorithm) return;
  const std::int64_t playhead = host.playhead();

  const Response algo = value_chip(ui, "Algorithm", current_algorithm_label(project), "Algorithm",
                                   palette[EditorPalette::signal_green], true, palette);
  // The menu's id is derived from the chip's id; open_popup and popup_below must be given the same
  // one, or the click would not open this menu.
  const Id algo_menu = algo.id.with("menu");
  if (algo.activated()) ui.open_popup(algo_menu);
  ui.popup_below(algo_menu, algo.rect, [&](Ui& menu) {
    for (const AlgorithmRow& row : kAlgorithmRows)
      if (menu.button(row.display).clicked) {
        commands.push_back(command_call("source.set_algorithm", algorithm_menu_args(project, row)));
        menu.close_menu();
      }
  });

  if (chips.key) {
    const Response key = value_chip(ui, "Key", header_key_text(project, playhead), "Project key",
                                    std::nullopt, false, palette);
    key.on_hover_text("Open the Scale window");
    if (key.activated()) app.dialogs.open_scale_window = true;
  }

  if (chips.tempo) {
    const TempoTexts t = header_tempo_texts(project, playhead, false);
    // Builds the hover text on demand, since the call above left it empty; both branches below run
    // it only while the chip is hovered.
    auto hover = [&] { return header_tempo_texts(project, playhead).hover; };
    if (!host.is_plugin()) {
      const Response tempo = value_chip(ui, "Tempo", fixed2(t.song) + " BPM", "Song tempo",
                                        std::nullopt, true, palette);
      if (tempo.hovered) tempo.on_hover_text(hover());
      const Id tempo_menu = tempo.id.with("menu");
      if (tempo.activated()) ui.open_popup(tempo_menu);
      ui.popup_below(tempo_menu, tempo.rect, [&](Ui& menu) {
        if (app.views.tempo_menu) {
          ViewFrame frame{app, menu, project, host, commands, tempo.rect};
          app.views.tempo_menu(frame);
        }
      });
    } else {
      const auto host_tempo = host.host_tempo();
      Response tempo;
      // The host's tempo is compared with the map at the playhead, not with the median: 120.00 in
      // the host against a local 118.50 shows 120.00 in amber. A gap of up to 0.01, or no host
      // tempo, shows the song tempo instead.
      if (host_tempo && std::abs(*host_tempo - t.local) > 0.01)
        tempo = value_chip(ui, "Tempo", fixed2(*host_tempo) + " BPM",
                           "Tempo " + fixed2(*host_tempo) + " BPM in the host",
                           palette[EditorPalette::signal_amber], false, palette);
      else
        tempo =
            value_chip(ui, "Tempo", fixed2(t.song) + " BPM", "Tempo", std::nullopt, false, palette);
      if (tempo.hovered) {
        const std::string first = host.is_ara() && app.views.tempo_source_label
                                      ? app.views.tempo_source_label(project)
                                      : std::string("Tempo window");
        tempo.on_hover_text(first + "\n" + hover());
      }
      if (tempo.activated()) app.host_tempo_window_open = !app.host_tempo_window_open;
    }
  }

  if (chips.meter)
    value_chip(ui, "Meter", header_meter_text(project, playhead), "Time Signature", std::nullopt,
               false, palette);
}

}  // namespace nv::ui
