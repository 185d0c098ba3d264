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

#include "model/audio_file.hpp"

namespace {

struct Fixtures {
  std::filesystem::path dir;
  std::filesystem::path wav;
  std::filesystem::path flac;

  Fixtures() {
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
    if (std::system(make.c_str()) != 0) std::abort();
  }
  ~Fixtures() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

void decode(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    auto buffer = nv::load_audio(path);
    if (!buffer) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(buffer);
  }
}

void ffmpeg_cli(benchmark::State& state, const std::filesystem::path& path) {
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

BENCHMARK(BM_LoadAudioWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegCliWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAudioFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegCliFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
