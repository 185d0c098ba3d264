/*
 * Draws one sound area as level bars with the measured spectrum over them, plus a selection zone
 * and a formant strip, and turns gestures into commands appended to `out`; the document itself is
 * only read. Bar 0 is the "<" value, stored apart from the area's array, and bar n is array entry
 * n - 1. Hit testing, drawing and commands all share this numbering and one layout. A drag keeps
 * its starting point in the caller's state across frames and yields its command on release.
 */
#include "ui/sound/sound_bars.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#include "commands/runtime/project_state.hpp"
#include "model/document/document.hpp"

namespace nv::ui {

namespace {

// The position in this table equals the area's mode, which is also its index. The first three
// areas share one "<" value, so editing it in one shows in the other two; the EQ has its own.
constexpr std::array<SoundArea, 4> kAreas{{
    {0, "lo", 64, "lo_register_db", "below_db"},
    {1, "harmonics", 64, "harmonics_db", "below_db"},
    {2, "hi", 64, "hi_register_db", "below_db"},
    {3, "eq", 85, "eq_db", "eq_below_db"},
}};

constexpr Color kZeroLine{160, 160, 160, 255};
constexpr Color kBar{110, 170, 230, 255};
constexpr Color kBarSelected{240, 240, 255, 255};
constexpr Color kSpectrum{240, 200, 90, 255};
constexpr Color kPreview{255, 255, 255, 255};
constexpr Color kZone{90, 90, 90, 255};
constexpr Color kFormantStrip{40, 40, 40, 255};
constexpr Color kFormantNeedle{200, 120, 200, 255};
constexpr float kOffDb = -140.0f;

json::Value sources_arg(std::uint32_t source) {
  json::Value a = json::Value::array();
  a.push_back(source);
  return a;
}

// Stored arrays may be shorter than the area, and the entries they lack read as 0 dB.
float value_at(const std::vector<float>& values, std::uint64_t i) {
  return i < values.size() ? values[i] : 0.0f;
}

// A level as JSON: a number, or null for a value that is not a number.
json::Value level(float v) {
  return std::isnan(v) ? json::Value(nullptr) : json::Value(static_cast<double>(v));
}

bool is_selected(const std::vector<std::uint64_t>& sel, std::uint64_t n) {
  return std::find(sel.begin(), sel.end(), n) != sel.end();
}

// The area's array with `count` entries (missing ones as 0 dB) and each
// selected element changed by `f`; the "<" value changed when bar 0 is in.
template <class F>
CommandCall set_scaled(std::uint32_t source, const SoundEditorSettings& settings,
                       const SoundArea& area, std::span<const std::uint64_t> bars, F f) {
  // This copies the stored array, because the command carries the whole array, including the bars
  // that were not edited. The resize also cuts off entries beyond the area's count.
  std::vector<float> values = area_array(settings, area);
  values.resize(area.count, 0.0f);
  std::optional<float> below;
  for (std::uint64_t b : bars) {
    // Bar 0 has no array entry, so it must be split off before the `b - 1` index below, which
    // would wrap around.
    if (b == 0)
      below = f(area_below(settings, area));
    else if (b <= area.count)
      values[b - 1] = f(values[b - 1]);
  }
  json::Value s = json::Value::object();
  json::Value arr = json::Value::array();
  for (float v : values) arr.push_back(level(v));
  s[area.array_key] = std::move(arr);
  // The "<" key is left out unless bar 0 was among the edited bars.
  if (below) s[area.below_key] = level(*below);
  json::Value a = json::Value::object();
  a["sources"] = sources_arg(source);
  a["settings"] = std::move(s);
  return {"sound_editor.set", std::move(a)};
}

// NaN passes through unchanged and so goes out as null; other values are held between -140 dB and
// the edit limit.
float limit_edit(float v, const SoundBarsParams& p) {
  return std::isnan(v) ? v : std::clamp(v, kOffDb, p.edit_max_db);
}

}  // namespace

const SoundArea& sound_area(std::uint8_t mode) {
  // A mode above 3 falls back to the harmonics area, which keeps the index inside the table.
  return kAreas[mode > 3 ? 1 : mode];
}

// The result refers into `s` and must not outlive it.
const std::vector<float>& area_array(const SoundEditorSettings& s, const SoundArea& area) {
  switch (area.mode) {
    case 0:
      return s.lo_register_db;
    case 2:
      return s.hi_register_db;
    case 3:
      return s.eq_db;
    default:
      return s.harmonics_db;
  }
}

float area_below(const SoundEditorSettings& s, const SoundArea& area) {
  return area.mode == 3 ? s.eq_below_db : s.below_db;
}

namespace {

// The bar's label written into a buffer of the caller; answers its length.
std::size_t bar_label_into(std::span<char> out, const SoundArea& area, std::uint64_t bar) {
  int n = 0;
  if (bar == 0) {
    n = std::snprintf(out.data(), out.size(), "<");
  } else if (area.mode != 3) {
    n = std::snprintf(out.data(), out.size(), "%llu", static_cast<unsigned long long>(bar));
  } else {
    static constexpr std::array<const char*, 12> kNames{"C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B"};
    // EQ bars are semitones starting at MIDI note 43: bar 1 gives 43 % 12 = 7 and 43 / 12 - 1 = 2,
    // so "G2", and bar 85 is note 127, "G9".
    const std::uint64_t midi = bar + 42;
    n = std::snprintf(out.data(), out.size(), "%s%d", kNames[midi % 12],
                      static_cast<int>(midi / 12) - 1);
  }
  // `snprintf` returns the length the full text would have, so the result is cut to what fits
  // before the terminator. The buffer must hold at least one character, or the subtraction wraps.
  return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), out.size() - 1);
}

}  // namespace

std::string bar_label(const SoundArea& area, std::uint64_t bar) {
  char text[32];
  return std::string(text, bar_label_into(text, area, bar));
}

std::uint64_t bar_at(const BarsLayout& layout, float x) {
  const float f = std::floor((x - layout.left) / layout.bar_width);
  // Positions left of the second column give bar 0. Written this way, the test also catches NaN
  // before the conversion to an unsigned number. With left = 10 and a bar width of 8, x = 30 gives
  // floor(2.5), bar 2; positions past the right edge give the last bar.
  if (!(f > 0)) return 0;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(f), layout.count);
}

CommandCall commit_bars_drag(std::uint32_t source, const SoundEditorSettings& settings,
                             const SoundArea& area, const BarsLayout& layout, Vec2 origin,
                             Vec2 release, bool alt, const SoundBarsParams& params) {
  const std::uint64_t start = bar_at(layout, origin.x);
  const std::uint64_t end = bar_at(layout, release.x);
  auto level_at = [&](float y) {
    // The lowest pixel row means "off" and gives -140 dB whatever the visible range is, so a bar
    // can be pulled fully down even when the scale ends higher.
    if (y >= layout.bottom - 1) return kOffDb;
    return std::clamp((layout.zero_y - y) / layout.px_per_db, kOffDb, params.max_db);
  };
  if (alt) {
    // Screen y grows downwards, so an upward drag gives a positive change. At 4 pixels per dB, 20
    // pixels up is 5 dB before the fine factor. With Alt, every bar between the two ends is
    // shifted by this amount and keeps its own level.
    const float delta = (origin.y - release.y) / layout.px_per_db * params.fine_shift_factor;
    std::vector<std::uint64_t> bars;
    for (std::uint64_t b = std::min(start, end); b <= std::max(start, end); ++b) bars.push_back(b);
    return set_scaled(source, settings, area, bars,
                      [&](float v) { return limit_edit(v + delta, params); });
  }
  json::Value a = json::Value::object();
  a["sources"] = sources_arg(source);
  a["area"] = area.name;
  // A drag that stays within one column sets that bar to the release height; the starting height
  // is ignored.
  if (start == end) {
    a["index"] = start;
    a["db"] = static_cast<double>(level_at(release.y));
    return {"sound_editor.set_bar", std::move(a)};
  }
  // The ends stay in drag order, so `from` is larger than `to` after a leftward drag, and each
  // level still belongs to its own end.
  a["from"] = start;
  a["to"] = end;
  a["from_db"] = static_cast<double>(level_at(origin.y));
  a["to_db"] = static_cast<double>(level_at(release.y));
  return {"sound_editor.set_range", std::move(a)};
}

std::vector<std::uint64_t> octave_bars(std::uint64_t bar, const SoundArea& area) {
  std::vector<std::uint64_t> out;
  // Bar 0 has no octaves, and the doubling loop below would never end if it started from 0.
  if (bar == 0) return {0};
  if (area.mode == 3) {
    // The walk starts at the lowest bar of the same pitch class: bar 20 gives (19 % 12) + 1 = 8,
    // then 20, 32 and so on up to 80.
    for (std::uint64_t b = (bar - 1) % 12 + 1; b <= area.count; b += 12) out.push_back(b);
  } else {
    // An octave doubles the harmonic number, counted upwards only: bar 3 gives 3, 6, 12, 24, 48.
    // Both branches produce ascending bars, which the selection relies on.
    for (std::uint64_t b = bar; b <= area.count; b *= 2) out.push_back(b);
  }
  return out;
}

void spectrum_points_into(std::vector<Vec2>& out, std::span<const float> values,
                          std::uint64_t first_bar, const BarsLayout& layout) {
  // Clearing keeps the vector's capacity, so a buffer reused each frame need not allocate again.
  out.clear();
  float peak = -INFINITY;
  bool any = false;
  for (float v : values)
    if (std::isfinite(v)) {
      peak = any ? std::max(peak, v) : v;
      any = true;
    }
  if (!any) return;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A non-finite level gets no point, so the drawn line runs straight between its neighbours.
    if (!std::isfinite(values[i])) continue;
    const float x = layout.left + (static_cast<float>(first_bar + i) + 0.5f) * layout.bar_width;
    // Levels are drawn relative to the loudest one, which lands on the zero line: with a peak of
    // -12 dB, a level of -30 dB is drawn at -18 dB.
    const float y = layout.zero_y - std::max(values[i] - peak, layout.min_db) * layout.px_per_db;
    out.push_back({x, std::clamp(y, layout.top, layout.bottom)});
  }
}

std::vector<Vec2> spectrum_points(std::span<const float> values, std::uint64_t first_bar,
                                  const BarsLayout& layout) {
  std::vector<Vec2> out;
  spectrum_points_into(out, values, first_bar, layout);
  return out;
}

CommandCall formant_band_command(std::uint32_t source, std::uint64_t band, float cents) {
  json::Value a = json::Value::object();
  a["sources"] = sources_arg(source);
  a["band"] = band;
  a["cents"] = static_cast<double>(cents);
  return {"sound_editor.set_formant_band", std::move(a)};
}

void draw_sound_bars(Ui& ui, SoundBarsState& state, SpectrumCache& spectrum,
                     const SoundBarsParams& params, const ProjectState& project,
                     std::uint32_t source, std::uint8_t area_mode, float px_per_db,
                     std::vector<CommandCall>& out) {
  const Source* src = find_source(project.document, source);
  if (src == nullptr) return;
  const SoundArea& area = sound_area(area_mode);
  const SoundEditorSettings& settings = src->sound;
  const std::vector<float>& values = area_array(settings, area);
  const float below = area_below(settings, area);
  // Selected bar numbers mean something only for one area of one source, so a change of either
  // drops them before anything is drawn.
  if (area.mode != state.selected_bars_area || source != state.selected_bars_source) {
    state.selected_bars.clear();
    state.selected_bars_area = area.mode;
    state.selected_bars_source = source;
  }

  const float width = ui.available_size().x;
  // The space is reserved here, but the zone is drawn after the clicks are handled, so it already
  // shows this frame's selection.
  const Rect zone_strip = ui.allocate({width, params.zone_height}, Sense::hover()).rect;
  const Rect bars_rect = ui.allocate({width, params.bars_height}, Sense::hover()).rect;
  BarsLayout L;
  L.count = area.count;
  L.min_db = params.min_db;
  L.max_db = params.max_db;
  L.left = bars_rect.min.x;
  L.top = bars_rect.min.y;
  L.bottom = bars_rect.max.y;
  L.px_per_db = px_per_db > 0 ? px_per_db : (L.bottom - L.top) / (params.max_db - params.min_db);
  // The extra column holds the "<" bar.
  L.bar_width = bars_rect.width() / static_cast<float>(area.count + 1);
  L.zero_y = L.top + params.max_db * L.px_per_db;
  const float right = L.left + static_cast<float>(area.count + 1) * L.bar_width;

  // Bars.
  const Painter bars_painter = ui.painter().with_clip(bars_rect);
  bars_painter.line({L.left, L.zero_y}, {right, L.zero_y}, {1.0f, kZeroLine});
  auto bar_value = [&](std::uint64_t n) { return n == 0 ? below : value_at(values, n - 1); };
  for (std::uint64_t n = 0; n <= area.count; ++n) {
    const float v = bar_value(n);
    // NaN is drawn at the bottom of the range, like any level below it; the description and the
    // tooltip still use the real value.
    const float shown = std::isnan(v) ? params.min_db : std::max(v, params.min_db);
    const float y = std::clamp(L.zero_y - shown * L.px_per_db, L.top, L.bottom);
    const float x0 = L.left + static_cast<float>(n) * L.bar_width;
    // The smaller y must come first: bars above 0 dB grow upwards from the zero line and the
    // others downwards.
    const Rect r{{x0 + 1, std::min(L.zero_y, y)}, {x0 + L.bar_width - 1, std::max(L.zero_y, y)}};
    bars_painter.rect_filled(r, 0, is_selected(state.selected_bars, n) ? kBarSelected : kBar);
  }

  // The one interaction over the bars; each bar described with its value
  // and, under the pointer, its tooltip.
  const Id bars_id = ui.id().with("bars drag").with(std::uint64_t{area.mode});
  const Response r = ui.interact(bars_rect, bars_id, Sense::click_and_drag());
  for (std::uint64_t n = 0; n <= area.count; ++n) {
    const float x0 = L.left + static_cast<float>(n) * L.bar_width;
    // These responses are filled in by hand to describe each column; the pointer is handled by the
    // single interaction above.
    Response column;
    column.rect = Rect{{x0, L.top}, {x0 + L.bar_width, L.bottom}};
    column.id = bars_id.with(n);
    char label[48];
    const int head = std::snprintf(label, sizeof label, "%s bar ", area.name);
    // The length must stay within the buffer for the subspan below; the longest area name gives
    // "harmonics bar ", 14 of 48 characters.
    const std::size_t used = head < 0 ? 0 : static_cast<std::size_t>(head);
    const std::size_t tail = bar_label_into(std::span<char>(label).subspan(used), area, n);
    ui.describe(column, AccessRole::Slider, std::string_view(label, used + tail),
                static_cast<double>(bar_value(n)));
  }
  if (r.hovered && r.interact_pointer_pos) {
    const std::uint64_t n = bar_at(L, r.interact_pointer_pos->x);
    char name[32];
    const std::size_t len = bar_label_into(name, area, n);
    char text[64];
    std::snprintf(text, sizeof text, "%.*s: %.1f dB", static_cast<int>(len), name,
                  static_cast<double>(bar_value(n)));
    r.on_hover_text(text);
  }

  // Spectrum.
  if (SpectrumResult s = spectrum.request(project, source)) {
    const std::vector<float>& levels = area.mode == 3 ? s->band_levels : s->harmonic_levels;
    // Passing 1 as the first bar puts the first level over bar 1 and leaves the "<" column without
    // a point.
    spectrum_points_into(state.spectrum_points, levels, 1, L);
    if (state.spectrum_points.size() >= 2)
      bars_painter.polyline(state.spectrum_points, {1.5f, kSpectrum});
  }

  // Click, drag start, preview, drag end. The toolkit reports the double
  // click at the second press and the click at its release.
  if (r.double_clicked) state.double_pressed = true;
  // The flag is consumed only in a frame that reports a click, so it survives from the second
  // press until its release.
  const bool double_click = r.clicked && std::exchange(state.double_pressed, false);
  if (r.clicked && r.interact_pointer_pos) {
    const std::uint64_t n = bar_at(L, r.interact_pointer_pos->x);
    // The order of the branches sets the precedence: Ctrl or Command resets the bar to 0 dB even
    // on a double click, and a double click selects octaves even with Shift held.
    if (r.modifiers.ctrl || r.modifiers.command) {
      json::Value a = json::Value::object();
      a["sources"] = sources_arg(source);
      a["area"] = area.name;
      a["index"] = n;
      a["db"] = 0.0;
      out.push_back({"sound_editor.set_bar", std::move(a)});
    } else if (double_click) {
      state.selected_bars = octave_bars(n, area);
    } else if (r.modifiers.shift) {
      // The selection must stay sorted and free of duplicates, since this search needs the order
      // and the zone below takes its ends from the first and last entries.
      auto it = std::lower_bound(state.selected_bars.begin(), state.selected_bars.end(), n);
      if (it != state.selected_bars.end() && *it == n)
        state.selected_bars.erase(it);
      else
        state.selected_bars.insert(it, n);
    } else {
      state.selected_bars = {n};
    }
  }
  if (r.drag_started) {
    state.bars_drag_origin = r.press_origin;
    // A second press that turns into a drag gives up its double click; otherwise the next plain
    // click would count as one.
    state.double_pressed = false;
  }
  if (r.dragged && !r.drag_stopped && state.bars_drag_origin && r.interact_pointer_pos)
    bars_painter.line(*state.bars_drag_origin, *r.interact_pointer_pos, {1.0f, kPreview});
  if (r.drag_stopped) {
    const bool alt = r.modifiers.alt;
    // The origin is cleared even when no command follows, so it cannot leak into a later drag.
    const std::optional<Vec2> origin = std::exchange(state.bars_drag_origin, std::nullopt);
    if (origin && r.interact_pointer_pos)
      out.push_back(commit_bars_drag(source, settings, area, L, *origin, *r.interact_pointer_pos,
                                     alt, params));
  }

  // Selection zone.
  if (!state.selected_bars.empty()) {
    const float first = static_cast<float>(state.selected_bars.front());
    const float last = static_cast<float>(state.selected_bars.back());
    // The zone covers everything from the first to the last selected bar, gaps included: bars 2, 4
    // and 8 give columns 2 to 8. The scaling still touches just the selected bars.
    const Rect zone{{L.left + first * L.bar_width, zone_strip.min.y},
                    {L.left + (last + 1) * L.bar_width, zone_strip.max.y}};
    ui.painter().with_clip(zone).rect_filled(zone, 0, kZone);
    const Response z = ui.interact(
        zone, ui.id().with("proportional zone").with(std::uint64_t{area.mode}), Sense::drag_only());
    ui.describe(z, AccessRole::Slider, "proportional zone");
    if (z.drag_started) state.zone_drag_origin = z.press_origin;
    if (z.drag_stopped) {
      const std::optional<Vec2> origin = std::exchange(state.zone_drag_origin, std::nullopt);
      if (origin && z.interact_pointer_pos) {
        // The drag scales the dB values instead of shifting them: 40 pixels up at 4 pixels per dB
        // is 10 dB, and with a zone scale of 20 the factor is 1.5. A bar at -12 dB goes to -18 dB
        // and one at 0 dB stays put.
        const float factor =
            1 + ((origin->y - z.interact_pointer_pos->y) / L.px_per_db) / params.zone_scale_db;
        out.push_back(set_scaled(source, settings, area, state.selected_bars,
                                 [&](float v) { return limit_edit(v * factor, params); }));
      }
    }
  }

  // Formant strip, outside EQ.
  if (area.mode == 3) return;
  const Rect strip =
      ui.allocate({static_cast<float>(area.count + 1) * L.bar_width, params.formant_height},
                  Sense::hover())
          .rect;
  const Painter fp = ui.painter().with_clip(strip);
  fp.rect_filled(strip, 0, kFormantStrip);
  const float mid_y = (strip.min.y + strip.max.y) * 0.5f;
  // Band 0 reads the separate `formant_cents` value, as bar 0 does for levels; missing bands read
  // as 0 cents.
  auto formant = [&](std::uint64_t n) {
    return n == 0 ? settings.formant_cents : value_at(settings.formant_band_cents, n - 1);
  };
  for (std::uint64_t n = 0; n <= area.count; ++n) {
    const float x = L.left + (static_cast<float>(n) + 0.5f) * L.bar_width;
    // A value equal to `formant_cents_per_half_bar` reaches the column's edge: at 100 cents per
    // half bar, 50 cents in a 12-point column draws 3 points to the right.
    const float dx = formant(n) / params.formant_cents_per_half_bar * L.bar_width * 0.5f;
    fp.line({x, mid_y}, {x + dx, mid_y}, {3.0f, kFormantNeedle});
  }
  const Response f = ui.interact(strip, ui.id().with("formant strip"), Sense::click_and_drag());
  ui.describe(f, AccessRole::Slider, "formant strip");
  if (f.drag_started) {
    state.formant_drag = std::nullopt;
    if (f.press_origin) {
      const std::uint64_t band = bar_at(L, f.press_origin->x);
      // The band and its value are fixed at the press position, so moving over other columns keeps
      // editing the same band.
      state.formant_drag = FormantDrag{band, formant(band), f.press_origin->x};
    }
  }
  if (f.drag_stopped) {
    const std::optional<FormantDrag> d = std::exchange(state.formant_drag, std::nullopt);
    // The horizontal distance is added to the starting value: from 50 cents, 10 points to the
    // right at 2 cents per point gives 70.
    if (d && f.interact_pointer_pos)
      out.push_back(
          formant_band_command(source, d->band,
                               d->start_cents + (f.interact_pointer_pos->x - d->origin_x) *
                                                    params.formant_cents_per_point));
  } else if (f.clicked && (f.modifiers.ctrl || f.modifiers.command) && f.interact_pointer_pos) {
    out.push_back(formant_band_command(source, bar_at(L, f.interact_pointer_pos->x), 0.0f));
  }
}

}  // namespace nv::ui
