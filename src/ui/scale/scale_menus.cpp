/*
 * Builds the menus of the scale and reference rulers anew on each call, reading what to show from
 * a const ProjectState and turning a choice into a named command with JSON arguments in the
 * caller's CommandList. The project is not changed here, so highlights and values follow a choice
 * only once its command has been carried out. What must survive between frames, such as half-typed
 * text and the request for the stretch window, is kept in ScaleRulerState. The ruler menus nest
 * the smaller prompts as sub-menus, and most edits aim at the degree held in the project's view.
 */
#include "ui/scale/scale_menus.hpp"

#include <charconv>

#include "model/music/scale_catalogue.hpp"
#include "platform/unicode_text.hpp"

namespace nv::ui {
namespace {

json::Value obj() {
  return json::Value::object();
}

// The key differs by command: inserting takes "after", the degree before the new one, while the
// other degree commands take "index".
json::Value index_arg(std::string_view key, std::uint64_t index) {
  json::Value a = obj();
  a[std::string(key)] = index;
  return a;
}

// Arguments of "view.set_option", which serves several view settings by name, for example name
// "ratio_all" with value true.
json::Value option_arg(std::string_view name, json::Value value) {
  json::Value a = obj();
  a["name"] = std::string(name);
  a["value"] = std::move(value);
  return a;
}

// A selectable entry inside a menu: highlighted while `selected`; chosen, it
// closes the menu.
bool menu_selectable(Ui& ui, bool selected, std::string_view text) {
  if (ui.selectable_label(selected, text).activated()) {
    ui.close_menu();
    return true;
  }
  return false;
}

std::string scale_label(const Scale& s) {
  return s.name + " on " + std::string(sharp_pitch_class_name(s.tonic));
}

}  // namespace

// Typing goes straight into the caller's string, so a half-typed entry lasts between frames only
// if that string does.
void labelled_text_field(Ui& ui, std::string_view label, std::string& text) {
  ui.horizontal([&](Ui& row) {
    row.label(label);
    row.text_edit(text, 160.0f);
  });
}

void scale_menu(Ui& ui, const ProjectState& project, HostBridge& host, CommandList& out) {
  const Document& doc = project.document;
  const Scale& scale = doc.scale;
  // Sent along with Major, Minor and Open Scale, so that changing the kind of scale keeps the
  // present tonic.
  const auto tonic = static_cast<std::uint64_t>(scale.tonic);
  // A match carries its own tonic, which may differ from the current one, so that tonic is sent
  // and not the scale's.
  for (const BuiltinScaleMatch& m : matching_builtin_scales(scale)) {
    if (ui.menu_item("= " + m.name + " on " + std::string(sharp_pitch_class_name(m.tonic)))) {
      json::Value a = obj();
      a["name"] = m.name;
      a["tonic"] = static_cast<std::uint64_t>(m.tonic);
      out.push_back({"scale.set", std::move(a)});
    }
  }
  // The result is ignored: this line tells the user the current scale and sends nothing.
  ui.menu_item(scale_label(scale), {}, false, false);
  // The label shown and the scale name sent are separate, because "Minor" has to ask for "Natural
  // Minor".
  auto named = [&](std::string_view label, std::string_view name) {
    if (ui.menu_item(label)) {
      json::Value a = obj();
      a["name"] = std::string(name);
      a["tonic"] = tonic;
      out.push_back({"scale.set", std::move(a)});
    }
  };
  named("Major", "Major");
  named("Minor", "Natural Minor");
  if (ui.menu_item("Open Scale")) {
    json::Value a = obj();
    a["cents"] = json::Value::array();
    // Twelve equal steps from 0 to 1100 cents; the octave at 1200 is not listed.
    for (int i = 0; i < 12; ++i) a["cents"].push_back(100.0 * i);
    a["tonic"] = tonic;
    out.push_back({"scale.set", std::move(a)});
  }
  if (ui.menu_item("Analyzed")) {
    json::Value a = obj();
    a["apply"] = true;
    out.push_back({"scale.detect", std::move(a)});
  }
  ui.submenu("Notes Reflect Scale Changes",
             [&](Ui& sub) { notes_reflect_menu(project, out, sub); });
  // Playing goes directly to the host without a command, so it leaves the project as it is.
  if (ui.menu_item("Play Scale")) {
    const std::vector<double> hz = scale_audition_frequencies(scale, doc.reference_pitch);
    host.audition_pitches(hz);
  }
  if (ui.menu_item("Apply Dynamic Just Tuning")) {
    out.push_back({"scale.dynamic_just_tuning", obj()});
  }
}

void notes_reflect_menu(const ProjectState& project, CommandList& out, Ui& ui) {
  struct Item {
    std::string_view label, value;
  };
  static constexpr Item items[] = {
      {"None", "none"}, {"Tuning", "tuning"}, {"Tuning and Mode", "tuning_and_mode"}};
  // Compared by the stored value, not the label; a preference that equals none of the three values
  // leaves all entries plain.
  const std::string& current = project.document.prefs.notes_reflect;
  for (const Item& it : items) {
    if (menu_selectable(ui, current == it.value, it.label)) {
      json::Value a = obj();
      a["mode"] = std::string(it.value);
      out.push_back({"scale.set_notes_reflect", std::move(a)});
    }
  }
}

void tuning_ruler_menu(Ui& ui, const ProjectState& project, ScaleRulerState& rulers,
                       CommandList& out) {
  // The view's selected degree is read once, so all entries drawn in this frame act on the same
  // one.
  const std::uint64_t degree = project.view.ruler_degree;
  struct Entry {
    std::string_view label, command;
    json::Value args;
  };
  // Label, command and ready arguments side by side, so one loop serves all five entries. The
  // table is built on each call because the arguments depend on the selected degree.
  const Entry buttons[] = {
      {"Insert Interval Above Selection", "scale.insert_interval", index_arg("after", degree)},
      {"Remove Interval", "scale.remove_interval", index_arg("index", degree)},
      {"Insert Chromatic Intervals", "scale.insert_chromatic", obj()},
      {"Remove Non Scale Intervals", "scale.remove_non_scale", obj()},
      {"Set as Tuning Root", "scale.set_tonic_degree", index_arg("index", degree)},
  };
  for (const Entry& e : buttons) {
    if (ui.menu_item(e.label)) out.push_back({std::string(e.command), e.args});
  }
  ui.submenu("Assigned Note Name", [&](Ui& sub) { degree_name_prompt(rulers, degree, out, sub); });
  if (ui.menu_item("Round Tuning to Equal Temperament")) {
    out.push_back({"scale.round_to_equal_temperament", obj()});
  }
  // The sub-menu gets just the request flag from the rulers' state; setting it is how a menu asks
  // for the stretch window, which is not drawn here.
  ui.submenu("Stretch Tuning", [&](Ui& sub) {
    octave_stretch_menu(project, out, rulers.stretch_window_request, sub);
  });
  ui.submenu("Create New Scale Based On",
             [&](Ui& sub) { create_scale_prompt(rulers.name_entry, out, sub); });
  ui.submenu("Interval Display", [&](Ui& sub) { interval_display_menu(project, out, sub); });
  const bool monitoring = project.view.interval_monitoring;
  if (menu_selectable(ui, monitoring, "Interval Monitoring")) {
    // A toggle sends the opposite of the value just read, not a "flip" request, so carrying out
    // the same command twice gives the same result.
    out.push_back({"view.set_option", option_arg("interval_monitoring", !monitoring)});
  }
}

void mode_ruler_menu(Ui& ui, const ProjectState& project, ScaleRulerState& rulers,
                     CommandList& out) {
  const std::uint64_t degree = project.view.ruler_degree;
  struct Kind {
    std::string_view label, value;
  };
  static constexpr Kind kinds[] = {{"Primary", "primary"},
                                   {"Secondary", "secondary"},
                                   {"Ascending", "ascending"},
                                   {"Descending", "descending"},
                                   {"Non Scale Degree", "non_scale"}};
  for (const Kind& k : kinds) {
    if (ui.menu_item(k.label)) {
      // "scale.set_degree" also serves names and cents elsewhere; a caller sends the index and
      // just the field it means to change, here the kind.
      json::Value a = index_arg("index", degree);
      a["kind"] = std::string(k.value);
      out.push_back({"scale.set_degree", std::move(a)});
    }
  }
  if (ui.menu_item("Set as Tonic")) {
    out.push_back({"scale.set_tonic_degree", index_arg("index", degree)});
  }
  ui.submenu("Set Mode Degree Names",
             [&](Ui& sub) { degree_names_menu(sub, out, rulers, degree); });
  const bool locked = project.document.prefs.scale_locked;
  if (menu_selectable(ui, locked, "Lock Tuning and Mode")) {
    json::Value a = obj();
    a["on"] = !locked;
    out.push_back({"scale.set_lock", std::move(a)});
  }
}

// Presets send no index, as they choose a naming style for the scale; the prompt below them names
// the one given degree.
void degree_names_menu(Ui& ui, CommandList& out, ScaleRulerState& rulers, std::uint64_t degree) {
  struct Preset {
    std::string_view label, value;
  };
  static constexpr Preset presets[] = {{"Roman Numerals", "roman"},
                                       {"Solmization", "solfege"},
                                       {"Indian Names", "indian"},
                                       {"Numbers", "number"}};
  for (const Preset& p : presets) {
    if (ui.menu_item(p.label)) {
      json::Value a = obj();
      a["preset"] = std::string(p.value);
      out.push_back({"scale.set_degree_names", std::move(a)});
    }
  }
  degree_name_prompt(rulers, degree, out, ui);
}

// Two entries stand for one flag, so exactly one is highlighted. Choosing the highlighted one
// sends its present value again.
void ratio_ruler_menu(Ui& ui, const ProjectState& project, CommandList& out) {
  const bool all = project.view.ratio_all;
  if (menu_selectable(ui, !all, "Near Selected Interval")) {
    out.push_back({"view.set_option", option_arg("ratio_all", false)});
  }
  if (menu_selectable(ui, all, "All")) {
    out.push_back({"view.set_option", option_arg("ratio_all", true)});
  }
}

// The name is sent as typed and stays in the field afterwards. Through the Tuning ruler's menu it
// is the same string as the degree name, so text typed in one prompt appears in the other.
void create_scale_prompt(std::string& name, CommandList& out, Ui& ui) {
  labelled_text_field(ui, "Scale name", name);
  if (ui.button("Create").activated()) {
    json::Value a = obj();
    a["name"] = name;
    out.push_back({"scale.create_based_on", std::move(a)});
    ui.close_menu();
  }
}

void octave_stretch_menu(const ProjectState& project, CommandList& out, bool& request, Ui& ui) {
  // A fresh copy of the document's value on each call. The widget edits this copy, so a change
  // lasts only through the command sent below.
  float value = static_cast<float>(project.document.scale.stretch_cents_per_octave);
  // Each frame that reports a change sends its own command, so one drag can send many. The value
  // is clamped again before sending, which keeps the command within 50 cents either way whatever
  // the widget returns.
  if (ui.drag_value("Stretch", value, 0.1f, -50.0f, 50.0f, "%.1f ct per octave").changed) {
    json::Value a = obj();
    a["cents_per_octave"] = static_cast<double>(std::clamp(value, -50.0f, 50.0f));
    out.push_back({"scale.stretch", std::move(a)});
  }
  if (ui.button("Stretch Tuning Curve...").activated()) {
    request = true;
    ui.close_menu();
  }
}

void interval_display_menu(const ProjectState& project, CommandList& out, Ui& ui) {
  struct Unit {
    std::string_view label, value;
  };
  static constexpr Unit units[] = {
      {"Cents", "cents"}, {"Hertz", "hertz"}, {"Turkish Commas", "commas"}};
  for (const Unit& u : units) {
    if (menu_selectable(ui, project.view.interval_display == u.value, u.label)) {
      out.push_back({"view.set_option", option_arg("interval_display", std::string(u.value))});
    }
  }
}

// Used by both the Tuning and the Mode ruler's menus, with the same text field behind it.
void degree_name_prompt(ScaleRulerState& rulers, std::uint64_t degree, CommandList& out, Ui& ui) {
  labelled_text_field(ui, "Degree name", rulers.name_entry);
  if (ui.button("Set Name").activated()) {
    json::Value a = index_arg("index", degree);
    a["name"] = rulers.name_entry;
    out.push_back({"scale.set_degree", std::move(a)});
    ui.close_menu();
  }
}

void reference_ruler_menu(Ui& ui, const ProjectState& project, ScaleRulerState& rulers,
                          CommandList& out) {
  struct Source {
    std::string_view label, value;
  };
  static constexpr Source sources[] = {
      {"Concert (A4 = 440 Hz)", "concert"}, {"Default", "default"}, {"Detected", "detected"}};
  for (const Source& s : sources) {
    if (ui.menu_item(s.label)) {
      json::Value a = obj();
      a["source"] = std::string(s.value);
      out.push_back({"scale.set_reference_pitch", std::move(a)});
    }
  }
  if (ui.menu_item("Set as Default")) {
    json::Value a = obj();
    // Sends the project's present pitch in hertz, so the default becomes a fixed number and not a
    // link to this project.
    a["hz"] = project.document.reference_pitch;
    out.push_back({"scale.set_default_reference_pitch", std::move(a)});
  }
  ui.submenu("Type Frequency",
             [&](Ui& sub) { type_frequency_menu(rulers.typed_frequency, out, sub); });
}

// Sends the typed pitch only if the whole trimmed text is a number; otherwise nothing is sent and
// the prompt stays open for correction. For example " 442.5 " gives 442.5, while "442 Hz" and
// "442,5" stop parsing after 442 and are refused.
void type_frequency_menu(std::string& typed, CommandList& out, Ui& ui) {
  labelled_text_field(ui, "A4 in Hz", typed);
  if (ui.button("Set Frequency").activated()) {
    const std::string_view t = trim_unicode_space(typed);
    double hz = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), hz);
    // std::from_chars does not accept a leading plus sign, so "+442" fails the first parse and is
    // read again from its second character. A lone "+" has nothing after it and is refused.
    const bool plus = !t.empty() && t.front() == '+';
    if (plus) {
      const auto [e2, ec2] = std::from_chars(t.data() + 1, t.data() + t.size(), hz);
      if (ec2 == std::errc{} && e2 == t.data() + t.size() && t.size() > 1) {
        json::Value a = obj();
        a["hz"] = hz;
        out.push_back({"scale.set_reference_pitch", std::move(a)});
        ui.close_menu();
      }
    } else if (!t.empty() && ec == std::errc{} && end == t.data() + t.size()) {
      json::Value a = obj();
      a["hz"] = hz;
      out.push_back({"scale.set_reference_pitch", std::move(a)});
      ui.close_menu();
    }
  }
}

}  // namespace nv::ui
