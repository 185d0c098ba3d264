/*
 * Shows one source's rendering parameters as controls, followed by text lines about its analysis.
 * Each frame it picks the source, copies its parameters, draws the controls from that copy and
 * queues a command for each control that reports a change. The copy is never written to, so a
 * control shows a new value only once the project holds it.
 */
#include "ui/panels/algorithm_inspector.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "ui/panels/display_names.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

namespace {

// A selected note that is no longer found falls back to the first source, just like an empty
// selection. Null means there is nothing to show, and the caller then draws the import hint.
const Source* shown_source(const Document& doc) {
  if (!doc.selection.empty()) {
    if (auto found = find_note_with_source(doc, doc.selection.front()))
      return find_source(doc, found->source);
  }
  return doc.sources.empty() ? nullptr : &doc.sources.front();
}

json::Value one(const char* key, json::Value v) {
  json::Value o = json::Value::object();
  o[key] = std::move(v);
  return o;
}

// A row at least 30 points high: its label at the left, its control at the
// right end.
template <class Control>
void algorithm_row(Ui& ui, const char* label, const EditorPalette& pal, Control control) {
  ui.scope(Layout::left_to_right(), [&](Ui& row) {
    // Takes no width but 30 points of height, which keeps the row that high when label and control
    // are lower.
    row.allocate_space({0, 30});
    row.label_colored(label, pal[EditorPalette::text], FontId{12});
    // Read after the label is drawn, so the control gets only the space to the right of it.
    const Rect rest = row.available_rect();
    Ui right = row.child(Rect{{rest.min.x, rest.min.y}, {rest.max.x, rest.min.y + 30}}, label,
                         Layout::right_to_left(Align::Center));
    control(right);
  });
}

}  // namespace

void push_source_params(std::uint32_t source, std::vector<CommandCall>& out, json::Value params) {
  json::Value a = json::Value::object();
  a["source"] = source;
  a["params"] = std::move(params);
  out.push_back({"source.set_params", std::move(a)});
}

void draw_algorithm_inspector(Ui& ui, const ProjectState& project, const EditorPalette& pal,
                              std::vector<CommandCall>& out) {
  const Source* src = shown_source(project.document);
  if (src == nullptr) {
    ui.label("Import audio to begin (File > Import Audio).");
    return;
  }
  // A source without detection shows the default parameters, and its controls still queue commands
  // for it.
  const AlgorithmParams params = src->detection ? src->detection->params : AlgorithmParams{};
  const std::uint32_t id = src->id;
  auto push = [&](json::Value p) { push_source_params(id, out, std::move(p)); };

  ui.label_colored("Playback type", pal[EditorPalette::text], FontId{12});
  static constexpr std::array<SegmentItem, 3> kTypes{
      {{"Tonal", "Tonal"}, {"Tonal high", "Tonal high"}, {"Complex", "Complex"}}};
  // Matched to `kTypes` by position and to PlaybackType by value, so all three must keep one
  // order: segment 1 reads "Tonal high" and sends "tonal_high".
  static constexpr std::array<const char*, 3> kTypeKeys{"tonal", "tonal_high", "complex"};
  const auto type = static_cast<std::size_t>(params.playback_type);
  // A type outside the table is shown as segment 2, "Complex"; without this bound the control
  // would get an index past its last item.
  if (auto clicked =
          segmented_control(ui, kTypes, type < 3 ? type : 2, true, ui.available_size().x, 28, pal))
    push(one("playback_type", kTypeKeys[*clicked]));
  ui.add_space(6);

  algorithm_row(ui, "Character", pal, [&](Ui& row) {
    static constexpr std::array<SegmentItem, 2> kChars{{{"Crisp", "Crisp"}, {"Smooth", "Smooth"}}};
    const std::size_t shown = params.character == PlaybackCharacter::crisp ? 0 : 1;
    if (auto clicked = segmented_control(row, kChars, shown, false, 0, 26, pal))
      push(one("character", *clicked == 0 ? "crisp" : "smooth"));
  });

  KnobSpec spec;
  spec.label = "Transients";
  spec.accessible_label = "Transients";
  spec.format = [](float v) {
    char t[16];
    std::snprintf(t, sizeof t, "%.0f %%", static_cast<double>(v));
    return std::string(t);
  };
  spec.min = 0;
  spec.max = 100;
  spec.default_value = 50;
  spec.step = 1;
  spec.diameter = 48;
  const KnobOutput k = knob(ui, spec, params.transients_pct, pal);
  // Rounded to the whole percent that the knob's text shows, so 62.4 is sent as 62.
  if (k.changed) push(one("transients_pct", std::round(static_cast<double>(k.value))));

  // One switch stands for two percentages and is on when either is above zero. With 40 up and 0
  // down it reads on; a click sets both to 0 and the next sets both to 100, so the 40 does not
  // come back.
  const bool correction =
      params.formant_correction_up_pct > 0 || params.formant_correction_down_pct > 0;
  algorithm_row(ui, "Formant correction", pal, [&](Ui& row) {
    if (toggle_switch(row, "Formant Correction", correction, pal).clicked) {
      json::Value p = json::Value::object();
      p["formant_correction_up_pct"] = correction ? 0.0 : 100.0;
      p["formant_correction_down_pct"] = correction ? 0.0 : 100.0;
      push(std::move(p));
    }
  });
  algorithm_row(ui, "Sibilant handling", pal, [&](Ui& row) {
    if (toggle_switch(row, "Sibilant Handling", params.sibilant_handling, pal).clicked)
      push(one("sibilant_handling", !params.sibilant_handling));
  });
  algorithm_row(ui, "Robust pitch curve", pal, [&](Ui& row) {
    if (toggle_switch(row, "Robust Pitch Curve", params.robust_pitch_curve, pal).clicked)
      push(one("robust_pitch_curve", !params.robust_pitch_curve));
  });
  ui.add_space(6);

  const Color info = pal[EditorPalette::text_muted];
  // The lines are made in a buffer of the frame, so a steady frame
  // allocates nothing (a line past its size is cut).
  char line[256];
  // A string_view need not end in a null character, so "%.*s" is given its length, which printf
  // requires as an int.
  auto sv = [](std::string_view v) { return static_cast<int>(v.size()); };
  const std::string_view algorithm = algorithm_display_name(src->algorithm);
  std::snprintf(line, sizeof line, "%.*s, %zu notes", sv(algorithm), algorithm.data(),
                src->notes.size());
  ui.label_colored(line, info, FontId{12});
  // Unlike the controls above, these lines are left out when there is no detection, so defaults
  // are never reported as results.
  if (src->detection) {
    const std::string_view type = playback_type_display_name(src->detection->params.playback_type);
    const std::string& tracker = src->detection->tracker;
    std::snprintf(line, sizeof line, "Playback %.*s, tracker %.*s", sv(type), type.data(),
                  sv(tracker), tracker.data());
    ui.label_colored(line, info, FontId{12});
    if (const Beats* beats = detection_beats_ready(*src->detection)) {
      // An empty tracker name is shown as "unknown"; otherwise the view refers to the record's own
      // string without copying it.
      const std::string_view name =
          beats->tracker.empty() ? std::string_view("unknown") : beats->tracker;
      const std::string& note = beats->tracker_note;
      if (note.empty())
        std::snprintf(line, sizeof line, "Beat tracker %.*s", sv(name), name.data());
      else
        std::snprintf(line, sizeof line, "Beat tracker %.*s (%.*s)", sv(name), name.data(),
                      sv(note), note.data());
      ui.label_colored(line, info, FontId{12});
    }
  }
}

}  // namespace nv::ui
