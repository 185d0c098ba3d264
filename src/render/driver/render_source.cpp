#include "render/driver/render_source.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <thread>

#include "math/analysis_pool.hpp"
#include "math/signal.hpp"
#include "platform/large_buffer.hpp"
#include "platform/thread_name.hpp"
#include "render/common/resample_signal.hpp"
#include "render/driver/gain_curve.hpp"
#include "render/driver/level_match.hpp"
#include "render/driver/period_fold.hpp"
#include "render/driver/synth_tones.hpp"
#include "render/harmonic/harmonic_region.hpp"
#include "render/partials/partials_pass.hpp"
#include "render/psola/psola.hpp"
#include "render/psola/psola_correction.hpp"
#include "render/resample/resample_region.hpp"
#include "render/shaping/sound_pass.hpp"

namespace nv::render {

namespace {

// Every stage of the render has landed; the list stays for probes and
// reports, which show it.
constexpr std::array<std::string_view, 0> kPendingStages{};

// Shifts beyond four octaves and time moves beyond the source length are
// refused as edits a render can honour; they are read at those bounds.
constexpr float kMaxEditCents = 4800.0f;

float finite_or(float v, float fallback) {
  return std::isfinite(v) ? v : fallback;
}

std::int64_t clamp_delta(std::int64_t d, std::int64_t frames) {
  return std::clamp(d, -frames, frames);
}

// A copy of the notes that a render can honour: spans inside the source,
// finite edits within four octaves, time moves within the source length.
// Notes whose end lies before their start take no part.
std::vector<Note> sanitized_notes(std::span<const Note> notes, std::int64_t frames) {
  std::vector<Note> out;
  out.reserve(notes.size());
  for (const Note& n : notes) {
    if (n.span.end < n.span.start) continue;
    Note c = n;
    c.span.start = std::clamp<std::int64_t>(c.span.start, 0, frames);
    c.span.end = std::clamp<std::int64_t>(c.span.end, c.span.start, frames);
    NoteEdits& e = c.edits;
    e.pitch_offset_cents =
        std::clamp(finite_or(e.pitch_offset_cents, 0.0f), -kMaxEditCents, kMaxEditCents);
    e.formant_cents = std::clamp(finite_or(e.formant_cents, 0.0f), -kMaxEditCents, kMaxEditCents);
    e.pitch_curve_scale.modulation_pct = finite_or(e.pitch_curve_scale.modulation_pct, 100.0f);
    e.pitch_curve_scale.drift_pct = finite_or(e.pitch_curve_scale.drift_pct, 100.0f);
    e.time.attack_speed_pct = finite_or(e.time.attack_speed_pct, 0.0f);
    if (e.pitch_transition)
      e.pitch_transition->steepness_pct = finite_or(e.pitch_transition->steepness_pct, 0.0f);
    e.time.start_delta = clamp_delta(e.time.start_delta, frames);
    e.time.end_delta = clamp_delta(e.time.end_delta, frames);
    for (TimeHandle& h : e.time.handles) h.delta = clamp_delta(h.delta, frames);
    if (e.assignment.forced_pitch_cents) {
      const float f = *e.assignment.forced_pitch_cents;
      const float centre = finite_or(c.analysed.centre_cents, 0.0f);
      if (!std::isfinite(f))
        e.assignment.forced_pitch_cents.reset();
      else
        e.assignment.forced_pitch_cents =
            std::clamp(f, centre - kMaxEditCents, centre + kMaxEditCents);
    }
    if (!std::isfinite(c.analysed.centre_cents)) c.analysed.centre_cents = 0.0f;
    out.push_back(std::move(c));
  }
  return out;
}

bool all_finite(const AudioBuffer& audio) {
  for (const auto& c : audio.channels)
    for (float v : c)
      if (!std::isfinite(v)) return false;
  return true;
}

AudioBuffer finite_copy(const AudioBuffer& audio) {
  AudioBuffer out = audio;
  for (auto& c : out.channels)
    for (float& v : c)
      if (!std::isfinite(v)) v = 0.0f;
  return out;
}

std::int64_t truncated(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(v, -9.2e18, 9.2e18));
}

// Called just before a region's samples are written into the output: the
// region's samples of each channel (from output sample `start`) and what
// the writing reads them from, which may be moved into the output's own
// buffer where they already lie in place.
using BeforeWriteBack =
    std::function<void(std::vector<std::vector<float>>& results, std::int64_t start,
                       std::vector<std::span<const float>>& placed)>;

// `render_region`, calling `before_write_back` (when given) just before the
// region's samples are written into `output`.
std::expected<void, Error> render_region_into(
    const RenderInput& input, const VoicingProbe& stored_probe, const VoicingProbe& prepared_probe,
    const TimeMap& map, std::int64_t start, std::int64_t end,
    std::vector<std::vector<float>>& output, const RenderConfig& config,
    const BandSplitChannels* band_split, const BeforeWriteBack& before_write_back);

// What the channel renders of one region share, read-only.
struct RegionContext {
  const RenderInput& input;
  const BandSplitChannels* band_split;
  std::optional<RenderCurves> low_band_curves;
  RenderEngine engine;
  const VoicingProbe& stored_probe;
  const VoicingProbe& prepared_probe;
  const TimeMap& map;
  RenderCurves curves;
  std::vector<SampleSpan> protected_spans;
  std::int64_t output_start;
  std::uint64_t output_length;
  PsolaMode mode;
  const HarmonicConfig& harmonic;
  const RenderConfig& config;
  // The harmonic engine's phase offsets, planned by the placing channel for
  // all channels; none for one channel.
  SharedPhaseOffsets* shared_phase = nullptr;
  // The channel whose samples place every channel's PSOLA grains and
  // resampling marks, and whose frames plan the harmonic phase offsets.
  std::size_t placement = 0;
  // The resampling engine's grains, walked by the placing channel for all
  // channels; none for one channel.
  SharedGrainLog* shared_grains = nullptr;
};

// The harmonic settings of a render: high tonal material analyses with its
// own window length.
HarmonicConfig harmonic_settings(const AlgorithmParams& params, const RenderConfig& config) {
  HarmonicConfig h = config.harmonic;
  if (params.playback_type == PlaybackType::tonal_high)
    h.window_periods = h.tonal_high_window_periods;
  return h;
}

std::vector<float> render_channel_region(const RegionContext& cx, std::size_t channel,
                                         std::span<const float> samples) {
  const PsolaConfig& psola = cx.config.psola;
  // Every channel's grains follow the marks of one channel, so that an edit
  // moves the channels' grains alike and their sum keeps its level.
  if (cx.engine == RenderEngine::resample)
    return render_region_resample(cx.input.audio->channels[cx.placement], SourceView{samples, 0},
                                  cx.prepared_probe, cx.map.points, cx.curves, cx.protected_spans,
                                  cx.output_start, cx.output_length, psola, cx.config.resample,
                                  ChannelGrains{cx.shared_grains, channel == cx.placement});
  if (cx.engine == RenderEngine::harmonic)
    return render_region_harmonic(samples, cx.prepared_probe, cx.map, cx.curves, cx.output_start,
                                  static_cast<std::size_t>(cx.output_length), psola, cx.harmonic,
                                  ChannelPhase{cx.shared_phase, channel == cx.placement,
                                               cx.input.audio->channels[cx.placement]});
  // Likewise every channel's PSOLA grains are placed on that channel.
  std::vector<float> rendered;
  if (cx.band_split && cx.low_band_curves) {
    const BandSplit& bands = cx.band_split->channels[channel];
    const BandSplit& placement = cx.band_split->channels[cx.placement];
    std::vector<float> low =
        render_region_psola(bands.low, cx.stored_probe, cx.map.points, *cx.low_band_curves,
                            cx.output_start, cx.output_length, psola, cx.mode, placement.low);
    const std::vector<float> high =
        render_region_psola(bands.high, cx.stored_probe, cx.map.points, cx.curves, cx.output_start,
                            cx.output_length, psola, cx.mode, placement.high);
    low.resize(std::min(low.size(), high.size()));
    for (std::size_t i = 0; i < low.size(); ++i) low[i] += high[i];
    rendered = std::move(low);
  } else {
    rendered = render_region_psola(samples, cx.stored_probe, cx.map.points, cx.curves,
                                   cx.output_start, cx.output_length, psola, cx.mode,
                                   cx.input.audio->channels[cx.placement]);
  }
  if (cx.config.partials.enabled)
    apply_partials_pass(rendered, samples, cx.output_start, *cx.input.analysis, cx.map.points,
                        cx.curves, cx.config.partials);
  if (cx.config.psola_correction)
    rendered = apply_psola_correction(rendered, samples, cx.stored_probe, cx.map.points, cx.curves,
                                      cx.output_start, cx.config.psola, cx.config,
                                      cx.config.psola_correction_cfg);
  return rendered;
}

// Each channel's samples may lie in `output` itself, where they are written
// (every sample is read just before it is written).
void write_back(const RegionContext& cx, const std::vector<std::span<const float>>& results,
                EdgeFade fade_in, EdgeFade fade_out, std::vector<std::vector<float>>& output) {
  const AudioBuffer& audio = *cx.input.audio;
  auto weight = [](std::uint64_t j, EdgeFade f) -> float {
    if (j < f.offset) return 0.0f;
    if (j >= f.offset + f.length) return 1.0f;
    return cosine_ramp(static_cast<float>(j - f.offset) / static_cast<float>(f.length));
  };
  for (std::size_t c = 0; c < results.size(); ++c) {
    const std::span<const float> r = results[c];
    std::vector<float>& out = output[c];
    const std::vector<float>& dry_channel = audio.channels[c];
    for (std::size_t j = 0; j < r.size(); ++j) {
      const std::int64_t o = cx.output_start + static_cast<std::int64_t>(j);
      if (o < 0) continue;
      if (o >= static_cast<std::int64_t>(out.size())) break;
      const float w_in = weight(j, fade_in);
      const std::uint64_t k = j > cx.output_length - 1 ? 0 : cx.output_length - 1 - j;
      const float w_out = j > cx.output_length - 1 ? 0.0f : weight(k, fade_out);
      const float w = std::isnan(w_in) ? w_out : std::min(w_in, w_out);
      if (w >= 1.0f) {  // fully the rendered sample: the dry one is not read
        out[static_cast<std::size_t>(o)] = r[j];
        continue;
      }
      const std::int64_t src = truncated(time_map_lookup(cx.map.points, static_cast<double>(o),
                                                         TimeMapDirection::output_to_source));
      const float dry = src >= 0 && src < static_cast<std::int64_t>(dry_channel.size())
                            ? dry_channel[static_cast<std::size_t>(src)]
                            : 0.0f;
      out[static_cast<std::size_t>(o)] = dry + (r[j] - dry) * w;
    }
  }
}

std::expected<AudioBuffer, Error> render_clean(const RenderInput& input,
                                               const RenderConfig& config) {
  const AudioBuffer& audio = *input.audio;
  // A whole render starts from what the caller's earlier work (a detection,
  // a project read) still holds, not from that work's peak.
  release_free_memory();
  const RenderPlan plan = plan_render(input, config);
  const TimeMap& map = plan.map;
  const std::size_t frames = plan.frames;
  const std::uint64_t output_length = plan.output_length;

  // The output (the source where no region writes) is made only when the
  // first region is about to write into it: a region's render never holds
  // it beside its own buffers.
  std::vector<std::vector<float>> output;
  const bool identity = std::all_of(map.points.begin(), map.points.end(),
                                    [](const TimeMapPoint& p) { return p.source == p.output; });
  // Material moved later leaves silence before it (up to `silent_to`);
  // material moved earlier leaves no stale tail (from `tail_from`).
  const auto silent_to = identity
                             ? std::uint64_t{0}
                             : static_cast<std::uint64_t>(std::max<std::int64_t>(
                                   0, nearest_index(time_map_lookup(
                                          map.points, 0.0, TimeMapDirection::source_to_output))));
  const auto tail_from =
      identity ? std::uint64_t{frames}
               : static_cast<std::uint64_t>(std::max<std::int64_t>(0, plan.mapped_end));
  // The output's sample i where no region writes.
  auto unwritten = [&](const std::vector<float>& dry, std::uint64_t i) {
    if (i < silent_to || (tail_from < frames && i >= tail_from && i < frames)) return 0.0f;
    return i < dry.size() ? dry[static_cast<std::size_t>(i)] : 0.0f;
  };
  // The first region's samples of a channel become its output where their
  // buffer has room for the whole channel (the harmonic engine's has, for a
  // region over most of the source): they are moved to where they go and
  // the rest is filled around them, instead of a copy of the source held
  // beside them.
  auto make_output = [&](std::vector<std::vector<float>>& results, std::int64_t start,
                         std::vector<std::span<const float>>& placed) {
    if (!output.empty()) return;
    // What the first region let go is given back before the output is made
    // beside its result.
    release_free_memory();
    output.resize(audio.channels.size());
    for (std::size_t c = 0; c < output.size(); ++c) {
      const std::vector<float>& dry = audio.channels[c];
      const std::size_t total = std::max<std::size_t>(dry.size(), output_length);
      std::vector<float>& out = output[c];
      if (c < results.size() && c < placed.size() && start >= 0 &&
          static_cast<std::uint64_t>(start) <= total && results[c].capacity() >= total) {
        const auto s = static_cast<std::size_t>(start);
        const std::size_t m = std::min(results[c].size(), total - s);
        out = std::move(results[c]);
        out.resize(std::max(out.size(), total));  // within its room: no copy
        std::copy_backward(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(m),
                           out.begin() + static_cast<std::ptrdiff_t>(s + m));
        out.resize(total);
        for (std::size_t i = 0; i < s; ++i) out[i] = unwritten(dry, i);
        for (std::size_t i = s + m; i < total; ++i) out[i] = unwritten(dry, i);
        placed[c] = std::span<const float>(out).subspan(s, m);
        continue;
      }
      out = dry;
      if (out.size() < output_length) out.resize(output_length, 0.0f);
      if (identity) continue;
      std::fill(
          out.begin(),
          out.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(silent_to, out.size())),
          0.0f);
      if (tail_from < frames)
        std::fill(
            out.begin() +
                static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(tail_from, out.size())),
            out.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(frames, out.size())),
            0.0f);
    }
  };

  const VoicingProbe stored{input.analysis, plan.sibilants};
  const std::optional<BandSplitChannels> bands =
      split_render_bands(audio, input.params, !plan.regions.empty());
  // The harmonic and resampling engines follow the prepared analysis (f0
  // repair and period fold); without one, the stored analysis.
  const std::optional<DetectionData> prepared_data =
      prepare_render_analysis(input, plan.sibilants, config);
  const VoicingProbe prepared{prepared_data ? &*prepared_data : input.analysis, plan.sibilants};
  for (const SampleSpan& r : plan.regions) {
    auto done = render_region_into(input, stored, prepared, map, r.start, r.end, output, config,
                                   bands ? &*bands : nullptr, make_output);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  {
    std::vector<std::vector<float>> none;
    std::vector<std::span<const float>> placed;
    make_output(none, 0, placed);
  }
  AudioBuffer result;
  result.channels = std::move(output);
  result.sample_rate = audio.sample_rate;
  if (config.repair.level_match) level_match_pass(result, audio, input.notes, map, config.repair);
  apply_gain_and_sound(
      result, input, map,
      render_gain_curve(input.notes, map, output_length, audio.sample_rate, config.gain), config);
  return result;
}

}  // namespace

std::span<const std::string_view> render_pending_stages() {
  return kPendingStages;
}

SanitizedInput::SanitizedInput(const RenderInput& input) : input_(input) {
  if (!all_finite(*input.audio)) cleaned_ = finite_copy(*input.audio);
  const AudioBuffer& src = cleaned_ ? *cleaned_ : *input.audio;
  notes_ = sanitized_notes(input.notes, static_cast<std::int64_t>(audio_frames(src)));
  input_.audio = &src;
  input_.notes = notes_;
  input_.formant_cents =
      std::clamp(finite_or(input.formant_cents, 0.0f), -kMaxEditCents, kMaxEditCents);
}

bool render_analysis_usable(const DetectionData* analysis) {
  return analysis && analysis->hop > 0 && analysis->sample_rate > 0;
}

RenderPlan plan_render(const RenderInput& input, const RenderConfig& config) {
  const AudioBuffer& audio = *input.audio;
  RenderPlan plan;
  plan.frames = audio_frames(audio);
  plan.map = build_time_map(input.notes, audio.sample_rate, config.timemap, input.analysis);
  plan.mapped_end = nearest_index(time_map_lookup(plan.map.points, static_cast<double>(plan.frames),
                                                  TimeMapDirection::source_to_output));
  plan.output_length = std::max<std::uint64_t>(
      plan.frames, static_cast<std::uint64_t>(std::max<std::int64_t>(plan.mapped_end, 0)));
  plan.sibilants = sibilant_list(input.notes);
  const VoicingProbe stored{input.analysis, plan.sibilants};
  const bool harmonic = base_engine(input.params, config) == RenderEngine::harmonic;
  plan.regions =
      build_render_regions(input, stored, plan.map, plan.output_length, config, harmonic);
  return plan;
}

void apply_gain_and_sound(AudioBuffer& audio, const RenderInput& input, const TimeMap& map,
                          const std::optional<std::vector<float>>& gain,
                          const RenderConfig& config) {
  if (gain) {
    for (auto& c : audio.channels)
      for (std::size_t k = 0; k < std::min(c.size(), gain->size()); ++k) c[k] *= (*gain)[k];
  }
  if (input.sound != nullptr && input.analysis != nullptr)
    shaping::apply_sound(audio, *input.analysis, input.notes, map, *input.sound, config.sound);
}

std::expected<void, Error> render_region(const RenderInput& input, const VoicingProbe& stored_probe,
                                         const VoicingProbe& prepared_probe, const TimeMap& map,
                                         std::int64_t start, std::int64_t end,
                                         std::vector<std::vector<float>>& output,
                                         const RenderConfig& config,
                                         const BandSplitChannels* band_split) {
  return render_region_into(input, stored_probe, prepared_probe, map, start, end, output, config,
                            band_split, {});
}

namespace {

std::expected<void, Error> render_region_into(
    const RenderInput& input, const VoicingProbe& stored_probe, const VoicingProbe& prepared_probe,
    const TimeMap& map, std::int64_t start, std::int64_t end,
    std::vector<std::vector<float>>& output, const RenderConfig& config,
    const BandSplitChannels* band_split, const BeforeWriteBack& before_write_back) {
  const RegionNotes notes = region_notes(input.notes, start, end);
  RenderCurves curves =
      build_region_curves(input, start, end, notes, input.params, config.pitch, config);
  const RenderEngine engine = choose_region_engine(input, curves, start, end, config);
  if (engine == RenderEngine::resample && !config.resample.curve_stamp_lead) {
    PitchConfig pitch = config.pitch;
    pitch.stamp_lead = false;
    curves = build_region_curves(input, start, end, notes, input.params, pitch, config);
  }
  std::optional<RenderCurves> low_band;
  if (band_split) {
    AlgorithmParams flat = input.params;
    flat.formant_correction_up_pct = 0.0f;
    flat.formant_correction_down_pct = 0.0f;
    flat.formant_character_pct = 0.0f;
    low_band = build_region_curves(input, start, end, notes, flat, config.pitch, config);
  }
  const std::int64_t out_start = nearest_index(
      time_map_lookup(map.points, static_cast<double>(start), TimeMapDirection::source_to_output));
  const std::int64_t out_end = nearest_index(
      time_map_lookup(map.points, static_cast<double>(end), TimeMapDirection::source_to_output));
  const std::uint64_t out_length =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, out_end - out_start));
  const bool harmonic = engine == RenderEngine::harmonic;
  const EdgeFade fade_in = region_edge_fade(*input.audio, stored_probe, static_cast<double>(start),
                                            true, out_length, config, harmonic);
  const EdgeFade fade_out = region_edge_fade(*input.audio, stored_probe, static_cast<double>(end),
                                             false, out_length, config, harmonic);
  std::vector<SampleSpan> protected_spans;
  for (const Note& n : input.notes)
    if (note_is_active(n))
      protected_spans.push_back(
          note_protected_start_span(n, input.audio->sample_rate, config.timemap));
  const HarmonicConfig harmonic_config = harmonic_settings(input.params, config);
  const std::size_t n = input.audio->channels.size();
  // The channels of a harmonic render wait for the placing channel's phase
  // offsets before their syntheses, those of a resampling render follow its
  // grains.
  SharedPhaseOffsets shared_phase;
  SharedGrainLog shared_grains;
  const RegionContext cx{input,
                         band_split,
                         std::move(low_band),
                         engine,
                         stored_probe,
                         prepared_probe,
                         map,
                         std::move(curves),
                         std::move(protected_spans),
                         out_start,
                         out_length,
                         psola_mode_for(input.params, config.psola),
                         harmonic_config,
                         config,
                         harmonic && n > 1 ? &shared_phase : nullptr,
                         n > 1 ? placement_channel(*input.audio, start, end) : 0,
                         engine == RenderEngine::resample && n > 1 ? &shared_grains : nullptr};

  std::vector<std::vector<float>> results(n);
  std::vector<std::optional<std::string>> failures(n);
  auto run = [&](std::size_t c) {
    try {
      results[c] = render_channel_region(cx, c, input.audio->channels[c]);
    } catch (const std::exception& e) {
      failures[c] = e.what();
    } catch (...) {
      failures[c] = "unknown failure";
    }
    // However the placing channel ended, the others stop waiting for it.
    if (c == cx.placement) shared_grains.finish();
  };
  {
    std::atomic<std::size_t> threads_done{0};
    std::vector<std::jthread> threads;
    threads.reserve(n > 0 ? n - 1 : 0);
    bool first_done = false;
    try {
      for (std::size_t c = 1; c < n; ++c)
        threads.emplace_back([&run, &threads_done, c] {
          set_current_thread_name("norvane-vantone-render-ch-" + std::to_string(c));
          run(c);
          threads_done.fetch_add(1, std::memory_order_release);
        });
    } catch (const std::exception& e) {
      // A thread that cannot start leaves its channel to this thread, after
      // the placing channel, whose phase offsets or grains the others wait
      // for.
      const std::size_t started = threads.size() + 1;
      if (cx.placement >= started) run(cx.placement);
      run(0);
      first_done = true;
      for (std::size_t c = started; c < n; ++c)
        if (c != cx.placement) run(c);
    }
    if (n > 0 && !first_done) run(0);
    // The channel threads run their loops on the analysis pool. Rendering on
    // a pool thread, this thread works for the pool until they end: were
    // every pool thread a render waiting for its channels, no pool thread
    // would be left to run them.
    if (current_analysis_thread_index())
      help_pool_until(
          [&] { return threads_done.load(std::memory_order_acquire) == threads.size(); });
  }  // every channel thread is joined here
  for (std::size_t c = 0; c < n; ++c)
    if (failures[c])
      return std::unexpected(
          make_error("render of channel " + std::to_string(c) + " failed: " + *failures[c]));
  std::vector<std::span<const float>> placed(results.begin(), results.end());
  if (before_write_back) before_write_back(results, cx.output_start, placed);
  write_back(cx, placed, fade_in, fade_out, output);
  return {};
}

}  // namespace

std::expected<AudioBuffer, Error> render_source_checked(const RenderInput& input,
                                                        const RenderConfig& config) {
  if (!input.audio) return AudioBuffer{};
  const AudioBuffer& audio = *input.audio;
  try {
    if (input.play_source) {
      if (input.play_synth)
        if (std::optional<AudioBuffer> tones = render_synth_tones(input, config))
          return std::move(*tones);
      return audio;
    }
    if (audio.channels.empty() || !render_analysis_usable(input.analysis)) return audio;
    const SanitizedInput safe(input);
    return render_clean(safe.input(), config);
  } catch (const std::exception& e) {
    return std::unexpected(make_error(std::string("render failed: ") + e.what()));
  }
}

AudioBuffer render_source(const RenderInput& input, const RenderConfig& config) {
  auto r = render_source_checked(input, config);
  if (r) return std::move(*r);
  return input.audio ? *input.audio : AudioBuffer{};
}

}  // namespace nv::render
