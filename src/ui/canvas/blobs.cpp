/*
 * Paints the notes of the document's clips as filled envelopes with outlines, pitch curves and
 * other marks, and reports where they landed. paint_blobs walks tracks, clips and notes, fills a
 * BlobRecord for each note in view and passes it to blob_shape, which appends triangles and
 * deferred shapes to the shared BlobScratch instead of painting. After the walk the mesh goes out
 * in one call and the shapes follow in the order they were added, so lines lie above all fills.
 * The info text comes last, since it reads the collected hits.
 */
#include "ui/canvas/blobs.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "commands/families/time/cmd_time.hpp"
#include "commands/runtime/project_state.hpp"
#include "math/signal.hpp"
#include "model/document/detection_data.hpp"
#include "model/music/note_name.hpp"
#include "model/music/pitch_naming.hpp"

namespace nv::ui {

namespace {

// Packed as 0xRRGGBB; track_colour wraps its index with a literal 6, which must match the size
// here.
constexpr std::uint32_t track_rgb[6] = {0x4a90e2, 0xe69138, 0x9b6ade, 0x34b2a0, 0xdbc448, 0xd25aaa};

// Moves each channel halfway to white, so 100 becomes 177, and makes the result opaque whatever
// the alpha was.
Color lighten(Color c) {
  auto l = [](std::uint8_t v) { return static_cast<std::uint8_t>(v + (255 - v) / 2); };
  return {l(c.r), l(c.g), l(c.b), 255};
}

// An explicit edit, on or off, overrides what the note's kind says.
bool note_activated(const Note& n) {
  if (n.edits.assignment.activated) return *n.edits.assignment.activated;
  return n.kind == NoteKind::active;
}

// Stores an offset and a count rather than a pointer, because s.points may reallocate as later
// shapes are added. For the same reason pts must not point into s.points itself.
void add_path(BlobScratch& s, std::span<const Vec2> pts, Stroke stroke, bool closed) {
  BlobScratch::Deferred d;
  d.kind = closed ? BlobScratch::Deferred::Kind::closed_path : BlobScratch::Deferred::Kind::path;
  d.first = static_cast<std::uint32_t>(s.points.size());
  d.count = static_cast<std::uint32_t>(pts.size());
  d.stroke = stroke;
  s.points.insert(s.points.end(), pts.begin(), pts.end());
  s.shapes.push_back(d);
}

// Goes through add_path for the point storage, then relabels the shape so that it is painted as a
// single line from its two points.
void add_line(BlobScratch& s, Vec2 a, Vec2 b, Stroke stroke) {
  Vec2 pts[2] = {a, b};
  add_path(s, pts, stroke, false);
  s.shapes.back().kind = BlobScratch::Deferred::Kind::line;
}

void add_rect_outline(BlobScratch& s, const Rect& r, Stroke stroke) {
  BlobScratch::Deferred d;
  d.kind = BlobScratch::Deferred::Kind::rect;
  d.rect = r;
  d.radius = 2;
  d.stroke = stroke;
  s.shapes.push_back(d);
}

// Ends the current run of curve points. A run of one point has no line to draw and is dropped, but
// the buffer is emptied in either case so the next run starts fresh.
void flush_polyline(BlobScratch& s, Color colour) {
  if (s.pending.size() >= 2) {
    add_path(s, s.pending, Stroke{colour.is_transparent() ? 0.0f : 1.25f, colour}, false);
  }
  s.pending.clear();
}

// The envelope points [first, last] of a blob starting at x0 with segments
// `seg` wide that lie within the canvas plus a margin.
std::pair<int, int> visible_range(const CanvasMapping& m, float x0, float seg, int n) {
  // For a canvas from 0 to 800, x0 = -4000, seg = 2 and n = 5000, the range is 1991 to 2409. The
  // values stay doubles until they are clamped, so a huge zoom cannot overflow the int.
  constexpr float margin = 16.0f;
  if (!(seg > 0)) return {0, n};
  double first = std::floor((static_cast<double>(m.min_x) - margin - x0) / seg) - 1;
  double last = std::ceil((static_cast<double>(m.max_x) + margin - x0) / seg) + 1;
  int i0 = static_cast<int>(std::clamp(first, 0.0, static_cast<double>(n)));
  int i1 = static_cast<int>(std::clamp(last, 0.0, static_cast<double>(n)));
  // A blob wholly outside the margin still yields one segment, so the caller always has two
  // envelope points to work with.
  if (i1 <= i0) i1 = std::min(i0 + 1, n), i0 = std::max(i1 - 1, 0);
  return {i0, i1};
}

// Picks the frame that contains the sample, without interpolation. Positions outside the data use
// the first or last frame, and the negated test also sends NaN to frame 0 before the cast.
float level_at(const DetectionData* det, double sample) {
  if (det == nullptr || det->rms.empty() || det->hop == 0) return 0.0f;
  double f = std::floor(sample / det->hop);
  auto last = static_cast<double>(det->rms.size() - 1);
  if (!(f >= 0)) f = 0;
  if (f > last) f = last;
  return det->rms[static_cast<std::size_t>(f)];
}

}  // namespace

Color track_colour(std::size_t index, bool editable) {
  std::uint32_t rgb = track_rgb[index % 6];
  Color c{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
          static_cast<std::uint8_t>(rgb), 255};
  // A track that is not editable gets every channel at 0.45 of its value, rounded, and the alpha
  // likewise: 0.45 of 255 is 115.
  if (editable) return c;
  auto f = [](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(v * 0.45 + 0.5), 0.0, 255.0));
  };
  return {f(c.r), f(c.g), f(c.b), 115};
}

// Answers the blob's rectangle and centre height, or nothing when it is too narrow to draw, in
// which case the scratch is left untouched. rec.note must be set and rec.max_peak must be above
// zero.
std::optional<std::pair<Rect, float>> blob_shape(BlobScratch& s, const CanvasMapping& m,
                                                 const ViewState& view, const BlobRecord& rec,
                                                 const CanvasPalette& pal) {
  const Note& note = *rec.note;
  EditedSpan es = note_edited_span(note);
  const double s0 = static_cast<double>(note.span.start);
  const double s1 = static_cast<double>(note.span.end);
  double o = 1.0;
  // With tails hidden, o is the share of the note before its tail: a span of 0 to 1000 with the
  // tail at 800 gives 0.8, and the blob ends at 80% of its edited width. A tail outside the span
  // changes nothing, and at least 5% stays visible.
  if (!view.show_tails && note.analysed.tail && s0 < static_cast<double>(*note.analysed.tail) &&
      static_cast<double>(*note.analysed.tail) < s1) {
    o = std::clamp((static_cast<double>(*note.analysed.tail) - s0) / (s1 - s0), 0.05, 1.0);
  }
  const float x0 = m.x(static_cast<double>(rec.shift + es.start)) + rec.dx;
  const float x1 =
      x0 + static_cast<float>((m.x(static_cast<double>(rec.shift + es.end)) + rec.dx - x0) * o);
  const float width = x1 - x0;
  // Written as a negation so that a NaN width is rejected too.
  if (!(width >= 0.5f)) return std::nullopt;
  const float cy =
      m.y(static_cast<double>(note.analysed.centre_cents + note.edits.pitch_offset_cents)) + rec.dy;
  // Half the blob's full height: the envelope extends this far both above and below cy.
  const float hv = std::clamp(
      static_cast<float>(m.semitone_height()) * view.blob_height_pct / 100.0f * pal.blob_height,
      1.5f, 60.0f);
  // An inactive note is only an outline, slightly taller than the half height suggests at 0.6 each
  // way, and skips the envelope, curve and marks.
  if (rec.inactive) {
    Rect r{{x0, cy - 0.6f * hv}, {x1, cy + 0.6f * hv}};
    add_rect_outline(s, r, Stroke{1.0f, rec.colour});
    return std::pair{r, cy};
  }
  const bool activated = note_activated(note);
  Color f;
  // The order is the precedence: an unavailable source hides muting, and muting hides the note's
  // kind and activation.
  if (rec.offline) {
    f = pal[12];
  } else if (note.edits.muted) {
    f = Color::transparent();
  } else if (note.kind == NoteKind::silent) {
    f = rec.colour.gamma_multiply(0.15f);
  } else if (activated) {
    f = rec.playing ? lighten(rec.colour) : rec.colour;
  } else {
    f = pal[11];
  }
  // Envelope and body mesh.
  const int n = std::max(static_cast<int>(std::ceil(width / 2.0f)), 2);
  const float peak = rec.max_peak;
  // Gain scales the blob only within limits: 0 dB leaves it as it is, while +6 dB, nearly 2, is
  // held at 1.6.
  const float g = std::clamp(db_to_gain(note.edits.gain_db), 0.3f, 1.6f);
  const Color top_c = f.gamma_multiply(pal.top_shade);
  const Color bottom_c = f.gamma_multiply(pal.bottom_shade);
  s.top.clear();
  s.bottom.clear();
  // All blobs share one mesh, so this blob's indices must start from the vertices already there.
  const auto base = static_cast<std::uint32_t>(s.vertices.size());
  // Only the points on screen (and one segment plus a margin beyond each
  // side) are made: the geometry in view is the same, and a note zoomed to
  // far wider than the canvas costs what the canvas shows, not its width.
  const float seg = width / static_cast<float>(n);
  const auto [i0, i1] = visible_range(m, x0, seg, n);
  for (int i = i0; i <= i1; ++i) {
    // The position within the whole source span, so a hidden tail leaves the levels and fades
    // before it where they were.
    double fraction = static_cast<double>(i) / n * o;
    float level = level_at(rec.detection, s0 + (s1 - s0) * fraction);
    // The square root lifts quiet passages and the constant keeps silence visible: a level at a
    // quarter of the peak gives 0.5 * 0.88 + 0.12 = 0.56.
    float e = std::sqrt(std::max(level / peak, 0.0f)) * 0.88f + 0.12f;
    // Fade lengths are shares of the note: with a length of 0.25, the point at 0.1 is drawn at 0.4
    // of its height. The floor of 0.01 prevents a division by zero.
    if (note.edits.fade_in) {
      e *= std::min(static_cast<float>(fraction) / std::max(note.edits.fade_in->length, 0.01f),
                    1.0f);
    }
    if (note.edits.fade_out) {
      e *= std::min(
          static_cast<float>(1.0 - fraction) / std::max(note.edits.fade_out->length, 0.01f), 1.0f);
    }
    const float h = e * g * hv;
    const float xi = x0 + static_cast<float>(i) * width / static_cast<float>(n);
    s.top.push_back({xi, cy - h});
    s.bottom.push_back({xi, cy + h});
    s.vertices.push_back({{xi, cy - h}, top_c});
    s.vertices.push_back({{xi, cy + h}, bottom_c});
    if (i < i1) {
      // Vertices alternate top and bottom, two per point. Counting from i0 matters because the
      // points before it were never added.
      std::uint32_t t = base + 2 * static_cast<std::uint32_t>(i - i0);
      s.indices.insert(s.indices.end(), {t, t + 1, t + 2, t + 1, t + 3, t + 2});
    }
  }
  // Outline: top left to right, bottom right to left.
  auto outline = [&]() -> std::span<const Vec2> {
    // The returned span views s.pending, so it must be used before that buffer changes; callers
    // clear it afterwards because the pitch curve uses the same buffer.
    s.pending.clear();
    s.pending.insert(s.pending.end(), s.top.begin(), s.top.end());
    s.pending.insert(s.pending.end(), s.bottom.rbegin(), s.bottom.rend());
    return s.pending;
  };
  // A selected muted note gets the selection outline below instead.
  if (note.edits.muted && !rec.selected) {
    add_path(s, outline(), Stroke{1.0f, rec.colour}, true);
    s.pending.clear();
  }
  if (!note.edits.muted && !rec.offline && activated) {
    Color c = lighten(f).gamma_multiply(0.9f);
    c.a = 230;
    add_path(s, s.top, Stroke{1.0f, c}, false);
  }
  if (rec.selected) {
    auto pts = outline();
    add_path(s, pts, Stroke{5.0f, pal[9].gamma_multiply(0.22f)}, true);
    add_path(s, pts, Stroke{1.5f, pal[9]}, true);
    s.pending.clear();
  }
  // Pitch curve.
  const auto& curve = note.analysed.curve;
  if (view.show_pitch_curve && !curve.empty()) {
    const std::size_t nc = curve.size();
    // About one curve point for every two points of width: 1000 values over 200 points use every
    // tenth.
    const auto step = std::max<std::size_t>(
        1, static_cast<std::size_t>(
               std::floor(static_cast<double>(nc) / std::max(width / 2.0f, 1.0f))));
    const auto& drift = note.analysed.drift;
    const auto& sc = note.edits.pitch_curve_scale;
    const double centre = note.analysed.centre_cents + note.edits.pitch_offset_cents;
    s.pending.clear();
    // Curve points far outside the canvas are left out, as the envelope's are.
    const double k_per_point = static_cast<double>(nc) / std::max(width, 1e-6f);
    const double k_lo = (static_cast<double>(m.min_x) - 16.0 - x0) * k_per_point;
    const double k_hi = (static_cast<double>(m.max_x) + 16.0 - x0) * k_per_point;
    std::size_t k_first = 0;
    if (k_lo > static_cast<double>(step)) {
      // Rounds down to a multiple of step and then goes one step back, so scrolling picks the same
      // curve points and the line enters from beyond the edge: k_lo = 57 with step 10 starts at
      // 40.
      k_first = static_cast<std::size_t>(std::min(k_lo, static_cast<double>(nc))) / step * step;
      k_first = k_first >= step ? k_first - step : 0;
    }
    for (std::size_t k = k_first; k < nc; k += step) {
      if (static_cast<double>(k) > k_hi + static_cast<double>(step)) break;
      float v = curve[k];
      // Where there is no drift value the whole curve value counts as drift, leaving no modulation
      // to scale.
      float d = k < drift.size() ? drift[k] : v;
      // A NaN splits the curve, so no line bridges the gap.
      if (std::isnan(v)) {
        flush_polyline(s, pal[6]);
        continue;
      }
      // Modulation is the curve's distance from its drift, and each part has its own scale: v = 30
      // and d = 10 with modulation at 50% and drift at 100% give 10 + 10 = 20 cents above the
      // centre.
      double c = centre + (static_cast<double>(v) - d) * sc.modulation_pct / 100.0 +
                 static_cast<double>(d) * sc.drift_pct / 100.0;
      s.pending.push_back(
          {x0 + static_cast<float>(k) / static_cast<float>(nc) * width, m.y(c) + rec.dy});
    }
    flush_polyline(s, pal[6]);
  }
  if (view.show_separations && note.separation_before != SeparationType::none) {
    add_line(s, {x0, cy - hv - 2}, {x0, cy + hv + 2},
             Stroke{note.separation_before == SeparationType::hard ? 2.0f : 1.0f, pal[7]});
  }
  if (view.show_sibilants) {
    // Edited ranges replace the analysed ones entirely, even when the edited list is empty.
    const auto& ranges = note.edits.assignment.sibilant_ranges
                             ? *note.edits.assignment.sibilant_ranges
                             : note.analysed.sibilants;
    for (const auto& r : ranges) {
      float xs = m.x(static_cast<double>(rec.shift + r.start)) + rec.dx;
      float xe = m.x(static_cast<double>(rec.shift + r.end)) + rec.dx;
      if (!(xe > xs)) continue;
      // Hatching starts at xs every 5 points; lines left of the canvas are skipped.
      float x = xs;
      // Skips whole steps of 5 so the hatching keeps its phase while scrolling: xs = -100, min_x =
      // 0 and hv = 20 start at -25.
      if (xs < m.min_x - hv - 5.0f) x = xs + 5.0f * std::floor((m.min_x - hv - 5.0f - xs) / 5.0f);
      const float x_end = std::min(xe, m.max_x + 5.0f);
      for (; x < x_end; x += 5.0f) {
        add_line(s, {x, cy + hv}, {std::min(x + hv, xe), cy - hv}, Stroke{1.0f, pal[8]});
      }
    }
  }
  return std::pair{Rect{{x0, cy - hv}, {x1, cy + hv}}, cy};
}

void paint_blobs(const Painter& p, const CanvasMapping& m, const ProjectState& project,
                 const CanvasPalette& pal, const BlobFrame& frame, BlobScratch& scratch,
                 std::vector<BlobHit>& hits, std::vector<TrackBlob>& track_blobs) {
  hits.clear();
  track_blobs.clear();
  scratch.clear();
  const Document& doc = project.document;
  const ViewState& view = project.view;
  // One peak for the whole document makes blob heights comparable between sources. Starting above
  // zero keeps the division in blob_shape valid when everything is silent.
  float max_peak = 1e-6f;
  for (const auto& src : doc.sources) {
    for (const auto& n : src.notes) {
      if (n.analysed.peak > max_peak) max_peak = n.analysed.peak;  // NaN compares false
    }
  }
  auto& sel = scratch.selection;
  // Sorted here because is_selected uses a binary search.
  sel.assign(doc.selection.begin(), doc.selection.end());
  std::sort(sel.begin(), sel.end());
  auto is_selected = [&](std::uint64_t id) {
    return std::binary_search(sel.begin(), sel.end(), id);
  };
  const bool lanes = view.spread_unison && doc.tracks.size() > 1;
  const double view_end = m.view_start + m.view_length;
  struct Ghost {
    Rect rect;
  };
  auto draw_note = [&](const Track& track, std::size_t, const Source& src, const Note& note,
                       BlobRecord rec, bool active, bool focused) {
    auto shape = blob_shape(scratch, m, view, rec, pal);
    if (!shape) return;
    // Active notes go to hits; notes in focus on a track that cannot be edited go to track_blobs;
    // the remaining ones are painted but reported nowhere.
    if (active) {
      if (view.show_intended_notes && !rec.inactive) {
        Rect g = shape->first;
        bool have = false;
        // The ghost is the blob's own rectangle moved to where the note would be in tune or, with
        // the time tool, on the grid. When the snap gives no position there is no ghost.
        if (view.tool == Tool::main || view.tool == Tool::pitch) {
          double pc = note.analysed.centre_cents + note.edits.pitch_offset_cents;
          float ty = m.y(named_semitone(doc.prefs.pitch_naming, pc, 0.0));
          g = g.translate({0, ty - shape->second});
          have = true;
        } else if (view.tool == Tool::time) {
          double on = static_cast<double>(rec.shift + note_edited_onset(note));
          auto snapped = cmd_time::snap_to_time_grid(project, on, std::nullopt);
          if (snapped) {
            g = g.translate({m.x(*snapped) - m.x(on), 0.0f});
            have = true;
          }
        }
        // A note already in its place would only get a second outline on top of its own.
        if (have && !(g == shape->first)) {
          BlobScratch::Deferred d;
          d.kind = BlobScratch::Deferred::Kind::rect;
          d.rect = g;
          d.radius = 2;
          d.stroke = Stroke{1.0f, pal[16]};
          scratch.shapes.push_back(d);
        }
      }
      hits.push_back({shape->first, note.id, shape->second});
    } else if (focused) {
      track_blobs.push_back({track.id, shape->first, note.id, shape->second});
    }
    (void)src;
  };
  for (std::size_t t = 0; t < doc.tracks.size(); ++t) {
    const Track& track = doc.tracks[t];
    // Lanes are centred around the true pitch: three tracks with a spacing of 10 are shifted by
    // -10, 0 and 10.
    const float lane =
        lanes ? (static_cast<float>(t) - static_cast<float>(doc.tracks.size() - 1) / 2.0f) *
                    frame.lane_spacing
              : 0.0f;
    for (const Clip& clip : track.clips) {
      const Source* src = find_source(doc, clip.source);
      if (src == nullptr || !src->detection) continue;
      bool focused = true;
      bool active = track.editable;
      if (view.clip_mode) {
        // With no source chosen, clip mode focuses every clip.
        focused = !view.clip_source || *view.clip_source == clip.source;
        active = focused && track.editable;
      }
      Color colour;
      if (frame.hovered_track && *frame.hovered_track != track.id) {
        colour = pal[18];
      } else if (view.clip_mode && !focused) {
        colour = pal[18];
      } else {
        colour = track_colour(t, track.editable);
      }
      if (view.show_clip_borders) {
        for (double edge :
             {static_cast<double>(clip.position),
              static_cast<double>(clip.position) + static_cast<double>(clip.length)}) {
          float x = m.x(edge);
          if (m.min_x <= x && x <= m.max_x) {
            // Added before the clip's notes, so their outlines are painted over the border.
            BlobScratch::Deferred d;
            d.kind = BlobScratch::Deferred::Kind::line;
            d.first = static_cast<std::uint32_t>(scratch.points.size());
            d.count = 2;
            d.stroke = Stroke{1.0f, pal[15]};
            scratch.points.push_back({x, m.min_y});
            scratch.points.push_back({x, m.max_y});
            scratch.shapes.push_back(d);
          }
        }
      }
      // Converts source samples to timeline samples: position 10000 and offset 2000 give 8000, so
      // source sample 2000 plays at 10000.
      const std::int64_t shift = clip.position - clip.offset;
      BlobRecord base;
      base.shift = shift;
      base.detection = src->detection.get();
      base.max_peak = max_peak;
      base.colour = colour;
      base.inactive = !active;
      base.offline = src->audio_unavailable;
      for (const Note& note : src->notes) {
        // Notes outside the view are dropped here, before any geometry is made for them.
        EditedSpan es = note_edited_span(note);
        if (!(static_cast<double>(shift + es.end) >= m.view_start &&
              static_cast<double>(shift + es.start) <= view_end)) {
          continue;
        }
        BlobRecord rec = base;
        rec.note = &note;
        // Only notes that can be edited show as selected, and only selected ones follow the drag
        // offsets; the lane shift applies to all of them.
        rec.selected = active && is_selected(note.id);
        rec.dx = rec.selected ? frame.dx : 0.0f;
        rec.dy = (rec.selected ? frame.dy : 0.0f) + lane;
        // The end is exclusive, so of two adjoining notes only the later one lights up at their
        // border.
        rec.playing = view.highlight_playback && frame.playhead &&
                      shift + es.start <= *frame.playhead && *frame.playhead < shift + es.end;
        draw_note(track, t, *src, note, rec, active, focused);
      }
      if (doc.assignment_mode) {
        for (const Note& note : src->potential_notes) {
          EditedSpan es = note_edited_span(note);
          if (!(static_cast<double>(shift + es.end) >= m.view_start &&
                static_cast<double>(shift + es.start) <= view_end)) {
            continue;
          }
          // Selection, playing and offsets keep the record's defaults here, since only the clip's
          // shared values are copied.
          BlobRecord rec = base;
          rec.note = &note;
          auto shape = blob_shape(scratch, m, view, rec, pal);
          if (shape && active) hits.push_back({shape->first, note.id, shape->second});
        }
      }
    }
  }
  if (!scratch.vertices.empty()) p.mesh(scratch.vertices, scratch.indices);
  for (const auto& d : scratch.shapes) {
    // Pointers into the points are formed only now, when the buffer has stopped growing.
    std::span<const Vec2> pts(scratch.points.data() + d.first, d.count);
    switch (d.kind) {
      case BlobScratch::Deferred::Kind::path:
        p.polyline(pts, d.stroke);
        break;
      case BlobScratch::Deferred::Kind::line:
        p.line(pts[0], pts[1], d.stroke);
        break;
      case BlobScratch::Deferred::Kind::closed_path:
        p.polygon(pts, Color::transparent(), d.stroke);
        break;
      case BlobScratch::Deferred::Kind::rect:
        p.rect(d.rect, CornerRadii::same(d.radius), Color::transparent(), d.stroke,
               StrokeKind::Outside);
        break;
    }
  }
  if (view.show_blob_info) {
    std::string text;
    for (const auto& h : hits) {
      if (!(h.rect.width() > 36.0f)) continue;
      const Note* note = find_note(doc, h.note);
      // A hit whose note cannot be found in the document gets no label.
      if (note == nullptr) continue;
      double pc = static_cast<double>(note->analysed.centre_cents + note->edits.pitch_offset_cents);
      // Uses floor naming whatever the document prefers: if a pitch of 6930 cents is named 6900,
      // the label shows note 69 and " +30".
      double named = named_semitone(PitchNaming::floor, pc, 0.0);
      text = note_name(round_saturating_i32(named / 100.0));
      auto cents = round_saturating(pc - named);
      // A negative number brings its own minus sign, so only the space is added.
      text += cents >= 0 ? " +" : " ";
      text += std::to_string(cents);
      p.text({h.rect.min.x + 2, h.rect.min.y - 2}, Align2::left_bottom(), text,
             FontId{10, FontFamily::Proportional}, pal[10]);
    }
  }
}

}  // namespace nv::ui
