/*
 * Mixes the audible clips of a project into one buffer. render_export_mix walks the tracks and
 * clips, renders a clip's source when it has detection data, and places the samples with the
 * track's gain and pan. The first clip to be added may hand its own rendered buffers over as the
 * mix through mix_first_clip_in_place; otherwise a silent mix is made and mix_clip adds to it.
 * Both ways share the same span and gain helpers, so a clip sounds the same whichever is taken.
 * The in-place way replaces the mix, so it may run only before one exists.
 */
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

namespace {

// The indices i in [from, to) of a clip's samples with d = destination + i
// and s = source + i both inside their buffers (none when to <= from).
struct ClipSpan {
  std::int64_t from = 0, to = 0;
};
ClipSpan clip_span(std::int64_t mix_frames, std::int64_t src_frames, std::int64_t destination_start,
                   std::int64_t source_start, std::int64_t length) {
  // With destination -100, source 0, length 500, 300 mix frames and 1000 source frames, from = 100
  // and to = min(500, 400, 1000) = 400, which fills mix frames 0 to 299. Saturation keeps extreme
  // positions from overflowing.
  std::int64_t from = 0;
  from = std::max(from, saturating_sub(0, destination_start));
  from = std::max(from, saturating_sub(0, source_start));
  std::int64_t to = length;
  to = std::min(to, saturating_sub(mix_frames, destination_start));
  to = std::min(to, saturating_sub(src_frames, source_start));
  return {from, to};
}

// The end of channel `in`'s samples added into `out` (of `out_size`).
std::int64_t channel_end(const ClipSpan& span, std::size_t out_size, std::size_t in_size,
                         std::int64_t destination_start, std::int64_t source_start) {
  // The span comes from whole-buffer frame counts; this trims it again to the two channels
  // actually used, whose sizes may differ.
  return std::min<std::int64_t>(span.to,
                                std::min(static_cast<std::int64_t>(out_size) - destination_start,
                                         static_cast<std::int64_t>(in_size) - source_start));
}

// The rendered channel mix channel j takes, and its gain.
std::size_t rendered_channel(std::size_t mix_channels, std::size_t rendered_channels,
                             std::size_t j) {
  // A mono render feeds both sides, and surplus mix channels repeat the last rendered one. At
  // least one rendered channel is required, since 0 - 1 would wrap around.
  if (mix_channels == 2) return j == 0 ? 0 : std::min<std::size_t>(1, rendered_channels - 1);
  return std::min(j, rendered_channels - 1);
}
float channel_gain(std::size_t mix_channels, std::size_t j, float gain, float pan) {
  if (mix_channels != 2) return gain;
  // A balance control rather than a constant-power pan: the centre leaves both sides at full gain,
  // and 0.25 gives 0.75 on the left and 1 on the right. A NaN pan counts as centre.
  const float p = std::clamp(std::isnan(pan) ? 0.0f : pan, -1.0f, 1.0f);
  return j == 0 ? gain * (p <= 0.0f ? 1.0f : 1.0f - p) : gain * (p <= 0.0f ? p + 1.0f : 1.0f);
}

}  // namespace

bool mix_first_clip_in_place(AudioBuffer& mix, AudioBuffer& rendered, std::uint32_t sample_rate,
                             std::size_t channels, std::size_t frames,
                             std::int64_t destination_start, std::int64_t source_start,
                             std::int64_t length, float gain, float pan) {
  // The samples stay at their index, so both starts must agree. These checks come before the first
  // move, so that after a false return `rendered` is intact and the caller can still use mix_clip.
  if (destination_start != source_start || rendered.channels.size() < channels) return false;
  for (std::size_t j = 0; j < channels; ++j)
    if (rendered.channels[j].capacity() < frames) return false;
  // Must be worked out before the loop moves the channels out of `rendered`.
  const ClipSpan span = clip_span(static_cast<std::int64_t>(frames),
                                  static_cast<std::int64_t>(audio_frames(rendered)),
                                  destination_start, source_start, length);
  // When nothing overlaps, the buffers are still taken over but come out silent.
  const bool adds = length > 0 && channels > 0 && span.from < span.to;
  mix = AudioBuffer{};
  mix.sample_rate = sample_rate;
  mix.channels.resize(channels);
  for (std::size_t j = 0; j < channels; ++j) {
    std::vector<float> b = std::move(rendered.channels[j]);
    const std::int64_t end =
        adds ? channel_end(span, frames, b.size(), destination_start, source_start) : 0;
    const std::int64_t first = adds ? destination_start + span.from : 0;
    const std::int64_t last = adds ? destination_start + end : 0;  // [first, last) added
    const float g = channel_gain(channels, j, gain, pan);
    b.resize(std::max(b.size(), frames));  // within its room: no copy
    for (std::size_t k = 0; k < frames; ++k) {
      const auto at = static_cast<std::int64_t>(k);
      // Adding 0.0f turns a negative zero into a positive one, as adding to a silent mix does.
      // Samples outside the clip are cleared because the render may reach beyond it.
      b[k] = at >= first && at < last ? 0.0f + g * b[k] : 0.0f;
    }
    b.resize(frames);
    mix.channels[j] = std::move(b);
  }
  return true;
}

void mix_clip(AudioBuffer& mix, const AudioBuffer& rendered, std::int64_t destination_start,
              std::int64_t source_start, std::int64_t length, float gain, float pan) {
  if (length <= 0 || mix.channels.empty() || rendered.channels.empty()) return;
  const ClipSpan span = clip_span(static_cast<std::int64_t>(audio_frames(mix)),
                                  static_cast<std::int64_t>(audio_frames(rendered)),
                                  destination_start, source_start, length);
  if (span.from >= span.to) return;
  for (std::size_t j = 0; j < mix.channels.size(); ++j) {
    std::vector<float>& out = mix.channels[j];
    const std::vector<float>& in =
        rendered.channels[rendered_channel(mix.channels.size(), rendered.channels.size(), j)];
    const float g = channel_gain(mix.channels.size(), j, gain, pan);
    const std::int64_t end =
        channel_end(span, out.size(), in.size(), destination_start, source_start);
    // Adds rather than assigns, so overlapping clips sum.
    for (std::int64_t i = span.from; i < end; ++i)
      out[static_cast<std::size_t>(destination_start + i)] +=
          g * in[static_cast<std::size_t>(source_start + i)];
  }
}

AudioBuffer render_export_mix(const Document& project, const AudioLookup& audio,
                              std::optional<SampleSpan> range, unsigned channels,
                              const RenderConfig& config) {
  const SampleSpan r = range ? *range : sample_span_new(0, document_end_sample(project));
  // A range that ends before it starts gives an empty mix.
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
  // Compare sets play_source alone, even in assignment mode; assignment mode without compare sets
  // both flags.
  const bool play_source = project.compare || project.assignment_mode;
  const bool play_synth = project.assignment_mode && !project.compare;
  // The setting is an offset from unity: 0 gives a factor of 1, -1 gives 0 and 1 gives 2. NaN
  // gives 0.
  const float editing_mix =
      std::clamp(std::isnan(config.editing_mix) ? 0.0f : config.editing_mix + 1.0f, 0.0f, 2.0f);
  for (const Track& track : project.tracks) {
    // Mute wins over solo: a track with both set stays silent.
    if (track.muted || (any_solo && !track.solo)) continue;
    for (const Clip& clip : track.clips) {
      const Source* source = find_source(project, clip.source);
      if (!source) continue;
      const std::shared_ptr<const AudioBuffer> found = audio ? audio(clip.source) : nullptr;
      if (!found) continue;
      AudioBuffer rendered_audio;
      // `found` keeps the looked-up audio alive as long as this pointer refers to it.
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
      // Tracks that are not editable also take their own editing level and the global factor.
      const float gain =
          db_to_gain(std::min(track.gain_db, kMaxTrackDb)) *
          (track.editable ? 1.0f
                          : db_to_gain(std::min(track.editing_mix_db, kMaxTrackDb)) * editing_mix);
      // Relative to the range: a clip at 1000 with the range starting at 400 lands at 600. A clip
      // that begins earlier gets a negative destination, and clip_span skips its head.
      const std::int64_t destination = saturating_sub(clip.position, r.start);
      // Only a buffer rendered here may be given away; the looked-up audio is shared and const.
      if (!made && rendered == &rendered_audio &&
          mix_first_clip_in_place(mix, rendered_audio, project.sample_rate, std::max(channels, 1u),
                                  static_cast<std::size_t>(length), destination, clip.offset,
                                  clip.length, gain, track.pan)) {
        made = true;
        continue;
      }
      make_mix();
      mix_clip(mix, *rendered, destination, clip.offset, clip.length, gain, track.pan);
    }
  }
  // Without a single added clip this still returns silence of the requested length.
  make_mix();
  return mix;
}

}  // namespace nv::render
