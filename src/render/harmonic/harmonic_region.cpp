#include "render/harmonic/harmonic_region.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>

#include "math/analysis_pool.hpp"
#include "platform/large_buffer.hpp"
#include "render/harmonic/block_synthesis.hpp"
#include "render/harmonic/harmonic_analysis.hpp"
#include "render/harmonic/partial_amplitude.hpp"
#include "render/harmonic/residual.hpp"
#include "render/harmonic/residual_notch.hpp"
#include "render/harmonic/run_choice.hpp"
#include "render/resample/resample_region.hpp"

namespace nv::render {

namespace {

constexpr std::size_t kWeightChunk = 2048;

double ramp_weight(double cents, const HarmonicConfig& c) {
  return std::clamp((std::abs(cents) - c.small_shift_from_cents) /
                        std::max(c.small_shift_to_cents - c.small_shift_from_cents, 1e-9),
                    0.0, 1.0);
}

template <class F>
void on_pool(F&& work) {
  const auto pool = current_analysis_thread_index() ? nullptr : analysis_thread_pool();
  if (pool)
    pool->install(work);
  else
    work();
}

// Linear fades of `fade` samples: raise pulls weights up next to high ones,
// lower pulls them down next to low ones. A weight without a number takes
// the bound.
void fade_weights(std::vector<double>& w, double step, bool raise) {
  auto pick = [raise](double v, double bound) {
    if (std::isnan(v)) return bound;
    return raise ? std::max(v, bound) : std::min(v, bound);
  };
  const double d = raise ? -step : step;
  for (std::size_t i = 1; i < w.size(); ++i) w[i] = pick(w[i], w[i - 1] + d);
  for (std::size_t i = w.size() - 1; i-- > 0;) w[i] = pick(w[i], w[i + 1] + d);
}

bool time_map_monotone(const TimeMap& map) {
  const auto& p = map.points;
  for (std::size_t i = 1; i < p.size(); ++i)
    if (!(p[i].output >= p[i - 1].output) || !(p[i].source >= p[i - 1].source)) return false;
  return true;
}

// Lets go of every table of a frame and of its plan entries.
void release_frame_tables(HarmonicFrame& f, PhasePlanEntry& source_entry,
                          PhasePlanEntry& edited_entry) {
  FrequencyTable().swap(f.freqs);
  HarmonicTable().swap(f.amps);
  HarmonicTable().swap(f.phases);
  HarmonicMask().swap(f.masked);
  f.envelope_db.reset();
  f.levels_db.reset();
  f.envelope_curve.reset();
  HarmonicTable().swap(source_entry.deviations);
  HarmonicTable().swap(edited_entry.deviations);
}

// Blocks planned this many at a time side by side (the phase offset and the
// run tracker carry over, so the samples do not depend on it): the source's
// resynthesis runs a stretch ahead of the output, and the frames, the
// residual and its pieces are held as far behind.
constexpr std::size_t kSideBySideStretch = 1024;

// The residual made behind the source's resynthesis, so that neither is
// held whole: each resynthesized stretch is taken from the source where it
// lies (the residual), notched as far as the notch's walk allows, and the
// residual's pieces on the output are made as soon as all they read is
// final; the residual before what the walk and the pieces still read is
// let go. The output's synthesis takes each piece once it has rendered
// where the piece goes: the same sums as adding the whole placement to the
// whole output.
class ResidualChain {
 public:
  ResidualChain(std::span<const float> source, std::int64_t source_start, std::size_t length,
                HarmonicNotchWalk notch, ResidualPieces pieces)
      : source_(source),
        source_start_(source_start),
        length_(static_cast<std::int64_t>(length)),
        notch_(std::move(notch)),
        pieces_(std::move(pieces)) {}

  // The residual from `window_start()` on; the resynthesis is rendered
  // onto its end.
  std::vector<float>& window() { return window_; }
  std::size_t window_start() const { return static_cast<std::size_t>(window_start_); }

  // The resynthesis has been rendered up to the window's end.
  void rendered() {
    const std::int64_t arrived = window_start_ + static_cast<std::int64_t>(window_.size());
    for (std::int64_t i = formed_; i < arrived; ++i) {
      const auto j = static_cast<std::size_t>(source_start_ + i);
      float& r = window_[static_cast<std::size_t>(i - window_start_)];
      r = (j < source_.size() ? source_[j] : 0.0f) - r;
    }
    formed_ = arrived;
    const std::int64_t final_to = notch_.advance(window_, window_start_, arrived);
    for (ResidualPieces::Piece& p : pieces_.make(window_, window_start_, final_to))
      made_.push_back(std::move(p));
    // Let go of what nothing reads any more, once that is at least half.
    const std::int64_t keep = std::min(notch_.reads_from(), pieces_.reads_from());
    const std::int64_t drop = std::min(keep, arrived) - window_start_;
    if (drop > 0 && static_cast<std::size_t>(drop) * 2 >= window_.size()) {
      window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
      window_start_ += drop;
    }
  }

  // Adds every made piece into `out` where it has been rendered.
  void add_into(std::vector<float>& out) {
    std::size_t taken = 0;
    for (; taken < made_.size(); ++taken) {
      const ResidualPieces::Piece& p = made_[taken];
      if (p.first + p.samples.size() > out.size()) break;
      for (std::size_t i = 0; i < p.samples.size(); ++i)
        out[p.first + i] = out[p.first + i] + p.samples[i];
    }
    made_.erase(made_.begin(), made_.begin() + static_cast<std::ptrdiff_t>(taken));
  }

  bool done() const { return formed_ >= length_ && pieces_.done() && made_.empty(); }

 private:
  std::span<const float> source_;
  std::int64_t source_start_;
  std::int64_t length_;
  HarmonicNotchWalk notch_;
  ResidualPieces pieces_;
  std::vector<float> window_;
  std::int64_t window_start_ = 0;
  std::int64_t formed_ = 0;  // residual samples taken from the source
  std::deque<ResidualPieces::Piece> made_;
};

// The source's resynthesis (`source_length` samples from source sample
// `source_start`, into `source_out`) and the edited output's synthesis
// (`output_length` from output sample `output_start`, into `output_out`),
// each buffer grown only as its blocks are rendered, planned and rendered a
// stretch at a time side by side: the source's runs ahead, each frame's
// deviations are held for the edited output once the source's blocks have
// passed it (unless `held` says the edited plan holds them already), the
// output's blocks follow as far as the held frames reach, and every frame
// both have passed lets go of its tables. Each block is planned and
// rendered as the syntheses alone would, so the samples are the same.
// With a residual chain the source's resynthesis goes into the chain's
// window instead of `source_out`, and the output takes the residual's
// placement as it is rendered.
// Needs a time map whose output and source both only grow.
void synthesize_side_by_side(std::vector<HarmonicFrame>& frames, HarmonicPhasePlan& source_plan,
                             HarmonicPhasePlan& edited_plan, bool held,
                             const SynthesisContext& source_context,
                             const SynthesisContext& output_context, std::int64_t source_start,
                             std::size_t source_length, std::vector<float>& source_out,
                             std::int64_t output_start, std::size_t output_length,
                             std::vector<float>& output_out, double rate,
                             const RenderCurves& shifts, const DetectionData& analysis,
                             const HarmonicConfig& config, ResidualChain* chain, HoldShare share) {
  const std::size_t nf = std::min({frames.size(), source_plan.size(), edited_plan.size()});
  BlockPlanner source_planner(frames, source_context, source_plan, source_start, source_length,
                              rate, config);
  BlockPlanner output_planner(frames, output_context, edited_plan, output_start, output_length,
                              rate, config);
  // Room for both at once; their pages are touched only as they are written.
  source_out.clear();
  if (!chain) source_out.reserve(source_length);
  output_out.clear();
  output_out.reserve(output_length);
  // The lowest frame a stretch reads; `otherwise` for one that reads none.
  auto first_read = [nf](const std::vector<SynthesisBlock>& blocks, std::size_t otherwise) {
    std::size_t first = nf;
    bool any = false;
    for (const SynthesisBlock& b : blocks)
      if (const BlockFrames r = block_frames(b, nf); r.any) {
        first = any ? std::min(first, r.first) : r.first;
        any = true;
      }
    return any ? first : otherwise;
  };
  // `out` holds the samples from `before` on.
  auto render = [&](const std::vector<SynthesisBlock>& blocks, std::vector<float>& out,
                    std::size_t before, std::size_t length, const HarmonicPhasePlan& plan) {
    std::size_t samples = 0;
    for (const SynthesisBlock& b : blocks) samples += b.length;
    const std::size_t done = out.size();
    out.resize(std::min(before + done + samples, length) - before);
    render_synthesis_blocks(blocks, std::span<float>(out).subspan(done), frames, plan, rate, config,
                            false);
  };
  // The hold reads the plan as made; it changes only the frames the
  // source's blocks have passed.
  std::optional<DeviationHold> hold;
  if (!held)
    hold.emplace(edited_plan, frames, shifts, analysis, config.small_shift_from_cents, rate,
                 config.window_periods, share);
  // The output's blocks read the plan where the hold has been: a stretch is
  // planned once the held frames reach past the source position of its end.
  const BlockLengths output_blocks(output_start, output_length, config.block);
  std::size_t output_planned = 0;
  double output_at = static_cast<double>(output_start);  // where the next stretch starts
  auto source_at = [&](double y) {
    return time_map_lookup(output_context.time_map->points, y, TimeMapDirection::output_to_source);
  };
  // The frame at or before a source position (0 before the first).
  auto frame_before = [&](double x) {
    const auto it =
        std::upper_bound(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(nf), x,
                         [](double v, const HarmonicFrame& f) { return v < f.position; });
    return it == frames.begin() ? std::size_t{0}
                                : static_cast<std::size_t>(it - frames.begin()) - 1;
  };
  std::vector<SynthesisBlock> source_now, source_next, output_next;
  std::size_t released = 0;
  std::size_t source_needs = 0;
  source_planner.next(source_next, kSideBySideStretch);
  for (;;) {
    const bool source_left = !source_next.empty();
    if (source_left) {
      std::swap(source_now, source_next);
      // The stretch after tells which frames the source still reads.
      source_planner.next(source_next, kSideBySideStretch);
      if (chain) {
        render(source_now, chain->window(), chain->window_start(), source_length, source_plan);
        chain->rendered();
      } else {
        render(source_now, source_out, 0, source_length, source_plan);
      }
      source_needs = source_next.empty() ? nf : first_read(source_next, source_needs);
    } else {
      source_needs = nf;  // the source reads no frame any more
    }
    std::size_t held_to = nf;
    if (hold) {
      hold->advance(edited_plan, frames, source_needs);
      held_to = hold->held();
    }
    for (;;) {
      if (output_next.empty()) {
        if (output_planned == output_blocks.size()) break;
        const std::size_t count =
            std::min(kSideBySideStretch, output_blocks.size() - output_planned);
        double end = output_at;
        for (std::size_t k = 0; k < count; ++k)
          end += static_cast<double>(output_blocks[output_planned + k]);
        if (held_to < nf && !(held_to > 0 && frames[held_to - 1].position > source_at(end))) break;
        output_planner.next(output_next, count);
        output_planned += count;
        output_at = end;
      }
      bool ready = true;
      for (const SynthesisBlock& b : output_next)
        if (const BlockFrames r = block_frames(b, nf); r.any && r.last >= held_to) ready = false;
      if (!ready) break;
      render(output_next, output_out, 0, output_length, edited_plan);
      if (chain) chain->add_into(output_out);
      output_next.clear();
    }
    const bool output_left = !output_next.empty() || output_planned < output_blocks.size();
    // The lowest frame the output still reads: of its planned stretch, or
    // where its next stretch starts.
    const std::size_t output_needs =
        !output_next.empty() ? first_read(output_next, frame_before(source_at(output_at)))
                             : (output_left ? frame_before(source_at(output_at)) : nf);
    // The next frame's hold reads the held frame before it.
    const std::size_t keep =
        std::min({source_needs, output_needs, hold ? (held_to > 0 ? held_to - 1 : 0) : nf});
    for (; released < keep; ++released)
      release_frame_tables(frames[released], source_plan[released], edited_plan[released]);
    if (!source_left && !output_left) break;
  }
  for (; released < nf; ++released)
    release_frame_tables(frames[released], source_plan[released], edited_plan[released]);
  if (chain) {
    // Blocks that stop short of the span leave the rest unsynthesized.
    chain->window().resize(source_length - chain->window_start());
    chain->rendered();
  } else {
    source_out.resize(source_length);
  }
  output_out.resize(output_length);
  if (chain) chain->add_into(output_out);
}

// The phase offsets of the output synthesis, planned from the fundamental
// of `plan` (as made) with the window's corrections the hold takes, as the
// output synthesis would integrate them.
std::vector<double> planned_phase_offsets(std::span<const HarmonicFrame> frames,
                                          const HarmonicPhasePlan& plan,
                                          const SynthesisContext& output_context,
                                          std::int64_t start, std::size_t length, double rate,
                                          const RenderCurves& shifts, const DetectionData& analysis,
                                          const HarmonicConfig& config) {
  HarmonicPhasePlan fundamental(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    fundamental[i].phi = plan[i].phi;
    fundamental[i].omega = plan[i].omega;
    fundamental[i].segment = plan[i].segment;
    fundamental[i].run = plan[i].run;
  }
  DeviationHold hold(fundamental, frames, shifts, analysis, config.small_shift_from_cents, rate,
                     config.window_periods);
  hold.advance(fundamental, frames, fundamental.size());
  return plan_phase_offsets(frames, output_context, fundamental, start, length, rate, config);
}

// The planning channel's offer on every way out of its render: none unless
// it offered its offsets; and its held frames end there at the latest.
class OfferOnExit {
 public:
  explicit OfferOnExit(ChannelPhase phase) : phase_(phase) {}
  OfferOnExit(const OfferOnExit&) = delete;
  OfferOnExit& operator=(const OfferOnExit&) = delete;
  ~OfferOnExit() {
    if (phase_.shared && phase_.plans) {
      phase_.shared->offer({});
      phase_.shared->held_frames().finish();
      phase_.shared->run_choice().offer({});
      phase_.shared->run_choice().grains().finish();
    }
  }

 private:
  ChannelPhase phase_;
};

}  // namespace

void set_blend_weights(std::span<HarmonicFrame> frames, const RenderCurves& shifts,
                       const DetectionData& analysis, const HarmonicConfig& config) {
  for (HarmonicFrame& f : frames)
    f.blend_weight = ramp_weight(pitch_curve_value_at(shifts, analysis, f.position), config);
}

void mark_off_pitch_frames(std::vector<HarmonicFrame>& frames, const NeighborInterpConfig& config) {
  if (!(config.fitted_beyond_cents > 0.0)) return;
  std::vector<std::pair<double, double>> pairs;
  for (const HarmonicFrame& f : frames)
    if (f.f0 > 0.0) pairs.emplace_back(f.f0, 1.0 / f.f0);
  if (pairs.empty()) return;
  std::sort(pairs.begin(), pairs.end());
  double total = 0.0;
  for (const auto& p : pairs) total += p.second;
  double running = 0.0, median = pairs.back().first;
  for (const auto& p : pairs) {
    running += p.second;
    if (running >= total / 2.0) {
      median = p.first;
      break;
    }
  }
  for (HarmonicFrame& f : frames)
    f.off_pitch =
        f.f0 > 0.0 && std::abs(1200.0 * std::log2(f.f0 / median)) > config.fitted_beyond_cents;
  if (config.drop_off_pitch)
    std::erase_if(frames, [](const HarmonicFrame& f) { return f.off_pitch; });
}

void release_planned_measurements(std::span<HarmonicFrame> frames) {
  for (HarmonicFrame& f : frames) {
    FrequencyTable().swap(f.freqs);
    if (!(f.blend_weight < 1.0)) f.levels_db.reset();
    // A frame with an envelope curve holds the curve at its harmonics,
    // which the amplitude model reads from the curve itself without them.
    if (f.envelope_curve && f.mean_deviation_cached) f.envelope_db.reset();
  }
}

std::vector<float> render_region_harmonic(std::span<const float> source,
                                          const VoicingProbe& voicing, const TimeMap& time_map,
                                          const RenderCurves& shifts, std::int64_t start,
                                          std::size_t length, const PsolaConfig& psola,
                                          const HarmonicConfig& config, ChannelPhase phase) {
  const OfferOnExit offer_on_exit(phase);
  if (!voicing.analysis || voicing.analysis->sample_rate == 0)
    return std::vector<float>(length, 0.0f);
  const DetectionData& analysis = *voicing.analysis;
  const double rate = analysis.sample_rate;
  const double count = static_cast<double>(source.size());
  const double b = static_cast<double>(start);

  // 1. Source span around the region.
  double window = std::max(config.window_periods, config.envelope_window_periods);
  if (std::isnan(window))
    window =
        std::isnan(config.window_periods) ? config.envelope_window_periods : config.window_periods;
  double margin = 2.0 * config.residual_grain_seconds * rate + window * rate / config.min_f0;
  if (!std::isfinite(margin) || margin < 0.0) margin = 2.0 * rate;  // two seconds
  const double s0 = std::max(
      time_map_lookup(time_map.points, b, TimeMapDirection::output_to_source) - margin, 0.0);
  const double s1 = std::min(time_map_lookup(time_map.points, b + static_cast<double>(length),
                                             TimeMapDirection::output_to_source) +
                                 margin,
                             count);

  // 2.-4. Frames, their blend weights and off-pitch marks.
  // Only frames blended with the resampling engine read their measured
  // levels (and let go of them below otherwise).
  const LevelsRead blended_at = [&](double position) {
    return config.small_shift_ramp &&
           ramp_weight(pitch_curve_value_at(shifts, analysis, position), config) < 1.0;
  };
  std::vector<HarmonicFrame> frames =
      analyze_harmonics(source, voicing, s0, s1, psola, config, blended_at);
  // The frames' tables lie in pages of their own: what the analysis let go
  // of on the heap is given back before the syntheses hold their buffers.
  release_free_memory();
  if (config.small_shift_ramp) set_blend_weights(frames, shifts, analysis, config);
  mark_off_pitch_frames(frames, config.neighbor_interp);
  for (HarmonicFrame& f : frames) {
    // Frames that took their curve as they were measured hold it already.
    if (!f.mean_deviation_cached) cache_mean_deviation(f);
    cache_amplitude_sum(f);
  }

  // 5.-7. Residual over the analysis span.
  const double af = std::floor(s0), ef = std::ceil(s1);
  const auto a = static_cast<std::int64_t>(std::isfinite(af) ? af : 0.0);
  const auto e = static_cast<std::int64_t>(std::isfinite(ef) ? ef : 0.0);
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(e - a, 0));
  SynthesisContext source_context;
  if (config.edge_fade_level) {
    source_context.source = source;
    source_context.source_length = source.size();
  }
  // One phase plan serves both syntheses unless the edited output changes
  // its deviations; once made, the frames let go of what only the plans
  // read.
  const bool edited_plan_differs = config.zero_deviations || config.weak_deviation_median;
  HarmonicPhasePlan edited_only =
      edited_plan_differs ? build_phase_plan(frames, rate, config, true) : HarmonicPhasePlan{};
  HarmonicPhasePlan source_plan = take_phase_plan(frames, rate, config, false);
  HarmonicPhasePlan& edited_plan = edited_plan_differs ? edited_only : source_plan;
  release_planned_measurements(frames);
  SynthesisContext output_context = source_context;
  output_context.shifts = &shifts;
  output_context.analysis = &analysis;
  output_context.time_map = &time_map;
  // The channels of a region turn their harmonics by one track of phase
  // offsets, the planning channel's, planned before any channel synthesises.
  // Their partials are held by the planning channel's turns.
  const HoldShare share =
      phase.shared ? HoldShare{&phase.shared->held_frames(), phase.plans} : HoldShare{};
  if (phase.shared) {
    if (phase.plans)
      phase.shared->offer(planned_phase_offsets(frames, edited_plan, output_context, start, length,
                                                rate, shifts, analysis, config));
    output_context.shared_offsets = &phase.shared->wait();
  }
  // Where the blocks follow the frames in order on both time lines, the two
  // syntheses run side by side and the frames let go of their tables behind
  // them; the edited output waits in `y` for the residual.
  const bool side_by_side = !frames.empty() && !phase_landing_applies(output_context, config) &&
                            time_map_monotone(time_map);
  std::vector<float> residual, y;
  if (side_by_side && start >= 0) {
    // Room for the output from its start to the source's end where the
    // region covers most of it: a driver can then place the region in the
    // whole output in this buffer (untouched room takes no memory).
    const std::size_t whole = std::max(static_cast<std::size_t>(start) + length, source.size());
    if (length >= whole / 2) y.reserve(whole);
  }
  // Without the blend nothing reads the residual after its placement.
  const bool blended = config.small_shift_ramp &&
                       std::any_of(frames.begin(), frames.end(),
                                   [](const HarmonicFrame& f) { return f.blend_weight < 1.0; });
  bool streamed = false;
  if (side_by_side) {
    // A plan of its own takes the held deviations before the source's
    // resynthesis as well as after it.
    if (edited_plan_differs)
      hold_partial_deviations(edited_plan, frames, shifts, analysis, config.small_shift_from_cents,
                              rate, config.window_periods, share);
    // The residual is made behind the source's resynthesis where its chain
    // is the walk of the harmonic notch and the placement alone.
    std::optional<ResidualChain> chain;
    if (config.residual && !config.residual_notch && !blended &&
        !residual_formant_warp_applies(shifts, config) && a >= 0) {
      ResidualPieces pieces(a, n, time_map, analysis, start, length, config);
      if (pieces.usable())
        chain.emplace(
            source, a, n,
            HarmonicNotchWalk(n, a, voicing, psola, shifts, harmonic_notch_settings(config)),
            std::move(pieces));
    }
    synthesize_side_by_side(frames, source_plan, edited_plan, edited_plan_differs, source_context,
                            output_context, std::max<std::int64_t>(a, 0), n, residual, start,
                            length, y, rate, shifts, analysis, config, chain ? &*chain : nullptr,
                            share);
    streamed = chain.has_value();
    HarmonicPhasePlan().swap(edited_only);
    HarmonicPhasePlan().swap(source_plan);
  } else {
    // The source's resynthesis, replaced sample by sample by the residual.
    residual = synthesize_harmonics(frames, source_plan, source_context,
                                    std::max<std::int64_t>(a, 0), n, rate, config);
  }
  if (!streamed) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = static_cast<std::size_t>(a) + i;
      residual[i] = (j < source.size() ? source[j] : 0.0f) - residual[i];
    }
    // 8.-9. Notches.
    if (config.residual_notch)
      residual = notch_residual_harmonics(residual, a, voicing, psola, shifts, config);
    apply_harmonic_notch_in_place(residual, a, voicing, psola, shifts,
                                  harmonic_notch_settings(config));
  }

  // 10. Residual on the output, blended with the resampling engine where
  // the shift is small. Without the syntheses side by side it comes before
  // the output synthesis (the two are independent) so the residual is let
  // go before the synthesis holds its output.
  std::vector<float> q;
  if (config.residual && !streamed) {
    // Without the blend the placement may use the residual's own buffer.
    if (blended)
      q = render_residual(residual, a, time_map, shifts, analysis, start, length, config);
    else
      q = render_residual(std::move(residual), a, time_map, shifts, analysis, start, length,
                          config);
    if (blended) {
      const std::vector<float> z =
          render_region_resample(residual, SourceView{residual, a}, voicing, time_map.points,
                                 shifts, {}, start, length, psola, config.small_shift_resample);
      std::vector<double> w(length, 1.0);
      on_pool([&] {
        parallel_for(length, kWeightChunk, [&](std::size_t from, std::size_t to) {
          for (std::size_t i = from; i < to; ++i) {
            const double p = time_map_lookup(time_map.points, b + static_cast<double>(i),
                                             TimeMapDirection::output_to_source);
            double wi = -1.0;
            if (config.residual_carried_at_edges) {
              const auto it =
                  std::upper_bound(frames.begin(), frames.end(), p,
                                   [](double v, const HarmonicFrame& f) { return v < f.position; });
              if (it == frames.begin() || it == frames.end()) {
                wi = 1.0;
              } else {
                const HarmonicFrame& prev = *(it - 1);
                const HarmonicFrame& next = *it;
                const double gap = config.max_frame_gap_hops * config.hop_periods * rate / prev.f0;
                if (next.position - prev.position > gap) wi = 1.0;
                if (config.max_frame_jump_cents > 0.0 &&
                    std::abs(1200.0 *
                             std::log2(std::max(next.f0, 1e-9) / std::max(prev.f0, 1e-9))) >
                        config.max_frame_jump_cents)
                  wi = 1.0;
              }
            }
            if (!voiced_period_at(voicing, p, psola.analysis_min_f0, psola.min_f0).voiced) wi = 1.0;
            if (wi < 0.0) wi = ramp_weight(pitch_curve_value_at(shifts, analysis, p), config);
            w[i] = wi;
          }
        });
      });
      const double fade = std::round(config.residual_edge_fade_seconds * rate);
      if (fade > 0.0 && length >= 2) {
        const double step = 1.0 / std::min(fade, 1e15);
        if (config.residual_carried_at_edges) fade_weights(w, step, true);
        fade_weights(w, step, false);
      }
      for (std::size_t i = 0; i < length && i < z.size(); ++i)
        if (!(w[i] >= 1.0))
          q[i] = static_cast<float>(static_cast<double>(q[i]) * w[i] +
                                    static_cast<double>(z[i]) * (1.0 - w[i]));
    }
  }
  residual = std::vector<float>();
  release_free_memory();

  // 11. Output synthesis, with the residual added. The source's
  // resynthesis is done, so the plan it shares takes the edited deviations
  // (held where the shift is beyond the small shifts the resampling blend
  // serves).
  if (side_by_side) {
    // The same sums as adding the synthesis into the residual's output.
    for (std::size_t i = 0; i < y.size() && i < q.size(); ++i) y[i] = y[i] + q[i];
    q = std::vector<float>();
  } else {
    hold_partial_deviations(edited_plan, frames, shifts, analysis, config.small_shift_from_cents,
                            rate, config.window_periods, share);
    if (q.size() == length) {
      // Added into the residual's output: the same sums, one buffer fewer.
      y = std::move(q);
      add_harmonics(frames, edited_plan, output_context, start, y, rate, config);
    } else {
      y = synthesize_harmonics(frames, edited_plan, output_context, start, length, rate, config);
      for (std::size_t i = 0; i < y.size() && i < q.size(); ++i) y[i] += q[i];
    }
  }

  // 12. Runs that lost periodicity go to the resampling engine.
  if (config.run_choice) {
    const ShiftCurve curve{shifts.pitch_cents, shifts.first_frame};
    // Every channel blends the planning channel's runs.
    const RunShare runs = phase.shared
                              ? RunShare{&phase.shared->run_choice(), phase.plans, phase.placing}
                              : RunShare{};
    choose_runs(source, y, voicing, frames, time_map.points, curve, start, length, psola, config,
                runs);
  }
  return y;
}

}  // namespace nv::render
