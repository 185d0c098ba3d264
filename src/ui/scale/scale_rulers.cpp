/*
 * Draws the scale rulers and the reference ruler on the canvas's pitch axis and turns clicks and
 * drags on them into commands. RulerMapping converts between cents and rows; ruler_pitches lays
 * the project's scale on that axis, and both drawing and hit tests go through it, so a click finds
 * what is on screen. A frame draws a ruler first, then handles its input, then offers its context
 * menu. Drags span frames through ScaleRulerState, and the project changes only when the commands
 * are carried out.
 */
#include "ui/scale/scale_rulers.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "math/signal.hpp"
#include "model/music/note_name.hpp"

namespace nv::ui {
namespace {

constexpr FontId ruler_font{9, FontFamily::Proportional};

// How far the project's A4 lies from 440 Hz, in cents: 0 at 440 Hz, about 7.85 at 442 Hz, negative
// below 440. The pitch must be above zero for the logarithm to be finite.
double reference_offset(const ProjectState& p) {
  return 1200.0 * std::log2(p.document.reference_pitch / 440.0);
}

std::string_view kind_suffix(DegreeKind k) {
  if (k == DegreeKind::ascending) return " ^";
  if (k == DegreeKind::descending) return " v";
  return {};
}

// Shape and colour together tell the kinds apart: secondary and non-scale degrees are hollow
// rings, the others filled discs. A secondary degree thus shares its colour with a primary one and
// differs by its ring.
void degree_mark(const Painter& p, Vec2 at, float radius, DegreeKind kind,
                 const CanvasPalette& pal) {
  const Color c = kind == DegreeKind::ascending || kind == DegreeKind::descending ? pal[11]
                  : kind == DegreeKind::non_scale                                 ? pal[5]
                                                                                  : pal[23];
  if (kind == DegreeKind::secondary || kind == DegreeKind::non_scale) {
    p.circle(at, radius, Color{}, Stroke{1.0f, c});
  } else {
    p.circle_filled(at, radius, c);
  }
}

// Must choose the same colours as degree_mark, so that a label matches the mark beside it.
Color mark_colour(DegreeKind kind, const CanvasPalette& pal) {
  if (kind == DegreeKind::ascending || kind == DegreeKind::descending) return pal[11];
  if (kind == DegreeKind::non_scale) return pal[5];
  return pal[23];
}

struct Tick {
  RatioCandidate ratio;
  float y;
};

// Repeats each ratio candidate in every period that reaches the view and keeps those whose row
// falls on the ruler. The returned rows serve both for drawing and for finding the clicked tick.
std::vector<Tick> ratio_ticks(const ProjectState& project, const RulerMapping& m,
                              const ScaleRulerState& state) {
  const Scale& s = project.document.scale;
  const std::uint64_t rd = project.view.ruler_degree;
  // A selected degree beyond the end of the scale, possible once steps are removed, counts as 0
  // cents, the tonic.
  const double sel = rd < s.steps.size() ? s.steps[rd].cents : 0.0;
  const double base = reference_offset(project) + s.tonic * 100.0 + s.tonic_offset_cents;
  // At least one cent, so the divisions below cannot divide by zero.
  const double period = std::max(s.period_cents, 1.0);
  const double low = m.pitch_low, high = m.pitch_low + m.pitch_range;
  std::vector<Tick> out;
  for (const RatioCandidate& c : ratio_candidates(state.ratio_limit)) {
    // Measured from the selected degree within one period: with that degree at 400 cents and a
    // window of 150, ratios from 250 to 550 cents stay.
    if (!project.view.ratio_all && std::abs(c.cents - sel) > state.ratio_window_cents) continue;
    // Starts one period early because a candidate's cents are added to the period's start. With
    // base 0, period 1200 and a view from 5950, the floor is 4 and the loop starts at 3, whose
    // ratios reach up from 3600.
    const auto g0 = static_cast<std::int64_t>(std::floor((low - base) / period)) - 1;
    const auto g1 = static_cast<std::int64_t>(std::ceil((high - base) / period));
    for (std::int64_t g = g0; g <= g1; ++g) {
      const float y = m.y(static_cast<double>(g) * period + base + c.cents);
      if (y >= m.top && y <= m.bottom) out.push_back({c, y});
    }
  }
  return out;
}

// Linear search for the item closest to y, with `hit` itself still counting as a hit. The strict
// comparison keeps the earlier item on a tie, so the order of `items` decides.
template <class T, class Y>
std::optional<T> nearest_of(const std::vector<T>& items, Y y_of, float y, float hit) {
  std::optional<T> best;
  float best_d = std::numeric_limits<float>::infinity();
  for (const T& it : items) {
    const float d = std::abs(y_of(it) - y);
    if (d <= hit && (!best || d < best_d)) {
      best = it;
      best_d = d;
    }
  }
  return best;
}

}  // namespace

std::string_view scale_ruler_title(ScaleRulerKind kind) {
  switch (kind) {
    case ScaleRulerKind::Scale:
      return "Scale";
    case ScaleRulerKind::Mode:
      return "Mode";
    case ScaleRulerKind::Tuning:
      return "Tuning";
    case ScaleRulerKind::Ratio:
      return "Ratio";
  }
  // Reached only by a value outside the enumerators.
  return "Scale";
}

// Rows grow downwards while pitch grows upwards, so it counts from the bottom. With top 0, bottom
// 400, pitch_low 6000 and range 1200, 6300 cents lies at row 300. The range must not be zero.
float RulerMapping::y(double cents) const {
  return static_cast<float>(bottom - (cents - pitch_low) / pitch_range * (bottom - top));
}

// The inverse of y(): row 300 in the same example gives 6300 cents again. It does not clamp, so a
// pointer dragged off the ruler yields pitches outside the view. Bottom and top must differ.
double RulerMapping::pitch(float y) const {
  return pitch_low + (bottom - y) / static_cast<double>(bottom - top) * pitch_range;
}

std::vector<ScaleRulerKind> active_scale_ruler(const ProjectState& project) {
  const ViewState& v = project.view;
  std::vector<ScaleRulerKind> out;
  if (v.show_scale_ruler) out.push_back(ScaleRulerKind::Scale);
  if (v.show_mode_ruler) out.push_back(ScaleRulerKind::Mode);
  if (v.show_tuning_ruler) out.push_back(ScaleRulerKind::Tuning);
  if (v.show_ratio_ruler) out.push_back(ScaleRulerKind::Ratio);
  return out;
}

std::vector<ScalePitch> ruler_pitches(const ProjectState& project, const RulerMapping& m) {
  const double off = reference_offset(project);
  // The scale is asked in its own terms, without the reference offset, so the offset is taken off
  // the limits here and added to the results below. The extra 100 cents on each side keep marks
  // and labels that are partly cut by the edge.
  auto r = scale_pitches_in_range(project.document.scale, m.pitch_low - off - 100.0,
                                  m.pitch_low + m.pitch_range - off + 100.0);
  // If the scale gives no pitches, the rulers stay empty and clicks find no degree.
  if (!r) return {};
  for (ScalePitch& p : *r) p.pitch_cents += off;
  return std::move(*r);
}

std::optional<ScalePitch> nearest_ruler_degree(const ProjectState& project, const RulerMapping& m,
                                               float y, float hit) {
  return nearest_of(
      ruler_pitches(project, m), [&](const ScalePitch& p) { return m.y(p.pitch_cents); }, y, hit);
}

// Remembers the degree under the pointer in the view, where the menus and the Ratio ruler read it.
// A missing position or a click too far from any degree keeps the earlier selection.
void select_ruler_degree(std::optional<Vec2> pos, const RulerMapping& m,
                         const ProjectState& project, float hit, CommandList& out) {
  if (!pos) return;
  if (auto d = nearest_ruler_degree(project, m, pos->y, hit)) {
    json::Value a = json::Value::object();
    a["name"] = "ruler_degree";
    a["value"] = static_cast<std::uint64_t>(d->degree);
    out.push_back({"view.set_option", std::move(a)});
  }
}

// Handles each ruler on its own, but all share one ScaleRulerState and one selected degree.
// Degrees from ruler_pitches index scale.steps directly, so both must come from the same project
// state.
void draw_scale_ruler(Ui& ui, const std::vector<std::pair<ScaleRulerKind, Rect>>& rulers,
                      const RulerMapping& m, const ProjectState& project, ScaleRulerState& state,
                      const CanvasPalette& pal, HostBridge& host, CommandList& out) {
  const Scale& scale = project.document.scale;
  const std::uint64_t rd = project.view.ruler_degree;
  for (const auto& [kind, rect] : rulers) {
    // The title is also the widget's identity, so a kind should appear at most once in `rulers`.
    const Response r =
        ui.interact(rect, ui.id().with(scale_ruler_title(kind)), Sense::click_and_drag());
    const Painter p = ui.painter().with_clip(rect);
    p.rect_filled(rect, 0, pal[19]);
    p.line({rect.max.x, rect.min.y}, {rect.max.x, rect.max.y}, Stroke{1.0f, pal[5]});
    p.text({rect.center().x, rect.min.y + 2}, Align2::center_top(), scale_ruler_title(kind),
           ruler_font, pal[23]);
    ui.describe(r, AccessRole::Button, scale_ruler_title(kind));
    const float left = rect.min.x;
    const std::vector<ScalePitch> pitches = ruler_pitches(project, m);
    if (kind == ScaleRulerKind::Scale || kind == ScaleRulerKind::Mode) {
      for (const ScalePitch& sp : pitches) {
        const float y = m.y(sp.pitch_cents);
        // The large mark means the tonic on the Scale ruler but the selected degree on the Mode
        // ruler.
        const bool big = kind == ScaleRulerKind::Scale ? sp.degree == 0 : sp.degree == rd;
        degree_mark(p, {left + 8, y}, big ? 5.0f : 3.5f, sp.kind, pal);
        std::string text;
        if (kind == ScaleRulerKind::Scale) {
          // Names the nearest semitone of the shifted pitch: 6907.85 cents rounds to 69.
          text = note_name(static_cast<std::int32_t>(std::round(sp.pitch_cents / 100.0)));
        } else {
          const std::string& name = scale.steps[sp.degree].name;
          // Unnamed degrees show their number counted from one, so degree 0 reads "1".
          text = name.empty() ? std::to_string(sp.degree + 1) : name;
        }
        text += kind_suffix(sp.kind);
        p.text({left + 16, y}, Align2::left_center(), text, ruler_font, mark_colour(sp.kind, pal));
      }
    } else if (kind == ScaleRulerKind::Tuning) {
      for (const ScalePitch& sp : pitches) {
        const float y = m.y(sp.pitch_cents);
        p.line({left, y}, {rect.max.x, y}, Stroke{sp.degree == rd ? 2.0f : 1.0f, pal[23]});
        p.text({left + 3, y - 1}, Align2::left_bottom(),
               format_interval_in_unit(scale.steps[sp.degree].cents, project.view.interval_display,
                                       project.document.reference_pitch),
               ruler_font, pal[23]);
      }
      if (project.view.interval_monitoring) {
        for (std::uint64_t id : project.document.selection) {
          // A selected id that has no note in the document is passed over.
          if (auto n = find_note_with_source(project.document, id)) {
            // A note's row is its analysed centre plus the pitch offset from its edits, so the
            // mark follows the note as edited.
            const float yn = m.y(static_cast<double>(n->note->analysed.centre_cents) +
                                 n->note->edits.pitch_offset_cents);
            p.line({left, yn}, {left + 10, yn}, Stroke{2.0f, pal[9]});
          }
        }
      }
    }
    // Declared outside the branch because the click handling below searches the very ticks drawn
    // here.
    std::vector<Tick> ticks;
    if (kind == ScaleRulerKind::Ratio) {
      ticks = ratio_ticks(project, m, state);
      for (const Tick& t : ticks) {
        p.line({left, t.y}, {left + 6, t.y}, Stroke{1.0f, pal[23]});
        p.text({left + 9, t.y}, Align2::left_center(),
               std::to_string(t.ratio.smaller) + ":" + std::to_string(t.ratio.larger), ruler_font,
               pal[23]);
      }
    }
    const std::optional<Vec2> pos = r.interact_pointer_pos;
    const bool shift = r.modifiers.shift;
    switch (kind) {
      case ScaleRulerKind::Scale:
        if (r.activated() && pos) {
          const auto n = static_cast<std::int32_t>(std::round(m.pitch(pos->y) / 100.0));
          json::Value a = json::Value::object();
          // Nearest semitone reduced to a pitch class: 6890 cents gives 69 and then 9. The added
          // 12 keeps negative semitones in range, so -1 becomes 11.
          a["tonic"] = static_cast<std::uint64_t>(((n % 12) + 12) % 12);
          out.push_back({"scale.set_tonic", std::move(a)});
        }
        break;
      case ScaleRulerKind::Mode:
        // A secondary click selects too, so that the menu it opens works on the degree under the
        // pointer.
        if (r.activated() || r.secondary_clicked) {
          select_ruler_degree(pos, m, project, state.hit_distance, out);
        }
        break;
      case ScaleRulerKind::Tuning: {
        if (r.drag_started) {
          // Cleared first, so a press that hits nothing, or hits the tonic, starts no degree drag.
          // Degree 0 is the origin the others are measured from and cannot be dragged.
          state.drag_active = false;
          if (r.press_origin) {
            auto d = nearest_ruler_degree(project, m, r.press_origin->y, state.hit_distance);
            if (d && d->degree != 0) {
              state.drag_active = true;
              state.drag_index = d->degree;
              // Start values are kept because the release works from the difference in pitch;
              // grabbing slightly beside a line then causes no jump.
              state.drag_start_cents = scale.steps[d->degree].cents;
              state.drag_start_pitch = m.pitch(r.press_origin->y);
            }
          }
        }
        // Shows a line at the pointer while dragging; the scale itself changes only on release.
        if (r.dragged && state.drag_active && pos) {
          p.line({left, pos->y}, {rect.max.x, pos->y}, Stroke{2.0f, pal[9]});
        }
        if (r.drag_stopped) {
          const bool was = state.drag_active;
          state.drag_active = false;
          if (was && pos) {
            // A degree at 400 cents grabbed at pitch 6410 and released at 6435 ends at 425.
            double cents = state.drag_start_cents + m.pitch(pos->y) - state.drag_start_pitch;
            // Written as a negation so that NaN also becomes 1. The floor of one cent keeps a
            // dragged degree above the tonic.
            if (!(cents >= 1.0)) cents = 1.0;
            json::Value a = json::Value::object();
            a["index"] = state.drag_index;
            a["cents"] = cents;
            out.push_back({"scale.set_degree", std::move(a)});
          }
        }
        // Tested before the single click, so a double click with shift neither inserts nor
        // selects, even where it hits no degree.
        if (r.double_clicked && shift) {
          if (pos) {
            auto d = nearest_ruler_degree(project, m, pos->y, state.hit_distance);
            if (d && d->degree != 0) {
              json::Value a = json::Value::object();
              a["index"] = static_cast<std::uint64_t>(d->degree);
              out.push_back({"scale.remove_interval", std::move(a)});
            }
          }
        } else if (r.activated() && shift && pos &&
                   !nearest_ruler_degree(project, m, pos->y, state.hit_distance)) {
          const double period = std::max(scale.period_cents, 1.0);
          // Folds the clicked pitch into one period above the tonic. With tonic 0, no offsets and
          // period 1200, pitch 6350 becomes 350.
          double x = std::fmod(m.pitch(pos->y) - reference_offset(project) - scale.tonic * 100.0 -
                                   scale.tonic_offset_cents,
                               period);
          if (x < 0) x += period;
          // Adding the period to a tiny negative remainder can round up to the period itself,
          // which means the tonic again.
          if (x >= period) x = 0;
          std::uint64_t after = 0;
          for (std::size_t i = 0; i < scale.steps.size(); ++i) {
            // Ends on the last step that lies below x: for steps at 0, 200 and 400 and x at 350,
            // `after` is 1. It stays 0 if no step lies below.
            if (scale.steps[i].cents < x) after = i;
          }
          json::Value a = json::Value::object();
          a["after"] = after;
          a["cents"] = x;
          out.push_back({"scale.insert_interval", std::move(a)});
        } else if (r.activated() || r.secondary_clicked) {
          select_ruler_degree(pos, m, project, state.hit_distance, out);
        }
        break;
      }
      case ScaleRulerKind::Ratio:
        if (r.activated() && pos) {
          auto t = nearest_of(
              ticks, [](const Tick& t) { return t.y; }, pos->y, state.hit_distance);
          if (t) {
            json::Value a = json::Value::object();
            a["index"] = rd;
            // Moves the selected degree to the ratio's exact cents, not to the clicked row.
            a["cents"] = t->ratio.cents;
            out.push_back({"scale.set_degree", std::move(a)});
          }
        }
        break;
    }
    r.context_menu([&](Ui& menu) {
      switch (kind) {
        case ScaleRulerKind::Scale:
          scale_menu(menu, project, host, out);
          break;
        case ScaleRulerKind::Mode:
          mode_ruler_menu(menu, project, state, out);
          break;
        case ScaleRulerKind::Tuning:
          tuning_ruler_menu(menu, project, state, out);
          break;
        case ScaleRulerKind::Ratio:
          ratio_ruler_menu(menu, project, out);
          break;
      }
    });
  }
}

}  // namespace nv::ui

namespace nv::ui {

// Draws the semitone grid at the pitch a running drag would give, then updates the drag state. The
// order matters: the grab stored at the end is what later frames draw with, and the document's
// pitch stays unchanged until release.
void draw_reference_ruler(Ui& ui, const Rect& rect, const RulerMapping& m,
                          const ProjectState& project, ScaleRulerState& state,
                          const std::array<Color, 26>& words, CommandList& out) {
  const Response r = ui.interact(rect, ui.id().with("Ref"), Sense::click_and_drag());
  const Painter p = ui.painter().with_clip(rect);
  p.rect_filled(rect, 0, words[19]);
  p.line({rect.max.x, rect.min.y}, {rect.max.x, rect.max.y}, Stroke{1.0f, words[5]});
  p.text({rect.center().x, rect.min.y + 2}, Align2::center_top(), "Ref", ruler_font, words[23]);
  ui.describe(r, AccessRole::Button, "Ref");
  const double hz = project.document.reference_pitch;
  const double r0 = 1200.0 * std::log2(hz / 440.0);
  const double rmin = 1200.0 * std::log2(state.min_reference_hz / 440.0);
  const double rmax = 1200.0 * std::log2(state.max_reference_hz / 440.0);
  const std::optional<Vec2> pos = r.interact_pointer_pos;
  double shown = r0;
  if (state.reference_drag && pos && r.dragged) {
    // The grabbed line follows the pointer: grabbed at 6900 and held at 6930, the grid shifts 30
    // cents up. The limits are the allowed hertz range turned into cents.
    shown = std::clamp(r0 + m.pitch(pos->y) - *state.reference_drag, rmin, rmax);
  }
  const double a = 440.0 * cents_to_ratio(shown);
  // Converting a double outside the integer's range is undefined in C++, so it is clamped first.
  // NaN passes through std::clamp unchanged and needs its own test.
  auto bound = [](double v) {
    if (std::isnan(v)) return std::int32_t{0};
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  const std::int32_t n0 = bound(std::floor(m.pitch_low / 100.0));
  const std::int32_t n1 = bound(std::ceil((m.pitch_low + m.pitch_range) / 100.0));
  const bool wide = rect.width() >= state.semitone_label_width;
  char buf[48];
  // The counter is wider than its limits, so it can step past the largest 32-bit value and end the
  // loop.
  for (std::int64_t n = n0; n <= n1; ++n) {
    const float y = m.y(static_cast<double>(n) * 100.0 + shown);
    const bool a4 = n == 69;
    p.line({rect.min.x, y}, {rect.min.x + (a4 ? 14.0f : 6.0f), y},
           Stroke{a4 ? 2.0f : 1.0f, words[23]});
    if (a4) {
      std::snprintf(buf, sizeof buf, "A4 %.1f", a);
      p.text({rect.min.x + 16, y}, Align2::left_center(), buf, ruler_font, words[23]);
    } else if (wide) {
      // Equal-tempered frequency counted from A4, semitone 69: with A4 at 440, semitone 72 is 440
      // times 2 to the power 3/12, about 523.3.
      std::snprintf(buf, sizeof buf, "%.1f", a * std::exp2(static_cast<double>(n - 69) / 12.0));
      p.text({rect.max.x - 2, y}, Align2::right_center(), buf, FontId{8, FontFamily::Proportional},
             words[23]);
    }
  }
  if (!wide && state.reference_drag) {
    // The frequencies beside a narrow ruler while it is dragged.
    const Rect strip{{rect.max.x, rect.min.y}, {rect.max.x + 48, rect.max.y}};
    const Painter beside = ui.painter().with_clip(strip.intersect(ui.painter().clip_rect()));
    beside.rect_filled(strip, 0, words[19]);
    const double per_semitone = 100.0 / m.pitch_range * (m.bottom - m.top);
    // Labels each semitone if rows are about 11 apart, otherwise one in twelve. A height of 400
    // over 1200 cents gives 33.3 per semitone, over 6000 cents just 6.7. The tiny allowance lets a
    // spacing that rounding left just under 11 still count.
    const std::int64_t k = per_semitone >= 11.0 - std::exp2(-21.0) ? 1 : 12;
    for (std::int64_t n = n0; n <= n1; ++n) {
      if (((n % k) + k) % k != 0) continue;
      std::snprintf(buf, sizeof buf, "%.1f Hz", a * std::exp2(static_cast<double>(n - 69) / 12.0));
      beside.text({rect.max.x + 2, m.y(static_cast<double>(n) * 100.0 + shown)},
                  Align2::left_center(), buf, FontId{8, FontFamily::Proportional}, words[23]);
    }
  }
  if (r.drag_started) {
    state.reference_drag.reset();
    if (r.press_origin) {
      const double g = m.pitch(r.press_origin->y);
      // Snaps the grab to the nearest grid line, so that line and not the exact press point
      // follows the pointer: with A4 at 440, a press at 6930 grabs 6900.
      state.reference_drag = std::round((g - r0) / 100.0) * 100.0 + r0;
    }
  }
  if (r.drag_stopped) {
    const std::optional<double> g = state.reference_drag;
    // Cleared before the checks, so the drag ends even if the release has no position.
    state.reference_drag.reset();
    if (g && pos) {
      const double f = reference_drag_hz(hz, m.pitch(pos->y), *g, state.min_reference_hz,
                                         state.max_reference_hz);
      // A release that leaves the pitch where it was sends no command.
      if (std::abs(f - hz) > 1e-9) {
        json::Value args = json::Value::object();
        args["hz"] = f;
        out.push_back({"scale.set_reference_pitch", std::move(args)});
      }
    }
  }
  r.context_menu([&](Ui& menu) { reference_ruler_menu(menu, project, state, out); });
}

}  // namespace nv::ui
