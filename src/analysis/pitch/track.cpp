#include "analysis/pitch/track.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "analysis/pitch/detail/counts.hpp"
#include "analysis/pitch/detail/track_costs.hpp"
#include "math/analysis_pool.hpp"

namespace nv {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// States per frame are numbered by 16-bit back-pointers: state 0 is
// unvoiced, so a frame holds at most 65535 candidates.
constexpr std::size_t kMaxTrackCandidates = std::numeric_limits<std::uint16_t>::max();

// FCPE grid: frame k is centred 0.005 + 0.01 k seconds into the signal.
constexpr double kFcpeFirstSeconds = 0.005;
constexpr double kFcpeStepSeconds = 0.01;

// A guide frame counts as voiced from this confidence on.
constexpr float kGuideVoicedConfidence = 0.5f;
// A confidence above any the guide reports (at most 1): set as the guide
// candidates' threshold, no guide candidate qualifies.
constexpr float kNoGuideCandidate = 2.0f;
// FCPE peaks further apart than this (cents) are not interpolated in pitch:
// the nearer frame's pitch stands.
constexpr double kFcpeGlideCents = 100.0;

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
  return std::isfinite(p) && p > 0.0f && guide.confidence[i] >= kGuideVoicedConfidence;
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
  if (p0 > 0.0f && p1 > 0.0f && std::fabs(1200.0 * std::log2(double(p1) / p0)) < kFcpeGlideCents) {
    out.hz[0] = static_cast<float>(p0 * std::pow(double(p1) / p0, double(f)));
  }
  return out;
}

// --- mode decision -------------------------------------------------------------

// The settings one run tracks with: the caller's, with the speech prior and
// the FCPE fusion values put in where the guide's voicing calls for them.
struct TrackMode {
  TrackConfig config;
  FcpeUse use = FcpeUse::none;
  bool have_fcpe = false;  // FCPE records are read for every frame
};

TrackMode decide_mode(const TrackConfig& caller_config, float hop_seconds, const PitchGuide* guide,
                      std::optional<std::span<const PitchPeaks>> fcpe) {
  TrackMode mode{caller_config};
  TrackConfig& config = mode.config;

  // Speech test and FCPE use both look at the guide's voicing.
  float voiced_share = 0.0f;
  float sustained = 0.0f;
  if (guide) {
    voiced_share = guide_voiced_share(*guide);
    sustained = sustained_share(*guide, hop_seconds, config.speech_steady_semitones,
                                config.speech_steady_seconds)
                    .share;
  }
  const bool speech = guide && config.speech_max_sustained_share > 0.0f &&
                      voiced_share >= config.speech_min_voiced_share &&
                      config.speech_max_sustained_share > sustained;
  if (speech) {
    config.prior_voicing_weight = config.speech.voicing_weight;
    config.prior_candidate_dip = config.speech.candidate_dip;
    config.prior_voicing_midpoint = config.speech.voicing_midpoint;
    config.prior_candidate_confidence = config.speech.candidate_confidence;
    config.prior_snap_semitones = config.speech.snap_semitones;
    config.octave.enabled = config.octave.enabled && config.octave.in_speech;
  }

  if (guide && fcpe && config.fusion.enabled) {
    mode.use = FcpeUse::full;
    const bool speech_like = voiced_share >= config.speech_min_voiced_share &&
                             sustained < config.fusion.max_sustained_share;
    if (config.fusion.speech_only && !speech_like) {
      mode.use = config.fusion.voicing_weight > 0.0f ? FcpeUse::voicing : FcpeUse::none;
    }
  }
  if (mode.use == FcpeUse::full) {
    config.octave_down_bias = config.fusion.octave_down_bias;
    config.prior_weight = config.fusion.prior_weight;
    if (!config.fusion.swiftf0_candidates) {
      config.prior_candidate_confidence = kNoGuideCandidate;
      config.prior_snap_semitones = 0.0f;
    }
  }
  mode.have_fcpe = mode.use != FcpeUse::none && fcpe && !fcpe->empty();
  return mode;
}

// Frames quieter than this RMS get no candidates: `silence_db` below the
// loudest frame.
float silence_threshold(const FrameAnalysis& frames, const TrackConfig& config) {
  float loudest = 0.0f;
  for (std::size_t i = 0; i < frames.frame_count() && i < frames.rms.size(); ++i) {
    loudest = std::fmax(loudest, frames.rms[i]);
  }
  return loudest * std::pow(10.0f, -config.silence_db / 20.0f);
}

// --- one frame's states --------------------------------------------------------

// What one frame brings besides its own candidates.
struct FrameEvidence {
  float rms = 0.0f;
  float flatness = 0.0f;
  float guide_hz = kNaN;          // NaN without a guide value
  float guide_confidence = 0.0f;  // 0 without a guide value
  std::optional<PitchPeaks> fcpe;
};

FrameEvidence frame_evidence(const FrameAnalysis& frames, std::size_t i, const PitchGuide* guide,
                             std::optional<std::span<const PitchPeaks>> fcpe, const TrackMode& mode,
                             double sr) {
  FrameEvidence e;
  e.rms = i < frames.rms.size() ? frames.rms[i] : 0.0f;
  e.flatness = i < frames.flatness.size() ? frames.flatness[i] : 0.0f;
  e.guide_hz = guide_pitch_at(guide, i);
  e.guide_confidence = guide_confidence_at(guide, i);
  if (mode.have_fcpe) {
    e.fcpe = resample_fcpe(*fcpe, double(i) * double(frames.hop) / sr,
                           mode.config.fusion.time_offset_seconds);
  }
  return e;
}

// The voiced states of frame i: its own candidates (none below the silence
// threshold), FCPE's candidates under full fusion, candidates snapped toward
// a confident guide pitch, and the guide pitch itself when no candidate lies
// near it.
void gather_candidates(std::vector<PitchCandidate>& list, const FrameAnalysis& frames,
                       std::size_t i, const FrameEvidence& e, float threshold,
                       const TrackMode& mode, bool have_guide, std::uint32_t sample_rate) {
  const TrackConfig& config = mode.config;
  const double sr = sample_rate;
  list.clear();
  if (!(e.rms < threshold)) {
    const auto own = frames.candidates[i];
    list.assign(own.begin(), own.end());
  }
  if (e.fcpe && mode.use == FcpeUse::full)
    merge_neural_candidates(list, *e.fcpe, sample_rate, config.fusion);
  const bool guide_known = std::isfinite(e.guide_hz) && e.guide_hz > 0.0f;
  if (have_guide && guide_known && e.guide_confidence >= config.prior_candidate_confidence) {
    const double guide_period = sr / e.guide_hz;
    if (config.prior_snap_semitones > 0.0f) {
      for (auto& cand : list) {
        if (semitones_between(cand.period, guide_period) < config.prior_snap_semitones) {
          cand.period = static_cast<float>(cand.period +
                                           (guide_period - cand.period) * config.prior_snap_blend);
        }
      }
    }
    const bool near = std::any_of(list.begin(), list.end(), [&](const PitchCandidate& cand) {
      return semitones_between(sr / cand.period, e.guide_hz) < config.prior_near_semitones;
    });
    if (!near) list.push_back({static_cast<float>(guide_period), config.prior_candidate_dip});
  }
  if (list.size() > kMaxTrackCandidates) list.resize(kMaxTrackCandidates);
}

// Emission costs of frame i's states: state 0 (unvoiced) then one per
// candidate, from the dips, the noise penalty, the guide's prior and the
// FCPE voicing and pull.
void emission_costs(std::vector<float>& emission, const std::vector<PitchCandidate>& list,
                    const FrameEvidence& e, const TrackMode& mode, const detail::TrackCosts& costs,
                    bool have_guide, double sr) {
  const TrackConfig& config = mode.config;
  emission.assign(list.size() + 1, 0.0f);
  const float noisy = e.flatness > config.noise_flatness ? detail::kNoisyFrameCost : 0.0f;
  emission[0] = config.unvoiced_cost - std::min(config.unvoiced_cost, noisy);
  float smallest_dip = std::numeric_limits<float>::infinity();
  for (const auto& cand : list) smallest_dip = std::min(smallest_dip, cand.dip);
  float reference = std::numeric_limits<float>::infinity();
  for (const auto& cand : list) {
    if (cand.dip < smallest_dip + detail::kNearBestDip)
      reference = std::min(reference, cand.period);
  }
  for (std::size_t k = 0; k < list.size(); ++k) {
    emission[k + 1] = costs.candidate_cost(list[k], reference, noisy);
  }
  // How unsure the frame's own best dip is (1 without candidates): the
  // voicing evidence of guide and FCPE weighs by it.
  const float best_dip = list.empty() ? 1.0f : std::fmin(1.0f, smallest_dip);
  const float doubt =
      std::fmin(1.0f, std::fmax(config.prior_min_doubt, best_dip / config.prior_doubt_dip));
  if (have_guide) {
    const float c = e.guide_confidence;
    emission[0] += (c - config.prior_voicing_midpoint) * config.prior_voicing_weight *
                   detail::kVoicingSpan * doubt;
    if (!list.empty() && !std::isnan(e.guide_hz) && c >= detail::kGuidePullConfidence) {
      for (std::size_t k = 0; k < list.size(); ++k) {
        emission[k + 1] += std::min(semitones_between(sr / list[k].period, e.guide_hz),
                                    detail::kPullCapSemitones) *
                           config.prior_weight * c;
      }
    }
  }
  if (e.fcpe) {
    const PitchPeaks& record = *e.fcpe;
    const float fcpe_hz = record.hz[0];
    const float salience = record.salience[0];
    const float voicing = config.fusion.entropy_voicing ? 1.0f - record.entropy : salience;
    emission[0] += (voicing - config.fusion.voicing_midpoint) * config.fusion.voicing_weight *
                   detail::kVoicingSpan * doubt;
    if (mode.use == FcpeUse::full && config.fusion.pull_weight > 0.0f && !list.empty() &&
        fcpe_hz > 0.0f) {
      for (std::size_t k = 0; k < list.size(); ++k) {
        emission[k + 1] +=
            std::min(semitones_between(sr / list[k].period, fcpe_hz), detail::kPullCapSemitones) *
            config.fusion.pull_weight * salience;
      }
    }
  }
}

// The frame's guess for `filled_hz`: the guide's pitch, else the cheapest
// candidate's; a clearly more salient FCPE pitch wins over the guide's under
// full fusion.
float frame_guess(const std::vector<PitchCandidate>& list, const std::vector<float>& emission,
                  const FrameEvidence& e, const TrackMode& mode, bool have_guide, double sr) {
  float guess = kNaN;
  const bool guide_finite = have_guide && std::isfinite(e.guide_hz);
  if (guide_finite) {
    guess = e.guide_hz;
  } else if (!list.empty()) {
    std::size_t cheapest = 0;
    for (std::size_t k = 1; k < list.size(); ++k) {
      if (emission[k + 1] < emission[cheapest + 1]) cheapest = k;
    }
    guess = static_cast<float>(sr / list[cheapest].period);
  }
  if (mode.use == FcpeUse::full && e.fcpe && guide_finite && e.fcpe->hz[0] > 0.0f &&
      e.fcpe->salience[0] > e.guide_confidence + mode.config.fusion.guess_margin) {
    guess = e.fcpe->hz[0];
  }
  return guess;
}

// What the tracker needs of a run of frames that no earlier frame decides:
// each frame's states, their emission costs (one more than the candidates:
// the unvoiced state first) and the candidates' log periods.
struct FrameStates {
  CandidateLists lists;
  std::vector<float> emission;  // frame f's from emission_at(f)
  std::vector<double> semis;    // aligned with lists.items

  std::span<const float> emission_at(std::size_t f) const {
    return {emission.data() + lists.offsets[f] + f, lists[f].size() + 1};
  }
  std::span<const double> semis_at(std::size_t f) const {
    return {semis.data() + lists.offsets[f], lists[f].size()};
  }
};

// Frames a job of the frame states covers.
constexpr std::size_t kStateFramesPerJob = 2048;

// --- Viterbi -------------------------------------------------------------------

// One Viterbi step: the cheapest way into each state of this frame from the
// previous frame's states, written to `cost` (then shifted so the cheapest is
// 0) and to the frame's back-pointers `bp`; returns the cheapest before the
// shift. `semis` hold the log periods of
// this frame's candidates, `prev_semis` those of the previous frame's.
float viterbi_step(const std::vector<float>& prev_cost, std::span<const double> prev_semis,
                   std::span<const double> semis, std::span<const float> emission,
                   std::vector<float>& cost, std::uint16_t* bp, const TrackConfig& config,
                   const detail::TrackCosts& costs) {
  const std::size_t states = emission.size();
  cost.assign(states, 0.0f);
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
        const double jump = std::fabs(prev_semis[k - 1] - semis[j - 1]);
        const float v = prev_cost[k] + costs.jump_cost(jump);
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
  return lowest;
}

// --- runs decoded apart ----------------------------------------------------------

// Frames [first, last) decoded from one unvoiced state of cost 0 before
// `first`, as frame 0 is.
struct FrameRun {
  std::size_t first = 0;
  std::size_t last = 0;
};

// A frame with no candidate has the unvoiced state alone: every way through
// it passes that state, whose cost the step shifts to 0, and the frame after
// it reads no period of it. The frames after it are decoded as from the
// start, and the backtrace finds that state there whatever follows, so the
// frames up to and including it are a run of their own. (A cost that is not
// finite does not shift to 0; see `decode_runs`.)
std::vector<FrameRun> independent_runs(std::span<const FrameStates> parts, std::size_t n) {
  std::vector<FrameRun> runs;
  std::size_t first = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (parts[i / kStateFramesPerJob].emission_at(i % kStateFramesPerJob).size() > 1) continue;
    runs.push_back({first, i + 1});
    first = i + 1;
  }
  if (first < n) runs.push_back({first, n});
  return runs;
}

// One thread's back-pointers: frame run.first + f's states start at
// offsets[f].
struct RunScratch {
  std::vector<std::uint16_t> state;
  std::vector<std::size_t> offsets;
  std::vector<float> prev_cost;
  std::vector<float> cost;
};

// Decodes one run and follows its back-pointers from the cheapest final
// state into `out`: a voiced state gives its candidate's pitch and
// confidence, an unvoiced one the confidence of the frame's best candidate.
// Returns the last frame's cheapest cost before the shift.
float decode_run(FrameRun run, std::span<const FrameStates> parts, RunScratch& scratch,
                 TrackedPitch& out, const TrackConfig& config, const detail::TrackCosts& costs,
                 double sr) {
  scratch.state.clear();
  scratch.offsets.clear();
  scratch.prev_cost.assign(1, 0.0f);
  std::span<const double> prev_semis;
  float lowest = 0.0f;
  for (std::size_t i = run.first; i < run.last; ++i) {
    const FrameStates& part = parts[i / kStateFramesPerJob];
    const std::size_t f = i % kStateFramesPerJob;
    const std::span<const float> emission = part.emission_at(f);
    const std::span<const double> semis = part.semis_at(f);
    scratch.offsets.push_back(scratch.state.size());
    scratch.state.resize(scratch.state.size() + emission.size());
    lowest = viterbi_step(scratch.prev_cost, prev_semis, semis, emission, scratch.cost,
                          scratch.state.data() + scratch.offsets.back(), config, costs);
    std::swap(scratch.prev_cost, scratch.cost);
    prev_semis = semis;
  }
  std::size_t state = static_cast<std::size_t>(
      std::min_element(scratch.prev_cost.begin(), scratch.prev_cost.end()) -
      scratch.prev_cost.begin());
  for (std::size_t i = run.last; i-- > run.first;) {
    const auto frame_list = parts[i / kStateFramesPerJob].lists[i % kStateFramesPerJob];
    if (state > 0) {
      const PitchCandidate& cand = frame_list[state - 1];
      out.pitch_hz[i] = static_cast<float>(sr / cand.period);
      out.confidence[i] = std::clamp(1.0f - cand.dip, 0.0f, 1.0f);
    } else if (!frame_list.empty()) {
      out.confidence[i] = std::clamp(1.0f - frame_list[0].dip, 0.0f, 1.0f);
    }
    state = scratch.state[scratch.offsets[i - run.first] + state];
  }
  return lowest;
}

// Decodes every frame into `out`, the runs side by side on the analysis
// pool. A run that ends on a cost that is not finite leaves the next run
// another start than the one assumed: then all frames are decoded again as
// one run, frame after frame.
void decode_runs(std::span<const FrameStates> parts, std::size_t n, TrackedPitch& out,
                 const TrackConfig& config, const detail::TrackCosts& costs, double sr) {
  out.pitch_hz.assign(n, kNaN);
  out.confidence.assign(n, 0.0f);
  const std::vector<FrameRun> runs = independent_runs(parts, n);
  std::vector<char> finite(runs.size(), 1);
  parallel_rows(runs.size(), 1, true, [&](std::size_t begin, std::size_t end) {
    RunScratch scratch;
    for (std::size_t r = begin; r < end; ++r) {
      const float lowest = decode_run(runs[r], parts, scratch, out, config, costs, sr);
      finite[r] = std::isfinite(lowest) ? 1 : 0;
    }
  });
  if (std::all_of(finite.begin(), finite.end() - (runs.empty() ? 0 : 1),
                  [](char f) { return f != 0; }))
    return;
  out.pitch_hz.assign(n, kNaN);
  out.confidence.assign(n, 0.0f);
  RunScratch scratch;
  (void)decode_run({0, n}, parts, scratch, out, config, costs, sr);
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
  DetectProgress none;
  StopPoll poll(none);
  return *track_pitch(frames, sample_rate, caller_config, guide, fcpe, poll);
}

std::optional<TrackedPitch> track_pitch(const FrameAnalysis& frames, std::uint32_t sample_rate,
                                        const TrackConfig& caller_config, const PitchGuide* guide,
                                        std::optional<std::span<const PitchPeaks>> fcpe,
                                        StopPoll& poll) {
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
  const TrackMode mode = decide_mode(caller_config, hop_seconds, guide, fcpe);
  const TrackConfig& config = mode.config;
  const bool have_guide = guide != nullptr;
  const float threshold = silence_threshold(frames, config);

  const detail::TrackCosts costs(config);
  std::vector<float> guesses(n, kNaN);

  // Each frame's states are its own, so runs of frames are made on the
  // analysis pool; the Viterbi steps then take them frame after frame, in
  // runs that no earlier frame decides (see `independent_runs`).
  const std::size_t jobs = (n + kStateFramesPerJob - 1) / kStateFramesPerJob;
  std::vector<FrameStates> parts(jobs);
  parallel_rows(jobs, 1, true, [&](std::size_t begin, std::size_t end) {
    std::vector<PitchCandidate> list;
    std::vector<float> emission;
    for (std::size_t job = begin; job < end; ++job) {
      FrameStates& part = parts[job];
      const std::size_t first = job * kStateFramesPerJob;
      const std::size_t last = std::min(n, first + kStateFramesPerJob);
      part.lists.offsets.reserve(last - first + 1);
      for (std::size_t i = first; i < last; ++i) {
        const FrameEvidence evidence = frame_evidence(frames, i, guide, fcpe, mode, sr);
        gather_candidates(list, frames, i, evidence, threshold, mode, have_guide, sample_rate);
        emission_costs(emission, list, evidence, mode, costs, have_guide, sr);
        guesses[i] = frame_guess(list, emission, evidence, mode, have_guide, sr);
        for (const PitchCandidate& c : list)
          part.semis.push_back(12.0 * std::log2(static_cast<double>(c.period)));
        part.emission.insert(part.emission.end(), emission.begin(), emission.end());
        part.lists.push_back(list);
      }
    }
  });

  decode_runs(parts, n, out, config, costs, sr);
  if (!poll.tick(n) || !poll.check()) return std::nullopt;
  apply_octave_context(out.pitch_hz, frames.candidates, double(frames.hop) / sr, sr, config.octave);
  if (!poll.check()) return std::nullopt;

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
