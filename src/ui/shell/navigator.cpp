/*
 * Paints the overview strip and turns pointer input on it into scroll commands. One NavigatorMap,
 * built from the view, the document's end and the strip, places the bars and the view box, and
 * navigator_scroll inverts the same mapping for the pointer. The bars can be kept in a cache
 * supplied by the caller, while the view box is worked out on every draw.
 */
#include "ui/shell/navigator.hpp"

#include <algorithm>
#include <cmath>

#include "model/document/document.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/widgets/paint.hpp"

namespace nv::ui {

NavigatorMap navigator_map(const ProjectState& project, const Rect& strip) {
  const double s = project.view.start, length = project.view.length;
  const double end = static_cast<double>(document_end_sample(project.document));
  NavigatorMap m;
  m.origin = std::min(s, 0.0);
  // A view from -1000 with length 5000 over a document ending at 10000 gives origin -1000 and span
  // 11000. The 1.0 keeps the span positive for an empty project, as x() divides by it.
  m.span = std::max({s + length, end, 1.0}) - m.origin;
  m.left = strip.left();
  m.width = strip.width();
  return m;
}

std::optional<double> navigator_scroll(const ProjectState& project, const Rect& strip, float px) {
  const NavigatorMap m = navigator_map(project, strip);
  const double width = std::max(static_cast<double>(strip.width()), 1.0);
  // On a strip 1000 points wide with origin 0 and span 100000, a pointer 300 points in means
  // sample 30000; a view of length 20000 then starts at 20000. The start is not clamped, so near
  // the left end it can be negative.
  const double start =
      m.origin + m.span * static_cast<double>(px - strip.left()) / width - project.view.length / 2;
  const double delta = start - project.view.start;
  // Written as a negation so that a NaN delta also gives none.
  if (!(std::abs(delta) > 1.0)) return std::nullopt;
  return delta;
}

namespace {

// The note bars of the strip. A long project puts many notes on each point
// of the strip: bars that overlap are painted as one, as long as it stays
// within two points (a bar is at least one wide) or keeps one height, with
// the tallest height of the bars it stands for. The picture stays the same
// to a point or two while the shapes drop from one per note to about one
// per two points.
void note_bars(const ProjectState& project, const Rect& strip, const NavigatorMap& m,
               std::vector<Rect>& out) {
  out.clear();
  const float c = (strip.top() + strip.bottom()) / 2;
  // The bar being built up: its left and right ends and half its height.
  struct Run {
    float x0 = 0, x1 = 0, h = 0;
    bool open = false;
  } run;
  auto flush = [&] {
    if (run.open) out.push_back(Rect{{run.x0, c - run.h}, {run.x1, c + run.h}});
    run.open = false;
  };
  for (const Source& source : project.document.sources) {
    const double o = static_cast<double>(source_timeline_offset(project.document, source.id));
    for (const Note& note : source.notes) {
      const bool active = note.edits.assignment.activated ? *note.edits.assignment.activated
                                                          : note.kind == NoteKind::active;
      if (!active) continue;
      const EditedSpan span = note_edited_span(note);
      const float x0 = m.x(static_cast<double>(span.start) + o);
      float x1 = m.x(static_cast<double>(span.end) + o);
      // Gives short notes a width of one point; the negated test also replaces a NaN end.
      if (!(x1 >= x0 + 1)) x1 = x0 + 1;
      // Half the bar's height: 4 at 0 dB, 6.5 from +6 dB up and 1.5 from -6 dB down.
      float h = std::clamp(note.edits.gain_db / 6.0F, -1.0F, 1.0F) * 2.5F + 4.0F;
      if (!(h >= 1.5F)) h = 1.5F;
      // A note left of the run's start begins a new bar, as happens when the next source starts
      // earlier. Example: a run 10 to 11 takes in a taller bar 10.5 to 11.5, being 1.5 wide in
      // all, but not then one of another height reaching 12.6.
      if (run.open && x0 >= run.x0 && x0 <= run.x1 &&
          (h == run.h || std::max(run.x1, x1) - run.x0 <= 2.0F)) {
        run.x1 = std::max(run.x1, x1);
        run.h = std::max(run.h, h);
        continue;
      }
      flush();
      run = {x0, x1, h, true};
    }
  }
  // The last run has no following note to close it.
  flush();
}

}  // namespace

void draw_navigator(Ui& ui, const Rect& strip, const ProjectState& project,
                    const EditorPalette& palette, CommandList& commands, NavigatorCache* cache) {
  const Response r = ui.interact(strip, ui.id().with("navigator"), Sense::click_and_drag());
  ui.describe(r, AccessRole::Slider, "Navigator");
  const Painter& p = ui.painter();
  const NavigatorMap m = navigator_map(project, strip);
  p.line({strip.left(), strip.top() + 0.5F}, {strip.right(), strip.top() + 0.5F},
         Stroke{1, palette[EditorPalette::ink].gamma_multiply(0.06F)});

  const Color bar = palette[EditorPalette::text_faint].gamma_multiply(0.45F);
  if (cache) {
    // The view belongs to the key because it can stretch the mapping beyond the document. The
    // palette does not, since only rectangles are cached and the colour is applied when painting.
    if (!cache->valid || cache->document != &project.document ||
        cache->log_size != project.command_log.size() ||
        cache->undo_serial != newest_undo_serial(project) || !(cache->strip == strip) ||
        cache->start != project.view.start || cache->length != project.view.length) {
      note_bars(project, strip, m, cache->bars);
      cache->document = &project.document;
      cache->log_size = project.command_log.size();
      cache->undo_serial = newest_undo_serial(project);
      cache->strip = strip;
      cache->start = project.view.start;
      cache->length = project.view.length;
      cache->valid = true;
    }
    for (const Rect& b : cache->bars) p.rect_filled(b, 2, bar);
  } else {
    std::vector<Rect> bars;
    note_bars(project, strip, m, bars);
    for (const Rect& b : bars) p.rect_filled(b, 2, bar);
  }

  const double s = project.view.start, length = project.view.length;
  float X0 = m.x(s), X1 = m.x(s + length);
  // NaN is handled apart because std::max and std::min give no dependable result with it.
  X0 = std::isnan(X0) ? strip.left() : std::max(X0, strip.left());
  X1 = std::isnan(X1) ? strip.right() : std::min(X1, strip.right());
  if (X1 - X0 > 2) {
    const Rect box{{X0, strip.top() + 2}, {X1, strip.bottom() - 2}};
    paint_raised_panel(p, box, 4, palette[EditorPalette::surface_raised].gamma_multiply(0.35F),
                       palette, false);
    p.rect(box, CornerRadii::same(4), Color{},
           Stroke{1, palette[EditorPalette::focus_ring].gamma_multiply(0.6F)}, StrokeKind::Inside);
  }

  // The scroll is only queued, so the box painted above still shows the view before the move.
  if ((r.activated() || r.dragged) && r.interact_pointer_pos)
    if (auto delta = navigator_scroll(project, strip, r.interact_pointer_pos->x))
      commands.push_back(command_call("view.scroll", {{"samples", *delta}}));
}

}  // namespace nv::ui
