#pragma once
// Potential notes: octave alternatives of detected notes. For every active
// note the energy between its harmonics (evidence of a fundamental an octave
// down) and the balance of odd and even harmonics (weak odd harmonics:
// evidence of a fundamental an octave up) are measured; each alternative
// that passes its threshold becomes a copy of the note with kind `potential`,
// moved by one octave.
//
// The measuring runs batch by batch on the analysis pool; the notes are made
// afterwards on the calling thread, so their order and ids are fixed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "model/document/note.hpp"
#include "platform/error.hpp"

namespace nv {

// The `assign` section of the detection settings.
struct AssignConfig {
  float tail_hold_db = 1.0f;       // note tails
  double min_tail_seconds = 0.06;  // note tails
  std::size_t window = 4096;       // analysis window in samples
  double step_seconds = 0.02;      // between analysis windows
  double edge_share = 0.2;         // share of the note skipped at each end
  std::size_t harmonics = 8;
  float sub_threshold_db = -35.0f;  // octave down needs a sub-octave ratio above this
  float odd_threshold_db = -15.0f;  // octave up needs an odd/even ratio below this
  double min_hz = 40.0;             // octave down needs half the note's pitch at or above this
  std::size_t progress_batch_notes = 64;  // 0 counts as 1
};

struct OctaveEvidence {
  float sub_octave_db = 0.0f;  // inter-harmonic over harmonic power
  float odd_even_db = 0.0f;    // odd over even harmonic power
};

// Most harmonics a measurement may sum.
inline constexpr std::size_t kMaxEvidenceHarmonics = 256;

// Measures one note. `hop` is the detection's analysis hop in samples: the
// note's curve holds one value per analysis frame, and the local pitch of a
// window is read from the frame its start lies in. None when no window fits
// in the samples or there is no harmonic energy.
std::optional<OctaveEvidence> octave_evidence(std::span<const float> samples,
                                              std::uint32_t sample_rate, std::size_t hop,
                                              const AssignConfig& config, const Note& note);

// A copy of `note` as a potential note `cents` away, with the next id of
// `id_counter` (advanced) and the neutral edits of a new note.
Note potential_note_from(const Note& note, float cents, float plausibility,
                         std::uint64_t& id_counter);

// The alternatives of every active note with a plausibility above 0, in
// note order (an octave-down note before an octave-up one). The error value
// is a refused setting (harmonics above kMaxEvidenceHarmonics, a sample rate
// or hop of 0); an empty optional means the progress callback answered stop.
std::expected<std::optional<std::vector<Note>>, Error> find_potential_notes(
    std::span<const float> samples, std::uint32_t sample_rate, std::size_t hop,
    std::span<const Note> notes, std::uint64_t& id_counter, const AssignConfig& config,
    DetectProgress progress);

}  // namespace nv
