// One editor frame of the shell (update_editor over the main layout, header,
// navigator and dock; no canvas or other views installed) on a headless
// context: a project of 20 000 notes beside the same frame on an empty
// project, an idle frame (no input, nothing changed), and the allocations of
// steady frames after warm-up.
//
//   build/.../bench/ui_shell_bench [--benchmark_filter=...]
//   build/.../bench/ui_shell_bench --allocations   (steady-frame allocation count)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "support/counting_new.hpp"
#include "ui/shell/editor_root.hpp"
#include "ui/shell/fake_host.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

ProjectState project_with_notes(std::size_t count) {
  ProjectState p = new_project_state(48000);
  if (count == 0) return p;
  const std::int64_t step = 4800;  // a note every 0.1 s
  Track t;
  t.id = 1;
  Clip clip;
  clip.source = 1;
  clip.length = static_cast<std::int64_t>(count) * step;
  t.clips.push_back(clip);
  p.document.tracks.push_back(t);
  Source s;
  s.id = 1;
  s.length = clip.length;
  s.notes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Note n;
    n.id = i + 1;
    n.span = {static_cast<std::int64_t>(i) * step,
              static_cast<std::int64_t>(i) * step + step - 400};
    n.analysed.centre_cents = 6000.0f + static_cast<float>(i % 24) * 50.0f + 13.0f;
    n.analysed.energy = 0.1f + 0.01f * static_cast<float>(i % 50);
    n.edits.gain_db = static_cast<float>(i % 7) - 3.0f;
    s.notes.push_back(std::move(n));
  }
  p.document.sources.push_back(std::move(s));
  p.document.next_note_id = count + 1;
  p.view.start = 0;
  p.view.length = 48000.0 * 30;
  return p;
}

struct Shell {
  explicit Shell(std::size_t notes)
      : project(project_with_notes(notes)), headless(dark_palette(), false) {
    project.view.show_info_pane = true;
  }
  void frame(bool with_input) {
    in.events.clear();  // the same input record every frame, as the window glue keeps it
    time += 1.0 / 30.0;
    in.time = time;
    if (with_input) {
      InputEvent e;
      e.kind = InputEvent::Kind::PointerMoved;
      e.pos = {640.0f + static_cast<float>(static_cast<int>(time * 30) % 7), 300};
      in.events.push_back(e);
    }
    headless.frame(in, [this](Ui& root) { update_editor(app, root, mutex, project, host); });
  }
  std::mutex mutex;
  FrameInput in;
  ProjectState project;
  EditorApp app;
  FakeHost host;
  Headless headless;
  double time = 0;
};

void BM_ShellFrame(benchmark::State& state) {
  Shell shell(static_cast<std::size_t>(state.range(0)));
  for (int i = 0; i < 10; ++i) shell.frame(true);
  for (auto _ : state) shell.frame(true);
  state.SetLabel(state.range(0) == 0 ? "empty project" : "20000 notes");
}
BENCHMARK(BM_ShellFrame)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_IdleFrame(benchmark::State& state) {
  Shell shell(static_cast<std::size_t>(state.range(0)));
  for (int i = 0; i < 10; ++i) shell.frame(false);
  for (auto _ : state) shell.frame(false);
  state.SetLabel(state.range(0) == 0 ? "empty project" : "20000 notes");
}
BENCHMARK(BM_IdleFrame)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond);

int allocation_report() {
  for (std::size_t notes : {std::size_t{0}, std::size_t{20000}}) {
    for (bool input : {false, true}) {
      Shell shell(notes);
      for (int i = 0; i < 60; ++i) shell.frame(input);
      const std::size_t before = test::allocations();
      constexpr int kFrames = 100;
      for (int i = 0; i < kFrames; ++i) shell.frame(input);
      std::printf("%5zu notes, %s: %zu allocations in %d steady frames\n", notes,
                  input ? "pointer moving" : "idle          ", test::allocations() - before,
                  kFrames);
    }
  }
  return 0;
}

}  // namespace
}  // namespace nv::ui

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--allocations") == 0) return nv::ui::allocation_report();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
