#include "analysis/notes/detect.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "analysis/frontend/mel.hpp"
#include "analysis/notes/auto_choice.hpp"
#include "analysis/notes/boundary/boundary.hpp"
#include "analysis/notes/boundary/boundary_v3.hpp"
#include "analysis/notes/note_analysis.hpp"
#include "analysis/notes/onset_place.hpp"
#include "analysis/notes/segment.hpp"
#include "analysis/pitch/mains_hum.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "analysis/pitch/potential_notes.hpp"
#include "analysis/sibilants/classifier.hpp"
#include "analysis/sibilants/edges.hpp"
#include "analysis/sibilants/frame_features.hpp"
#include "analysis/tempo/beat_this.hpp"
#include "analysis/tempo/beats.hpp"
#include "analysis/tempo/neural_beats.hpp"
#include "analysis/tempo/onset.hpp"
#include "math/analysis_pool.hpp"
#include "model/storage/storage_error.hpp"
#include "nn/models.hpp"
#include "platform/thread_name.hpp"

namespace nv {

// The neural beat task: one thread started before the first stage and
// joined by the beat stage, or when `detect_notes` returns.
class BeatTaskHandle {
 public:
  BeatTaskHandle(std::span<const float> samples, std::uint32_t sample_rate,
                 const DetectConfig& settings)
      : thread_([this, samples, sample_rate, &settings] {
          set_current_thread_name("norvane-vantone-beats");
          try {
            result_ = run_neural_beats_task(samples, sample_rate, settings, stop_, network_input_);
          } catch (...) {
            result_ = std::unexpected(std::string("Beat This stopped with a panic"));
          }
        }) {}
  BeatTaskHandle(const BeatTaskHandle&) = delete;
  BeatTaskHandle& operator=(const BeatTaskHandle&) = delete;
  ~BeatTaskHandle() {
    stop();
    if (thread_.joinable()) thread_.join();
  }

  void stop() { stop_.store(true, std::memory_order_relaxed); }
  std::expected<Beats, std::string> join() {
    if (thread_.joinable()) thread_.join();
    return std::move(result_);
  }
  // After join: the network's input when the task made it for the beat
  // features too, else empty.
  std::span<const float> network_input() const { return network_input_; }

 private:
  std::atomic<bool> stop_{false};
  std::expected<Beats, std::string> result_ = std::unexpected(std::string());
  std::vector<float> network_input_;
  std::thread thread_;  // last: started once the members it uses exist
};

DetectProgress stop_flag_progress(const std::atomic<bool>& stop) {
  return [&stop](float) { return !stop.load(std::memory_order_relaxed); };
}

namespace {

// The shared mel front end and its network's posteriors: none when told to
// stop, an error when the front end could not be loaded or run.
using SharedFrontend = std::expected<std::optional<FrontendOutput>, Error>;

SharedFrontend make_shared_frontend(std::span<const float> samples, std::uint32_t sample_rate,
                                    DetectProgress& progress) {
  auto features = compute_frontend_mel(MelConfig{});
  if (!features) return std::unexpected(std::move(features.error()));
  return frontend_posteriors(*features, samples, sample_rate, progress);
}

// A stage part that reads no earlier result it would wait for, made on a
// thread of its own beside the stages before the one that needs it, and
// taken there. `make` runs on the thread with a progress that answers stop
// once the destructor asks; what it reads must outlive the object. The
// thread is joined by `take`, or told to stop and joined by the destructor.
template <class Result>
class MadeAhead {
 public:
  using Made = Result;

  template <class Make>
  MadeAhead(const char* thread_name, Make make)
      : thread_([this, thread_name, make = std::move(make)] {
          set_current_thread_name(thread_name);
          try {
            DetectProgress until_stopped = stop_flag_progress(stop_);
            made_ = make(until_stopped);
          } catch (...) {
            failure_ = std::current_exception();  // thrown again where it is taken
          }
        }) {}
  MadeAhead(const MadeAhead&) = delete;
  MadeAhead& operator=(const MadeAhead&) = delete;
  ~MadeAhead() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

  // What `make` gave. Waits for it without reading the stop answer: the
  // work it runs beside takes longer, so it is done by the time it is
  // needed but where there is little else to do.
  Made take() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(made_);
  }

 private:
  std::atomic<bool> stop_{false};
  std::exception_ptr failure_;
  Made made_{};         // nothing made yet: an empty optional
  std::thread thread_;  // last: started once the members it uses exist
};

// The shared front end, which reads nothing but the samples, made beside the
// frame analysis and the stages after it ("norvane-vantone-frontend"), and
// waited for where the boundary networks need it.
class FrontendAhead : public MadeAhead<SharedFrontend> {
 public:
  FrontendAhead(std::span<const float> samples, std::uint32_t sample_rate)
      : MadeAhead("norvane-vantone-frontend", [samples, sample_rate](DetectProgress& progress) {
          return make_shared_frontend(samples, sample_rate, progress);
        }) {}
};

// The learned sibilant classifier's part that reads no notes (every frame's
// row and presence), made beside the boundary curve and the segmentation
// ("norvane-vantone-sibilants"), and taken by the sibilant stage. The track,
// samples and settings it reads must outlive it.
class SibilantsAhead : public MadeAhead<std::expected<std::optional<SibilantPresence>, Error>> {
 public:
  SibilantsAhead(const PitchTrack& track, std::span<const float> samples, std::uint32_t sample_rate,
                 const SibilantConfig& config)
      : MadeAhead("norvane-vantone-sibilants", [&track, samples, sample_rate,
                                                &config](DetectProgress& progress) {
          return sibilant_classifier_presence(track, samples, sample_rate, config, progress);
        }) {}
};

// Where the sibilant stage will run the classifier and the pool has threads
// to spare, its rows are started here; none otherwise (or when no thread can
// start), and the stage makes them in turn.
std::unique_ptr<SibilantsAhead> start_sibilants_ahead(const PitchTrack& track,
                                                      std::span<const float> samples,
                                                      std::uint32_t rate,
                                                      const AlgorithmParams& params,
                                                      const SegmentConfig& seg) {
  if (!params.sibilant_handling || seg.sibilants != SibilantsMode::rule ||
      !seg.sibilant.classifier || !spare_pool_threads())
    return nullptr;
  try {
    return std::make_unique<SibilantsAhead>(track, samples, rate, seg.sibilant);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace

DetectProgress scaled_progress(DetectProgress& p, float share) {
  return [&p, share](float x) { return report_progress(p, x * share); };
}

DetectProgress ranged_progress(DetectProgress& p, float from, float to) {
  return [&p, from, to](float x) { return report_progress(p, from + x * (to - from)); };
}

DetectProgress offset_progress(DetectProgress& p, float base, float span) {
  return [&p, base, span](float x) { return report_progress(p, base + x * span); };
}

// The beat stage's reports, placed at the end of the detection's progress.
// The stage's own end is the detection's final 1.0, which is reported but
// cannot stop it: the work is done by then.
DetectProgress recorded_progress(DetectProgress& p, float base, float span, bool& answer) {
  return [&p, base, span, &answer](float x) {
    const bool go_on = report_progress(p, base + x * span);
    if (x >= 1.0f) return true;
    answer = go_on;
    return answer;
  };
}

std::expected<Beats, std::string> run_neural_beats_task(std::span<const float> samples,
                                                        std::uint32_t sample_rate,
                                                        const DetectConfig& settings,
                                                        const std::atomic<bool>& stop,
                                                        std::vector<float>& network_input) {
  DetectProgress progress = stop_flag_progress(stop);
  if (!beat_features_read_network_input(sample_rate, settings.tempo.features))
    return run_neural_beats(samples, sample_rate, settings.tempo.neural, std::move(progress));
  std::optional<std::vector<float>> made =
      resample_for_beat_this(samples, sample_rate, BeatThisParams{}, progress);
  if (!made) return std::unexpected(std::string("Beat This failed: cancelled"));
  network_input = std::move(*made);
  return run_neural_beats(samples, sample_rate, network_input, settings.tempo.neural,
                          std::move(progress));
}

std::expected<FrameAnalysis, Error> analyze_frames_uncancelled(std::span<const float> samples,
                                                               std::uint32_t sample_rate,
                                                               const FrameConfig& config) {
  auto frames = analyze_frames(samples, sample_rate, config, [](float) { return true; });
  if (!frames) return std::unexpected(std::move(frames.error()));
  return std::move(**frames);
}

void set_note_tails(std::span<Note> notes, std::span<const float> rms, std::uint32_t hop,
                    std::uint32_t sample_rate, const AssignConfig& assign) {
  const std::int64_t h = std::max<std::uint32_t>(hop, 1);
  const double shortest_raw = assign.min_tail_seconds * sample_rate;
  const std::int64_t shortest = !(shortest_raw > 0.0)    ? 0
                                : shortest_raw >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                                         : static_cast<std::int64_t>(shortest_raw);
  for (Note& note : notes) {
    note.analysed.tail.reset();
    if (!(note.analysed.energy > 0.0f)) continue;
    const float threshold = note.analysed.energy * std::pow(10.0f, -assign.tail_hold_db / 20.0f);
    const std::int64_t s = std::max<std::int64_t>(note.span.start / h, 0);
    const std::int64_t f_end =
        std::min<std::int64_t>(note.span.end / h, static_cast<std::int64_t>(rms.size()));
    for (std::int64_t f = f_end - 1; f >= s; --f) {
      if (!(rms[static_cast<std::size_t>(f)] >= threshold)) continue;
      const std::int64_t t = std::min((f + 1) * h, note.span.end);
      if (note.span.end - t >= shortest) note.analysed.tail = t;
      break;
    }
  }
}

void attach_sibilant_starts(std::span<Note> notes, std::span<const SampleSpan> ranges,
                            std::uint32_t sample_rate, double start_at_end_s) {
  if (!(start_at_end_s > 0.0) || ranges.empty()) return;
  const double w_raw = start_at_end_s * sample_rate;
  const std::int64_t w =
      w_raw >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(w_raw);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    Note& note = notes[i];
    if (!(note.analysed.plausibility > 0.0f)) continue;
    std::optional<std::int64_t> best;
    for (const SampleSpan& r : ranges) {
      const std::int64_t before = note.span.start - r.end;
      if (before > 0 && before <= w && (!best || r.end > *best)) best = r.end;
    }
    if (!best || *best > note.span.start || *best >= note.span.end) continue;
    note.span.start = *best;
    if (i > 0) {
      Note& prev = notes[i - 1];
      if (prev.span.start < *best && *best < prev.span.end) prev.span.end = *best;
    }
  }
}

namespace {

bool is_polyphonic(Algorithm a) {
  return a == Algorithm::poly_sustain || a == Algorithm::poly_decay;
}

// Samples that are NaN or infinite read as silence, so they never spread
// through a frame. A copy is made only when there are such samples. The
// scan reads the stop answer (at 0) every kStopCheckWork samples; absent
// when told to stop.
std::optional<std::span<const float>> finite_samples(std::span<const float> samples,
                                                     std::vector<float>& copy,
                                                     DetectProgress& progress) {
  bool finite = true;
  for (std::size_t begin = 0; begin < samples.size() && finite; begin += kStopCheckWork) {
    if (!report_progress(progress, 0.0f)) return std::nullopt;
    const auto part = samples.subspan(begin, std::min(kStopCheckWork, samples.size() - begin));
    // Without an early exit, so the test runs over whole vectors.
    int broken = 0;
    for (const float v : part)
      broken |= static_cast<int>(!(std::fabs(v) <= std::numeric_limits<float>::max()));
    finite = broken == 0;
  }
  if (finite) return samples;
  if (!report_progress(progress, 0.0f)) return std::nullopt;
  copy.assign(samples.begin(), samples.end());
  for (float& v : copy)
    if (!std::isfinite(v)) v = 0.0f;
  return std::span<const float>(copy);
}

// The detection's data from the track. Its curves move as they are; the MFCC
// rows too, frame after frame in the one block the frame analysis wrote.
DetectionData assemble_detection(PitchTrack&& track) {
  DetectionData d;
  d.mfcc_count = track.mfcc.empty() ? 0 : static_cast<std::uint32_t>(track.mfcc_count);
  d.mfcc = std::move(track.mfcc);
  d.pitch = std::move(track.pitch_hz);
  d.confidence = std::move(track.confidence);
  move_frame_curves(track, d);
  d.hop = track.hop;
  d.sample_rate = track.sample_rate;
  d.tracker = std::string(track.tracker);
  return d;
}

// The network inputs from the shared mel front end (kept, shared, for the
// sibilant classifier) or, without it, from a front end of their own. The
// shared front end reads the stop answer between its blocks of mel frames and
// its network runs; `stopped` tells that it was told to stop.
std::optional<V3Inputs> network_inputs(std::span<const float> samples, std::uint32_t rate,
                                       const PitchTrack& track, SegmentConfig& seg,
                                       FrontendAhead* ahead, DetectProgress& progress,
                                       bool& stopped) {
  seg.sibilant.shared_frontend.reset();
  // Without the scorer's own graph its inputs would go unused, so they are
  // not made (their rows take a quarter second on five minutes, with no stop
  // read); the front end is still shared with the classifier.
  const bool scorer_graph = seg.boundary.scorer == BoundaryScorer::sequence_v4
                                ? boundary_net_v4_model() != nullptr
                                : boundary_net_v3_model() != nullptr;
  if (seg.boundary.share_frontend) {
    // The one made ahead is told to stop only by its owner's end.
    SharedFrontend made = ahead ? ahead->take() : make_shared_frontend(samples, rate, progress);
    if (made && !*made) {
      stopped = true;
      return std::nullopt;
    }
    if (made) {
      std::optional<V3Inputs> inputs;
      if (scorer_graph) inputs = boundary_v3_inputs(**made, track, seg.boundary);
      // The scorer's inputs were the last to read the mel frames (the
      // classifier reads the posteriors and the powers): they go now, before
      // the networks and the classifier's rows make their own buffers.
      std::vector<float>().swap((*made)->mel);
      seg.sibilant.shared_frontend = std::make_shared<const FrontendOutput>(std::move(**made));
      return inputs;
    }
  }
  if (!scorer_graph) return std::nullopt;
  return boundary_v3_inputs_from_audio(samples, rate, track, seg.boundary);
}

// Fills the boundary slots of the private settings copy. Posteriors that
// cannot be made (no network, a failed run, no front end) stay absent, so
// the boundary curve falls back to its trees instead of finding nothing.
// False when told to stop.
bool run_boundary_networks(std::span<const float> samples, std::uint32_t rate,
                           const PitchTrack& track, SegmentConfig& seg, FrontendAhead* ahead,
                           DetectProgress& progress) {
  bool stopped = false;
  const std::optional<V3Inputs> inputs =
      network_inputs(samples, rate, track, seg, ahead, progress, stopped);
  if (stopped) return false;
  // The input rows and the graph run read no stop answer inside; a read
  // between them halves the longest stretch without one.
  if (inputs && !report_progress(progress, 1.0f)) return false;
  if (seg.boundary.scorer == BoundaryScorer::sequence_v3) {
    if (!inputs) return true;
    if (auto posteriors = boundary_v3_posteriors(*inputs, track, seg.boundary))
      seg.boundary.posteriors = std::make_shared<const std::vector<float>>(std::move(*posteriors));
    return true;
  }
  V4Decoded decoded = inputs ? boundary_v4_posteriors(*inputs, track, seg.boundary)
                             : decode_boundary_v4(std::nullopt, 0.0, track, seg.boundary);
  if (decoded.posteriors)
    seg.boundary.posteriors =
        std::make_shared<const std::vector<float>>(std::move(*decoded.posteriors));
  seg.boundary.v4_extras = std::move(decoded.v4_extras);
  return true;
}

// The notice of a polyphonic algorithm this build detects with the Melodic one.
void add_polyphonic_notice(DetectionOutput& out, Algorithm algorithm) {
  if (!is_polyphonic(algorithm)) return;
  const std::string name(algorithm_display_name(algorithm));
  out.notices.push_back(name +
                        " is not available in this build. The notes were detected with "
                        "the Melodic algorithm, and the project keeps " +
                        name + " so a build with polyphonic detection can repeat it.");
}

struct SegmentedNotes {
  std::vector<Note> notes;
  std::vector<SampleSpan> sibilant_ranges;
};

// The notes of the algorithm: one per onset for the percussive ones, else
// the segmentation of the pitch track (with the boundary curve and the
// learned sibilant probabilities where the settings ask for them). None when
// stopped.
std::optional<SegmentedNotes> segment_stage(const DetectRequest& request, const PitchTrack& track,
                                            std::span<const Event> events, Algorithm algorithm,
                                            const SegmentConfig& seg, std::uint64_t& next_id,
                                            DetectProgress& progress,
                                            const ProgressShares& shares) {
  SegmentedNotes out;
  const NoteFrames note_frames{track.pitch_hz, track.confidence, track.rms, track.hop,
                               track.sample_rate};
  if (algorithm == Algorithm::universal || algorithm == Algorithm::percussive) {
    out.notes = percussive_notes(note_frames, events, 6000.0f, next_id, seg.silence_db);
    return out;
  }
  const float span = shares.notes - shares.onsets;
  std::vector<float> curve;
  std::vector<float> probabilities;
  if (seg.boundaries == SegmentMethod::scored) {
    DetectProgress curve_progress =
        ranged_progress(progress, shares.onsets + 0.1f * span, shares.onsets + 0.5f * span);
    std::optional<std::vector<float>> scores = boundary_curve(track, seg.boundary, curve_progress);
    if (!scores) return std::nullopt;
    curve = std::move(*scores);
  }
  if (seg.sibilants == SibilantsMode::learned)
    probabilities = sibilant_frame_probabilities(track, seg.sibilant);
  if (!report_progress(progress, shares.onsets + 0.6f * span)) return std::nullopt;
  const std::span<const Event> onsets =
      algorithm == Algorithm::percussive_pitched ? events : std::span<const Event>{};
  DetectProgress segment_progress =
      ranged_progress(progress, shares.onsets + 0.6f * span, shares.notes);
  std::optional<SegmentOutput> segmented =
      segment_notes(track, request.reference_hz, onsets, next_id, seg,
                    SegmentAids{curve, probabilities}, segment_progress);
  if (!segmented) return std::nullopt;
  out.notes = std::move(segmented->notes);
  out.sibilant_ranges = std::move(segmented->sibilants);
  return out;
}

// The sibilants: none without sibilant handling; with the rule method, the
// classifier (where it is on) or else the edge refinement, then each note's
// sibilant start. False when stopped.
bool sibilant_stage(SegmentedNotes& found, const PitchTrack& track, std::span<const float> samples,
                    std::uint32_t rate, const AlgorithmParams& params, const SegmentConfig& seg,
                    SibilantsAhead* ahead, DetectProgress& progress, const ProgressShares& shares) {
  std::vector<Note>& notes = found.notes;
  std::vector<SampleSpan>& ranges = found.sibilant_ranges;
  if (!params.sibilant_handling) {
    for (Note& n : notes) n.analysed.sibilants.clear();
    ranges.clear();
    return true;
  }
  if (seg.sibilants != SibilantsMode::rule) return true;
  // The classifier and the edge pass read the stop answer as they go, at
  // the stage's own place. The classifier's error text is dropped: the
  // edge refinement is its fallback.
  DetectProgress edges_progress = part_progress(progress, shares.notes, shares.notes);
  bool classified = false;
  if (ahead) {
    // Made beside the segmentation from the same track and settings.
    SibilantsAhead::Made made = ahead->take();
    if (made && !*made) return false;
    if (made) classify_sibilants_from(**made, notes, ranges, track, rate, seg.sibilant);
    classified = made.has_value();
  } else if (seg.sibilant.classifier) {
    const auto done =
        classify_sibilants(notes, ranges, track, samples, rate, seg.sibilant, edges_progress);
    if (done && !*done) return false;
    classified = done.has_value();
  }
  if (!classified &&
      !detect_sibilant_ranges(notes, ranges, samples, rate, seg.sibilant, edges_progress))
    return false;
  attach_sibilant_starts(notes, ranges, rate, seg.sibilant.start_at_end_s);
  return true;
}

// The beats, from the neural beat task where one runs, else the onset
// tracker; both read the stop answer as they go. False when stopped.
bool beats_stage(std::span<const float> samples, std::uint32_t rate, std::size_t event_count,
                 const TempoConfig& tempo, BeatTaskHandle* beat_task, DetectProgress& progress,
                 float from, std::optional<Beats>& beats) {
  bool answer = true;
  if (beat_task) {
    std::expected<Beats, std::string> neural = beat_task->join();
    beats = detect_beats_with_neural_result(samples, rate, event_count, tempo, std::move(neural),
                                            recorded_progress(progress, from, 1.0f - from, answer),
                                            beat_task->network_input());
  } else {
    beats = detect_beats(samples, rate, event_count, tempo,
                         recorded_progress(progress, from, 1.0f - from, answer));
  }
  return answer;
}

}  // namespace

std::expected<std::optional<DetectionOutput>, Error> run_detection_stages(
    const DetectRequest& request, std::uint64_t& next_id, const DetectConfig& settings,
    DetectProgress& progress, BeatTaskHandle* beat_task) {
  using Result = std::expected<std::optional<DetectionOutput>, Error>;
  const ProgressShares& shares = settings.progress;
  std::span<const float> samples = request.samples;
  const std::uint32_t rate = request.sample_rate;

  // 0. A steady mains hum is taken out before every stage (reading the stop
  // answer between blocks).
  std::vector<float> without_hum;
  if (const std::optional<MainsHum> hum = find_mains_hum(samples, rate)) {
    without_hum.assign(samples.begin(), samples.end());
    HumNotches notches(*hum, rate);
    notches.prime(samples);
    for (std::size_t begin = 0; begin < without_hum.size(); begin += kStopCheckWork) {
      if (!report_progress(progress, 0.0f)) return Result{std::nullopt};
      notches.process(std::span<float>(without_hum)
                          .subspan(begin, std::min(kStopCheckWork, without_hum.size() - begin)));
    }
    samples = without_hum;
  }

  // The shared front end reads only the samples: where the pool has threads
  // to spare it is made beside the stages before the boundary networks.
  std::unique_ptr<FrontendAhead> frontend;
  const BoundaryScorer scorer = settings.segment.boundary.scorer;
  const bool networks =
      scorer == BoundaryScorer::sequence_v3 || scorer == BoundaryScorer::sequence_v4;
  if (networks && settings.segment.boundary.share_frontend && spare_pool_threads()) {
    try {
      frontend = std::make_unique<FrontendAhead>(samples, rate);
    } catch (const std::system_error&) {
      frontend.reset();  // made in turn below
    }
  }

  // 1. Frame analysis.
  auto frames =
      analyze_frames(samples, rate, settings.frames, scaled_progress(progress, shares.frames));
  if (!frames) return std::unexpected(std::move(frames.error()));
  if (!*frames) return Result{std::nullopt};

  // 2, 3. Pitch tracking, with the requested algorithm: the choice needs the track.
  const Algorithm requested = request.algorithm.value_or(Algorithm::universal);
  const PitchStageConfig pitch_config{settings.track, settings.tracker, settings.neural};
  std::optional<PitchTrack> tracked = detect_pitch_track(
      std::move(**frames), samples, rate, requested, request.params ? &*request.params : nullptr,
      pitch_config, ranged_progress(progress, shares.frames, shares.track));
  if (!tracked) return Result{std::nullopt};
  PitchTrack& track = *tracked;
  if (!report_progress(progress, shares.track)) return Result{std::nullopt};

  // 4, 5. The algorithm and its notices.
  DetectProgress choice_progress = ranged_progress(progress, shares.track, shares.onsets);
  std::optional<AlgorithmChoice> chosen = choose_algorithm(
      samples, rate, track, request.algorithm, settings.auto_, settings, choice_progress);
  if (!chosen) return Result{std::nullopt};
  AlgorithmChoice& choice = *chosen;
  const Algorithm algorithm = choice.algorithm;
  DetectionOutput out;
  out.notices = std::move(choice.notices);
  add_polyphonic_notice(out, algorithm);

  // 6. Parameters and onsets.
  const AlgorithmParams params =
      request.params ? *request.params : algorithm_default_params(algorithm);
  std::vector<Event> events = detect_onsets(track.flux, track.hop, track.sample_rate,
                                            params.transients_pct, settings.onset);
  if (!report_progress(progress, shares.onsets)) return Result{std::nullopt};

  // 7. Boundary networks, into a private copy of the settings.
  DetectConfig local = settings;
  if (networks) {
    const float networks_end = shares.onsets + 0.1f * (shares.notes - shares.onsets);
    DetectProgress networks_progress = part_progress(progress, shares.onsets, networks_end);
    if (!run_boundary_networks(samples, rate, track, local.segment, frontend.get(),
                               networks_progress) ||
        !report_progress(progress, networks_end))
      return Result{std::nullopt};
  }
  const SegmentConfig& seg = local.segment;
  // The classifier's rows, beside the segmentation (after the networks: they
  // give it the shared front end).
  const std::unique_ptr<SibilantsAhead> sibilants_ahead =
      start_sibilants_ahead(track, samples, rate, params, seg);

  // 8. Segmentation.
  std::optional<SegmentedNotes> segmented =
      segment_stage(request, track, events, algorithm, seg, next_id, progress, shares);
  if (!segmented) return Result{std::nullopt};
  std::vector<Note>& notes = segmented->notes;
  if (!report_progress(progress, shares.notes)) return Result{std::nullopt};

  // 10. Note-end trimming by the v4 network's extra outputs.
  if (seg.boundary.v4_extras)
    trim_note_ends_v4(notes, *seg.boundary.v4_extras, rate, seg.boundary.v4);

  // 11. Sibilants.
  if (!sibilant_stage(*segmented, track, samples, rate, params, seg, sibilants_ahead.get(),
                      progress, shares))
    return Result{std::nullopt};

  // 12, 13. Onset placement and tails.
  if (algorithm == Algorithm::percussive_pitched || algorithm == Algorithm::melodic)
    place_note_onsets(notes, track, request.reference_hz, seg.onsets);
  set_note_tails(notes, track.rms, track.hop, track.sample_rate, local.assign);
  if (!report_progress(progress, shares.finish)) return Result{std::nullopt};

  // 15. Potential notes.
  if (algorithm == Algorithm::melodic || is_polyphonic(algorithm)) {
    auto potential = find_potential_notes(
        samples, rate, track.hop, notes, next_id, local.assign,
        offset_progress(progress, shares.finish, shares.potential - shares.finish));
    if (!potential) return std::unexpected(std::move(potential.error()));
    if (!*potential) return Result{std::nullopt};
    out.potential_notes = std::move(**potential);
  }
  if (!report_progress(progress, shares.potential)) return Result{std::nullopt};

  // 16. Beats.
  std::optional<Beats> beats;
  if (!settings.defer_beats && !beats_stage(samples, rate, events.size(), local.tempo, beat_task,
                                            progress, shares.potential, beats))
    return Result{std::nullopt};

  // 17, 18. Done; assemble.
  (void)report_progress(progress, 1.0f);
  out.detection = assemble_detection(std::move(track));
  out.detection.events = std::move(events);
  out.detection.sibilants = std::move(segmented->sibilant_ranges);
  out.detection.beats = BeatsCell(std::move(beats));
  out.detection.params = params;
  out.detection.version = 1;
  out.detection.algorithm = algorithm;
  out.notes = std::move(notes);
  return Result{std::move(out)};
}

namespace {

std::expected<std::optional<DetectionOutput>, Error> detect_notes_within_memory(
    const DetectRequest& request, std::uint64_t& next_id, const DetectConfig& settings,
    DetectProgress progress) {
  if (auto checked = check_detect_config(settings); !checked)
    return std::unexpected(std::move(checked.error()));
  if (!(request.reference_hz > 0.0) || !std::isfinite(request.reference_hz))
    return std::unexpected(make_error("the reference pitch must be a positive number of hertz"));
  std::vector<float> copy;
  DetectRequest clean = request;
  const std::optional<std::span<const float>> finite =
      finite_samples(request.samples, copy, progress);
  if (!finite) return std::optional<DetectionOutput>{};
  clean.samples = *finite;
  const bool with_task =
      settings.beats_beside_notes && !settings.defer_beats && settings.tempo.neural.enabled;
  if (!with_task) return run_detection_stages(clean, next_id, settings, progress, nullptr);
  BeatTaskHandle task(clean.samples, clean.sample_rate, settings);
  auto result = run_detection_stages(clean, next_id, settings, progress, &task);
  task.stop();
  return result;  // the task's destructor waits for it
}

}  // namespace

std::expected<std::optional<DetectionOutput>, Error> detect_notes(const DetectRequest& request,
                                                                  std::uint64_t& next_id,
                                                                  const DetectConfig& settings,
                                                                  DetectProgress progress) {
  // An allocation that fails in any stage is an error value; the note ids
  // drawn before it are not given back (ids only need to be unique).
  try {
    return detect_notes_within_memory(request, next_id, settings, std::move(progress));
  } catch (const std::bad_alloc&) {
    return std::unexpected(make_error("detection: " + out_of_memory_text()));
  } catch (const std::length_error&) {
    return std::unexpected(make_error("detection: " + out_of_memory_text()));
  }
}

}  // namespace nv
