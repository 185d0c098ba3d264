/*
 * Draws the tool rail and the top bar from the project as it stands in this frame, and turns input
 * into command calls. A click or digit key becomes a set_tool_call, so the new tool shows only
 * once that command has been run. The rail notes the current tool of each family in RailMemory,
 * and family_tool reads it back when the family is chosen again. Rail and bar share the `families`
 * table, whose order ties together the buttons, the digit keys and the memory slots.
 */
#include "ui/canvas/rail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "commands/runtime/project_state.hpp"
#include "model/json/value.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

namespace {

constexpr ToolEntry main_tools[] = {{Tool::main, "Main"}};
constexpr ToolEntry pitch_tools[] = {
    {Tool::pitch, "Pitch"}, {Tool::pitch_modulation, "Modulation"}, {Tool::pitch_drift, "Drift"}};
constexpr ToolEntry sound_tools[] = {{Tool::formant, "Formant"},
                                     {Tool::amplitude, "Amplitude"},
                                     {Tool::fade, "Fade"},
                                     {Tool::sibilant_balance, "Sibilant"}};
constexpr ToolEntry time_tools[] = {
    {Tool::time, "Time"}, {Tool::time_handle, "Time Handle"}, {Tool::attack_speed, "Attack Speed"}};
constexpr ToolEntry separation_tools[] = {{Tool::note_separation, "Separation"},
                                          {Tool::separation_type, "Separation Type"}};
// Kept out of `families`, so tool_family finds nothing for these tools and the rail lights no
// family button while one of them is current.
constexpr ToolEntry assign_tools[] = {{Tool::activation, "Activation"},
                                      {Tool::starting_point, "Starting Point"}};
// A row's position is also its index in `digit_keys` and in RailMemory::tools, so reordering or
// adding a family has to be matched there. The third value indexes the icon list in rail_icon.
const ToolFamily families[] = {{"Main", "1", 0, main_tools},
                               {"Pitch", "2", 1, pitch_tools},
                               {"Sound", "3", 2, sound_tools},
                               {"Time", "4", 3, time_tools},
                               {"Separation", "5", 4, separation_tools}};
constexpr Key digit_keys[5] = {Key::Num1, Key::Num2, Key::Num3, Key::Num4, Key::Num5};

IconKind rail_icon(std::uint8_t kind) {
  constexpr IconKind icons[] = {IconKind::Pointer, IconKind::PitchTool, IconKind::Levels,
                                IconKind::Clock,   IconKind::Split,     IconKind::NoteCheck,
                                IconKind::Move,    IconKind::Magnifier};
  // Indexes 0 to 4 come from `families`, 5 to 7 from the other rail buttons. A larger index gives
  // no icon instead of reading past the array.
  return kind < std::size(icons) ? icons[kind] : IconKind::None;
}

Tool family_tool(const RailMemory& memory, std::size_t f) {
  std::uint8_t t = memory.tools[f];
  // 19 stands for a family without a remembered tool and gives its first one, which is Tool::pitch
  // for Pitch. The other values are written by draw_tool_rail from a Tool, so the cast restores
  // them.
  return t == 19 ? families[f].tools.front().tool : static_cast<Tool>(t);
}

void tool_row(Ui& ui, std::span<const ToolEntry> tools, Tool current, const EditorPalette& pal,
              CommandList& out) {
  // Sized for the longest table, the four sound tools. A fifth entry in a table would be written
  // past the end.
  std::array<SegmentItem, 4> items{};
  // Stays empty when the current tool belongs to another row, as when the assignment row is drawn
  // while Pitch is current; no segment is then selected.
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    items[i] = {tools[i].label, tools[i].label};
    if (tools[i].tool == current) selected = i;
  }
  auto clicked =
      segmented_control(ui, std::span(items.data(), tools.size()), selected, false, 0, 28, pal);
  if (clicked) out.push_back(set_tool_call(tools[*clicked].tool));
}

// A slider chip that shows its running value while dragged and reports the
// value once: on a click, or when the drag ends.
struct ChipOutput {
  std::optional<float> value;
  Response response;
};
// The project keeps its old value until a command runs, so the dragged value is held in the
// toolkit's memory under an id made from the label. With 100 in the project and a drag through 130
// to 150, the memory holds 130, then 150, and the release reports 150 once. Two chips with the
// same label in one Ui would share the entry.
ChipOutput chip_slider(Ui& ui, std::string_view label, float value, float min, float max,
                       float width, const EditorPalette& pal) {
  Memory& mem = ui.context().memory();
  const Id key = ui.id().with(label).with("running");
  const float* running = mem.get<float>(key);
  // Copied out here because `running` points into the memory that the branches below write to or
  // clear.
  const float held = running ? *running : value;
  SliderOutput s = track_slider(ui, label, held, min, max, width, pal);
  ChipOutput out{std::nullopt, s.response};
  if (s.response.clicked) {
    mem.remove(key);
    // A click that lands on the present value reports nothing, so no command is queued for it.
    if (s.value != value) out.value = s.value;
  } else if (s.response.drag_started || s.response.dragged) {
    mem.put(key, s.value);
  } else if (s.response.drag_stopped) {
    mem.remove(key);
    // The release reports the value stored during the drag, not the slider output of the release
    // frame.
    if (held != value) out.value = held;
  }
  return out;
}

// Builds the arguments of "view.set_option": the option's name and its new value.
json::Value option(std::string_view name, json::Value value) {
  json::Value a = json::Value::object();
  a["name"] = std::string(name);
  a["value"] = std::move(value);
  return a;
}

}  // namespace

std::span<const ToolFamily> tool_families() {
  return families;
}
std::span<const ToolEntry> assignment_tools() {
  return assign_tools;
}

std::optional<std::size_t> tool_family(Tool tool) {
  for (std::size_t f = 0; f < std::size(families); ++f) {
    for (const auto& e : families[f].tools) {
      if (e.tool == tool) return f;
    }
  }
  return std::nullopt;
}

std::string tool_id(std::uint8_t tool) {
  // 0 and numbers above 18, such as the 19 of an empty memory slot, become "main" and do not reach
  // the cast.
  if (tool < 1 || tool > 18) return "main";
  return std::string(tool_name(static_cast<Tool>(tool)));
}

CommandCall set_tool_call(Tool tool) {
  json::Value a = json::Value::object();
  a["tool"] = tool_id(static_cast<std::uint8_t>(tool));
  return {"view.set_tool", std::move(a)};
}

void draw_tool_rail(Ui& ui, const RailMetrics& metrics, const ProjectState& project,
                    RailMemory& memory, const EditorPalette& pal, CommandList& out) {
  const Rect panel = ui.max_rect();
  const float radius = std::clamp(std::round(metrics.corner_radius), 0.0f, 255.0f);
  ui.painter().rect_filled(panel, radius, pal[EditorPalette::base]);
  paint_raised_panel(ui.painter(), panel, radius, pal[EditorPalette::base], pal, false);
  const Tool current = project.view.tool;
  const auto family = tool_family(current);
  // Done before the buttons are handled, so pressing the lit family gives its current tool again
  // and not its first. After Drift, going to Time and back with the Pitch button returns to Drift.
  // Zoom, Scroll and the assignment tools have no family and leave the memory as it is.
  if (family) memory.tools[*family] = static_cast<std::uint8_t>(current);
  const float side = metrics.button_side;
  // Centres the buttons: a panel 60 wide with buttons of 40 leaves 10 on each side. A panel
  // narrower than a button gets no inset instead of a negative one.
  const float inset = std::max((panel.width() - side) / 2, 0.0f);
  Rect column{{panel.min.x + inset, panel.min.y + 12}, {panel.max.x - inset, panel.max.y - 12}};
  Ui col = ui.child(column, "rail", Layout::top_down(Align::Center));
  col.set_item_spacing({10, 10});
  const Color tool_colour = pal[EditorPalette::accent];
  for (std::size_t f = 0; f < std::size(families); ++f) {
    char buf[32];  // "Separation tools" is longer than a short string
    const int n = std::snprintf(buf, sizeof buf, "%.*s tools",
                                static_cast<int>(families[f].name.size()), families[f].name.data());
    // snprintf returns the length the whole text would need, or a negative number on failure, so
    // the result is clamped to the 31 characters that fit before the terminator.
    const std::string_view label(buf, static_cast<std::size_t>(std::clamp(n, 0, 31)));
    Response r = rail_tool_button(col, side, rail_icon(families[f].icon), label, families[f].key,
                                  family == f, tool_colour, pal);
    r.on_hover_text(families[f].name);
    if (r.activated()) out.push_back(set_tool_call(family_tool(memory, f)));
  }
  Rect sep = col.allocate_space({side - 12, 1});
  col.painter().line({sep.min.x, sep.center().y}, {sep.max.x, sep.center().y},
                     Stroke{1.0f, pal[13]});
  const bool mode = project.document.assignment_mode;
  Response a = rail_tool_button(col, side, rail_icon(5), "Note Assignment Mode", std::nullopt, mode,
                                pal[18], pal);
  a.on_hover_text("Note Assignment Mode");
  if (a.activated()) {
    json::Value args = json::Value::object();
    // Carries the wanted state, worked out from the mode this frame was drawn with, rather than a
    // request to toggle.
    args["on"] = !mode;
    out.push_back({"options.set_assignment_mode", std::move(args)});
  }
  // The foot, from the bottom up: Zoom, then Scroll.
  Ui foot = ui.child(column, "rail_foot", Layout{Direction::BottomUp, Align::Center});
  foot.set_item_spacing({10, 10});
  for (auto [tool, icon, text] :
       {std::tuple{Tool::zoom, 7, "Zoom tool"}, std::tuple{Tool::scroll, 6, "Scroll tool"}}) {
    Response r = rail_tool_button(foot, side, rail_icon(static_cast<std::uint8_t>(icon)), text,
                                  std::nullopt, current == tool, tool_colour, pal);
    r.on_hover_text(text);
    if (r.activated()) out.push_back(set_tool_call(tool));
  }
  // Digit keys, without any modifier and while no widget holds the keyboard.
  if (!ui.context().requests().wants_keyboard) {
    for (const InputEvent& e : ui.context().input().events) {
      // Key repeat is skipped, so holding a digit down counts as one press.
      if (e.kind != InputEvent::Kind::Key || !e.pressed || e.repeat) continue;
      if (e.modifiers.ctrl || e.modifiers.alt || e.modifiers.shift || e.modifiers.command) continue;
      for (std::size_t f = 0; f < 5; ++f) {
        if (e.key != digit_keys[f]) continue;
        Tool t = family_tool(memory, f);
        // Unlike the family buttons, a digit queues nothing when the tool it leads to is already
        // current.
        if (t != current) out.push_back(set_tool_call(t));
      }
    }
  }
}

// The label doubles as a value: draw_top_bar compares it with the menu's choices to mark the
// current one, so both spellings must agree. Division 8 with the triplet flag gives "1/8T".
std::string time_grid_label(const TimeGrid& grid) {
  struct V {
    std::string operator()(const TimeGridOff&) const { return "off"; }
    std::string operator()(const TimeGridSeconds& s) const {
      std::string t;
      json::append_shortest(t, s.seconds);
      // Drops an empty fraction: "2.0" becomes "2s", while "0.5" stays "0.5s".
      if (t.size() > 2 && t.ends_with(".0")) t.resize(t.size() - 2);
      return t + "s";
    }
    std::string operator()(const TimeGridBar&) const { return "bar"; }
    std::string operator()(const TimeGridNote& n) const {
      return "1/" + std::to_string(n.division) + (n.triplet ? "T" : "");
    }
    std::string operator()(const TimeGridAuto&) const { return "auto"; }
  };
  return std::visit(V{}, grid);
}

void draw_top_bar(Ui& ui, const RailMetrics& metrics, const ProjectState& project,
                  const EditorPalette& pal, CommandList& out) {
  const Rect panel = ui.max_rect();
  const ViewState& view = project.view;
  const Document& doc = project.document;
  Ui left = ui.child(panel, "topbar_left", Layout::left_to_right(Align::Center));
  left.set_item_spacing({12, 12});
  // Zoom, Scroll and the assignment tools belong to no family, so this row is left out while one
  // of them is current.
  if (auto f = tool_family(view.tool)) tool_row(left, families[*f].tools, view.tool, pal, out);
  if (doc.assignment_mode) {
    tool_row(left, assign_tools, view.tool, pal, out);
    auto par = chip_slider(left, "Parenthesis", view.start_parenthesis, 0, 1, 70, pal);
    if (par.value) out.push_back({"view.set_option", option("start_parenthesis", *par.value)});
    // Keeps the slider's range from collapsing to zero width when the parenthesis is at 0.
    float ball_max = std::max(view.start_parenthesis, 0.001f);
    // NaN means the ball has no value of its own and sits at the parenthesis. Otherwise the
    // parenthesis caps it: a ball of 0.8 with a parenthesis of 0.5 is shown as 0.5. The cap
    // affects the display only; a command goes out when the chip is moved.
    float ball = std::isnan(view.start_ball) ? view.start_parenthesis
                                             : std::min(view.start_ball, view.start_parenthesis);
    auto b = chip_slider(left, "Ball", ball, 0, ball_max, 70, pal);
    if (b.value) out.push_back({"view.set_option", option("start_ball", *b.value)});
  }
  static constexpr SegmentItem snaps[] = {{"Off", "No Snap"},
                                          {"Chromatic", "Chromatic Snap"},
                                          {"Key", "Key Snap"},
                                          {"Chord", "Chord Snap"}};
  // Must stay in the order of `snaps` and of the pitch_snap values, since one index serves all
  // three: value 2 lights "Key", and a click there sends "key".
  static constexpr const char* snap_ids[] = {"none", "chromatic", "key", "chord"};
  auto snap = static_cast<std::size_t>(doc.prefs.pitch_snap);
  auto chosen = segmented_control(left, snaps, snap < 4 ? std::optional(snap) : std::nullopt, false,
                                  0, 28, pal);
  if (chosen) {
    json::Value a = json::Value::object();
    a["mode"] = snap_ids[*chosen];
    out.push_back({"scale.set_snap", std::move(a)});
  }
  // The time grid button and its menu.
  const std::string value = time_grid_label(doc.prefs.time_grid);
  const Painter& p = left.painter();
  const TextJob grid_text = text_job("Grid", 8.5f, pal[EditorPalette::text_faint]);
  const Vec2 gw = p.measure(grid_text);
  const TextJob value_text{value, FontId{12, FontFamily::SemiBold}, pal[8]};
  const Vec2 vw = p.measure(value_text);
  // The texts are measured first because the button's width depends on them. The extra 50 is 12
  // before "Grid", 6 between the texts and 32 at the right, where the chevron takes 12 with 8
  // after it.
  Response g = left.allocate({gw.x + vw.x + 50, 28}, Sense::click_only());
  left.describe(g, AccessRole::Button, "Time Grid");
  p.rect_filled(g.rect, 14, pal[EditorPalette::base]);
  p.text({g.rect.min.x + 12, g.rect.center().y}, Align2::left_center(), grid_text);
  p.text({g.rect.min.x + 18 + gw.x, g.rect.center().y}, Align2::left_center(), value_text);
  paint_icon(p, Rect::from_center_size({g.rect.max.x - 14, g.rect.center().y}, {12, 12}),
             IconKind::ChevronDown, pal[EditorPalette::text_faint]);
  const Id menu = left.id().with("time_grid_menu");
  if (g.activated()) left.open_popup(menu);
  left.popup_below(menu, g.rect, [&](Ui& m) {
    static constexpr const char* choices[] = {"off",  "bar",  "1/2",  "1/4",   "1/8", "1/16",
                                              "1/32", "1/4T", "1/8T", "1/16T", "auto"};
    for (const char* c : choices) {
      // A grid in seconds, or a division that is not listed, matches no choice and leaves the menu
      // without a mark.
      if (m.selectable_label(value == c, c).clicked) {
        json::Value a = json::Value::object();
        a["grid"] = c;
        out.push_back({"view.set_time_grid", std::move(a)});
        m.close_menu();
      }
    }
  });
  // Right group, from the right edge.
  Ui right = ui.child(panel, "topbar_right", Layout::right_to_left(Align::Center));
  right.set_item_spacing({8, 8});
  // In a right-to-left row the first item takes the right edge, so the controls appear in the
  // reverse of the order drawn here.
  auto bh =
      chip_slider(right, "Blob height", view.blob_height_pct, 10, 200, metrics.slider_width, pal);
  bh.response.on_hover_text("Blob size");
  if (bh.value) out.push_back({"view.set_option", option("blob_height_pct", *bh.value)});
  Response z = icon_toggle(right, 28, IconKind::ZoomBox, "Zoom to Selection", false, pal);
  z.on_hover_text("Zoom to the selected notes");
  // With nothing selected the button is still drawn, but pressing it queues nothing.
  if (z.activated() && !doc.selection.empty()) {
    json::Value a = json::Value::object();
    a["to_selection"] = true;
    out.push_back({"view.zoom", std::move(a)});
  }
  Response f = icon_toggle(right, 28, IconKind::Follow, "Follow Playhead", view.auto_scroll, pal);
  f.on_hover_text("Follow the playhead (Auto Scroll)");
  if (f.activated()) out.push_back({"view.set_option", option("auto_scroll", !view.auto_scroll)});
  // Any background other than "pitch_lines" counts as off, so a press then chooses the lines and
  // the next press goes to "keyboard".
  const bool lines = view.pitch_background == "pitch_lines";
  Response l = icon_toggle(right, 28, IconKind::Lines, "Pitch Lines", lines, pal);
  l.on_hover_text("Pitch Lines background");
  if (l.activated()) {
    out.push_back(
        {"view.set_option", option("pitch_background", lines ? "keyboard" : "pitch_lines")});
  }
}

}  // namespace nv::ui
