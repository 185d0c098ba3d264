// Canvas frames on one core through the headless context (not recording):
// an empty canvas, a steady frame of 20 000 notes with 2 000 in view, a
// frame during a vertical drag of 200 selected notes and a frame of a
// Ctrl+wheel zoom. The load average of the machine is reported beside them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "ui/canvas/note_canvas.hpp"
#include "ui/toolkit/script.hpp"

namespace {

using namespace nv;
using namespace nv::ui;

// Times how long the note canvas takes to draw one frame of a synthetic project held in memory.
// Each benchmark draws at least one untimed frame first, which keeps first-frame work out of the
// figures. Gesture and hit state live on from frame to frame, while the commands a frame queues
// are collected but not run. The project therefore changes between frames only where a benchmark
// writes to it itself.
constexpr std::int64_t note_step = 1200;  // samples from one note's start to the next
constexpr std::int64_t note_length = 1000;
const Rect canvas{{0, 0}, {1600, 800}};

// Zero notes is valid: the source keeps its 48000 spare samples and a level curve of 101 values,
// while the note list and the selection stay empty.
ProjectState project(int notes) {
  ProjectState p = new_project_state(48000);
  Source s;
  s.id = 1;
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = note_step * notes + 48000;
  auto det = std::make_shared<DetectionData>();
  det->hop = 480;
  det->sample_rate = 48000;
  det->rms.resize(static_cast<std::size_t>(s.length / 480 + 1));
  for (std::size_t i = 0; i < det->rms.size(); ++i) det->rms[i] = 0.2f + 0.1f * (i % 7);
  s.detection = det;
  for (int i = 0; i < notes; ++i) {
    Note n;
    n.id = static_cast<std::uint64_t>(i + 1);
    n.span = {i * note_step, i * note_step + note_length};
    // 37 shares no factor with 1200, so the pitches run through all 1200 values from 6000 to 7199
    // before one repeats. They fit inside the view set below, 5900 to 7300.
    n.analysed.centre_cents = 6000.0f + static_cast<float>((i * 37) % 1200);
    n.analysed.peak = 0.5f;
    // Integer division gives 1000 / 480 + 1 = 3 frames, at samples 0, 480 and 960 of the note.
    n.analysed.curve.assign(note_length / 480 + 1, n.analysed.centre_cents + 10.0f);
    n.analysed.drift = n.analysed.curve;
    if (i % 5 == 0) n.separation_before = SeparationType::soft;
    s.notes.push_back(std::move(n));
  }
  p.document.sources.push_back(std::move(s));
  Track t;
  t.id = 1;
  t.clips.push_back(Clip{1, 0, 0, note_step * notes + 48000});
  p.document.tracks.push_back(t);
  // 2 000 notes in view, from the middle of the source.
  p.view.start = static_cast<double>(note_step) * (notes / 2);
  p.view.length = static_cast<double>(note_step) * 2000;
  p.view.pitch_low = 5900;
  p.view.pitch_range = 1400;
  // With 20000 notes this selects ids 10001 to 10200, the first ones in view, so a drag can start
  // on a note that is on screen.
  for (int i = notes / 2; i < notes / 2 + 200 && i < notes; ++i) {
    p.document.selection.push_back(static_cast<std::uint64_t>(i + 1));
  }
  return p;
}

// Gives 0 when the file is absent or unreadable, so a reported 0 does not have to mean an idle
// machine.
double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

struct Bench {
  Headless h{dark_palette(), false};
  CanvasState state;
  std::vector<CommandCall> calls;
  double time = 0;

  void frame(const ProjectState& p, std::vector<InputEvent> events = {}, Modifiers mods = {}) {
    FrameInput in;
    in.time = time;
    // Advances by a fixed 1/60 s however long the drawing took, so what depends on this time sees
    // the same steps on a slow machine.
    time += 1.0 / 60.0;
    in.modifiers = mods;
    in.events = std::move(events);
    calls.clear();
    h.frame(in, [&](Ui& ui) {
      Ui area = ui.child(canvas, "canvas", Layout::top_down());
      draw_note_canvas(area, state, p, calls);
    });
  }
};

InputEvent move_to(Vec2 p) {
  InputEvent e;
  e.kind = InputEvent::Kind::PointerMoved;
  e.pos = p;
  return e;
}

void finish(benchmark::State& st, const CanvasState& cs) {
  st.counters["blobs_in_view"] = static_cast<double>(cs.blob_hits.size());
  st.counters["load1"] = load_average();
}

void BM_EmptyCanvas(benchmark::State& st) {
  ProjectState p = project(0);
  Bench b;
  b.frame(p);
  for (auto _ : st) b.frame(p);
  finish(st, b.state);
}

void BM_SteadyFrame20k(benchmark::State& st) {
  ProjectState p = project(20000);
  Bench b;
  b.frame(p);
  for (auto _ : st) b.frame(p);
  finish(st, b.state);
}

void BM_DragFrame20k(benchmark::State& st) {
  ProjectState p = project(20000);
  Bench b;
  b.frame(p);
  // Press on the first selected note and drag it upwards past the lock.
  const BlobHit* hit = nullptr;
  for (const auto& h : b.state.blob_hits) {
    if (h.note == p.document.selection.front()) hit = &h;
  }
  // Copied out before the next frame, because the hit points into a list that later frames may
  // refill.
  Vec2 at = hit ? hit->rect.center() : Vec2{10, 400};
  InputEvent press;
  press.kind = InputEvent::Kind::PointerButton;
  press.pos = at;
  press.pressed = true;
  b.frame(p, {move_to(at)});
  b.frame(p, {press});
  b.frame(p, {move_to(at + Vec2{0, -20})});
  float dy = -20;
  for (auto _ : st) {
    // Runs from -20 down to -201 and jumps back to -20, so the pointer moves in every timed frame.
    // No release is sent, as that would end the drag.
    dy = dy < -200 ? -20 : dy - 1;
    b.frame(p, {move_to(at + Vec2{0, dy})});
  }
  st.counters["dragging"] = b.state.gesture.kind == GestureKind::note_drag ? 1 : 0;
  finish(st, b.state);
}

void BM_WheelZoomFrame20k(benchmark::State& st) {
  ProjectState p = project(20000);
  Bench b;
  b.frame(p, {move_to({800, 400})});
  // Kept apart so that the factor 1.1 does not compound: the view length alternates between
  // 2400000 and 2640000.
  const double length = p.view.length;
  bool in = false;
  for (auto _ : st) {
    InputEvent w;
    w.kind = InputEvent::Kind::Wheel;
    w.pos = {800, 400};
    w.wheel = {0, in ? -20.0f : 20.0f};
    w.modifiers = {true, false, false, false};
    // The zoom the previous frame queued has run: the view changes frame to frame.
    p.view.length = in ? length * 1.1 : length;
    in = !in;
    b.frame(p, {w}, w.modifiers);
  }
  st.counters["queued"] = static_cast<double>(b.calls.size());
  finish(st, b.state);
}

BENCHMARK(BM_EmptyCanvas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyFrame20k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragFrame20k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WheelZoomFrame20k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
