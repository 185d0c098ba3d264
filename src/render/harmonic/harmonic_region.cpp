#include "render/harmonic/harmonic_region.hpp"

#include <algorithm>
#include <cmath>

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
    if (!(f.blend_weight < 1.0)) std::vector<double>().swap(f.levels_db);
    // A frame with an envelope curve holds the curve at its harmonics,
    // which the amplitude model reads from the curve itself without them.
    if (f.envelope_curve && f.mean_deviation) std::vector<double>().swap(f.envelope_db);
  }
}

std::vector<float> render_region_harmonic(std::span<const float> source,
                                          const VoicingProbe& voicing, const TimeMap& time_map,
                                          const RenderCurves& shifts, std::int64_t start,
                                          std::size_t length, const PsolaConfig& psola,
                                          const HarmonicConfig& config) {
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
    if (!f.mean_deviation) cache_mean_deviation(f);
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
  // The source's resynthesis, replaced sample by sample by the residual.
  std::vector<float> residual = synthesize_harmonics(frames, source_plan, source_context,
                                                     std::max<std::int64_t>(a, 0), n, rate, config);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(a) + i;
    residual[i] = (j < source.size() ? source[j] : 0.0f) - residual[i];
  }
  // 8.-9. Notches.
  if (config.residual_notch)
    residual = notch_residual_harmonics(residual, a, voicing, psola, shifts, config);
  apply_harmonic_notch_in_place(residual, a, voicing, psola, shifts,
                                harmonic_notch_settings(config));

  // 10. Residual on the output, blended with the resampling engine where
  // the shift is small. It comes before the output synthesis (the two are
  // independent) so the residual is let go before the synthesis holds its
  // output.
  std::vector<float> q;
  if (config.residual) {
    const bool blended = config.small_shift_ramp &&
                         std::any_of(frames.begin(), frames.end(),
                                     [](const HarmonicFrame& f) { return f.blend_weight < 1.0; });
    // Without the blend nothing reads the residual after its placement,
    // which may then use the residual's own buffer.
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
  hold_partial_deviations(edited_plan, frames, shifts, analysis, config.small_shift_from_cents,
                          rate, config.window_periods);
  SynthesisContext output_context = source_context;
  output_context.shifts = &shifts;
  output_context.analysis = &analysis;
  output_context.time_map = &time_map;
  std::vector<float> y;
  if (q.size() == length) {
    // Added into the residual's output: the same sums, one buffer fewer.
    y = std::move(q);
    add_harmonics(frames, edited_plan, output_context, start, y, rate, config);
  } else {
    y = synthesize_harmonics(frames, edited_plan, output_context, start, length, rate, config);
    for (std::size_t i = 0; i < y.size() && i < q.size(); ++i) y[i] += q[i];
  }

  // 12. Runs that lost periodicity go to the resampling engine.
  if (config.run_choice) {
    const ShiftCurve curve{shifts.pitch_cents, shifts.first_frame};
    choose_runs(source, y, voicing, frames, time_map.points, curve, start, length, psola, config);
  }
  return y;
}

}  // namespace nv::render
