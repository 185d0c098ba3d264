/*
 * Builds the audio for each preview mode from a render input, without changing that input.
 * `render_synth_tones` picks the path: the tone and sibilance modes work sample by sample on the
 * source's own timeline, while tempo, pitch and formants go back through `render_source` with a
 * substituted note list. That second path strips the user's edits with `preview_note_copy` before
 * setting the single preview edit, so a preview never mixes with them. Tones take their pitch and
 * level from the detection frames, and sibilance takes its ranges from the notes.
 */
#include "render/driver/synth_tones.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "math/signal.hpp"
#include "render/common/resample_signal.hpp"
#include "render/driver/render_source.hpp"

namespace nv::render {

namespace {

// Harmonics beyond this many add nothing audible and would only make a
// hostile setting slow.
constexpr std::uint64_t kMaxSynthHarmonics = 4096;

// A NaN plausibility fails the comparison, so such a note stays silent.
bool counts_for_synth(const Note& n) {
  return note_is_active(n) && !n.edits.muted && n.analysed.plausibility > 0.0f;
}

std::vector<float> synth_buffer(const RenderInput& input, const PreviewConfig& preview) {
  const AudioBuffer& audio = *input.audio;
  const std::size_t n = audio.channels.empty() ? 0 : audio.channels[0].size();
  std::vector<float> out(n, 0.0f);
  const std::uint64_t harmonics = std::min(preview.synth_harmonics, kMaxSynthHarmonics);
  if (harmonics == 0 || n == 0 || audio.sample_rate == 0) return out;
  const double sr = audio.sample_rate;
  double harmonic_sum = 0.0;
  for (std::uint64_t h = 1; h <= harmonics; ++h) harmonic_sum += 1.0 / static_cast<double>(h);
  // Dividing by the sum of 1/h keeps the harmonic stack's peak within the volume gain: 4 harmonics
  // sum to about 2.083, which is the most their sines could reach together.
  const float norm = db_to_gain(input.params.synth_volume_db) / static_cast<float>(harmonic_sum);
  if (!(norm > 0.0f) || !std::isfinite(norm)) return out;
  const double fade_samples = preview.synth_fade_seconds * sr;
  // At least one sample, because the envelope divides by it.
  const double fade = std::isfinite(fade_samples) ? std::max(fade_samples, 1.0) : 1.0;

  const DetectionData* d = input.analysis;
  const std::size_t frame_count = d ? d->pitch.size() : 0;
  const std::size_t hop = d ? std::max<std::uint32_t>(d->hop, 1) : 1;
  const auto frames_n = static_cast<std::int64_t>(n);
  for (const Note& note : input.notes) {
    if (!counts_for_synth(note)) continue;
    // Clamping both ends keeps every index inside the buffer; a reversed span ends up with e <= s
    // and the loop does not run.
    const std::int64_t s = std::clamp<std::int64_t>(note.span.start, 0, frames_n);
    const std::int64_t e = std::min(std::max<std::int64_t>(note.span.end, 0), frames_n);
    // 6900 cents is 440 Hz, so a centre of 5700 gives 220 Hz. This is the fallback pitch for
    // frames without a usable one.
    const double fc = 440.0 * cents_to_ratio(note.analysed.centre_cents - 6900.0);
    const double centre_hz = std::isfinite(fc) ? fc : 0.0;
    double phase = 0.0;
    for (std::int64_t t = s; t < e; ++t) {
      const std::size_t ut = static_cast<std::size_t>(t);
      // Samples past the last frame hold that frame. Without frames k is 0, which fails the check
      // below and leaves the centre pitch.
      const std::size_t k = frame_count == 0 ? 0 : std::min(ut / hop, frame_count - 1);
      double f = centre_hz;
      if (k < frame_count) {
        const float p = d->pitch[k];
        if (p > 0.0f && std::isfinite(p)) f = p;
      }
      float a = 0.0f;
      // The square root of 2 turns an RMS level into the peak of a sine with that level.
      if (d && k < d->rms.size() && std::isfinite(d->rms[k])) a = d->rms[k] * 1.4142135f;
      // Accumulating the phase, rather than computing it from t, keeps the wave continuous when
      // the pitch changes between frames.
      phase += 2.0 * std::numbers::pi * f / sr;
      const double env =
          std::min({static_cast<double>(t - s) / fade, static_cast<double>(e - 1 - t) / fade, 1.0});
      float sum = 0.0f;
      for (std::uint64_t h = 1; h <= harmonics; ++h)
        sum +=
            static_cast<float>(std::sin(static_cast<double>(h) * phase) / static_cast<double>(h));
      // Added, not stored, so overlapping notes sound together.
      out[ut] += a * (static_cast<float>(env) * sum) * norm;
    }
  }
  return out;
}

AudioBuffer rerender(const RenderInput& input, const RenderConfig& config, PreviewMode mode) {
  std::vector<Note> notes;
  notes.reserve(input.notes.size());
  const PreviewConfig& p = config.preview;
  for (const Note& n : input.notes) {
    Note c = preview_note_copy(n);
    if (mode == PreviewMode::pitch) c.edits.pitch_offset_cents = p.pitch_cents;
    if (mode == PreviewMode::formants) c.edits.formant_cents = p.formant_cents;
    if (mode == PreviewMode::tempo) {
      // Each end moves in proportion to its position: at a stretch of 1.5, a note from 1000 to
      // 3000 gets deltas of 500 and 1000 and becomes 3000 samples long.
      c.edits.time.start_delta =
          nearest_index(static_cast<double>(n.span.start) * (p.tempo_stretch - 1.0));
      c.edits.time.end_delta =
          nearest_index(static_cast<double>(n.span.end) * (p.tempo_stretch - 1.0));
    }
    notes.push_back(std::move(c));
  }
  RenderInput in = input;
  in.notes = notes;
  // A preview plays only with both flags set, so clearing them makes this call render the notes
  // instead of asking for a preview again.
  in.play_source = false;
  in.play_synth = false;
  return render_source(in, config);
}

// The largest ramp value over the spans at every sample: each span rises
// over 2L samples centred on its start and falls likewise at its end.
std::vector<float> sibilant_mask(std::span<const SampleSpan> spans, std::size_t n, std::int64_t L) {
  // With L = 100 and a span from 1000 to 2000, the value is 0 at 900, 0.5 at 1000 and 1 from 1100
  // to 1900. A span shorter than 2L never reaches 1.
  std::vector<float> m(n, 0.0f);
  const double width = 2.0 * static_cast<double>(L);
  const auto last = static_cast<std::int64_t>(n);
  for (const SampleSpan& sp : spans) {
    if (sp.end < sp.start) continue;
    // The comparisons come before the arithmetic so that extreme span ends cannot overflow.
    const std::int64_t from =
        std::max<std::int64_t>(0, sp.start > INT64_MIN + L ? sp.start - L : 0);
    const std::int64_t to = std::min(last, sp.end < INT64_MAX - L ? sp.end + L : last);
    for (std::int64_t j = from; j < to; ++j) {
      const double up = std::clamp(
          (static_cast<double>(j) - static_cast<double>(sp.start) + L) / width, 0.0, 1.0);
      const double down =
          std::clamp((static_cast<double>(sp.end) - static_cast<double>(j) + L) / width, 0.0, 1.0);
      float& v = m[static_cast<std::size_t>(j)];
      v = std::max(v, static_cast<float>(std::min(up, down)));
    }
  }
  return m;
}

AudioBuffer sibilance(const RenderInput& input, const RenderConfig& config) {
  const AudioBuffer& audio = *input.audio;
  const std::vector<SampleSpan> spans = sibilant_list(input.notes);
  const float pct = input.params.preview_sibilance_pct;
  const double p = std::isfinite(pct) ? pct / 100.0 : 0.0;
  const double down_inside = std::max(-p, 0.0), down_outside = std::max(p, 0.0);
  // The sign of the percentage picks the side to turn down: +100 silences everything outside the
  // sibilants, -100 silences the sibilants, and 50 halves the outside.
  const double gi = down_inside > 1.0 ? 0.0 : 1.0 - down_inside;
  const double go = down_outside > 1.0 ? 0.0 : 1.0 - down_outside;
  const double ramp = config.preview.sibilance_ramp_seconds * audio.sample_rate;
  // Clamped before the cast, since converting an out-of-range double to an integer is undefined.
  const std::int64_t r =
      std::isfinite(ramp) ? static_cast<std::int64_t>(std::clamp(ramp, -1e9, 1e9)) : 0;
  const std::int64_t L = r / 2 >= 2 ? r / 2 : 1;
  AudioBuffer out = audio;
  std::vector<float> mask;
  for (auto& c : out.channels) {
    // Channels of equal length share one mask.
    if (mask.size() != c.size()) mask = sibilant_mask(spans, c.size(), L);
    for (std::size_t j = 0; j < c.size(); ++j) {
      const double m = mask[j];
      const double g = m * gi + (1.0 - m) * go;
      // Samples at full gain are left untouched, bit for bit.
      if (g >= 1.0) continue;
      c[j] = g <= 0.0 ? 0.0f : static_cast<float>(c[j] * g);
    }
  }
  return out;
}

}  // namespace

// Built from a default note, so a field not copied here falls back to its default; a new analysed
// field has to be added to this list to survive.
Note preview_note_copy(const Note& note) {
  Note c;
  c.id = note.id;
  c.kind = note.kind;
  c.span = note.span;
  c.analysed = note.analysed;
  c.separation_before = note.separation_before;
  c.began_soft = note.began_soft;
  c.revision = note.revision;
  c.edits.assignment = note.edits.assignment;
  return c;
}

std::optional<AudioBuffer> render_synth_tones(const RenderInput& input,
                                              const RenderConfig& config) {
  if (!input.audio) return std::nullopt;
  switch (input.params.preview) {
    case PreviewMode::off:
      return std::nullopt;
    case PreviewMode::synth: {
      AudioBuffer out;
      out.sample_rate = input.audio->sample_rate;
      // Every channel gets the same tone, and a source without channels still yields one, empty,
      // channel.
      out.channels.assign(std::max<std::size_t>(input.audio->channels.size(), 1),
                          synth_buffer(input, config.preview));
      return out;
    }
    case PreviewMode::tempo:
    case PreviewMode::pitch:
    case PreviewMode::formants:
      return rerender(input, config, input.params.preview);
    case PreviewMode::sibilance:
      return sibilance(input, config);
  }
  return std::nullopt;
}

}  // namespace nv::render
