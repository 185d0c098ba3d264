#pragma once
// What one call of the sound shaping (or the sound analysis) shares between
// its channels: the window length, the median note pitch, whether the noise
// floor and the tail partials are switched on, and the inputs it reads.
//
// Thread safety: a plain value that borrows its inputs; they must outlive it.

#include <cstdint>
#include <span>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/document/sound_settings.hpp"
#include "render/common/render_config.hpp"
#include "render/common/time_map.hpp"

namespace nv::render::shaping {

// The pitch the register blend and the frames outside notes use when no note
// has a finite pitch (C5 above MIDI note 0, in cents).
inline constexpr float kDefaultMedianPitchCents = 6000.0f;

struct SoundContext {
  bool floor_on = false;
  float floor_offset_db = 0.0f;
  bool tail_on = false;
  TailProfile tail_profile;
  const DetectionData& analysis;
  std::span<const Note> notes;
  std::span<const TimeMapPoint> time_map;
  const SoundEditorSettings& settings;
  const SoundConfig& config;
  std::uint64_t fft_size = 1;
  std::uint32_t sample_rate = 0;
  float median_pitch_cents = kDefaultMedianPitchCents;
};

// The smallest power of two not below sample_rate x window_seconds (cut to a
// whole number; negative and NaN products count as 0), 1 below 2; saturates
// at 2^62 for absurd windows.
std::uint64_t sound_fft_size(std::uint32_t sample_rate, double window_seconds);

// Whether a window of `fft_size` samples can be analysed: a hop of a quarter
// window of at least one sample, and no larger than the largest transform.
bool sound_window_usable(std::uint64_t fft_size);

// The note's edited pitch: its centre plus its pitch offset, in cents.
float note_edited_pitch(const Note& note);
// The note's start point when it has one, else the start of its span.
std::int64_t note_origin(const Note& note);

SoundContext prepare_sound_context(const DetectionData& analysis, std::span<const Note> notes,
                                   std::span<const TimeMapPoint> time_map,
                                   const SoundEditorSettings& settings, const SoundConfig& config,
                                   std::uint32_t sample_rate);

}  // namespace nv::render::shaping
