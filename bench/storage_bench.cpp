// Decoding and project storage speed, each beside the outside tool that does
// the same job: ffmpeg decoding to f32 for load_audio, zip/unzip for the
// project archive. Fixtures are made at start-up in a scratch folder.
//
//   ./build/rel/bench/storage_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_notes.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/project_archive.hpp"
#include "model/storage/zip_archive.hpp"
#include "process_cpu.hpp"

namespace {

// Times audio decoding and project saving and opening in this process, and runs command-line
// programs over the same data for comparison. The rows share one scratch folder, built by the
// first benchmark that asks for it: the audio rows read its two sound files, and the command-line
// archive rows keep their entries and archives in it. The documents are built once per process and
// shared read-only. Fixtures are fetched before a timed loop starts, so their cost stays out of
// the results.
struct Fixtures {
  std::filesystem::path dir;
  std::filesystem::path wav;
  std::filesystem::path flac;

  Fixtures() {
    // mkdtemp swaps the six X characters for a unique suffix in place, so it needs a writable
    // string, and the folder's real name is read back from that same string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "nv-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    wav = dir / "five_minutes.wav";
    flac = dir / "five_minutes.flac";
    // Five minutes of 48 kHz stereo: two tones with noise, 16 bits.
    const std::string make = "sox -n -r 48000 -c 2 -b 16 '" + wav.string() +
                             "' synth 300 sine 220 pinknoise gain -6 2>/dev/null && "
                             "ffmpeg -v error -y -i '" +
                             wav.string() + "' -c:a flac '" + flac.string() + "'";
    // The commands are joined with &&, so the FLAC is encoded from a finished WAV and both files
    // hold the same samples. No audio row can run without them, so a failure ends the process
    // here.
    if (std::system(make.c_str()) != 0) std::abort();
  }
  ~Fixtures() {
    // The overload taking an error code reports a failed removal without throwing; an exception
    // leaving a destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixtures& fixtures() {
  // Built on the first call and destroyed at normal exit, which is when the folder goes. Paths
  // taken from it hold until then.
  static Fixtures f;
  return f;
}

void decode(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    auto buffer = nv::load_audio(path);
    if (!buffer) state.SkipWithError("load failed");
    // Keeps the compiler from dropping the unused result. The buffer is local to the loop body, so
    // freeing the samples counts in each round as well.
    benchmark::DoNotOptimize(buffer);
  }
}

void ffmpeg_cli(benchmark::State& state, const std::filesystem::path& path) {
  // Raw 32-bit floats go to /dev/null, so no output file is written to disk. The time includes
  // starting a shell and ffmpeg in each round.
  const std::string cmd = "ffmpeg -v error -i '" + path.string() + "' -f f32le - > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
}

void BM_LoadAudioWav(benchmark::State& s) {
  decode(s, fixtures().wav);
}
void BM_LoadAudioFlac(benchmark::State& s) {
  decode(s, fixtures().flac);
}
void BM_FfmpegCliWav(benchmark::State& s) {
  ffmpeg_cli(s, fixtures().wav);
}
void BM_FfmpegCliFlac(benchmark::State& s) {
  ffmpeg_cli(s, fixtures().flac);
}

// Wall-clock time is needed for a fair pair: the work of ffmpeg happens in a child process, whose
// CPU time would not show in this process's own.
BENCHMARK(BM_LoadAudioWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegCliWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAudioFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegCliFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

// A five-minute take with 2000 notes (40 frames of curve and drift each) and
// its detection data at a 256-sample hop.
nv::Document project_with_notes(std::size_t count) {
  nv::Document doc = nv::new_document(48000);
  nv::Source s;
  s.id = 1;
  // Only has the length of a SHA-256 in hex (64 characters); no audio is hashed or stored for this
  // source.
  s.sha256 = std::string(64, 'f');
  s.sample_rate = 48000;
  s.channels = 2;
  s.length = 48000 * 300;
  for (std::size_t i = 0; i < count; ++i) s.notes.push_back(nv::bench::stored_note(i));
  auto d = std::make_shared<nv::DetectionData>();
  d->hop = 256;
  d->sample_rate = 48000;
  // 14 400 000 samples / 256 gives exactly 56 250 values per curve.
  const std::size_t frames = 48000 * 300 / 256;
  for (auto* c : {&d->pitch, &d->confidence, &d->rms, &d->flatness, &d->high_ratio, &d->flux}) {
    c->resize(frames);
    // A ramp from 0 to 976 * 0.37 = 361.12 that starts again every 977 frames. The six curves are
    // identical, and the values are filler for storage, not plausible measurements.
    for (std::size_t k = 0; k < frames; ++k) (*c)[k] = static_cast<float>(k % 977) * 0.37f;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // One event every 7200 samples, or 0.15 s at 48 kHz. With 2000 notes the last lies at 1999 *
    // 7200 = 14 392 800, just inside the five minutes.
    d->events.push_back({static_cast<std::int64_t>(i) * 7200, 0.5f});
  }
  d->tracker = "yin-viterbi-1";
  s.detection = d;
  doc.sources.push_back(std::move(s));
  return doc;
}

const nv::Document& big_project() {
  static const nv::Document doc = project_with_notes(2000);
  return doc;
}

const nv::Document& huge_project() {
  static const nv::Document doc = project_with_notes(20000);
  return doc;
}

// Saving a project to an archive in memory, its size beside the time.
void write_project_bench(benchmark::State& state, const nv::Document& doc) {
  std::size_t bytes = 0;
  // Created directly before the loop and stopped directly after it, so work done earlier, such as
  // building the document, stays outside.
  const nv::bench::ProcessCpu cpu;
  for (auto _ : state) {
    auto out = nv::write_project(doc);
    if (!out) state.SkipWithError("write failed");
    // Holds the size from the latest round; the document does not change between rounds, so one
    // figure stands for the run.
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  cpu.stop(state);
  state.counters["archive_bytes"] = static_cast<double>(bytes);
}

// Opening that archive.
void read_project_bench(benchmark::State& state, const nv::Document& doc) {
  // The archive is made once, ahead of the loop, so only opening it is timed. Without it there is
  // nothing to read, hence the early return.
  const auto bytes = nv::write_project(doc);
  if (!bytes) {
    state.SkipWithError("write failed");
    return;
  }
  const nv::bench::ProcessCpu cpu;
  for (auto _ : state) {
    auto read = nv::read_project(*bytes);
    if (!read) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  cpu.stop(state);
}

void BM_WriteProject2000Notes(benchmark::State& state) {
  write_project_bench(state, big_project());
}

void BM_ReadProject2000Notes(benchmark::State& state) {
  read_project_bench(state, big_project());
}

// The same entries through the zip and unzip command lines (deflate level 6).
struct Entries {
  std::filesystem::path dir;
  std::filesystem::path archive;
  Entries() {
    dir = fixtures().dir / "entries";
    archive = fixtures().dir / "cli.zip";
    // Unpacks an archive of the same document that the 2000-note rows save and open, so zip and
    // unzip handle the same entry contents.
    const auto bytes = nv::write_project(big_project());
    auto zip = nv::ZipArchive::open(*bytes);
    for (const char* name : {"project.json", "notes/1.json", "detection/1.bin"}) {
      const auto content = nv::read_zip_entry(*zip, name);
      const auto path = dir / name;
      // Two of the names contain a folder, which must exist before fopen can create the file.
      std::filesystem::create_directories(path.parent_path());
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite((*content)->data(), 1, (*content)->size(), f);
      std::fclose(f);
    }
  }
};

const Entries& entries() {
  static const Entries e;
  return e;
}

// Makes the entries' archive anew with the zip command line.
std::string zip_command(const Entries& e) {
  // The cd makes the stored names relative, matching those inside a project archive. The old file
  // is removed first because zip would otherwise update it instead of starting afresh.
  return "cd '" + e.dir.string() + "' && rm -f '" + e.archive.string() + "' && zip -q -6 '" +
         e.archive.string() + "' project.json notes/1.json detection/1.bin";
}

void BM_ZipCli(benchmark::State& state) {
  const Entries& e = entries();
  const std::string cmd = zip_command(e);
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("zip failed");
  }
}

void BM_UnzipCli(benchmark::State& state) {
  const Entries& e = entries();
  // Makes the archive itself, outside the timing, so this row also works when it is selected alone
  // and BM_ZipCli has not run.
  if (std::system(zip_command(e).c_str()) != 0) state.SkipWithError("zip failed");
  // With -p the contents go to standard output, so no files are created while unpacking.
  const std::string cmd = "unzip -p '" + e.archive.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
  }
}

// 20 000 notes: saving and opening beside Python's zipfile and json modules
// reading the same archive's entries and parsing the JSON ones.
void BM_WriteProject20000Notes(benchmark::State& state) {
  write_project_bench(state, huge_project());
}

void BM_ReadProject20000Notes(benchmark::State& state) {
  read_project_bench(state, huge_project());
}

void BM_PythonZipfileJson20000Notes(benchmark::State& state) {
  const auto bytes = nv::write_project(huge_project());
  const auto path = fixtures().dir / "huge.nvproj";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes->data(), 1, bytes->size(), f);
  std::fclose(f);
  // The script sits inside single quotes for the shell, so it may use only double quotes itself,
  // and its line breaks and indentation are part of the Python syntax. Every entry is
  // decompressed, but only names ending in .json are parsed. Interpreter start-up counts in each
  // round.
  const std::string cmd =
      "/usr/bin/python3 -c 'import zipfile,json,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "for n in z.namelist():\n"
      "  b=z.read(n)\n"
      "  if n.endswith(\".json\"): json.loads(b)' '" +
      path.string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("python failed");
  }
}

BENCHMARK(BM_WriteProject20000Notes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadProject20000Notes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PythonZipfileJson20000Notes)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_WriteProject2000Notes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipCli)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadProject2000Notes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipCli)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
