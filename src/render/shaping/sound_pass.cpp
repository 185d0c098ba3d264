/*
 * Shapes rendered audio in place, channel by channel, through overlapping windowed Fourier frames.
 * Each channel is measured as a whole first, because a harmonic's target depends on means over its
 * note and its channel. A frame with harmonics then gets normalised targets, bin gains and the
 * additions, while a frame without them takes the equaliser alone. Results collect in an
 * accumulator beside the untouched input, tail partials join it after the last frame, and only
 * then are the samples replaced. One FFT plan and one scratch object serve the channels in turn,
 * and the level stages run last.
 */
#include "render/shaping/sound_pass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "math/fft.hpp"
#include "math/signal.hpp"
#include "render/partials/partial_tracks.hpp"
#include "render/shaping/sound_additions.hpp"
#include "render/shaping/sound_levels.hpp"

namespace nv::render::shaping {

namespace {

// Stands for "no value" here: the peak of a frame without usable levels and the fundamental of a
// frame without harmonics.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The squared Hann window sums to 1.5 at a hop of a quarter window.
constexpr float kOverlapGain = 1.5f;

// Entry k (from 1) of a settings list; entries the list lacks count as 0.
float entry(std::span<const float> values, std::uint64_t k) {
  // The lower bound is tested first because k is unsigned, and k - 1 would wrap around for k = 0.
  return k >= 1 && k <= values.size() ? values[k - 1] : 0.0f;
}

// A bar sum after the leak: a cut never takes the linear gain below `leak`.
float leaky_bar_db(float e, float leak) {
  // Zero and boosts pass unchanged. With a leak of 0.1, a cut of -20 dB becomes 0.1 * 0.9 + 0.1 =
  // 0.19, about -14.4 dB, and no cut can go below -20 dB.
  if (!(e < 0.0f) && !std::isnan(e)) return e;
  return 20.0f * std::log10(std::pow(10.0f, e / 20.0f) * (1.0f - leak) + leak);
}

// The result is a percentage, which the callers divide by 100 before scaling it to cents or dB per
// octave.
float envelope_level(const SynthEnvelope& env, float t, float shape) {
  // A switched-off envelope shapes nothing, as the edit test already treats it.
  return env.enabled ? sound_tail_gain(env, t, shape) : 0.0f;
}

// Everything one channel's spectral stage writes, sized before its frame loop.
struct ChannelScratch {
  // The first three hold one frame of N samples; the accumulator is as long as the channel.
  std::vector<float> window, input, output, accumulator;
  std::vector<Complex> spectrum;
  std::vector<float> eq_gain;     // per bin: db_to_gain of its equaliser band
  std::vector<float> above_gain;  // per bin: db_to_gain(above_db + band)
  // One cache per note, indexed by the frame's note index and started afresh for each channel.
  std::vector<PhaseCache> caches;
  std::vector<PartialFrame> tails;
  // Only the first harmonic_count entries belong to the current frame. Later ones may be left from
  // an earlier frame, so readers get a span cut to that count.
  HarmonicLevels targets{};
  HarmonicLevels harmonic_gain{};
};

struct Bins {
  std::uint64_t size = 0;  // N
  float width = 0.0f;      // Y
};

// Steps 4 to 9: the frame state and the normalised targets of a voiced frame.
FrameState frame_state(const HarmonicFrame& frame, const HarmonicFrames& measured,
                       const SoundContext& cx, float& normalisation_db, float& peak_db,
                       HarmonicLevels& targets) {
  const SoundConfig& cfg = cx.config;
  const SoundEditorSettings& s = cx.settings;
  // Outside notes the note levels stay empty and the register weight keeps its default of 0.5,
  // which blends both registers equally.
  FrameState st{.frame = &frame, .note_levels = {}, .mean_levels = measured.mean_levels};
  float t = 0.0f;
  float pitch = cx.median_pitch_cents;
  if (frame.in_note) {
    const Note& note = cx.notes[frame.note_index];
    // Note origins lie on the source time line but frames on the output one, so the origin is
    // mapped before the two are subtracted.
    const double origin = time_map_lookup(cx.time_map, static_cast<double>(note_origin(note)),
                                          TimeMapDirection::source_to_output);
    const double centre =
        static_cast<double>(frame.start + static_cast<std::int64_t>(cx.fft_size / 2));
    // Seconds since the note's origin. A frame can be centred before that origin, so negative
    // times become 0.
    t = std::max(static_cast<float>((centre - origin) / cx.sample_rate), 0.0f);
    pitch = note_edited_pitch(note);
    st.note_levels = measured.note_levels[frame.note_index];
    st.register_weight =
        register_weight(pitch, cx.median_pitch_cents, cfg.register_crossover_cents);
  }
  st.formant_shift_cents = s.formant_cents + envelope_level(s.formant_env, t, cfg.env_rise_shape) /
                                                 100.0f * cfg.formant_env_max_cents;
  st.tilt_db_per_octave = envelope_level(s.spectrum_env, t, cfg.env_rise_shape) / 100.0f *
                          cfg.spectrum_env_db_per_octave;
  const std::span<const float> levels = frame.measured();
  // The shift, the tilt and this count must be set before the loop below, since harmonic_target_db
  // reads them from the state.
  st.content_count = content_count(levels, cfg.floor_content_range_db, peak_db);
  // Linear amplitude sums before and after the targets. For two harmonics at 0 dB with one raised
  // by 6.02 dB, a = 2 and b = 3, so both targets move by -3.52 dB and the sum returns to 2.
  double a = 0.0;
  double b = 0.0;
  for (std::uint64_t k = 1; k <= levels.size(); ++k) {
    targets[k - 1] = harmonic_target_db(k, st, cx);
    a += std::pow(10.0, levels[k - 1] / 20.0);
    b += std::pow(10.0, (levels[k - 1] + targets[k - 1]) / 20.0);
  }
  normalisation_db = a > 0.0 && b > 0.0 ? static_cast<float>(20.0 * std::log10(a / b)) : 0.0f;
  // An infinite b makes the logarithm infinite; the targets then stay without normalisation.
  if (!std::isfinite(normalisation_db)) normalisation_db = 0.0f;
  for (std::uint64_t k = 1; k <= levels.size(); ++k) targets[k - 1] += normalisation_db;
  return st;
}

void scale_bin(Complex& bin, float gain) {
  // A gain that came out non-finite (NaN settings) leaves its bin as it is.
  if (std::isfinite(gain)) bin *= gain;
}

// Step 10: every bin takes the gain of its nearest harmonic.
void apply_bin_gains(std::span<Complex> spectrum, const HarmonicFrame& frame,
                     std::span<const float> targets, const SoundContext& cx, const Bins& bins,
                     ChannelScratch& sc) {
  const SoundEditorSettings& s = cx.settings;
  const float below = db_to_gain(s.below_db + s.eq_below_db);
  // The cut in dB for a bin halfway between two harmonics; at a magnitudes setting of 0 there is
  // none.
  const float cut = cx.config.inharmonic_cut_db * s.magnitudes_pct / 100.0f;
  const std::uint64_t count = targets.size();
  for (std::uint64_t k = 1; k <= count; ++k) sc.harmonic_gain[k - 1] = db_to_gain(targets[k - 1]);
  for (std::size_t i = 0; i < spectrum.size(); ++i) {
    // The bin's position in units of the fundamental: at f0 = 200 Hz a bin at 290 Hz has h = 1.45
    // and belongs to harmonic 1.
    const float h = static_cast<float>(i) * bins.width / frame.f0;
    // These bins would round to harmonic 0, which has no target, and k - 1 would wrap. From 0.5
    // on, std::round gives at least 1.
    if (h < 0.5f) {
      if (s.below_db + s.eq_below_db != 0.0f) scale_bin(spectrum[i], below);
      continue;
    }
    const float r = std::round(h);
    if (r <= static_cast<float>(count)) {
      const auto k = static_cast<std::size_t>(r);
      // Within a quarter spacing of a harmonic the share is 0, and it rises to 1 at the midpoint.
      // For h = 1.45 it is (0.45 - 0.25) * 4 = 0.8, so 80 % of the cut applies.
      const float share = std::clamp((std::abs(h - r) - 0.25f) * 4.0f, 0.0f, 1.0f);
      if (share > 0.0f && cut != 0.0f) {
        const float d = targets[k - 1] - share * cut;
        if (d != 0.0f) scale_bin(spectrum[i], db_to_gain(d));
      } else if (targets[k - 1] != 0.0f) {
        scale_bin(spectrum[i], sc.harmonic_gain[k - 1]);
      }
    } else if (sc.above_gain[i] != 1.0f) {
      scale_bin(spectrum[i], sc.above_gain[i]);
    }
  }
}

// Steps 4 to 11 for a frame with measured levels; gives the frame's tail record.
void shape_voiced_frame(const HarmonicFrame& frame, const HarmonicFrames& measured,
                        const SoundContext& cx, const Bins& bins, ChannelScratch& sc,
                        PartialFrame& tail) {
  float g = 0.0f;
  float peak = kNaN;
  // This call fills g, peak and the targets, so it must come before the span and the shape that
  // carry them.
  const FrameState st = frame_state(frame, measured, cx, g, peak, sc.targets);
  const std::span<const float> targets{sc.targets.data(), frame.harmonic_count};
  apply_bin_gains(sc.spectrum, frame, targets, cx, bins, sc);
  FrameShape shape{.spectrum = sc.spectrum,
                   .start = frame.start,
                   .frame = &frame,
                   .targets = targets,
                   .normalisation_db = g,
                   .peak_db = peak,
                   .content_count = st.content_count,
                   .bin_width = bins.width};
  // The additions work on the spectrum after the bin gains, so those gains do not scale what is
  // added.
  add_created_harmonics(shape, cx);
  // Created harmonics also reach frames outside notes. The steps below need a note, and the phase
  // cache is looked up by its index.
  if (!frame.in_note) return;
  if (cx.tail_on) tail_amplitudes(shape, cx, tail.amplitudes);
  if (cx.floor_on) add_noise_floor(shape, cx);
  if (cx.settings.phases_pct != 0.0f) align_phases(shape, sc.caches[frame.note_index], cx);
}

// Step 12: frames without a fundamental take the equaliser alone.
void shape_unvoiced_frame(std::span<Complex> spectrum, const ChannelScratch& sc) {
  // Starts at 1, which leaves the bin at 0 Hz untouched.
  for (std::size_t i = 1; i < spectrum.size(); ++i)
    if (sc.eq_gain[i] != 1.0f) scale_bin(spectrum[i], sc.eq_gain[i]);
}

void prepare_scratch(ChannelScratch& sc, const SoundContext& cx, const Bins& bins,
                     std::size_t length) {
  const std::size_t n = bins.size;
  const SoundEditorSettings& s = cx.settings;
  sc.window.resize(n);
  fill_hann_window(sc.window);
  sc.input.resize(n);
  sc.output.resize(n);
  sc.spectrum.resize(n / 2 + 1);
  sc.eq_gain.resize(n / 2 + 1);
  sc.above_gain.resize(n / 2 + 1);
  // These gains depend on the bin's frequency alone, not on the fundamental, so they are worked
  // out once per channel. Exactly 1 marks a bin the frame loop can skip.
  for (std::size_t i = 0; i < sc.eq_gain.size(); ++i) {
    const float band = eq_band_gain_db(static_cast<float>(i) * bins.width, s.eq_db);
    sc.eq_gain[i] = band == 0.0f ? 1.0f : db_to_gain(band);
    const float above = s.above_db + band;
    sc.above_gain[i] = above == 0.0f ? 1.0f : db_to_gain(above);
  }
  // Assigned rather than resized, because the scratch is reused and sums from the previous channel
  // must not remain.
  sc.accumulator.assign(length, 0.0f);
  sc.caches.assign(cx.notes.size(), PhaseCache{});
}

void shape_channel(std::vector<float>& samples, const SoundContext& cx, RealFft& plan,
                   ChannelScratch& sc) {
  const Bins bins{cx.fft_size,
                  static_cast<float>(cx.sample_rate) / static_cast<float>(cx.fft_size)};
  // Needs the unshaped samples, and must finish before the loop because every frame reads the
  // channel means.
  const HarmonicFrames measured = measure_harmonic_frames(samples, cx);
  prepare_scratch(sc, cx, bins, samples.size());
  // Tail records are sized here so the frame loop never allocates: every
  // frame may hold its content and the most tail partials.
  sc.tails.resize(measured.frames.size());
  const std::size_t tail_capacity =
      cx.tail_on ? kSoundHarmonicCount + std::min(cx.config.tail_partials, kMaxTailPartials) : 0;
  for (PartialFrame& t : sc.tails) {
    // Drops the previous channel's amplitudes but keeps the memory.
    t.amplitudes.clear();
    t.amplitudes.reserve(tail_capacity);
  }
  const auto size = static_cast<std::int64_t>(bins.size);
  const auto length = static_cast<std::int64_t>(samples.size());
  for (std::size_t f = 0; f < measured.frames.size(); ++f) {
    const HarmonicFrame& frame = measured.frames[f];
    const std::int64_t s = frame.start;
    // A frame may begin before the channel or run past its end; samples outside count as silence.
    for (std::int64_t i = 0; i < size; ++i) {
      const std::int64_t at = s + i;
      sc.input[static_cast<std::size_t>(i)] =
          at >= 0 && at < length
              ? samples[static_cast<std::size_t>(at)] * sc.window[static_cast<std::size_t>(i)]
              : 0.0f;
    }
    real_fft_forward(plan, sc.input, sc.spectrum);
    PartialFrame& tail = sc.tails[f];
    tail.centre = s + size / 2;
    if (frame.harmonic_count > 0) {
      tail.f0 = frame.f0;
      shape_voiced_frame(frame, measured, cx, bins, sc, tail);
    } else {
      tail.f0 = kNaN;
      shape_unvoiced_frame(sc.spectrum, sc);
    }
    real_fft_inverse(plan, sc.spectrum, sc.output);
    // Limits the writes to the channel: a frame starting at -1024 begins at i = 1024, and one
    // starting at 8000 in a channel of 10000 samples stops at i = 2000.
    const std::int64_t from = std::max<std::int64_t>(0, -s);
    const std::int64_t to = std::min(size, length - s);
    for (std::int64_t i = from; i < to; ++i) {
      const auto u = static_cast<std::size_t>(i);
      // The window is applied a second time here, so overlapping frames sum to the squared window.
      // At a frame's centre that is 1 + 0.25 + 0 + 0.25 = 1.5, which the division removes.
      sc.accumulator[static_cast<std::size_t>(s + i)] += sc.output[u] * sc.window[u] / kOverlapGain;
    }
  }
  // Takes the records of all frames, a quarter window apart, so it runs after the loop and before
  // the samples are overwritten.
  synthesize_partial_tracks(sc.tails, sc.accumulator, static_cast<double>(cx.sample_rate),
                            static_cast<double>(size / 4));
  // A sample that came out non-finite keeps its input value.
  for (std::size_t j = 0; j < samples.size(); ++j)
    if (std::isfinite(sc.accumulator[j])) samples[j] = sc.accumulator[j];
}

}  // namespace

// Interpolates linearly between five curve points, which must ascend in their first value.
// Settings beyond the ends take the end point's factor; between (0, 0) and (100, 1) a setting of
// 25 gives 0.25.
float emphasis_factor(float emphasis_pct, const SoundConfig& config) {
  const auto& c = config.emphasis_curve;
  const float m = std::min(std::max(emphasis_pct, c[0].first), c[4].first);
  std::size_t o = 3;
  if (m <= c[1].first) {
    o = 0;
  } else if (m <= c[2].first) {
    o = 1;
  } else if (m <= c[3].first) {
    o = 2;
  }
  // The lower bound on the divisor prevents a division by zero when two neighbouring points share
  // a position.
  return c[o].second + (c[o + 1].second - c[o].second) * (m - c[o].first) /
                           std::max(c[o + 1].first - c[o].first, 1e-6f);
}

// With a median of 6000 and a crossover of 1200 cents, a pitch of 6300 gives 300 / 1200 + 0.5 =
// 0.75. A crossover of 0 at the median divides 0 by 0, and the NaN test turns that into 0.5.
float register_weight(float pitch_cents, float median_cents, float crossover_cents) {
  const float w = (pitch_cents - median_cents) / crossover_cents + 0.5f;
  return std::isnan(w) ? 0.5f : std::clamp(w, 0.0f, 1.0f);
}

std::uint64_t content_count(std::span<const float> levels, float range_db, float& peak_db) {
  peak_db = kNaN;
  // The negated comparison is true while the peak is still NaN, so the first real level is taken;
  // NaN levels are passed over.
  for (float l : levels)
    if (!std::isnan(l) && !(l <= peak_db)) peak_db = l;
  const float threshold = peak_db - range_db;
  // Searches from the top. Levels -10, -70, -30 and -90 with a range of 60 give a threshold of -70
  // and the count 3. Without any real level the threshold is NaN, no comparison holds and the
  // result is 0.
  for (std::size_t i = levels.size(); i-- > 0;)
    if (levels[i] >= threshold) return i + 1;
  return 0;
}

float harmonic_target_db(std::uint64_t k, const FrameState& state, const SoundContext& context) {
  const SoundEditorSettings& s = context.settings;
  const SoundConfig& cfg = context.config;
  const HarmonicFrame& frame = *state.frame;
  const std::span<const float> levels = frame.measured();
  const float own = levels[k - 1];
  // Outside a note the frame's own level stands in, so the magnitudes term below becomes 0.
  const float note = state.note_levels.empty() ? own : state.note_levels[k - 1];
  const float mean = state.mean_levels[k - 1];
  const auto kf = static_cast<float>(k);
  const float frequency = kf * frame.f0;
  const float wr = state.register_weight;
  const float bars =
      leaky_bar_db(entry(s.harmonics_db, k) + (1.0f - wr) * entry(s.lo_register_db, k) +
                       wr * entry(s.hi_register_db, k) + eq_band_gain_db(frequency, s.eq_db),
                   cfg.bar_leak);
  const float emphasis = emphasis_factor(s.emphasis_pct, cfg);
  float formant = 0.0f;
  // A shift of +1200 cents gives a ratio of 2, so harmonic 4 reads u = 4 / 2 - 1 = 1, the level of
  // harmonic 2. Positions between two harmonics are interpolated in dB.
  const float ratio =
      std::exp2((entry(s.formant_band_cents, k) + state.formant_shift_cents) / 1200.0f);
  if (k <= state.content_count && ratio != 1.0f) {
    const float u = std::clamp(kf / ratio - 1.0f, 0.0f, static_cast<float>(levels.size() - 1));
    // Converting NaN to an integer is undefined, so such a shift is left out.
    if (!std::isnan(u)) {
      const auto i = static_cast<std::size_t>(u);
      const std::size_t j = std::min(i + 1, levels.size() - 1);
      formant = levels[i] + (levels[j] - levels[i]) * (u - static_cast<float>(i)) - own;
    }
  }
  const HarmonicMacros& m = s.macros;
  // Acts only above 1000 Hz and grows by octave: at 4000 Hz, 50 % of 3 dB per octave gives 3 dB.
  const float brilliance = frequency > 1000.0f && m.brilliance_pct != 0.0f
                               ? m.brilliance_pct * cfg.brilliance_db_per_octave *
                                     std::log2(frequency / 1000.0f) / 100.0f
                               : 0.0f;
  const float odd_even = (k % 2 == 1 ? 1.0f : -1.0f) * cfg.odd_even_db * m.odd_even_pct / 100.0f;
  const float comb = k % 3 == 0 ? -m.comb_pct * cfg.odd_even_db / 100.0f : 0.0f;
  // At 100 % each harmonic loses 0.25 dB more than the one before; harmonic 5 loses 1 dB and
  // harmonic 1 nothing.
  const float contour = -m.contour_pct / 100.0f * 0.25f * (kf - 1.0f);
  // The tilt leaves harmonic 1 alone and counts octaves above it. Emphasis scales the note's
  // distance from the channel mean, and magnitudes at 100 % replaces the frame's own level with
  // the note's mean.
  return formant - state.tilt_db_per_octave * std::log2(kf) + (note - mean) * emphasis +
         (note - own) * s.magnitudes_pct / 100.0f + bars + odd_even + comb + contour + brilliance;
}

void apply_sound(AudioBuffer& audio, const DetectionData& analysis, std::span<const Note> notes,
                 const TimeMap& time_map, const SoundEditorSettings& settings,
                 const SoundConfig& config) {
  if (sound_is_neutral(settings)) return;
  if (sound_has_edits(settings)) {
    const SoundContext cx = prepare_sound_context(analysis, notes, time_map.points, settings,
                                                  config, audio.sample_rate);
    // A window that cannot be analysed (refused where the settings are read)
    // leaves the spectral stage out.
    if (sound_window_usable(cx.fft_size) && audio.sample_rate > 0) {
      if (auto plan = RealFft::create(cx.fft_size)) {
        ChannelScratch scratch;
        for (auto& channel : audio.channels) shape_channel(channel, cx, *plan, scratch);
      }
    }
  }
  // Runs even when the spectral stage was skipped or its plan could not be created.
  apply_sound_levels(audio, notes, time_map.points, settings, config);
}

}  // namespace nv::render::shaping
