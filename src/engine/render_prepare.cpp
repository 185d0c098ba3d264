#include "engine/render_prepare.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "math/resampler.hpp"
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

render::RenderInput render_input_of(const Document& doc, const Source& source) {
  render::RenderInput in;
  in.notes = source.notes;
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

// The render's channels at the host's rate. With `previous` (the same
// render's channels resampled before, between the same rates and to the same
// length), only the output that the changed spans reach is computed again.
std::vector<std::vector<float>> resampled_channels(const AudioBuffer& audio,
                                                   const Resampler& resampler,
                                                   const std::vector<std::vector<float>>* previous,
                                                   std::span<const SampleSpan> changed) {
  std::vector<std::vector<float>> out;
  out.reserve(audio.channels.size());
  for (std::size_t c = 0; c < audio.channels.size(); ++c) {
    const std::vector<float>& input = audio.channels[c];
    const auto length = resampler.output_length(input.size());
    if (!length) {
      out.emplace_back();
      continue;
    }
    if (previous && c < previous->size() && (*previous)[c].size() == *length) {
      std::vector<float> channel = (*previous)[c];
      for (const SampleSpan& span : changed) {
        const auto first = static_cast<std::size_t>(
            std::clamp<std::int64_t>(span.start, 0, static_cast<std::int64_t>(input.size())));
        const auto end = static_cast<std::size_t>(
            std::clamp<std::int64_t>(span.end, 0, static_cast<std::int64_t>(input.size())));
        if (first < end) resample_range(resampler, input, channel, first, end);
      }
      out.push_back(std::move(channel));
      continue;
    }
    auto channel = resample_parallel(resampler, input, kResampleChunk);
    out.push_back(channel ? std::move(*channel) : std::vector<float>{});
  }
  return out;
}

}  // namespace

RenderSnapshot take_render_snapshot(const ProjectState& state) {
  return RenderSnapshot{state.document, state.source_audio, state.render};
}

RenderState prepare_render_snapshot(const RenderSnapshot& snapshot, std::uint64_t revision,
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
  // The level match of an incremental render sees only the regions it
  // renders again, so with it on every source is rendered whole.
  const bool reuse = cache != nullptr && !snapshot.config.repair.level_match;

  RenderState state;
  state.revision = revision;
  state.sample_rate = host_rate;
  std::set<std::uint32_t> rendered;
  for (const Source& source : doc.sources) {
    if (!source.transfer_host_start || !source.detection) continue;
    const auto found = snapshot.audio.find(source.id);
    if (found == snapshot.audio.end() || !found->second) continue;
    const std::shared_ptr<const AudioBuffer>& audio = found->second;

    const render::RenderInput input = render_input_of(doc, source);
    const render::SharedSource shared{audio, source.detection};
    RenderCache::Entry* entry = nullptr;
    if (cache) {
      auto at = cache->sources.find(source.id);
      if (reuse && at != cache->sources.end()) entry = &at->second;
    }
    render::IncrementalRender made = render::render_incremental(
        input, shared, snapshot.config, kReuseMarginSeconds, entry ? &entry->render : nullptr);

    RenderedRegion region;
    region.ranges = source.replace_ranges;
    region.offset = *source.transfer_host_start;
    const AudioBuffer& out = *made.audio;
    std::vector<std::vector<float>> resampled;
    if (resampler) {
      const bool same_rates =
          entry && entry->from_rate == project_rate && entry->to_rate == host_rate && !made.fresh;
      resampled = resampled_channels(out, *resampler, same_rates ? &entry->channels : nullptr,
                                     made.changed);
      region.channels = resampled;
      region.offset = scale_position(region.offset, ratio);
      for (SampleSpan& r : region.ranges) {
        r.start = scale_position(r.start, ratio);
        r.end = std::max(r.start, scale_position(r.end, ratio));
      }
    } else {
      region.channels = out.channels;
    }
    state.regions.push_back(std::move(region));

    if (cache) {
      RenderCache::Entry next;
      next.render = std::move(made);
      next.channels = std::move(resampled);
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

}  // namespace nv
