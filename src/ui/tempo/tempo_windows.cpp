/*
 * Draws two small windows and a menu whose buttons queue tempo commands; the project itself is
 * only read. An optional bar keeps the signature window open, and a flag in SubdivisionDialog does
 * the same for the subdivision window. The menu's last button fills that SubdivisionDialog, which
 * the subdivision window then edits from frame to frame until one of its two buttons clears the
 * flag.
 */
#include "ui/tempo/tempo_windows.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "model/music/time_signature.hpp"

namespace nv::ui {
namespace {

// Disables the button through the Ui that the horizontal group hands over, not through the
// caller's `ui`.
bool enabled_button(Ui& ui, const char* text, bool enabled) {
  bool clicked = false;
  ui.horizontal([&](Ui& b) {
    b.set_enabled(enabled);
    clicked = b.button(text).activated();
  });
  return clicked;
}

}  // namespace

void push_time_signature(std::int32_t bar, std::vector<CommandCall>& calls, std::uint32_t numerator,
                         std::uint32_t denominator) {
  calls.push_back({"tempo.set_time_signature",
                   {{"bar", bar}, {"numerator", numerator}, {"denominator", denominator}}});
}

void time_signature_window(Ui& ui, const ProjectState& project, std::optional<std::int32_t>& dialog,
                           std::vector<CommandCall>& calls) {
  if (!dialog) {
    return;
  }
  const std::int32_t b = *dialog;
  const TimeSignatureMap& sigs = project.document.time_signatures;
  const TimeSignature t = time_signature_at(sigs, b);
  // The change at the head of the list cannot be deleted from here: its delete button is drawn
  // disabled. The emptiness test has to come before front().
  const bool first = !sigs.changes.empty() && sigs.changes.front().bar == b;
  bool open = true;
  WindowSpec spec;
  spec.title = "Time Signature";
  spec.open = &open;
  spec.default_size = Vec2{300, 160};
  ui.window(spec, [&](Ui& w) {
    // Bars count from 0 in the project and from 1 on screen, so bar 0 reads "Bar 1". Widening
    // first keeps the +1 from overflowing.
    w.label("Bar " + std::to_string(static_cast<std::int64_t>(b) + 1) + ": " +
            std::to_string(t.numerator) + "/" + std::to_string(t.denominator));
    w.horizontal([&](Ui& row) {
      if (enabled_button(row, "Numerator -1", t.numerator >= 2)) {
        push_time_signature(b, calls, t.numerator - 1, t.denominator);
      }
      if (enabled_button(row, "Numerator +1", t.numerator < 64)) {
        push_time_signature(b, calls, t.numerator + 1, t.denominator);
      }
    });
    w.horizontal([&](Ui& row) {
      // Halving and doubling keep a power of two a power of two: 4 becomes 2 or 8. The limits stop
      // the steps at 1 and 64.
      if (enabled_button(row, "Denominator /2", t.denominator >= 2)) {
        push_time_signature(b, calls, t.numerator, t.denominator / 2);
      }
      if (enabled_button(row, "Denominator x2", t.denominator < 64)) {
        push_time_signature(b, calls, t.numerator, t.denominator * 2);
      }
    });
    if (enabled_button(w, "Delete Time Signature", !first)) {
      calls.push_back({"tempo.remove_time_signature", {{"bar", b}}});
    }
  });
  // The window reports its closing through spec.open; clearing the bar keeps it from being drawn
  // next frame.
  if (!open) {
    dialog.reset();
  }
}

void subdivision_menu(Ui& ui, TempoPaneState& state, std::uint32_t source, double region_sample,
                      std::uint32_t current, std::vector<CommandCall>& calls) {
  for (std::uint32_t n : {1U, 2U, 3U, 4U, 6U, 8U, 12U, 16U}) {
    if (ui.selectable_label(n == current, std::to_string(n) + " per quarter note").activated()) {
      calls.push_back({"tempo.region",
                       {{"source", source},
                        {"action", "subdivision"},
                        {"sample", region_sample},
                        {"subdivision", n}}});
      ui.close_menu();
    }
  }
  if (ui.button("Enter Subdivision...").activated()) {
    state.subdivision_dialog = {true, region_sample, static_cast<std::int32_t>(current)};
    ui.close_menu();
  }
}

void subdivision_window(Ui& ui, std::optional<std::uint32_t> source, SubdivisionDialog& dialog,
                        std::vector<CommandCall>& calls) {
  if (!dialog.open || !source) {
    return;
  }
  bool close = false;
  WindowSpec spec;
  spec.title = "Enter Subdivision";
  spec.default_size = Vec2{260, 120};
  ui.window(spec, [&](Ui& w) {
    w.label("Sub beats per quarter note");
    // The drag widget works on a float, so the whole number is converted on each frame and rounded
    // back, 6.6 giving 7. Both clamps hold it within 1 to 32, whatever the dialog was opened with.
    auto value = static_cast<float>(std::clamp(dialog.subdivision, 1, 32));
    w.drag_value("##subdivision", value, 0.25F, 1, 32, "%.0f");
    dialog.subdivision = std::clamp(static_cast<std::int32_t>(std::lround(value)), 1, 32);
    w.horizontal([&](Ui& row) {
      if (row.button("Cancel").activated()) {
        close = true;
      }
      if (row.button("Set Subdivision").activated()) {
        calls.push_back({"tempo.region",
                         {{"source", *source},
                          {"action", "subdivision"},
                          {"sample", dialog.position},
                          {"subdivision", dialog.subdivision}}});
        close = true;
      }
    });
  });
  if (close) {
    dialog.open = false;
  }
}

}  // namespace nv::ui
