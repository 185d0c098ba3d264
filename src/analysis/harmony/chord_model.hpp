#pragma once
// The chord classifier of the audio chord decoder: per chroma frame, 60
// features with short and long context, expanded into 186 features for each
// of the twelve roots, scored by a multinomial logistic model whose weights
// all roots share. The result per frame is 24 natural-log probabilities, entry
// root * 2 + (1 for minor).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "analysis/harmony/chroma.hpp"
#include "analysis/harmony/harmony_config.hpp"
#include "model/storage/file_access.hpp"

namespace nv {

using ChordFeatures = std::array<double, 60>;
using ChordLogProbs = std::array<double, 24>;

// Whether the built-in classifier (builtin_chord_model) holds trained weights;
// the harmony defaults give it the chord decoding (kChordDefaults).
inline constexpr bool kBuiltinChordModelTrained = true;

// A centred moving average over 2k + 1 frames, shrinking at the ends.
std::vector<ChromaVector> smooth_chroma_frames(std::span<const ChromaVector> frames,
                                               std::uint64_t k);

// Features of each evidence frame: smoothed evidence, smoothed normalised bass
// chroma, both smoothed again over the long context, and the mean smoothed
// evidence of the passage's loud frames.
std::vector<ChordFeatures> chroma_per_step(std::span<const ChromaVector> evidence,
                                           const ChromaFrames& chroma, const HarmonyConfig& config);

ChordLogProbs score_chord_model(const ChordFeatures& features,
                                std::span<const std::vector<float>> weights,
                                std::span<const float> bias,
                                const std::vector<bool>& kind_is_minor);

// The built-in model, trained on our own generated chords (training/chords.py,
// models/chord_model.json): class 0 major, class 1 minor, 186 weights each.
const ChordModel& builtin_chord_model();

ChordLogProbs score_builtin_chord_model(const ChordFeatures& features);
ChordLogProbs score_configured_chord_model(const ChordFeatures& features, const ChordModel& model);

// The classifier features of an analysed source, as the chord analysis
// writes them when `features_path` is set: frame times in seconds, whether
// each frame is quiet, and its 60 features.
struct ChordFeatureDump {
  std::vector<double> times;
  std::vector<bool> quiet;
  std::vector<ChordFeatures> features;
};

ChordFeatureDump chord_feature_dump(const ChromaFrames& chroma,
                                    std::span<const ChromaVector> evidence,
                                    std::uint32_t sample_rate, const HarmonyConfig& config);

// Writes the dump as one line of JSON ("features", "quiet", "time") over the
// file at `path`, through the file-access layer with the caller's access;
// the error is a text for the user.
std::expected<void, std::string> write_chord_features(const std::string& path,
                                                      const ChordFeatureDump& dump,
                                                      const FileAccess& access = {});

}  // namespace nv
