/*
 * Implements the editor's immediate-mode controls: sliders, knob, switch, segmented control,
 * buttons and chips. A control claims its space and gets a Response, works out any new value,
 * describes itself for accessibility, paints, and returns the result in the same call. Values and
 * on/off states belong to the caller, who passes them in and acts on what comes back; only running
 * drags are kept, in the context's Memory under ids derived from the widget's own. Interaction is
 * resolved before painting, so the picture and the description show this frame's value. Faces,
 * rims and icons come from the shared painting primitives.
 */
#include "ui/widgets/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace nv::ui {

namespace {

using S = EditorPalette;
// Serves both as the smallest difference that counts as a change and as the floor for ranges used
// as divisors.
constexpr float epsilon = std::numeric_limits<float>::epsilon();  // 1.1920929e-7
constexpr float deg = std::numbers::pi_v<float> / 180.0F;
constexpr Color top_highlight = Color::white(10);

void idle_face(const Painter& p, const Rect& r, float radius, const EditorPalette& pal) {
  paint_raised_panel(p, r, radius, pal[S::base], pal, false);
}

void pressed_face(const Painter& p, const Rect& r, float radius, const EditorPalette& pal) {
  p.rect(r, CornerRadii::same(radius), pal[S::base]);
  // The radius is read back from CornerRadii, so that the rim follows the same corner value as the
  // rect beneath it.
  paint_inset_shade(p, r, static_cast<float>(CornerRadii::same(radius).nw), pal, 0);
}

// A one-pixel line along the top edge, for dark palettes only. `inset` keeps its ends clear of the
// rounded corners, and the half pixel centres the line on a pixel row when the top is a whole
// number.
void highlight(const Painter& p, const Rect& r, float inset, const EditorPalette& pal) {
  if (pal.dark) {
    const float y = r.top() + 0.5F;
    p.line({r.left() + inset, y}, {r.right() - inset, y}, Stroke{1, top_highlight});
  }
}

// The coloured dot of chips and selected tools.
void coloured_dot(const Painter& p, Vec2 c, Color colour) {
  float k = 63.0F / 255.0F;
  // The halo's channels are scaled by the same 63 / 255 as its alpha: a channel of 200 becomes 49.
  auto ch = [k](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v * k), 0.0F, 255.0F));
  };
  p.circle_filled(c, 4, Color{ch(colour.r), ch(colour.g), ch(colour.b), 63});
  p.circle_filled(c, 2, colour);
}

Rect square_at(Vec2 centre, float side) {
  return Rect::from_center_size(centre, {side, side});
}

// Round half away from zero.
float round_half_away(float v) {
  return std::round(v);
}

// Shared body of the 40 px fields. The label hangs from the top edge and the value stands on the
// bottom edge, so neither needs to know the other's height.
void well_text(Ui& ui, const Rect& r, std::string_view label, std::string_view value_text,
               Color value_colour, const EditorPalette& pal) {
  const Painter& p = ui.painter();
  p.rect(r, CornerRadii::same(10), pal[S::base]);
  paint_inset_shade(p, r, 10, pal, 0);
  p.text({r.left() + 9, r.top() + 6}, Align2::left_top(),
         TextJob{label, FontId{10.5F, FontFamily::Proportional}, pal[S::text_muted]});
  p.text({r.left() + 9, r.bottom() - 5}, Align2::left_bottom(),
         TextJob{value_text, FontId{11.5F, FontFamily::Monospace}, value_colour});
}

}  // namespace

// The last member grows with the font size: 10.5 gives 1.68. Measuring and painting should use the
// same job, or the reserved space won't fit the text.
TextJob text_job(std::string_view text, float size, Color colour) {
  return TextJob{text, FontId{size, FontFamily::Monospace}, colour, 0.16F * size};
}

Response section_caption(Ui& ui, std::string_view text, const EditorPalette& palette) {
  TextJob job = text_job(text, 10.5F, palette[S::text_faint]);
  // Space is reserved from the measured text, so the caption takes exactly the room it is painted
  // in.
  Response r = ui.allocate(ui.painter().measure(job), Sense::hover());
  ui.painter().text(r.rect.min, Align2::left_top(), job);
  ui.describe(r, AccessRole::Label, text);
  return r;
}

// --- value field and knob -------------------------------------------------------

SliderOutput value_slider(Ui& ui, std::string_view label, std::string_view accessible_label,
                          float value, float min, float max, float speed, float width,
                          const EditorPalette& palette) {
  Response r = ui.allocate({width, 40}, Sense::click_and_drag());
  if (r.hovered || r.dragged) {
    ui.context().set_cursor(CursorIcon::ResizeHorizontal);
  }
  Memory& mem = ui.context().memory();
  // The running value lives under its own id, so it survives from frame to frame while the caller
  // still holds the old value.
  const Id running_id = r.id.with("running");
  SliderOutput out{false, value, r};
  // Overwrites whatever an earlier drag left behind, and has to come before the drag step below,
  // which reads it.
  if (r.drag_started) {
    mem.put(running_id, value);
  }
  if (r.dragged) {
    const float* stored = mem.get<float>(running_id);
    // Adds this frame's movement to the stored, unrounded value, so slow drags are not lost to
    // rounding. Ten pixels at speed 1 add 5. Since the clamped result is what gets stored, turning
    // back after hitting a limit takes effect at once.
    float running =
        std::clamp((stored ? *stored : value) + r.drag_delta.x * 0.5F * speed, min, max);
    mem.put(running_id, running);
    // Shown while dragging, but `changed` stays false until release, so one drag reports at most
    // one change.
    out.value = running;
  }
  if (r.drag_stopped) {
    const float* stored = mem.get<float>(running_id);
    // Rounded to a whole number only on release; 42.5 commits as 43.
    out.value = round_half_away(stored ? *stored : value);
    out.changed = std::abs(out.value - value) > epsilon;
  }
  // Comes after the drag handling so that a reset wins over it. The target is 0 or, if 0 lies
  // outside the range, the nearer limit: 20 for a range of 20 to 200.
  if (r.double_clicked) {
    out.value = std::clamp(0.0F, min, max);
    out.changed = std::abs(out.value - value) > epsilon;
  }
  r.changed = out.changed;
  // `out` was built before `changed` was known, so the updated response has to be stored again.
  out.response = r;
  ui.describe(r, AccessRole::Slider, accessible_label, out.value);
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f %%", static_cast<double>(out.value));
  well_text(ui, r.rect, label, text,
            ui.is_enabled() ? palette[S::text_strong] : palette[S::text_faint], palette);
  return out;
}

Response labeled_value_field(Ui& ui, std::string_view label, std::string_view value_text,
                             float width, const EditorPalette& palette) {
  Response r = ui.allocate({width, 40}, Sense::hover());
  thread_local std::string described;  // keeps its capacity between frames
  // Label and value are announced as one phrase. assign starts the buffer afresh, so nothing of
  // the previous field remains in it.
  described.assign(label).append(" ").append(value_text);
  ui.describe(r, AccessRole::Label, described);
  well_text(ui, r.rect, label, value_text, palette[S::text_strong], palette);
  return r;
}

namespace {

// Strokes an arc as n straight pieces through n + 1 points. n is a divisor and must be at least 1;
// the calls below pass 45 or a number no lower than 2.
void knob_arc(const Painter& p, Vec2 c, float radius, float from_deg, float to_deg, int n,
              Stroke stroke) {
  thread_local std::vector<Vec2> pts;
  pts.clear();
  for (int i = 0; i <= n; ++i) {
    float th =
        (from_deg + (to_deg - from_deg) * static_cast<float>(i) / static_cast<float>(n)) * deg;
    pts.push_back({c.x + radius * std::cos(th), c.y + radius * std::sin(th)});
  }
  p.polyline(pts, stroke);
}

void knob_value_text(const Painter& p, Vec2 c, std::string_view text, float diameter,
                     const EditorPalette& pal) {
  const float size = diameter >= 60 ? 12.0F : 11.0F;
  // Splits at the last space, so a text such as "-6.0 dB" becomes a large number with its unit in
  // small type below it.
  std::size_t space = text.rfind(' ');
  // A space at the very end has no unit after it. Such text falls through to the trimming below
  // and is centred on one line.
  if (space != std::string_view::npos && space + 1 < text.size()) {
    p.text(
        {c.x, c.y - 3}, Align2::center_center(),
        TextJob{text.substr(0, space), FontId{size, FontFamily::Monospace}, pal[S::text_strong]});
    p.text(
        {c.x, c.y + 0.55F * size + 1}, Align2::center_center(),
        TextJob{text.substr(space + 1), FontId{7.5F, FontFamily::Monospace}, pal[S::text_muted]});
    return;
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  p.text(c, Align2::center_center(),
         TextJob{text, FontId{size, FontFamily::Monospace}, pal[S::text_strong]});
}

}  // namespace

KnobOutput knob(Ui& ui, const KnobSpec& spec, float value, const EditorPalette& palette) {
  const float d = spec.diameter;
  // The widget is at least 64 px wide however small the disc, and its extra height holds the
  // label: 18 px above the disc or 30 px below it.
  Response widget =
      ui.allocate({std::max(d + 12, 64.0F), spec.label_below ? d + 30 : d + 18}, Sense::hover());
  const float disc_top = spec.label_below ? widget.rect.top() : widget.rect.top() + 18;
  const Rect disc_rect = Rect::from_min_size({widget.rect.center().x - d * 0.5F, disc_top}, {d, d});
  const Id disc_id = widget.id.with("disc");
  // The disc has an id and a sense of its own, so only the disc reacts to drags and clicks, not
  // the label or the margins around it.
  Response r = ui.interact(disc_rect, disc_id, Sense::click_and_drag());

  Memory& mem = ui.context().memory();
  const Id start_id = disc_id.with("start");
  const Id running_id = disc_id.with("running");
  KnobOutput out{r, value, false, r.dragged};
  if (r.drag_started) {
    // Keeps the value at the moment of the press; the whole drag is measured from it.
    mem.put(start_id, value);
  }
  if (r.dragged) {
    float running = value;
    if (r.press_origin && r.interact_pointer_pos) {
      const float* start = mem.get<float>(start_id);
      running = std::clamp(
          (start ? *start : value) +
              (spec.max - spec.min) * (r.press_origin->y - r.interact_pointer_pos->y) / 200.0F,
          spec.min, spec.max);
    }
    // Kept for the release frame, which commits this number without looking at the pointer
    // position.
    mem.put(running_id, running);
    out.value = running;
  }
  // `changed` is raised here and not during the drag, so the caller gets the live value in each
  // frame but one commit at the end.
  if (r.drag_stopped) {
    const float* running = mem.get<float>(running_id);
    out.value = running ? *running : value;
    out.changed = std::abs(out.value - value) > epsilon;
  }
  if (r.double_clicked) {
    out.value = spec.default_value;
    // Reported as a change even when the value already is the default.
    out.changed = true;
  }
  if (r.activated()) {
    // Using the disc gives it the keyboard focus, which the arrow keys below depend on.
    ui.request_focus(disc_id);
  }
  const InputState& in = ui.context().input();
  if (ui.is_enabled() && ui.has_focus(disc_id)) {
    // At most one step per frame, and up or right wins if opposite keys arrive together. The step
    // starts from the caller's `value`, so it replaces a drag or reset result from the same frame.
    if (in.key_pressed(Key::ArrowUp) || in.key_pressed(Key::ArrowRight)) {
      out.value = std::clamp(value + spec.step, spec.min, spec.max);
      out.changed = true;
    } else if (in.key_pressed(Key::ArrowDown) || in.key_pressed(Key::ArrowLeft)) {
      out.value = std::clamp(value - spec.step, spec.min, spec.max);
      out.changed = true;
    }
  }
  r.changed = out.changed;
  out.response = r;
  ui.describe(r, AccessRole::Slider, spec.accessible_label, out.value);

  // Painting.
  const Painter& p = ui.painter();
  const Vec2 c = disc_rect.center();
  // The radii nest inwards from the disc. With d = 60 the well has radius 26, the arc runs at 21
  // with a width of 3.33, and the body is left with about 14.7.
  const float big_r = (d - 8) * 0.5F;
  const float ra = big_r - 5;
  // The arc width follows the diameter between 45 px and 72 px and stays at 2.5 or 4 outside that.
  const float w = std::clamp(d / 18.0F, 2.5F, 4.0F);
  if (!spec.label_below) {
    if (!spec.label.empty()) {
      p.text({widget.rect.center().x, widget.rect.top() + 2}, Align2::center_top(),
             text_job(spec.label, 8.5F, palette[S::text_faint]));
    }
  } else {
    p.text({widget.rect.center().x, disc_rect.bottom() + 5}, Align2::center_top(),
           TextJob{spec.label, FontId{11, FontFamily::Proportional}, palette[S::text_muted], 0,
                   widget.rect.width() + 6, Align::Center});
  }
  paint_raised_panel(p, disc_rect, d * 0.5F, palette[S::base], palette, false);
  const Rect inner = square_at(c, 2 * big_r);
  p.rect(inner, CornerRadii::same(big_r), palette[S::base]);
  paint_inset_shade(p, inner, big_r, palette, 0);
  // The track spans 270 degrees from 135 to 405, in 45 steps of 6 degrees. As 90 points down, the
  // gap is centred on the bottom.
  knob_arc(p, c, ra, 135, 135 + 6 * 45, 45, Stroke{w, palette[S::arc_track]});

  // The floor keeps the divisions below defined when min and max are equal.
  const float range = std::max(spec.max - spec.min, epsilon);
  const float f = (out.value - spec.min) / range;
  // The accent arc grows from the default value on a bipolar knob and from the start of the track
  // otherwise.
  const float f0 = spec.bipolar ? (spec.default_value - spec.min) / range : 0.0F;
  // If one argument is NaN the other is returned, so a single bad fraction does not spoil both
  // ends of the arc. With two NaNs the result is NaN, and the length test below then draws
  // nothing.
  auto nan_min = [](float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
  };
  auto nan_max = [](float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
  };
  // For a bipolar range of -12 to 12 with default 0 and value 6, the fractions are 0.5 and 0.75,
  // so the arc runs from 270, straight up, to 337.5 degrees.
  const float from = 135 + 270 * std::clamp(nan_min(f0, f), 0.0F, 1.0F);
  const float to = 135 + 270 * std::clamp(nan_max(f0, f), 0.0F, 1.0F);
  if (to - from > 0.5F) {
    // About one piece per 6 degrees, the density of the track beneath: 67.5 degrees take 12
    // pieces. Very short arcs still get 2.
    int n = static_cast<int>(std::ceil((to - from) / 6.0F));
    if (n < 3) {
      n = 2;
    }
    knob_arc(p, c, ra, from, to, n, Stroke{w, palette[S::accent]});
    // A filled circle of half the stroke width rounds off each end of the arc.
    p.circle_filled({c.x + ra * std::cos(from * deg), c.y + ra * std::sin(from * deg)}, w * 0.5F,
                    palette[S::accent]);
    p.circle_filled({c.x + ra * std::cos(to * deg), c.y + ra * std::sin(to * deg)}, w * 0.5F,
                    palette[S::accent]);
  }
  paint_knob_body(p, c, ra - w - 3, palette);
  if (ui.has_focus(disc_id)) {
    // Lies 1 px outside the body's edge, in the space between body and arc.
    p.circle_stroke(c, ra - w - 2, Stroke{1, palette[S::focus_ring]});
  }
  // A spec without a formatter gets no text on its face.
  if (spec.format) {
    knob_value_text(p, c, spec.format(out.value), d, palette);
  }
  return out;
}

// --- track slider, switch, segmented control ---------------------------------------

SliderOutput track_slider(Ui& ui, std::string_view accessible_label, float value, float min,
                          float max, float width, const EditorPalette& palette) {
  Response r = ui.allocate({width, 20}, Sense::click_and_drag());
  // Leaves 6 px free at each end for the thumb, which is centred on the value and so reaches past
  // the track at the limits.
  const float half = (width - 12) * 0.5F;
  const Vec2 c = r.rect.center();
  const Rect track{{c.x - half, c.y - 3}, {c.x + half, c.y + 3}};
  SliderOutput out{false, value, r};
  // The pointer's position sets the value directly, so a plain click jumps there. Changes are
  // reported throughout the drag, unlike in value_slider, which waits for the release.
  if ((r.dragged || r.clicked || r.drag_started) && r.interact_pointer_pos) {
    float t = std::clamp((r.interact_pointer_pos->x - track.left()) / track.width(), 0.0F, 1.0F);
    out.value = min + (max - min) * t;
    out.changed = std::abs(out.value - value) > epsilon;
  }
  r.changed = out.changed;
  out.response = r;
  ui.describe(r, AccessRole::Slider, accessible_label, out.value);

  const Painter& p = ui.painter();
  p.rect(track, CornerRadii::same(3), palette[S::well]);
  paint_inset_shade(p, track, 3, palette, 0);
  // The floor on the divisor and the clamp keep the fill inside the track, even for an empty range
  // or a value beyond its limits.
  const float frac = std::clamp((out.value - min) / std::max(max - min, epsilon), 0.0F, 1.0F);
  const float end = track.left() + track.width() * frac;
  p.rect(Rect{track.min, {end, track.bottom()}}, CornerRadii::same(3),
         palette[S::accent].gamma_multiply(0.8F));
  paint_raised_panel(p, square_at({end, c.y}, 14), 7, palette[S::thumb], palette, false);
  return out;
}

// Shows and reports the state it is given but does not flip it; the caller does that when the
// response says it was clicked.
Response toggle_switch(Ui& ui, std::string_view accessible_label, bool on,
                       const EditorPalette& palette) {
  Response r = ui.allocate({38, 20}, Sense::click_only());
  ui.describe(r, AccessRole::CheckBox, accessible_label, std::nullopt, on);
  const Painter& p = ui.painter();
  p.rect(r.rect, CornerRadii::same(10),
         on ? palette[S::accent].gamma_multiply(0.25F) : palette[S::base]);
  paint_inset_shade(p, r.rect, 10, palette, 0);
  // The thumb's centre stays 10 px from either end, so it travels 18 px across the 38 px switch.
  const Vec2 thumb{on ? r.rect.right() - 10 : r.rect.left() + 10, r.rect.center().y};
  paint_raised_panel(p, square_at(thumb, 14), 7, palette[S::thumb], palette, false);
  if (on) {
    p.circle_filled(thumb, 2, palette[S::accent]);
  }
  return r;
}

std::optional<std::size_t> segmented_control(Ui& ui, std::span<const SegmentItem> items,
                                             std::optional<std::size_t> selected, bool fill,
                                             float fill_width, float height,
                                             const EditorPalette& palette) {
  const bool large = height >= 26;
  const FontId font{large ? 12.0F : 11.0F, FontFamily::Proportional};
  const float extra = large ? 18.0F : 12.0F;
  const Painter& painter = ui.painter();
  // First pass: the segments' total natural width has to be known before the space is claimed and
  // before any segment can be scaled.
  float sum = 0;
  for (const SegmentItem& item : items) {
    sum += painter.measure(TextJob{item.label, font, {}}).x + extra;
  }
  // The 6 px match the 3 px that shrink takes from each side below, so unscaled segments fill the
  // well exactly.
  const float width = fill ? fill_width : sum + 6;
  Response r = ui.allocate({std::max(width, 20.0F), height}, Sense::hover());
  const float radius = height * 0.5F;
  painter.rect(r.rect, CornerRadii::same(radius), palette[S::base]);
  paint_inset_shade(painter, r.rect, radius, palette, 0);
  const Rect inner = r.rect.shrink(3);
  // When filling, all segments stretch by one factor and long labels keep their larger share: 200
  // px inside with a natural sum of 100 doubles each. The floor of 1 covers an empty list.
  const float scale = fill ? inner.width() / std::max(sum, 1.0F) : 1.0F;
  std::optional<std::size_t> clicked;
  float x = inner.left();
  const Id base_id = r.id.with("segment");
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Must use the same font and padding as the first pass, or the segments would no longer add up
    // to the width claimed.
    const float natural = painter.measure(TextJob{items[i].label, font, {}}).x + extra;
    const Rect seg{{x, inner.top()}, {x + natural * scale, inner.bottom()}};
    x = seg.right();
    // The id comes from the position in the list, so reordering the items moves any interaction
    // state to another label.
    Response sr = ui.interact(seg, base_id.with(i), Sense::click_only());
    const bool is_selected = selected && *selected == i;
    ui.describe(sr, AccessRole::Button, items[i].accessible_label, std::nullopt, is_selected);
    Color label_colour;
    if (is_selected) {
      // The inner height is the control's height less 6, so half of it gives the raised thumb
      // fully round ends.
      paint_raised_panel(painter, seg, (height - 6) * 0.5F, palette[S::thumb], palette, false);
      label_colour = palette[S::text_strong];
    } else {
      label_colour = sr.hovered ? palette[S::text] : palette[S::text_muted];
    }
    painter.text(seg.center(), Align2::center_center(),
                 TextJob{items[i].label, font, label_colour});
    if (sr.activated()) {
      // Only reports the index; the highlight moves once the caller passes it back as `selected`.
      clicked = i;
    }
  }
  return clicked;
}

// --- buttons and toggles -------------------------------------------------------

Response toggle_button(Ui& ui, IconKind icon, std::string_view label,
                       std::string_view accessible_label, std::optional<Color> dot, bool on,
                       float height, const EditorPalette& palette) {
  const TextJob probe{label, FontId{12, FontFamily::Proportional}, {}};
  const float label_width = ui.painter().measure(probe).x;
  const bool has_icon = icon != IconKind::None;
  // These amounts have to match the steps of x below. A 40 px label with dot and icon gives 102:
  // the text starts at 48, ends at 88 and leaves 14 on the right, as on the left.
  const float width = label_width + 28 + (dot ? 14.0F : 0.0F) + (has_icon ? 20.0F : 0.0F);
  Response r = ui.allocate({width, height}, Sense::click_only());
  ui.describe(r, AccessRole::Button, accessible_label, std::nullopt, on);
  const Painter& p = ui.painter();
  const float radius = height * 0.5F;
  // Sinks at once while held down, before the caller has had a chance to change `on`.
  if (on || r.pressed) {
    pressed_face(p, r.rect, radius, palette);
  } else {
    idle_face(p, r.rect, radius, palette);
    highlight(p, r.rect, 0.7F * radius, palette);
  }
  // The disabled test comes first, so a disabled button looks dim even when it is on or hovered.
  const Color label_colour = !ui.is_enabled()    ? palette[S::text_disabled]
                             : (on || r.hovered) ? palette[S::text_strong]
                                                 : palette[S::text];
  const float cy = r.rect.center().y;
  float x = r.rect.left() + 14;
  if (dot) {
    paint_status_dot(p, {x + 2, cy}, *dot, on, palette);
    x += 14;
  }
  if (has_icon) {
    paint_icon(p, square_at({x + 7, cy}, 15), icon, on ? palette[S::signal_red] : label_colour);
    x += 20;
  }
  p.text({x, cy}, Align2::left_center(),
         TextJob{label, FontId{12, FontFamily::Proportional}, label_colour});
  return r;
}

Response text_button(Ui& ui, std::string_view label, std::string_view accessible_label, float width,
                     float height, const EditorPalette& palette) {
  Response r = ui.allocate({width, height}, Sense::click_only());
  ui.describe(r, AccessRole::Button, accessible_label);
  const Painter& p = ui.painter();
  // A radius of half the height gives the button fully round ends.
  paint_accent_button(p, r.rect, height * 0.5F, palette, r.pressed);
  p.text(r.rect.center(), Align2::center_center(),
         TextJob{label, FontId{12, FontFamily::SemiBold}, Color::white()});
  return r;
}

Response rail_tool_button(Ui& ui, float side, IconKind icon, std::string_view accessible_label,
                          std::optional<std::string_view> shortcut, bool selected,
                          Color tool_colour, const EditorPalette& palette) {
  Response r = ui.allocate({side, side}, Sense::click_only());
  ui.describe(r, AccessRole::Button, accessible_label, std::nullopt, selected);
  const Painter& p = ui.painter();
  // Scales with the button and is rounded to whole pixels: 40 px gives 11.
  const float radius = std::round(0.27F * side);
  if (selected || r.pressed) {
    pressed_face(p, r.rect, radius, palette);
  } else {
    idle_face(p, r.rect, radius, palette);
    highlight(p, r.rect, 0.7F * radius, palette);
  }
  // The tool's own colour appears only once it is selected; until then the icon is grey and
  // brightens on hover.
  const Color icon_colour = selected    ? tool_colour
                            : r.hovered ? palette[S::text_strong]
                                        : palette[S::text_muted];
  paint_icon(p, square_at(r.rect.center(), 0.45F * side), icon, icon_colour);
  if (shortcut) {
    p.text({r.rect.right() - 5, r.rect.bottom() - 3}, Align2::right_bottom(),
           TextJob{*shortcut, FontId{9, FontFamily::Monospace}, palette[S::text_faint]});
  }
  if (selected) {
    coloured_dot(p, {r.rect.left() + 7, r.rect.top() + 7}, tool_colour);
  }
  return r;
}

Response icon_toggle(Ui& ui, float side, IconKind icon, std::string_view accessible_label, bool on,
                     const EditorPalette& palette) {
  Response r = ui.allocate({side, side}, Sense::click_only());
  ui.describe(r, AccessRole::Button, accessible_label, std::nullopt, on);
  const Painter& p = ui.painter();
  if (on || r.pressed) {
    // The corner radius is fixed at 8, so unlike the icon it does not grow with `side`.
    pressed_face(p, r.rect, 8, palette);
  } else {
    idle_face(p, r.rect, 8, palette);
  }
  const Color colour = on          ? palette[S::accent]
                       : r.hovered ? palette[S::text_strong]
                                   : palette[S::text_muted];
  paint_icon(p, square_at(r.rect.center(), 0.55F * side), icon, colour);
  return r;
}

Response round_toggle(Ui& ui, std::string_view glyph, std::string_view accessible_label, bool on,
                      float diameter, const EditorPalette& palette) {
  Response r = ui.allocate({diameter, diameter}, Sense::click_only());
  ui.describe(r, AccessRole::Button, accessible_label, std::nullopt, on);
  const Painter& p = ui.painter();
  const float radius = diameter * 0.5F;
  // The face follows `on` alone, so holding the button down does not change it.
  if (on) {
    pressed_face(p, r.rect, radius, palette);
  } else {
    idle_face(p, r.rect, radius, palette);
  }
  const Color colour = on          ? palette[S::accent]
                       : r.hovered ? palette[S::text_strong]
                                   : palette[S::text_muted];
  p.text(r.rect.center(), Align2::center_center(),
         TextJob{glyph, FontId{11, FontFamily::SemiBold}, colour});
  return r;
}

Response round_icon_button(Ui& ui, float diameter, IconKind icon, std::string_view accessible_label,
                           bool selected, const EditorPalette& palette) {
  Response r = ui.allocate({diameter, diameter}, Sense::click_only());
  ui.describe(r, AccessRole::Button, accessible_label, std::nullopt, selected);
  const Painter& p = ui.painter();
  const float radius = diameter * 0.5F;
  if (selected || r.pressed) {
    pressed_face(p, r.rect, radius, palette);
  } else {
    idle_face(p, r.rect, radius, palette);
  }
  // Order matters: disabled outranks selected, and selected outranks hovered.
  const Color colour = !ui.is_enabled() ? palette[S::text_disabled]
                       : selected       ? palette[S::accent]
                       : r.hovered      ? palette[S::text_strong]
                                        : palette[S::text_muted];
  paint_icon(p, square_at(r.rect.center(), 0.48F * diameter), icon, colour);
  return r;
}

Response play_pause_button(Ui& ui, float diameter, bool playing, const EditorPalette& palette) {
  Response r = ui.allocate({diameter, diameter}, Sense::click_only());
  // Icon and spoken name give the action a click asks for, not the current state: "Pause" while
  // playing.
  ui.describe(r, AccessRole::Button, playing ? "Pause" : "Play");
  const Painter& p = ui.painter();
  paint_accent_button(p, r.rect, diameter * 0.5F, palette, r.pressed);
  Vec2 c = r.rect.center();
  if (!playing) {
    c.x += 1.5F;  // the triangle's weight sits left of its box
  }
  paint_icon(p, square_at(c, 0.42F * diameter), playing ? IconKind::Pause : IconKind::Play,
             Color::white());
  return r;
}

Response glyph_button(Ui& ui, std::string_view glyph, std::string_view accessible_label,
                      bool enabled, const EditorPalette& palette) {
  // A disabled button only senses hovering. The click flags are cleared as well, so a caller that
  // tests them sees nothing.
  Response r = ui.allocate({20, 20}, enabled ? Sense::click_only() : Sense::hover());
  if (!enabled) {
    r.clicked = false;
    r.clicked_by_keyboard = false;
    r.enabled = false;
  }
  Ui reporter = ui;  // reports itself disabled when its own flag is off
  // The flag is set on the copy and not on `ui`, which the caller goes on using for its other
  // widgets.
  reporter.set_enabled(enabled);
  reporter.describe(r, AccessRole::Button, accessible_label);
  const Painter& p = ui.painter();
  idle_face(p, r.rect, 6, palette);
  const Color colour = !enabled    ? palette[S::text_disabled]
                       : r.hovered ? palette[S::text_strong]
                                   : palette[S::text_muted];
  const Vec2 c = r.rect.center();
  // These two glyphs are drawn as triangles 8 px wide and 6 px high, so they do not depend on the
  // font; other glyphs are set as text.
  if (glyph == "v") {
    const Vec2 t[3] = {{c.x - 4, c.y - 2.5F}, {c.x + 4, c.y - 2.5F}, {c.x, c.y + 3.5F}};
    p.polygon(t, colour);
  } else if (glyph == "^") {
    const Vec2 t[3] = {{c.x, c.y - 3.5F}, {c.x + 4, c.y + 2.5F}, {c.x - 4, c.y + 2.5F}};
    p.polygon(t, colour);
  } else {
    p.text(c, Align2::center_center(), TextJob{glyph, FontId{10, FontFamily::Monospace}, colour});
  }
  return r;
}

Response value_chip(Ui& ui, std::string_view caption, std::string_view value_text,
                    std::string_view accessible_label, std::optional<Color> dot, bool chevron,
                    const EditorPalette& palette) {
  // Only the first character decides: "120 BPM" is set in monospace, while "C major" or "-3" gets
  // the semibold face. The empty test must come first because front() on an empty view is
  // undefined.
  const bool numeric =
      !value_text.empty() && value_text.front() >= '0' && value_text.front() <= '9';
  const TextJob value_job{value_text,
                          FontId{13, numeric ? FontFamily::Monospace : FontFamily::SemiBold},
                          palette[S::text_strong]};
  const TextJob caption_job = text_job(caption, 8.5F, palette[S::text_faint]);
  const Painter& p = ui.painter();
  const Vec2 value_size = p.measure(value_job);
  const float caption_width = p.measure(caption_job).x;
  // Caption and value are stacked, so the wider one counts. 12 px of padding go on each side, plus
  // room for the dot before the value and the chevron after it.
  const float width =
      std::max(value_size.x, caption_width) + 24 + (dot ? 12.0F : 0.0F) + (chevron ? 16.0F : 0.0F);
  Response r = ui.allocate({width, 40}, Sense::click_only());
  ui.describe(r, AccessRole::Button, accessible_label);
  idle_face(p, r.rect, 12, palette);
  highlight(p, r.rect, 8.4F, palette);
  if (!caption.empty()) {
    p.text({r.rect.left() + 12, r.rect.top() + 6}, Align2::left_top(), caption_job);
  }
  // Measured up from the bottom edge, so the value stays in place whether or not there is a
  // caption.
  const float value_top = r.rect.bottom() - 8 - value_size.y;
  p.text({r.rect.left() + (dot ? 24.0F : 12.0F), value_top}, Align2::left_top(), value_job);
  if (dot) {
    coloured_dot(p, {r.rect.left() + 15, value_top + value_size.y * 0.5F}, *dot);
  }
  if (chevron) {
    // A 12 px square beside the value, ending 8 px from the right edge.
    const Rect box{{r.rect.right() - 20, value_top + 1}, {r.rect.right() - 8, value_top + 13}};
    const Vec2 pts[3] = {{5, 8}, {10, 13}, {15, 8}};
    // Uses the points of the ChevronDown icon, with the usual 1.6 grid units of stroke scaled to
    // the 12 px box: 0.96 px.
    icon_points(p, box, pts, Stroke{12 * 1.6F / 20, palette[S::text_faint]});
  }
  return r;
}

}  // namespace nv::ui
