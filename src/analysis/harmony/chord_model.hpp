#pragma once
// The chord classifier of the audio chord decoder: per chroma frame, 60
// features with short and long context, expanded into 186 features for each
// of the twelve roots, scored by a multinomial logistic model whose weights
// all roots share. The result per frame is 24 natural-log probabilities, entry
// root * 2 + (1 for minor).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/harmony/chroma.hpp"
#include "analysis/harmony/harmony_config.hpp"

namespace nv {

using ChordFeatures = std::array<double, 60>;
using ChordLogProbs = std::array<double, 24>;

// False while no classifier trained on our own data is built in: the
// defaults then leave the classifier out of chord decoding (its weight is 0)
// and let the chord templates decide.
inline constexpr bool kBuiltinChordModelTrained = false;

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

// Without a trained built-in model every entry is ln(1/24): a constant that
// changes no decision.
ChordLogProbs score_builtin_chord_model(const ChordFeatures& features);
ChordLogProbs score_configured_chord_model(const ChordFeatures& features, const ChordModel& model);

}  // namespace nv
