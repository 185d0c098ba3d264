/*
 * Lays out and draws the dock, and turns musical position, time and output level into what it
 * shows. Each frame the meter levels are updated first, then the region is split into the strip
 * and three panels, and the strip is drawn before the macro panels. The text and meter helpers
 * take their input as arguments and touch no dock state beyond the levels passed to them. Levels
 * persist in `app.dock` between frames, since their decay builds on the previous frame's values.
 */
#include "ui/shell/dock.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "model/document/document.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/shell/macro_panels.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/widgets/paint.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

namespace {

std::int32_t clamp_i32(double v) {
  // NaN passes through `std::clamp` unchanged and has no integer value, so it reads as 1, the
  // first beat or sixteenth. The clamp below is needed because casting a double outside the
  // integer's range is undefined.
  if (std::isnan(v)) return 1;
  return static_cast<std::int32_t>(
      std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// Paints the position well and the meter first, then runs the buttons. The playhead is read once
// at the top, so the text and tempo agree with each other, and a button that moves the playhead
// shows its effect in a later frame.
void draw_transport(EditorApp& app, Ui& ui, const Rect& strip, const ProjectState& project,
                    HostBridge& host, CommandList& commands) {
  const EditorPalette& pal = app.palette;
  const Painter& p = ui.painter();
  const FontId mono22{22, FontFamily::Monospace}, mono11{11, FontFamily::Monospace},
      mono85{8.5F, FontFamily::Monospace}, mono10{10, FontFamily::Monospace},
      mono8{8, FontFamily::Monospace};
  const Rect inner = strip.shrink(14);
  paint_raised_panel(p, strip, 18, pal[EditorPalette::panel], pal, true);
  // The 36 units left free on the right hold the meter, 28 wide, and a gap of 8.
  const Rect well{inner.min, {inner.right() - 36, inner.top() + 54}};
  p.rect_filled(well, 12, pal[EditorPalette::inset]);
  paint_inset_shade(p, well, 12, pal, 1);

  const std::int64_t playhead = host.playhead();
  const std::string position = dock_position_text(project, playhead);
  const std::string time = dock_time_text(project, playhead);
  p.text({well.left() + 12, well.top() + 8}, Align2::left_top(), position, mono22,
         pal.dark ? pal[EditorPalette::signal_green] : Color::hex(0x0E8A6BFF));
  p.text({well.left() + 12, well.bottom() - 7}, Align2::left_bottom(), time, mono11,
         pal[EditorPalette::text_muted]);
  const bool recording = project.transport.recording;
  const char* status = "STOPPED";
  Color status_color = pal[EditorPalette::text_faint];
  // Recording is tested first, so it wins over PLAYING when both are true.
  if (recording) {
    status = "RECORDING";
    status_color = pal[EditorPalette::signal_red];
  } else if (host.is_playing()) {
    status = "PLAYING";
    status_color = pal[EditorPalette::signal_green];
  }
  paint_status_dot(p, {well.right() - 70, well.top() + 17}, status_color,
                   recording || host.is_playing(), pal);
  p.text({well.right() - 10, well.top() + 17}, Align2::right_center(), status, mono85,
         pal[EditorPalette::text_muted]);
  // Tempo is looked up at the playhead, so the figure follows tempo changes during the song.
  const double bpm = tempo_map_bpm_at_sample(project.document.tempo, static_cast<double>(playhead));
  char tempo[48];
  std::snprintf(tempo, sizeof tempo, "%.2f BPM", bpm);
  p.text({well.right() - 10, well.bottom() - 12}, Align2::right_center(), tempo, mono10,
         pal[EditorPalette::text_muted]);
  const Response wr = ui.interact(well, ui.id().with("position"), Sense::hover());
  std::string& label = app.dock.position_label;
  label.assign("Position ").append(position).append(", ").append(time);
  ui.describe(wr, AccessRole::Label, label);

  const Rect meter{{inner.right() - 28, inner.top()}, {inner.right(), inner.bottom()}};
  p.rect_filled(meter, 8, pal[EditorPalette::panel]);
  paint_inset_shade(p, meter, 8, pal, 0);
  // Two bars of 6 with a gap of 4 between them and 6 at either side fill the meter's width of 28.
  const float xs[2][2] = {{meter.left() + 6, meter.left() + 12},
                          {meter.left() + 16, meter.left() + 22}};
  const char* names[2] = {"L", "R"};
  for (int ch = 0; ch < 2; ++ch) {
    const Rect bar{{xs[ch][0], inner.top() + 8}, {xs[ch][1], inner.bottom() - 18}};
    p.rect_filled(bar, 3, pal[EditorPalette::inset]);
    paint_inset_shade(p, bar, 3, pal, 0);
    const float f = meter_fraction(app.dock.meter_levels[static_cast<std::size_t>(ch)]);
    if (f > 0) {
      const Rect fill{{bar.left() + 1, bar.bottom() - f * bar.height()},
                      {bar.right() - 1, bar.bottom() - 1}};
      // The top colour turns amber above 0.85, which is -9 dB on the meter's scale: (-9 + 60) / 60
      // = 0.85.
      paint_gradient_rect(
          p, fill, 2,
          f > 0.85F ? pal[EditorPalette::signal_amber] : pal[EditorPalette::signal_green],
          pal[EditorPalette::signal_green], 0, 1);
    }
    p.text({bar.left() + 3, inner.bottom() - 9}, Align2::center_center(), names[ch], mono8,
           pal[EditorPalette::text_faint]);
  }

  // The row would end at the well's right edge; the Record (Transfer) toggle
  // then lies partly past it and, clipped there, could not be clicked: the
  // row runs on to the strip's edge instead.
  Ui row = ui.child(Rect{{inner.left(), well.bottom() + 8}, {strip.right(), inner.bottom()}},
                    "transport-buttons", Layout::left_to_right(Align::Center));
  row.set_item_spacing({8, 8});
  const float d14 = app.metrics.at(14), d15 = app.metrics.at(15);
  if (round_icon_button(row, d14, IconKind::GoToStart, "Go to Start", false, pal)
          .on_hover_text("Go to start")
          .activated())
    host.locate(0);
  // Read before any button acts and used by both Play and Stop. Stop therefore only halts a
  // playing host, and returns to the start when the host was already stopped as the row was drawn.
  const bool playing = host.is_playing();
  if (play_pause_button(row, d15, playing, pal).activated()) {
    if (playing)
      host.stop();
    else
      host.play();
  }
  if (round_icon_button(row, d15, IconKind::Stop, "Stop", false, pal)
          .on_hover_text("Stop (again: go to start)")
          .activated()) {
    host.stop();
    if (!playing) host.locate(0);
  }
  if (!host.is_plugin()) {
    const bool cycle = project.transport.cycle;
    if (round_icon_button(row, d15, IconKind::Cycle, "Cycle", cycle, pal)
            .on_hover_text("Cycle between the locators")
            .activated())
      commands.push_back(command_call("transport.set_cycle", {{"on", !cycle}}));
  }
  if (host.is_plugin()) {
    const bool on = host.transfer_enabled(project);
    if (toggle_button(row, IconKind::None, "Transfer", "Transfer", pal[EditorPalette::signal_red],
                      on, 32, pal)
            .activated())
      app.pending_transfer = !on;
  } else if (toggle_button(row, IconKind::None, "Record", "Record", pal[EditorPalette::signal_red],
                           recording, 32, pal)
                 .activated()) {
    commands.push_back(command_call(recording ? "transport.stop" : "transport.record"));
  }
}

}  // namespace

// Gives the strip at most 40% of the width and shares the rest equally among three panels, each
// with a gap before it. With a width of 1000, `at(12)` = 310 and `at(4)` = 10, the strip is 310
// wide and each panel (1000 - 310 - 30) / 3 = 220, starting at 320, 550 and 780 and ending exactly
// at 1000.
DockRegions dock_regions(const Rect& region, const LayoutMetrics& metrics) {
  DockRegions d;
  const float s = std::min(0.4F * region.width(), metrics.at(12));
  d.strip = Rect{region.min, {region.left() + s, region.bottom()}};
  const float gap = metrics.at(4);
  const float w = (region.right() - d.strip.right() - 3 * gap) / 3;
  for (std::size_t i = 0; i < 3; ++i) {
    const float left = d.strip.right() + gap + static_cast<float>(i) * (w + gap);
    d.panels[i] = Rect{{left, region.top()}, {left + w, region.bottom()}};
  }
  return d;
}

std::string dock_position_text(const ProjectState& project, std::int64_t playhead) {
  const double beats =
      tempo_map_sample_to_beat(project.document.tempo, static_cast<double>(playhead));
  const BarPosition bar = time_signature_beat_to_bar(project.document.time_signatures, beats);
  // Bars and beats are counted from 0 in the model and from 1 on screen. Bar 0 with beat 2.75
  // gives beat 3 and sixteenth floor(0.75 * 4) + 1 = 4, shown as "1.3.4".
  const std::int64_t bar_number = static_cast<std::int64_t>(bar.bar) + 1;
  const std::int32_t beat = clamp_i32(std::floor(bar.beat) + 1);
  const std::int32_t sixteenth = clamp_i32(std::floor((bar.beat - std::trunc(bar.beat)) * 4) + 1);
  return std::to_string(bar_number) + "." + std::to_string(beat) + "." + std::to_string(sixteenth);
}

std::string dock_time_text(const ProjectState& project, std::int64_t playhead) {
  const double rate = project.document.sample_rate == 0 ? 1.0 : project.document.sample_rate;
  const double seconds = static_cast<double>(playhead) / rate;
  const double minutes = std::floor(seconds / 60);
  // At 48000 Hz, sample 6012000 is 125.25 seconds: 2 whole minutes and a rest of 5.25, printed as
  // "02:05.250".
  const double rest = std::fmod(seconds, 60.0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02.0f:%06.3f", minutes, rest);
  return buf;
}

float meter_fraction(float level) {
  // Written as a negated comparison so that NaN is caught along with zero and negative levels
  // before the logarithm. A level of 0.1 is -20 dB and gives 40 / 60, about 0.67; levels of 1 and
  // above fill the bar.
  if (!(level > 0)) return 0;
  return std::clamp((20.0F * std::log10(level) + 60.0F) / 60.0F, 0.0F, 1.0F);
}

void update_meter(std::array<float, 2>& levels, std::optional<std::pair<float, float>> peaks,
                  float dt) {
  // Missing peaks count as silence, so the bars keep falling when the host has nothing to report.
  const auto p = peaks.value_or(std::pair{0.0F, 0.0F});
  // The exponential in `dt` makes the fall independent of the frame rate: a level halves every
  // 0.25 seconds, whether in one frame or many. A negative `dt` counts as 0, so a level never
  // grows by decay.
  const float decay = std::exp2(-4.0F * std::max(dt, 0.0F));
  const float in[2] = {p.first, p.second};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const float decayed = levels[ch] * decay;
    // A NaN peak is ignored and the bar just decays. Otherwise a level of 0.8 after 0.25 seconds
    // drops to 0.4, and a peak of 0.6 lifts it to 0.6.
    levels[ch] = std::isnan(in[ch]) ? decayed : std::max(decayed, in[ch]);
  }
}

void draw_dock(EditorApp& app, Ui& ui, const ProjectState& project, HostBridge& host,
               CommandList& commands) {
  update_meter(app.dock.meter_levels, host.take_meter_peaks(), ui.context().input().dt);
  const DockRegions regions = dock_regions(ui.max_rect(), app.metrics);
  draw_transport(app, ui, regions.strip, project, host, commands);
  draw_macro_panels(app, ui, regions.panels, project, commands);
}

}  // namespace nv::ui
