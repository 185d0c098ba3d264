#pragma once
// Per-note computations shared by segmentation, onset placement and the note
// commands: Hz to cents, NaN-aware means, the recomputation of one note's
// analysis from stored per-frame data, the joint drift of a short lead-in
// note with its successor, and the onset-event notes of the percussive
// detection.
//
// Pure functions on the calling thread.

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/notes/note_settings.hpp"
#include "model/document/detection_records.hpp"
#include "model/document/note.hpp"

namespace nv {

// 1200 log2(hz / reference) + 6900 (in double), NaN for hz <= 0 or NaN.
float hz_to_cents(float hz, double reference_hz);

// Mean of the non-NaN values of [from, min(size, to)); NaN when there are none.
double nan_mean(std::span<const float> values, std::size_t from, std::size_t to);

// out[j] = mean of values[max(0, j - half) ..= min(n - 1, j + half)].
std::vector<double> moving_average_f64(std::span<const double> values, std::size_t half);

// The per-frame curves the note analysis reads: a detection's pitch track or
// a source's stored detection data.
struct NoteFrames {
  std::span<const float> pitch_hz;
  std::span<const float> confidence;
  std::span<const float> rms;
  std::uint32_t hop = 1;
  std::uint32_t sample_rate = 0;
};

// Recomputes curve, drift, centre and anatomy of one note from the track,
// keeping the note's own tuning against the track. Leaves the note as it was
// when its centre is not finite, its curve is empty or reaches past the track.
void refresh_note_analysis(Note& note, const NoteFrames& frames, const SegmentConfig& config);

// One drift over a short lead-in note and the note right after it, split at
// their boundary (`drift.lead_in_seconds`, `drift.lead_in_cents`).
void analyze_notes(std::span<Note> notes, const NoteFrames& frames, const SegmentConfig& config);

// The notes of the percussive detection: one per onset event (plus one at the
// first loud frame when it comes well before the first onset), each ending
// after its last loud frame. Ids come from `next_id`.
std::vector<Note> percussive_notes(const NoteFrames& frames, std::span<const Event> onsets,
                                   float centre_cents, std::uint64_t& next_id, float silence_db);

// frames(d): d x rate truncated toward zero, saturating; 0 for negative or NaN.
std::uint64_t seconds_to_frames(double seconds, double frame_rate);
// Rounded half away from zero, saturating; 0 for negative or NaN.
std::uint64_t round_to_count(double value);

}  // namespace nv
