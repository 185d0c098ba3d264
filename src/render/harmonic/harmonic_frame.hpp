#pragma once
// The analysis frame of the harmonic engine (`HarmonicFrame`) and the
// envelope curves a frame may carry.
//
// Thread safety: plain values; the curves are immutable once built and are
// shared between frames (and read from pool threads) by reference counting.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "render/harmonic/frame_table.hpp"

namespace nv::render {

// Levels in dB on a uniform frequency grid: bin b lies at b * spacing Hz.
// Held as floats when every level is a float's value (the smoothed curves
// are: they come out of float transforms), which halves them and keeps
// every level to the bit; otherwise as doubles. The floats are held to the
// end of the render, in the frames' pages (see `frame_table.hpp`).
struct EnvelopeCurve {
  std::vector<float, FrameTableAllocator<float, detail::TablePages::kept>> narrow;
  std::vector<double> wide;
  double spacing = 1.0;

  void assign(std::vector<double> levels) {
    const bool exact = std::all_of(levels.begin(), levels.end(), [](double v) {
      return static_cast<double>(static_cast<float>(v)) == v;
    });
    if (exact) {
      narrow.assign(levels.begin(), levels.end());
      wide.clear();
    } else {
      narrow.clear();
      wide = std::move(levels);
    }
  }
  std::size_t size() const { return narrow.empty() ? wide.size() : narrow.size(); }
  double at(std::size_t i) const {
    return narrow.empty() ? wide[i] : static_cast<double>(narrow[i]);
  }
};

// Two anchor curves and the time weight between them:
// lower + (upper - lower) * weight.
struct EnvelopeCurvePair {
  std::shared_ptr<const EnvelopeCurve> lower;
  std::shared_ptr<const EnvelopeCurve> upper;
  double weight = 0.0;
};

// Levels in dB at a frame's harmonics, held apart from the frame so that a
// frame without them (most frames once measured) holds one pointer.
class LevelTable {
 public:
  LevelTable() = default;
  LevelTable(const LevelTable& other)
      : values_(other.values_ ? std::make_unique<std::vector<double>>(*other.values_) : nullptr) {}
  LevelTable(LevelTable&&) noexcept = default;
  LevelTable& operator=(const LevelTable& other) {
    if (this != &other) *this = LevelTable(other);
    return *this;
  }
  LevelTable& operator=(LevelTable&&) noexcept = default;
  LevelTable& operator=(std::vector<double> levels) {
    if (levels.empty())
      values_.reset();
    else
      values_ = std::make_unique<std::vector<double>>(std::move(levels));
    return *this;
  }

  std::size_t size() const { return values_ ? values_->size() : 0; }
  bool empty() const { return size() == 0; }
  double operator[](std::size_t k) const { return (*values_)[k]; }
  double& operator[](std::size_t k) { return (*values_)[k]; }
  double* data() { return values_ ? values_->data() : nullptr; }
  const double* data() const { return values_ ? values_->data() : nullptr; }
  double* begin() { return data(); }
  double* end() { return data() + size(); }
  const double* begin() const { return data(); }
  const double* end() const { return data() + size(); }
  operator std::span<const double>() const { return {data(), size()}; }
  void resize(std::size_t count) {
    if (!values_) values_ = std::make_unique<std::vector<double>>();
    values_->resize(count);
  }
  void push_back(double level) {
    if (!values_) values_ = std::make_unique<std::vector<double>>();
    values_->push_back(level);
  }
  // Lets go of the levels and of their room.
  void reset() { values_.reset(); }
  friend bool operator==(const LevelTable& a, const LevelTable& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::unique_ptr<std::vector<double>> values_;
};

// One analysis frame; harmonic k (1-based) is element k - 1 of every
// per-harmonic vector. `amps` holds every harmonic; a measured frame's
// `freqs` counts those up to `active_count` and holds the unmasked ones'
// (a masked harmonic's frequency is never read).
struct HarmonicFrame {
  FrequencyTable freqs;    // measured frequency, Hz
  HarmonicTable amps;      // linear peak amplitude (masked: the envelope's)
  HarmonicTable phases;    // radians at the frame centre
  HarmonicMask masked;     // does not rise above the noise between harmonics
  LevelTable envelope_db;  // spectral envelope at each harmonic
  LevelTable levels_db;    // measured levels before masked ones were replaced
  double position = 0.0;   // frame centre, source samples
  double f0 = 0.0;         // Hz
  std::optional<EnvelopeCurvePair> envelope_curve;
  double band_limit_hz = std::numeric_limits<double>::infinity();
  double blend_weight = 1.0;
  // Up to and including the highest unmasked harmonic (a frame has at most
  // a million harmonics); beside it, so that the two share one word.
  std::uint32_t active_count = 0;
  bool off_pitch = false;
  // Whether the two values below are filled (beside the count, in one word).
  bool mean_deviation_cached = false;
  bool amplitude_sum_cached = false;
  // The Fitted rule's mean deviation of the measured levels from the
  // envelope, when filled by `cache_mean_deviation`; bit-identical to
  // computing it afresh.
  double mean_deviation = 0.0;
  // The sum of `amps` in order, when filled by `cache_amplitude_sum`: the
  // neighbour rule's normalising gain reads it for every partial.
  double amplitude_sum = 0.0;
};

}  // namespace nv::render
