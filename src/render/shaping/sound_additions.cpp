/*
 * Works on a FrameShape the caller has filled: three of the four steps write into its spectrum in
 * place, while tail_amplitudes only reads the shape and answers through a vector. Created
 * harmonics and the noise floor are added to what the bins already hold, whereas align_phases
 * rotates whatever is there when it runs, so its place in the call order changes the result.
 * PhaseCache is the state carried between frames, and its offsets come from the first frame it
 * sees. Several range tests are negated comparisons, so that a NaN fails them.
 */
#include "render/shaping/sound_additions.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "model/document/sound_settings.hpp"

namespace nv::render::shaping {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Nearest integer, halves away from zero, as an index; none when it is
// negative, NaN or beyond `limit`.
bool bin_index(double x, std::uint64_t limit, std::uint64_t& out) {
  // A value just under zero still counts as bin 0: -0.4 rounds to -0.0, which passes the test. The
  // limit itself is accepted, so callers pass the last index they can handle, not a size.
  const double r = std::round(x);
  if (!(r >= 0.0) || r > static_cast<double>(limit)) return false;
  out = static_cast<std::uint64_t>(r);
  return true;
}

void add_polar(Complex& bin, float amplitude, float phase) {
  bin += Complex(amplitude * std::cos(phase), amplitude * std::sin(phase));
}

// The measured level at fractional index u, between floor(u) and the next
// entry, the next one capped at `last`.
float level_at(std::span<const float> levels, double u, std::size_t last) {
  // The caller keeps u within 0 .. last; at u = last both indices are equal and the fraction is 0,
  // so nothing past the content is read.
  const auto i = static_cast<std::size_t>(u);
  const std::size_t j = std::min(i + 1, last);
  const auto frac = static_cast<float>(u - static_cast<double>(i));
  return levels[i] + (levels[j] - levels[i]) * frac;
}

float wrap_phase(float d) {
  // Lands in -pi .. pi, the shortest way round: 4.0 becomes about -2.28.
  return d - kTwoPi * std::floor((d + std::numbers::pi_v<float>) / kTwoPi);
}

}  // namespace

float random_phase(std::int64_t start, std::uint64_t key) {
  // Unsigned arithmetic wraps, so the negative starts of the first frames hash as well as any
  // other.
  std::uint64_t v =
      (static_cast<std::uint64_t>(start) * 0x9E3779B97F4A7C15ull) ^ (key * 0xC2B2AE3D27D4EB4Full);
  v = (v ^ (v >> 29)) * 0xBF58476D1CE4E5B9ull;
  // Keeps 24 bits, which a float holds exactly, before scaling by 2^-24 to a fraction of a turn.
  const auto r = static_cast<float>(((v >> 32) ^ v) & 0xFFFFFFull);
  return r * (1.0f / 16777216.0f) * kTwoPi;
}

float created_formant_ratio(const SoundContext& context) {
  const SoundEditorSettings& s = context.settings;
  // The envelope level is a percentage of formant_env_max_cents. With the envelope off, 1200 cents
  // give a ratio of 2.
  const float env = s.formant_env.enabled
                        ? sound_tail_gain(s.formant_env, 0.0f, context.config.env_rise_shape)
                        : 0.0f;
  return std::exp2((s.formant_cents + env / 100.0f * context.config.formant_env_max_cents) /
                   1200.0f);
}

void add_created_harmonics(FrameShape& shape, const SoundContext& context) {
  const std::uint64_t c = shape.content_count;
  const float rho = created_formant_ratio(context);
  if (c < 1 || !(rho > 1.0f) || !std::isfinite(rho)) return;
  const HarmonicFrame& frame = *shape.frame;
  const double f0 = frame.f0;
  const double rate = context.sample_rate;
  // Stops 12 harmonics above the shifted content, at half the sample rate or at the fixed cap,
  // whichever comes first. With C = 10 and a ratio of 1.5 this is 15 + 12 = 27, so harmonics 11 to
  // 27 are made if the rate allows.
  const double top =
      std::min({std::floor(static_cast<double>(c) * rho) + 12.0, std::floor(0.5 * rate / f0),
                static_cast<double>(kMaxCreatedHarmonic)});
  if (!(top >= static_cast<double>(c + 1))) return;
  const std::uint64_t half = shape.spectrum.size() - 1;
  const std::span<const float> levels = frame.measured();
  const double content_top = static_cast<double>(c) * rho;
  for (std::uint64_t k = c + 1; k <= static_cast<std::uint64_t>(top); ++k) {
    // Harmonic k takes its level from where it lay before the shift: at a ratio of 1.5, k = 12
    // gives u = 7, the entry of harmonic 8. Beyond the shifted content u stays at the last content
    // harmonic and the per-harmonic tail slope takes over.
    const double u =
        std::clamp(static_cast<double>(k) / rho - 1.0, 0.0, static_cast<double>(c - 1));
    const float lambda = level_at(levels, u, c - 1) + shape.normalisation_db +
                         context.config.formant_created_offset_db +
                         static_cast<float>(std::max(static_cast<double>(k) - content_top, 0.0)) *
                             context.config.formant_tail_db_per_harmonic;
    const float a = std::pow(10.0f, lambda / 20.0f);
    if (!std::isfinite(a)) continue;
    std::uint64_t b = 0;
    // A centre one past the last bin is let through, because its lower neighbour is still inside
    // the spectrum.
    if (!bin_index(static_cast<double>(k) * f0 / shape.bin_width, half + 1, b)) continue;
    // The key depends on the bin alone, so neighbouring harmonics that share a bin add with the
    // same phase and cannot cancel. The side bins get half the amplitude, the shape a Hann window
    // gives a sinusoid centred on a bin.
    const std::uint64_t key = b + kCreatedPhaseKey;
    if (b >= 1 && b - 1 <= half)
      add_polar(shape.spectrum[b - 1], a / 2.0f, random_phase(shape.start, key - 1));
    if (b <= half) add_polar(shape.spectrum[b], a, random_phase(shape.start, key));
    if (b + 1 <= half)
      add_polar(shape.spectrum[b + 1], a / 2.0f, random_phase(shape.start, key + 1));
  }
}

void tail_amplitudes(const FrameShape& shape, const SoundContext& context,
                     std::vector<float>& out) {
  // Cleared before any exit, so an early return leaves the vector empty rather than holding the
  // previous frame's tail.
  out.clear();
  const HarmonicFrame& frame = *shape.frame;
  const std::uint64_t c = shape.content_count;
  const std::uint64_t k = frame.harmonic_count;
  // Partials stop at 0.45 of the sample rate, short of the Nyquist limit. At 48000 Hz and f0 = 250
  // Hz that is 86 harmonics; with C = 40 there is room for 46, which tail_partials may cut
  // further.
  const double possible = std::floor(0.45 * context.sample_rate / frame.f0);
  if (c < 3 || c >= k || !(static_cast<double>(c) < possible)) return;
  float l0 = 0.0f;
  // The tail hangs from the mean shaped level of the last three content harmonics, which is why C
  // must be at least 3.
  for (std::uint64_t h = c - 2; h <= c; ++h) l0 += frame.levels[h - 1] + shape.targets[h - 1];
  l0 /= 3.0f;
  const std::uint64_t m = static_cast<std::uint64_t>(std::min(
      {possible - static_cast<double>(c), static_cast<double>(context.config.tail_partials),
       static_cast<double>(kMaxTailPartials)}));
  const TailProfile& profile = context.tail_profile;
  const float to_amplitude = 4.0f / static_cast<float>(context.fft_size);
  out.assign(c + m, 0.0f);
  for (std::uint64_t j = 0; j < m; ++j) {
    // The profile lists the first four partials; later ones continue from the fourth, so j = 5
    // reads start_db[3] plus two slopes.
    const float d =
        j < 4 ? profile.start_db[j]
              : profile.start_db[3] + static_cast<float>(j - 3) * profile.slope_db_per_partial;
    const float a =
        std::pow(10.0f, (context.config.tail_level_offset_db + l0 + d) / 20.0f) * to_amplitude;
    out[c + j] = std::isfinite(a) ? a : 0.0f;
  }
}

void add_noise_floor(FrameShape& shape, const SoundContext& context) {
  const HarmonicFrame& frame = *shape.frame;
  const std::uint64_t half = shape.spectrum.size() - 1;
  // Starts half a harmonic above the content, leaving the last content harmonic's own bins alone.
  // Bin 0 is excluded below, since its logarithm would be minus infinity.
  const double first =
      std::ceil((static_cast<double>(shape.content_count) + 0.5) * frame.f0 / shape.bin_width);
  if (!(first <= static_cast<double>(half))) return;
  const std::uint64_t b0 =
      std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(first, 0.0)), 1);
  const SoundConfig& cfg = context.config;
  const float base = shape.peak_db + context.floor_offset_db;
  for (std::uint64_t b = b0; b <= half; ++b) {
    // The level equals base at floor_ref_hz and changes by one slope per octave, so twice that
    // frequency reads base plus one slope.
    const float lambda =
        base + std::log2(static_cast<float>(b) * shape.bin_width / cfg.floor_ref_hz) *
                   cfg.floor_slope_db_per_octave;
    const float a = std::pow(10.0f, lambda / 20.0f);
    if (std::isfinite(a)) add_polar(shape.spectrum[b], a, random_phase(shape.start, b));
  }
}

void align_phases(FrameShape& shape, PhaseCache& cache, const SoundContext& context) {
  const HarmonicFrame& frame = *shape.frame;
  const std::uint64_t half = shape.spectrum.size() - 1;
  const double step = frame.f0 / shape.bin_width;  // bins per harmonic
  if (!cache.filled) {
    // Marked filled before the fundamental is checked: if its bin is unusable, the count stays 0
    // and the note's later frames are not rotated either.
    cache.filled = true;
    cache.count = 0;
    std::uint64_t b1 = 0;
    if (bin_index(step, half, b1) && b1 != 0) {
      const float share = context.settings.phases_pct / 100.0f;
      const float phi1 = std::arg(shape.spectrum[b1]);
      cache.count = frame.harmonic_count;
      // All offsets are taken before any bin is rotated. With phi1 = 1, k = 3 and a measured phase
      // of 2, the difference is 1, and a share of 50 % stores 0.5. Wrapping comes before the
      // share, so a partial pull takes the shorter way.
      for (std::uint64_t k = 1; k <= cache.count; ++k) {
        std::uint64_t bk = 0;
        float offset = 0.0f;
        if (k > 1 && bin_index(static_cast<double>(k) * step, half, bk))
          offset = wrap_phase(static_cast<float>(k) * phi1 - std::arg(shape.spectrum[bk])) * share;
        cache.offsets[k - 1] = std::isfinite(offset) ? offset : 0.0f;
      }
    }
  }
  // Each harmonic turns the bins up to half a spacing either side as one block. With a step of 8
  // the reach is 4: harmonic 2 at bin 16 covers 12 to 19 and harmonic 3 covers 20 to 27, so no bin
  // turns twice.
  const auto reach = static_cast<std::uint64_t>(std::max(std::floor(0.5 * step), 1.0));
  for (std::uint64_t k = 2; k <= cache.count; ++k) {
    std::uint64_t bk = 0;
    // Bins only rise with k, so the first one out of range ends the loop.
    if (!bin_index(static_cast<double>(k) * step, half, bk)) break;
    const float offset = cache.offsets[k - 1];
    const float cs = std::cos(offset);
    const float sn = std::sin(offset);
    const std::uint64_t lo = bk > reach ? bk - reach : 0;
    const std::uint64_t hi = std::min(bk + reach, half + 1);
    for (std::uint64_t j = lo; j < hi; ++j) {
      const Complex v = shape.spectrum[j];
      shape.spectrum[j] = Complex(v.real() * cs - v.imag() * sn, v.imag() * cs + v.real() * sn);
    }
  }
}

}  // namespace nv::render::shaping
