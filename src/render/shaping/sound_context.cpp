/*
 * Works out once, before any channel is processed, the window length, the median pitch and which
 * additions are on. prepare_sound_context fills in the switches by comparing the settings with
 * zero, and the small helpers decide what counts as an edit. The result refers to the caller's
 * settings, config and analysis instead of owning them.
 */
#include "render/shaping/sound_context.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "math/fft.hpp"

namespace nv::render::shaping {

namespace {

// Non-zero in the sense of the edit tests: anything but an exact 0, NaN included.
bool nonzero(float v) {
  return !(v == 0.0f);
}

bool any_nonzero(std::span<const float> values) {
  return std::any_of(values.begin(), values.end(), nonzero);
}

float median_pitch(std::span<const Note> notes) {
  std::vector<float> pitches;
  pitches.reserve(notes.size());
  for (const Note& n : notes) {
    // Pitches that are not finite are left out, as a NaN would break the ordering nth_element
    // relies on.
    const float p = note_edited_pitch(n);
    if (std::isfinite(p)) pitches.push_back(p);
  }
  if (pitches.empty()) return kDefaultMedianPitchCents;
  // The upper middle value for an even count.
  const auto mid = pitches.begin() + static_cast<std::ptrdiff_t>(pitches.size() / 2);
  // A partial sort is enough, since just the middle element is read: of 5000, 6000, 6400 and 7000
  // it gives 6400.
  std::nth_element(pitches.begin(), mid, pitches.end());
  return *mid;
}

// The settings with the equaliser and the dynamics left out: what decides
// whether the floor and the tails answer to harmonic edits.
bool harmonic_edits_without_eq(const SoundEditorSettings& settings) {
  // Edits a copy, so the equaliser and dynamics values are blanked for this test alone.
  SoundEditorSettings e = settings;
  std::fill(e.eq_db.begin(), e.eq_db.end(), 0.0f);
  e.eq_below_db = 0.0f;
  e.dynamics_pct = 0.0f;
  return sound_has_edits(e);
}

}  // namespace

std::uint64_t sound_fft_size(std::uint32_t sample_rate, double window_seconds) {
  const double x = static_cast<double>(sample_rate) * window_seconds;
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 62;
  if (!(x >= 2.0)) return 1;  // NaN, negative, 0 and 1
  // Saturating here keeps the cast below in range and stops the doubling loop from shifting its
  // only bit out, after which it would never end.
  if (x >= static_cast<double>(kLargest)) return kLargest;
  // 48000 Hz and 0.04 s give 1920 and so a size of 2048; a product of 2048.9 is cut to 2048 and
  // stays at that size.
  const auto n = static_cast<std::uint64_t>(x);
  std::uint64_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

bool sound_window_usable(std::uint64_t fft_size) {
  return fft_size >= 4 && fft_size <= kMaxFftSize;
}

float note_edited_pitch(const Note& note) {
  return note.analysed.centre_cents + note.edits.pitch_offset_cents;
}

std::int64_t note_origin(const Note& note) {
  return note.analysed.start_point.value_or(note.span.start);
}

SoundContext prepare_sound_context(const DetectionData& analysis, std::span<const Note> notes,
                                   std::span<const TimeMapPoint> time_map,
                                   const SoundEditorSettings& settings, const SoundConfig& config,
                                   std::uint32_t sample_rate) {
  SoundContext cx{.floor_on = false,
                  .floor_offset_db = 0.0f,
                  .tail_on = false,
                  .tail_profile = {},
                  .analysis = analysis,
                  .notes = notes,
                  .time_map = time_map,
                  .settings = settings,
                  .config = config,
                  .fft_size = sound_fft_size(sample_rate, config.window_seconds),
                  .sample_rate = sample_rate,
                  .median_pitch_cents = median_pitch(notes)};
  const bool formant_edits =
      nonzero(settings.formant_cents) || any_nonzero(settings.formant_band_cents);
  // Computed only when the floor or the tail could use it; with both disabled it is false whatever
  // the settings say.
  const bool harmonic_edits =
      (config.floor_enabled || config.tail_enabled) && harmonic_edits_without_eq(settings);
  // Harmonic edits take precedence over equaliser edits, so the equaliser's offset applies only
  // when nothing else asks for a floor. The offset is added to the frame's peak level, so -60 puts
  // the floor 60 dB below the peak at the reference frequency.
  if (config.floor_enabled) {
    if (harmonic_edits) {
      cx.floor_on = true;
      cx.floor_offset_db =
          config.floor_db_below_peak + (formant_edits ? config.floor_formant_extra_db : 0.0f);
    } else if (nonzero(settings.eq_below_db) || any_nonzero(settings.eq_db)) {
      cx.floor_on = true;
      cx.floor_offset_db = config.floor_eq_db_below_peak;
    }
  }
  // A magnitude or phase edit turns the tail on even alongside formant edits. Otherwise a formant
  // edit keeps it off, and the other harmonic edits select their own profile.
  if (config.tail_enabled) {
    if (nonzero(settings.magnitudes_pct) || nonzero(settings.phases_pct)) {
      cx.tail_on = true;
      cx.tail_profile = config.tail_magnitudes_phases;
    } else if (!formant_edits && harmonic_edits) {
      cx.tail_on = true;
      cx.tail_profile = config.tail_harmonic_edit;
    }
  }
  return cx;
}

}  // namespace nv::render::shaping
