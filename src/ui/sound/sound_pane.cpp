/*
 * Draws the sound editor of one source and turns the user's edits into commands appended to `out`;
 * the project is read here but not written. `draw_sound_pane` picks the source, draws the settings
 * row and the mode row, and then either the bars with the macros or the synth rows. Sliders and
 * drag values go through `gesture`, which holds the running value in the context's memory until
 * the control is released. Checkboxes, command buttons and menu items send their command in the
 * frame they are used.
 */
#include "ui/sound/sound_pane.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "commands/runtime/project_state.hpp"
#include "model/document/document.hpp"
#include "ui/toolkit/context.hpp"

namespace nv::ui {

namespace {

json::Value sources_of(std::uint32_t source) {
  json::Value a = json::Value::array();
  a.push_back(source);
  return a;
}

json::Value one_key(const char* key, json::Value v) {
  json::Value o = json::Value::object();
  o[key] = std::move(v);
  return o;
}

// The running value of a held control: shown in place of the document's
// value from the first changed frame to the end of the gesture.
template <class Draw>
std::optional<float> gesture(Ui& ui, std::string_view text, float value, float min, float max,
                             Draw draw) {
  // The memory key joins the parent's id and the control's text, so two controls with the same
  // text need parents with different ids to keep separate running values.
  const Id key = ui.id().with(text).with("running");
  Memory& mem = ui.context().memory();
  const std::optional<float>* running = mem.get<std::optional<float>>(key);
  float v = running && *running ? **running : value;
  const Response r = draw(v);
  v = std::isnan(v) ? v : std::clamp(v, min, max);
  if (r.changed) mem.put(key, std::optional<float>(v));
  // Only the end of the gesture answers a value. With 0 in the document, a drag over 30 to 45
  // stores both in turn and answers nothing, then answers 45 once at release and empties the
  // entry, so the next frame shows the document's value again.
  if (r.drag_stopped) {
    mem.put(key, std::optional<float>());
    return v;
  }
  // A control that is neither pressed, focused nor changed drops its running value, so a gesture
  // that ended without `drag_stopped` does not go on hiding the document's value.
  if (!r.pressed && !r.has_focus && !r.changed) mem.put(key, std::optional<float>());
  return std::nullopt;
}

// Indexed by the value of `SoundPaneMode`, so the order here must follow the enum.
constexpr std::array<const char*, 5> kModeLabels{"Lo", "Harmonics", "Hi", "EQ", "Synth"};

}  // namespace

// `settings` need hold only the keys to change; the callers here pass a single one through
// `one_key`, such as {"gain_db": -3}.
void emit_sound_settings(std::uint32_t source, std::vector<CommandCall>& out,
                         json::Value settings) {
  json::Value a = json::Value::object();
  a["sources"] = sources_of(source);
  a["settings"] = std::move(settings);
  out.push_back({"sound_editor.set", std::move(a)});
}

std::optional<float> gesture_slider(Ui& ui, std::string_view text, float value, float min,
                                    float max) {
  return gesture(ui, text, value, min, max,
                 [&](float& v) { return ui.slider(text, v, min, max, "%.3f"); });
}

std::optional<float> gesture_drag_value(Ui& ui, std::string_view text, float value, float speed,
                                        float min, float max, const char* format) {
  return gesture(ui, text, value, min, max, [&](float& v) {
    Response r = ui.drag_value(text, v, speed, min, max, format);
    if (text == "##gain") r.on_hover_text("Gain");
    return r;
  });
}

// A selected id that matches no note falls through to the first source, the same as an empty
// selection.
std::optional<std::uint32_t> sound_pane_source(const ProjectState& project) {
  const Document& doc = project.document;
  if (!doc.selection.empty())
    if (auto found = find_note_with_source(doc, doc.selection.front())) return found->source;
  if (doc.sources.empty()) return std::nullopt;
  return doc.sources.front().id;
}

void draw_sound_editor(Ui& ui, const SoundEditorSettings& s, std::uint32_t source,
                       std::vector<CommandCall>& out) {
  auto send = [&](const char* key, float v) {
    emit_sound_settings(source, out, one_key(key, static_cast<double>(v)));
  };
  if (auto v = gesture_slider(ui, "Emphasis %", s.emphasis_pct, -200, 200))
    send("emphasis_pct", *v);
  if (auto v = gesture_slider(ui, "Dynamics %", s.dynamics_pct, -100, 100))
    send("dynamics_pct", *v);
  if (auto v = gesture_drag_value(ui, "##gain", s.gain_db, 0.2f, -24, 12, "%.3f dB"))
    send("gain_db", *v);
  bool bypass = s.bypass;
  if (ui.checkbox(bypass, "Bypass").changed)
    emit_sound_settings(source, out, one_key("bypass", bypass));
  if (auto v = gesture_slider(ui, "Formants ct", s.formant_cents, -1200, 1200))
    send("formant_cents", *v);
  ui.menu_button("Settings", [&](Ui& menu) { sound_settings_menu(menu, source, out); });
}

void sound_settings_menu(Ui& ui, std::uint32_t source, std::vector<CommandCall>& out) {
  if (ui.menu_item("Reset All"))
    out.push_back({"sound_editor.reset", one_key("sources", sources_of(source))});
  if (ui.menu_item("Copy Settings"))
    out.push_back({"sound_editor.copy", one_key("source", source)});
  if (ui.menu_item("Paste Settings"))
    out.push_back({"sound_editor.paste", one_key("sources", sources_of(source))});
}

void draw_sound_mode_row(Ui& ui, SoundPaneMode& mode, std::uint32_t source,
                         const ProjectState& project, std::vector<CommandCall>& out) {
  for (std::size_t i = 0; i < kModeLabels.size(); ++i) {
    const auto m = static_cast<SoundPaneMode>(i);
    // A click switches the mode at once, so the buttons below already act on the new area in this
    // frame.
    if (ui.selectable_label(m == mode, kModeLabels[i]).clicked && m != mode) mode = m;
  }
  // Synth is not an area of the bars: it gets no spectrum buttons, and `sound_area` below is asked
  // for 0 to 3 only.
  if (mode == SoundPaneMode::Synth) return;
  const char* area = sound_area(static_cast<std::uint8_t>(mode)).name;
  auto area_args = [&](const char* source_key) {
    json::Value a = json::Value::object();
    // The copy command names one "source" as a number, while clear and shuffle take "sources" as
    // an array.
    a[source_key] =
        std::string_view(source_key) == "source" ? json::Value(source) : sources_of(source);
    a["area"] = area;
    return a;
  };
  if (ui.button("Clear Spectrum").clicked)
    out.push_back({"sound_editor.clear", area_args("sources")});
  if (ui.button("Shuffle Spectrum").clicked)
    out.push_back({"sound_editor.shuffle", area_args("sources")});
  ui.scope(Layout::left_to_right(), [&](Ui& cell) {
    cell.set_enabled(!project.document.selection.empty());
    const Response r = cell.button("Copy Spectrum");
    r.on_hover_text("Set the bars from the selected notes' spectrum");
    if (r.clicked && cell.is_enabled())
      out.push_back({"sound_editor.copy_spectrum", area_args("source")});
  });
}

void draw_synth_envelope_row(Ui& ui, const char* key, const char* label, const SynthEnvelope& env,
                             std::uint32_t source, std::vector<CommandCall>& out) {
  const std::string l = label;
  // The command carries the whole envelope, not just the edited field, so the row starts from a
  // copy and writes each finished edit into it.
  SynthEnvelope e = env;
  bool changed = false;
  if (ui.checkbox(e.enabled, l + " envelope").changed) changed = true;
  if (auto v = gesture_slider(ui, l + " start %", env.start_level_pct, -100, 100)) {
    e.start_level_pct = *v;
    changed = true;
  }
  if (auto v = gesture_slider(ui, l + " rise from s", env.rise_start_s, 0, 2)) {
    e.rise_start_s = *v;
    changed = true;
  }
  if (auto v = gesture_slider(ui, l + " full at s", env.rise_end_s, 0, 2)) {
    e.rise_end_s = *v;
    changed = true;
  }
  if (!changed) return;
  // The rise may not end before it starts. With the start dragged to 1.5 and the end at 0.8, the
  // end moves to 1.5; an end dragged below the start goes back up to the start. As a negated `>=`,
  // the test also catches an end that is NaN.
  if (!(e.rise_end_s >= e.rise_start_s)) e.rise_end_s = e.rise_start_s;
  json::Value o = json::Value::object();
  o["enabled"] = e.enabled;
  o["start_level_pct"] = static_cast<double>(e.start_level_pct);
  o["rise_start_s"] = static_cast<double>(e.rise_start_s);
  o["rise_end_s"] = static_cast<double>(e.rise_end_s);
  emit_sound_settings(source, out, one_key(key, std::move(o)));
}

void draw_synth_mix_row(Ui& ui, const SoundEditorSettings& s, std::uint32_t source,
                        std::vector<CommandCall>& out) {
  if (auto v = gesture_slider(ui, "Magnitudes %", s.magnitudes_pct, 0, 100))
    emit_sound_settings(source, out, one_key("magnitudes_pct", static_cast<double>(*v)));
  if (auto v = gesture_slider(ui, "Phases %", s.phases_pct, 0, 100))
    emit_sound_settings(source, out, one_key("phases_pct", static_cast<double>(*v)));
}

void draw_macro_row(Ui& ui, const HarmonicMacros& m, std::uint32_t source,
                    std::vector<CommandCall>& out) {
  const std::array<std::pair<const char*, const char*>, 5> rows{{
      {"Brilliance", "brilliance_pct"},
      {"Contour", "contour_pct"},
      {"Odd/Even", "odd_even_pct"},
      {"Comb", "comb_pct"},
      {"Tonality", "tonality_pct"},
  }};
  // `values` runs parallel to `rows`, so both must keep the same order.
  const std::array<float, 5> values{m.brilliance_pct, m.contour_pct, m.odd_even_pct, m.comb_pct,
                                    m.tonality_pct};
  // A macro is sent nested, for example {"macros": {"comb_pct": 20}}, so the command does not name
  // the macros that were left alone.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (auto v = gesture_slider(ui, rows[i].first, values[i], -100, 100))
      emit_sound_settings(source, out,
                          one_key("macros", one_key(rows[i].second, static_cast<double>(*v))));
}

void draw_sound_pane(Ui& ui, SoundPaneState& state, const ProjectState& project,
                     std::vector<CommandCall>& out) {
  const std::optional<std::uint32_t> id = sound_pane_source(project);
  if (!id) {
    ui.label("No audio source");
    return;
  }
  const Source* src = find_source(project.document, *id);
  if (src == nullptr) return;
  const SoundEditorSettings& s = src->sound;
  ui.horizontal([&](Ui& row) { draw_sound_editor(row, s, *id, out); });
  // The mode row may change `state.mode`, so it is drawn before the mode is tested below, and the
  // new mode's rows appear in the same frame.
  ui.horizontal([&](Ui& row) { draw_sound_mode_row(row, state.mode, *id, project, out); });
  if (state.mode == SoundPaneMode::Synth) {
    ui.horizontal([&](Ui& row) {
      draw_synth_envelope_row(row, "spectrum_env", "Spectrum", s.spectrum_env, *id, out);
    });
    ui.horizontal([&](Ui& row) {
      draw_synth_envelope_row(row, "formant_env", "Formant", s.formant_env, *id, out);
    });
    ui.horizontal([&](Ui& row) {
      draw_synth_envelope_row(row, "amplitude_env", "Amplitude", s.amplitude_env, *id, out);
    });
    ui.horizontal([&](Ui& row) { draw_synth_mix_row(row, s, *id, out); });
    return;
  }
  // The cast gives an area of 0 to 3, as Synth has returned above.
  draw_sound_bars(ui, state.bars, state.spectrum, state.params, project, *id,
                  static_cast<std::uint8_t>(state.mode), state.px_per_db, out);
  ui.horizontal([&](Ui& row) { draw_macro_row(row, s.macros, *id, out); });
}

}  // namespace nv::ui
