#include "analysis/pitch/track.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "analysis/pitch/detail/counts.hpp"
#include "analysis/pitch/detail/track_costs.hpp"

namespace nv {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// States per frame are numbered by 16-bit back-pointers: state 0 is
// unvoiced, so a frame holds at most 65535 candidates.
constexpr std::size_t kMaxTrackCandidates = std::numeric_limits<std::uint16_t>::max();

// FCPE grid: frame k is centred 0.005 + 0.01 k seconds into the signal.
constexpr double kFcpeFirstSeconds = 0.005;
constexpr double kFcpeStepSeconds = 0.01;

enum class FcpeUse { none, voicing, full };

float guide_pitch_at(const PitchGuide* guide, std::size_t i) {
  if (!guide || i >= guide->pitch_hz.size()) return kNaN;
  return guide->pitch_hz[i];
}

float guide_confidence_at(const PitchGuide* guide, std::size_t i) {
  if (!guide || i >= guide->confidence.size()) return 0.0f;
  return guide->confidence[i];
}

bool guide_voiced(const PitchGuide& guide, std::size_t i) {
  const float p = guide.pitch_hz[i];
  return std::isfinite(p) && p > 0.0f && guide.confidence[i] >= 0.5f;
}

float guide_voiced_share(const PitchGuide& guide) {
  const std::size_t n = std::min(guide.pitch_hz.size(), guide.confidence.size());
  std::size_t voiced = 0;
  for (std::size_t i = 0; i < n; ++i) voiced += guide_voiced(guide, i) ? 1 : 0;
  return static_cast<float>(voiced) /
         static_cast<float>(std::max<std::size_t>(guide.pitch_hz.size(), 1));
}

float semitones_between(double a_hz, double b_hz) {
  return static_cast<float>(std::fabs(12.0 * std::log2(a_hz / b_hz)));
}

// The FCPE record of analysis frame i, resampled from the 10 ms grid.
PitchPeaks resample_fcpe(std::span<const PitchPeaks> fcpe, double seconds,
                         double time_offset_seconds) {
  const double position = (seconds + time_offset_seconds - kFcpeFirstSeconds) / kFcpeStepSeconds;
  if (!(position > 0.0)) return fcpe.front();
  const double k_real = std::floor(position);
  if (k_real >= static_cast<double>(fcpe.size() - 1)) return fcpe.back();
  const auto k = static_cast<std::size_t>(k_real);
  const float f = static_cast<float>(position - k_real);
  const PitchPeaks& a = fcpe[k];
  const PitchPeaks& b = fcpe[k + 1];
  const PitchPeaks& nearer = f < 0.5f ? a : b;
  PitchPeaks out = nearer;
  out.salience[0] = a.salience[0] + (b.salience[0] - a.salience[0]) * f;
  out.entropy = a.entropy + (b.entropy - a.entropy) * f;
  const float p0 = a.hz[0];
  const float p1 = b.hz[0];
  if (p0 > 0.0f && p1 > 0.0f && std::fabs(1200.0 * std::log2(double(p1) / p0)) < 100.0) {
    out.hz[0] = static_cast<float>(p0 * std::pow(double(p1) / p0, double(f)));
  }
  return out;
}

}  // namespace

SustainedShare sustained_share(const PitchGuide& guide, float hop_seconds, float steady_semitones,
                               float steady_seconds) {
  const std::size_t n = std::min(guide.pitch_hz.size(), guide.confidence.size());
  // Divided in 32 bits, as the arguments are: at 48 kHz 0.2 s over the
  // 2.5 ms hop is exactly 80 frames there, while the widened values give
  // 80.000003 and so a shortest run of 81.
  const std::size_t shortest = detail::ceil_count(steady_seconds / hop_seconds);
  std::size_t voiced = 0;
  std::size_t steady = 0;
  std::size_t run = 0;
  double anchor = 0.0;
  auto end_run = [&] {
    if (run > 0 && run >= shortest) steady += run;
    run = 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!guide_voiced(guide, i)) {
      end_run();
      continue;
    }
    ++voiced;
    const double semis = 12.0 * std::log2(static_cast<double>(guide.pitch_hz[i]));
    if (run > 0 && std::fabs(semis - anchor) > steady_semitones) end_run();
    if (run == 0) anchor = semis;
    ++run;
  }
  end_run();
  const float voiced_frames = static_cast<float>(std::max<std::size_t>(voiced, 1));
  return {static_cast<float>(steady) / voiced_frames, voiced_frames};
}

TrackedPitch track_pitch(const FrameAnalysis& frames, std::uint32_t sample_rate,
                         const TrackConfig& caller_config, const PitchGuide* guide,
                         std::optional<std::span<const PitchPeaks>> fcpe) {
  const std::size_t n = frames.frame_count();
  TrackedPitch out;
  if (n == 0 || sample_rate == 0) {
    out.pitch_hz.assign(n, kNaN);
    out.confidence.assign(n, 0.0f);
    out.filled_hz.assign(n, kNaN);
    return out;
  }
  const double sr = sample_rate;
  const float hop_seconds = static_cast<float>(double(frames.hop) / sr);
  TrackConfig config = caller_config;

  // Speech test and FCPE use both look at the guide's voicing.
  float voiced_share = 0.0f;
  float sustained = 0.0f;
  if (guide) {
    voiced_share = guide_voiced_share(*guide);
    sustained = sustained_share(*guide, hop_seconds, config.speech_steady_semitones,
                                config.speech_steady_seconds)
                    .share;
  }
  if (guide && config.speech_max_sustained_share > 0.0f &&
      voiced_share >= config.speech_min_voiced_share &&
      config.speech_max_sustained_share > sustained) {
    config.prior_voicing_weight = config.speech.voicing_weight;
    config.prior_candidate_dip = config.speech.candidate_dip;
    config.prior_voicing_midpoint = config.speech.voicing_midpoint;
    config.prior_candidate_confidence = config.speech.candidate_confidence;
    config.prior_snap_semitones = config.speech.snap_semitones;
    config.octave.enabled = config.octave.enabled && config.octave.in_speech;
  }

  FcpeUse use = FcpeUse::none;
  if (guide && fcpe && config.fusion.enabled) {
    use = FcpeUse::full;
    if (config.fusion.speech_only && !(voiced_share >= config.speech_min_voiced_share &&
                                       sustained < config.fusion.max_sustained_share)) {
      use = config.fusion.voicing_weight > 0.0f ? FcpeUse::voicing : FcpeUse::none;
    }
  }
  if (use == FcpeUse::full) {
    config.octave_down_bias = config.fusion.octave_down_bias;
    config.prior_weight = config.fusion.prior_weight;
    if (!config.fusion.swiftf0_candidates) {
      config.prior_candidate_confidence = 2.0f;  // no guide candidate can qualify
      config.prior_snap_semitones = 0.0f;
    }
  }
  const bool have_fcpe = use != FcpeUse::none && fcpe && !fcpe->empty();

  float loudest = 0.0f;
  for (std::size_t i = 0; i < n && i < frames.rms.size(); ++i) {
    loudest = std::fmax(loudest, frames.rms[i]);
  }
  const float threshold = loudest * std::pow(10.0f, -config.silence_db / 20.0f);

  detail::TrackCosts costs(config);
  CandidateLists lists;
  lists.offsets.reserve(n + 1);
  lists.items.reserve(frames.candidates.items.size() + n);
  std::vector<std::uint16_t> back;
  std::vector<std::size_t> back_offsets;
  back_offsets.reserve(n + 1);
  back.reserve(frames.candidates.items.size() + 2 * n);
  std::vector<float> guesses(n, kNaN);

  std::vector<PitchCandidate> list;
  std::vector<float> emission;
  std::vector<double> semis;
  std::vector<double> prev_semis;
  std::vector<float> prev_cost = {0.0f};  // one unvoiced state before frame 0
  std::vector<float> cost;

  for (std::size_t i = 0; i < n; ++i) {
    const float rms = i < frames.rms.size() ? frames.rms[i] : 0.0f;
    const float flatness = i < frames.flatness.size() ? frames.flatness[i] : 0.0f;
    const float g = guide_pitch_at(guide, i);
    const float c = guide_confidence_at(guide, i);
    const bool g_known = std::isfinite(g) && g > 0.0f;

    list.clear();
    if (!(rms < threshold)) {
      const auto own = frames.candidates[i];
      list.assign(own.begin(), own.end());
    }
    std::optional<PitchPeaks> record;
    if (have_fcpe) {
      record = resample_fcpe(*fcpe, double(i) * double(frames.hop) / sr,
                             config.fusion.time_offset_seconds);
      if (use == FcpeUse::full) merge_neural_candidates(list, *record, sample_rate, config.fusion);
    }
    if (guide && g_known && c >= config.prior_candidate_confidence) {
      const double guide_period = sr / g;
      if (config.prior_snap_semitones > 0.0f) {
        for (auto& cand : list) {
          if (semitones_between(cand.period, guide_period) < config.prior_snap_semitones) {
            cand.period = static_cast<float>(cand.period + (guide_period - cand.period) *
                                                               config.prior_snap_blend);
          }
        }
      }
      const bool near = std::any_of(list.begin(), list.end(), [&](const PitchCandidate& cand) {
        return semitones_between(sr / cand.period, g) < config.prior_near_semitones;
      });
      if (!near) list.push_back({static_cast<float>(guide_period), config.prior_candidate_dip});
    }
    if (list.size() > kMaxTrackCandidates) list.resize(kMaxTrackCandidates);

    // Emission costs: state 0 then one per candidate.
    const std::size_t states = list.size() + 1;
    emission.assign(states, 0.0f);
    const float noisy = flatness > config.noise_flatness ? 0.3f : 0.0f;
    emission[0] = config.unvoiced_cost - std::min(config.unvoiced_cost, noisy);
    float smallest_dip = std::numeric_limits<float>::infinity();
    for (const auto& cand : list) smallest_dip = std::min(smallest_dip, cand.dip);
    float reference = std::numeric_limits<float>::infinity();
    for (const auto& cand : list) {
      if (cand.dip < smallest_dip + 0.1f) reference = std::min(reference, cand.period);
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
      emission[k + 1] = costs.candidate_cost(list[k], reference, noisy);
    }
    const float d = list.empty() ? 1.0f : std::fmin(1.0f, smallest_dip);
    const float doubt =
        std::fmin(1.0f, std::fmax(config.prior_min_doubt, d / config.prior_doubt_dip));
    if (guide) {
      emission[0] +=
          (c - config.prior_voicing_midpoint) * config.prior_voicing_weight * 2.0f * doubt;
      if (!list.empty() && !std::isnan(g) && c >= 0.3f) {
        for (std::size_t k = 0; k < list.size(); ++k) {
          emission[k + 1] +=
              std::min(semitones_between(sr / list[k].period, g), 3.0f) * config.prior_weight * c;
        }
      }
    }
    if (record) {
      const float q = record->hz[0];
      const float cf = record->salience[0];
      const float v = config.fusion.entropy_voicing ? 1.0f - record->entropy : cf;
      emission[0] +=
          (v - config.fusion.voicing_midpoint) * config.fusion.voicing_weight * 2.0f * doubt;
      if (use == FcpeUse::full && config.fusion.pull_weight > 0.0f && !list.empty() && q > 0.0f) {
        for (std::size_t k = 0; k < list.size(); ++k) {
          emission[k + 1] += std::min(semitones_between(sr / list[k].period, q), 3.0f) *
                             config.fusion.pull_weight * cf;
        }
      }
    }

    // The frame's guess for filled_hz.
    float guess = kNaN;
    if (guide && std::isfinite(g)) {
      guess = g;
    } else if (!list.empty()) {
      std::size_t cheapest = 0;
      for (std::size_t k = 1; k < list.size(); ++k) {
        if (emission[k + 1] < emission[cheapest + 1]) cheapest = k;
      }
      guess = static_cast<float>(sr / list[cheapest].period);
    }
    if (use == FcpeUse::full && record && guide && std::isfinite(g) && record->hz[0] > 0.0f &&
        record->salience[0] > c + config.fusion.guess_margin) {
      guess = record->hz[0];
    }
    guesses[i] = guess;

    // Viterbi step.
    semis.resize(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
      semis[k] = 12.0 * std::log2(static_cast<double>(list[k].period));
    }
    cost.assign(states, 0.0f);
    back_offsets.push_back(back.size());
    back.resize(back.size() + states);
    std::uint16_t* bp = back.data() + back_offsets.back();
    for (std::size_t j = 0; j < states; ++j) {
      float best;
      std::size_t best_k = 0;
      if (j == 0) {
        best = prev_cost[0];
        for (std::size_t k = 1; k < prev_cost.size(); ++k) {
          const float v = prev_cost[k] + config.voicing_switch_cost;
          if (v < best) {
            best = v;
            best_k = k;
          }
        }
      } else {
        best = prev_cost[0] + config.voicing_switch_cost;
        for (std::size_t k = 1; k < prev_cost.size(); ++k) {
          const double s = std::fabs(prev_semis[k - 1] - semis[j - 1]);
          const float v = prev_cost[k] + costs.jump_cost(s);
          if (v < best) {
            best = v;
            best_k = k;
          }
        }
      }
      cost[j] = emission[j] + best;
      bp[j] = static_cast<std::uint16_t>(best_k);
    }
    const float lowest = *std::min_element(cost.begin(), cost.end());
    for (float& v : cost) v -= lowest;
    std::swap(prev_cost, cost);
    std::swap(prev_semis, semis);
    lists.push_back(list);
  }
  back_offsets.push_back(back.size());

  out.pitch_hz.assign(n, kNaN);
  out.confidence.assign(n, 0.0f);
  std::size_t state = static_cast<std::size_t>(
      std::min_element(prev_cost.begin(), prev_cost.end()) - prev_cost.begin());
  for (std::size_t i = n; i-- > 0;) {
    const auto frame_list = lists[i];
    if (state > 0) {
      const PitchCandidate& cand = frame_list[state - 1];
      out.pitch_hz[i] = static_cast<float>(sr / cand.period);
      out.confidence[i] = std::clamp(1.0f - cand.dip, 0.0f, 1.0f);
    } else if (!frame_list.empty()) {
      out.confidence[i] = std::clamp(1.0f - frame_list[0].dip, 0.0f, 1.0f);
    }
    state = back[back_offsets[i] + state];
  }

  apply_octave_context(out.pitch_hz, frames.candidates, double(frames.hop) / sr, sr, config.octave);

  out.filled_hz = std::move(guesses);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isnan(out.pitch_hz[i])) out.filled_hz[i] = out.pitch_hz[i];
  }
  return out;
}

TrackedPitch track_pitch_plain(const FrameAnalysis& frames, std::uint32_t sample_rate,
                               const TrackConfig& config) {
  return track_pitch(frames, sample_rate, config, nullptr, std::nullopt);
}

}  // namespace nv
