#pragma once
// Frame analysis: a mono signal becomes a grid of analysis frames at a fixed
// hop, each with a short list of YIN pitch candidates and eight spectral
// measures (level, flatness, high-band share, two fluxes, zero-crossing rate,
// mel cepstrum, two formants). It is the common input of the pitch tracker,
// boundary detection, segmentation and the sibilant detectors. From 24 kHz
// up the candidates are searched for on the signal lowered to a half or a
// quarter of its rate and placed at the full rate (see frames.cpp).
//
// Frame t is centred on sample t * hop. The work runs on the analysis pool in
// blocks; results are written into slots in frame order, so they never
// depend on scheduling. `analyze_frames` may be called from several threads
// at once; it keeps no state between calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "platform/error.hpp"

namespace nv {

// The `frames` section of the detection settings.
struct FrameConfig {
  double hop_seconds = 0.0025;
  double yin_window_seconds = 0.0213;
  double min_f0 = 55.0;    // Hz; sets the largest lag
  double max_f0 = 1760.0;  // Hz; sets the smallest lag
  float candidate_threshold = 0.6f;
  std::size_t max_candidates = 6;
  float shortest_keep_dip = 0.1f;  // margin above the best dip for the shortest-period keep
  double spectral_window_seconds = 0.0213;  // rounded up to a power of two of samples
  double high_band_hz = 4000.0;
  std::pair<double, double> flux_band_hz{2000.0, 8000.0};
  double yin_centre_correction = 1.0;  // 0 or less: off
  std::size_t mel_bands = 26;
  std::pair<double, double> mel_range_hz{100.0, 7600.0};
  std::size_t mfcc_count = 12;  // c1 .. c<mfcc_count>; c0 is never kept
  std::pair<double, double> formant_range_hz{250.0, 3500.0};
  double mel_floor = 0.00001;  // band power floor relative to the frame's strongest band
  std::size_t progress_block_frames = 4096;  // 0 counts as 1
  float yin_progress_share = 0.6f;
};

struct PitchCandidate {
  float period = 0.0f;  // lag in samples, refined by a parabola; Hz = sample rate / period
  float dip = 0.0f;     // normalised difference at the minimum; 0 is perfectly periodic
  friend bool operator==(const PitchCandidate&, const PitchCandidate&) = default;
};

// Per-frame candidate lists kept in one flat array: frame t's list is
// items[offsets[t] .. offsets[t + 1]). offsets always starts with 0.
struct CandidateLists {
  std::vector<PitchCandidate> items;
  std::vector<std::size_t> offsets = {0};

  static CandidateLists from_lists(const std::vector<std::vector<PitchCandidate>>& lists);

  std::size_t size() const { return offsets.size() - 1; }
  bool empty() const { return size() == 0; }
  std::span<const PitchCandidate> operator[](std::size_t frame) const {
    return {items.data() + offsets[frame], offsets[frame + 1] - offsets[frame]};
  }
  void push_back(std::span<const PitchCandidate> list) {
    items.insert(items.end(), list.begin(), list.end());
    offsets.push_back(items.size());
  }
  friend bool operator==(const CandidateLists&, const CandidateLists&) = default;
};

struct FrameAnalysis {
  CandidateLists candidates;    // sorted by dip, at most max_candidates; empty when silent
  std::vector<float> rms;       // of the raw samples of the spectral frame
  std::vector<float> flatness;  // geometric over arithmetic mean of the power spectrum
  std::vector<float> high_ratio;
  std::vector<float> flux;       // positive log-magnitude flux; 0 for frame 0
  std::vector<float> band_flux;  // the same inside flux_band_hz
  std::vector<float> zcr;        // zero crossings per sample
  std::size_t mfcc_count = 0;
  std::vector<float> mfcc;                     // frame-major, mfcc_count values per frame
  std::vector<std::array<float, 2>> formants;  // Hz
  std::size_t hop = 1;                         // samples

  std::size_t frame_count() const { return candidates.size(); }
  std::span<const float> mfcc_row(std::size_t frame) const {
    return {mfcc.data() + frame * mfcc_count, mfcc_count};
  }
};

// The sizes a configuration gives at a sample rate (names as in the
// comments: H, n, W, Lmax, Lmin, L, P, X, N, bh, blo, bhi).
struct FrameSizes {
  std::size_t hop = 1;            // H
  std::size_t frames = 1;         // n
  std::size_t yin_window = 0;     // W
  std::size_t max_lag = 0;        // Lmax
  std::size_t min_lag = 2;        // Lmin
  std::size_t yin_span = 0;       // L = W + Lmax
  std::size_t yin_fft = 1;        // P, power of two >= Lmax + 2W
  std::size_t extra_frames = 0;   // X, frames added for the centre correction
  std::size_t spectral_size = 1;  // N
  std::size_t high_band_bin = 0;  // bh
  std::size_t flux_lo_bin = 1;    // blo
  std::size_t flux_hi_bin = 0;    // bhi
};

// Largest YIN and spectral transform sizes a configuration may ask for, and
// the most candidates a frame may keep (the tracker's 16-bit back-pointers
// must still reach every state once the neural candidates are added).
inline constexpr std::size_t kMaxFrameTransform = std::size_t{1} << 18;
inline constexpr std::size_t kMaxFrameCandidates = 65535 - 8;
inline constexpr std::size_t kMaxMelBands = 1024;
inline constexpr std::size_t kMaxMfccCount = 1024;
inline constexpr double kMaxCentreCorrection = 16.0;

// Validates the settings that reach sizes and loops and derives the sizes.
// Refuses a sample rate of 0, a min_f0 that is not a positive number, a
// max_candidates of 0 or above kMaxFrameCandidates, transforms above
// kMaxFrameTransform, mel settings out of range and a centre correction above
// kMaxCentreCorrection.
std::expected<FrameSizes, Error> frame_sizes(const FrameConfig& config, std::uint32_t sample_rate,
                                             std::size_t sample_count);

// Analyses the whole signal. The error value is a refused configuration;
// an empty optional means the progress callback answered stop (it is then
// called no more). Calls `progress` on the calling thread between blocks.
std::expected<std::optional<FrameAnalysis>, Error> analyze_frames(std::span<const float> samples,
                                                                  std::uint32_t sample_rate,
                                                                  const FrameConfig& config,
                                                                  DetectProgress progress);

}  // namespace nv
