/*
 * Draws the tempo pane and turns pointer and key input on it into tempo commands. In a frame,
 * draw_tempo_pane resolves the tempo to show, lays out the areas, paints them and then runs one
 * input handler per area, so the handlers rely on the areas, pointer, scale and bar lines set
 * earlier in that frame. Handlers edit only the pane's own state, such as selection, scale and
 * gesture; changes to the project are appended to calls. A drag is kept in state.gesture from its
 * start to its release, and curve drags are previewed by the same shape arithmetic that later
 * builds the command.
 */
#include "ui/tempo/tempo_pane.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "commands/families/tempo/tempo_assign.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_edit.hpp"
#include "model/music/time_signature.hpp"
#include "ui/tempo/tempo_menu.hpp"
#include "ui/tempo/tempo_windows.hpp"
#include "ui/toolkit/context.hpp"

namespace nv::ui {
namespace {

// Packs the channels as red, green, blue, alpha from the highest byte down, with full opacity:
// 255, 214, 102 becomes 0xFFD666FF.
Color rgb(int r, int g, int b) {
  return Color::hex((static_cast<std::uint32_t>(r) << 24) | (static_cast<std::uint32_t>(g) << 16) |
                    (static_cast<std::uint32_t>(b) << 8) | 0xFFU);
}
Color grey(int v, int alpha) {
  return Color::with_alpha(rgb(v, v, v), static_cast<std::uint8_t>(alpha));
}

double rnd(double v) {
  return std::round(v);  // halves away from zero
}

bool command_held(const Modifiers& m) {
  return m.ctrl || m.command;
}

double beat_x_sample(const ShownTempo& shown, double beat) {
  return tempo_map_beat_to_sample(shown.map, beat);
}

float beat_x(const ShownTempo& shown, const TimeToX& m, double beat) {
  return m.x(beat_x_sample(shown, beat));
}

double beat_at(const ShownTempo& shown, const TimeToX& m, float x) {
  return tempo_map_sample_to_beat(shown.map, m.s(x));
}

// The range is the lowest bpm and the span, not a low and a high end. With {60, 120} on a curve
// from y 0 to 200, 120 bpm lies at 200 - 60 / 120 * 200 = 100. The result is not clamped to the
// curve; draw_pieces does that itself.
float bpm_y(const Rect& curve, std::pair<double, double> range, double bpm) {
  double h = curve.max.y - curve.min.y;
  return static_cast<float>(curve.max.y - (bpm - range.first) / range.second * h);
}

// The fallback covers 60 to 180 bpm, since the second number is a span. It applies while bpm_range
// is empty, for instance after a double click on the axis and before the next fit.
std::pair<double, double> range_of(const TempoPaneState& s) {
  return s.bpm_range.value_or(std::pair<double, double>{60.0, 120.0});
}

// Buffers kept between frames so that drawing reuses their storage. The bars also carry data:
// draw_tempo_pane fills them and bar_row_input reads them later in the same frame, so nothing in
// between may overwrite them.
struct Scratch {
  std::vector<TempoPiece> pieces;
  std::vector<BarLine> bars;
  std::vector<Vec2> line;
  TempoMap preview;
};
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Nullopt marks the drags that act on beats instead of bending the curve; curve_drag_commands
// handles those in its switch, and they get no preview.
std::optional<TempoShape> shape_of(TempoDragKind k) {
  switch (k) {
    case TempoDragKind::hill:
      return TempoShape::hill;
    case TempoDragKind::plateau:
    case TempoDragKind::beat_plateau:
      return TempoShape::plateau;
    case TempoDragKind::wave:
      return TempoShape::wave;
    case TempoDragKind::ramp_keep:
      return TempoShape::ramp_keep;
    case TempoDragKind::ramp_return:
      return TempoShape::ramp_return;
    case TempoDragKind::raise:
      return TempoShape::raise;
    default:
      return std::nullopt;
  }
}

// The beat range of a shape drag: the selection (for the selection kinds) or
// the pressed whole beat.
std::pair<double, double> shape_range(const TempoCurveDrag& d, const TempoPaneState& s) {
  // These two kinds arise from a press outside the selection, so an existing selection must not
  // redirect them. A press at beat 5.7 then gives the range 5 to 6.
  bool own_beat = d.kind == TempoDragKind::raise || d.kind == TempoDragKind::beat_plateau;
  if (!own_beat && s.selection) {
    return *s.selection;
  }
  double b = std::floor(d.press_beat);
  return {b, b + 1};
}

// Upward drags are positive because y grows downwards. On a curve 200 high showing a span of 120
// bpm, 20 pixels up give 20 * 120 / 200 = 12 bpm, scaled by fine_factor when fine is set. Both the
// preview and the final command use this, so they agree.
double shape_change(const TempoCurveDrag& d, Vec2 q, bool fine, const TempoPaneState& s) {
  // A floor of 1 keeps the division below defined when the pane leaves no height for the curve.
  double h = std::max<double>(s.areas.curve.max.y - s.areas.curve.min.y, 1.0);
  double f = fine ? s.metrics.fine_factor : 1.0;
  return (static_cast<double>(d.press.y) - q.y) * (range_of(s).second / h) * f;
}

// The stepped curve: a horizontal line per piece and a vertical join between
// pieces. Where pieces are narrower than a pixel their lines are gathered into
// one stepped path, which looks the same at a fraction of the cost.
void draw_pieces(const Painter& p, const Rect& curve, std::pair<double, double> range,
                 const TempoMap& map, const TimeToX& m, Color colour) {
  std::vector<TempoPiece>& pieces = scratch().pieces;
  std::vector<Vec2>& run = scratch().line;
  tempo_segments(map, m.first, m.first + m.across, pieces);
  run.clear();
  auto flush = [&] {
    if (run.size() >= 2) {
      p.polyline(run, {2.0F, colour});
    }
    run.clear();
  };
  float prev_y = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    float y = std::clamp(bpm_y(curve, range, pieces[i].bpm), curve.min.y, curve.max.y);
    // Clamping already brings infinities to an edge, but NaN passes through std::clamp unchanged,
    // so it is placed on the bottom edge here.
    if (!std::isfinite(y)) {
      y = curve.max.y;
    }
    float x0 = m.x(pieces[i].start);
    float x1 = m.x(pieces[i].end);
    if (x1 - x0 < 1.0F) {
      // A new run starts with the end of the previous piece, so that the path includes the
      // vertical join to it.
      if (run.empty() && i > 0) {
        run.push_back({x0, prev_y});
      }
      run.push_back({x0, y});
      run.push_back({x1, y});
    } else {
      // The gathered path has to end before a wide piece is drawn, otherwise the next narrow piece
      // would be connected across it.
      flush();
      if (i > 0) {
        p.line({x0, prev_y}, {x0, y}, {1.5F, colour});
      }
      p.line({x0, y}, {x1, y}, {2.0F, colour});
    }
    prev_y = y;
  }
  flush();
}

// Picks the smallest step whose labels are at least label_spacing apart. With a spacing of 30, a
// span of 120 and a height of 300, labels need 30 * 120 / 300 = 12 bpm between them, so the step
// becomes 20. Beyond 500 the next power of ten is used.
void draw_bpm_axis(const Painter& p, const Rect& axis, std::pair<double, double> range,
                   const TempoPaneMetrics& mt, const TempoStyle& st) {
  p.rect_filled(axis, 0, st[19]);
  double h = std::max<double>(axis.height(), 1.0);
  double e = mt.label_spacing * range.second / h;
  static constexpr double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500};
  double step = 1000;
  if (std::isfinite(e)) {
    step = std::pow(10.0, std::ceil(std::log10(e)));
    for (double s : steps) {
      if (s >= e) {
        step = s;
        break;
      }
    }
  }
  double lo = range.first;
  double first = std::ceil(lo / step);
  double last = std::floor((lo + range.second) / step);
  // Written as a negated comparison so that NaN also ends the drawing; a plain >= test would let
  // it through.
  if (!(last - first < 4096)) {
    return;
  }
  // Counts whole steps and multiplies, so rounding errors do not add up along the axis as they
  // would by adding 0.1 repeatedly.
  for (double i = first; i <= last; i += 1) {
    float y = static_cast<float>(axis.max.y - (i * step - lo) / range.second * axis.height());
    p.line({axis.max.x - 5, y}, {axis.max.x, y}, {1, st[23]});
    char label[32];
    // Steps below 1 are tenths, so one decimal is enough; larger steps are whole numbers and are
    // rounded before printing.
    if (step < 1) {
      std::snprintf(label, sizeof label, "%.1f", i * step);
    } else {
      std::snprintf(label, sizeof label, "%lld", static_cast<long long>(std::llround(i * step)));
    }
    p.text({axis.max.x - 7, y}, Align2::right_center(), label, FontId{9, FontFamily::Proportional},
           st[23]);
  }
}

}  // namespace

// The index is zero-based and shown from 1, as in "Region 1: 4 per beat". region_sample is handed
// on to the subdivision menu and is a timeline sample, with the source's offset already added.
void region_menu_button(Ui& ui, std::size_t index, const TempoRegion& region, TempoPaneState& state,
                        std::uint32_t source, double region_sample,
                        std::vector<CommandCall>& calls) {
  std::string label = "Region " + std::to_string(index + 1) + ": " +
                      std::to_string(region.subdivision) + " per beat";
  ui.menu_button(label, [&](Ui& menu) {
    subdivision_menu(menu, state, source, region_sample, region.subdivision, calls);
  });
}

// A click changes state.mode at once, but shown still holds the tempo resolved before the click.
// The label and the menu below therefore describe the old one until shown_tempo runs again.
void tempo_commands_row(Ui& ui, TempoPaneState& state, std::optional<std::int64_t> playhead,
                        const ProjectState& project, const ShownTempo& shown,
                        std::vector<CommandCall>& calls) {
  if (ui.selectable_label(state.mode == 0, "Edit Tempo").activated()) {
    state.mode = 0;
  }
  if (ui.selectable_label(state.mode == 1, "Assign Tempo").activated()) {
    state.mode = 1;
  }
  double x = static_cast<double>(playhead.value_or(0));
  char text[64];
  std::snprintf(text, sizeof text, "%s %.2f BPM", shown.file_tempo ? "File tempo" : "Tempo",
                tempo_map_bpm_at_sample(shown.map, x));
  ui.label(text);
  TempoMenuContext ctx = tempo_pane_own_context(state, shown, project, playhead);
  ui.menu_button("Tempo Commands", [&](Ui& menu) { tempo_menu(menu, ctx, calls); });
}

// Sets the entries that the drawing code here reads; the others stay value-initialised. An index
// newly used for drawing needs a colour here for both the dark and the light style.
TempoStyle tempo_style(bool dark) {
  TempoStyle s{};
  s[0] = dark ? rgb(20, 22, 26) : rgb(220, 225, 233);
  s[4] = dark ? grey(255, 10) : grey(0, 10);
  s[5] = dark ? grey(255, 25) : grey(0, 25);
  s[6] = grey(255, 217);
  s[9] = rgb(255, 214, 102);
  s[10] = dark ? rgb(200, 205, 215) : rgb(58, 68, 84);
  s[13] = rgb(255, 92, 92);
  s[17] = Color::with_alpha(rgb(40, 34, 16), 40);
  // Copies the background entry, so s[0] has to be set first.
  s[19] = s[0];
  s[23] = dark ? rgb(147, 157, 172) : rgb(107, 118, 134);
  return s;
}

namespace {

// Decides whether the cached copy of a stored file tempo is still current. A field missing from
// this comparison would leave the pane showing the old value when only that field changes.
bool same_file_tempo(const FileTempo& a, const FileTempo& b) {
  return a.map == b.map && a.regions == b.regions && a.free == b.free && a.confirmed == b.confirmed;
}

}  // namespace

// Returns a reference into the cache held by state, so a later call with the same state can change
// what an earlier caller is still reading. In mode 1 it yields the current source's file tempo; if
// there is no such source or no file tempo to be had, it falls through to the project's tempo.
const ShownTempo& shown_tempo(const TempoPaneState& state, const ProjectState& project) {
  ShownTempoCache& c = state.shown;
  ShownTempo& out = c.shown;
  if (state.mode == 1) {
    const std::optional<std::uint32_t> id = current_source_id(project);
    const Source* source = id ? find_source(project.document, *id) : nullptr;
    if (source != nullptr) {
      const auto offset = static_cast<double>(source_timeline_offset(project.document, *id));
      // Detected beats matter only while the source has no stored file tempo. The pointer then
      // serves as part of the cache key.
      const Beats* beats =
          source->detection && !source->file_tempo ? detection_beats(*source->detection) : nullptr;
      const bool stored = source->file_tempo.has_value();
      // A stored tempo is compared by value. For a derived one the address and number of the
      // detected beats and the sample rate stand in for its contents, which avoids deriving it
      // again in each frame.
      const bool same =
          c.valid && c.mode == 1 && out.source == id && out.offset == offset &&
          c.stored == stored && out.file_tempo &&
          (stored ? same_file_tempo(*source->file_tempo, *out.file_tempo)
                  : c.beats == beats && c.beat_count == (beats ? beats->beats.size() : 0) &&
                        c.rate == project.document.sample_rate);
      if (same) return out;
      if (std::optional<FileTempo> ft = source_file_tempo_or_default(project, *id)) {
        out.offset = offset;
        // The map is moved onto the timeline while the regions inside file_tempo keep the source's
        // own samples, so users of the regions must add out.offset. This line reads ft->map and
        // has to come before the move below.
        out.map = tempo_map_offset_samples(ft->map, out.offset);
        out.file_tempo = std::move(*ft);
        out.source = *id;
        c.valid = true;
        c.mode = 1;
        c.stored = stored;
        c.beats = beats;
        c.beat_count = beats ? beats->beats.size() : 0;
        c.rate = project.document.sample_rate;
        return out;
      }
    }
  }
  // The project's own tempo: copied into the cache only when it changed
  // (into the storage already there).
  if (c.valid && c.mode == 0 && !out.file_tempo && out.map == project.document.tempo) return out;
  out.map = project.document.tempo;
  out.file_tempo.reset();
  out.source.reset();
  out.offset = 0;
  c.valid = true;
  // Here the mode records what the cache holds, not what the pane asked for: it is 0 also when
  // mode 1 fell back to the project's tempo.
  c.mode = 0;
  return out;
}

// Stacks control, bar, range, curve and file rows from top to bottom, with the axis column to the
// left of all but the control row. With rows of 24, 18, 12 and 20 in a pane from y 0 to 300, the
// curve runs from 54 to 280. Without a file tempo the file row has no height and the curve reaches
// the bottom.
TempoPaneAreas tempo_pane_areas(const Rect& pane, const TempoPaneMetrics& m, bool file_tempo) {
  float L = pane.min.x, T = pane.min.y, R = pane.max.x, B = pane.max.y;
  float f = file_tempo ? m.file_tempo_row_height : 0;
  float a = m.axis_width;
  float c = T + m.control_row_height;
  float b = c + m.bar_row_height;
  float r = b + m.range_row_height;
  TempoPaneAreas out;
  out.control = {{L, T}, {R, c}};
  out.bar = {{L + a, c}, {R, b}};
  out.range = {{L + a, b}, {R, r}};
  out.curve = {{L + a, r}, {R, B - f}};
  out.file_row = {{L + a, B - f}, {R, B}};
  out.axis = {{L, b}, {L + a, B - f}};
  return out;
}

// Returns the lowest bpm and the span. Tempos of 100 and 140 with a minimum span of 20 and a
// margin of 0.1 give s = 40, a low end of 120 - 20 - 4 = 96 and a span of 48, so 96 to 144 is
// shown.
std::pair<double, double> fit_bpm_range(const TempoMap& map, double fit_margin, double minimum_span,
                                        double maximum_bpm) {
  double hi = -std::numeric_limits<double>::infinity();
  double lo = std::numeric_limits<double>::infinity();
  auto take = [&](double v) {
    // Caps extreme segments so that one of them cannot flatten the rest of the curve; NaN counts
    // as the maximum.
    v = std::isnan(v) ? maximum_bpm : std::min(v, maximum_bpm);
    if (std::isfinite(v)) {
      hi = std::max(hi, v);
      lo = std::min(lo, v);
    }
  };
  for (std::size_t i = 0; i + 1 < map.points.size(); ++i) {
    // The middle of a segment is sampled because a point itself belongs to two neighbouring
    // segments.
    take(tempo_map_bpm_at_sample(map, (map.points[i].sample + map.points[i + 1].sample) / 2));
  }
  // Gives maps with fewer than two points a value too, since the loop above does not run for them.
  take(tempo_map_bpm_at_sample(map, map.points.empty() ? 0.0 : map.points[0].sample));
  if (!std::isfinite(hi)) {
    hi = lo = maximum_bpm / 2;
  }
  double s = std::max(minimum_span, hi - lo);
  return {(lo + hi) / 2 - s / 2 - s * fit_margin, s * (1 + 2 * fit_margin)};
}

// Remembers the segment of the last call, so rising beats only step forward and a pass over many
// beat lines needs no search per beat. A beat before the remembered segment triggers a new search.
// Between beats 4 and 8 at samples 96000 and 192000, beat 5 gives 96000 + 96000 * 1 / 4 = 120000.
double BeatToSample::operator()(double beat) {
  const std::vector<TempoPoint>& pts = map_.points;
  const std::size_t n = pts.size();
  if (n < 2) {
    return tempo_map_beat_to_sample(map_, beat);
  }
  // The first test comes first for a reason: it keeps a remembered index that is too large for the
  // map from being used to read a point.
  if (segment_ > n - 2 || beat < pts[segment_].beat) {
    segment_ = tempo_map_segment_at_beat(map_, beat);
  } else {
    // Stops at the last segment, which also serves beats past the end of the map by extending its
    // line.
    while (segment_ + 2 < n && pts[segment_ + 1].beat <= beat) {
      ++segment_;
    }
  }
  const TempoPoint& a = pts[segment_];
  const TempoPoint& b = pts[segment_ + 1];
  return a.sample + (b.sample - a.sample) * (beat - a.beat) / (b.beat - a.beat);
}

// Cuts the span from first to last at the map's points into adjoining pieces of constant tempo.
// With points at 0, 100 and 200, a span of 50 to 250 gives 50 to 100 from segment 0, then 100 to
// 200 and 200 to 250 from segment 1. An empty or reversed span gives no pieces.
void tempo_segments(const TempoMap& map, double first, double last, std::vector<TempoPiece>& out) {
  out.clear();
  const std::size_t n = map.points.size();
  double s = first;
  // A piece that ends at point j lies inside segment j - 1 (the first and the
  // last segment reach out past the map's ends), as tempo_map_bpm_at_sample
  // finds for its middle.
  auto emit = [&](double t, std::size_t j) {
    // Skips pieces without length, as arise when points share a sample.
    if (t > s) {
      const double bpm = n < 2 ? tempo_map_bpm_at_sample(map, (s + t) / 2)
                               : tempo_map_segment_bpm(map, std::min(j == 0 ? 0 : j - 1, n - 2));
      out.push_back({s, t, bpm});
      s = t;
    }
  };
  auto it = std::upper_bound(map.points.begin(), map.points.end(), first,
                             [](double v, const TempoPoint& p) { return v < p.sample; });
  for (; it != map.points.end() && it->sample < last; ++it) {
    emit(it->sample, static_cast<std::size_t>(it - map.points.begin()));
  }
  emit(last, static_cast<std::size_t>(it - map.points.begin()));
}

// Lists bars in rising order, which draw_bar_row depends on, and thins them when they are crowded.
// Bars carrying a time signature are kept even when thinning would drop them. One bar past the
// last visible one is still allowed.
void visible_bar_lines(const TimeSignatureMap& signatures, const TempoMap& map, const TimeToX& m,
                       float spacing, std::vector<BarLine>& out) {
  out.clear();
  auto bar_x = [&](std::int32_t bar) {
    return m.x(tempo_map_beat_to_sample(map, time_signature_bar_to_beat(signatures, bar)));
  };
  std::int32_t first =
      time_signature_beat_to_bar(signatures, tempo_map_sample_to_beat(map, m.first)).bar;
  std::int32_t last =
      time_signature_beat_to_bar(signatures, tempo_map_sample_to_beat(map, m.first + m.across)).bar;
  if (last < first) {
    return;
  }
  double w = std::max(std::fabs(static_cast<double>(bar_x(first + 1)) - bar_x(first)), 0.01);
  // Bars 3 pixels apart with a spacing of 8 give k = 3, so bars whose index is a multiple of 3
  // remain. The width is measured at the first visible bar. The next line raises k further on very
  // wide views to limit the number of lines.
  std::int64_t k = w >= spacing ? 1 : static_cast<std::int64_t>(std::ceil(spacing / w));
  k = std::max<std::int64_t>({k, (static_cast<std::int64_t>(last) - first) / 2000, 1});
  // The signature bars inside the range are few: walk them beside the thinned bars.
  auto sig = std::lower_bound(signatures.changes.begin(), signatures.changes.end(), first,
                              [](const TimeSignature& t, std::int32_t b) { return t.bar < b; });
  std::int64_t end = static_cast<std::int64_t>(last) + 1;
  std::int64_t b = first;
  // The remainder is made non-negative because % keeps the sign of a negative bar. For bar -5 and
  // k = 3 it is 1, so the next multiple is -5 + 2 = -3.
  std::int64_t rem = ((b % k) + k) % k;
  std::int64_t next_multiple = rem == 0 ? b : b + (k - rem);
  while (true) {
    // With no signature left, a value beyond end takes its place, so the multiples alone decide
    // when the loop stops.
    std::int64_t next_sig = (sig != signatures.changes.end()) ? sig->bar : end + 1;
    std::int64_t n = std::min(next_multiple, next_sig);
    if (n > end) {
      break;
    }
    auto bar = static_cast<std::int32_t>(n);
    out.push_back({bar, bar_x(bar)});
    if (n == next_multiple) {
      next_multiple += k;
    }
    // Passes over signatures at the bar just added, so a bar that is both a multiple and a
    // signature appears once.
    while (sig != signatures.changes.end() && sig->bar <= n) {
      ++sig;
    }
  }
}

// Adds the source id when a file tempo is being edited; without one the arguments go out as they
// were given.
void push_tempo_command(std::vector<CommandCall>& calls, std::string name, json::Value args,
                        std::optional<std::uint32_t> source) {
  if (source && args.is_object()) {
    args["source"] = *source;
  }
  calls.push_back({std::move(name), std::move(args)});
}

// Decides by the pressed position what a drag will do. Inside the selection the edge zones win
// over everything else, so a selection narrower than twice edge_zone consists of edges only.
// Outside it, closeness to a beat comes first, and after that the mode and the side of the curve
// decide.
TempoDragKind classify_curve_drag(const TempoPaneState& state, const ShownTempo& shown,
                                  const TimeToX& m, Vec2 p) {
  const TempoPaneMetrics& mt = state.metrics;
  float curve_y =
      bpm_y(state.areas.curve, range_of(state), tempo_map_bpm_at_sample(shown.map, m.s(p.x)));
  // Screen y grows downwards, so a smaller y lies above the curve.
  bool above = p.y < curve_y;
  bool assign = state.mode == 1;
  if (state.selection) {
    float x0 = beat_x(shown, m, state.selection->first);
    float x1 = beat_x(shown, m, state.selection->second);
    if (x0 <= p.x && p.x <= x1) {
      if (p.x - x0 <= mt.edge_zone || x1 - p.x <= mt.edge_zone) {
        return above ? TempoDragKind::ramp_keep : TempoDragKind::ramp_return;
      }
      if (above) {
        return assign ? TempoDragKind::insert_or_remove_beat : TempoDragKind::hill;
      }
      // The press is below the curve at this point: a narrow band under the line is kept apart
      // from the larger area further down, which gives the wave.
      if (p.y - curve_y < mt.curve_band) {
        return assign ? TempoDragKind::shift_beats : TempoDragKind::plateau;
      }
      return TempoDragKind::wave;
    }
  }
  double n = rnd(beat_at(shown, m, p.x));
  if (std::fabs(beat_x(shown, m, n) - p.x) <= mt.beat_tolerance) {
    return TempoDragKind::move_beat;
  }
  if (assign) {
    return TempoDragKind::shift_beats;
  }
  return above ? TempoDragKind::raise : TempoDragKind::beat_plateau;
}

// Runs at the end of a drag and adds at most one command. Drags that come back to about where they
// started add none, so a drag without effect does not reach the project.
void curve_drag_commands(const TempoCurveDrag& d, Vec2 q, bool fine, const TempoPaneState& state,
                         const ShownTempo& shown, const TimeToX& m,
                         std::vector<CommandCall>& calls) {
  if (std::optional<TempoShape> shape = shape_of(d.kind)) {
    double delta = shape_change(d, q, fine, state);
    if (std::fabs(delta) > 1e-9) {
      auto [b0, b1] = shape_range(d, state);
      json::Value a = json::Value::object();
      a["shape"] = std::string(tempo_shape_name(*shape));
      a["start_beat"] = b0;
      a["end_beat"] = b1;
      a["delta_bpm"] = delta;
      push_tempo_command(calls, "tempo.shape", std::move(a), shown.source);
    }
    return;
  }
  json::Value a = json::Value::object();
  switch (d.kind) {
    case TempoDragKind::move_beat:
      if (std::fabs(q.x - d.press.x) >= 1) {
        a["beat"] = d.nearest_beat;
        a["sample"] = m.s(q.x);
        push_tempo_command(calls, "tempo.set_beat", std::move(a), shown.source);
      }
      break;
    case TempoDragKind::insert_or_remove_beat:
      if (std::fabs(d.press.y - q.y) >= state.metrics.beat_insert_threshold) {
        // Uses the x of the press, not of the release, so sideways movement during the vertical
        // drag does not shift the place. Dragging up inserts a beat, dragging down removes one.
        a["sample"] = m.s(d.press.x);
        push_tempo_command(calls, q.y < d.press.y ? "tempo.insert_beat" : "tempo.remove_beat",
                           std::move(a), shown.source);
      }
      break;
    case TempoDragKind::shift_beats: {
      // Converts pixels to beats by the width of the beat that was pressed: at 40 pixels per beat,
      // a drag of 90 pixels is 2.25 beats and rounds to 2.
      double w = std::fabs(static_cast<double>(beat_x(shown, m, d.press_beat + 1)) -
                           beat_x(shown, m, d.press_beat));
      double beats = rnd((q.x - d.press.x) / std::max(w, 1e-6));
      // The limits have to be applied before the cast below, because converting an out-of-range
      // double to int32 is undefined. NaN survives the clamp and is rejected by the isfinite test.
      beats = std::clamp(beats, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                         static_cast<double>(std::numeric_limits<std::int32_t>::max()));
      if (beats != 0 && std::isfinite(beats)) {
        a["beats"] = static_cast<std::int32_t>(beats);
        push_tempo_command(calls, "tempo.shift_beats", std::move(a), shown.source);
      }
      break;
    }
    default:
      break;
  }
}

namespace {

// Of two lines equally far from x, the earlier one in the list is kept, as a later one must be
// strictly closer.
std::optional<BarLine> nearest_bar_line(const std::vector<BarLine>& bars, float x, float tol) {
  std::optional<BarLine> best;
  float best_d = 0;
  for (const BarLine& b : bars) {
    float d = std::fabs(b.x - x);
    if (d <= tol && (!best || d < best_d)) {
      best = b;
      best_d = d;
    }
  }
  return best;
}

// Walks the bars and the signatures side by side, which requires both to be sorted by bar. A bar
// with a signature shows it in place of the bar number, greyed when auto_ is set; other bars are
// numbered from 1.
void draw_bar_row(const Painter& p, const Rect& row, const std::vector<BarLine>& bars,
                  const TimeSignatureMap& sigs, const TempoStyle& st) {
  p.rect_filled(row, 0, st[19]);
  float mid = (row.min.y + row.max.y) / 2;
  auto sig = sigs.changes.begin();
  for (const BarLine& b : bars) {
    while (sig != sigs.changes.end() && sig->bar < b.bar) {
      ++sig;
    }
    if (sig != sigs.changes.end() && sig->bar == b.bar) {
      p.line({b.x, row.min.y}, {b.x, row.max.y}, {1.0F, st[9]});
      p.text({b.x + 3, mid}, Align2::left_center(),
             std::to_string(sig->numerator) + "/" + std::to_string(sig->denominator),
             FontId{10, FontFamily::Proportional}, sig->auto_ ? rgb(120, 120, 120) : st[10]);
    } else {
      p.line({b.x, row.min.y}, {b.x, row.max.y}, {2.0F, st[23]});
      p.text({b.x + 3, mid}, Align2::left_center(), std::to_string(b.bar + 1),
             FontId{9, FontFamily::Proportional}, st[23]);
    }
  }
}

void bar_row_input(Ui& ui, TempoPaneState& state, const ShownTempo& shown,
                   const ProjectState& project, const TimeToX& m, std::vector<CommandCall>& calls) {
  const TimeSignatureMap& sigs = project.document.time_signatures;
  Response r = ui.interact(state.areas.bar, ui.id().with("tempo_bar_row"), Sense::click_and_drag());
  const std::vector<BarLine>& bars = scratch().bars;
  // A double click tries three meanings in order and takes the first that fits: remove the
  // signature at a nearby bar line, act on the signature label under the pointer, or add a
  // signature at the clicked bar.
  if (r.double_clicked && state.pointer) {
    float x = state.pointer->x;
    bool done = false;
    if (std::optional<BarLine> near = nearest_bar_line(bars, x, state.metrics.line_tolerance)) {
      for (std::size_t i = 1; i < sigs.changes.size(); ++i) {
        // The first signature cannot be removed this way: the loop starts after it, and a later
        // entry on the same bar is refused too.
        if (sigs.changes[i].bar == near->bar && sigs.changes[0].bar != near->bar) {
          json::Value a = json::Value::object();
          a["bar"] = near->bar;
          calls.push_back({"tempo.remove_time_signature", std::move(a)});
          done = true;
          break;
        }
      }
    }
    if (!done) {
      for (const TimeSignature& t : sigs.changes) {
        float lx =
            m.x(tempo_map_beat_to_sample(shown.map, time_signature_bar_to_beat(sigs, t.bar)));
        if (lx <= x && x <= lx + state.metrics.signature_label_width) {
          // An automatic signature is kept by a command without opening the dialog; any other
          // opens the dialog for its bar.
          if (t.auto_) {
            json::Value a = json::Value::object();
            a["bar"] = t.bar;
            calls.push_back({"tempo.keep_time_signature", std::move(a)});
          } else {
            state.time_signature_dialog = t.bar;
          }
          done = true;
          break;
        }
      }
    }
    if (!done) {
      std::int32_t bar = time_signature_beat_to_bar(sigs, beat_at(shown, m, x)).bar;
      // Starts the new entry with the signature already in force at that bar, so the meter stays
      // the same until the dialog changes it.
      TimeSignature t = time_signature_at(sigs, bar);
      json::Value a = json::Value::object();
      a["bar"] = bar;
      a["numerator"] = t.numerator;
      a["denominator"] = t.denominator;
      calls.push_back({"tempo.set_time_signature", std::move(a)});
      state.time_signature_dialog = bar;
    }
  }
  if (r.drag_started && r.press_origin) {
    if (std::optional<BarLine> near =
            nearest_bar_line(bars, r.press_origin->x, state.metrics.line_tolerance)) {
      state.gesture = TempoBarLineDrag{near->bar, r.press_origin->x};
    }
  }
  if (r.drag_stopped) {
    // The gesture variant is shared by all areas, so its type shows whether this drag really began
    // at a bar line.
    if (auto* g = std::get_if<TempoBarLineDrag>(&state.gesture); g && state.pointer) {
      auto bar_x = [&](std::int32_t b) {
        return m.x(tempo_map_beat_to_sample(shown.map, time_signature_bar_to_beat(sigs, b)));
      };
      // The beat width comes from the bar before the dragged line. If that bar is 120 pixels wide
      // in 4/4, a beat is 30 pixels, and a drag of 65 pixels moves the line by 2 beats. A
      // numerator of 0 is replaced by 1 to avoid dividing by zero.
      std::uint32_t n = time_signature_at(sigs, g->bar - 1).numerator;
      double w =
          std::fabs(static_cast<double>(bar_x(g->bar)) - bar_x(g->bar - 1)) / (n == 0 ? 1 : n);
      double beats = rnd((state.pointer->x - g->press_x) / std::max(w, 0.001));
      if (beats != 0 && std::isfinite(beats)) {
        json::Value a = json::Value::object();
        a["bar"] = g->bar;
        a["beats"] = static_cast<std::int32_t>(std::clamp(beats, -2147483648.0, 2147483647.0));
        calls.push_back({"tempo.move_bar_line", std::move(a)});
      }
    }
    state.gesture = std::monostate{};
  }
}

void axis_input(Ui& ui, TempoPaneState& state) {
  const Rect& axis = state.areas.axis;
  Response r = ui.interact(axis, ui.id().with("tempo_bpm_axis"), Sense::click_and_drag());
  if (r.double_clicked) {
    // Leaves the scale empty, which makes the next draw_tempo_pane fit it to the tempo again.
    state.bpm_range.reset();
    return;
  }
  auto [lo, sp] = range_of(state);
  double h = std::max<double>(axis.height(), 1.0);
  if (r.hovered && r.wheel.y != 0) {
    state.bpm_range = {{lo + r.wheel.y * sp / h, sp}};
  }
  if (r.drag_started) {
    float y = r.press_origin ? r.press_origin->y : (axis.min.y + axis.max.y) / 2;
    // Divides the axis into thirds, 0 at the top. The upper limit of 2 matters for a press on the
    // bottom edge, where the formula gives 3.
    double t = std::clamp(3.0 * (y - axis.min.y) / h, 0.0, 2.0);
    state.gesture = TempoAxisDrag{static_cast<std::uint8_t>(t)};
  }
  if (r.dragged) {
    if (auto* g = std::get_if<TempoAxisDrag>(&state.gesture)) {
      // Read again because the wheel may have changed the range earlier in this call.
      auto [l, s] = range_of(state);
      double d = r.drag_delta.y * s / h;
      double mn = state.metrics.minimum_span;
      // On an axis 300 high with a span of 120, 30 pixels down make d = 12. The top third holds
      // the low end and shrinks the span to 108; the bottom third holds the high end, so the span
      // grows to 132 and the low end falls by 12; the middle third moves the range up by 12 with
      // its span unchanged.
      if (g->third == 0) {
        state.bpm_range = {{l, std::max(mn, s - d)}};
      } else if (g->third == 2) {
        double span = std::max(mn, s + d);
        state.bpm_range = {{l + s - span, span}};
      } else {
        state.bpm_range = {{l + d, s}};
      }
    }
  }
  if (r.drag_stopped) {
    state.gesture = std::monostate{};
  }
}

void range_input(Ui& ui, TempoPaneState& state, const ShownTempo& shown, const TimeToX& m) {
  Response r =
      ui.interact(state.areas.range, ui.id().with("tempo_range_row"), Sense::click_and_drag());
  if (r.activated() && !r.modifiers.shift) {
    state.selection.reset();
  }
  if (r.drag_started && r.press_origin) {
    TempoRangeDrag g;
    // The anchor snaps to a whole beat and stays fixed for the whole drag.
    g.anchor = rnd(beat_at(shown, m, r.press_origin->x));
    g.extend = r.modifiers.shift && state.selection.has_value();
    // The selection is overwritten while dragging, so the one from the start of the drag is saved
    // here. Extending from the live selection would never let it shrink back.
    g.previous = state.selection.value_or(std::pair<double, double>{0, 0});
    state.gesture = g;
  }
  if ((r.dragged || r.drag_started) && state.pointer) {
    if (auto* g = std::get_if<TempoRangeDrag>(&state.gesture)) {
      double c = rnd(beat_at(shown, m, state.pointer->x));
      double start = std::min(c, g->anchor);
      // Keeps the selection at least one beat long: with the anchor and the pointer both at beat 4
      // it is 4 to 5, with the pointer at 2 it is 2 to 4.
      double end = std::max(start + 1, std::max(c, g->anchor));
      if (g->extend) {
        start = std::min(start, g->previous.first);
        end = std::max(end, g->previous.second);
      }
      if (shown.file_tempo) {
        // With a file tempo the selection is held within the region the anchor lies in. Regions
        // count in the source's own samples, so the offset is taken off the timeline position
        // first.
        auto [r0, r1] = file_tempo_region_beats(
            *shown.file_tempo, tempo_map_beat_to_sample(shown.map, g->anchor) - shown.offset);
        start = std::max(start, r0);
        end = std::min(end, r1);
        // The limits above can leave less than one beat, so the minimum length is applied once
        // more.
        end = std::max(start + 1, end);
      }
      state.selection = {{start, end}};
    }
  }
  if (r.drag_stopped) {
    state.gesture = std::monostate{};
  }
}

void curve_input(Ui& ui, TempoPaneState& state, const ShownTempo& shown,
                 const ProjectState& project, std::optional<std::int64_t> playhead,
                 const TimeToX& m, std::vector<CommandCall>& calls) {
  Response r = ui.interact(state.areas.curve, ui.id().with("tempo_curve"), Sense::click_and_drag());
  r.context_menu([&](Ui& menu) {
    tempo_menu(menu, tempo_pane_own_context(state, shown, project, playhead), calls);
  });
  if (r.drag_started && r.press_origin) {
    Vec2 p = *r.press_origin;
    TempoCurveDrag g;
    g.press = p;
    g.press_beat = beat_at(shown, m, p.x);
    // The kind is fixed at the press, so crossing the curve or leaving the selection later does
    // not change what the drag does.
    g.kind = classify_curve_drag(state, shown, m, p);
    g.nearest_beat = rnd(g.press_beat);
    state.gesture = g;
  }
  if (r.drag_stopped) {
    // Nothing is sent while dragging; until the release, draw_tempo_pane shows shape drags as a
    // preview.
    if (auto* g = std::get_if<TempoCurveDrag>(&state.gesture); g && state.pointer) {
      curve_drag_commands(*g, *state.pointer, state.fine, state, shown, m, calls);
    }
    state.gesture = std::monostate{};
  }
}

void file_row_input(Ui& ui, TempoPaneState& state, const ShownTempo& shown, const TimeToX& m,
                    std::vector<CommandCall>& calls) {
  if (!shown.file_tempo || !shown.source) {
    return;
  }
  // The row first, its region buttons over it: a press on a button is the
  // button's, not the row's.
  Response r =
      ui.interact(state.areas.file_row, ui.id().with("tempo_file_row"), Sense::click_only());
  const Rect& row = state.areas.file_row;
  const std::vector<TempoRegion>& regions = shown.file_tempo->regions;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    // The first region begins at the row's left edge and the last one ends at its right edge,
    // wherever their own bounds lie.
    float left = i == 0 ? row.min.x : m.x(regions[i].start + shown.offset);
    float right = i + 1 < regions.size() ? m.x(regions[i + 1].start + shown.offset) : row.max.x;
    // The inset leaves room for the boundary marker, which reaches 3 pixels to either side.
    // Regions with less than 24 pixels left get no button.
    left = std::clamp(left, row.min.x, row.max.x) + 8;
    right = std::clamp(right, row.min.x, row.max.x);
    if (right - left < 24) {
      continue;
    }
    Ui cell = ui.child({{left, row.min.y}, {right, row.max.y}}, "tempo_region_" + std::to_string(i),
                       Layout::left_to_right(Align::Center));
    // One sample past the start, so the position lies beyond the boundary shared with the previous
    // region.
    region_menu_button(cell, i, regions[i], state, *shown.source,
                       regions[i].start + shown.offset + 1.0, calls);
  }
  if (r.double_clicked && state.pointer) {
    float x = state.pointer->x;
    bool near = false;
    // Starts at 1 because the start of the first region is not a boundary between two regions; a
    // double click there adds instead of removing.
    for (std::size_t i = 1; i < regions.size(); ++i) {
      if (std::fabs(m.x(regions[i].start + shown.offset) - x) <= state.metrics.line_tolerance) {
        near = true;
      }
    }
    json::Value a = json::Value::object();
    a["source"] = *shown.source;
    a["action"] = near ? "remove" : "add";
    a["sample"] = m.s(x);
    calls.push_back({"tempo.region", std::move(a)});
  }
}

void key_input(Ui& ui, TempoPaneState& state, const ShownTempo& shown, const ProjectState& project,
               std::optional<std::int64_t> playhead, std::vector<CommandCall>& calls) {
  const InputState& in = ui.context().input();
  if (!state.pointer) return;
  // Keys count only with the pointer over the axis, the range row or the curve; the control, bar
  // and file rows are left out.
  Rect over{{state.areas.axis.min.x, state.areas.range.min.y},
            {state.areas.curve.max.x, state.areas.curve.max.y}};
  if (!over.contains(*state.pointer)) return;
  // With the command modifier held over the pane, Ctrl+A and Ctrl+Up/Down
  // are its own (not the shortcuts', not a plug-in host's), each claimed in
  // the frame that reads it; a key a view drawn earlier (a focused strip)
  // claimed is not read again. Every other key stays free.
  KeyClaims& claims = ui.context().requests().claimed_keys;
  for (const InputEvent& e : in.events) {
    if (e.kind != InputEvent::Kind::Key || !e.pressed) continue;
    if (!command_held(e.modifiers) && !command_held(in.modifiers)) continue;
    const bool up = e.key == Key::ArrowUp, down = e.key == Key::ArrowDown;
    if ((e.key != Key::A && !up && !down) || claims.claimed(e.key)) continue;
    claims.claim(e.key);
    if (e.key == Key::A) {
      // Selects whole beats around the document: if it ends at beat 17.3, the selection ends at
      // 18. The end is at least beat 1, so a document without content still gets a range.
      double b0 = std::floor(tempo_map_sample_to_beat(shown.map, 0));
      double b1 =
          std::max(std::ceil(tempo_map_sample_to_beat(
                       shown.map, static_cast<double>(document_end_sample(project.document)))),
                   1.0);
      state.selection = {{b0, b1}};
      continue;
    }
    // One key press changes the tempo by key_step, reduced or enlarged by fine_factor when fine is
    // set. It applies to the selection, or else to the whole beat under the playhead, with sample
    // 0 standing in for a missing playhead.
    double change =
        (up ? 1 : -1) * state.metrics.key_step * (state.fine ? state.metrics.fine_factor : 1);
    json::Value a = json::Value::object();
    if (state.selection) {
      a["shape"] = "plateau";
      a["start_beat"] = state.selection->first;
      a["end_beat"] = state.selection->second;
    } else {
      double b = std::floor(
          tempo_map_sample_to_beat(shown.map, static_cast<double>(playhead.value_or(0))));
      a["shape"] = "raise";
      a["start_beat"] = b;
      a["end_beat"] = b + 1;
    }
    a["delta_bpm"] = change;
    push_tempo_command(calls, "tempo.shape", std::move(a), shown.source);
  }
}

}  // namespace

// Painting comes before the input handlers, so a selection, scale or gesture they change is drawn
// in the next frame. The control row is the exception, as it handles its clicks while being drawn.
void draw_tempo_pane(Ui& ui, TempoPaneState& state, const Rect& pane,
                     std::optional<std::int64_t> playhead, const ProjectState& project,
                     const TimeToX& m, const TempoStyle& st, std::vector<CommandCall>& calls) {
  const ShownTempo& shown = shown_tempo(state, project);
  // Needs shown first, because the file row takes height from the curve only when there is a file
  // tempo.
  state.areas = tempo_pane_areas(pane, state.metrics, shown.file_tempo.has_value());
  const InputState& in = ui.context().input();
  state.pointer = in.pointer;
  state.fine = in.modifiers.alt;
  // Fitted only when empty, so the scale stays put while the tempo is edited and after the user
  // has moved it.
  if (!state.bpm_range) {
    state.bpm_range = fit_bpm_range(shown.map, state.metrics.fit_margin, state.metrics.minimum_span,
                                    project.tempo_edit_limits.max_bpm);
  }
  const TimeSignatureMap& sigs = project.document.time_signatures;
  Painter p = ui.painter().with_clip(pane);
  const TempoPaneAreas& ar = state.areas;
  std::pair<double, double> range = *state.bpm_range;

  p.rect_filled(pane, 0, st[0]);
  {
    Ui row = ui.child(ar.control, "tempo_control_row", Layout::left_to_right(Align::Center));
    tempo_commands_row(row, state, playhead, project, shown, calls);
  }
  // Beats per bar come from the first signature alone, with 4 when there is none. The minimum of 1
  // keeps the fmod below from dividing by zero.
  std::uint32_t bpb =
      sigs.changes.empty() ? 4 : std::max<std::uint32_t>(sigs.changes[0].numerator, 1);
  draw_bpm_axis(p, ar.axis, range, state.metrics, st);
  // Beat lines take their colours from the style words.
  {
    double first = std::floor(tempo_map_sample_to_beat(shown.map, m.first));
    double last = std::ceil(tempo_map_sample_to_beat(shown.map, m.first + m.across));
    if (std::isfinite(first) && std::isfinite(last) && last >= first) {
      double spacing = std::max(std::fabs(beat_x(shown, m, 1) - beat_x(shown, m, 0)), 0.01F);
      // Beats 3 pixels apart give k = 3, so a line is drawn for beats divisible by 3. The spacing
      // is that of beats 0 to 1, and the next line raises k so that a very long view does not draw
      // an unbounded number of lines.
      double k = spacing >= 8 ? 1 : std::ceil(8 / spacing);
      k = std::max({k, std::floor((last - first) / 2000), 1.0});
      BeatToSample to_sample(shown.map);
      // Starting at a multiple of k keeps the same beats marked while scrolling. The beats rise
      // steadily, which suits the forward steps of BeatToSample.
      for (double b = std::ceil(first / k) * k; b <= last; b += k) {
        float x = m.x(to_sample(b));
        // Only a zero remainder is tested, so the negative results fmod gives for beats before 0
        // do no harm.
        double r = std::fmod(b, static_cast<double>(bpb));
        bool down = r == 0;
        p.line({x, ar.curve.min.y}, {x, ar.curve.max.y}, {1, down ? st[5] : st[4]});
      }
    }
  }
  p.rect_filled(ar.range, 0, st[19]);
  if (state.selection) {
    float x0 = std::max(beat_x(shown, m, state.selection->first), ar.range.min.x);
    float x1 = std::min(beat_x(shown, m, state.selection->second), ar.curve.max.x);
    if (x1 > x0) {
      p.rect_filled({{x0, ar.range.min.y}, {x1, ar.curve.max.y}}, 0, st[17]);
    }
  }
  draw_pieces(p, ar.curve, range, shown.map, m, st[6]);
  if (auto* g = std::get_if<TempoCurveDrag>(&state.gesture); g && state.pointer) {
    if (std::optional<TempoShape> shape = shape_of(g->kind)) {
      double change = shape_change(*g, *state.pointer, state.fine, state);
      if (std::fabs(change) > 1e-9) {
        auto [b0, b1] = shape_range(*g, state);
        // The shape is applied to a copy, since shown is the cached tempo and must stay unchanged
        // until the command has run. Assigning to the scratch map can reuse its storage from frame
        // to frame.
        TempoMap& copy = scratch().preview;
        copy = shown.map;
        // When the shape cannot be applied within the edit limits, no preview is drawn.
        if (tempo_map_apply_shape(copy, *shape, b0, b1, change, project.tempo_edit_limits)) {
          draw_pieces(p, ar.curve, range, copy, m, rgb(255, 190, 90));
        }
      }
    }
  }
  // Fills the bars that draw_bar_row reads now and bar_row_input searches for nearby lines
  // afterwards.
  visible_bar_lines(sigs, shown.map, m, 8, scratch().bars);
  draw_bar_row(p, ar.bar, scratch().bars, sigs, st);
  if (shown.file_tempo) {
    p.rect_filled(ar.file_row, 0, st[19]);
    const std::vector<TempoRegion>& regions = shown.file_tempo->regions;
    float mid = (ar.file_row.min.y + ar.file_row.max.y) / 2;
    float half = (state.metrics.file_tempo_row_height - 2) / 2;
    // Markers stand between regions, so the start of the first region gets none.
    for (std::size_t i = 1; regions.size() >= 2 && i < regions.size(); ++i) {
      float x = m.x(regions[i].start + shown.offset);
      p.rect({{x - 3, mid - half}, {x + 3, mid + half}}, CornerRadii::same(1), rgb(0, 0, 0));
    }
  }
  if (playhead) {
    float x = m.x(static_cast<double>(*playhead));
    p.line({x, ar.curve.min.y}, {x, ar.curve.max.y}, {1.5F, st[13]});
  }

  axis_input(ui, state);
  bar_row_input(ui, state, shown, project, m, calls);
  range_input(ui, state, shown, m);
  curve_input(ui, state, shown, project, playhead, m, calls);
  file_row_input(ui, state, shown, m, calls);
  key_input(ui, state, shown, project, playhead, calls);
}

}  // namespace nv::ui
