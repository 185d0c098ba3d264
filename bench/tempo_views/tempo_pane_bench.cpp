// Tempo pane frames on one core through the headless context (not
// recording): the pane of a one-point map, a steady frame of a 2 000-point
// map with every point in view, and a frame during a hill drag over a
// selection, whose preview reshapes a copy of the map each frame; then the
// same two frames with the key and chord strips above the canvas drawn too
// (500 chord spans and 50 keys, all in view). The load average of the
// machine is reported beside them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/tempo/harmony_strips.hpp"
#include "ui/tempo/tempo_pane.hpp"
#include "ui/toolkit/script.hpp"

namespace {

using namespace nv;
using namespace nv::ui;

const Rect pane{{0, 0}, {1600, 210}};

ProjectState project(int points) {
  ProjectState p = new_project_state(48000);
  TempoMap& m = p.document.tempo;
  m.points.clear();
  double sample = 0;
  for (int i = 0; i < points; ++i) {
    m.points.push_back({static_cast<double>(i), sample});
    double bpm = 110 + 20 * std::sin(i * 0.05);
    sample += 48000.0 * 60.0 / bpm;
  }
  if (m.points.empty()) m.points.push_back({});
  return p;
}

// 500 chords of four beats over the 2 000 beats, each with two
// alternatives, and 50 keys of forty beats.
ProjectState project_with_harmony() {
  ProjectState p = project(2000);
  for (int i = 0; i < 500; ++i) {
    Chord c{static_cast<std::uint8_t>(i % 12), static_cast<ChordQuality>(i % 15),
            i % 3 == 0 ? std::optional<std::uint8_t>((i + 4) % 12) : std::nullopt};
    p.document.chords.push_back(
        {4.0 * i, 4.0 * (i + 1), c, {Chord{static_cast<std::uint8_t>((i + 9) % 12)}, c}});
  }
  for (int i = 0; i < 50; ++i)
    p.document.keys.push_back(
        {40.0 * i, 40.0 * (i + 1), static_cast<std::uint8_t>(i % 12), static_cast<KeyMode>(i % 8)});
  return p;
}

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
  TempoPaneState state;
  std::vector<CommandCall> calls;
  TempoStyle style = tempo_style(true);
  TimeToX mapping;
  double time = 0;
  bool strips = false;
  HarmonyStripState strip_state;
  HarmonyStripColors strip_colors = harmony_strip_colors(true);

  explicit Bench(const ProjectState& p) {
    const TempoMap& m = p.document.tempo;
    mapping = {52, 1600, 0, std::max(m.points.back().sample, 480000.0)};
  }
  void frame(const ProjectState& p, std::vector<InputEvent> events = {}) {
    FrameInput in;
    in.time = time;
    time += 1.0 / 60.0;
    in.events = std::move(events);
    calls.clear();
    h.frame(in, [&](Ui& ui) {
      if (strips) {
        const StripTimeAxis axis{mapping, &p.document.tempo};
        draw_harmony_strips(strip_state, ui, Rect{{0, 220}, {1600, 264}}, axis, p, strip_colors,
                            calls);
      }
      draw_tempo_pane(ui, state, pane, 96000, p, mapping, style, calls);
    });
  }
};

InputEvent move_to(Vec2 p) {
  InputEvent e;
  e.kind = InputEvent::Kind::PointerMoved;
  e.pos = p;
  return e;
}

void BM_OnePointPane(benchmark::State& st) {
  ProjectState p = project(1);
  Bench b(p);
  b.frame(p);
  for (auto _ : st) b.frame(p);
  st.counters["load1"] = load_average();
}

void BM_SteadyPane2000(benchmark::State& st) {
  ProjectState p = project(2000);
  Bench b(p);
  b.frame(p);
  for (auto _ : st) b.frame(p);
  st.counters["load1"] = load_average();
}

void BM_SteadyPaneAndStrips(benchmark::State& st) {
  ProjectState p = project_with_harmony();
  Bench b(p);
  b.strips = true;
  b.strip_state.selection[chord_strip] = {3, 4, 5};
  b.frame(p);
  for (auto _ : st) b.frame(p);
  st.counters["load1"] = load_average();
}

void hill_drag(benchmark::State& st, const ProjectState& p, bool strips) {
  Bench b(p);
  b.strips = strips;
  b.state.selection = {{200, 1800}};
  b.frame(p);
  Vec2 at{800, 80};
  InputEvent press;
  press.kind = InputEvent::Kind::PointerButton;
  press.pos = at;
  press.pressed = true;
  b.frame(p, {move_to(at)});
  b.frame(p, {press});
  b.frame(p, {move_to(at + Vec2{0, -20})});
  float dy = -20;
  for (auto _ : st) {
    dy = dy < -60 ? -20 : dy - 1;
    b.frame(p, {move_to(at + Vec2{0, dy})});
  }
  st.counters["dragging"] = std::holds_alternative<TempoCurveDrag>(b.state.gesture) ? 1 : 0;
  st.counters["load1"] = load_average();
}

void BM_HillDragPane2000(benchmark::State& st) {
  hill_drag(st, project(2000), false);
}

void BM_HillDragPaneAndStrips(benchmark::State& st) {
  hill_drag(st, project_with_harmony(), true);
}

BENCHMARK(BM_OnePointPane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyPane2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HillDragPane2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyPaneAndStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HillDragPaneAndStrips)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
