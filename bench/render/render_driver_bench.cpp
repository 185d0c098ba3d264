// The render driver on a 3-minute 48 kHz sung-like line (the shared bench
// melody, its notes found by the note detection):
// - the re-render after a one-note pitch edit (`render_incremental` on the
//   previous result, in which every 16th note is shifted, after the middle
//   one of those is shifted further), on 8 pool threads; the editor's "hear
//   it now" budget is 100 ms;
// - the full render with every note shifted (`render_source`, default
//   settings, 8 pool threads);
// - the export mix of 8 tracks of 3 minutes, beside sox mixing the same 8
//   files (`sox -m`, process start and file reading included) in one run.
// Each render benchmark reports the share of each stage of the render
// ("share_*", percent of the summed stage times, and "ms_*", measured stage
// by stage on the same state once per run); the mix reports "x_realtime" (seconds of
// mix per second of wall time).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../bench_signals.hpp"
#include "analysis/notes/detect.hpp"
#include "math/analysis_pool.hpp"
#include "model/storage/audio_file.hpp"
#include "peer_process.hpp"
#include "render/driver/export_mix.hpp"
#include "render/driver/gain_curve.hpp"
#include "render/driver/incremental.hpp"
#include "render/driver/level_match.hpp"
#include "render/driver/period_fold.hpp"
#include "render/driver/render_source.hpp"

namespace {

using namespace nv;
using namespace nv::render;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 180.0;
constexpr float kShift = 200.0f;

// The audio and analysis sit behind shared pointers so that the benchmarks can hand the same
// buffers to SharedSource, the mix's audio lookup and RenderInput without copying three minutes of
// samples. A null analysis means that the note detection gave no result.
struct Material {
  std::shared_ptr<const AudioBuffer> audio;
  std::shared_ptr<const DetectionData> analysis;
  std::vector<Note> notes;  // every note shifted by kShift
};

// Built on the first call and kept for the whole process, so detection runs once, outside the
// timed loops, and pointers into the result stay valid for every benchmark.
const Material& material() {
  static const Material m = [] {
    Material out;
    auto audio = std::make_shared<AudioBuffer>();
    audio->sample_rate = kRate;
    audio->channels.push_back(bench::melody(kSeconds, kRate));
    DetectRequest request;
    request.samples = audio->channels[0];
    request.sample_rate = kRate;
    std::uint64_t next_id = 1;
    auto d = detect_notes(request, next_id, default_detect_config_record(), {});
    // The result has two levels: an error, or a value that may itself be empty. In both cases
    // analysis stays null and notes empty, which the render benchmarks check before they start.
    if (d && *d) {
      out.analysis = std::make_shared<const DetectionData>(std::move((*d)->detection));
      out.notes = std::move((*d)->notes);
    }
    for (Note& n : out.notes) n.edits.pitch_offset_cents = kShift;
    out.audio = std::move(audio);
    return out;
  }();
  return m;
}

// The input holds raw pointers into the material, which lives until the process ends. The notes
// come from the caller, who keeps them alive while the input is in use.
RenderInput input_of(const Material& m, std::span<const Note> notes) {
  RenderInput in;
  in.notes = notes;
  in.audio = m.audio.get();
  in.analysis = m.analysis.get();
  // Without an analysis the params keep their defaults.
  if (m.analysis) in.params = m.analysis->params;
  return in;
}

// One pool serves both render benchmarks, and each fetches it before its loop, so starting the
// threads is not part of the measured time.
std::shared_ptr<AnalysisPool> pool8() {
  static const std::shared_ptr<AnalysisPool> pool = AnalysisPool::build(8);
  return pool;
}

// Stage times of one render of `in`, stage by stage with the driver's own
// entries. With `previous`, only the regions `render_incremental` would
// render again (and its copy of the previous base audio) are counted.
std::map<std::string, double> stage_times(const RenderInput& raw, const RenderConfig& config,
                                          const IncrementalRender* previous) {
  // Seconds by stage name. The timer adds to an entry instead of setting it, so all regions
  // rendered by one engine are summed: three of 4, 5 and 6 ms give 15 ms.
  std::map<std::string, double> t;
  auto timed = [&](const char* name, auto&& f) {
    const auto a = Clock::now();
    f();
    t[name] += std::chrono::duration<double>(Clock::now() - a).count();
  };
  // An optional lets the construction happen inside the timed lambda while the object outlives it;
  // `in` below refers into it until the end of the function.
  std::optional<SanitizedInput> safe;
  timed("sanitise", [&] { safe.emplace(raw); });
  const RenderInput& in = safe->input();
  // This stage is counted for the incremental render alone. Nothing reads the text here, so
  // DoNotOptimize keeps the call from being removed.
  if (previous)
    timed("settings_text", [&] { benchmark::DoNotOptimize(render_settings_text(config)); });
  RenderPlan plan;
  timed("plan", [&] { plan = plan_render(in, config); });
  std::vector<std::vector<float>> output;
  // The regions are rendered into this copy. With a previous render it starts from that render's
  // base audio, so a region skipped in the loop keeps its earlier content; otherwise it starts
  // from the source audio.
  timed("copy", [&] { output = previous ? previous->base_audio->channels : in.audio->channels; });
  std::optional<BandSplitChannels> bands;
  // The last argument tells the split whether there is any region to render. The result may be
  // empty, and render_region then gets a null pointer.
  timed("band_split",
        [&] { bands = split_render_bands(*in.audio, in.params, !plan.regions.empty()); });
  std::optional<DetectionData> prepared_data;
  timed("prepare_analysis",
        [&] { prepared_data = prepare_render_analysis(in, plan.sibilants, config); });
  const VoicingProbe stored{in.analysis, plan.sibilants};
  // Falls back to the stored analysis when there is nothing prepared. The probe points into
  // prepared_data, which therefore has to outlive the region loop.
  const VoicingProbe prepared{prepared_data ? &*prepared_data : in.analysis, plan.sibilants};
  for (const SampleSpan& r : plan.regions) {
    // The 2.0 is the value BM_ReRenderAfterOnePitchEdit passes to render_incremental. The two have
    // to agree, or the shares would describe a different set of regions from the one that was
    // timed.
    if (previous &&
        region_unchanged(*previous, in.notes, plan.map.points, r, plan.regions, kRate, 2.0))
      continue;
    // The notes, curves and engine choice are worked out outside the timer, so the shares are
    // percentages of the named stages only.
    const RegionNotes notes = region_notes(in.notes, r.start, r.end);
    const RenderCurves curves =
        build_region_curves(in, r.start, r.end, notes, in.params, config.pitch, config);
    const RenderEngine e = choose_region_engine(in, curves, r.start, r.end, config);
    // An engine that is neither harmonic nor resample is booked under psola.
    const char* name = e == RenderEngine::harmonic   ? "regions_harmonic"
                       : e == RenderEngine::resample ? "regions_resample"
                                                     : "regions_psola";
    timed(name, [&] {
      (void)render_region(in, stored, prepared, plan.map, r.start, r.end, output, config,
                          bands ? &*bands : nullptr);
    });
  }
  // The output is moved, not copied, so this has to come after the last region; the stages below
  // work on the result.
  AudioBuffer result;
  result.channels = std::move(output);
  result.sample_rate = kRate;
  if (config.repair.level_match)
    timed("level_match",
          [&] { level_match_pass(result, *in.audio, in.notes, plan.map, config.repair); });
  // Worked out ahead of the last stage so that the curve and its application are timed apart.
  std::optional<std::vector<float>> gain;
  timed("gain_curve", [&] {
    gain = render_gain_curve(in.notes, plan.map, plan.output_length, kRate, config.gain);
  });
  timed("gain_and_sound", [&] { apply_gain_and_sound(result, in, plan.map, gain, config); });
  return t;
}

// The times come in as seconds. Stages of 0.03 and 0.01 give shares of 75 and 25 percent and 30
// and 10 ms. A total of zero gives zero shares instead of a division by zero.
void report_shares(benchmark::State& state, const std::map<std::string, double>& t) {
  double total = 0.0;
  for (const auto& [_, v] : t) total += v;
  for (const auto& [k, v] : t) {
    state.counters["share_" + k] = total > 0 ? 100.0 * v / total : 0.0;
    state.counters["ms_" + k] = 1000.0 * v;
  }
}

void BM_ReRenderAfterOnePitchEdit(benchmark::State& state) {
  const Material& m = material();
  // With no notes the index of the edited note below would lie outside the empty vector.
  if (!m.analysis || m.notes.empty()) {
    state.SkipWithError("note detection found no notes");
    return;
  }
  const RenderConfig config = default_render_config();
  const SharedSource shared{m.audio, m.analysis};
  auto pool = pool8();
  std::vector<Note> sparse = m.notes;
  // Notes 0, 16, 32 and so on keep their shift; the others go back to no pitch offset.
  for (std::size_t i = 0; i < sparse.size(); ++i)
    if (i % 16 != 0) sparse[i].edits.pitch_offset_cents = 0.0f;
  // The null previous result makes this the starting render. It runs before the timed loop and is
  // never replaced, so each iteration repeats the same single edit against the same state.
  const IncrementalRender previous = pool->install(
      [&] { return render_incremental(input_of(m, sparse), shared, config, 2.0, nullptr); });
  std::vector<Note> edited = sparse;
  // Integer division picks a multiple of 16 near the middle, so the edited note is one of the
  // shifted ones: 100 notes give 100 / 32 * 16 = 48. Its shift goes from 200 to 300 cents.
  edited[sparse.size() / 32 * 16].edits.pitch_offset_cents = kShift + 100.0f;
  std::size_t rendered = 0;
  for (auto _ : state) {
    const IncrementalRender r = pool->install(
        [&] { return render_incremental(input_of(m, edited), shared, config, 2.0, &previous); });
    rendered = r.rendered;
    benchmark::DoNotOptimize(r.audio.get());
  }
  state.counters["regions_rendered"] = static_cast<double>(rendered);
  state.counters["regions"] = static_cast<double>(previous.regions.size());
  state.counters["notes"] = static_cast<double>(m.notes.size());
  // Runs once after the loop, so the stage-by-stage render does not add to the measured time.
  report_shares(state,
                pool->install([&] { return stage_times(input_of(m, edited), config, &previous); }));
}
BENCHMARK(BM_ReRenderAfterOnePitchEdit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

void BM_FullRender(benchmark::State& state) {
  const Material& m = material();
  if (!m.analysis || m.notes.empty()) {
    state.SkipWithError("note detection found no notes");
    return;
  }
  const RenderConfig config = default_render_config();
  auto pool = pool8();
  for (auto _ : state) {
    const AudioBuffer out =
        pool->install([&] { return render_source(input_of(m, m.notes), config); });
    benchmark::DoNotOptimize(out.channels.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // With no previous result every region of the plan is counted.
  report_shares(state,
                pool->install([&] { return stage_times(input_of(m, m.notes), config, nullptr); }));
}
// A single iteration, so the figure is the time of one whole render.
BENCHMARK(BM_FullRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

constexpr int kTracks = 8;

// Eight sources with ids 1 to 8 and one track each, all carrying the same melody.
Document mix_document() {
  Document doc = new_document(kRate);
  const Material& m = material();
  for (int k = 0; k < kTracks; ++k) {
    Source s;
    s.id = static_cast<std::uint32_t>(k + 1);
    s.notes = m.notes;
    for (Note& n : s.notes) n.edits.pitch_offset_cents = 0.0f;  // the mix itself, not the renders
    // Each source gets its own copy, since the material's analysis is shared as const.
    if (m.analysis) s.detection = std::make_shared<DetectionData>(*m.analysis);
    doc.sources.push_back(std::move(s));
    Track t;
    t.id = static_cast<std::uint32_t>(k + 1);
    t.gain_db = -6.0f;
    // Spreads the tracks from -0.75 for the first to 0.65 for the eighth.
    t.pan = -0.75f + 0.2f * k;
    // The clip's last value is 180 * 48000 = 8640000 samples, the whole melody.
    t.clips.push_back(
        Clip{static_cast<std::uint32_t>(k + 1), 0, 0, static_cast<std::int64_t>(kSeconds * kRate)});
    doc.tracks.push_back(std::move(t));
  }
  return doc;
}

void BM_ExportMix8Tracks(benchmark::State& state) {
  const Document doc = mix_document();
  const auto audio = material().audio;
  // Every source id resolves to the same buffer, so the eight tracks share one copy of the audio.
  // The lambda refers to the local pointer, which has to outlive it.
  const AudioLookup lookup = [&](std::uint32_t) { return audio; };
  const RenderConfig config = default_render_config();
  for (auto _ : state) {
    const AudioBuffer mix = render_export_mix(doc, lookup, std::nullopt, 2, config);
    benchmark::DoNotOptimize(mix.channels.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportMix8Tracks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoxMix8Files(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nv_mix_bench";
  std::filesystem::create_directories(dir);
  std::vector<std::string> args{"sox", "-V1", "-m"};
  for (int k = 0; k < kTracks; ++k) {
    const auto path = dir / ("track" + std::to_string(k) + ".wav");
    // A track file left by an earlier run is used as it stands, so the eight files are written
    // only when absent.
    if (!std::filesystem::exists(path) &&
        !write_wav(path, *material().audio, SampleFormat::Float32)) {
      state.SkipWithError("could not write the bench files");
      return;
    }
    args.push_back(path.string());
  }
  // sox takes the inputs first, then the output file, then the effects. The tracks are mono, so
  // `channels 2` brings the mix to two channels.
  args.push_back((dir / "mix.wav").string());
  args.push_back("channels");
  args.push_back("2");
  // On false the state already carries its error message, so the rate is left out.
  if (!bench::run_peer_each_iteration(state, std::move(args), "scripts/setup.sh installs sox"))
    return;
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxMix8Files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
