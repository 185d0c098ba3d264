/*
 * Paints the bar ruler and the keyboard strip with the canvas's own CanvasMapping, which keeps
 * their ticks and rows in line with the notes. Each strip registers its click area, paints, and
 * then runs the mapping backwards to turn a click into a sample or a pitch. The ruler returns its
 * sample to the caller, while the strip queues a selection command. key_at_view_start supplies the
 * key that the strip marks.
 */
#include "ui/canvas/rulers.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "commands/runtime/project_state.hpp"
#include "model/music/note_name.hpp"

namespace nv::ui {

namespace {

// Remainder that is never negative for a positive `m`: -1 modulo 12 gives 11, where % alone gives
// -1. Bars before zero and negative semitones rely on it.
std::int64_t euclid_mod(std::int64_t a, std::int64_t m) {
  std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Semitones above the tonic, one row per mode. The seven-note rows are padded with zeros, so
// reading must stop at the count in `mode_sizes`.
constexpr std::uint8_t mode_intervals[8][12] = {
    {0, 2, 4, 5, 7, 9, 11}, {0, 2, 3, 5, 7, 8, 10},
    {0, 2, 3, 5, 7, 9, 10}, {0, 1, 3, 5, 7, 8, 10},
    {0, 2, 4, 6, 7, 9, 11}, {0, 2, 4, 5, 7, 9, 10},
    {0, 1, 3, 5, 6, 8, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
constexpr std::size_t mode_sizes[8] = {7, 7, 7, 7, 7, 7, 7, 12};

bool primary_click(const Response& r) {
  return r.clicked && r.button == PointerButton::Primary;
}

}  // namespace

std::optional<KeyAtView> key_at_view_start(const ProjectState& project) {
  const Document& doc = project.document;
  double beat = tempo_map_sample_to_beat(doc.tempo, std::max(project.view.start, 0.0));
  const KeySpan* k = key_at_beat(doc, beat);
  // Where no span covers the beat the first key stands in, so the result is empty only for a
  // document without keys.
  if (k == nullptr && !doc.keys.empty()) k = &doc.keys.front();
  if (k == nullptr) return std::nullopt;
  KeyAtView out;
  out.tonic = k->tonic;
  // Modes past the table use its last row, which holds all twelve semitones.
  auto mode = std::min<std::size_t>(static_cast<std::size_t>(k->mode), 7);
  for (std::size_t i = 0; i < mode_sizes[mode]; ++i) {
    // Wraps past the octave: tonic 9 with the second row gives 9, 11, 0, 2, 4, 5, 7. The list is
    // in scale order, not sorted.
    out.pitch_classes.push_back(
        static_cast<std::uint8_t>((k->tonic + mode_intervals[mode][i]) % 12));
  }
  return out;
}

std::optional<std::int64_t> draw_bar_ruler(Ui& ui, const Rect& rect, const CanvasMapping& m,
                                           const ProjectState& project, const TempoMap& tempo,
                                           const CanvasPalette& pal,
                                           std::optional<std::int64_t> host_playhead) {
  Response r = ui.interact(rect, ui.id().with("bar_ruler"), Sense::click_only());
  const Painter p = ui.painter().with_clip(rect);
  p.rect_filled(rect, 0, pal[19]);
  const auto& ch = project.document.time_signatures.changes;
  // The first time signature sets the bar length for the whole ruler. A missing signature or a
  // zero numerator counts as 1, which keeps the divisions by `n` defined.
  std::int64_t num = ch.empty() || ch.front().numerator == 0 ? 1 : ch.front().numerator;
  const double n = static_cast<double>(num);
  std::int64_t first = floor_saturating(tempo_map_sample_to_beat(tempo, m.view_start) / n);
  std::int64_t last =
      ceil_saturating(tempo_map_sample_to_beat(tempo, m.view_start + m.view_length) / n);
  // The width of bar zero stands for all bars when the label spacing is chosen. The floor of one
  // pixel avoids a division by zero below.
  double bar_px =
      std::max(static_cast<double>(std::fabs(m.x(tempo_map_beat_to_sample(tempo, n)) -
                                             m.x(tempo_map_beat_to_sample(tempo, 0.0)))),
               1.0);
  // Puts labels at least 40 pixels apart by that width: bars of 15 pixels give 40 / 15, rounded up
  // to every third bar.
  std::int64_t step = std::max<std::int64_t>(1, ceil_saturating(40.0 / bar_px));
  const float bottom = rect.max.y, top = rect.min.y;
  std::string label;
  // A range of a million bars or more draws no ticks at all, which bounds the loop.
  if (last >= first && last - first < 1'000'000) {
    // Starts at the first multiple of `step` at or after `first`: for 4 and a step of 3 that is 6.
    // The labelled bars therefore stay the same while the view scrolls.
    for (std::int64_t k = first + euclid_mod(-first, step); k <= last; k += step) {
      float x = m.x(tempo_map_beat_to_sample(tempo, static_cast<double>(k) * n));
      p.line({x, bottom - 8}, {x, bottom}, Stroke{1.0f, pal[23]});
      if (step == 1) {
        for (std::int64_t j = 1; j < num; ++j) {
          float xj = m.x(tempo_map_beat_to_sample(tempo, static_cast<double>(k * num + j)));
          p.line({xj, bottom - 4}, {xj, bottom}, Stroke{1.0f, pal[5]});
        }
      }
      label = std::to_string(k + 1);
      p.text({x + 4, top + 4}, Align2::left_top(), label, FontId{10, FontFamily::Monospace},
             pal[23]);
    }
  }
  if (host_playhead) {
    float x = m.x(static_cast<double>(*host_playhead));
    if (m.min_x <= x && x <= m.max_x) {
      Vec2 tri[3] = {{x, bottom}, {x - 5, bottom - 8}, {x + 5, bottom - 8}};
      p.polygon(tri, pal[13]);
    }
  }
  if (primary_click(r) && r.interact_pointer_pos) {
    // The inverse of the mapping's x: with a view from 1000 and 2000 long, a click in the middle
    // gives 2000. Positions before zero become 0.
    double s = m.view_start + m.view_length *
                                  (static_cast<double>(r.interact_pointer_pos->x) - m.min_x) /
                                  (static_cast<double>(m.max_x) - m.min_x);
    return round_saturating(std::floor(std::max(s, 0.0)));
  }
  return std::nullopt;
}

void draw_keyboard_strip(Ui& ui, const Rect& rect, const CanvasMapping& m,
                         const ProjectState& project, const CanvasPalette& pal, Color tonic_colour,
                         CommandList& out) {
  Response r = ui.interact(rect, ui.id().with("keyboard_strip"), Sense::click_only());
  const Painter p = ui.painter().with_clip(rect);
  p.rect_filled(rect, 0, pal[19]);
  const double semitone_px = m.semitone_height();
  // Rows of about 11 pixels or more are all labelled; lower ones only where the semitone number is
  // a multiple of 12.
  const int label_step = semitone_px >= 10.999999523162842 ? 1 : 12;
  // Limited to 32 bits because note_name is given a 32-bit number.
  std::int64_t lo = std::max<std::int64_t>(floor_saturating(m.pitch_low / 100.0), INT32_MIN);
  std::int64_t hi =
      std::min<std::int64_t>(ceil_saturating((m.pitch_low + m.pitch_range) / 100.0), INT32_MAX);
  auto key = key_at_view_start(project);
  std::string name;
  if (hi - lo < 100'000) {
    for (std::int64_t n = lo; n <= hi; ++n) {
      const float y = static_cast<float>(m.max_y - (static_cast<double>(n) * 100.0 - m.pitch_low) /
                                                       m.pitch_range *
                                                       (static_cast<double>(m.max_y) - m.min_y));
      const auto pc = static_cast<std::uint8_t>(euclid_mod(n, 12));
      if (pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10) {
        const float h = static_cast<float>(semitone_px / 2);
        p.rect_filled({{rect.min.x, y - h}, {rect.max.x, y + h}}, 0, pal[2]);
      }
      // The label uses this colour too, so the tonic stands out even when the rows are too low for
      // scale dots.
      const Color c = key && pc == key->tonic ? tonic_colour : pal[23];
      if (key && semitone_px >= 7.999999761581421 &&
          std::find(key->pitch_classes.begin(), key->pitch_classes.end(), pc) !=
              key->pitch_classes.end()) {
        p.circle_filled({rect.max.x - 7, y}, 1.5f, c);
      }
      if (euclid_mod(n, label_step) == 0) {
        name = note_name(static_cast<std::int32_t>(n));
        p.text({rect.min.x + 8, y}, Align2::left_center(), name, FontId{10, FontFamily::Monospace},
               c);
      }
    }
  }
  if (primary_click(r) && r.interact_pointer_pos) {
    double py = r.interact_pointer_pos->y;
    double cents = m.pitch_low + m.pitch_range * (static_cast<double>(m.max_y) - py) /
                                     (static_cast<double>(m.max_y) - m.min_y);
    json::Value a = json::Value::object();
    // Rounds to the nearest semitone because rows are centred on their pitch: 6040 cents selects
    // 60, 6060 selects 61.
    a["select"] = "pitch:" + note_name(round_saturating_i32(cents / 100.0));
    out.push_back({"selection.set", std::move(a)});
  }
}

}  // namespace nv::ui
