/*
 * Turns the view mapping into the canvas background: pitch rows or lines, then vertical beat and
 * bar lines. draw_pitch_background fills each visible semitone with the colour pitch_row_class
 * picks for it, and in the chord modes paints a second layer over each chord's time range.
 * draw_time_grid has grid_lines fill a caller-owned buffer and strokes the result. Both only read
 * the project, and they paint in call order, so later layers cover earlier ones.
 */
#include "ui/canvas/grid.hpp"

#include <algorithm>
#include <cmath>

#include "commands/runtime/project_state.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/scale.hpp"

namespace nv::ui {

namespace {

// For positive m the result lies in [0, m), whereas % keeps the sign of a: -3 % 4 is -3, and this
// returns 1. Beats before 0 and semitones below 0 rely on it.
std::int64_t euclid_mod(std::int64_t a, std::int64_t m) {
  std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

bool scale_has_degree_near(const Scale& scale, double cents) {
  auto d = scale_degree_at(scale, cents);
  return d.has_value();
}

// Only the first time signature counts. An empty list gives 4, and a zero numerator becomes 1 so
// it can serve as a divisor.
std::uint32_t first_numerator(const ProjectState& project) {
  const auto& ch = project.document.time_signatures.changes;
  std::uint32_t n = ch.empty() ? 4 : ch.front().numerator;
  return n == 0 ? 1 : n;
}

}  // namespace

void grid_lines(const CanvasMapping& m, std::uint32_t numerator, const TempoMap& tempo,
                std::vector<GridLine>& out) {
  out.clear();
  double b0 = tempo_map_sample_to_beat(tempo, m.view_start);
  double b1 = tempo_map_sample_to_beat(tempo, m.view_start + m.view_length);
  double beat_px = std::fabs(static_cast<double>(m.x(tempo_map_beat_to_sample(tempo, 1.0))) -
                             m.x(tempo_map_beat_to_sample(tempo, 0.0)));
  std::int64_t step_px = 1;
  // Beats narrower than 8 points are thinned: at 3 points a beat, ceil(8 / 3) draws every third
  // one. The negated test sends a NaN width here too.
  if (!(beat_px >= 8.0)) {
    step_px = std::max<std::int64_t>(1, ceil_saturating(8.0 / std::max(beat_px, 0.01)));
  }
  std::int64_t lo = floor_saturating(b0);
  std::int64_t hi = ceil_saturating(b1);
  if (hi < lo) return;
  std::int64_t span = (hi / 2 - lo / 2) * 2;  // guarded against overflow
  // The larger step wins; a view of 40000 beats needs at least step 10.
  std::int64_t step = std::max(std::max<std::int64_t>(1, span / 4000), step_px);
  std::int64_t num = std::max<std::uint32_t>(numerator, 1);
  // First multiple of step at or after lo: for lo -5 and step 4 it is -4. Counting from beat 0
  // keeps the lines on the same beats while the view scrolls.
  std::int64_t first = lo + euclid_mod(-lo, step);
  for (std::int64_t i = first; i <= hi; i += step) {
    float x = m.x(tempo_map_beat_to_sample(tempo, static_cast<double>(i)));
    out.push_back({x, euclid_mod(i, num) == 0});
    // Leaves before i += step would pass hi, which could overflow near the int64 limit.
    if (i > hi - step) break;
  }
}

std::uint8_t pitch_row_class(const ProjectState& project, std::int32_t n, bool chord, double beat) {
  const Document& doc = project.document;
  auto pc = static_cast<int>(euclid_mod(n, 12));
  const std::string& mode = project.view.pitch_background;
  if (mode == "keyboard") {
    static constexpr bool white[12] = {true,  false, true,  false, true,  true,
                                       false, true,  false, true,  false, true};
    return white[pc] ? 1 : 0;
  }
  const ChordSpan* span = nullptr;
  if (chord) {
    for (const auto& c : doc.chords) {
      // The end is exclusive, so on a shared boundary the chord that starts there matches.
      if (c.start_beat <= beat && beat < c.end_beat) {
        span = &c;
        break;
      }
    }
  }
  if (mode == "chord" && span != nullptr) {
    auto pcs = chord_pitch_classes(span->chord);
    return std::find(pcs.begin(), pcs.end(), static_cast<std::uint8_t>(pc)) != pcs.end() ? 1 : 0;
  }
  if (mode == "chord_scale" && span != nullptr) {
    std::optional<KeySpan> key;
    for (const auto& k : doc.keys) {
      // The key is looked up at the chord's start, not at beat, so one chord keeps one scale even
      // if the key changes inside it.
      if (k.start_beat <= span->start_beat && span->start_beat < k.end_beat) {
        key = k;
        break;
      }
    }
    Scale s = chord_scale(span->chord, key);
    if (scale_has_degree_near(s, n * 100.0)) return 1;
    // Without a key, a row outside the chord scale still gets a second chance with the document
    // scale below.
    if (key) return 0;
  }
  return scale_has_degree_near(doc.scale, n * 100.0) ? 1 : 0;
}

void draw_pitch_background(const Painter& p, const CanvasMapping& m, const ProjectState& project,
                           const CanvasPalette& pal) {
  const Document& doc = project.document;
  // Shift of all rows in cents: a 442 Hz reference moves them up by about 7.85. A reference of
  // zero or less gives a non-finite value and no shift.
  double r = 1200.0 * std::log2(doc.reference_pitch / 440.0);
  if (!std::isfinite(r)) r = 0;
  std::int32_t lo = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(floor_saturating(m.pitch_low / 100.0), INT32_MIN, INT32_MAX));
  std::int32_t hi = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      ceil_saturating((m.pitch_low + m.pitch_range) / 100.0), INT32_MIN, INT32_MAX));
  if (hi < lo) return;
  const std::string& mode = project.view.pitch_background;
  if (mode == "pitch_lines") {
    for (std::int64_t n = lo; n <= hi; ++n) {
      float y = m.y(static_cast<double>(n) * 100.0 + r);
      p.line({m.min_x, y}, {m.max_x, y}, Stroke{1.0f, pal[4]});
    }
    return;
  }
  // The counter is 64 bits wide so that ++n cannot overflow when hi is INT32_MAX.
  for (std::int64_t n = lo; n <= hi; ++n) {
    auto c = pitch_row_class(project, static_cast<std::int32_t>(n), false, 0.0);
    double centre = static_cast<double>(n) * 100.0 + r;
    p.rect_filled({{m.min_x, m.y(centre + 50)}, {m.max_x, m.y(centre - 50)}}, 0, pal[2 + c]);
  }
  if (mode != "chord" && mode != "chord_scale") return;
  for (const auto& span : doc.chords) {
    float x0 = std::max(m.x(tempo_map_beat_to_sample(doc.tempo, span.start_beat)), m.min_x);
    float x1 = std::min(m.x(tempo_map_beat_to_sample(doc.tempo, span.end_beat)), m.max_x);
    // Skips chords that lie wholly outside the view, whose clamped edges meet or cross.
    if (!(x0 < x1)) continue;
    for (std::int64_t n = lo; n <= hi; ++n) {
      auto c = pitch_row_class(project, static_cast<std::int32_t>(n), true, span.start_beat);
      double centre = static_cast<double>(n) * 100.0 + r;
      p.rect_filled({{x0, m.y(centre + 50)}, {x1, m.y(centre - 50)}}, 0, pal[2 + c]);
    }
  }
}

void draw_time_grid(const Painter& p, const CanvasMapping& m, const ProjectState& project,
                    const TempoMap& tempo, const CanvasPalette& pal,
                    std::vector<GridLine>& scratch) {
  grid_lines(m, first_numerator(project), tempo, scratch);
  for (const auto& g : scratch) {
    p.line({g.x, m.min_y}, {g.x, m.max_y}, Stroke{1.0f, g.bar ? pal[5] : pal[4]});
  }
}

}  // namespace nv::ui
