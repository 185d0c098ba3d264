// The render evaluation probe: detects the notes of IN with the default
// detection settings, applies one edit to every note, renders the source with
// render_source and writes OUT as a WAV of IN's sample format. The wall times
// of detection and render go to standard error, with the audio length, as
// "detect_seconds=... render_seconds=... audio_seconds=... notes=...
// render_heap_peak_mb=...", the last the most heap the render held at once
// above what was held when it began (every allocation of the process is
// counted, through the replaced operator new below).
// scripts/eval-render.sh calls it; any outside evaluation may too.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/notes/detect.hpp"
#include "model/storage/audio_file.hpp"
#include "render/driver/render_source.hpp"

namespace {

// Bytes of heap held now and the most held since the last reset.
std::atomic<std::size_t> g_heap_now{0};
std::atomic<std::size_t> g_heap_peak{0};

// Counts the usable size of the block, which can exceed the size asked for; count_release
// subtracts the same figure, so the two balance. fetch_add returns the old total, hence the second
// addition.
void count_allocation(void* p) {
  if (!p) return;
  const std::size_t now = g_heap_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_heap_peak.load();
  // Raises the peak without a lock. A failed exchange reloads `peak`, so the loop ends once
  // another thread has stored a higher one: with now at 120 and the peak moved from 100 to 130
  // meanwhile, nothing is written.
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void count_release(void* p) {
  if (p) g_heap_now.fetch_sub(malloc_usable_size(p));
}

}  // namespace

// malloc may return null for a size of zero, which would look like exhausted memory here, so one
// byte is asked for instead.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  count_allocation(p);
  return p;
}
// The array forms forward to the single-object forms, so each block is counted once.
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  // The size has to be read before the block is freed.
  count_release(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
// The size passed in is ignored, because the count goes by the usable size of the block.
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

constexpr const char* kUsage =
    "usage: render_eval_tool IN OUT --cents C [--stretch S] "
    "[--engine psola|resample|harmonic|auto] [--formant-cents F] [--partials on|off]\n"
    "  [--time-map FILE]\n"
    "  Detects the notes of IN (default detection settings), shifts every note by C cents,\n"
    "  scales every note's timing by S (default 1), moves its formants by F cents (default 0),\n"
    "  renders with the given engine (default: the detected source's own choice) and writes\n"
    "  OUT as a WAV of IN's sample format. Timings go to standard error. --partials off\n"
    "  leaves out the partials pass after PSOLA (on in the render defaults). --time-map writes\n"
    "  the render's time map, one \"source output\" pair of sample positions a line.\n"
    "  The render stages not built yet are listed on standard error.\n";

// The whole text has to be a number: "50x" stops at the x and gives nothing, as does "+50", since
// from_chars takes no plus sign. It does accept "inf" and "nan", which the isfinite test turns
// away.
std::optional<double> number(const char* text) {
  double v = 0.0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, v);
  if (ec != std::errc{} || p != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The sample format of a WAV file's "fmt " chunk; 32-bit float when unknown.
nv::SampleFormat wav_format(const char* path) {
  std::ifstream f(path, std::ios::binary);
  char riff[12];
  if (!f.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0) return nv::SampleFormat::Float32;
  char head[8];
  // Walks the chunks, each with a four-byte name and a four-byte size. The size is copied byte for
  // byte, so the host has to be little-endian like the file.
  while (f.read(head, 8)) {
    std::uint32_t size = 0;
    std::memcpy(&size, head + 4, 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      // Zero-filled, so a chunk shorter than 16 bytes leaves the bit depth at zero and ends in the
      // default case.
      char fmt[16] = {};
      if (!f.read(fmt, std::min<std::uint32_t>(size, 16))) break;
      std::uint16_t tag = 0, bits = 0;
      std::memcpy(&tag, fmt, 2);
      std::memcpy(&bits, fmt + 14, 2);
      // Tag 3 marks floating-point samples. It is tested before the bit depth because 32 bits can
      // be either float or integer.
      if (tag == 3) return nv::SampleFormat::Float32;
      switch (bits) {
        case 8:
          return nv::SampleFormat::Int8;
        case 16:
          return nv::SampleFormat::Int16;
        case 24:
          return nv::SampleFormat::Int24;
        case 32:
          return nv::SampleFormat::Int32;
        default:
          return nv::SampleFormat::Float32;
      }
    }
    // Chunks are padded to an even length: a size of 5 moves on by 6 bytes.
    f.seekg(size + (size & 1), std::ios::cur);
  }
  return nv::SampleFormat::Float32;
}

// The position in the name table is used as the enum value, so the table has to keep the order of
// the enum.
std::optional<nv::RenderEngine> engine_named(std::string_view name) {
  for (std::size_t i = 0; i < nv::render_engine_names.size(); ++i)
    if (nv::render_engine_names[i] == name) return static_cast<nv::RenderEngine>(i);
  return std::nullopt;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// Exit code 2 means wrong arguments and 1 a failure to read, detect or write.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* in_path = argv[1];
  const char* out_path = argv[2];
  // Only cents has no default. A missing --cents and a malformed number in any of the three both
  // leave an empty optional, which one check after the loop catches.
  std::optional<double> cents, stretch = 1.0, formant = 0.0;
  std::optional<nv::RenderEngine> engine;
  const char* map_path = nullptr;
  bool partials = true;
  for (int i = 3; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Each option takes a value, so a name in last place is a usage error.
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const char* v = argv[++i];
    if (a == "--cents")
      cents = number(v);
    else if (a == "--stretch")
      stretch = number(v);
    else if (a == "--formant-cents")
      formant = number(v);
    else if (a == "--partials" && (std::string_view(v) == "on" || std::string_view(v) == "off"))
      partials = std::string_view(v) == "on";
    else if (a == "--time-map")
      map_path = v;
    else if (a == "--engine") {
      engine = engine_named(v);
      if (!engine) {
        std::fprintf(stderr, "unknown engine %s\n%s", v, kUsage);
        return 2;
      }
    } else {
      // Reached by an unknown option, and also by --partials with a value other than on or off.
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!cents || !stretch || !formant || !(*stretch > 0.0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  auto audio = nv::load_audio(in_path);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", in_path);
    return 1;
  }
  // The file is already loaded, so detect_seconds covers the mixdown to mono and the detection.
  // The render later works on the original channels.
  const auto t0 = std::chrono::steady_clock::now();
  const nv::MonoSamples mono = nv::mix_to_mono(audio->channels);
  nv::DetectRequest request;
  request.samples = mono.samples();
  request.sample_rate = audio->sample_rate;
  std::uint64_t next_id = 1;
  auto detected = nv::detect_notes(request, next_id, nv::default_detect_config_record(), {});
  // An error and an empty value are told apart: the empty one means that the detection was
  // stopped.
  if (!detected || !*detected) {
    std::fprintf(stderr, "detection failed: %s\n",
                 detected ? "stopped" : detected.error().message.c_str());
    return 1;
  }
  const double detect_seconds = seconds_since(t0);
  nv::DetectionOutput& d = **detected;

  const double s = *stretch;
  for (nv::Note& n : d.notes) {
    n.edits.pitch_offset_cents = static_cast<float>(*cents);
    n.edits.formant_cents = static_cast<float>(*formant);
    if (s != 1.0) {
      // The deltas scale positions from the start of the file, so the gaps between notes stretch
      // too. With S = 1.5 a note from 48000 to 96000 gets deltas of 24000 and 48000 and lands on
      // 72000 to 144000.
      n.edits.time.start_delta = std::llround(static_cast<double>(n.span.start) * (s - 1.0));
      n.edits.time.end_delta = std::llround(static_cast<double>(n.span.end) * (s - 1.0));
    }
  }
  nv::render::RenderInput input;
  input.notes = d.notes;
  input.audio = &*audio;
  input.analysis = &d.detection;
  input.params = d.detection.params;
  // Without --engine the params found by the detection decide.
  if (engine) input.params.engine = *engine;

  // The peak is reset to the current total just before the render, so the higher use of loading or
  // detection does not count. The peak can only rise from there, so the difference below is never
  // negative: 300 MB held and a peak of 420 MB give 120 MB.
  const std::size_t heap_at_render = g_heap_now.load();
  g_heap_peak.store(heap_at_render);
  const auto t1 = std::chrono::steady_clock::now();
  nv::render::RenderConfig config = nv::render::default_render_config();
  config.partials.enabled = partials;
  const nv::AudioBuffer out = nv::render::render_source(input, config);
  // Taken before OUT is written, so the file writing is not part of the render time.
  const double render_seconds = seconds_since(t1);
  const double render_heap_peak_mb =
      static_cast<double>(g_heap_peak.load() - heap_at_render) / (1024.0 * 1024.0);

  if (auto w = nv::write_wav(out_path, out, wav_format(in_path)); !w) {
    std::fprintf(stderr, "cannot write %s\n", out_path);
    return 1;
  }
  // The map is built anew from the edited notes, after the measurements, so it changes neither
  // figure. The default time map settings match the render's, where only the partials switch was
  // changed.
  if (map_path) {
    const nv::render::TimeMap map = nv::render::build_time_map(
        d.notes, audio->sample_rate, nv::render::default_render_config().timemap, &d.detection);
    std::FILE* f = std::fopen(map_path, "w");
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", map_path);
      return 1;
    }
    for (const nv::render::TimeMapPoint& p : map.points)
      std::fprintf(f, "%.6f %.6f\n", p.source, p.output);
    std::fclose(f);
  }
  // Listed only when --engine names something other than psola, auto included.
  if (engine && *engine != nv::RenderEngine::psola)
    for (std::string_view stage : nv::render::render_pending_stages())
      std::fprintf(stderr, "pending: %.*s\n", static_cast<int>(stage.size()), stage.data());
  // audio_seconds is the length of IN, not of the stretched output.
  std::fprintf(stderr,
               "detect_seconds=%.6f render_seconds=%.6f audio_seconds=%.6f notes=%zu "
               "render_heap_peak_mb=%.1f\n",
               detect_seconds, render_seconds,
               static_cast<double>(nv::audio_frames(*audio)) / audio->sample_rate, d.notes.size(),
               render_heap_peak_mb);
  return 0;
}
