// Region rendering: each renderable source of the document rendered again
// where it changed, its renderings resampled to the bound instances' host
// rates (patched range by range on a copy after an incremental render), and
// one snapshot per binding published.
#include "ara/render.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <set>

#include "ara/binding.hpp"
#include "ara/worker.hpp"
#include "math/resampler.hpp"
#include "model/document/document.hpp"
#include "render/driver/incremental.hpp"

namespace nv::ara {

namespace {

// Turns a rate into the whole number the resampler takes. The test is written as !(rate > 0.0) so
// that NaN falls into the zero branch along with zero and negative rates; casting NaN or a value
// past the 32-bit range would be undefined. Fractions are cut off: 44100.7 becomes 44100.
std::uint32_t rate_u32(double rate) {
  if (!(rate > 0.0)) return 0;
  if (rate >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rate);
}

// Empty when the resampler refuses the pair of rates. Full copies and patched ranges both get
// their resampler here, so a patched stretch is made with the same filter settings as the samples
// around it.
std::optional<Resampler> make_resampler(double from, double to) {
  auto made = Resampler::create(rate_u32(from), rate_u32(to), ResampleGain::unity,
                                ResampleParams{32, 512, 8.6, 0.95});
  if (!made) return std::nullopt;
  return std::move(*made);
}

// Null means no resampler could be made for these rates. A single channel that fails becomes an
// empty vector instead, which keeps the channel count and order of the input.
SharedChannels resample_all(const ChannelSamples& channels, double from, double to) {
  auto resampler = make_resampler(from, to);
  if (!resampler) return nullptr;
  auto out = std::make_shared<ChannelSamples>();
  for (const auto& channel : channels) {
    auto r = resample(*resampler, channel);
    out->push_back(r ? std::move(*r) : std::vector<float>{});
  }
  return out;
}

// What a render needs of one source, taken under the project lock.
struct SourceSnapshot {
  std::uint32_t id = 0;
  NoteList notes;  // shares the document's pieces: nothing copied under the lock
  SoundEditorSettings sound;
  std::optional<TracedShift> traced_shift;
  // Shared ownership keeps the audio and the detection alive through the render, even if the
  // document lets go of them once the project lock is released.
  std::shared_ptr<const AudioBuffer> audio;
  std::shared_ptr<const DetectionData> detection;
  float formant_cents = 0.0f;
  bool play_source = false;
  bool play_synth = false;
};

}  // namespace

void request_ara_render(AraDocumentController& controller) {
  // The flag is set before the post, so a worker that takes the job at once already finds it set.
  controller.state->worker.render_requested->store(true);
  if (!post_ara_job(controller.state->worker, RenderJob{})) render_and_publish(controller);
}

void render_and_publish(AraDocumentController& controller) {
  render_ara_sources(*controller.state);
  publish_region_snapshots(controller, true);
}

void render_ara_sources(AraDocumentState& state) {
  std::vector<SourceSnapshot> sources;
  RenderConfig config;
  {
    // Held only while the inputs are gathered. The render itself works on the snapshots, so other
    // threads can use the project meanwhile.
    std::lock_guard lock(state.project_mutex);
    const ProjectState& project = state.project;
    const Document& doc = project.document;
    // Compare wins over assignment mode: with both on, only the source plays; with assignment mode
    // alone, source and synth both play; with neither, both flags stay false.
    const bool play_source = doc.compare || doc.assignment_mode;
    const bool play_synth = doc.assignment_mode && !doc.compare;
    for (const Source& source : doc.sources) {
      // A source without detection or audio gets no snapshot, so its id is missing from
      // rendered_ids and its cached entries are removed at the end.
      if (!source.detection) continue;
      auto audio = shared_source_audio(project, source.id);
      if (!audio) continue;
      SourceSnapshot s;
      s.id = source.id;
      s.notes = source.notes;
      s.sound = source.sound;
      s.traced_shift = source.traced_shift;
      s.audio = std::move(audio);
      s.detection = source.detection;
      // The last matching clip in track order decides: a source used on two tracks takes the later
      // track's value, and one without clips keeps 0.
      for (const Track& track : doc.tracks)
        for (const Clip& clip : track.clips)
          if (clip.source == source.id) s.formant_cents = track.formant_cents;
      s.play_source = play_source;
      s.play_synth = play_synth;
      sources.push_back(std::move(s));
    }
    config = project.render;
  }
  // Regions render with the level match off: an incremental render's level
  // match would see only the regions it renders again.
  config.repair.level_match = false;

  std::set<std::uint32_t> rendered_ids;
  for (SourceSnapshot& s : sources) {
    rendered_ids.insert(s.id);
    // The cache entry is moved out so the render can run without the lock. It must stay in this
    // local until the render returns, because the render reads it through a plain pointer.
    std::optional<IncrementalCacheEntry> previous;
    {
      std::lock_guard lock(state.incremental_mutex);
      auto at = state.incremental.find(s.id);
      if (at != state.incremental.end()) {
        previous = std::move(at->second);
        state.incremental.erase(at);
      }
    }
    const std::vector<Note> notes = s.notes.to_vector();
    // The input points into s (audio, detection, sound, traced shift), so the snapshot has to
    // outlive the render call.
    render::RenderInput input;
    input.notes = notes;
    input.traced_shift = s.traced_shift ? &*s.traced_shift : nullptr;
    input.audio = s.audio.get();
    input.analysis = s.detection.get();
    input.params = s.detection->params;
    input.sound = &s.sound;
    input.formant_cents = s.formant_cents;
    input.play_source = s.play_source;
    input.play_synth = s.play_synth;
    render::IncrementalRender next = render::render_incremental(
        input, render::SharedSource{s.audio, s.detection}, config,
        AraDocumentState::render_margin_seconds, previous ? &previous->render : nullptr);
    // These three are read before next is moved into the cache; afterwards it no longer holds
    // them.
    const bool whole = !next.incremental;
    const std::vector<SampleSpan> changed = next.changed;
    std::shared_ptr<const AudioBuffer> audio = next.audio;
    {
      std::lock_guard lock(state.incremental_mutex);
      state.incremental[s.id] = IncrementalCacheEntry{std::move(next), s.audio, s.detection};
    }
    if (!audio) continue;
    // Aliasing pointer: it points at the channels but owns the whole buffer, so no samples are
    // copied and the buffer lives as long as a snapshot uses its channels.
    const SharedChannels rendering(audio, &audio->channels);
    {
      std::lock_guard lock(state.rendered_mutex);
      auto& slot = state.rendered[s.id];
      // The same channels as last time mean nothing new was rendered, so the resampled copies
      // still match and are left alone.
      if (slot == rendering || (slot && slot.get() == rendering.get())) continue;
      slot = rendering;
    }
    std::lock_guard lock(state.resample_mutex);
    // Keys are ordered by source id, then by the bits of the host rate. Starting at {id, 0} and
    // stopping at the next id visits this source's copies at every host rate.
    for (auto it = state.resampled.lower_bound({s.id, 0});
         it != state.resampled.end() && it->first.first == s.id;) {
      // Patching needs an existing copy with the same channel count and a list of changed spans.
      // Otherwise the copy is erased, and the next publish that may resample builds it anew.
      if (whole || !it->second || it->second->size() != rendering->size()) {
        it = state.resampled.erase(it);
        continue;
      }
      const double host = std::bit_cast<double>(it->first.second);
      auto resampler = make_resampler(static_cast<double>(s.audio->sample_rate), host);
      if (!resampler) {
        it = state.resampled.erase(it);
        continue;
      }
      // The patch goes into a copy because published snapshots may still hold the old samples, and
      // an audio thread may be reading them.
      auto copy = std::make_shared<ChannelSamples>(*it->second);
      // Span bounds are raised to zero before the unsigned cast: a span from -100 to 400 patches 0
      // to 400, where a plain cast would turn -100 into a huge index.
      for (std::size_t c = 0; c < copy->size(); ++c)
        for (const SampleSpan& r : changed)
          resample_range(*resampler, (*rendering)[c], (*copy)[c],
                         static_cast<std::size_t>(std::max<std::int64_t>(r.start, 0)),
                         static_cast<std::size_t>(std::max<std::int64_t>(r.end, 0)));
      it->second = std::move(copy);
      ++it;
    }
  }
  {
    std::lock_guard lock(state.incremental_mutex);
    // Entries of sources that were not rendered in this pass go, here and in the two maps below,
    // so the caches don't grow with sources that left the document.
    std::erase_if(state.incremental,
                  [&](const auto& e) { return !rendered_ids.contains(e.first); });
  }
  {
    std::lock_guard lock(state.rendered_mutex);
    std::erase_if(state.rendered, [&](const auto& e) { return !rendered_ids.contains(e.first); });
  }
  std::lock_guard lock(state.resample_mutex);
  std::erase_if(state.resampled,
                [&](const auto& e) { return !rendered_ids.contains(e.first.first); });
}

void publish_region_snapshots(AraDocumentController& controller, bool allow_resampling) {
  AraDocumentState& state = *controller.state;
  // Publishes run one at a time, so an older one can't overwrite the snapshot of a newer one. The
  // object-list lock below keeps the regions and their sources in place while they are read.
  std::lock_guard publish(state.publish_mutex);
  std::lock_guard objects(controller.objects_mutex);
  std::map<std::uint32_t, SharedChannels> rendered;
  {
    std::lock_guard lock(state.rendered_mutex);
    // Copies pointers, not samples, and gives every binding in this publish the same set of
    // renderings.
    rendered = state.rendered;
  }
  std::lock_guard bindings(state.bindings_mutex);
  for (AraPlugInBinding* b : state.bindings) {
    std::vector<ARAPlaybackRegionRef> regions;
    {
      std::lock_guard lock(b->regions_mutex);
      regions = b->regions;
    }
    const double host = b->host_rate.load();
    auto snapshot = std::make_shared<RegionSnapshot>();
    for (ARAPlaybackRegionRef ref : regions) {
      AraPlaybackRegion* region = find_playback_region(controller, ref);
      // A region that isn't found, or isn't linked through to a source, is left out, so a snapshot
      // can hold fewer regions than the binding lists.
      if (region == nullptr || region->modification == nullptr ||
          region->modification->source == nullptr)
        continue;
      AraAudioSource& source = *region->modification->source;
      SharedChannels channels;
      double rate = 0.0;
      if (source.project_source) {
        auto at = rendered.find(*source.project_source);
        if (at != rendered.end() && at->second) {
          channels = at->second;
          // The host's figure is only the starting value: the project source's own rate replaces
          // it, or the document's rate when that is 0.
          rate = source.sample_rate;
          {
            std::lock_guard lock(state.project_mutex);
            if (const Source* s = find_source(state.project.document, *source.project_source))
              rate = s->sample_rate != 0 ? s->sample_rate : state.project.document.sample_rate;
          }
          // From here on, rate has to describe whatever channels points to. Without a cached copy
          // and without leave to resample, a 44100 rendering for a 48000 host is published as it
          // is, marked 44100.
          if (host > 0.0 && rate != host) {
            const std::pair<std::uint32_t, std::uint64_t> key{*source.project_source,
                                                              std::bit_cast<std::uint64_t>(host)};
            std::lock_guard lock(state.resample_mutex);
            auto hit = state.resampled.find(key);
            if (hit != state.resampled.end() && hit->second) {
              channels = hit->second;
              rate = host;
            } else if (allow_resampling) {
              // A null result caches nothing and leaves the region on its unresampled channels and
              // their rate.
              if (SharedChannels r = resample_all(*channels, rate, host)) {
                state.resampled[key] = r;
                channels = std::move(r);
                rate = host;
              }
            }
          }
        }
      }
      // Without a rendering, the audio read from the host stands in, at the host's rate for the
      // source. A region with neither is skipped below.
      if (!channels && source.status) {
        std::lock_guard lock(source.status->host_audio_mutex);
        if (source.status->host_audio) {
          channels = source.status->host_audio;
          rate = source.sample_rate;
        }
      }
      if (!channels) continue;
      snapshot->regions.push_back(RenderedRegion{channels, ref, region->start_in_playback,
                                                 region->duration_in_playback,
                                                 region->start_in_modification, rate});
    }
    // The snapshot is complete before it is stored, and nothing changes it afterwards. An empty
    // one is stored too, which clears regions that are no longer usable.
    store_hazard_value(b->snapshots, std::shared_ptr<const RegionSnapshot>(std::move(snapshot)));
  }
}

// Changes the lists only: a snapshot already published keeps its entry for the region until the
// next publish.
void drop_region_from_bindings(AraDocumentState& state, ARAPlaybackRegionRef region) {
  std::lock_guard bindings(state.bindings_mutex);
  for (AraPlugInBinding* b : state.bindings) {
    {
      std::lock_guard lock(b->regions_mutex);
      std::erase(b->regions, region);
    }
    std::lock_guard lock(b->editor_regions_mutex);
    std::erase(b->editor_regions, region);
  }
}

}  // namespace nv::ara
