/*
 * Plays a short looped excerpt of a note while it is auditioned or edited. Requests are left in
 * the slot's atomics; the worker renders the excerpt, closes it into a loop and publishes it
 * through a hazard cell; the audio thread copies it into one of the voice's two buffers and draws
 * samples from there. The request counter tells the worker that something changed, while the token
 * changes only with a new audition, so the voice can cut between notes yet crossfade between
 * versions of the same note.
 */
#include "engine/monitor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/engine.hpp"
#include "render/driver/note_preview.hpp"

namespace nv {

namespace {

// `value` as a count toward zero, held within [0, limit].
template <class U>
U saturate_toward_zero(double value, U limit) noexcept {
  // Written as a negation so that NaN also gives 0.
  if (!(value > 0.0)) return 0;
  // Checked before the cast, because converting an out-of-range double to an integer is undefined.
  if (value >= static_cast<double>(limit)) return limit;
  return static_cast<U>(value);
}

void copy_frames(std::vector<float>& to, const std::vector<float>& from, std::size_t frames) {
  std::copy_n(from.begin(), frames, to.begin());
}

}  // namespace

void monitor_audition_note(MonitorSlot& slot, std::uint64_t note_id) {
  slot.note_id.store(note_id, std::memory_order_relaxed);
  slot.pitch_shift.store(0.0f, std::memory_order_relaxed);
  // The note and pitch are stored before the releasing increments, so a worker that sees the new
  // count also sees them.
  slot.request_token.fetch_add(1, std::memory_order_release);
  slot.request_counter.fetch_add(1, std::memory_order_release);
  slot.enabled.store(true, std::memory_order_release);
}

void monitor_set_pitch_shift(MonitorSlot& slot, float pitch_shift) {
  slot.pitch_shift.store(pitch_shift, std::memory_order_relaxed);
  // The token stays as it is, so the voice keeps playing and crossfades to the new pitch.
  slot.request_counter.fetch_add(1, std::memory_order_release);
}

void monitor_stop(MonitorSlot& slot) {
  slot.enabled.store(false, std::memory_order_release);
}

// Makes the excerpt loop without a jump by blending the frames rendered past its end into its
// beginning. With 100 excerpt frames, a fade of 4 and a channel of 104, frame 0 becomes frame 100,
// the natural successor of frame 99, and frame 2 is half frame 102 and half itself; the channel is
// then cut to 100. A channel shorter than the excerpt is left unchanged.
void make_excerpt_loop(std::vector<float>& channel, std::size_t excerpt_frames,
                       std::size_t fade_frames) {
  const std::size_t len = channel.size();
  const std::size_t n = std::min(len < excerpt_frames ? 0 : len - excerpt_frames, fade_frames);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / n);
    channel[i] = static_cast<float>((1.0 - x) * channel[excerpt_frames + i] + x * channel[i]);
  }
  if (len >= excerpt_frames) channel.resize(excerpt_frames);
}

bool update_monitor_audio(EngineShared& shared) {
  return update_monitor_audio(shared.monitor, shared.project_mutex, shared.project);
}

bool update_monitor_audio(MonitorSlot& slot, std::mutex& project_mutex,
                          const ProjectState& project) {
  // Tested before the counter is marked as handled, so a request seen while the slot is off stays
  // pending.
  if (!slot.enabled.load(std::memory_order_acquire)) return false;
  const std::uint64_t requests = slot.request_counter.load(std::memory_order_acquire);
  // The request counts as handled even when a check below gives up; only another request makes the
  // worker try again.
  if (slot.handled_counter.exchange(requests, std::memory_order_acq_rel) == requests) return false;
  const std::uint64_t note_id = slot.note_id.load(std::memory_order_relaxed);
  const std::uint64_t token = slot.request_token.load(std::memory_order_acquire);
  const float pitch_shift = slot.pitch_shift.load(std::memory_order_relaxed);

  std::vector<std::vector<float>> channels;
  {
    // Held through the render, because the input points straight into the project's source and
    // analysis.
    std::lock_guard lock(project_mutex);
    const ProjectState& state = project;
    if (!state.document.prefs.monitor_when_editing) return false;
    const auto found = find_note_with_source(state.document, note_id);
    if (!found || found->note == nullptr) return false;
    const Source* source = find_source(state.document, found->source);
    if (source == nullptr || !source->detection) return false;
    const auto audio = shared_source_audio(state, source->id);
    if (!audio) return false;

    const double rate = audio->sample_rate;
    const auto excerpt = saturate_toward_zero<std::int64_t>(
        rate * slot.excerpt_length_ms * 0.001, std::numeric_limits<std::int64_t>::max());
    // At most half the excerpt, so 100 frames allow a fade of 50 at most.
    const auto fade = std::min<std::int64_t>(
        excerpt / 2, saturate_toward_zero<std::int64_t>(rate * slot.seam_fade_ms * 0.001,
                                                        std::numeric_limits<std::int64_t>::max()));
    const SampleSpan span = render::note_preview_span(*found->note, excerpt);

    const std::vector<Note> notes = source->notes.to_vector();
    render::RenderInput input;
    input.notes = notes;
    input.traced_shift = source->traced_shift ? &*source->traced_shift : nullptr;
    input.audio = audio.get();
    input.analysis = source->detection.get();
    input.params = source->detection->params;
    input.sound = &source->sound;
    const Track* track = track_of_source(state.document, source->id);
    input.formant_cents = track ? track->formant_cents : 0.0f;
    // The extra `fade` frames after the span are what make_excerpt_loop blends into the start.
    channels = render::render_note_preview(input, *found->note, pitch_shift, span.start,
                                           span.end + fade, state.render);
    if (channels.size() > 2) channels.resize(2);
    for (auto& channel : channels)
      make_excerpt_loop(channel, static_cast<std::size_t>(excerpt), static_cast<std::size_t>(fade));
  }
  auto buffer = std::make_shared<MonitorBuffer>();
  buffer->channels = std::move(channels);
  buffer->serial = slot.serial_counter.fetch_add(1) + 1;
  // The token read above marks which audition the excerpt belongs to; the voice refuses it once a
  // newer one has begun.
  buffer->request_token = token;
  store_hazard_value(slot.excerpt, std::shared_ptr<const MonitorBuffer>(std::move(buffer)));
  return true;
}

// Both buffers get their full length here, so that the audio thread can later copy excerpts into
// them without allocating.
MonitorVoice new_monitor_voice() {
  MonitorVoice voice;
  for (MonitorVoiceBuffer& b : voice.buffers) {
    b.left.assign(kMonitorBufferFrames, 0.0f);
    b.right.assign(kMonitorBufferFrames, 0.0f);
  }
  return voice;
}

void adopt_monitor_buffer(MonitorVoice& voice, MonitorSlot& slot, double sample_rate) noexcept {
  // At least one frame, which keeps the divisions by the ramp defined. 10 ms at 48000 Hz gives 480
  // frames and a gain step of 1/480.
  const std::uint32_t ramp = std::max<std::uint32_t>(
      saturate_toward_zero<std::uint32_t>(slot.ramp_ms * 0.001 * sample_rate, 4294967295u), 1);
  voice.gain_step = 1.0f / static_cast<float>(ramp);
  voice.output_gain = slot.monitor_gain;

  const std::uint64_t token = slot.request_token.load(std::memory_order_acquire);
  if (token != voice.last_token) {
    // A new note: the old one stops at once.
    voice.last_token = token;
    for (MonitorVoiceBuffer& b : voice.buffers) {
      b.frames = 0;
      b.position = 0;
    }
  }
  if (!slot.enabled.load(std::memory_order_acquire)) {
    voice.target_gain = 0.0f;
    return;
  }
  {
    HazardRead<MonitorBuffer> read(slot.excerpt);
    const MonitorBuffer& excerpt = *read;
    if (excerpt.serial != voice.installed_serial && excerpt.request_token == token) {
      voice.installed_serial = excerpt.serial;
      // Taken before `active` flips, so it still names the buffer now playing.
      const MonitorVoiceBuffer& previous = voice.buffers[voice.active];
      voice.active ^= 1u;
      MonitorVoiceBuffer& next = voice.buffers[voice.active];
      const std::size_t frames =
          excerpt.channels.empty() ? 0 : std::min(kMonitorBufferFrames, excerpt.channels[0].size());
      // The new version goes on from the same place in the loop, wrapped into its own length:
      // position 5000 in a loop of 4000 frames becomes 1000.
      next.position = previous.frames != 0 && frames != 0 ? previous.position % frames : 0;
      next.frames = frames;
      if (frames != 0) {
        copy_frames(next.left, excerpt.channels[0], frames);
        copy_frames(next.right, excerpt.channels[excerpt.channels.size() > 1 ? 1 : 0], frames);
      }
      voice.crossfade_length = ramp;
      // With nothing playing before, there is nothing to fade from, and the voice's gain ramp
      // alone brings the excerpt in.
      voice.crossfade_remaining = previous.frames != 0 ? ramp : 0;
    }
  }
  // Stays at zero after a new audition until its excerpt has been installed.
  voice.target_gain = voice.buffers[voice.active].frames != 0 ? 1.0f : 0.0f;
}

MonitorFrame monitor_next_sample(MonitorVoice& voice) noexcept {
  if (voice.current_gain == 0.0f && voice.target_gain == 0.0f) return {};
  if (voice.current_gain < voice.target_gain)
    voice.current_gain = std::min(voice.target_gain, voice.current_gain + voice.gain_step);
  else
    voice.current_gain = std::max(voice.target_gain, voice.current_gain - voice.gain_step);

  MonitorVoiceBuffer& a = voice.buffers[voice.active];
  MonitorVoiceBuffer& p = voice.buffers[voice.active ^ 1u];
  const bool fading = voice.crossfade_remaining > 0;
  // The weight of the old buffer: a crossfade of 4 frames runs through 1, 0.75, 0.5 and 0.25, then
  // only the new buffer sounds.
  const float w = fading ? static_cast<float>(voice.crossfade_remaining) /
                               static_cast<float>(voice.crossfade_length)
                         : 0.0f;
  const float al = a.frames ? a.left[a.position] : 0.0f;
  const float ar = a.frames ? a.right[a.position] : 0.0f;
  const float pl = p.frames ? p.left[p.position] : 0.0f;
  const float pr = p.frames ? p.right[p.position] : 0.0f;
  MonitorFrame out{voice.current_gain, ((1.0f - w) * al + w * pl) * voice.output_gain,
                   ((1.0f - w) * ar + w * pr) * voice.output_gain};
  // Positions stay below their frames (an installed buffer starts inside
  // itself), so the step wraps without a division.
  if (a.frames) a.position = a.position + 1 >= a.frames ? 0 : a.position + 1;
  if (fading) {
    // The outgoing buffer keeps moving too, so both loops run on in step while they are mixed.
    if (p.frames) p.position = p.position + 1 >= p.frames ? 0 : p.position + 1;
    --voice.crossfade_remaining;
  }
  return out;
}

}  // namespace nv
