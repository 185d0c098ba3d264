// The whole road on one file: detect the notes, print them as a table, shift
// every note by the given cents, render, write the original and the edited
// WAV, detect the edited audio again and write both pitch curves with the
// note blobs as text for the picture (scripts/demo.sh draws it).
//
// usage: note_demo IN OUT_DIR [--cents C]
// OUT_DIR receives original.wav, edited.wav and pitch.txt, whose lines are
//   curve before|after <seconds> <cents>          (a voiced analysis frame)
//   note before|after <start s> <end s> <centre cents>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "analysis/notes/detect.hpp"
#include "model/music/note_name.hpp"
#include "model/storage/audio_file.hpp"
#include "render/driver/render_source.hpp"

namespace {

std::optional<nv::DetectionOutput> detect(const nv::AudioBuffer& audio) {
  const nv::MonoSamples mono = nv::mix_to_mono(audio.channels);
  nv::DetectRequest request;
  request.samples = mono.samples();
  request.sample_rate = audio.sample_rate;
  std::uint64_t next_id = 1;
  auto d = nv::detect_notes(request, next_id, nv::default_detect_config_record(), {});
  if (!d || !*d) {
    std::fprintf(stderr, "detection failed: %s\n", d ? "stopped" : d.error().message.c_str());
    return std::nullopt;
  }
  return std::move(**d);
}

double hz_to_cents(double hz) {
  return 6900.0 + 1200.0 * std::log2(hz / 440.0);
}

void write_curves(std::FILE* f, const char* tag, const nv::DetectionOutput& d, float shift) {
  const double hop = static_cast<double>(d.detection.hop) / d.detection.sample_rate;
  for (std::size_t t = 0; t < d.detection.pitch.size(); ++t) {
    const float hz = d.detection.pitch[t];
    if (hz > 0.0f) std::fprintf(f, "curve %s %.5f %.2f\n", tag, t * hop, hz_to_cents(hz));
  }
  const double rate = d.detection.sample_rate;
  for (const nv::Note& n : d.notes)
    std::fprintf(f, "note %s %.5f %.5f %.2f\n", tag, n.span.start / rate, n.span.end / rate,
                 n.analysed.centre_cents + shift);
}

// Mean of a note's drift (its slow pitch movement) in cents, NaN frames skipped.
double mean_drift(const nv::Note& n) {
  double sum = 0.0;
  int count = 0;
  for (float v : n.analysed.drift)
    if (std::isfinite(v)) {
      sum += v;
      ++count;
    }
  return count ? sum / count : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--cents") == 0)) {
    std::fprintf(stderr, "usage: %s IN OUT_DIR [--cents C]\n", argv[0]);
    return 2;
  }
  double cents = 300.0;
  if (argc == 5) {
    const char* end = argv[4] + std::strlen(argv[4]);
    if (std::from_chars(argv[4], end, cents).ptr != end || !std::isfinite(cents)) {
      std::fprintf(stderr, "--cents wants a number\n");
      return 2;
    }
  }
  const std::filesystem::path out_dir = argv[2];
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  auto before = detect(*audio);
  if (!before) return 1;

  const double rate = audio->sample_rate;
  std::printf("%-9s %-9s %-6s %-10s %-9s\n", "onset s", "length s", "name", "centre", "drift c");
  for (const nv::Note& n : before->notes) {
    const auto midi = static_cast<std::int32_t>(std::lround(n.analysed.centre_cents / 100.0));
    const double onset = static_cast<double>(n.analysed.onset.value_or(n.span.start));
    std::printf("%-9.3f %-9.3f %-6s %-10.1f %-+9.1f\n", onset / rate,
                (n.span.end - n.span.start) / rate, nv::note_name(midi).c_str(),
                n.analysed.centre_cents, mean_drift(n));
  }
  for (nv::Note& n : before->notes) n.edits.pitch_offset_cents = static_cast<float>(cents);

  nv::render::RenderInput input;
  input.notes = before->notes;
  input.audio = &*audio;
  input.analysis = &before->detection;
  input.params = before->detection.params;
  const auto t0 = std::chrono::steady_clock::now();
  const nv::AudioBuffer edited =
      nv::render::render_source(input, nv::render::default_render_config());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::filesystem::create_directories(out_dir);
  if (!nv::write_wav(out_dir / "original.wav", *audio, nv::SampleFormat::Int16) ||
      !nv::write_wav(out_dir / "edited.wav", edited, nv::SampleFormat::Int16)) {
    std::fprintf(stderr, "cannot write into %s\n", out_dir.c_str());
    return 1;
  }
  auto after = detect(edited);
  if (!after) return 1;
  std::FILE* f = std::fopen((out_dir / "pitch.txt").c_str(), "w");
  if (!f) return 1;
  write_curves(f, "before", *before, 0.0f);
  write_curves(f, "after", *before, static_cast<float>(cents));
  // The edited audio detected again: its curve shows where the render put the pitch.
  const double hop = static_cast<double>(after->detection.hop) / after->detection.sample_rate;
  for (std::size_t t = 0; t < after->detection.pitch.size(); ++t)
    if (after->detection.pitch[t] > 0.0f)
      std::fprintf(f, "curve rendered %.5f %.2f\n", t * hop,
                   hz_to_cents(after->detection.pitch[t]));
  std::fclose(f);
  std::printf("\n%zu notes shifted by %+.0f cents, rendered in %.3f s (%.0fx real time)\n",
              before->notes.size(), cents, seconds,
              nv::audio_frames(*audio) / rate / std::max(seconds, 1e-9));
  for (std::string_view stage : nv::render::render_pending_stages())
    std::printf("not built yet: %.*s\n", static_cast<int>(stage.size()), stage.data());
  return 0;
}
