/*
 * Draws the key and chord tracks as rows of boxes along the time axis and turns clicks, drags,
 * menus and keys on them into commands collected in `calls`; the project is only read.
 * `draw_harmony_strips` draws each visible row, then reads the keys for the focused strip.
 * `draw_harmony_windows` shows the text entry that a double click or typing opened, and places it
 * by the rows the former stored. Selection, drag, menu target and entry live in
 * `HarmonyStripState` between frames, and the first three know a span by its index in the
 * document's list.
 */
#include "ui/tempo/harmony_strips.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/music/tempo_map.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/painter.hpp"

namespace nv::ui {
namespace {

// Neighbouring spans whose shared beat differs by less than this count as touching, which makes
// their common edge a border.
constexpr double touch_epsilon = 1e-6;

Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return Color{r, g, b, a};
}

// The strip's base colour brightened halfway to white.
Color selected_fill(std::uint8_t strip) {
  const std::uint8_t base[2][3] = {{74, 144, 226}, {230, 145, 56}};
  // Each channel moves half of its distance to 255: 74 becomes 74 + 90 = 164, the integer division
  // rounding down.
  auto up = [](std::uint8_t c) { return static_cast<std::uint8_t>(c + (255 - c) / 2); };
  const std::uint8_t* b = base[strip == key_strip ? 1 : 0];
  return rgba(up(b[0]), up(b[1]), up(b[2]), 255);
}

std::size_t span_count(const ProjectState& project, std::uint8_t strip) {
  return strip == key_strip ? project.document.keys.size() : project.document.chords.size();
}

const char* family(std::uint8_t strip) {
  return strip == key_strip ? "keys." : "chords.";
}

double snap_step(const HarmonyStripState& s, bool alt) {
  return alt ? s.fine_snap_beats : s.snap_beats;
}

// `index` counts spans in the document's list. For a border it is the span to the right of it; for
// `none` it stays 0 and names no span.
struct Hit {
  enum Kind : std::uint8_t { none, border, edge_start, edge_end, inside } kind = none;
  std::size_t index = 0;
};

struct Box {
  float left = 0, right = 0;
};

// Tries the narrow targets before the wide one: borders, then edges, then insides. A border
// answers with its right span, so dragging it is a move of that span's start. With t = 4 and
// touching boxes 0 to 100 and 100 to 200, x = 97 gives border 1, though it also lies inside box 0.
Hit hit_test(const std::vector<HarmonySpanLabel>& labels, const std::vector<Box>& boxes, float x,
             float t) {
  for (std::size_t i = 1; i < labels.size(); ++i) {
    if (std::abs(labels[i - 1].end_beat - labels[i].start_beat) < touch_epsilon &&
        std::abs(x - boxes[i].left) <= t)
      return {Hit::border, i};
  }
  // The first span in list order with an edge in reach wins; where both of its edges are in reach,
  // the start is taken.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (std::abs(x - boxes[i].left) <= t) return {Hit::edge_start, i};
    if (std::abs(x - boxes[i].right) <= t) return {Hit::edge_end, i};
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (boxes[i].left < x && x < boxes[i].right) return {Hit::inside, i};
  }
  return {};
}

void open_entry(HarmonyStripState& s, std::uint8_t strip, std::string text, double start,
                double end) {
  s.entry = HarmonyEntry{std::move(text), start, end, strip, true};
}

bool in_selection(const std::vector<std::size_t>& sel, std::size_t i) {
  return std::find(sel.begin(), sel.end(), i) != sel.end();
}

// On a border, the change there is removed; on a span, the span is split at the pointer or opened
// for editing; on free space, an entry for a new span opens. An entry only holds its text and
// range until it is accepted, while the removal and the split go out at once.
void double_click(HarmonyStripState& s, std::uint8_t strip,
                  const std::vector<HarmonySpanLabel>& labels, const Hit& hit, double b, bool alt,
                  std::vector<CommandCall>& calls) {
  const double step = snap_step(s, alt);
  if (hit.kind == Hit::border) {
    calls.push_back(
        {std::string(family(strip)) + "remove_change", {{"beat", labels[hit.index].start_beat}}});
    return;
  }
  if (hit.kind != Hit::none) {
    const HarmonySpanLabel& l = labels[hit.index];
    // The split beat is rounded to the step and kept within the span. With a step of 1 and a span
    // from 4 to 8, b = 6.3 gives 6; b = 4.2 gives 4, the span's own start, which is no place to
    // split, so the whole span is opened for editing instead.
    const double p = std::clamp(std::round(b / step) * step, l.start_beat, l.end_beat);
    if (l.start_beat + s.split_margin_beats < p && p < l.end_beat - s.split_margin_beats) {
      // The right part is set at once with the same text and then the entry opens on it, so
      // cancelling the entry does not take the split back.
      calls.push_back(submit_harmony_entry(strip, l.entry_text, p, l.end_beat));
      open_entry(s, strip, l.entry_text, p, l.end_beat);
    } else {
      open_entry(s, strip, l.entry_text, l.start_beat, l.end_beat);
    }
    return;
  }
  // A new span starts at the step below the pointer, not at the nearest one, and not before beat
  // 0: with a step of 1, 5.7 gives 5. It is cut short at the next span's start, so a default
  // length of 4 with a span at 7 gives 5 to 7.
  const double start = std::max(0.0, std::floor(b / step) * step);
  double end = start + s.new_span_beats;
  for (const HarmonySpanLabel& l : labels)
    if (l.start_beat > start) end = std::min(end, l.start_beat);
  open_entry(s, strip, {}, start, end);
}

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// U+0080..U+009F are encoded as C2 80..C2 9F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_control(c)) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

std::string_view trimmed(std::string_view t) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

ChordStyle chord_style(const ViewState& v) {
  return ChordStyle{v.chord_slash, v.chord_expanded, v.chord_less_thirds};
}

}  // namespace

HarmonyStripColors harmony_strip_colors(bool dark) {
  HarmonyStripColors c;
  c.background = dark ? rgba(20, 22, 26, 255) : rgba(220, 225, 233, 255);
  c.title = dark ? rgba(147, 157, 172, 255) : rgba(107, 118, 134, 255);
  c.label = dark ? rgba(200, 205, 215, 255) : rgba(58, 68, 84, 255);
  c.chord_fill = rgba(11, 19, 36, 36);
  c.key_fill = rgba(22, 18, 36, 36);
  c.outline = dark ? rgba(25, 25, 25, 25) : rgba(0, 0, 0, 25);
  c.selection = rgba(255, 214, 102, 255);
  return c;
}

// Beats and pixels meet in samples: the tempo map turns the beat into a sample and the axis turns
// that into x, so the width of a beat on screen follows the tempo.
float StripTimeAxis::beat_x(double beat) const {
  return x.x(tempo_map_beat_to_sample(*tempo, beat));
}

double StripTimeAxis::x_beat(float px) const {
  return tempo_map_sample_to_beat(*tempo, x.s(px));
}

VisibleStrips visible_harmony_strips(const ProjectState& project) {
  VisibleStrips out;
  if (project.view.show_keys) out.items[out.count++] = key_strip;
  if (project.view.show_chords) out.items[out.count++] = chord_strip;
  return out;
}

std::string_view strip_title(std::uint8_t strip) {
  return strip == key_strip ? "Key Track" : "Chord Track";
}

std::string harmony_key_label(std::uint8_t tonic, KeyMode mode) {
  std::string out(pitch_class_name(tonic));
  out += ' ';
  out += key_mode_name(mode);
  return out;
}

void harmony_span_labels(const ProjectState& project, std::uint8_t strip,
                         std::vector<HarmonySpanLabel>& out) {
  const Document& doc = project.document;
  if (strip == key_strip) {
    out.resize(doc.keys.size());
    for (std::size_t i = 0; i < doc.keys.size(); ++i) {
      const KeySpan& k = doc.keys[i];
      HarmonySpanLabel& l = out[i];
      l.display = harmony_key_label(k.tonic, k.mode);
      l.entry_text = l.display;
      l.start_beat = k.start_beat;
      l.end_beat = k.end_beat;
    }
    return;
  }
  const ChordStyle style = chord_style(project.view);
  out.resize(doc.chords.size());
  for (std::size_t i = 0; i < doc.chords.size(); ++i) {
    const ChordSpan& c = doc.chords[i];
    HarmonySpanLabel& l = out[i];
    l.display = chord_symbol_styled(c.chord, style);
    // `entry_text` keeps the plain symbol whatever the view's options are, so editing or splitting
    // a chord does not depend on how it is displayed.
    l.entry_text = chord_symbol(c.chord);
    l.start_beat = c.start_beat;
    l.end_beat = c.end_beat;
  }
}

namespace {

// Compares just the fields a chord's label is built from; a change in `alternatives` alone does
// not rebuild the labels.
bool same_chords(const std::vector<ChordSpan>& a, const std::vector<ChordSpan>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(), [](const ChordSpan& x, const ChordSpan& y) {
        return x.start_beat == y.start_beat && x.end_beat == y.end_beat && x.chord == y.chord;
      });
}

bool same_keys(const std::vector<KeySpan>& a, const std::vector<KeySpan>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const KeySpan& x, const KeySpan& y) {
    return x.start_beat == y.start_beat && x.end_beat == y.end_beat && x.tonic == y.tonic &&
           x.mode == y.mode;
  });
}

bool same_style(const ChordStyle& a, const ChordStyle& b) {
  return a.slash == b.slash && a.expanded == b.expanded && a.less_thirds == b.less_thirds;
}

}  // namespace

// The labels are rebuilt only when the spans, or for chords also the style, differ from the copies
// taken at the last build. The reference points into `state`, and a later rebuild changes what it
// shows, so it is meant for use within the frame that asked for it.
const std::vector<HarmonySpanLabel>& strip_labels(HarmonyStripState& state,
                                                  const ProjectState& project, std::uint8_t strip) {
  const Document& doc = project.document;
  if (strip == key_strip) {
    if (!state.keys_labelled || !same_keys(state.labelled_keys, doc.keys)) {
      harmony_span_labels(project, key_strip, state.labels[key_strip]);
      state.labelled_keys = doc.keys;
      state.keys_labelled = true;
    }
    return state.labels[key_strip];
  }
  const ChordStyle style = chord_style(project.view);
  if (!state.labelled_style || !same_style(*state.labelled_style, style) ||
      !same_chords(state.labelled_chords, doc.chords)) {
    harmony_span_labels(project, chord_strip, state.labels[chord_strip]);
    state.labelled_chords = doc.chords;
    state.labelled_style = style;
  }
  return state.labels[chord_strip];
}

std::vector<std::pair<std::uint8_t, KeyMode>> relative_keys(std::uint8_t tonic, KeyMode mode) {
  // Each mode's offset above the parent major's tonic, in listing order.
  constexpr std::pair<int, KeyMode> order[] = {
      {0, KeyMode::major},      {2, KeyMode::dorian}, {4, KeyMode::phrygian}, {5, KeyMode::lydian},
      {7, KeyMode::mixolydian}, {9, KeyMode::minor},  {11, KeyMode::locrian}};
  std::vector<std::pair<std::uint8_t, KeyMode>> out;
  int offset = -1;
  for (const auto& [o, m] : order)
    if (m == mode) offset = o;
  if (offset < 0) return out;
  // The tonic less the mode's offset is the parent major's tonic; adding 12 keeps it from going
  // negative. For C minor, 0 - 9 + 12 = 3, so the parent is E flat major and the list begins with
  // (3, major) and (5, dorian).
  const int parent = ((tonic % 12) - offset + 12) % 12;
  for (const auto& [o, m] : order)
    out.emplace_back(static_cast<std::uint8_t>((parent + o) % 12), m);
  return out;
}

CommandCall submit_harmony_entry(std::uint8_t strip, std::string_view text, double start_beat,
                                 double end_beat) {
  if (strip == key_strip)
    return {"keys.enter",
            {{"text", text}, {"start_beat", start_beat}, {"end_beat", end_beat}, {"fine", true}}};
  return {"chords.set",
          {{"symbol", text}, {"start_beat", start_beat}, {"end_beat", end_beat}, {"fine", true}}};
}

void queue_chord_audition(HarmonyStripState& state, std::uint8_t strip,
                          const ProjectState& project) {
  if (strip != chord_strip || !state.audition_chords) return;
  // The selection keeps the order in which indexes were added, so its last entry is the chord
  // added most recently. Its frequencies replace any still waiting in `pending_audition`.
  const std::vector<std::size_t>& sel = state.selection[chord_strip];
  if (sel.empty() || sel.back() >= project.document.chords.size()) return;
  const Chord& chord = project.document.chords[sel.back()].chord;
  // Note 69 sounds at the reference pitch and 12 semitones double the frequency: with a reference
  // of 440 Hz, note 57 gives 440 * 2^-1 = 220 Hz.
  std::vector<double> hz;
  for (double m : chord_tone_semitones(chord, state.audition_base_note))
    hz.push_back(project.document.reference_pitch * std::exp2((m - 69.0) / 12.0));
  state.pending_audition = std::move(hz);
}

void draw_harmony_strip(HarmonyStripState& state, Ui& ui, const StripRow& row,
                        const StripTimeAxis& axis, const ProjectState& project,
                        const HarmonyStripColors& colors, std::vector<CommandCall>& calls) {
  const std::uint8_t strip = row.strip;
  const Rect& r = row.rect;
  const std::vector<HarmonySpanLabel>& labels = strip_labels(state, project, strip);
  std::vector<std::size_t>& sel = state.selection[strip];

  const Painter& p = ui.painter();
  p.rect_filled(r, 0, colors.background);
  p.text({r.left() + 4, r.center().y}, Align2::left_center(),
         TextJob{strip_title(strip), FontId{11, FontFamily::Proportional}, colors.title});

  const float L = axis.x.left;
  const Rect clip{{L, r.top()}, {r.right(), r.bottom()}};
  const Painter inside = p.with_clip(clip);

  // The boxes of every span (the hit test needs them all); only those that
  // reach into the row are drawn.
  thread_local std::vector<Box> boxes;
  // `boxes` runs parallel to `labels`. Being thread-local, it keeps its storage between rows and
  // frames, and each row refills it before use.
  boxes.resize(labels.size());
  BeatToSample to_sample(*axis.tempo);
  for (std::size_t i = 0; i < labels.size(); ++i)
    boxes[i] = {axis.x.x(to_sample(labels[i].start_beat)), axis.x.x(to_sample(labels[i].end_beat))};

  const Color fill = strip == key_strip ? colors.key_fill : colors.chord_fill;
  const Color chosen = selected_fill(strip);
  const FontId font{12, FontFamily::Proportional};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const Box& b = boxes[i];
    if (b.right < clip.left() - 1 || b.left > clip.right() + 1) continue;
    const Rect box{{b.left, r.top() + 2}, {b.right, r.bottom() - 2}};
    const bool on = in_selection(sel, i);
    inside.rect(box, CornerRadii::same(2), on ? chosen : fill,
                Stroke{1, on ? colors.selection : colors.outline});
    inside.text({box.left() + 4, box.center().y}, Align2::left_center(),
                TextJob{labels[i].display, font, colors.label});
  }

  // The whole row is one widget, and `hit_test` finds the span under the pointer; the strip number
  // in the id keeps the two rows apart.
  const Id id = Id::from("nv.harmony_strip").with(static_cast<std::uint64_t>(strip));
  Response resp = ui.interact(r, id, Sense::click_and_drag());
  ui.describe(resp, AccessRole::Button, strip_title(strip));
  const InputState& in = ui.context().input();
  const bool alt = resp.modifiers.alt;
  const double step = snap_step(state, alt);
  auto in_time_area = [&](std::optional<Vec2> at) { return at && at->x >= L; };

  // The click that ends a double click can still arrive in a later frame. The flag swallows it, as
  // it would otherwise change the selection; a new press clears the flag.
  if (resp.double_clicked) {
    state.after_double_click = true;
    const std::optional<Vec2> at =
        resp.interact_pointer_pos ? resp.interact_pointer_pos : in.pointer;
    if (in_time_area(at)) {
      state.focused_strip = strip;
      const Hit hit = hit_test(labels, boxes, at->x, state.edge_tolerance);
      double_click(state, strip, labels, hit, axis.x_beat(at->x), alt, calls);
    }
  } else if (resp.clicked) {
    if (state.after_double_click) {
      state.after_double_click = false;
    } else {
      const std::optional<Vec2> at =
          resp.interact_pointer_pos ? resp.interact_pointer_pos : in.pointer;
      const Hit hit =
          in_time_area(at) ? hit_test(labels, boxes, at->x, state.edge_tolerance) : Hit{};
      if (hit.kind == Hit::none) {
        sel.clear();
      } else if (resp.modifiers.shift || resp.modifiers.ctrl || resp.modifiers.command) {
        auto it = std::find(sel.begin(), sel.end(), hit.index);
        if (it != sel.end())
          sel.erase(it);
        else
          sel.push_back(hit.index);
      } else {
        sel.assign(1, hit.index);
      }
      state.focused_strip = strip;
      queue_chord_audition(state, strip, project);
    }
  } else if (in.pressed[0] && !resp.double_clicked) {
    state.after_double_click = false;
  }

  // The hit is taken at the press origin, since the pointer has already moved away when the drag
  // is recognised. A drag from inside a span or from free space starts nothing.
  if (resp.drag_started && resp.press_origin && resp.press_origin->x >= L) {
    state.after_double_click = false;
    const Hit hit = hit_test(labels, boxes, resp.press_origin->x, state.edge_tolerance);
    if (hit.kind == Hit::border || hit.kind == Hit::edge_start || hit.kind == Hit::edge_end) {
      state.drag_index = hit.index;
      state.drag_strip = strip;
      state.drag_edge = hit.kind == Hit::edge_end ? 1 : 0;
    }
  }
  // `drag_edge` is 0 for a start, 1 for an end and 2 while no drag runs; `drag_strip` keeps the
  // other row from handling the same drag.
  if (state.drag_edge != 2 && state.drag_strip == strip) {
    const std::optional<Vec2> at =
        resp.interact_pointer_pos ? resp.interact_pointer_pos : in.pointer;
    if (at) {
      const double b = axis.x_beat(at->x);
      if (resp.drag_stopped) {
        // The command takes the unrounded beat along with the `fine` flag; the snap step serves
        // only the preview line drawn during the drag.
        calls.push_back({std::string(family(strip)) + "move_border",
                         {{"index", state.drag_index},
                          {"edge", state.drag_edge == 1 ? "end" : "start"},
                          {"beat", b},
                          {"fine", alt}}});
      } else {
        const float sx = axis.beat_x(std::round(b / step) * step);
        p.with_clip(r).line({sx, r.top()}, {sx, r.bottom()}, Stroke{2, colors.selection});
      }
    }
    // Reset after the command has read the drag, and also when the button is up without a reported
    // stop, so a missed release does not leave the preview line following the pointer.
    if (resp.drag_stopped || !in.down[0]) state.drag_edge = 2;
  }

  if (resp.secondary_clicked) {
    const std::optional<Vec2> at =
        resp.interact_pointer_pos ? resp.interact_pointer_pos : in.pointer;
    const Hit hit = in_time_area(at) ? hit_test(labels, boxes, at->x, state.edge_tolerance) : Hit{};
    // The target is stored because the menu stays open over later frames, in which the pointer is
    // over the menu and no longer over the span.
    state.context_has_target = hit.kind != Hit::none;
    state.context_target = hit.index;
    state.focused_strip = strip;
  }
  resp.context_menu(
      [&](Ui& menu) { harmony_context_menu(state, menu, strip, labels, project, calls); });
}

void draw_harmony_strips(HarmonyStripState& state, Ui& ui, const Rect& area,
                         const StripTimeAxis& axis, const ProjectState& project,
                         const HarmonyStripColors& colors, std::vector<CommandCall>& calls) {
  state.rows.clear();
  state.took_keys = false;
  // The document may have lost spans since the last frame, so indexes past the end are dropped
  // before a row reads the selection. The counts must stand in the order of the strip numbers that
  // index `state.selection`.
  const std::size_t counts[2] = {project.document.chords.size(), project.document.keys.size()};
  for (std::size_t s = 0; s < 2; ++s)
    std::erase_if(state.selection[s], [&](std::size_t i) { return i >= counts[s]; });

  const VisibleStrips strips = visible_harmony_strips(project);
  for (std::size_t i = 0; i < strips.size(); ++i) {
    const float top = area.top() + static_cast<float>(i) * state.row_height;
    StripRow row{strips[i], Rect{{area.left(), top}, {area.right(), top + state.row_height}}};
    draw_harmony_strip(state, ui, row, axis, project, colors, calls);
    state.rows.push_back(row);
  }

  const InputState& in = ui.context().input();
  // A press outside every row gives up the focus and with it the keys; while an entry is open, the
  // focus stays where it is.
  if (in.pressed[0] && in.pointer && !state.entry) {
    const Vec2 q = *in.pointer;
    const bool on_row = std::any_of(state.rows.begin(), state.rows.end(), [&](const StripRow& r) {
      return q.x >= r.rect.left() && q.x <= r.rect.right() && q.y >= r.rect.top() &&
             q.y <= r.rect.bottom();
    });
    if (!on_row) state.focused_strip = no_strip;
  }
  harmony_strip_keys(state, ui, project, calls);
}

void harmony_context_menu(HarmonyStripState& state, Ui& ui, std::uint8_t strip,
                          const std::vector<HarmonySpanLabel>& labels, const ProjectState& project,
                          std::vector<CommandCall>& calls) {
  // The target was stored in an earlier frame, and spans may have gone since, so the index is
  // checked again each time the menu is drawn.
  const bool valid = state.context_has_target && state.context_target < labels.size();
  const std::size_t t = state.context_target;
  const Document& doc = project.document;
  const ViewState& view = project.view;
  if (strip == chord_strip) {
    if (valid) {
      if (t < doc.chords.size()) {
        const ChordStyle style = chord_style(view);
        const std::vector<Chord>& alts = doc.chords[t].alternatives;
        for (std::size_t a = 0; a < alts.size(); ++a) {
          if (ui.menu_item(chord_symbol_styled(alts[a], style)))
            calls.push_back({"chords.use_alternative", {{"index", t}, {"alternative", a}}});
        }
      }
      ui.separator();
    }
    if (ui.menu_item("Analyze Chords")) calls.push_back({"chords.analyze", json::Value::object()});
    ui.separator();
    const std::pair<const char*, bool> options[] = {{"chord_slash", view.chord_slash},
                                                    {"chord_expanded", view.chord_expanded},
                                                    {"chord_less_thirds", view.chord_less_thirds}};
    const char* texts[] = {"Slash Chords", "Expanded Chords", "Less Thirds"};
    for (std::size_t i = 0; i < 3; ++i) {
      // The checkbox edits a copy, as a view option changes through its command. "Audition Chords"
      // and "Church Modes" belong to the strips' own state and are edited in place.
      bool shown = options[i].second;
      if (ui.checkbox(shown, texts[i]).changed)
        calls.push_back(
            {"view.set_option", {{"name", options[i].first}, {"value", !options[i].second}}});
    }
    ui.checkbox(state.audition_chords, "Audition Chords");
    if (ui.menu_item("Export Lead Sheet...")) state.export_lead_sheet_requested = true;
  } else {
    if (valid) {
      const HarmonySpanLabel& l = labels[t];
      if (t < doc.keys.size()) {
        const KeySpan& k = doc.keys[t];
        for (const auto& [tonic, mode] : relative_keys(k.tonic, k.mode)) {
          // The span's own key is left out: for D dorian the menu offers C major, E phrygian and
          // so on up to B locrian.
          if (tonic == k.tonic % 12 && mode == k.mode) continue;
          const std::string text = harmony_key_label(tonic, mode);
          if (ui.menu_item(text))
            calls.push_back(submit_harmony_entry(key_strip, text, l.start_beat, l.end_beat));
        }
        if (ui.menu_item("Open Scale")) {
          calls.push_back(submit_harmony_entry(key_strip,
                                               std::string(pitch_class_name(k.tonic)) + " open",
                                               l.start_beat, l.end_beat));
        }
      }
      ui.separator();
    }
    ui.checkbox(state.church_modes, "Church Modes");
    if (ui.menu_item("Analyze Key"))
      calls.push_back({"keys.analyze", {{"church_modes", state.church_modes}}});
  }
  if (valid) {
    const HarmonySpanLabel& l = labels[t];
    if (ui.menu_item("Delete " + l.display))
      calls.push_back({std::string(family(strip)) + "delete",
                       {{"start_beat", l.start_beat}, {"end_beat", l.end_beat}}});
  }
}

// Steps from the index added last and stops at the ends: with 5 spans and 4 selected, a step to
// the right stays at 4. With nothing selected, a step to the right takes the first span and a step
// to the left the last.
void step_strip_selection(std::vector<std::size_t>& selection, std::size_t count, int delta,
                          bool extend) {
  if (count == 0) return;
  std::size_t c = 0;
  if (!selection.empty()) {
    const auto last = static_cast<long long>(selection.back());
    c = static_cast<std::size_t>(
        std::clamp<long long>(last + delta, 0, static_cast<long long>(count) - 1));
  } else {
    c = delta > 0 ? 0 : count - 1;
  }
  if (!extend) selection.clear();
  if (!in_selection(selection, c)) selection.push_back(c);
}

void transpose_strip_selection(std::uint8_t strip, const std::vector<std::size_t>& selection,
                               int steps, bool diatonic, std::vector<CommandCall>& calls) {
  if (selection.empty()) return;
  // Keys go out as one command per span, in semitones and without regard to `diatonic`; chords go
  // out together in a single command that carries the flag.
  if (strip == key_strip) {
    for (std::size_t i : selection)
      calls.push_back({"keys.transpose", {{"index", i}, {"semitones", steps}}});
    return;
  }
  json::Value indices = json::Value::array();
  for (std::size_t i : selection) indices.push_back(i);
  calls.push_back(
      {"chords.transpose", {{"indices", indices}, {"steps", steps}, {"diatonic", diatonic}}});
}

void harmony_strip_keys(HarmonyStripState& state, Ui& ui, const ProjectState& project,
                        std::vector<CommandCall>& calls) {
  if (state.focused_strip >= no_strip || state.entry) return;
  Context& ctx = ui.context();
  if (ctx.requests().wants_keyboard) return;
  // The keys the focused strip reads are its own, not the shortcuts' or a
  // plug-in host's: each is claimed in the frame that reads it.
  KeyClaims& claims = ctx.requests().claimed_keys;
  const std::uint8_t strip = state.focused_strip;
  std::vector<std::size_t>& sel = state.selection[strip];
  const std::size_t n = span_count(project, strip);
  const InputState& in = ctx.input();
  for (const InputEvent& e : in.events) {
    if (e.kind != InputEvent::Kind::Key || !e.pressed) continue;
    const Modifiers& m = e.modifiers;
    const bool ctrl = m.ctrl || m.command;
    const Key k = e.key;
    const bool up = k == Key::ArrowUp, down = k == Key::ArrowDown;
    const bool right = k == Key::ArrowRight, left = k == Key::ArrowLeft;
    // The order of the tests matters. Ctrl+Shift with up or down moves by plain steps and must
    // come before the Ctrl test, which moves diatonically; the bare up and down test comes after
    // both, because it would catch them too.
    if (ctrl && k == Key::A) {
      sel.clear();
      for (std::size_t i = 0; i < n; ++i) sel.push_back(i);
    } else if (ctrl && m.shift && (up || down)) {
      transpose_strip_selection(strip, sel, up ? 1 : -1, false, calls);
    } else if (m.shift && (right || left)) {
      step_strip_selection(sel, n, right ? 1 : -1, true);
      queue_chord_audition(state, strip, project);
    } else if (right || left) {
      step_strip_selection(sel, n, right ? 1 : -1, false);
      queue_chord_audition(state, strip, project);
    } else if (ctrl && (up || down)) {
      transpose_strip_selection(strip, sel, up ? 1 : -1, true, calls);
    } else if (up || down) {
      const int d = up ? 1 : -1;
      for (std::size_t i : sel) {
        if (strip == key_strip) {
          calls.push_back({"keys.step_alternative", {{"index", i}, {"direction", d}}});
        } else if (i < project.document.chords.size()) {
          // Up takes the first alternative and down the last, so with 3 alternatives down sends
          // index 2. A chord without alternatives sends nothing.
          const std::size_t alts = project.document.chords[i].alternatives.size();
          if (alts >= 1)
            calls.push_back(
                {"chords.use_alternative", {{"index", i}, {"alternative", up ? 0 : alts - 1}}});
        }
      }
    } else if (k == Key::Delete || k == Key::Backspace) {
      const std::vector<HarmonySpanLabel>& labels = strip_labels(state, project, strip);
      // Spans are named by their beats, not by index, so one deletion does not change which span
      // the next command means.
      for (std::size_t i : sel) {
        if (i >= labels.size()) continue;
        calls.push_back({std::string(family(strip)) + "delete",
                         {{"start_beat", labels[i].start_beat}, {"end_beat", labels[i].end_beat}}});
      }
      sel.clear();
    } else {
      continue;
    }
    claims.claim(k);
    state.took_keys = true;
  }
  Key typed_with = Key::None;  // the key whose press typed the text
  for (const InputEvent& e : in.events) {
    if (e.kind == InputEvent::Kind::Key && e.pressed) typed_with = e.key;
    if (e.kind != InputEvent::Kind::Text) continue;
    // Typing opens an entry on the first selected span, holding the typed text in place of the
    // span's own. Only the first text event of the frame is looked at.
    if (!has_control_character(e.text) && !sel.empty()) {
      if (sel.front() < n) {
        const HarmonySpanLabel& l = strip_labels(state, project, strip)[sel.front()];
        open_entry(state, strip, e.text, l.start_beat, l.end_beat);
        claims.text = true;
        // The key press that produced the text is claimed along with it, so the same letter does
        // not also fire a shortcut.
        claims.claim(typed_with);
        state.took_keys = true;
      }
    }
    break;
  }
}

void harmony_entry_body(Ui& ui, HarmonyEntry& entry, bool& accept, bool& cancel) {
  ui.label(entry.strip == key_strip ? "Key" : "Chord symbol");
  const bool take_focus = entry.focus_request;
  // The focus is asked for once, when the entry is first shown; asking in each frame would pull it
  // back from the buttons.
  if (take_focus) {
    ui.focus_next_text_edit();
    entry.focus_request = false;
  }
  Memory& memory = ui.context().memory();
  const Id was_focused = ui.id().with("nv.harmony_entry.focused");
  const bool before = memory.get<bool>(was_focused) && *memory.get<bool>(was_focused);
  const Response field = ui.text_edit(entry.text, 200);
  memory.put(was_focused, field.has_focus);
  const InputState& in = ui.context().input();
  // Enter counts only when the field had the focus in the last frame and has lost it in this one,
  // so that an Enter pressed while the focus was elsewhere does not accept the text.
  if (before && !field.has_focus && in.key_pressed(Key::Enter)) accept = true;
  ui.horizontal([&](Ui& row) {
    if (row.button("OK").activated()) accept = true;
    if (row.button("Cancel").activated()) cancel = true;
  });
  if (in.key_pressed(Key::Escape)) cancel = true;
}

void draw_harmony_windows(HarmonyStripState& state, Ui& ui, std::vector<CommandCall>& calls) {
  if (!state.entry) return;
  // The entry is taken out of the state and put back only if the window stays open, so accepting
  // and cancelling close it by returning. Accept is tested first and wins over a cancel in the
  // same frame; blank text then closes the window without a command.
  HarmonyEntry entry = std::move(*state.entry);
  state.entry.reset();
  // Fallback position for an entry whose strip has no row in `state.rows`, for example because the
  // track was hidden meanwhile.
  Vec2 at{60, 60};
  for (const StripRow& r : state.rows) {
    if (r.strip == entry.strip) {
      at = {r.rect.left() + 60, r.rect.bottom()};
      break;
    }
  }
  const std::string title = std::string(strip_title(entry.strip)) + " entry";
  bool accept = false;
  bool cancel = false;
  WindowSpec spec;
  spec.title = title;
  spec.fixed_pos = at;
  spec.auto_resize = true;
  spec.collapsible = false;
  ui.window(spec, [&](Ui& w) { harmony_entry_body(w, entry, accept, cancel); });
  if (accept) {
    const std::string_view text = trimmed(entry.text);
    if (!text.empty())
      calls.push_back(submit_harmony_entry(entry.strip, text, entry.start_beat, entry.end_beat));
    return;
  }
  if (cancel) return;
  state.entry = std::move(entry);
}

}  // namespace nv::ui
