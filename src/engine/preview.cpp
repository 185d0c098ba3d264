/*
 * Turns lists of pitches into sine samples, one frame per call. A post rebuilds the stored request
 * under the writer mutex and publishes it whole; the voice notices a changed serial, resets itself
 * and plays from its own counters and phases. Those carry over between calls, so a voice needs
 * exactly one call per output frame.
 */
#include "engine/preview.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nv {

namespace {

// Milliseconds at `rate` as whole frames, toward zero, held within u32.
std::uint32_t ms_to_frames(double ms, double rate) noexcept {
  const double frames = ms * 0.001 * rate;
  // The negated test also catches NaN, whose cast to an integer would be undefined.
  if (!(frames > 0.0)) return 0;
  if (frames >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(frames);
}

// The attack-and-release envelope of a tone of `length` frames at frame n.
double envelope(std::uint32_t length, std::uint32_t n, std::uint32_t ramp) noexcept {
  // Zero past the end, where the unsigned subtraction would wrap. With length 12000 and ramp 480,
  // frames 240 and 11760 both give 0.5.
  const std::uint32_t to_end = n >= length ? 0 : length - n;
  return std::min(static_cast<double>(std::min(to_end, n)) / ramp, 1.0);
}

}  // namespace

void PreviewChannel::post(std::span<const double> frequencies, bool chord) {
  std::lock_guard lock(writer_);
  const std::size_t count = std::min(frequencies.size(), kPreviewMaxTones);
  last_.frequencies.fill(0.0f);
  for (std::size_t i = 0; i < count; ++i) last_.frequencies[i] = static_cast<float>(frequencies[i]);
  last_.count = count;
  last_.chord = chord;
  // Raised even for an empty or repeated list, so the same tones start again and an empty list
  // silences the voice.
  ++last_.serial;
  cell_.write(last_);
}

void post_preview_sequence(PreviewChannel& channel, std::span<const double> frequencies) {
  channel.post(frequencies, false);
}

void post_preview_chord(PreviewChannel& channel, std::span<const double> frequencies) {
  channel.post(frequencies, true);
}

float preview_next_sample(PreviewVoice& voice, const PreviewParams& params,
                          double sample_rate) noexcept {
  if (params.serial != voice.last_serial) {
    voice.last_serial = params.serial;
    voice.tone_count = std::min<std::uint64_t>(params.count, kPreviewMaxTones);
    voice.chord = params.chord;
    voice.phases.fill(0.0);
    voice.tone_index = 0;
    voice.n = 0;
    voice.sequence_phase = 0.0;
    voice.active = voice.tone_count > 0;
  }
  if (!voice.active || !(sample_rate > 0.0)) return 0.0f;

  constexpr double two_pi = 2.0 * std::numbers::pi;
  const std::uint32_t ramp = std::max<std::uint32_t>(ms_to_frames(params.ramp_ms, sample_rate), 1);
  if (voice.chord) {
    const std::uint32_t length = ms_to_frames(params.chord_length_ms, sample_rate);
    // Four tones at amplitude 0.2 get 0.05 each, so their sum stays within 0.2.
    const double e = envelope(length, voice.n, ramp) * params.amplitude /
                     static_cast<double>(std::max<std::uint64_t>(voice.tone_count, 1));
    double sum = 0.0;
    for (std::uint64_t i = 0; i < voice.tone_count; ++i) {
      sum += std::sin(voice.phases[i]) * e;
      voice.phases[i] += two_pi * params.frequencies[i] / sample_rate;
    }
    ++voice.n;
    voice.active = voice.n < length;
    return static_cast<float>(sum);
  }
  const std::uint32_t length = ms_to_frames(params.tone_length_ms, sample_rate);
  const double e = envelope(length, voice.n, ramp) * params.amplitude;
  const double sample = std::sin(voice.sequence_phase) * e;
  voice.sequence_phase += two_pi * params.frequencies[voice.tone_index] / sample_rate;
  ++voice.n;
  // A tone of zero frames still takes one silent call before the next begins.
  if (voice.n >= length) {
    ++voice.tone_index;
    voice.n = 0;
    voice.sequence_phase = 0.0;
    voice.active = voice.tone_index < voice.tone_count;
  }
  return static_cast<float>(sample);
}

}  // namespace nv
