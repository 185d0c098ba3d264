#include "render/driver/export_mix.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "math/saturating.hpp"
#include "math/signal.hpp"
#include "model/document/detection_data.hpp"
#include "render/driver/render_source.hpp"

namespace nv::render {

namespace {

// The loudest a track plays: the top of the range the track commands keep.
// A project file may hold any float; 10^(dB/20) of a large one is infinite,
// and an infinite gain turns the silence around a clip into NaN.
constexpr float kMaxTrackDb = 24.0f;

}  // namespace

void mix_clip(AudioBuffer& mix, const AudioBuffer& rendered, std::int64_t destination_start,
              std::int64_t source_start, std::int64_t length, float gain, float pan) {
  if (length <= 0 || mix.channels.empty() || rendered.channels.empty()) return;
  const auto mix_frames = static_cast<std::int64_t>(audio_frames(mix));
  const auto src_frames = static_cast<std::int64_t>(audio_frames(rendered));
  // The indices i in [0, length) with d = destination + i and s = source + i
  // both inside their buffers.
  std::int64_t from = 0;
  from = std::max(from, saturating_sub(0, destination_start));
  from = std::max(from, saturating_sub(0, source_start));
  std::int64_t to = length;
  to = std::min(to, saturating_sub(mix_frames, destination_start));
  to = std::min(to, saturating_sub(src_frames, source_start));
  if (from >= to) return;
  auto add = [&](std::vector<float>& out, const std::vector<float>& in, float g) {
    const std::int64_t end = std::min<std::int64_t>(
        to, std::min(static_cast<std::int64_t>(out.size()) - destination_start,
                     static_cast<std::int64_t>(in.size()) - source_start));
    for (std::int64_t i = from; i < end; ++i)
      out[static_cast<std::size_t>(destination_start + i)] +=
          g * in[static_cast<std::size_t>(source_start + i)];
  };
  if (mix.channels.size() == 2) {
    const float p = std::clamp(std::isnan(pan) ? 0.0f : pan, -1.0f, 1.0f);
    const float left = gain * (p <= 0.0f ? 1.0f : 1.0f - p);
    const float right = gain * (p <= 0.0f ? p + 1.0f : 1.0f);
    add(mix.channels[0], rendered.channels[0], left);
    add(mix.channels[1], rendered.channels[std::min<std::size_t>(1, rendered.channels.size() - 1)],
        right);
    return;
  }
  for (std::size_t j = 0; j < mix.channels.size(); ++j)
    add(mix.channels[j], rendered.channels[std::min(j, rendered.channels.size() - 1)], gain);
}

AudioBuffer render_export_mix(const Document& project, const AudioLookup& audio,
                              std::optional<SampleSpan> range, unsigned channels,
                              const RenderConfig& config) {
  const SampleSpan r = range ? *range : sample_span_new(0, document_end_sample(project));
  const std::int64_t length = std::max<std::int64_t>(saturating_sub(r.end, r.start), 0);
  // The mix is made when the first clip is added, so the first clip's
  // render never holds it beside its own buffers.
  AudioBuffer mix;
  bool made = false;
  auto make_mix = [&] {
    if (made) return;
    mix = audio_buffer_silence(project.sample_rate, std::max(channels, 1u),
                               static_cast<std::size_t>(length));
    made = true;
  };
  const bool any_solo = std::any_of(project.tracks.begin(), project.tracks.end(),
                                    [](const Track& t) { return t.solo; });
  const bool play_source = project.compare || project.assignment_mode;
  const bool play_synth = project.assignment_mode && !project.compare;
  const float editing_mix =
      std::clamp(std::isnan(config.editing_mix) ? 0.0f : config.editing_mix + 1.0f, 0.0f, 2.0f);
  for (const Track& track : project.tracks) {
    if (track.muted || (any_solo && !track.solo)) continue;
    for (const Clip& clip : track.clips) {
      const Source* source = find_source(project, clip.source);
      if (!source) continue;
      const std::shared_ptr<const AudioBuffer> found = audio ? audio(clip.source) : nullptr;
      if (!found) continue;
      AudioBuffer rendered_audio;
      const AudioBuffer* rendered = found.get();
      if (source->detection && !source->audio_unavailable) {
        // The render reads the notes as one contiguous list.
        const std::vector<Note> notes = source->notes.to_vector();
        RenderInput in;
        in.notes = notes;
        in.traced_shift = source->traced_shift ? &*source->traced_shift : nullptr;
        in.audio = found.get();
        in.analysis = source->detection.get();
        in.params = source->detection->params;
        in.sound = &source->sound;
        in.formant_cents = track.formant_cents;
        in.play_source = play_source;
        in.play_synth = play_synth;
        rendered_audio = render_source(in, config);
        rendered = &rendered_audio;
      }
      const float gain =
          db_to_gain(std::min(track.gain_db, kMaxTrackDb)) *
          (track.editable ? 1.0f
                          : db_to_gain(std::min(track.editing_mix_db, kMaxTrackDb)) * editing_mix);
      make_mix();
      mix_clip(mix, *rendered, saturating_sub(clip.position, r.start), clip.offset, clip.length,
               gain, track.pan);
    }
  }
  make_mix();
  return mix;
}

}  // namespace nv::render
