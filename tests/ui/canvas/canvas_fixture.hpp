#pragma once
// A small project for the canvas tests: one editable track with one clip of
// one source holding three notes, drawn on a 1000 x 500 canvas at the top
// left of the window. The view shows samples 0 to 100 000 (100 samples per
// point) and cents 6000 to 7000 (2 cents per point, 50 points a semitone).
//
//   note 1: source samples 10 000..30 000 at 6500 cents: x 100..300, centre y 250
//   note 2: 40 000..41 500 at 6800: x 400..415 (too narrow for edge zones), y 100
//   note 3: 50 000..70 000 at 6200: x 500..700, y 400

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "ui/canvas/note_canvas.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui::test {

inline const Rect canvas_rect{{0, 0}, {1000, 500}};

inline Note make_note(std::uint64_t id, std::int64_t s0, std::int64_t s1, float cents) {
  Note n;
  n.id = id;
  n.span = {s0, s1};
  n.analysed.centre_cents = cents;
  n.analysed.peak = 0.5f;
  return n;
}

// One editable track "Voice" with one clip of one 2-second source (48 kHz,
// detection frames of 480 samples) holding `notes`; the view shows samples
// 0 to 100 000 and cents 6000 to 7000.
inline ProjectState one_clip_project(std::vector<Note> notes) {
  ProjectState p = new_project_state(48000);
  Document& d = p.document;
  Source s;
  s.id = 1;
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = 96000;
  auto det = std::make_shared<DetectionData>();
  det->hop = 480;
  det->sample_rate = 48000;
  det->rms.assign(200, 0.5f);
  s.detection = det;
  s.notes = std::move(notes);
  std::uint64_t last_id = 0;
  for (const Note& n : s.notes) last_id = std::max(last_id, n.id);
  d.sources.push_back(s);
  Track t;
  t.id = 1;
  t.name = "Voice";
  t.clips.push_back(Clip{1, 0, 0, 96000});
  d.tracks.push_back(t);
  d.next_note_id = last_id + 1;
  p.view.start = 0;
  p.view.length = 100000;
  p.view.pitch_low = 6000;
  p.view.pitch_range = 1000;
  return p;
}

inline ProjectState canvas_project() {
  ProjectState p =
      one_clip_project({make_note(1, 10000, 30000, 6500), make_note(2, 40000, 41500, 6800),
                        make_note(3, 50000, 70000, 6200)});
  p.document.prefs.time_grid = TimeGridOff{};
  p.view.show_pitch_curve = false;
  return p;
}

inline CanvasMapping canvas_mapping(const ProjectState& p) {
  return CanvasMapping::make(canvas_rect, p.view);
}

// Runs a script through the canvas drawn at `canvas_rect`; returns the calls.
inline std::vector<CommandCall> run_canvas(Headless& h, CanvasState& state,
                                           const ProjectState& project, const Script& script) {
  std::vector<CommandCall> calls;
  h.run(script.frames(), [&](Ui& ui) {
    Ui area = ui.child(canvas_rect, "canvas", Layout::top_down());
    draw_note_canvas(area, state, project, calls);
  });
  return calls;
}

}  // namespace nv::ui::test
