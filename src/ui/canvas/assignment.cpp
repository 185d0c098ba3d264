/*
 * Turns note and detection data into overlay marks and paints them. Start markers are gathered
 * into a caller-owned list in canvas coordinates and painted from that list in a second step, so
 * they must be gathered again when the mapping or the notes change. Painting them also needs the
 * current blob hits, because a starting-point mark takes its height from its note's blob. The
 * activation overlay instead works out its candidates afresh at each draw and hands back a
 * rectangle for each line it painted. Nothing here changes the project.
 */
#include "ui/canvas/assignment.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"

namespace nv::ui {

void collect_start_markers(const ProjectState& project, const CanvasMapping& m,
                           std::vector<StartMarker>& out) {
  out.clear();
  const Document& doc = project.document;
  const float start_parenthesis = project.view.start_parenthesis;
  const float start_ball = project.view.start_ball;
  for (const auto& src : doc.sources) {
    if (!src.detection) continue;
    const double offset = static_cast<double>(source_timeline_offset(doc, src.id));
    for (const auto& note : src.notes) {
      if (note.kind == NoteKind::silent) continue;
      EditedSpan es = note_edited_span(note);
      const std::int64_t s0 = note.span.start, s1 = note.span.end;
      // Spans shorter than two samples divide by 1, so an empty note cannot divide by zero.
      const double d = s1 - s0 >= 2 ? static_cast<double>(s1 - s0) : 1.0;
      // Maps a source sample linearly from the note's span to its edited span, so marks follow a
      // moved or stretched note: with span 1000 to 2000 and edited span 3000 to 5000, sample 1500
      // lands at 4000 plus the source's offset.
      auto x_of = [&](std::int64_t p) {
        return m.x(offset + static_cast<double>(es.start) +
                   static_cast<double>(es.end - es.start) * static_cast<double>(p - s0) / d);
      };
      auto add = [&](std::int64_t p, StartMarkerKind k) {
        float x = x_of(p);
        if (m.min_x - 1 <= x && x <= m.max_x + 1) out.push_back({note.id, p, x, k});
      };
      // std::clamp requires a lower bound no greater than the upper one; the inner max guarantees
      // that even for a reversed span.
      add(std::clamp(note_onset(note), s0, std::max(s0, s1)), StartMarkerKind::onset);
      // A starting point set by an edit wins over the analysed one.
      std::optional<std::int64_t> sp = note.edits.assignment.starting_point
                                           ? note.edits.assignment.starting_point
                                           : note.analysed.start_point;
      // Skipped when it is not after the note's start.
      if (sp && s0 < *sp) add(*sp, StartMarkerKind::starting_point);
      for (auto [pos, strength] : onset_candidates(*src.detection, s0, s1)) {
        // Both settings count down from full strength: with start_parenthesis 0.6 and start_ball
        // 0.3, a peak of 0.4 is a candidate and one of 0.7 a strong candidate.
        if (strength >= 1.0f - start_parenthesis) {
          add(pos, strength >= 1.0f - start_ball ? StartMarkerKind::strong_candidate
                                                 : StartMarkerKind::candidate);
        }
      }
    }
  }
}

std::vector<std::pair<std::int64_t, float>> onset_candidates(const DetectionData& det,
                                                             std::int64_t s0, std::int64_t s1) {
  std::vector<std::pair<std::int64_t, float>> out;
  const auto& a = det.flux;
  float mx = 0;
  for (float v : a) {
    if (v > mx) mx = v;
  }
  // A curve without a positive value has no peaks, and returning here also keeps the divisions by
  // mx and hop valid.
  if (mx <= 0 || det.hop == 0 || a.size() < 2) return out;
  const std::int64_t hop = det.hop;
  // The loop reads both neighbours of frame i, so it starts at frame 1 or later and stops before
  // the last frame.
  std::int64_t first = s0 / hop < 1 ? 1 : s0 / hop + 1;
  std::int64_t last = std::min(static_cast<std::int64_t>(a.size()) - 1, s1 / hop);
  for (std::int64_t i = first; i < last; ++i) {
    auto u = static_cast<std::size_t>(i);
    std::int64_t pos = i * hop;
    // The uneven comparisons report a plateau once, at its last frame: 0.2, 0.8, 0.8, 0.3 gives
    // only the second 0.8.
    if (a[u] > 0 && a[u] >= a[u - 1] && a[u] > a[u + 1] && s0 <= pos && pos < s1) {
      out.emplace_back(pos, a[u] / mx);
    }
  }
  return out;
}

void draw_start_markers(const Painter& p, const CanvasMapping& m,
                        std::span<const StartMarker> markers, const AssignmentOverlaySettings& s,
                        const CanvasPalette& pal, std::span<const BlobHit> hits) {
  const float b = s.marker_half_width;
  const float top = m.min_y;
  for (const auto& mk : markers) {
    const float x = mk.x;
    switch (mk.kind) {
      case StartMarkerKind::starting_point: {
        auto it = std::find_if(hits.begin(), hits.end(),
                               [&](const BlobHit& h) { return h.note == mk.note; });
        // Without a blob on the canvas there is no height to draw at.
        if (it == hits.end()) break;
        const float cy = it->centre_y;
        p.line({x, cy - 10}, {x, cy + 10}, Stroke{1.5f, pal[21]});
        Vec2 tri[3] = {{x - b, cy - 16}, {x + b, cy - 16}, {x, cy - 10}};
        p.polygon(tri, pal[21]);
        break;
      }
      case StartMarkerKind::onset:
      case StartMarkerKind::strong_candidate: {
        p.line({x, top + 2 * b}, {x, m.max_y}, Stroke{1.0f, pal[21].gamma_multiply(0.5f)});
        Vec2 tri[3] = {{x - b, top}, {x + b, top}, {x, top + 1.6f * b}};
        p.polygon(tri, pal[21]);
        break;
      }
      case StartMarkerKind::candidate: {
        p.line({x, top + 2 * b}, {x, m.max_y}, Stroke{1.0f, pal[22]});
        Vec2 tri[3] = {{x - b, top}, {x + b, top}, {x, top + 1.6f * b}};
        p.polygon(tri, Color::transparent(), Stroke{1.0f, pal[22]});
        break;
      }
    }
  }
}

std::vector<ActivationCandidate> activation_candidates(const ProjectState& project,
                                                       std::uint64_t id,
                                                       const AssignmentOverlaySettings& s) {
  std::vector<ActivationCandidate> out;
  const Document& doc = project.document;
  auto f = find_note_with_source(doc, id);
  if (!f) return out;
  const Source* src = find_source(doc, f->source);
  if (src == nullptr) return out;
  // The note's sounding pitch in cents, with its pitch edit included.
  const double p =
      static_cast<double>(f->note->analysed.centre_cents) + f->note->edits.pitch_offset_cents;
  EditedSpan es = note_edited_span(*f->note);
  for (auto [num, den] : s.ratios) {
    ActivationCandidate c;
    c.numerator = num;
    c.denominator = den;
    // A ratio of 2/1 lies 1200 cents above the note and 1/2 lies 1200 below; a zero denominator
    // counts as 1.
    c.target = p + 1200.0 * std::log2(static_cast<double>(num) / std::max<std::uint32_t>(den, 1));
    // Takes the first match in list order, not the nearest in pitch.
    auto try_list = [&](const NoteList& list) {
      for (const auto& n : list) {
        if (n.id == id || n.kind != NoteKind::potential) continue;
        EditedSpan ns = note_edited_span(n);
        // Edited spans that merely touch do not overlap.
        if (!(ns.start < es.end && es.start < ns.end)) continue;
        double np = static_cast<double>(n.analysed.centre_cents) + n.edits.pitch_offset_cents;
        if (std::fabs(np - c.target) <= s.activation_tolerance) {
          c.found = true;
          c.note = n.id;
          return true;
        }
      }
      return false;
    };
    // The source's own notes go first; the separate potential list is searched only when they give
    // no match. The ratio is added either way, so the overlay can show an empty target too.
    if (!try_list(src->notes)) try_list(src->potential_notes);
    out.push_back(c);
  }
  return out;
}

std::vector<ActivationLabel> draw_activation_overlay(const Painter& p, const CanvasMapping& m,
                                                     const ProjectState& project, std::uint64_t id,
                                                     const AssignmentOverlaySettings& s,
                                                     const CanvasPalette& pal) {
  std::vector<ActivationLabel> out;
  auto f = find_note_with_source(project.document, id);
  if (!f) return out;
  EditedSpan es = note_edited_span(*f->note);
  const double offset = static_cast<double>(source_timeline_offset(project.document, f->source));
  const float x0 = m.x(offset + static_cast<double>(es.start));
  // Very short notes still get a line at least 8 points long.
  const float x1 = std::max(m.x(offset + static_cast<double>(es.end)), x0 + 8);
  for (const auto& c : activation_candidates(project, id, s)) {
    const float y = m.y(c.target);
    if (!(m.min_y <= y && y <= m.max_y)) continue;
    const Stroke st{c.found ? 2.0f : 1.0f, pal[20]};
    // Dashes of 4 points with gaps of 3, the last one cut at x1.
    for (float x = x0; x < x1; x += 7.0f) p.line({x, y}, {std::min(x + 4.0f, x1), y}, st);
    // 2/1 reads "x2" and 1/2 reads "/2".
    std::string label = c.denominator == 1 ? "x" + std::to_string(c.numerator)
                                           : "/" + std::to_string(c.denominator);
    p.text({x0 + 2, y - 2}, Align2::left_bottom(), label, FontId{10, FontFamily::Proportional},
           pal[20]);
    out.push_back({c.found, c.note, id, c.numerator, c.denominator, {{x0, y - 4}, {x1, y + 4}}});
  }
  return out;
}

}  // namespace nv::ui
