#include "engine/render_prepare.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "math/resampler.hpp"
#include "model/document/sound_settings.hpp"
#include "render/driver/gain_curve.hpp"
#include "render/driver/level_match.hpp"
#include "render/driver/render_source.hpp"

namespace nv {

namespace {

// The margin (seconds) around a region within which nothing may have changed
// for its cached samples to be kept.
constexpr double kReuseMarginSeconds = 2.0;

// The samples of a resampled channel are computed in chunks of this many
// output samples over the analysis pool.
constexpr std::size_t kResampleChunk = 1 << 16;

std::int64_t scale_position(std::int64_t x, double ratio) {
  const double r = std::round(static_cast<double>(x) * ratio);
  if (!(r < 9.2233720368547758e18)) return std::numeric_limits<std::int64_t>::max();
  if (!(r > -9.2233720368547758e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// `notes`: the source's notes as one list, which the input refers to.
render::RenderInput render_input_of(const Document& doc, const Source& source,
                                    const std::vector<Note>& notes) {
  render::RenderInput in;
  in.notes = notes;
  in.traced_shift = source.traced_shift ? &*source.traced_shift : nullptr;
  in.analysis = source.detection.get();
  in.params = source.detection->params;
  in.sound = &source.sound;
  const Track* track = track_of_source(doc, source.id);
  in.formant_cents = track ? track->formant_cents : 0.0f;
  // Compare plays the unedited source; assignment mode its synth tones (or
  // the source when it has no notes).
  if (doc.compare) {
    in.play_source = true;
  } else if (doc.assignment_mode) {
    in.play_source = true;
    in.play_synth = true;
  }
  return in;
}

// True when no render of this input can build on an earlier one: the source
// itself or its synth tones are played, or a traced shift or a timing edit
// moves its material.
bool renders_whole(const render::RenderInput& in) {
  if (in.play_source || in.traced_shift) return true;
  return std::any_of(in.notes.begin(), in.notes.end(), [](const Note& n) {
    const TimeEdits& t = n.edits.time;
    return t.start_delta != 0 || t.end_delta != 0 || !t.handles.empty() ||
           t.attack_speed_pct != 0.0f;
  });
}

// The last passes of a full render over the regions an incremental render
// left with the level match off: the level match over every note, then the
// gain curve and the sound shaping.
AudioBuffer level_matched(const render::IncrementalRender& made, const render::RenderInput& input,
                          const AudioBuffer& audio, const RenderConfig& config) {
  render::RenderInput in = input;
  in.audio = &audio;
  const render::SanitizedInput safe(in);
  AudioBuffer out = *made.base_audio;
  const render::TimeMap map{made.time_map};
  render::level_match_pass(out, safe.audio(), safe.notes(), map, config.repair);
  // As the incremental render does: the sound pass only for settings that
  // change something.
  auto gain =
      render::render_gain_curve(safe.notes(), map, audio_frames(out), out.sample_rate, config.gain);
  if (gain || !(input.sound == nullptr || sound_is_neutral(*input.sound)))
    render::apply_gain_and_sound(out, safe.input(), map, gain, config);
  return out;
}

// The stretches where two renders of one length differ, joined across gaps
// shorter than `join`.
std::vector<SampleSpan> differing_spans(const std::vector<float>& a, const std::vector<float>& b,
                                        std::size_t join) {
  std::vector<SampleSpan> spans;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < n && std::memcmp(&a[end], &b[end], sizeof(float)) != 0) ++end;
    const auto s = static_cast<std::int64_t>(i);
    const auto e = static_cast<std::int64_t>(end);
    if (!spans.empty() && static_cast<std::size_t>(s - spans.back().end) < join)
      spans.back().end = e;
    else
      spans.push_back(SampleSpan{s, e});
    i = end;
  }
  return spans;
}

// The render's channels at the host's rate. With the previous render and its
// resampled channels (between the same rates), only the output that the
// changed samples reach is computed again.
std::vector<std::vector<float>> resampled_channels(const AudioBuffer& audio,
                                                   const Resampler& resampler,
                                                   const std::vector<std::vector<float>>* previous,
                                                   const AudioBuffer* previous_audio) {
  std::vector<std::vector<float>> out;
  out.reserve(audio.channels.size());
  for (std::size_t c = 0; c < audio.channels.size(); ++c) {
    const std::vector<float>& input = audio.channels[c];
    const auto length = resampler.output_length(input.size());
    if (!length) {
      out.emplace_back();
      continue;
    }
    if (previous && previous_audio && c < previous->size() && c < previous_audio->channels.size() &&
        (*previous)[c].size() == *length && previous_audio->channels[c].size() == input.size()) {
      std::vector<float> channel = (*previous)[c];
      const std::size_t join = 4 * static_cast<std::size_t>(resampler.params().half_width);
      for (const SampleSpan& span : differing_spans(input, previous_audio->channels[c], join))
        resample_range(resampler, input, channel, static_cast<std::size_t>(span.start),
                       static_cast<std::size_t>(span.end));
      out.push_back(std::move(channel));
      continue;
    }
    auto channel = resample_parallel(resampler, input, kResampleChunk);
    out.push_back(channel ? std::move(*channel) : std::vector<float>{});
  }
  return out;
}

RenderState build_render_state(const RenderSnapshot& snapshot, std::uint64_t revision,
                               std::uint64_t host_rate, RenderCache* cache) {
  const Document& doc = snapshot.document;
  const std::uint64_t project_rate = doc.sample_rate;
  const bool convert = host_rate != 0 && project_rate != 0 && host_rate != project_rate &&
                       host_rate <= std::numeric_limits<std::uint32_t>::max();
  const double ratio =
      convert ? static_cast<double>(host_rate) / static_cast<double>(project_rate) : 1.0;
  std::optional<Resampler> resampler;
  if (convert) {
    auto made = Resampler::create(static_cast<std::uint32_t>(project_rate),
                                  static_cast<std::uint32_t>(host_rate), ResampleGain::unity);
    if (made) resampler.emplace(std::move(*made));
  }
  const RenderConfig& config = snapshot.config;
  // Regions are rendered with the level match off: an incremental render's
  // level match would see only the regions it renders again. The level match
  // then runs over every note of the whole result, as a full render runs it.
  RenderConfig regions_config = config;
  regions_config.repair.level_match = false;

  RenderState state;
  state.revision = revision;
  state.sample_rate = host_rate;
  std::set<std::uint32_t> rendered;
  for (const Source& source : doc.sources) {
    if (!source.transfer_host_start || !source.detection) continue;
    const auto found = snapshot.audio.find(source.id);
    if (found == snapshot.audio.end() || !found->second) continue;
    const std::shared_ptr<const AudioBuffer>& audio = found->second;

    const std::vector<Note> notes = source.notes.to_vector();
    render::RenderInput input = render_input_of(doc, source, notes);
    input.audio = audio.get();
    const render::SharedSource shared{audio, source.detection};
    const RenderCache::Entry* entry = nullptr;
    if (cache) {
      auto at = cache->sources.find(source.id);
      if (at != cache->sources.end()) entry = &at->second;
    }

    // The final render: shared with the incremental render that made it, or
    // ours alone.
    RenderCache::Entry next;
    std::shared_ptr<const AudioBuffer> shared_final;
    AudioBuffer own_final;
    if (config.repair.level_match && renders_whole(input)) {
      // Nothing of an earlier render can be kept: render it whole, once.
      own_final = render::render_source(input, config);
    } else {
      next.render = render::render_incremental(input, shared, regions_config, kReuseMarginSeconds,
                                               entry && entry->render ? &*entry->render : nullptr);
      if (!config.repair.level_match)
        shared_final = next.render->audio;
      else if (next.render->incremental)
        own_final = level_matched(*next.render, input, *audio, config);
      else
        own_final = render::render_source(input, config);
    }
    if (!next.render || !next.render->incremental) next.render.reset();

    RenderedRegion region;
    region.ranges = source.replace_ranges;
    region.offset = *source.transfer_host_start;
    if (resampler) {
      const AudioBuffer& out = shared_final ? *shared_final : own_final;
      const bool same_rates = entry && entry->audio && entry->from_rate == project_rate &&
                              entry->to_rate == host_rate && cache->last &&
                              entry->region < cache->last->regions.size();
      region.channels = resampled_channels(
          out, *resampler, same_rates ? &cache->last->regions[entry->region].channels : nullptr,
          same_rates ? entry->audio.get() : nullptr);
      next.audio =
          shared_final ? shared_final : std::make_shared<const AudioBuffer>(std::move(own_final));
      region.offset = scale_position(region.offset, ratio);
      for (SampleSpan& r : region.ranges) {
        r.start = scale_position(r.start, ratio);
        r.end = std::max(r.start, scale_position(r.end, ratio));
      }
    } else if (shared_final) {
      region.channels = shared_final->channels;
      next.audio = shared_final;
    } else {
      region.channels = std::move(own_final.channels);
    }
    next.region = state.regions.size();
    state.regions.push_back(std::move(region));

    if (cache) {
      next.from_rate = project_rate;
      next.to_rate = resampler ? host_rate : project_rate;
      cache->sources[source.id] = std::move(next);
      rendered.insert(source.id);
    }
  }
  if (cache)
    std::erase_if(cache->sources, [&](const auto& e) { return !rendered.contains(e.first); });
  return state;
}

}  // namespace

RenderSnapshot take_render_snapshot(const ProjectState& state) {
  return RenderSnapshot{state.document, state.source_audio, state.render};
}

RenderState prepare_render_snapshot(const RenderSnapshot& snapshot, std::uint64_t revision,
                                    std::uint64_t host_rate) {
  return build_render_state(snapshot, revision, host_rate, nullptr);
}

std::shared_ptr<const RenderState> prepare_render_snapshot(const RenderSnapshot& snapshot,
                                                           std::uint64_t revision,
                                                           std::uint64_t host_rate,
                                                           RenderCache& cache) {
  auto state = std::make_shared<const RenderState>(
      build_render_state(snapshot, revision, host_rate, &cache));
  cache.last = state;
  return state;
}

}  // namespace nv
