// The probe the speed evaluation calls: writes the benchmark's test signal
// (a sung-like line, 48 kHz mono) as a WAV file any other tool can read, and
// times our frame analysis plus the classic tracker on a WAV file.
//
//   speed_probe write <out.wav> [seconds]       (default 300 s)
//   speed_probe time <in.wav> [repeats]         (default 5)
//
// `time` prints one line "seconds <fastest> <median> frames <n> threads <t>
// digest <hex>": wall-clock seconds of the fastest and the median run, after
// one untimed warm-up run, and a 64-bit FNV-1a digest of every value the
// analysis and the tracker produced (candidates, the eight measures, the
// track), so two builds or two thread counts can be shown to agree bit for
// bit. The pool's size comes from NORVANE_VANTONE_ANALYSIS_THREADS.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "../bench_signals.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/track.hpp"
#include "math/analysis_pool.hpp"
#include "model/storage/audio_file.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;

// The signal of pitch_bench.
using nv::bench::melody;

// FNV-1a over the bytes of every value, in a fixed order.
class Digest {
 public:
  template <typename T>
  void add(std::span<const T> values) {
    for (const T& v : values) {
      unsigned char bytes[sizeof(T)];
      std::memcpy(bytes, &v, sizeof(T));
      for (unsigned char b : bytes) hash_ = (hash_ ^ b) * 0x100000001b3ull;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

std::uint64_t digest_of(const nv::FrameAnalysis& a, const nv::TrackedPitch& track) {
  Digest d;
  for (std::size_t t = 0; t < a.candidates.size(); ++t) {
    for (const nv::PitchCandidate& c : a.candidates[t]) {
      d.add(std::span<const float>(&c.period, 1));
      d.add(std::span<const float>(&c.dip, 1));
    }
    const float end = -1.0f;  // marks the end of each list
    d.add(std::span<const float>(&end, 1));
  }
  for (const std::vector<float>* v :
       {&a.rms, &a.flatness, &a.high_ratio, &a.flux, &a.band_flux, &a.zcr, &a.mfcc}) {
    d.add(std::span<const float>(*v));
  }
  for (const auto& f : a.formants) d.add(std::span<const float>(f));
  d.add(std::span<const float>(track.pitch_hz));
  d.add(std::span<const float>(track.confidence));
  d.add(std::span<const float>(track.filled_hz));
  return d.value();
}

int usage() {
  std::fprintf(stderr,
               "usage: speed_probe write <out.wav> [seconds]\n"
               "       speed_probe time <in.wav> [repeats]\n");
  return 2;
}

// A positive whole number from the command line, or 0.
long positive(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  return (end != text && *end == '\0' && v > 0) ? v : 0;
}

int write_signal(const char* path, long seconds) {
  nv::AudioBuffer buffer;
  buffer.sample_rate = kRate;
  buffer.channels.push_back(melody(static_cast<double>(seconds)));
  if (auto written = nv::write_wav(path, buffer, nv::SampleFormat::Float32); !written) {
    std::fprintf(stderr, "speed_probe: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

int time_file(const char* path, long repeats) {
  auto audio = nv::load_audio(path);
  if (!audio) {
    std::fprintf(stderr, "speed_probe: cannot read %s\n", path);
    return 1;
  }
  const std::vector<float> mono = nv::mix_to_mono(audio->channels).take();
  const std::uint32_t rate = audio->sample_rate;
  const auto pool = nv::analysis_thread_pool();  // built outside the timing
  std::size_t frames = 0;
  std::uint64_t digest = 0;
  auto run = [&] {
    auto analysis = nv::analyze_frames(mono, rate, nv::FrameConfig{}, {});
    if (!analysis || !*analysis) return false;
    const nv::TrackedPitch track = nv::track_pitch_plain(**analysis, rate, nv::TrackConfig{});
    frames = track.pitch_hz.size();
    digest = digest_of(**analysis, track);
    return true;
  };
  if (!run()) {
    std::fprintf(stderr, "speed_probe: the analysis failed\n");
    return 1;
  }
  std::vector<double> seconds;
  for (long i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("seconds %.4f %.4f frames %zu threads %zu digest %016llx\n", seconds.front(),
              seconds[seconds.size() / 2], frames, pool ? pool->thread_count() : std::size_t{1},
              static_cast<unsigned long long>(digest));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  if (mode == "write") {
    const long seconds = argc > 3 ? positive(argv[3]) : 300;
    if (seconds == 0) return usage();
    return write_signal(argv[2], seconds);
  }
  if (mode == "time") {
    const long repeats = argc > 3 ? positive(argv[3]) : 5;
    if (repeats == 0) return usage();
    return time_file(argv[2], repeats);
  }
  return usage();
}
