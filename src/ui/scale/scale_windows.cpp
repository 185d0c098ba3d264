/*
 * Draws the Scale Editor and Scale windows and turns their clicks into named commands with JSON
 * arguments, pushed onto a CommandList. The document comes in const, so a widget that edits the
 * scale works on a copied value and sends the result instead of storing it. Each window function
 * handles opening and closing and passes the drawing to its contents function. The small functions
 * on cents lists compute new step lists, which the editor hands to queue_scale_from_cents.
 * Selections, filters and text fields live in the state structs between frames.
 */
#include "ui/scale/scale_windows.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "model/music/scale_catalogue.hpp"
#include "platform/unicode_text.hpp"
#include "ui/scale/scale_menus.hpp"

namespace nv::ui {
namespace {

json::Value obj() {
  return json::Value::object();
}

// Gives the text on the closed combo box; the entries inside it and the command argument take
// their text from degree_kind_names instead. The final return covers a value outside the
// enumerators, which a cast can produce.
std::string kind_display(DegreeKind k) {
  switch (k) {
    case DegreeKind::primary:
      return "Primary";
    case DegreeKind::secondary:
      return "Secondary";
    case DegreeKind::ascending:
      return "Ascending";
    case DegreeKind::descending:
      return "Descending";
    case DegreeKind::non_scale:
      return "NonScale";
  }
  return "Primary";
}

void audition(HostBridge& host, const std::vector<double>& hz) {
  host.audition_pitches(hz);
}

// Cuts a trailing ".0" so that a whole number such as 440 reads "440", while 432.5 keeps its
// decimals.
std::string shortest(double v) {
  std::string s;
  json::append_shortest(s, v);
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// Callers pass a zero-based index plus one, so the first row reads "Degree 1" and each row's
// widgets get a label of their own.
std::string numbered(std::string_view text, std::size_t n) {
  return std::string(text) + " " + std::to_string(n);
}

// With nothing selected the result is false for every preset, so no row is highlighted.
bool same_preset(const std::optional<PresetSource>& a, const PresetSource& b) {
  return a && *a == b;
}

}  // namespace

// The new step lies midway between the selected one and its upper neighbour. For {0, 200, 400}
// with degree 1 selected it is (200 + 400) / 2 = 300. The last step has no neighbour in the list,
// so the period stands in: degree 2 with a period of 1200 gives 800.
std::optional<std::vector<double>> insert_interval_above(const std::vector<double>& cents,
                                                         std::uint64_t selected, double period) {
  if (cents.empty()) return std::nullopt;
  const std::size_t n = cents.size();
  // The selection may lie beyond a scale that has since shrunk, so it is limited to the last step.
  // The empty list has already returned, which keeps n - 1 from wrapping.
  const std::size_t k = std::min<std::uint64_t>(selected, n - 1);
  const double upper = k + 1 < n ? cents[k + 1] : period;
  std::vector<double> out = cents;
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(k + 1), (cents[k] + upper) * 0.5);
  return out;
}

// The first step is never removed, and a list of one step stays whole, so the result has at least
// one step. A selection beyond the end removes the last step: {0, 200, 400} with 7 selected gives
// {0, 200}.
std::optional<std::vector<double>> remove_interval(const std::vector<double>& cents,
                                                   std::uint64_t selected) {
  if (cents.size() <= 1 || selected == 0) return std::nullopt;
  std::vector<double> out = cents;
  out.erase(out.begin() +
            static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(selected, cents.size() - 1)));
  return out;
}

std::vector<double> round_to_equal_temperament(std::vector<double> cents) {
  // Halves round away from zero, so 350 becomes 400. Two close steps can land on the same value,
  // as 90 and 130 both become 100, and both stay in the list.
  for (double& c : cents) c = std::round(c / 100.0) * 100.0;
  return cents;
}

std::string ratio_label(double cents) {
  auto r = nearest_ratio(cents, 32, 5.0);
  // The result has two layers, and both must hold a value before the ratio's fields may be read.
  if (!r || !*r) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u:%u (%+.1f ct)", (*r)->numerator, (*r)->denominator,
                (*r)->error_cents);
  return buf;
}

void scale_editor_window(ScaleEditorState& state, Ui& ui, const ProjectState& project,
                         CommandList& out) {
  if (!state.open) return;
  // Must happen before the contents are drawn, because the combo box shows this string as it
  // stands and compares it with its entries.
  if (state.interval_unit.empty()) state.interval_unit = "cents";
  // The window works on a local flag through the pointer in the spec, and the flag is copied back
  // once the window has been drawn.
  bool open = state.open;
  WindowSpec spec;
  spec.title = "Scale Editor";
  spec.open = &open;
  spec.default_size = Vec2{520, 480};
  ui.window(spec, [&](Ui& body) { scale_editor_contents(body, project.document, out, state); });
  state.open = open;
}

void scale_editor_contents(Ui& ui, const Document& doc, CommandList& out, ScaleEditorState& state) {
  const Scale& scale = doc.scale;
  const auto tonic = static_cast<std::uint64_t>(scale.tonic);
  ui.label(scale.name + " on " + std::string(sharp_pitch_class_name(scale.tonic)));
  ui.horizontal([&](Ui& row) {
    for (std::uint32_t pc = 0; pc < 12; ++pc) {
      // The modulo reduces the stored tonic to a pitch class for the highlight; the command then
      // carries a value from 0 to 11.
      if (row.selectable_label(pc == scale.tonic % 12, sharp_pitch_class_name(pc)).activated()) {
        json::Value a = obj();
        a["tonic"] = static_cast<std::uint64_t>(pc);
        out.push_back({"scale.set_tonic", std::move(a)});
      }
    }
  });
  ui.horizontal([&](Ui& row) {
    // Sends the document's present tonic along with the name, so the button changes the scale but
    // asks for the same tonic. Label and name are separate because the "Minor" button asks for
    // "Natural Minor".
    auto named = [&](std::string_view label, std::string_view name) {
      if (row.button(label).activated()) {
        json::Value a = obj();
        a["name"] = std::string(name);
        a["tonic"] = tonic;
        out.push_back({"scale.set", std::move(a)});
      }
    };
    named("Major", "Major");
    named("Minor", "Natural Minor");
    if (row.button("Open Scale").activated()) {
      std::vector<double> open;
      // Twelve steps from 0 to 1100 cents; the octave itself is the period and is not listed as a
      // step.
      for (int i = 0; i < 12; ++i) open.push_back(100.0 * i);
      queue_scale_from_cents(scale, out, std::move(open));
    }
    if (row.button("Analyzed").activated()) {
      json::Value a = obj();
      a["apply"] = true;
      out.push_back({"scale.detect", std::move(a)});
    }
    if (row.button("Apply Dynamic Just Tuning").activated()) {
      json::Value a = obj();
      a["select"] = "selected";
      out.push_back({"scale.dynamic_just_tuning", std::move(a)});
    }
  });
  ui.separator();
  ui.combo("Interval display", state.interval_unit, 120.0f, [&](Ui& items) {
    for (std::string_view unit : {"cents", "hertz", "commas"}) {
      if (items.selectable_label(state.interval_unit == unit, unit).activated()) {
        state.interval_unit = std::string(unit);
      }
    }
  });
  for (std::size_t i = 0; i < scale.steps.size(); ++i) {
    const ScaleStep& step = scale.steps[i];
    ui.horizontal([&](Ui& row) {
      if (row.radio(state.selected_degree == i, numbered("Degree", i + 1)).activated()) {
        state.selected_degree = i;
      }
      row.combo(numbered("Mode", i + 1), kind_display(step.kind), 110.0f, [&](Ui& items) {
        for (std::size_t k = 0; k < degree_kind_names.size(); ++k) {
          const auto kind = static_cast<DegreeKind>(k);
          // Choosing the kind the step already has sends nothing, which avoids an edit without
          // effect.
          if (items.selectable_label(kind == step.kind, degree_kind_names[k]).activated() &&
              kind != step.kind) {
            json::Value a = obj();
            a["index"] = static_cast<std::uint64_t>(i);
            a["kind"] = std::string(degree_kind_names[k]);
            out.push_back({"scale.set_degree", std::move(a)});
          }
        }
      });
      // The widget edits a float copy of the step. Only the index and the cents are sent, while
      // the combo box above sends the index and the kind through the same command.
      float value = static_cast<float>(step.cents);
      if (row.drag_value(numbered("Cents", i + 1), value, 0.5f, -1e9f, 1e9f, "%.1f ct").changed) {
        json::Value a = obj();
        a["index"] = static_cast<std::uint64_t>(i);
        a["cents"] = static_cast<double>(value);
        out.push_back({"scale.set_degree", std::move(a)});
      }
      row.label(format_interval_in_unit(step.cents, state.interval_unit, doc.reference_pitch));
      row.label(ratio_label(step.cents));
    });
  }
  ui.separator();
  // The three buttons below work on this plain list of cents, which carries no degree kinds.
  std::vector<double> cents;
  for (const ScaleStep& s : scale.steps) cents.push_back(s.cents);
  ui.horizontal([&](Ui& row) {
    if (row.button("Insert Interval Above Selection").activated()) {
      if (auto l = insert_interval_above(cents, state.selected_degree, scale.period_cents)) {
        queue_scale_from_cents(scale, out, std::move(*l));
      }
    }
    if (row.button("Remove Interval").activated()) {
      if (auto l = remove_interval(cents, state.selected_degree)) {
        queue_scale_from_cents(scale, out, std::move(*l));
        // Moves the selection to the step below the removed one. It belongs inside this branch:
        // remove_interval returns nothing for selection 0, so the unsigned index cannot wrap here.
        --state.selected_degree;
      }
    }
    if (row.button("Round Tuning to Equal Temperament").activated()) {
      queue_scale_from_cents(scale, out, round_to_equal_temperament(cents));
    }
  });
  float stretch = static_cast<float>(scale.stretch_cents_per_octave);
  // A command is queued in each frame that reports a change, not once at the end of a slide.
  if (ui.slider("Stretch Tuning ct per octave", stretch, -20.0f, 20.0f, "%.1f").changed) {
    json::Value a = obj();
    a["cents_per_octave"] = static_cast<double>(stretch);
    out.push_back({"scale.stretch", std::move(a)});
  }
}

void ratio_display_items(Ui& ui, const ViewState& view, CommandList& out) {
  for (bool all : {false, true}) {
    if (ui.selectable_label(view.ratio_all == all, all ? "All" : "Near Selected Interval")
            .activated()) {
      json::Value a = obj();
      a["name"] = "ratio_all";
      a["value"] = all;
      out.push_back({"view.set_option", std::move(a)});
      ui.close_menu();
    }
  }
}

void refresh_scale_lists(ScaleWindowState& state) {
  const FileAccess access = FileAccess::unconfined();
  state.user_files = cmd_scale_file::list_scale_files(state.user_folder, access);
  const std::string_view ext = trim_unicode_space(state.external_folder);
  // Emptied before the test, so that blanking the folder field also drops the entries of an
  // earlier listing.
  state.external_files.clear();
  if (!ext.empty()) {
    state.external_files = cmd_scale_file::list_scala_scales(std::string(ext), access);
  }
}

void scale_window(ScaleWindowState& state, Ui& ui, const ProjectState& project, HostBridge& host,
                  CommandList& out) {
  if (!state.open) return;
  // The flag is lowered before listing, so one request reads the folders once and not in every
  // frame. A request made while the window is closed waits until it opens, because the early
  // return comes first.
  if (state.refresh_requested) {
    state.refresh_requested = false;
    refresh_scale_lists(state);
  }
  bool open = true;
  WindowSpec spec;
  spec.title = "Scale";
  spec.open = &open;
  spec.default_size = Vec2{560, 640};
  ui.window(spec,
            [&](Ui& body) { scale_window_contents(body, project.document, state, host, out); });
  state.open = open;
}

void scale_window_contents(Ui& ui, const Document& doc, ScaleWindowState& state, HostBridge& host,
                           CommandList& out) {
  const Scale& scale = doc.scale;
  // The tonic picked in this window wins; until one is picked, the project's tonic is used.
  // preset_scale also receives has_value(), so it can tell a picked tonic from this fallback.
  const std::uint8_t window_tonic = state.tonic.value_or(scale.tonic);
  ui.label("Current: " + scale.name + " on " + std::string(sharp_pitch_class_name(scale.tonic)));
  const std::vector<std::string> categories = scale_category_list(state);
  ui.horizontal([&](Ui& cols) {
    // Two equal columns, each at least 80 wide. With 408 available and a spacing of 8 each gets
    // 200; with 100 available the computed 46 is raised to 80.
    const float half = std::max(80.0f, (cols.available_size().x - cols.item_spacing().x) * 0.5f);
    cols.scroll_area("scale_categories", ScrollSpec{.size = Vec2{half, 220}}, [&](Ui& list) {
      for (const std::string& c : categories) {
        if (list.selectable_label(c == state.category_filter, c).activated()) {
          state.category_filter = c;
        }
      }
    });
    cols.scroll_area("scale_list", ScrollSpec{.size = Vec2{half, 220}}, [&](Ui& list) {
      // "Current" lists the project's scale instead of presets. The return leaves only this list's
      // lambda, and the rest of the window is still drawn.
      if (state.category_filter == "Current") {
        list.label(scale.name);
        if (list.button("Play Current Scale").activated()) {
          audition(host, scale_audition_frequencies(scale, doc.reference_pitch));
        }
        return;
      }
      // Shared by built-in and file presets, which differ only in the PresetSource passed in.
      // Clicking the name selects the preset, while its play button leaves the selection alone.
      auto row = [&](const std::string& name, PresetSource ref) {
        list.horizontal([&](Ui& r) {
          if (r.selectable_label(same_preset(state.selected_preset, ref), name).activated()) {
            state.selected_preset = ref;
          }
          if (r.button("Play " + name).activated()) {
            // Resolving a preset can yield nothing, in which case nothing is played.
            if (auto s = preset_scale(ref, state.tonic.has_value(), window_tonic, scale.tonic)) {
              audition(host, scale_audition_frequencies(*s, doc.reference_pitch));
            }
          }
        });
      };
      for (const Scale& b : builtin_scales()) {
        if (builtin_scale_group(b.name) == state.category_filter)
          row(b.name, BuiltinPreset{b.name});
      }
      for (const auto* files : {&state.user_files, &state.external_files}) {
        for (const auto& e : *files) {
          if (e.category == state.category_filter) row(e.name, FilePreset{e.path});
        }
      }
    });
  });
  ui.separator();
  ui.horizontal([&](Ui& row) {
    row.checkbox(state.apply_mode, "Mode");
    row.checkbox(state.apply_tuning, "Tuning");
    row.checkbox(state.apply_stretch, "Stretching");
    // Only raises a flag in the state; this function does not draw the stretch window itself.
    if (row.button("Stretch Tuning...").activated()) state.open_stretch_window = true;
  });
  ui.horizontal([&](Ui& row) {
    row.label("Tonic");
    for (std::uint32_t pc = 0; pc < 12; ++pc) {
      if (row.selectable_label(pc == window_tonic, sharp_pitch_class_name(pc)).activated()) {
        // Picking a tonic sends no command. It affects the preset auditions and the degree buttons
        // through window_tonic.
        state.tonic = static_cast<std::uint8_t>(pc);
      }
    }
  });
  auto pitch_text = [](const PitchChoice& c) -> std::string {
    if (std::holds_alternative<KeepPitch>(c)) return "Current tuning";
    if (std::holds_alternative<PresetPitch>(c)) return "Preset's pitch";
    // std::get throws for any alternative but PitchHz, so a new kind of pitch choice needs its own
    // test above this line.
    return "A4 = " + shortest(std::get<PitchHz>(c).hz) + " Hz";
  };
  ui.combo("Pitch", pitch_text(state.pitch_choice), 160.0f, [&](Ui& items) {
    std::vector<PitchChoice> choices{KeepPitch{}, PresetPitch{}};
    for (double hz : {415.0, 430.0, 432.0, 440.0, 442.0}) choices.push_back(PitchHz{hz});
    for (const PitchChoice& c : choices) {
      if (items.selectable_label(c == state.pitch_choice, pitch_text(c)).activated()) {
        state.pitch_choice = c;
      }
    }
  });
  // The degree buttons play the selected preset, or the project's scale if none is selected or the
  // preset cannot be resolved. The fallback is a copy, so giving it the window's tonic leaves the
  // document unchanged.
  std::optional<Scale> shown;
  if (state.selected_preset) {
    shown =
        preset_scale(*state.selected_preset, state.tonic.has_value(), window_tonic, scale.tonic);
  }
  if (!shown) {
    shown = scale;
    shown->tonic = window_tonic;
  }
  const auto degrees = degree_frequencies(*shown, doc.reference_pitch);
  ui.horizontal([&](Ui& row) {
    row.label("Degrees");
    for (const auto& [index, hz] : degrees) {
      if (row.button(numbered("Play degree", index + 1)).activated()) {
        const double one[] = {hz};
        host.audition_pitches(one);
      }
    }
  });
  ui.scope(Layout::top_down(), [&](Ui& u) {
    u.set_enabled(state.selected_preset.has_value());
    if (u.button("Apply").activated()) {
      if (auto call = apply_preset_command(state)) out.push_back(std::move(*call));
    }
  });
  ui.separator();
  ui.horizontal([&](Ui& row) {
    row.label("Scales folder");
    row.text_edit(state.user_folder, 260.0f);
    // Lists at once instead of raising the flag. The scale list above has already been drawn, so
    // the new entries appear in the next frame.
    if (row.button("Refresh").activated()) refresh_scale_lists(state);
  });
  labelled_text_field(ui, "Name", state.save_name);
  labelled_text_field(ui, "Category", state.save_category);
  labelled_text_field(ui, "Comment", state.save_comment);
  ui.horizontal([&](Ui& row) {
    row.label("Relevant");
    row.checkbox(state.relevant_tonic, "Tonic relevant");
    row.checkbox(state.relevant_mode, "Mode relevant");
    row.checkbox(state.relevant_tuning, "Tuning relevant");
    row.checkbox(state.relevant_pitch, "Pitch relevant");
    row.checkbox(state.relevant_stretch, "Stretching relevant");
  });
  // A folder or name made only of white space counts as empty and keeps the button disabled.
  const bool can_save = !trim_unicode_space(state.user_folder).empty() &&
                        !trim_unicode_space(state.save_name).empty();
  ui.scope(Layout::top_down(), [&](Ui& u) {
    u.set_enabled(can_save);
    if (u.button("Save Scale As").activated()) {
      if (auto call = save_scale_command(state)) {
        out.push_back(std::move(*call));
        state.last_error.clear();
        // The save is only queued at this point, so the folders are read again on a later call of
        // scale_window and not here. If no call could be built, the error text is kept and shown
        // below until a later attempt succeeds.
        state.refresh_requested = true;
      } else {
        state.last_error = call.error();
      }
    }
    if (!state.last_error.empty()) u.label(state.last_error);
  });
  if (ui.button("Scale Detective: detect and apply").activated()) {
    json::Value a = obj();
    a["apply"] = true;
    out.push_back({"scale.detect", std::move(a)});
  }
}

}  // namespace nv::ui
