// Runs the audio chord decoding on one audio file (channels mixed to mono,
// no notes: the evidence is the chroma, each frame scaled to sum 1) and prints one line per chroma
// frame, "<seconds> <quiet 0|1> <label>", labels as C:maj, A:min. The chord
// training scripts judge the classifier against the template-only decoding
// with it; any outside evaluation can call it the same way.
//
//   chord_probe <audio file> templates [<features.json>]
//   chord_probe <audio file> classifier [<model.json>]
//
// `templates` decodes with the chord templates alone (the classifier's
// weight 0, the template weight 1, the key prior 0.1) and, when a path is
// given, writes the classifier features of the file there (frame times,
// quiet flags and the 60 features of each frame). `classifier` decodes with
// the classifier alone (weights 1, 0 and 1): the built-in model, or the
// model of the JSON file given (a ChordModel record).

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/harmony/audio_chords.hpp"
#include "analysis/harmony/chord_model.hpp"
#include "analysis/harmony/chroma.hpp"
#include "analysis/harmony/harmony_json.hpp"
#include "model/json/json.hpp"
#include "model/storage/audio_file.hpp"

namespace {

const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

std::string label(const nv::Chord& c) {
  std::string s = kNames[c.root % 12];
  if (c.quality == nv::ChordQuality::major) return s + ":maj";
  if (c.quality == nv::ChordQuality::minor) return s + ":min";
  return s + ":other";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <audio file> <templates | classifier> [<path>]\n", argv[0]);
    return 2;
  }
  const std::string_view way = argv[2];
  if (way != "templates" && way != "classifier") {
    std::fprintf(stderr, "unknown way %s\n", argv[2]);
    return 2;
  }
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<float> mono = nv::average_channels(audio->channels);
  const std::uint32_t rate = audio->sample_rate;

  nv::HarmonyConfig config;
  // The chroma on the audio's own tuning, as the chord and key commands take
  // it, so that the features trained on are the ones the decoder is given.
  const nv::ChromaFrames chroma = nv::compute_chroma(
      mono, rate,
      nv::chroma_config_for_tuning(config.chroma, nv::spectral_tuning_cents(mono, rate)));
  // The evidence of audio without notes: each chroma frame scaled to sum 1.
  const std::vector<nv::ChromaVector> no_notes(chroma.chroma.size());
  const std::vector<nv::ChromaVector> frames =
      nv::blend_note_evidence_into_chroma(chroma, no_notes, 0.0);
  if (way == "templates") {
    config.chord_model_weight = 0.0;
    config.template_weight = 1.0;
    config.key_prior_weight = 0.1;
    if (argc == 4) {
      const nv::ChordFeatureDump dump = nv::chord_feature_dump(chroma, frames, rate, config);
      if (auto written = nv::write_chord_features(argv[3], dump); !written) {
        std::fprintf(stderr, "features not written to %s: %s\n", argv[3], written.error().c_str());
        return 1;
      }
    }
  } else {
    config.chord_model_weight = 1.0;
    config.template_weight = 0.0;
    config.key_prior_weight = 1.0;
    if (argc == 4) {
      std::ifstream in(argv[3], std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      auto model = nv::json::read_text<nv::ChordModel>(text);
      if (!in || !model) {
        std::fprintf(stderr, "cannot read the chord model %s\n", argv[3]);
        return 1;
      }
      config.chord_model = std::move(*model);
    } else if (!nv::kBuiltinChordModelTrained) {
      std::fprintf(stderr, "no trained chord model is built in\n");
      return 1;
    }
  }
  if (frames.empty()) return 0;
  const nv::ChordPath path = nv::decode_chords_with_global_key(frames, chroma, config);
  double peak = 0.0;
  for (double e : chroma.energy)
    if (e > peak) peak = e;
  for (std::size_t i = 0; i < path.path.size() && i < chroma.positions.size(); ++i) {
    const bool quiet =
        i < chroma.energy.size() && chroma.energy[i] < peak * config.min_energy_share;
    std::printf("%.4f %d %s\n", static_cast<double>(chroma.positions[i]) / rate, quiet ? 1 : 0,
                label(path.candidates[path.path[i]]).c_str());
  }
  return 0;
}
