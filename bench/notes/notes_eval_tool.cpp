// Runs the note detection with the default settings on one audio file (its
// channels mixed to mono) and prints one line per pitched note,
// "<onset seconds> <offset seconds> <midi pitch>", the pitch being the note's
// centre as a fractional MIDI number; the wall time of the detection goes to
// standard error, with the notices. Notes without any voiced frame (a loud
// breath or consonant standing alone, plausibility 0) carry a borrowed
// centre, not a pitch of their own, and are left out. Used by scripts/eval-notes.sh; any
// outside evaluation can call it the same way. `--settings FILE` reads the
// detection settings from a JSON object instead (absent keys keep their
// defaults), to score a candidate setting beside the defaults.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/notes/detect.hpp"
#include "analysis/notes/notes_json.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_file.hpp"

int main(int argc, char** argv) {
  nv::DetectConfig settings = nv::default_detect_config_record();
  if (argc == 4 && std::string_view(argv[1]) == "--settings") {
    std::ifstream in(argv[2]);
    std::stringstream text;
    text << in.rdbuf();
    auto value = nv::json::parse(text.str());
    auto read =
        value
            ? nv::decode_detect_config(std::move(*value))
            : std::expected<nv::DetectConfig, nv::json::JsonError>(std::unexpected(value.error()));
    if (!in || !read) {
      std::fprintf(stderr, "cannot read the settings %s\n", argv[2]);
      return 2;
    }
    settings = std::move(*read);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [--settings FILE] <audio file>\n", argv[0]);
    return 2;
  }
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<float> mono(audio->channels[0].size(), 0.0f);
  for (const auto& channel : audio->channels)
    for (std::size_t i = 0; i < mono.size() && i < channel.size(); ++i) mono[i] += channel[i];
  const float scale = 1.0f / static_cast<float>(audio->channels.size());
  for (float& v : mono) v *= scale;

  std::uint64_t next_id = 1;
  nv::DetectRequest request;
  request.samples = mono;
  request.sample_rate = audio->sample_rate;
  const auto begin = std::chrono::steady_clock::now();
  auto result = nv::detect_notes(request, next_id, settings, {});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (!result) {
    std::fprintf(stderr, "detection refused: %s\n", result.error().message.c_str());
    return 1;
  }
  if (!*result) {
    std::fprintf(stderr, "detection stopped\n");
    return 1;
  }
  const double rate = audio->sample_rate;
  for (const nv::Note& note : (*result)->notes) {
    if (note.kind != nv::NoteKind::active || !(note.analysed.plausibility > 0.0f)) continue;
    const double midi = note.analysed.centre_cents / 100.0;
    std::printf("%.6f %.6f %.4f\n", static_cast<double>(nv::note_onset(note)) / rate,
                static_cast<double>(nv::note_offset(note)) / rate, midi);
  }
  for (const std::string& notice : (*result)->notices)
    std::fprintf(stderr, "notice %s\n", notice.c_str());
  std::fprintf(stderr, "wall %.6f\n", seconds);
  return 0;
}
