/*
 * Shapes loudness in the finished audio, in place and in three passes: a dynamics curve over short
 * frames, an envelope per note, and one overall gain. apply_sound_levels fixes their order, so the
 * dynamics measure the audio before envelopes or gain have changed it. Each pass returns early
 * when its setting has no effect, and a gain that is not finite is replaced by no change. The same
 * gain goes to every channel at a given sample.
 */
#include "render/shaping/sound_levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "math/signal.hpp"
#include "render/shaping/sound_context.hpp"

namespace nv::render::shaping {

namespace {

// Mean squares below this (and NaN) read as -200 dB.
constexpr float kSilentMeanSquare = 1e-20f;

// An explicit activation edit overrides the note's kind, and muting overrides both.
bool note_counts(const Note& note) {
  const bool active = note.edits.assignment.activated.value_or(note.kind == NoteKind::active);
  return active && !note.edits.muted;
}

// A source position mapped to an output sample, halves away from zero,
// saturating; NaN gives 0.
std::int64_t output_sample(std::span<const TimeMapPoint> map, std::int64_t source) {
  const double x = std::round(
      time_map_lookup(map, static_cast<double>(source), TimeMapDirection::source_to_output));
  if (std::isnan(x)) return 0;
  constexpr double kEdge = 9.2e18;  // inside the signed 64-bit range
  return static_cast<std::int64_t>(std::clamp(x, -kEdge, kEdge));
}

void scale_sample(AudioBuffer& audio, std::size_t j, float gain) {
  // Channels may differ in length, so each is checked against its own size.
  for (auto& c : audio.channels)
    if (j < c.size()) c[j] *= gain;
}

// Level of one dynamics frame in dB, over every channel.
float frame_level_db(const AudioBuffer& audio, std::size_t begin, std::size_t end) {
  float sum = 0.0f;
  for (const auto& c : audio.channels)
    for (std::size_t j = begin; j < std::min(end, c.size()); ++j) sum += c[j] * c[j];
  // Divides by the full frame for every channel, so samples a shorter channel lacks count as
  // silence. A mean square of 0.01 reads -20 dB.
  const float count =
      static_cast<float>(audio.channels.size() * std::max<std::size_t>(end - begin, 1));
  const float mean = sum / count;
  return 10.0f * std::log10(mean >= kSilentMeanSquare ? mean : kSilentMeanSquare);
}

}  // namespace

// Each point holds a percentage, a slope and an offset. The percentage is held within the outer
// points, then slope and offset are interpolated in the segment it falls in: between points at 0
// and 100, a value of 25 gives t = 0.25.
DynamicsCurve dynamics_curve(float dynamics_pct, const SoundConfig& config) {
  const auto& pts = config.dynamics_points;
  // min/max rather than std::clamp: a curve given in the wrong order must not
  // make the clamp undefined.
  const float p = std::min(std::max(dynamics_pct, pts[0][0]), pts[2][0]);
  const auto& a = p <= pts[1][0] ? pts[0] : pts[1];
  const auto& b = p <= pts[1][0] ? pts[1] : pts[2];
  // The lower bound on the divisor avoids dividing by zero when two points share a percentage.
  const float t = (p - a[0]) / std::max(b[0] - a[0], 1e-6f);
  return {a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

void apply_dynamics(AudioBuffer& audio, float dynamics_pct, const SoundConfig& config) {
  const std::size_t length = audio_frames(audio);
  if (dynamics_pct == 0.0f || length == 0) return;
  const double span =
      std::floor(static_cast<double>(audio.sample_rate) * config.dynamics_frame_seconds);
  // Between one sample and the whole buffer; comparing as doubles first keeps a huge span from
  // overflowing the cast.
  const std::size_t frame =
      span >= static_cast<double>(length)
          ? length
          : std::max<std::size_t>(span >= 1.0 ? static_cast<std::size_t>(span) : 1, 1);
  // Rounded up, so a short last frame gets its own level: 1000 samples in frames of 300 make 4
  // frames, the last with 100.
  const std::size_t count = (length + frame - 1) / frame;
  std::vector<float> levels(count);
  // Every level is measured before any sample is scaled, so the reference and all gains describe
  // the untouched audio.
  for (std::size_t i = 0; i < count; ++i)
    levels[i] = frame_level_db(audio, i * frame, std::min((i + 1) * frame, length));
  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  // The reference is a quantile of the frame levels: with 9 frames and 0.75 it is sorted[6], the
  // seventh lowest.
  const float q = static_cast<float>(count - 1) * config.dynamics_reference;
  // A reference quantile outside 0 .. 1 (or NaN) reads the nearest end.
  const std::size_t at =
      q >= static_cast<float>(count - 1) ? count - 1 : (q > 0.0f ? static_cast<std::size_t>(q) : 0);
  const float reference = sorted[at];
  const DynamicsCurve curve = dynamics_curve(dynamics_pct, config);
  std::vector<float>& gains = sorted;  // reused: the reference is read
  for (std::size_t i = 0; i < count; ++i) {
    const float l = levels[i];
    // Frames too far below the reference get 0 dB, so near silence is not lifted. For the rest, a
    // slope of -0.5 raises a frame 12 dB under the reference by 6 dB, plus the offset.
    const bool inside = !(l < reference - config.dynamics_floor_db);
    const float g = inside ? (l - reference) * curve.slope + curve.offset_db : 0.0f;
    gains[i] = std::isfinite(g) ? g : 0.0f;
  }
  const double width = static_cast<double>(frame);
  for (std::size_t j = 0; j < length; ++j) {
    // Gains apply at frame centres and are interpolated in dB between them, which avoids steps at
    // frame borders. With frames of 100, sample 50 takes the first gain and sample 100 lies
    // halfway to the second. Before the first centre and after the last, the nearest gain holds.
    const double x = (static_cast<double>(j) - width / 2.0) / width;
    const std::size_t a = x <= 0.0 ? 0 : std::min(static_cast<std::size_t>(x), count - 1);
    const std::size_t b = std::min(a + 1, count - 1);
    const double w = std::clamp(x - static_cast<double>(a), 0.0, 1.0);
    const float db = gains[a] + (gains[b] - gains[a]) * static_cast<float>(w);
    if (db != 0.0f) scale_sample(audio, j, db_to_gain(db));
  }
}

void apply_amplitude_envelope(AudioBuffer& audio, std::span<const Note> notes,
                              std::span<const TimeMapPoint> time_map, const SynthEnvelope& envelope,
                              const SoundConfig& config) {
  if (!envelope.enabled || envelope.start_level_pct == 0.0f || notes.empty()) return;
  const auto length = static_cast<std::int64_t>(audio_frames(audio));
  const auto rate = static_cast<float>(audio.sample_rate);
  for (const Note& note : notes) {
    if (!note_counts(note)) continue;
    // The origin is not clamped to the buffer, unlike the range below, so a note that begins
    // before the output still enters its envelope at the right time.
    const std::int64_t origin = output_sample(time_map, note_origin(note));
    const std::int64_t a = std::max<std::int64_t>(output_sample(time_map, note.span.start), 0);
    const std::int64_t e = std::min(output_sample(time_map, note.span.end), length);
    // Where the output ranges of two notes overlap, both gains multiply the same samples.
    for (std::int64_t j = a; j < e; ++j) {
      // Samples ahead of the origin use time 0, holding the envelope's opening level until the
      // start point. Subtracting as doubles avoids integer overflow on saturated positions.
      const float t = std::max(
          static_cast<float>(static_cast<double>(j) - static_cast<double>(origin)) / rate, 0.0f);
      // Cuts are linear and boosts are in dB: -40 % gives a gain of 0.6, while +50 % with a
      // maximum boost of 12 dB gives +6 dB.
      const float v = sound_tail_gain(envelope, t, config.env_rise_shape) / 100.0f;
      // Below -100 % the note stays silent rather than turning over.
      float gain = v <= 0.0f ? std::max(1.0f + v, 0.0f) : db_to_gain(v * config.env_max_boost_db);
      if (!std::isfinite(gain)) gain = 1.0f;
      if (gain != 1.0f) scale_sample(audio, static_cast<std::size_t>(j), gain);
    }
  }
}

void apply_output_gain(AudioBuffer& audio, float gain_db) {
  const float g = db_to_gain(gain_db);
  // A non-finite gain (a NaN or huge setting) leaves the output as it is.
  if (g == 1.0f || !std::isfinite(g)) return;
  for (auto& c : audio.channels)
    for (float& v : c) v *= g;
}

void apply_sound_levels(AudioBuffer& audio, std::span<const Note> notes,
                        std::span<const TimeMapPoint> time_map, const SoundEditorSettings& settings,
                        const SoundConfig& config) {
  apply_dynamics(audio, settings.dynamics_pct, config);
  apply_amplitude_envelope(audio, notes, time_map, settings.amplitude_env, config);
  apply_output_gain(audio, settings.gain_db);
}

}  // namespace nv::render::shaping
