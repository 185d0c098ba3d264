/*
 * Turns one frame analysis into a pitch track along the road that the configured tracker mode
 * selects. The mode's switch fills local pitch and confidence curves, from the classic tracker,
 * the SwiftF0 guide or the FCPE frames, and notes the tag of the road taken. If a network's result
 * is absent, the classic tracker runs without it. The remaining curves leave the frame analysis
 * last, because the roads before still read its hop and candidates.
 */
#include "analysis/pitch/pitch_detector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nv {

namespace {

// The comparison includes the gate itself: a confidence of 0.5 keeps its pitch, 0.49 does not.
constexpr float kSwiftF0OnlyGate = 0.5f;  // fixed, not a setting

// Empties the curves of `frames`, so call it once nothing else needs them. Pitch, confidence and
// the tag stay at their defaults for the caller to fill.
PitchTrack from_frames(FrameAnalysis& frames, std::uint32_t sample_rate) {
  PitchTrack t;
  move_frame_curves(frames, t);
  t.mfcc_count = frames.mfcc_count;
  t.mfcc = std::move(frames.mfcc);
  t.hop = static_cast<std::uint32_t>(frames.hop);
  t.sample_rate = sample_rate;
  return t;
}

}  // namespace

std::vector<float> swiftf0_only_pitch(const PitchGuide& guide, std::size_t frame_count) {
  std::vector<float> pitch(frame_count, std::numeric_limits<float>::quiet_NaN());
  // The shorter of the two guide arrays sets the limit; frames past it keep the NaN they were
  // filled with.
  std::size_t n = std::min(guide.pitch_hz.size(), guide.confidence.size());
  for (std::size_t i = 0; i < n && i < frame_count; ++i)
    if (guide.confidence[i] >= kSwiftF0OnlyGate) pitch[i] = guide.pitch_hz[i];
  return pitch;
}

TrackConfig pitch_stage_track_config(const TrackConfig& track, Algorithm algorithm,
                                     const AlgorithmParams* params) {
  TrackConfig copy = track;
  // Given parameters decide alone: a false flag there keeps the normal costs even for `universal`.
  bool robust = params != nullptr
                    ? params->robust_pitch_curve
                    : (algorithm == Algorithm::universal || algorithm == Algorithm::percussive ||
                       algorithm == Algorithm::poly_sustain || algorithm == Algorithm::poly_decay);
  // Replaces both costs, whatever values the settings carried.
  if (robust) {
    copy.unvoiced_cost = 0.22f;
    copy.jump_cost_per_semitone = 0.05f;
  }
  return copy;
}

FcpeOnlyCurves fcpe_only_track(std::span<const PitchPeaks> fcpe, std::size_t frame_count,
                               std::size_t hop, std::uint32_t sample_rate,
                               const FusionConfig& fusion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  FcpeOnlyCurves out;
  out.pitch_hz.assign(frame_count, nan);
  out.confidence.assign(frame_count, 0.0f);
  const std::size_t n = fcpe.size();
  // Leaves every pitch NaN and every confidence 0, and keeps `n - 1` below from wrapping round.
  if (n == 0) return out;
  for (std::size_t i = 0; i < frame_count; ++i) {
    // Position in FCPE frames, which lie 10 ms apart with the first centred at 5 ms. With a zero
    // offset, an analysis frame at 0.1 s gives (0.1 - 0.005) / 0.01, about 9.5, halfway between
    // frames 9 and 10.
    float position = (static_cast<float>(i * hop) / static_cast<float>(sample_rate) +
                      fusion.time_offset_seconds - 0.005f) /
                     0.01f;
    float hz;
    float salience;
    float entropy;
    if (position <= 0.0f) {
      hz = fcpe[0].hz[0];
      salience = fcpe[0].salience[0];
      entropy = fcpe[0].entropy;
    } else if (std::floor(position) >= static_cast<float>(n - 1)) {
      // Holds the last frame from its centre on, so `k + 1` in the next branch stays inside the
      // span.
      hz = fcpe[n - 1].hz[0];
      salience = fcpe[n - 1].salience[0];
      entropy = fcpe[n - 1].entropy;
    } else {
      auto k = static_cast<std::size_t>(std::floor(position));
      float f = position - static_cast<float>(k);
      const PitchPeaks& a = fcpe[k];
      const PitchPeaks& b = fcpe[k + 1];
      salience = a.salience[0] + (b.salience[0] - a.salience[0]) * f;
      entropy = a.entropy + (b.entropy - a.entropy) * f;
      float p0 = a.hz[0];
      float p1 = b.hz[0];
      // Takes the nearer frame's pitch, then glides on a log scale if both are voiced and under
      // 100 cents apart. From 200 to 205 Hz (43 cents) at f = 0.25 this gives about 201.2 Hz; from
      // 200 to 400 Hz it stays at 200, so no pitch between the octaves appears.
      hz = f < 0.5f ? p0 : p1;
      if (p0 > 0.0f && p1 > 0.0f && std::fabs(1200.0f * std::log2(p1 / p0)) < 100.0f)
        hz = p0 * std::pow(p1 / p0, f);
    }
    float pitch = hz > 0.0f ? hz : nan;
    float v = fusion.entropy_voicing ? 1.0f - entropy : salience;
    // The confidence is kept even where the gate or an unvoiced frame makes the pitch NaN.
    out.pitch_hz[i] = fusion.only_threshold <= v ? pitch : nan;
    out.confidence[i] = v;
  }
  return out;
}

std::optional<PitchTrack> detect_pitch_track(FrameAnalysis frames, std::span<const float> samples,
                                             std::uint32_t sample_rate, Algorithm algorithm,
                                             const AlgorithmParams* params,
                                             const PitchStageConfig& config,
                                             DetectProgress progress) {
  const TrackConfig track = pitch_stage_track_config(config.track, algorithm, params);
  const std::size_t count = frames.frame_count();
  std::vector<float> pitch;
  std::vector<float> confidence;
  std::string_view tag = kTagYinViterbi;

  // Only the SwiftF0 stage reports progress and can be stopped here; the
  // classic tracker runs to its end whatever the mode, so a caller's progress
  // callback sees no calls on the classic road.
  auto classic = [&](const PitchGuide* guide, std::optional<std::span<const PitchPeaks>> fcpe) {
    TrackedPitch t = track_pitch(frames, sample_rate, track, guide, fcpe);
    // Corrects the pitch in place, so it must run before the curve is moved out. The SwiftF0-only
    // and FCPE-only roads do not pass through here.
    fold_fraction_runs(t.pitch_hz, samples, frames.hop, static_cast<double>(sample_rate),
                       track.octave);
    pitch = std::move(t.pitch_hz);
    confidence = std::move(t.confidence);
  };

  switch (config.tracker) {
    case PitchTracker::yin_viterbi:
      classic(nullptr, std::nullopt);
      break;
    case PitchTracker::swift_f0_prior:
    case PitchTracker::swift_f0_only: {
      GuideOutcome g = estimate_swiftf0_guide(samples, sample_rate, frames.hop, count,
                                              config.neural, frames.candidates, progress);
      // A stop ends the detection with no track, while a failure below still yields one from the
      // classic tracker.
      if (g.status == NeuralStatus::stopped) return std::nullopt;
      if (g.status == NeuralStatus::failed) {
        classic(nullptr, std::nullopt);
        tag = kTagSwiftF0Missing;
        break;
      }
      if (config.tracker == PitchTracker::swift_f0_prior) {
        std::optional<std::vector<PitchPeaks>> fcpe;
        // The optional owns the frames that the span below points into, so it must outlive the
        // tracker call. With fusion off or no FCPE result, the guide steers alone and the tag is
        // the same for both.
        if (track.fusion.enabled) fcpe = fcpe_pitch_frames(samples, sample_rate);
        if (fcpe) {
          classic(&g.guide, std::span<const PitchPeaks>(*fcpe));
          tag = kTagSwiftF0Fcpe;
        } else {
          classic(&g.guide, std::nullopt);
          tag = kTagSwiftF0Prior;
        }
        break;
      }
      // The gate reads the guide's confidence, so the pitch must be made before that array is
      // moved away.
      pitch = swiftf0_only_pitch(g.guide, count);
      confidence = std::move(g.guide.confidence);
      tag = kTagSwiftF0Only;
      break;
    }
    case PitchTracker::speech_prior_only: {
      auto fcpe = fcpe_pitch_frames(samples, sample_rate);
      if (!fcpe) {
        classic(nullptr, std::nullopt);
        tag = kTagFcpeMissing;
        break;
      }
      // This mode uses the fusion offset, voicing choice and threshold without looking at
      // `fusion.enabled`.
      FcpeOnlyCurves curves = fcpe_only_track(*fcpe, count, frames.hop, sample_rate, track.fusion);
      pitch = std::move(curves.pitch_hz);
      confidence = std::move(curves.confidence);
      tag = kTagFcpeOnly;
      break;
    }
  }

  PitchTrack result = from_frames(frames, sample_rate);
  result.pitch_hz = std::move(pitch);
  result.confidence = std::move(confidence);
  result.tracker = tag;
  return result;
}

}  // namespace nv
