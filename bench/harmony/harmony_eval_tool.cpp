// Runs note detection and the harmony analysis with the default settings on
// one audio file (its channels mixed to mono) and prints
//   tuning <cents>
//   key <tonic>:<mode>        the global key, e.g. A:minor
//   <start seconds> <end seconds> <label>   one line per chord span, labels
//                                           as C:maj, A:min, N for no chord
// with the wall time on standard error. Used by scripts/eval-harmony.sh; any
// outside evaluation can call it the same way.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/harmony/audio_chords.hpp"
#include "analysis/harmony/chroma.hpp"
#include "analysis/harmony/keys.hpp"
#include "analysis/harmony/tuning_offset.hpp"
#include "analysis/notes/detect.hpp"
#include "model/storage/audio_file.hpp"

namespace {

const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

std::string label(const nv::Chord& c) {
  std::string s = kNames[c.root % 12];
  switch (c.quality) {
    case nv::ChordQuality::major:
      return s + ":maj";
    case nv::ChordQuality::minor:
      return s + ":min";
    case nv::ChordQuality::diminished:
      return s + ":dim";
    case nv::ChordQuality::augmented:
      return s + ":aug";
    case nv::ChordQuality::sus2:
      return s + ":sus2";
    case nv::ChordQuality::sus4:
      return s + ":sus4";
    case nv::ChordQuality::major6:
      return s + ":maj6";
    case nv::ChordQuality::minor6:
      return s + ":min6";
    case nv::ChordQuality::dominant7:
      return s + ":7";
    case nv::ChordQuality::major7:
      return s + ":maj7";
    case nv::ChordQuality::minor7:
      return s + ":min7";
    case nv::ChordQuality::half_diminished7:
      return s + ":hdim7";
    case nv::ChordQuality::diminished7:
      return s + ":dim7";
    case nv::ChordQuality::dominant9:
      return s + ":9";
    case nv::ChordQuality::minor_major7:
      return s + ":minmaj7";
  }
  return "N";
}

}  // namespace

int main(int argc, char** argv) {
  const bool from_notes = argc == 3 && std::string(argv[2]) == "--key-from-notes";
  if (argc != 2 && !from_notes) {
    std::fprintf(stderr, "usage: %s <audio file> [--key-from-notes]\n", argv[0]);
    return 2;
  }
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const auto begin = std::chrono::steady_clock::now();
  const std::vector<float> mono = nv::average_channels(audio->channels);
  const std::uint32_t rate = audio->sample_rate;

  std::uint64_t next_id = 1;
  nv::DetectRequest request;
  request.samples = mono;
  request.sample_rate = rate;
  auto detected = nv::detect_notes(request, next_id, nv::default_detect_config_record(), {});
  if (!detected || !*detected) {
    std::fprintf(stderr, "detection failed\n");
    return 1;
  }
  const nv::DetectionOutput& out = **detected;
  const nv::TuningEstimate tuning =
      nv::estimate_tuning_offset(out.detection, out.notes, 0.0, nv::TuningOffsetConfig{});

  // Beats are seconds on this map, so spans print in seconds.
  const nv::TempoMap tempo = nv::tempo_map_constant(60.0, rate);
  nv::HarmonyConfig config;
  // The chroma on the tuning of the audio's own spectral peaks, as the chord
  // and key commands take it.
  const double chroma_cents = nv::spectral_tuning_cents(mono, rate);
  const nv::ChromaFrames chroma =
      nv::compute_chroma(mono, rate, nv::chroma_config_for_tuning(config.chroma, chroma_cents));
  std::vector<const nv::Note*> notes;
  for (const nv::Note& n : out.notes) notes.push_back(&n);
  const bool one_voice =
      out.detection.algorithm == nv::Algorithm::melodic ||
      nv::chroma_tonal_strength(chroma, config.min_energy_share) >= config.monophonic_share;
  const auto evidence = nv::note_pitch_class_evidence(notes, chroma);
  const auto frames =
      nv::blend_note_evidence_into_chroma(chroma, evidence, one_voice ? config.note_weight : 0.0);
  if (one_voice) config = nv::harmony_config_with_overrides(config);
  // One key window over the whole file gives its global key.
  nv::HarmonyConfig global = config;
  global.key_window_beats = std::max(1.0, static_cast<double>(mono.size()) / rate + 1.0);
  // --key-from-notes turns on the key road of melodic sources (notes less the
  // tuning offset), which the key command takes for them when so set.
  global.key_from_notes_for_melodic = from_notes;
  global.key_window_seconds = global.key_window_beats;
  const bool melodic = out.detection.algorithm == nv::Algorithm::melodic;
  const auto keys =
      from_notes && melodic
          ? nv::detect_keys_for_melodic_notes(notes, tuning.cents, 440.0, rate, false, global)
          : nv::detect_keys_from_audio(chroma, frames, tempo, 0, false, global);
  const auto chords = nv::detect_chords_from_audio(chroma, frames, tempo, 0, false, config);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  std::printf("tuning %.3f\n", tuning.cents);
  if (keys.empty())
    std::printf("key N\n");
  else
    std::printf("key %s:%s\n", kNames[keys[0].tonic % 12],
                keys[0].mode == nv::KeyMode::minor ? "minor" : "major");
  double at = 0.0;
  for (const nv::ChordSpan& span : chords) {
    if (span.start_beat > at + 1e-9) std::printf("%.4f %.4f N\n", at, span.start_beat);
    std::printf("%.4f %.4f %s\n", span.start_beat, span.end_beat, label(span.chord).c_str());
    at = span.end_beat;
  }
  // The notes the tuning estimate reads: onset and length in seconds,
  // centre in cents, energy.
  for (const nv::Note& n : out.notes)
    if (n.analysed.plausibility > 0.0f && std::isfinite(n.analysed.centre_cents))
      std::fprintf(stderr, "note %.4f %.4f %.2f %.6g\n", static_cast<double>(n.span.start) / rate,
                   static_cast<double>(n.span.end - n.span.start) / rate, n.analysed.centre_cents,
                   static_cast<double>(n.analysed.energy));
  std::fprintf(stderr, "chroma_tuning %.3f\n", chroma_cents);
  std::fprintf(stderr, "tuning_confidence %.4f notes_used %llu\n", tuning.confidence,
               static_cast<unsigned long long>(tuning.notes_used));
  std::fprintf(stderr, "algorithm %s\none_voice %d\nwall %.6f\n",
               std::string(nv::algorithm_name(out.detection.algorithm)).c_str(), one_voice ? 1 : 0,
               seconds);
  return 0;
}
