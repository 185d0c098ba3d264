#pragma once
// Chords from notes: the notes folded into twelve pitch-class weights per beat
// step, every chord of a fixed candidate grid scored against each step, and
// the chord sequence decoded by a switch-penalty path decoder. The step
// weights, the template score and the decoder serve the key and audio chord
// analysis too.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis/harmony/chroma.hpp"
#include "analysis/harmony/harmony_config.hpp"
#include "model/document/note.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/tempo_map.hpp"

namespace nv {

using NoteRefs = std::span<const Note* const>;

// Longest step list a passage is folded into; a longer range is cut there
// (at the smallest chord step that is 8192 beats).
inline constexpr std::size_t kMaxHarmonySteps = std::size_t{1} << 16;

// A note counts for harmony when it is activated (or, without that override,
// an active note) and not muted.
bool note_counts_for_harmony(const Note& note);
// (centre + pitch offset) / 100 rounded, modulo 12.
int note_pitch_class(const Note& note);
// Energy times the note's gain.
double note_harmony_weight(const Note& note);

struct PitchClassSteps {
  double origin = 0.0;              // beat at which step 0 starts
  std::vector<ChromaVector> steps;  // step i covers [origin + i step, origin + (i + 1) step)
};

PitchClassSteps note_pitch_class_steps(NoteRefs notes, const TempoMap& tempo,
                                       std::int64_t source_offset, double step);

// Cosine similarity with the chord's template (1.2 at the root, 1 at its other
// tones); 0 for silent evidence.
double chord_template_score(const ChromaVector& evidence, const Chord& chord);

// Viterbi decoding where staying costs nothing and entering another state
// costs `penalty`; staying wins ties, and the last of equal final scores is
// chosen. Empty for no steps.
std::vector<std::size_t> decode_switch_path(const std::vector<std::vector<double>>& scores,
                                            double penalty);

// The 180 chords the note road scores: roots 0 to 11, each with every
// quality in declaration order (index root * 15 + quality).
const std::vector<Chord>& note_chord_candidates();

std::vector<ChordSpan> detect_chords_from_notes(NoteRefs notes, const TempoMap& tempo,
                                                std::int64_t source_offset,
                                                const HarmonyConfig& config);

// The decoded chord sequence of the audio road: candidate chords, one score
// per candidate and frame, and the chosen candidate per frame.
struct ChordPath {
  std::vector<Chord> candidates;
  std::vector<std::vector<double>> scores;
  std::vector<std::size_t> path;
};

}  // namespace nv
