#pragma once
// Chroma: per analysis frame, twelve pitch-class energies found by fitting a
// harmonic note template to a semitone-resolution spectrum (multiplicative
// updates), so that each sounding note counts for its own pitch class and not
// for those of its overtones; with a bass chroma, the lowest clearly sounding
// bass pitch, the frame's energy and how many pitches sound.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/harmony/harmony_config.hpp"
#include "analysis/tempo/chroma_frames.hpp"

namespace nv {

using ChromaVector = ChromaFrame;  // twelve pitch-class values, index 0 is C

struct ChromaFrames {
  std::vector<std::uint64_t> positions;   // centre sample of each frame: 0, hop, 2 hop, ...
  std::vector<ChromaVector> chroma;       // with the pitch tilt
  std::vector<ChromaVector> bass_chroma;  // bass range only, no tilt
  std::vector<ChromaVector> bass_note;    // 1 at the lowest clearly sounding bass pitch class
  std::vector<double> energy;             // sum of all pitch activations
  std::vector<std::uint64_t> sounding;    // pitches within `sounding_share` of the strongest
  std::uint64_t hop = 1;                  // samples between frame centres
};

// Never fails: settings out of range are absorbed (at least 256 FFT points,
// one hop sample, one pitch and one partial). Frames are spread over the
// analysis pool; the result does not depend on its thread count.
ChromaFrames compute_chroma(std::span<const float> mono, std::uint32_t sample_rate,
                            const ChromaConfig& config);
// The same, reading the stop answer between groups of frames on the calling
// thread (which must not be a pool thread); absent when told to stop.
std::optional<ChromaFrames> compute_chroma(std::span<const float> mono, std::uint32_t sample_rate,
                                           const ChromaConfig& config, DetectProgress& progress);

// The chroma settings moved onto a source's tuning: `cents` above the 440 Hz
// grid (a tuning estimate), held within 49 cents so that every fitted pitch
// keeps the name of its nearest semitone; the fitted pitches, their bands and
// the bass range all move by it, their counts stay. A recording tuned 40
// cents sharp otherwise falls between the bands (each reaches 25 cents). An
// offset that is not a number leaves the settings as they are.
ChromaConfig chroma_config_for_tuning(const ChromaConfig& config, double cents);

// The tuning of the sounding partials themselves, in cents above the 440 Hz
// grid, in (-50, 50]: the circular mean, on the 100-cent circle, of every
// spectral peak between 100 and 2000 Hz (its frequency refined on the log
// magnitudes of its neighbours), weighted by its magnitude, over frames of at
// least 0.15 s, half overlapped (at most 400 frames, spread evenly over a
// longer recording). 0 without a peak. It reads the audio alone,
// so it holds where the notes give no estimate (a percussive or polyphonic
// detection, too few notes) or a wrong one. Frames are spread over the
// analysis pool; the result does not depend on its thread count.
double spectral_tuning_cents(std::span<const float> mono, std::uint32_t sample_rate);

// Sample i is the sum of every channel's sample i (0 past a channel's end)
// over the channel count; as long as the longest channel.
std::vector<float> average_channels(std::span<const std::vector<float>> channels);

}  // namespace nv
