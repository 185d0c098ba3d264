#pragma once
// Chords and keys from audio: frame-wise harmonic evidence (the chroma, mixed
// with the notes' pitch classes for one-voice audio), a chord decoded for
// every chroma frame from a key prior, the classifier, the chord templates and
// two bass terms, the global key re-chosen from the decoded chords, and the
// resulting chord and key spans in beats.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/harmony/chords.hpp"
#include "analysis/harmony/chroma.hpp"
#include "analysis/harmony/harmony_config.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/tempo_map.hpp"

namespace nv {

using KeyChoice = std::pair<int, KeyMode>;

// The counted notes' pitch classes spread over the chroma frames they overlap.
std::vector<ChromaVector> note_pitch_class_evidence(NoteRefs notes, const ChromaFrames& chroma);

// The share of loud, sounding frames that hold exactly one sounding pitch.
double chroma_tonal_strength(const ChromaFrames& chroma, double share);

std::vector<ChromaVector> blend_note_evidence_into_chroma(const ChromaFrames& chroma,
                                                          std::span<const ChromaVector> evidence,
                                                          double weight);

std::vector<ChromaVector> blend_chords_into_key_evidence(std::span<const ChromaVector> frames,
                                                         const ChordPath& path,
                                                         const HarmonyConfig& config);

// The audio candidates: roots 0 to 11, each with the listed qualities in order.
std::vector<Chord> audio_chord_candidates(const HarmonyConfig& config);

// Needs at least one evidence frame for a non-empty path.
ChordPath decode_chords_with_key(std::span<const ChromaVector> frames, const ChromaFrames& chroma,
                                 const std::optional<KeyChoice>& key, const HarmonyConfig& config);

double key_candidate_score(const ChromaVector& summed, const ChordPath& path, int tonic,
                           KeyMode mode, const HarmonyConfig& config);

ChordPath decode_chords_with_global_key(std::span<const ChromaVector> frames,
                                        const ChromaFrames& chroma, const HarmonyConfig& config);

std::vector<ChordSpan> detect_chords_from_audio(const ChromaFrames& chroma,
                                                std::span<const ChromaVector> frames,
                                                const TempoMap& tempo, std::int64_t offset,
                                                bool snap, const HarmonyConfig& config);

std::vector<KeySpan> detect_keys_from_audio(const ChromaFrames& chroma,
                                            std::span<const ChromaVector> frames,
                                            const TempoMap& tempo, std::int64_t offset,
                                            bool church_modes, const HarmonyConfig& config);

}  // namespace nv
