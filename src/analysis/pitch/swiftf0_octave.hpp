#pragma once
// The SwiftF0 octave check: SwiftF0 runs a second time on the same samples
// declared at a higher rate, so it hears every pitch a few semitones higher;
// the network's octave errors do not repeat at the same places after such a
// shift. Where the two passes disagree by more than `octave_check_cents` and
// the second is more confident, its pitch (brought back by the ratio)
// replaces the first's. Works on the 16 ms SwiftF0 grid.
//
// Three arrangements: the second pass on a worker thread beside the first
// (default), after it, or only over doubtful regions of the first pass.
// The worker thread is always joined before `octave_checked_swiftf0`
// returns; it talks to the caller only through an atomic progress cell and
// a stop flag.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/neural_pitch.hpp"

namespace nv {

struct OctaveShift {
  std::uint32_t shifted_rate = 0;
  double ratio = 1.0;  // shifted_rate / sample_rate
};

// 2^(semitones / 12) x rate, rounded and clamped to u32; the ratio actually applied.
OctaveShift octave_shift(double semitones, std::uint32_t sample_rate);

// The second pass's view of one first-pass frame; pitch as the shifted pass
// found it (not yet divided by the ratio).
struct OctaveAlternative {
  bool present = false;
  float pitch = 0.0f;
  float confidence = 0.0f;
};

// First-pass frames [start, end).
struct OctaveRegion {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const OctaveRegion&, const OctaveRegion&) = default;
};

// Doubtful first-pass frames (pitch above 0, confidence strictly between 0
// and `octave_alt_max_confidence`, NaN counting as doubtful), optionally
// confirmed by a YIN candidate about an octave away, padded and merged.
std::vector<OctaveRegion> find_octave_regions(const SwiftF0Frames& first,
                                              const CandidateLists& candidates, std::size_t hop,
                                              std::uint32_t sample_rate,
                                              const NeuralConfig& config);

// SwiftF0 at the shifted rate over one region with `margin_seconds` of
// audio around it; one entry per region frame, or none when the pass stopped
// or failed.
std::optional<std::vector<OctaveAlternative>> run_octave_region(
    const NetModel& model, std::span<const float> samples, std::uint32_t sample_rate,
    const OctaveShift& shift, OctaveRegion region, double margin_seconds);

// One alternative per first-pass frame i: the second pass's frame
// round(i / ratio) when it exists.
std::vector<OctaveAlternative> align_octave_frames(const SwiftF0Frames& second, double ratio,
                                                   std::size_t first_count);

// The first pass with replacements; unchanged without alternatives.
SwiftF0Frames apply_octave_check(SwiftF0Frames first,
                                 const std::vector<OctaveAlternative>* alternatives, double ratio,
                                 float octave_check_cents);

// First pass and octave check together, in the arrangement the config
// chooses. Stopped when the progress callback asks; failed when the first
// pass fails; a failing second pass only removes the correction.
SwiftF0Outcome octave_checked_swiftf0(const NetModel& model, std::span<const float> samples,
                                      std::uint32_t sample_rate, const NeuralConfig& config,
                                      const CandidateLists& candidates, std::size_t hop,
                                      DetectProgress& progress);

}  // namespace nv
