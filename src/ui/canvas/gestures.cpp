/*
 * Turns mouse clicks, drags and double clicks on the note canvas into commands appended to a list;
 * the project is only read here. Each press is tested against the blob rects recorded at the last
 * paint, and the active tool decides what the gesture means. A drag runs from begin_canvas_drag
 * through drag_canvas to end_canvas_drag, which share CanvasState::gesture. Note edits are issued
 * once, at the release, while scrolling issues commands during the drag. Drag edits address the
 * current selection, so a press on an unselected note first issues a selection command.
 */
#include "ui/canvas/gestures.hpp"

#include <algorithm>
#include <cmath>

#include "commands/families/time/cmd_time.hpp"
#include "commands/runtime/project_state.hpp"

namespace nv::ui {

namespace {

bool ctrl_held(Modifiers m) {
  // Either key counts, so Command works like Ctrl.
  return m.ctrl || m.command;
}

json::Value select_args(std::string_view select) {
  json::Value a = json::Value::object();
  a["select"] = std::string(select);
  return a;
}

std::string one_id(std::uint64_t id) {
  return "ids:" + std::to_string(id);
}

bool in_selection(const ProjectState& project, std::uint64_t id) {
  const auto& s = project.document.selection;
  return std::find(s.begin(), s.end(), id) != s.end();
}

// A note or a potential note with its source.
struct FoundNote {
  const Note* note = nullptr;
  std::uint32_t source = 0;
};

std::optional<FoundNote> find_any_note(const Document& doc, std::uint64_t id) {
  if (auto f = find_note_with_source(doc, id)) return FoundNote{f->note, f->source};
  return std::nullopt;
}

bool is_potential(const Document& doc, std::uint64_t id) {
  for (const auto& s : doc.sources) {
    for (const auto& n : s.potential_notes) {
      if (n.id == id) return true;
    }
  }
  return false;
}

// Without a grid position the input comes back unchanged, which lets the move code below run the
// same arithmetic with or without a grid.
double snap_or_keep(const ProjectState& project, double position) {
  auto s = cmd_time::snap_to_time_grid(project, position, std::nullopt);
  return s ? *s : position;
}

// Decides the axis of a note drag once; later changes of direction do not alter it. The distance
// is measured diagonally: 3 points across and 4 down is 5, which passes a limit of 4 and locks
// vertical. An exact tie locks horizontal.
void lock_axis(CanvasGesture& g, Vec2 pos, float distance) {
  if (g.kind != GestureKind::note_drag || g.axis != DragAxis::undecided) return;
  float dx = pos.x - g.press.x;
  float dy = pos.y - g.press.y;
  if (std::sqrt(dx * dx + dy * dy) >= distance) {
    g.axis = std::fabs(dx) < std::fabs(dy) ? DragAxis::vertical : DragAxis::horizontal;
  }
}

}  // namespace

std::optional<BlobHitResult> hit_blob(Vec2 p, std::span<const BlobHit> hits, float e) {
  // Hits are stored in paint order, so walking backwards finds the topmost of overlapping blobs
  // first.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    const Rect& r = it->rect;
    // The 2-point margin makes thin blobs easier to hit. A pointer inside the margin but left of
    // the rect gives a negative distance below and so still counts as the start edge.
    if (r.min.x - 2 <= p.x && p.x <= r.max.x + 2 && r.min.y - 2 <= p.y && p.y <= r.max.y + 2) {
      float w = r.width();
      DragZone zone = DragZone::body;
      // Edges exist only on blobs wider than three edge zones, which leaves more than one zone of
      // body between them. With a zone of 5, a blob 15 points wide is all body, and one 16 points
      // wide has both edges and 6 points of body.
      if (p.x - r.min.x < e && w > 3 * e) {
        zone = DragZone::start_edge;
      } else if (r.max.x - p.x < e && w > 3 * e) {
        zone = DragZone::end_edge;
      }
      return BlobHitResult{it->note, zone};
    }
  }
  return std::nullopt;
}

// Builds the list form of a selector: 3 and 7 give "ids:3,7", and an empty span gives a bare
// "ids:".
std::string join_ids(std::span<const std::uint64_t> ids) {
  std::string s = "ids:";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) s += ',';
    s += std::to_string(ids[i]);
  }
  return s;
}

// Picks the notes for a shift click. If either note is gone, the result is the clicked one alone;
// if they belong to different sources, just the two. Otherwise it is each note of the source whose
// edited start lies between the two starts, both included. Click order does not matter, and ids
// come out in the order the source stores them, not sorted by time.
std::vector<std::uint64_t> note_range_ids(const ProjectState& project, std::uint64_t anchor,
                                          std::uint64_t clicked) {
  const Document& doc = project.document;
  auto a = find_note_with_source(doc, anchor);
  auto c = find_note_with_source(doc, clicked);
  if (!a || !c) return {clicked};
  if (a->source != c->source) return {anchor, clicked};
  std::int64_t sa = note_edited_span(*a->note).start;
  std::int64_t sc = note_edited_span(*c->note).start;
  std::int64_t from = std::min(sa, sc), to = std::max(sa, sc);
  std::vector<std::uint64_t> out;
  if (const Source* src = find_source(doc, a->source)) {
    for (const auto& n : src->notes) {
      std::int64_t s = note_edited_span(n).start;
      if (from <= s && s <= to) out.push_back(n.id);
    }
  }
  return out;
}

void click_canvas(Vec2 pos, const ProjectState& project, Modifiers mods, CanvasState& state,
                  CommandList& out) {
  auto hit = hit_blob(pos, state.blob_hits, state.tuning.edge_zone);
  if (project.view.tool == Tool::separation_type) {
    // With this tool a click elsewhere, even on empty canvas, does nothing and leaves the
    // selection as it is.
    if (hit && hit->zone == DragZone::start_edge) {
      out.push_back({"note.set_separation_type", select_args(one_id(hit->note))});
    }
    return;
  }
  if (!hit) {
    out.push_back({"selection.clear", json::Value::object()});
    return;
  }
  const std::uint64_t id = hit->note;
  // Dereferences the anchor, so callers check that it is set first. The range replaces the
  // selection but keeps the anchor, so a further shift click spans from the same note again.
  auto range = [&] {
    auto ids = note_range_ids(project, *state.anchor, id);
    out.push_back({"selection.set", select_args(join_ids(ids))});
  };
  const bool shift = mods.shift;
  if (ctrl_held(mods)) {
    // Removal comes before the range test, so Ctrl+Shift on a selected note deselects it rather
    // than selecting a range. The anchor stays where it was.
    if (in_selection(project, id)) {
      out.push_back({"selection.remove", select_args(one_id(id))});
    } else if (shift && state.anchor && *state.anchor != id) {
      range();
    } else {
      state.anchor = id;
      out.push_back({"selection.add", select_args(one_id(id))});
    }
    return;
  }
  if (shift) {
    if (state.anchor && *state.anchor != id) {
      range();
    } else {
      state.anchor = id;
      out.push_back({"selection.add", select_args(one_id(id))});
    }
    return;
  }
  state.anchor = id;
  out.push_back({"selection.set", select_args(one_id(id))});
}

// Classifies the press and stores what later steps need. The scroll tool is tested before the
// blobs, so it scrolls even when the press lands on a note. A press that hits no blob starts a
// lasso.
void begin_canvas_drag(Vec2 pos, const ProjectState& project, Modifiers mods, CanvasState& state,
                       CommandList& out) {
  CanvasGesture& g = state.gesture;
  g.painted.clear();
  g.press = pos;
  g.axis = DragAxis::undecided;
  g.zone = DragZone::body;
  if (project.view.tool == Tool::scroll) {
    g.kind = GestureKind::scroll_drag;
    // Kept from the press because the view changes while the drag runs; drag_canvas computes its
    // target from these values.
    g.view_start = project.view.start;
    g.pitch_low = project.view.pitch_low;
    return;
  }
  auto hit = hit_blob(pos, state.blob_hits, state.tuning.edge_zone);
  if (!hit) {
    g.kind = GestureKind::lasso;
    return;
  }
  if (mods.shift && project.view.tool == Tool::main) {
    g.kind = GestureKind::paint_select;
    g.painted.push_back(hit->note);
    return;
  }
  // A press on a selected note leaves the selection alone, so a group can be dragged by any of its
  // members. For an unselected note this command must come before the edit at the release, which
  // acts on "selected".
  if (!in_selection(project, hit->note)) {
    out.push_back({mods.shift ? "selection.add" : "selection.set", select_args(one_id(hit->note))});
  }
  g.kind = GestureKind::note_drag;
  g.zone = hit->zone;
  g.note = hit->note;
}

void drag_canvas(std::optional<Vec2> pos, const CanvasMapping& m, const ProjectState& project,
                 CanvasState& state, CommandList& out) {
  CanvasGesture& g = state.gesture;
  // Without a pointer position the gesture stays as it is and can continue on a later frame.
  if (!pos) return;
  lock_axis(g, *pos, state.tuning.axis_lock);
  if (g.kind == GestureKind::paint_select) {
    auto hit = hit_blob(*pos, state.blob_hits, state.tuning.edge_zone);
    if (!hit) return;
    auto& l = g.painted;
    // Going back to the previous note takes the last one off: after A, B, C, returning to B leaves
    // A, B. Any other note already in the list is ignored, so no id appears twice.
    if (l.size() >= 2 && l[l.size() - 2] == hit->note) {
      l.pop_back();
    } else if (std::find(l.begin(), l.end(), hit->note) == l.end()) {
      l.push_back(hit->note);
    }
  } else if (g.kind == GestureKind::scroll_drag) {
    double dx = pos->x - g.press.x;
    double dy = pos->y - g.press.y;
    json::Value a = json::Value::object();
    // The command takes a relative step, but the target is computed from the press, so steps do
    // not add up errors. With a start of 1000 at the press, 10 samples per point and 20 points to
    // the right, the target is 800; if the view is already at 900, the step is -100.
    a["samples"] = g.view_start - dx * m.samples_per_point() - project.view.start;
    a["cents"] = dy * m.pitch_range / (static_cast<double>(m.max_y) - m.min_y) + g.pitch_low -
                 project.view.pitch_low;
    out.push_back({"view.scroll", std::move(a)});
  }
}

// Issues the commands of a finished gesture. Scrolling has already sent its steps from
// drag_canvas, so its release adds nothing.
void end_canvas_drag(Vec2 release, const CanvasMapping& m, const ProjectState& project,
                     Modifiers mods, CanvasState& state, CommandList& out) {
  CanvasGesture& g = state.gesture;
  switch (g.kind) {
    case GestureKind::lasso: {
      // A press coordinate that is NaN is replaced by the release, which makes the lasso
      // zero-sized on that axis.
      float px = std::isnan(g.press.x) ? release.x : g.press.x;
      float py = std::isnan(g.press.y) ? release.y : g.press.y;
      json::Value a = json::Value::object();
      a["start"] = m.time(std::min(px, release.x));
      a["end"] = m.time(std::max(px, release.x));
      // The larger y is lower on screen and therefore the lower pitch, hence max for the low bound
      // and min for the high one.
      a["pitch_low"] = m.pitch(std::max(py, release.y));
      a["pitch_high"] = m.pitch(std::min(py, release.y));
      a["add"] = mods.shift || ctrl_held(mods);
      out.push_back({"selection.lasso", std::move(a)});
      break;
    }
    case GestureKind::paint_select:
      out.push_back({"selection.add", select_args(join_ids(g.painted))});
      break;
    case GestureKind::note_drag:
      // A release that travelled past the lock distance in its last frame
      // still decides the axis.
      lock_axis(g, release, state.tuning.axis_lock);
      commit_note_drag(g.press, release, g.zone, g.axis, g.note, m, project, mods, state, out);
      break;
    case GestureKind::scroll_drag:
    case GestureKind::none:
      break;
  }
}

// Converts a screen x to a position in the note's unedited source span. The fraction across the
// edited span is applied linearly to the source span: with source 1000 to 2000, edited 1000 to
// 3000 and no offset, a pointer at 2000 is halfway and gives 1500. The fraction is clamped, so a
// pointer outside the note yields its start or its end, and the end itself is a possible result.
std::int64_t note_position_at(const ProjectState& project, const Note& note, std::uint32_t source,
                              float x, const CanvasMapping& m) {
  EditedSpan es = note_edited_span(note);
  const double o = static_cast<double>(source_timeline_offset(project.document, source));
  // Edited spans shorter than two samples count as one long, so the division below never sees zero
  // or a negative length.
  const double len = es.end - es.start < 2 ? 1.0 : static_cast<double>(es.end - es.start);
  double u = (m.time(x) - o - static_cast<double>(es.start)) / len;
  u = std::isnan(u) ? 0.0 : std::clamp(u, 0.0, 1.0);
  const double r = static_cast<double>(note.span.end - note.span.start) * u;
  return note.span.start + round_saturating(r);
}

// Returns the x of the nearest marker of this note within the radius, or x unchanged. Onset
// markers do not attract the pointer. A marker exactly at the radius counts, and of two equally
// near ones the earlier in the list wins.
float snap_start_point(std::span<const StartMarker> markers, std::uint64_t note, float x,
                       bool no_snap, float radius) {
  if (no_snap) return x;
  std::optional<float> best;
  float best_d = 0;
  for (const auto& mk : markers) {
    if (mk.note != note || mk.kind == StartMarkerKind::onset) continue;
    float d = std::fabs(mk.x - x);
    if (d <= radius && (!best || d < best_d)) {
      best = mk.x;
      best_d = d;
    }
  }
  return best.value_or(x);
}

std::optional<CommandCall> time_handle_call(std::uint64_t note, float x, const CanvasMapping& m,
                                            const ProjectState& project, std::int64_t samples) {
  auto f = find_note_with_source(project.document, note);
  if (!f) return std::nullopt;
  json::Value a = json::Value::object();
  a["note"] = note;
  a["position"] = note_position_at(project, *f->note, f->source, x, m);
  a["samples"] = samples;
  return CommandCall{"note.add_time_handle", std::move(a)};
}

std::optional<CommandCall> starting_point_call(const CanvasState& state, std::uint64_t note,
                                               float x, const CanvasMapping& m,
                                               const ProjectState& project, Modifiers mods) {
  auto f = find_note_with_source(project.document, note);
  if (!f) return std::nullopt;
  float sx = snap_start_point(state.start_markers, note, x, mods.alt, state.overlay.snap_radius);
  // note_position_at can return the span end, which is one past the last sample, so the result is
  // held to end - 1.
  std::int64_t pos =
      std::min(f->note->span.end - 1, note_position_at(project, *f->note, f->source, sx, m));
  json::Value a = json::Value::object();
  a["note"] = note;
  a["position"] = pos;
  return CommandCall{"assign.set_starting_point", std::move(a)};
}

// Translates a finished drag into the active tool's command. Horizontal travel becomes samples and
// vertical travel becomes cents or a parameter step, with upward counted as positive. While the
// axis is undecided, the tools that test it issue nothing; edge stretches and the parameter tools
// use the travel whatever the axis.
void commit_note_drag(Vec2 press, Vec2 release, DragZone zone, DragAxis axis, std::uint64_t note,
                      const CanvasMapping& m, const ProjectState& project, Modifiers mods,
                      const CanvasState& state, CommandList& out) {
  const double dx = static_cast<double>(release.x) - press.x;
  const double dy = static_cast<double>(release.y) - press.y;
  const double samples = dx * m.samples_per_point();
  const double up = -dy;
  const double cents = up * m.pitch_range / (static_cast<double>(m.max_y) - m.min_y);
  const Tool tool = project.view.tool;
  const GestureTuning& tune = state.tuning;
  // Must come before the tool switch, otherwise an edge drag with these two tools would move or
  // repitch the note.
  if ((tool == Tool::main || tool == Tool::time) && zone != DragZone::body) {
    json::Value a = select_args("selected");
    a["edge"] = zone == DragZone::start_edge ? "start" : "end";
    a["samples"] = round_saturating(samples);
    out.push_back({"note.stretch", std::move(a)});
    return;
  }
  auto move = [&] {
    double mv = samples;
    auto f = find_note_with_source(project.document, note);
    if (!mods.alt && f) {
      double s = static_cast<double>(source_timeline_offset(project.document, f->source)) +
                 static_cast<double>(note_edited_onset(*f->note));
      double g0 = snap_or_keep(project, s);
      double g1 = snap_or_keep(project, s + samples);
      // The onset's distance from the grid is kept through the move. If 1100 snaps to 1000 and the
      // drop point 2050 snaps to 2000, the offset is 100 and the move is 2000 + 100 - 1100 = 1000
      // samples. A distance under one sample counts as on the grid. When nothing snaps, the offset
      // is 0 and the move equals the raw travel.
      double off = std::fabs(s - g0) >= 1.0 ? s - g0 : 0.0;
      mv = g1 + off - s;
    }
    json::Value a = select_args("selected");
    a["samples"] = round_saturating(mv);
    out.push_back({"note.move", std::move(a)});
  };
  auto pitch = [&] {
    json::Value a = select_args("selected");
    // Alt or disabled pitch snapping gives whole cents; otherwise travel is rounded to whole
    // semitones, so 260 cents becomes 3.
    if (mods.alt || project.document.prefs.pitch_snap == PitchSnap::none) {
      a["offset_cents"] = static_cast<double>(round_saturating(cents));
    } else {
      a["semitones"] = static_cast<double>(round_saturating(cents / 100.0));
    }
    out.push_back({"note.set_pitch", std::move(a)});
  };
  const float upf = static_cast<float>(up);
  // Shared by the parameter tools. With relative set, the command is told to treat the number as a
  // step and not as the new value.
  auto value = [&](const char* name, const char* key, float v, bool relative) {
    json::Value a = select_args("selected");
    a[key] = static_cast<double>(v);
    if (relative) a["relative"] = true;
    out.push_back({name, std::move(a)});
  };
  switch (tool) {
    case Tool::main:
      if (axis == DragAxis::horizontal) move();
      if (axis == DragAxis::vertical) pitch();
      return;
    case Tool::pitch:
      if (axis == DragAxis::vertical) pitch();
      return;
    case Tool::time:
      if (axis == DragAxis::horizontal) move();
      return;
    case Tool::time_handle:
      if (axis == DragAxis::horizontal) {
        // The handle is placed where the drag began, and the travel becomes its shift.
        if (auto c = time_handle_call(note, press.x, m, project, round_saturating(samples))) {
          out.push_back(std::move(*c));
        }
      }
      return;
    case Tool::pitch_modulation:
      value("note.set_pitch_curve_scale", "modulation_pct", upf * tune.unit_factor, true);
      return;
    case Tool::pitch_drift:
      value("note.set_pitch_curve_scale", "drift_pct", upf * tune.unit_factor, true);
      return;
    case Tool::formant:
      value("note.set_formant", "value", upf * tune.formant_factor, true);
      return;
    case Tool::amplitude:
      // At the default 0.2 dB per point, dragging 30 points up asks for 6 dB more.
      value("note.set_gain", "value", upf * tune.amplitude_factor, true);
      return;
    case Tool::sibilant_balance:
      value("note.set_sibilant_balance", "value", upf * tune.unit_factor, true);
      return;
    case Tool::attack_speed:
      // Unlike the other parameter tools this sends an absolute value, so it is clamped here and
      // the relative flag is left out.
      value("note.set_attack_speed", "value", std::clamp(upf * tune.unit_factor, -100.0f, 100.0f),
            false);
      return;
    case Tool::fade: {
      auto f = find_note_with_source(project.document, note);
      if (!f) {
        out.push_back({"view.get", json::Value::object()});
        return;
      }
      const Note& n = *f->note;
      const std::int64_t start = n.span.start, end = n.span.end;
      const double d = end - start < 2 ? 1.0 : static_cast<double>(end - start);
      const std::int64_t at_press = note_position_at(project, n, f->source, press.x, m);
      const std::int64_t at_release = note_position_at(project, n, f->source, release.x, m);
      json::Value fade = json::Value::object();
      fade["curve"] = 0.0;
      json::Value a = select_args("selected");
      // The press chooses which fade is edited and the release sets its length as a fraction of
      // the note. For a span of 1000 to 2000, pressing at 1200 and releasing at 1300 gives a
      // fade-in of 0.3; pressing at 1700 and releasing at 1600 gives a fade-out of 0.4.
      if (at_press < start + (end - start) / 2) {
        fade["length"] =
            static_cast<double>(static_cast<float>(std::clamp((at_release - start) / d, 0.0, 1.0)));
        a["fade_in"] = std::move(fade);
      } else {
        fade["length"] =
            static_cast<double>(static_cast<float>(std::clamp((end - at_release) / d, 0.0, 1.0)));
        a["fade_out"] = std::move(fade);
      }
      out.push_back({"note.fade", std::move(a)});
      return;
    }
    case Tool::zoom: {
      json::Value a = json::Value::object();
      // Dragging 200 points right doubles the factor to 2, and 150 points left reaches the lower
      // limit of 0.25. For pitch, dragging up is the direction that raises the factor.
      a["time_factor"] = std::clamp(1.0 + dx / 200.0, 0.25, 4.0);
      a["pitch_factor"] = std::clamp(1.0 - dy / 200.0, 0.25, 4.0);
      out.push_back({"view.zoom", std::move(a)});
      return;
    }
    case Tool::starting_point:
      if (project.document.assignment_mode) {
        // Uses the release, not the press, so the point lands where the pointer was let go.
        if (auto c = starting_point_call(state, note, release.x, m, project, mods)) {
          out.push_back(std::move(*c));
        }
      }
      return;
    default:
      return;
  }
}

// Acts on the note under the pointer alone, whatever is selected. For the pitch curve, formant,
// sibilant and attack tools it sends 0 without the relative flag, which resets what a drag with
// the same tool changes.
void double_click_tool(Vec2 pos, const CanvasMapping& m, const ProjectState& project,
                       Modifiers mods, const CanvasState& state, CommandList& out) {
  auto hit = hit_blob(pos, state.blob_hits, state.tuning.edge_zone);
  if (!hit) return;
  const std::uint64_t id = hit->note;
  const Document& doc = project.document;
  auto sel = [&] { return select_args(one_id(id)); };
  switch (project.view.tool) {
    case Tool::main:
    case Tool::pitch: {
      auto a = sel();
      a["keep_offset"] = mods.alt;
      out.push_back({"note.quantize_pitch", std::move(a)});
      return;
    }
    case Tool::pitch_modulation: {
      auto a = sel();
      a["modulation_pct"] = 0;
      out.push_back({"note.set_pitch_curve_scale", std::move(a)});
      return;
    }
    case Tool::pitch_drift: {
      auto a = sel();
      a["drift_pct"] = 0;
      out.push_back({"note.set_pitch_curve_scale", std::move(a)});
      return;
    }
    case Tool::formant:
    case Tool::sibilant_balance:
    case Tool::attack_speed: {
      auto a = sel();
      a["value"] = 0;
      const char* name = project.view.tool == Tool::formant            ? "note.set_formant"
                         : project.view.tool == Tool::sibilant_balance ? "note.set_sibilant_balance"
                                                                       : "note.set_attack_speed";
      out.push_back({name, std::move(a)});
      return;
    }
    case Tool::amplitude:
      out.push_back({"note.mute", sel()});
      return;
    case Tool::fade: {
      auto a = sel();
      a["discard"] = true;
      out.push_back({"note.fade", std::move(a)});
      return;
    }
    case Tool::time:
      out.push_back({"note.quantize_time", sel()});
      return;
    case Tool::time_handle:
      // A shift of 0 adds the handle without moving it.
      if (auto c = time_handle_call(id, pos.x, m, project, 0)) out.push_back(std::move(*c));
      return;
    case Tool::note_separation: {
      auto f = find_any_note(doc, id);
      if (!f) return;
      json::Value a = json::Value::object();
      a["note"] = id;
      a["position"] = note_position_at(project, *f->note, f->source, pos.x, m);
      out.push_back({"note.separate", std::move(a)});
      return;
    }
    case Tool::activation: {
      json::Value a = json::Value::object();
      // A potential note is passed under its own key and can only be switched on here; other notes
      // are toggled.
      if (is_potential(doc, id)) {
        a["potential"] = id;
        a["active"] = true;
      } else {
        bool current = false;
        if (const Note* n = find_note(doc, id)) {
          // An explicit activation edit takes precedence over the note's kind; the kind counts
          // only while no such edit exists.
          current = n->edits.assignment.activated ? *n->edits.assignment.activated
                                                  : n->kind == NoteKind::active;
        }
        a["select"] = one_id(id);
        a["active"] = !current;
      }
      out.push_back({"assign.activate", std::move(a)});
      return;
    }
    case Tool::starting_point: {
      const Note* n = find_note(doc, id);
      if (n == nullptr) return;
      // A note that already has a starting point gets a null position instead of a new one, so
      // double clicking alternates between setting and clearing.
      if (n->edits.assignment.starting_point) {
        json::Value a = json::Value::object();
        a["note"] = id;
        a["position"] = nullptr;
        out.push_back({"assign.set_starting_point", std::move(a)});
        return;
      }
      if (auto c = starting_point_call(state, id, pos.x, m, project, mods)) {
        out.push_back(std::move(*c));
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace nv::ui
