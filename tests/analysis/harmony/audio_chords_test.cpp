#include "analysis/harmony/audio_chords.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/harmony/chord_model.hpp"
#include "analysis/harmony/harmony_fixtures.hpp"
#include "analysis/harmony/keys.hpp"
#include "model/json/json.hpp"

namespace nv {
namespace {

using test::harmony_note;
using test::refs;

Chord chord(std::uint8_t root, ChordQuality q) {
  return Chord{root, q, std::nullopt};
}

// Chroma frames with the given evidence, energy 1 and no bass, one frame per
// hop of 1000 samples.
ChromaFrames frames_of(const std::vector<ChromaVector>& chroma) {
  ChromaFrames f;
  f.hop = 1000;
  for (std::size_t i = 0; i < chroma.size(); ++i) {
    f.positions.push_back(i * 1000);
    f.chroma.push_back(chroma[i]);
    f.bass_chroma.push_back({});
    f.bass_note.push_back({});
    f.energy.push_back(1.0);
    f.sounding.push_back(3);
  }
  return f;
}

ChromaVector triad(int root, bool minor) {
  ChromaVector v{};
  v[root % 12] = 1.0;
  v[(root + (minor ? 3 : 4)) % 12] = 1.0;
  v[(root + 7) % 12] = 1.0;
  return v;
}

TEST(AudioChords, TheTrainedClassifierDecidesByDefault) {
  static_assert(kBuiltinChordModelTrained);
  const HarmonyConfig defaults;
  EXPECT_EQ(defaults.chord_model_weight, 1.0);
  EXPECT_EQ(defaults.template_weight, 0.0);
  EXPECT_EQ(defaults.key_prior_weight, 1.0);

  // C major, then A minor, then F major, then G major, one beat of 40 frames each.
  std::vector<ChromaVector> evidence;
  for (auto [root, minor] : {std::pair{0, false}, {9, true}, {5, false}, {7, false}})
    for (int i = 0; i < 40; ++i) evidence.push_back(triad(root, minor));
  const ChromaFrames chroma = frames_of(evidence);
  const TempoMap tempo = tempo_map_constant(60.0, 40000);
  const auto spans = detect_chords_from_audio(chroma, evidence, tempo, 0, false, defaults);
  ASSERT_EQ(spans.size(), 4u);
  const Chord expected[] = {chord(0, ChordQuality::major), chord(9, ChordQuality::minor),
                            chord(5, ChordQuality::major), chord(7, ChordQuality::major)};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(spans[i].chord, expected[i]) << i;
  // The first span starts at the source's own start, not half a hop before it.
  EXPECT_EQ(spans[0].start_beat, 0.0);

  const auto keys = detect_keys_from_audio(chroma, evidence, tempo, 0, false, defaults);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].tonic, 0);
  EXPECT_EQ(keys[0].mode, KeyMode::major);
}

TEST(AudioChords, SilenceGivesTheLastKeyAndNoEvidenceGivesNothing) {
  const std::vector<ChromaVector> silent(4, ChromaVector{});
  const ChromaFrames chroma = frames_of(silent);
  const ChordPath path = decode_chords_with_global_key(silent, chroma, HarmonyConfig{});
  EXPECT_EQ(path.path.size(), 4u);
  // All 24 keys correlate 0 with silence; the last, B minor, is the prior's key.
  const auto keys = decode_keys(0.0, {ChromaVector{}}, false, HarmonyConfig{}, KeyExtra{});
  EXPECT_EQ(keys[0].tonic, 11);
  EXPECT_EQ(keys[0].mode, KeyMode::minor);
  // With the chord-fit terms off every key scores 0 again when the key is
  // refined: the last one, B minor, decodes the chords.
  HarmonyConfig no_fit;
  no_fit.key_table.weight = 0.0;
  no_fit.key_model_weight = 0.0;
  no_fit.key_chord_weight = 0.0;  // no chords blended into the key evidence
  const ChordPath refined = decode_chords_with_global_key(silent, chroma, no_fit);
  EXPECT_EQ(refined.scores,
            decode_chords_with_key(silent, chroma, KeyChoice{11, KeyMode::minor}, no_fit).scores);
  EXPECT_NE(refined.scores,
            decode_chords_with_key(silent, chroma, KeyChoice{0, KeyMode::major}, no_fit).scores);

  const TempoMap tempo = tempo_map_constant(120.0, 48000);
  EXPECT_TRUE(detect_chords_from_audio(chroma, {}, tempo, 0, true, HarmonyConfig{}).empty());
  EXPECT_TRUE(
      detect_keys_from_audio(ChromaFrames{}, silent, tempo, 0, false, HarmonyConfig{}).empty());
}

TEST(AudioChords, SeventhTemplatesAndCandidateOrder) {
  // Exactly the C major7 template.
  ChromaVector cmaj7{};
  cmaj7[0] = 1.2;
  cmaj7[4] = cmaj7[7] = cmaj7[11] = 1.0;
  const std::vector<ChromaVector> evidence{cmaj7};
  const ChromaFrames chroma = frames_of(evidence);
  HarmonyConfig config;  // the templates alone, without the classifier
  config.chord_model_weight = 0.0;
  config.template_weight = 1.0;
  config.key_prior_weight = 0.0;
  config.seventh_penalty = 0.0;
  ChordPath p = decode_chords_with_key(evidence, chroma, std::nullopt, config);
  EXPECT_NEAR(p.scores[0][0], 1.0, 1e-12);  // C major takes the C major7 template's score
  config.seventh_penalty = -1.0;
  p = decode_chords_with_key(evidence, chroma, std::nullopt, config);
  EXPECT_LT(p.scores[0][0], 0.95);

  config.audio_qualities = {ChordQuality::minor, ChordQuality::major};
  const auto candidates = audio_chord_candidates(config);
  ASSERT_EQ(candidates.size(), 24u);
  EXPECT_EQ(candidates[0], chord(0, ChordQuality::minor));
  EXPECT_EQ(candidates[3], chord(1, ChordQuality::major));
}

TEST(AudioChords, SnappingToWholeBeats) {
  // 20 frames of C major then 20 of G major, 1000-sample hop, 1000 samples a beat.
  std::vector<ChromaVector> evidence;
  for (int i = 0; i < 20; ++i) evidence.push_back(triad(0, false));
  for (int i = 0; i < 20; ++i) evidence.push_back(triad(7, false));
  const ChromaFrames chroma = frames_of(evidence);
  const TempoMap tempo = tempo_map_constant(60.0, 1000);
  HarmonyConfig config;
  const auto raw = detect_chords_from_audio(chroma, evidence, tempo, 400, false, config);
  const auto snapped = detect_chords_from_audio(chroma, evidence, tempo, 400, true, config);
  ASSERT_EQ(raw.size(), 2u);
  ASSERT_EQ(snapped.size(), 2u);
  EXPECT_EQ(raw[0].chord, chord(0, ChordQuality::major));
  EXPECT_EQ(raw[1].chord, chord(7, ChordQuality::major));
  // The timeline offset moves the first border; 0.4 beats is beyond the
  // tolerance of a whole beat, so it stays where it is.
  EXPECT_DOUBLE_EQ(raw[0].start_beat, 0.4);
  EXPECT_DOUBLE_EQ(snapped[0].start_beat, 0.4);
  for (std::size_t i = 0; i < 2; ++i) {
    for (auto [r, s] : {std::pair{raw[i].start_beat, snapped[i].start_beat},
                        std::pair{raw[i].end_beat, snapped[i].end_beat}}) {
      const double whole = std::round(r);
      EXPECT_EQ(s, std::abs(r - whole) <= 0.25 ? whole : r);
    }
  }
  EXPECT_EQ(snapped[0].end_beat, snapped[1].start_beat);
}

TEST(AudioChords, NoteEvidenceAndOneVoiceStrength) {
  ChromaFrames chroma = frames_of(std::vector<ChromaVector>(5, triad(0, false)));
  chroma.sounding = {1, 1, 1, 3, 0};
  chroma.energy = {1.0, 1.0, 1.0, 1.0, 0.001};
  EXPECT_DOUBLE_EQ(chroma_tonal_strength(chroma, 0.02), 0.75);

  // An A over samples [1000, 3000): frames reach half a hop each way, so the
  // note fills half of frame 1, all of frame 2 and half of frame 3.
  const std::vector<Note> notes{harmony_note(1000, 3000, 6900)};
  const auto e = note_pitch_class_evidence(refs(notes), chroma);
  ASSERT_EQ(e.size(), 5u);
  const double expected[] = {0.0, 0.5, 1.0, 0.5, 0.0};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(e[i][9], expected[i]) << i;

  const auto blended = blend_note_evidence_into_chroma(chroma, e, 0.5);
  EXPECT_DOUBLE_EQ(blended[2][9], 0.5);
  EXPECT_DOUBLE_EQ(blended[2][0], 0.5 / 3.0);
  EXPECT_DOUBLE_EQ(blended[0][0], 1.0 / 3.0);  // no note evidence: the chroma alone
}

TEST(ChordClassifier, SharedWeightsAreTheSameInEveryKey) {
  ChordModel model;
  model.bias = {0.5f, -0.25f};
  model.kind_is_minor = {false, true};
  model.weights.assign(2, std::vector<float>(kChordFeatures, 0.0f));
  for (std::size_t k = 0; k < kChordFeatures; ++k) {
    model.weights[0][k] = 0.01f * static_cast<float>(k % 7);
    model.weights[1][k] = -0.02f * static_cast<float>(k % 5);
  }
  // All-zero features: every root equally likely within each class.
  const ChordLogProbs zero = score_configured_chord_model(ChordFeatures{}, model);
  const double b0 = 0.5, b1 = -0.25;
  const double major = std::log(std::exp(b0) / (12 * (std::exp(b0) + std::exp(b1))));
  for (std::size_t g = 0; g < 12; ++g) EXPECT_NEAR(zero[2 * g], major, 1e-9);

  // Rotating every group of twelve by one class moves the outputs by one root.
  ChordFeatures x{};
  for (std::size_t i = 0; i < 60; ++i) x[i] = 0.1 * static_cast<double>((i * 7) % 11);
  ChordFeatures y{};
  for (std::size_t m = 0; m < 5; ++m)
    for (std::size_t k = 0; k < 12; ++k) y[12 * m + (k + 1) % 12] = x[12 * m + k];
  const ChordLogProbs a = score_configured_chord_model(x, model);
  const ChordLogProbs b = score_configured_chord_model(y, model);
  for (std::size_t g = 0; g < 12; ++g) {
    EXPECT_NEAR(b[2 * ((g + 1) % 12)], a[2 * g], 1e-9);
    EXPECT_NEAR(b[2 * ((g + 1) % 12) + 1], a[2 * g + 1], 1e-9);
  }

  // No minor class leaves the minor entries impossible.
  model.kind_is_minor = {false, false};
  const ChordLogProbs majors = score_configured_chord_model(x, model);
  for (std::size_t g = 0; g < 12; ++g) EXPECT_TRUE(std::isinf(majors[2 * g + 1]));
}

TEST(ChordClassifier, Smoothing) {
  std::vector<ChromaVector> x(4);
  for (std::size_t i = 0; i < 4; ++i) x[i][0] = static_cast<double>(i);
  const auto one = smooth_chroma_frames(x, 1);
  EXPECT_DOUBLE_EQ(one[0][0], 0.5);
  EXPECT_DOUBLE_EQ(one[1][0], 1.0);
  const auto wide = smooth_chroma_frames(x, 100);
  for (const auto& v : wide) EXPECT_DOUBLE_EQ(v[0], 1.5);
  EXPECT_EQ(smooth_chroma_frames(x, 0), x);
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

TEST(ChordClassifier, FeatureDumpForTraining) {
  std::vector<ChromaVector> evidence(3, ChromaVector{});
  evidence[1][0] = 1.0;
  ChromaFrames chroma;
  chroma.hop = 24000;
  chroma.positions = {0, 24000, 48000};
  chroma.energy = {0.0, 1.0, 0.5};
  chroma.bass_chroma.assign(3, ChromaVector{});
  const ChordFeatureDump dump = chord_feature_dump(chroma, evidence, 48000, HarmonyConfig{});
  EXPECT_EQ(dump.times, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_EQ(dump.quiet, (std::vector<bool>{true, false, false}));
  ASSERT_EQ(dump.features.size(), 3u);

  const std::string path = std::string(NV_BINARY_DIR) + "/chord_features_test.json";
  ASSERT_TRUE(write_chord_features(path, dump).has_value());
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string text(1 << 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  std::remove(path.c_str());
  const json::Value v = json::Value::parse(text);
  EXPECT_EQ(v["time"].size(), 3u);
  EXPECT_EQ(v["quiet"][0], true);
  EXPECT_EQ(v["features"][1].size(), 60u);

  EXPECT_FALSE(write_chord_features("/nonexistent-folder/x.json", dump).has_value());
}

}  // namespace
}  // namespace nv
