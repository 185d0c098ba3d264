#pragma once
// Keys: twelve-bin pitch-class evidence per key window correlated with rotated
// key profiles, an optional chord-fit term, the switch-penalty decoder and
// equal neighbours merged into key spans in beats.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "analysis/harmony/chords.hpp"
#include "analysis/harmony/harmony_config.hpp"
#include "model/music/chord_key.hpp"

namespace nv {

// The twelve profile weights of a mode, by scale degree above the tonic. Open
// has twelve 1.0 weights.
ChromaVector key_mode_profile(KeyProfile set, KeyMode mode);

// Pearson correlation of the evidence with the profile rotated to `tonic`; 0
// when either is flat.
double key_profile_correlation(const ChromaVector& evidence, const ChromaVector& profile,
                               int tonic);

// Weight of a chord in a major or minor key (0 for other modes, chords not
// listed and other qualities).
double diatonic_chord_weight(int tonic, KeyMode mode, const Chord& chord);

// Candidates: tonic 0 to 11, each with major and minor, then dorian to locrian
// when church modes are asked for.
std::vector<std::pair<int, KeyMode>> key_candidates(bool church_modes);

using KeyExtra = std::function<double(std::size_t step, int tonic, KeyMode mode)>;

std::vector<KeySpan> decode_keys(double origin, const std::vector<ChromaVector>& steps,
                                 bool church_modes, const HarmonyConfig& config,
                                 const KeyExtra& extra);

std::vector<KeySpan> detect_keys_from_notes(NoteRefs notes, const TempoMap& tempo,
                                            std::int64_t source_offset, bool church_modes,
                                            const HarmonyConfig& config);

// The key command's road for sources detected with the melodic algorithm:
// each note's centre less the source's tuning offset (wrapped into (-50, 50]
// from the reference pitch's grid), its energy (negatives as 0) raised to
// `key_level_exponent`, beats of one second each at `sample_rate`, and key
// windows of `key_window_seconds`.
std::vector<KeySpan> detect_keys_for_melodic_notes(NoteRefs notes, double tuning_offset_cents,
                                                   double reference_hz, std::uint32_t sample_rate,
                                                   bool church_modes, const HarmonyConfig& config);
// The same with a tuning offset per note (each note's source's own, so that
// notes of several sources are each read against their tuning) and the
// notes' timeline offset in samples; the keys' beats are seconds from the
// timeline's sample 0.
std::vector<KeySpan> detect_keys_for_melodic_notes(NoteRefs notes,
                                                   std::span<const double> tuning_offset_cents,
                                                   double reference_hz, std::uint32_t sample_rate,
                                                   std::int64_t source_offset, bool church_modes,
                                                   const HarmonyConfig& config);

// How well the decoded chords of the listed frames fit a key: the key table
// term for major and minor keys when the table is on, else the diatonic
// chord likelihood.
double key_chord_fit(const ChordPath& path, int tonic, KeyMode mode,
                     const std::vector<std::size_t>& frames, const HarmonyConfig& config);

}  // namespace nv
