// The ARA document side against its peers, measured in the same run:
// - analysing host audio through the host's reader (queue, read loop,
//   detection thread, installation, host notices) beside the direct
//   detection of the same samples (import, detect, install);
// - storing a 20 000-note document into a host archive and restoring it into
//   a fresh controller, beside write_project and read_project themselves.

#include <benchmark/benchmark.h>

#include <chrono>

#include "ara/fake_host.hpp"
#include "bench/bench_notes.hpp"
#include "bench/process_cpu.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "commands/families/source/detection_job.hpp"
#include "model/storage/project_archive.hpp"

namespace nv::ara {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 300.0;  // five minutes
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kNotes = 20000;

const std::vector<float>& five_minutes() {
  static const std::vector<float> audio = testing::melody(kSeconds, kRate);
  return audio;
}

double direct_detection_seconds() {
  const auto t0 = Clock::now();
  ProjectState project = new_project_state(kRate);
  auto id = cmd_source::add_source_from_host_audio(project, "x", "x",
                                                   AudioBuffer{{five_minutes()}, kRate}, 0);
  auto job = cmd_source::detection_job_with_algorithm(project, *id, std::nullopt);
  auto out = cmd_source::run_detection_job(*job, {});
  auto applied = cmd_source::apply_detection_result(project, *job, std::move(**out));
  benchmark::DoNotOptimize(applied);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double host_analysis_seconds() {
  testing::FakeHost host;
  host.create();
  const auto t0 = Clock::now();
  ARAAudioSourceRef s = host.add_source("Take", "pid-take", {five_minutes()}, kRate);
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  // A host asks for updates about every 20 ms; the analysis ends at Done.
  host.analyse_to_end(std::chrono::seconds(3600));
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_AnalysisThroughHostBesideDirect(benchmark::State& state) {
  double direct = 0.0;
  double through_host = 0.0;
  for (auto _ : state) {
    const double d = direct_detection_seconds();
    const double h = host_analysis_seconds();
    direct += d;
    through_host += h;
    state.SetIterationTime(h);
  }
  state.counters["direct_s"] = direct / state.iterations();
  state.counters["host_s"] = through_host / state.iterations();
  state.counters["ratio"] = through_host / direct;
}
BENCHMARK(BM_AnalysisThroughHostBesideDirect)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kSecond);

// A document of one source with 20 000 notes, its path the host's
// persistent id, so a restore adopts it at once.
void fill_document(Document& doc) {
  doc.sources.clear();
  Source source;
  source.id = 1;
  source.name = "Take";
  source.path = "pid-take";
  source.sha256 = std::string(64, '0');
  source.sample_rate = kRate;
  source.channels = 1;
  source.length = static_cast<std::int64_t>(kNotes) * 7200;
  for (std::size_t i = 0; i < kNotes; ++i) source.notes.push_back(bench::stored_note(i));
  doc.sources.push_back(std::move(source));
  doc.next_note_id = kNotes + 1;
  doc.next_source_id = 2;
}

void BM_StoreArchive(benchmark::State& state) {
  testing::FakeHost host;
  host.create();
  {
    std::lock_guard lock(host.state().project_mutex);
    fill_document(host.state().project.document);
  }
  const bench::ProcessCpu cpu;
  for (auto _ : state) {
    host.archive.clear();
    benchmark::DoNotOptimize(host.i().storeDocumentToArchive(host.ref(), nullptr));
  }
  cpu.stop(state);
  state.counters["bytes"] = static_cast<double>(host.archive.size());
}
BENCHMARK(BM_StoreArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreArchive(benchmark::State& state) {
  std::vector<std::uint8_t> archive;
  {
    Document doc;
    fill_document(doc);
    auto bytes = write_project(doc);
    archive.assign(bytes->begin(), bytes->end());
  }
  testing::FakeHost host;
  host.create();
  {
    // The host's source is already in the project: every archived note is
    // adopted at once.
    std::lock_guard lock(host.state().project_mutex);
    fill_document(host.state().project.document);
    host.state().project.document.sources[0].notes.clear();
  }
  host.archive = archive;
  const bench::ProcessCpu cpu;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.i().restoreObjectsFromArchive(host.ref(), nullptr, nullptr));
  }
  cpu.stop(state);
}
BENCHMARK(BM_RestoreArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteProjectPeer(benchmark::State& state) {
  Document doc;
  fill_document(doc);
  for (auto _ : state) benchmark::DoNotOptimize(write_project(doc));
}
BENCHMARK(BM_WriteProjectPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadProjectPeer(benchmark::State& state) {
  Document doc;
  fill_document(doc);
  const std::string bytes = *write_project(doc);
  for (auto _ : state) benchmark::DoNotOptimize(read_project(bytes));
}
BENCHMARK(BM_ReadProjectPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nv::ara

BENCHMARK_MAIN();
