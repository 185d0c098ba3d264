/*
 * Measures the first channel once with neutral settings, then averages the same frames several
 * ways. Frames inside notes with at least one measured harmonic form the overall set, and those of
 * selected notes form a subset of it. average_pairs does the averaging for both, with
 * harmonic_pairs or band_pairs choosing which index each level counts towards. The offsets are
 * then the difference between the two averages.
 */
#include "render/shaping/sound_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/document/sound_settings.hpp"
#include "render/shaping/sound_context.hpp"

namespace nv::render::shaping {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Selected minus all, 0 where either value is not finite.
std::vector<float> offsets(const std::vector<float>& selected, const std::vector<float>& all) {
  // Both vectors must have the same length; the analysis passes the same length to both averages.
  std::vector<float> out(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const float d = selected[i] - all[i];
    out[i] = std::isfinite(selected[i]) && std::isfinite(all[i]) ? d : 0.0f;
  }
  return out;
}

}  // namespace

void harmonic_pairs(const HarmonicFrame& frame, std::vector<LevelPair>& out) {
  out.clear();
  for (std::uint64_t i = 0; i < frame.harmonic_count; ++i) out.emplace_back(i, frame.levels[i]);
}

void band_pairs(const HarmonicFrame& frame, std::vector<LevelPair>& out) {
  out.clear();
  for (std::uint64_t i = 0; i < frame.harmonic_count; ++i) {
    // With f0 = 90 Hz the fundamental falls in band -1 and is dropped, while harmonic 2 at 180 Hz
    // counts in band 11. High harmonics lie closer than a semitone, so several may share a band.
    const std::int64_t b = semitone_band(static_cast<double>(i + 1) * frame.f0);
    if (b >= 0 && b < static_cast<std::int64_t>(kSoundEqBandCount))
      out.emplace_back(static_cast<std::uint64_t>(b), frame.levels[i]);
  }
}

std::vector<float> average_pairs(std::span<const HarmonicFrame* const> frames,
                                 const PairFunction& pairs, std::size_t length) {
  // Averages the dB values themselves, not power: -20 and -40 give -30.
  std::vector<double> sum(length, 0.0);
  std::vector<std::uint64_t> count(length, 0);
  std::vector<LevelPair> scratch;
  scratch.reserve(kSoundHarmonicCount);
  for (const HarmonicFrame* f : frames) {
    // The scratch vector is not cleared here, so a pair function must empty it first, or earlier
    // frames would be counted again.
    pairs(*f, scratch);
    for (const auto& [index, value] : scratch) {
      if (index >= length) continue;
      sum[index] += value;
      ++count[index];
    }
  }
  std::vector<float> out(length, kNaN);
  for (std::size_t i = 0; i < length; ++i)
    if (count[i] > 0) out[i] = static_cast<float>(sum[i] / static_cast<double>(count[i]));
  return out;
}

SoundAnalysis analyze_sound(const AudioBuffer& audio, const DetectionData& analysis,
                            std::span<const Note> notes, std::span<const std::uint64_t> selection,
                            const SoundConfig& config) {
  // Kept as a named local because the context holds a reference to it; a temporary would be gone
  // before the measurement.
  const SoundEditorSettings neutral = sound_editor_settings_default();
  const SoundContext cx =
      prepare_sound_context(analysis, notes, {}, neutral, config, audio.sample_rate);
  const std::span<const float> channel =
      audio.channels.empty() ? std::span<const float>{} : std::span<const float>{audio.channels[0]};
  const HarmonicFrames measured = measure_harmonic_frames(channel, cx);
  // These point into measured.frames, which must not be changed while they are in use.
  std::vector<const HarmonicFrame*> voiced;
  std::vector<const HarmonicFrame*> selected;
  for (const HarmonicFrame& f : measured.frames) {
    if (!f.in_note || f.harmonic_count == 0) continue;
    voiced.push_back(&f);
    // Tests membership only, so a note index listed twice in the selection does not weigh double.
    if (std::find(selection.begin(), selection.end(), f.note_index) != selection.end())
      selected.push_back(&f);
  }
  SoundAnalysis out;
  out.harmonic_levels = average_pairs(voiced, harmonic_pairs, kSoundHarmonicCount);
  out.band_levels = average_pairs(voiced, band_pairs, kSoundEqBandCount);
  // Without a selected frame the offsets stay empty, which a caller can tell apart from a
  // selection that matches the average and gives zeros.
  if (!selected.empty()) {
    out.selected_harmonic_offsets =
        offsets(average_pairs(selected, harmonic_pairs, kSoundHarmonicCount), out.harmonic_levels);
    out.selected_band_offsets =
        offsets(average_pairs(selected, band_pairs, kSoundEqBandCount), out.band_levels);
  }
  return out;
}

}  // namespace nv::render::shaping
