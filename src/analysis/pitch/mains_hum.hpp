#pragma once
// Mains hum before pitch analysis: a recording's steady hum at 50 or 60 Hz
// and its harmonics is found in the lowest power each frequency keeps over
// the recording's long spectra (a note does not sound at one frequency the
// whole time, the hum does), and taken out by one narrow notch per harmonic
// found. Without it the frame analysis and the pitch estimators follow the
// hum's period wherever the notes are quiet and between them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nv {

struct MainsHum {
  double fundamental_hz = 0.0;      // 50 or 60 Hz, as measured
  std::vector<double> partials_hz;  // each harmonic found, at its measured frequency
};

// Spectra of kHumSpectrumSeconds (rounded up to a power of two of samples),
// half overlapping; at least kHumMinSpectra of them, or no hum is looked for.
inline constexpr double kHumSpectrumSeconds = 1.4;
inline constexpr std::size_t kHumMinSpectra = 3;
// A harmonic is found where the lowest power over the spectra stands
// kHumPeakDb above the median of its neighbourhood (kHumNeighbourHz either
// side); the hum is found when its fundamental and at least kHumMinLowPartials
// of harmonics 2 to 5 are.
inline constexpr double kHumPeakDb = 12.0;
inline constexpr double kHumNeighbourHz = 15.0;
inline constexpr std::size_t kHumMinLowPartials = 2;
// ... and its harmonics together are no more than kHumLevelDb below the
// recording's mean power (a fainter hum misleads no pitch estimate, and in
// digital silence every bin stands above its neighbours' zero).
inline constexpr double kHumLevelDb = 40.0;
// Harmonics up to this frequency are looked for; each notch is this wide
// (-3 dB, Hz).
inline constexpr double kHumHighestHz = 2000.0;
inline constexpr double kHumNotchHz = 2.0;

// The hum of `samples`, absent when there is none (or the recording is too
// short to tell).
std::optional<MainsHum> find_mains_hum(std::span<const float> samples, std::uint32_t sample_rate);

// One notch per partial of a hum, run over consecutive blocks of a signal
// in place; the filter state carries over from block to block, and a block
// allocates nothing.
class HumNotches {
 public:
  HumNotches(const MainsHum& hum, std::uint32_t sample_rate);
  // Settles the notches on the hum as the recording's first samples hold it
  // (each partial's amplitude and phase fitted over its first half second,
  // then a second of that hum before the start run through the notches), so
  // the hum does not ring through them at the start; allocates.
  void prime(std::span<const float> start);
  void process(std::span<float> block);

 private:
  struct Notch {
    double w = 0.0;     // radians per sample
    double cos2 = 0.0;  // 2 cos w0
    double r = 0.0;     // pole radius
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  };
  std::vector<Notch> notches_;
  std::uint32_t rate_ = 1;
};

}  // namespace nv
