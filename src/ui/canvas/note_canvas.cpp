/*
 * Draws the note canvas and turns pointer input into commands, once per frame. Painting runs
 * first, back to front, and leaves this frame's blob rects and start markers in CanvasState, where
 * the input part then hit-tests them. Clicks, drags and double clicks go to the gesture functions,
 * which append to the command list; the project itself is only read. A drag lives in state.gesture
 * across frames, so the overlays show the gesture as the previous frame left it. Pitch drags may
 * also queue start, pitch and stop events for an audible preview.
 */
#include "ui/canvas/note_canvas.hpp"

#include <algorithm>
#include <cmath>

#include "commands/runtime/project_state.hpp"
#include "ui/canvas/assignment.hpp"
#include "ui/canvas/blobs.hpp"
#include "ui/canvas/grid.hpp"
#include "ui/toolkit/context.hpp"

namespace nv::ui {

namespace {

bool ctrl_held(Modifiers m) {
  return m.ctrl || m.command;
}

// Runs before paint_blobs is handed blob_hits, so it tests the rects of the previous frame. The
// search goes backwards to find the topmost blob, and that blob alone decides: if its note is gone
// or no clip uses its source, there is no hovered track. When several tracks use the source, the
// first one wins.
std::optional<std::uint32_t> hovered_track(const CanvasState& state, const ProjectState& project,
                                           std::optional<Vec2> pointer) {
  if (!project.view.highlight_track_affiliation || !pointer) return std::nullopt;
  for (auto it = state.blob_hits.rbegin(); it != state.blob_hits.rend(); ++it) {
    if (!it->rect.expand(2).contains(*pointer)) continue;
    auto f = find_note_with_source(project.document, it->note);
    if (!f) return std::nullopt;
    for (const auto& t : project.document.tracks) {
      for (const auto& c : t.clips) {
        if (c.source == f->source) return t.id;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Plain vertical wheel scrolls pitch, Shift or a horizontal wheel scrolls time, and Ctrl or
// Command zooms. When scrolling with both components set, only the horizontal one is used.
void wheel(const CanvasMapping& m, Vec2 d, Modifiers mods, CommandList& out) {
  if (d.x == 0 && d.y == 0) return;
  const double amount = d.y != 0 ? d.y : d.x;
  json::Value a = json::Value::object();
  if (!ctrl_held(mods)) {
    if (d.x == 0 && !mods.shift) {
      // Scaled by the canvas height, so the content follows the wheel: 50 points on a 500 point
      // canvas showing 2400 cents scroll by 240.
      a["cents"] = m.pitch_range * amount / (static_cast<double>(m.max_y) - m.min_y);
    } else {
      a["samples"] = m.samples_per_point() * -static_cast<double>(d.x != 0 ? d.x : d.y);
    }
    out.push_back({"view.scroll", std::move(a)});
    return;
  }
  // A delta of 20 gives 1.1. The clamp limits one frame to halving or doubling and keeps large
  // negative deltas from producing a zero or negative factor.
  a[mods.shift ? "pitch_factor" : "time_factor"] = std::clamp(amount / 200.0 + 1.0, 0.5, 2.0);
  out.push_back({"view.zoom", std::move(a)});
}

// Pitch offset of the drag, relative to the note and not an absolute pitch. Screen y grows
// downwards, hence the minus: 30 points up on a 600 point canvas showing 2400 cents are 120 cents,
// snapped to 100, or left at 120 with Alt held or snapping off.
double preview_cents(const CanvasMapping& m, const CanvasGesture& g, Vec2 pos, Modifiers mods,
                     const ProjectState& project) {
  double cents = m.pitch_range * -(static_cast<double>(pos.y) - g.press.y) /
                 (static_cast<double>(m.max_y) - m.min_y);
  if (!mods.alt && project.document.prefs.pitch_snap != PitchSnap::none) {
    return std::round(cents / 100.0) * 100.0;
  }
  return std::round(cents);
}

}  // namespace

void draw_note_canvas(Ui& ui, CanvasState& state, const ProjectState& project, CommandList& out) {
  // 1. The whole rect, its painter and the frame's mapping.
  const Rect rect = ui.available_rect();
  Response r = ui.allocate(rect.size(), Sense::click_and_drag());
  const Painter p = ui.painter().with_clip(r.rect);
  const CanvasMapping m = CanvasMapping::make(r.rect, project.view);
  state.canvas_rect = r.rect;
  const Document& doc = project.document;
  const CanvasPalette& pal = state.palette;
  const InputState& in = ui.context().input();
  const Modifiers mods = in.modifiers;
  const Tool tool = project.view.tool;

  // 2-5. Background, pitch rows, grid, replace ranges.
  p.rect_filled(r.rect, 0, doc.assignment_mode ? pal[1] : pal[0]);
  if (!(project.view.spread_unison && doc.tracks.size() >= 2)) {
    draw_pitch_background(p, m, project, pal);
  }
  // The override applies to the grid only; chord bands stay on the document's tempo.
  const TempoMap& tempo = state.view_tempo_map ? *state.view_tempo_map : doc.tempo;
  draw_time_grid(p, m, project, tempo, pal, state.scratch.grid);
  for (const auto& src : doc.sources) {
    // Replace ranges count samples from the start of their source, so the source's offset places
    // them on the timeline.
    const double offset = static_cast<double>(source_timeline_offset(doc, src.id));
    for (const auto& span : src.replace_ranges) {
      float x0 = std::max(m.x(offset + static_cast<double>(span.start)), m.min_x);
      float x1 = std::min(m.x(offset + static_cast<double>(span.end)), m.max_x);
      p.rect_filled({{x0, m.min_y}, {x1, m.max_y}}, 0, pal[14]);
    }
  }

  // 6. Drag offset and hovered track.
  const CanvasGesture& g = state.gesture;
  BlobFrame frame;
  frame.playhead = state.playhead;
  frame.lane_spacing = state.lane_spacing;
  // The project stays unchanged during the drag, so the blobs are only painted with an offset.
  // Nothing moves until the axis is decided, and then only along that axis.
  if (g.kind == GestureKind::note_drag && g.zone == DragZone::body &&
      g.axis != DragAxis::undecided && r.interact_pointer_pos &&
      (tool == Tool::main || tool == Tool::pitch || tool == Tool::time)) {
    if (g.axis == DragAxis::horizontal) {
      frame.dx = r.interact_pointer_pos->x - g.press.x;
    } else {
      frame.dy = r.interact_pointer_pos->y - g.press.y;
    }
  }
  const std::optional<Vec2> hover = r.hovered ? in.pointer : std::nullopt;
  state.hovered_track = hovered_track(state, project, in.pointer);
  frame.hovered_track = state.hovered_track;

  // 7. Blobs.
  paint_blobs(p, m, project, pal, frame, state.scratch, state.blob_hits, state.track_blobs);

  // 8-9. Assignment overlay.
  state.start_markers.clear();
  state.activation_labels.clear();
  state.start_point_line.reset();
  if (doc.assignment_mode) {
    collect_start_markers(project, m, state.start_markers);
    draw_start_markers(p, m, state.start_markers, state.overlay, pal, state.blob_hits);
    if (tool == Tool::activation) {
      std::optional<std::uint64_t> target;
      if (hover) {
        if (auto h = hit_blob(*hover, state.blob_hits, state.tuning.edge_zone)) target = h->note;
      }
      if (!target) {
        // With no note under the pointer, the first selected id that still exists in the document
        // is used.
        for (auto id : doc.selection) {
          if (find_note(doc, id) != nullptr) {
            target = id;
            break;
          }
        }
      }
      if (target) {
        state.activation_labels =
            draw_activation_overlay(p, m, project, *target, state.overlay, pal);
      }
    } else if (tool == Tool::starting_point && g.kind == GestureKind::note_drag &&
               r.interact_pointer_pos) {
      // Alt turns the snapping off.
      float x = snap_start_point(state.start_markers, g.note, r.interact_pointer_pos->x, mods.alt,
                                 state.overlay.snap_radius);
      p.line({x, m.min_y}, {x, m.max_y}, Stroke{2.0f, pal[21]});
      state.start_point_line = x;
    }
  }

  // 10. Gesture overlays.
  if (g.kind == GestureKind::paint_select) {
    for (const auto& h : state.blob_hits) {
      if (std::find(g.painted.begin(), g.painted.end(), h.note) != g.painted.end()) {
        p.rect(h.rect.expand(2), CornerRadii::same(2), Color::transparent(), Stroke{2.0f, pal[9]},
               StrokeKind::Middle);
      }
    }
  } else if (g.kind == GestureKind::lasso && r.interact_pointer_pos) {
    Vec2 a = g.press, b = *r.interact_pointer_pos;
    // Sorting the corners lets the lasso be dragged in any direction.
    Rect lasso{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    p.rect(lasso, CornerRadii{}, pal[17], Stroke{1.0f, pal[9]}, StrokeKind::Inside);
  }

  // 11. Playhead.
  if (state.playhead) {
    float x = m.x(static_cast<double>(*state.playhead));
    p.line({x, m.min_y}, {x, m.max_y}, Stroke{1.5f, pal[13]});
  }

  // 12. Input.
  if (r.hovered) wheel(m, in.wheel, mods, out);
  // The press that began the gesture: the drag threshold of the toolkit
  // lies between it and the position at which the drag is reported.
  const std::optional<Vec2> press = r.press_origin ? r.press_origin : r.interact_pointer_pos;
  if (r.double_clicked && r.button == PointerButton::Primary) {
    state.swallow_click = true;
    if (press) {
      bool on_blob = hit_blob(*press, state.blob_hits, state.tuning.edge_zone).has_value();
      auto track_hit = [&]() -> const TrackBlob* {
        for (auto it = state.track_blobs.rbegin(); it != state.track_blobs.rend(); ++it) {
          if (it->rect.expand(2).contains(*press)) return &*it;
        }
        return nullptr;
      }();
      // A track blob counts only where no note blob is hit; empty canvas goes to the tool's action
      // as well.
      if (on_blob || track_hit == nullptr) {
        double_click_tool(*press, m, project, mods, state, out);
      } else {
        json::Value a = json::Value::object();
        a["track"] = track_hit->track;
        a["add"] = ctrl_held(mods);
        out.push_back({"track.edit", std::move(a)});
      }
    }
    return;
  }
  if (r.clicked) {
    // Set by a double click, the flag drops the next click reported, unless a drag starts first.
    if (state.swallow_click) {
      state.swallow_click = false;
    } else if (press) {
      click_canvas(*press, project, mods, state, out);
    }
  }
  if (r.drag_started && press) {
    state.swallow_click = false;
    begin_canvas_drag(*press, project, mods, state, out);
    // g refers to state.gesture, so it already shows what begin_canvas_drag decided.
    if (g.kind == GestureKind::note_drag && g.zone == DragZone::body &&
        (tool == Tool::main || tool == Tool::pitch) && doc.prefs.monitor_when_editing) {
      state.preview_active = true;
      // Forgetting the last pitch makes the first value of this drag count as a change.
      state.preview_pitch.reset();
      state.preview_queue.push_back({DragPreviewEvent::Kind::start, g.note, 0});
    }
  }
  // Runs on the starting frame too, so the movement that crossed the threshold is not lost.
  // drag_canvas goes first because the preview below needs the axis it settles.
  if (r.dragged || r.drag_started) {
    drag_canvas(r.interact_pointer_pos, m, project, state, out);
    if (state.preview_active && r.interact_pointer_pos && g.kind == GestureKind::note_drag &&
        g.axis == DragAxis::vertical) {
      double c = preview_cents(m, g, *r.interact_pointer_pos, mods, project);
      // Queues changes only; with snapping on, that is one event for each new semitone step.
      if (!state.preview_pitch || *state.preview_pitch != c) {
        state.preview_pitch = c;
        state.preview_queue.push_back({DragPreviewEvent::Kind::pitch, g.note, c});
      }
    }
  }
  if (r.drag_stopped) {
    // Clearing the flag pairs each start event with a single stop.
    if (state.preview_active) {
      state.preview_active = false;
      state.preview_queue.push_back({DragPreviewEvent::Kind::stop, 0, 0});
    }
    std::optional<Vec2> at = r.interact_pointer_pos ? r.interact_pointer_pos : in.pointer;
    // Must come before the reset below, as it finishes the gesture still held in state. Without
    // any known position no command is issued, but the gesture ends all the same.
    if (at) end_canvas_drag(*at, m, project, mods, state, out);
    state.gesture.kind = GestureKind::none;
    state.gesture.painted.clear();
  }
}

}  // namespace nv::ui
