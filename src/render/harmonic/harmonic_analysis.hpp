#pragma once
// Harmonic analysis: the source around a region described as frames at
// pitch-synchronous positions in voiced parts, each with the frequency,
// amplitude and phase of every harmonic, the harmonics that do not stand out
// of the noise marked, a spectral envelope, and the band limit.
//
// Never fails: where nothing voiced is found the frame list is empty.
//
// Thread safety: the per-frame measurement runs in parallel on the analysis
// pool (each task owns its transform scratch); results do not depend on the
// pool's thread count.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "math/fft.hpp"
#include "render/common/harmonic_config.hpp"
#include "render/common/pitch_marks.hpp"
#include "render/common/render_config.hpp"
#include "render/harmonic/harmonic_frame.hpp"

namespace nv::render {

struct FramePlanPoint {
  double position = 0.0;   // source samples
  double period = 0.0;     // samples
  std::size_t window = 1;  // odd length in samples
  bool levels = true;      // a synthesis frame keeps its measured levels
  // The envelope curve a synthesis frame takes as soon as it is measured.
  std::optional<EnvelopeCurvePair> curve{};
};

// The envelope curve of the frame at `position` with fundamental `f0`.
struct FrameCurve {
  double position = 0.0;
  double f0 = 0.0;
  std::optional<EnvelopeCurvePair> curve{};
};

// Transform scratch of one worker; rebuilt when the size changes.
struct FrameScratch {
  std::optional<RealFft> plan;
  std::size_t size = 0;
  std::vector<RealFft> other_plans;  // plans of other sizes made before, kept for reuse
  std::vector<float> buffer;
  std::vector<Complex> spectrum;
  // Windows of recent half lengths and their sums, each made once: the
  // frames of a vibrato come back to the same few lengths.
  struct Window {
    std::vector<double> values;
    std::int64_t half = -1;
    double sum = 0.0;
    std::uint64_t used = 0;
  };
  static constexpr std::size_t kWindows = 16;
  std::array<Window, kWindows> windows;
  std::uint64_t window_uses = 0;
  // Each bin's magnitude and level in dB, made once per frame.
  std::vector<float> magnitude;
  std::vector<double> level;
  // Which bins lie between harmonics, and the noise levels of one harmonic.
  std::vector<char> between;
  std::vector<double> noise;
  // The frame's frequencies of every harmonic, before it keeps its own,
  // and its measured levels when it does not keep them.
  std::vector<double> freqs;
  LevelTable levels_db;
  // Each harmonic's peak bin, the levels of it and its two neighbours, and
  // its peak's level and amplitude.
  std::vector<std::size_t> peak_bin;
  std::vector<double> peak_levels, peak_db, peak_gain;
};

// What a frame is measured for: the synthesis (everything), or only the
// points of the multi-frame envelope (frequencies, amplitudes and masks as
// the synthesis would measure them; no phases, no measured levels, no
// envelope of its own, masked amplitudes as measured).
enum class FrameUse { synthesis, envelope_points };

// ceil(period * window_periods) with its lowest bit set.
std::size_t frame_window_length(double period, double window_periods);

// One frame of plan point `point`; none when no harmonic lies below the
// harmonic limit. A synthesis frame with a curve takes it as
// `apply_envelope_curve` gives it; when nothing after the analysis changes
// its unmasked amplitudes (no reconstruction cap), its mean deviation is
// taken then and it keeps no envelope at its harmonics (the amplitude model
// reads the same values from the curve).
std::optional<HarmonicFrame> measure_frame(std::span<const float> source, double rate,
                                           const HarmonicConfig& config, FrameScratch& scratch,
                                           const FramePlanPoint& point,
                                           FrameUse use = FrameUse::synthesis);

// Which frames' measured levels (`levels_db`) a caller reads after the
// analysis, by frame centre; empty: every frame's. The amplitude model reads
// them only where a frame's blend weight is under 1, so a render whose
// weights are 1 need not hold them for every frame.
using LevelsRead = std::function<bool(double position)>;

// The frame walk over [span_start, span_end) and the parallel measurement.
std::vector<HarmonicFrame> build_frames(std::span<const float> source, const VoicingProbe& voicing,
                                        double span_start, double span_end, double analysis_min_f0,
                                        float min_f0, const HarmonicConfig& config, double rate,
                                        double window_periods, FrameUse use = FrameUse::synthesis,
                                        const LevelsRead& levels_read = {});

// The same where every plan point has a curve entry (its position and
// fundamental as the plan gives them): the frames take their curves as they
// are measured. When the entries do not match the plan point for point, or
// a point gives no frame, the frames come without curves, as from the call
// above; `applied` says which. While the frames are measured the plan points
// hold the curves and `curves` is let go of; it holds the same entries
// again when the frames come without curves.
std::vector<HarmonicFrame> build_frames(std::span<const float> source, const VoicingProbe& voicing,
                                        double span_start, double span_end, double analysis_min_f0,
                                        float min_f0, const HarmonicConfig& config, double rate,
                                        double window_periods, const LevelsRead& levels_read,
                                        std::vector<FrameCurve>& curves, bool& applied);

// (position, period) pairs of the frame walk.
struct TrackPoint {
  double position = 0.0;
  double period = 0.0;
  // The period whose window measures the point; 0: its own.
  double window_period = 0.0;
  friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

// Short excursions of the period track (jumps that return within
// `frame_repair_outlier_seconds`) dropped, and gaps refilled with
// geometrically interpolated periods where the source repeats itself.
std::vector<TrackPoint> repair_frame_track(std::span<const TrackPoint> points,
                                           std::span<const float> source, double rate,
                                           const HarmonicConfig& config);

// Points beyond a voiced run's edge (direction -1 or +1) while the source
// keeps repeating with the run's period, up to `run_extend_max_periods`.
std::vector<TrackPoint> extend_frame_run(std::span<const float> source, double start, double period,
                                         double direction, double limit, double rate,
                                         const HarmonicConfig& config);

// The frames of a span with the envelope, band-limit and cap steps applied.
// Frames whose levels neither the caller (`levels_read`) nor the masked cap
// reads are left without them; everything else is the same.
std::vector<HarmonicFrame> analyze_harmonics(std::span<const float> source,
                                             const VoicingProbe& voicing, double span_start,
                                             double span_end, const PsolaConfig& psola,
                                             const HarmonicConfig& config,
                                             const LevelsRead& levels_read = {});

// The steps after the envelope: band limits, the masked cap and the
// reconstruction cap.
void finish_frames(std::vector<HarmonicFrame>& frames, std::span<const float> source, double rate,
                   const HarmonicConfig& config);

// The band limit of every frame: per run, the frequency of the highest
// unmasked harmonic within `band_limit_db` of the run's loudest one.
void apply_band_limits(std::span<HarmonicFrame> frames, double rate, const HarmonicConfig& config);

// Harmonic power capped at `reconstruction_cap_db` above the source's power
// around each frame.
void apply_reconstruction_cap(std::span<HarmonicFrame> frames, std::span<const float> source,
                              double rate, double cap_db);

}  // namespace nv::render
