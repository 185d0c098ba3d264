/*
 * Supplies the default settings records and tests whether rhythm and beat feature settings can run
 * at all. The rhythm test checks single values first, then derives the tempo count, the state
 * count and the memory sizes from them, so later steps can rely on the limits tested before. The
 * answer is the first problem found, as text, or none. The functions work on their arguments alone
 * and share no state.
 */
#include "analysis/tempo/tempo_config.hpp"

#include <cmath>

#include "math/fft.hpp"

namespace nv {

BeatLevelConfig default_beat_level_config() {
  return BeatLevelConfig{};
}

TempoConfig default_tempo_config() {
  return TempoConfig{};
}

// The grid is even in the logarithm of the tempo. With the defaults ln(200 / 40) / 0.025 is 64.4,
// rounded up to 65 steps, which gives 66 tempos; equal bounds give 0 steps and one tempo.
std::uint64_t rhythm_tempo_count(const RhythmConfig& c) {
  const double steps = std::ceil(std::log(c.max_bpm / c.min_bpm) / c.tempo_step);
  if (!(steps >= 0.0)) return 0;  // negative or not a number
  // Casting a double past the 64-bit range is undefined, so huge and infinite step counts stop at
  // 2^50, which still fails the limit of 100000 tempos.
  if (steps >= 1e15) return std::uint64_t{1} << 50;
  return static_cast<std::uint64_t>(steps) + 1;
}

std::optional<std::string> rhythm_config_problem(const RhythmConfig& c) {
  if (c.accent_classes == 0) return "invalid value: accent_classes 0, expected at least 1 class";
  if (c.phase_bins == 0) return "invalid value: phase_bins 0, expected at least 1 bin";
  if (c.phase_bins > 65536)
    return "invalid value: phase_bins " + std::to_string(c.phase_bins) +
           ", expected at most 65536 (a best phase is kept in 16 bits)";
  if (c.grid_denominator == 0)
    return "invalid value: grid_denominator 0, expected at least 1 step per beat";
  if (c.phase_moves > 63)
    return "invalid value: phase_moves " + std::to_string(c.phase_moves) +
           ", expected at most 63 (a phase move is kept in 7 bits)";
  // Written as a negated comparison so that NaN, for which every ordering test is false, is
  // refused as well.
  if (!(c.tempo_step > 0.0)) return "invalid value: tempo_step, expected a positive step";
  if (!(c.min_bpm > 0.0) || !(c.max_bpm > 0.0))
    return "invalid value: min_bpm and max_bpm must be positive";
  if (!(c.accent_ioi_min_seconds <= c.accent_ioi_max_seconds))
    return "invalid value: accent_ioi_min_seconds above accent_ioi_max_seconds";
  if (!(c.accent_clip >= 0.0)) return "invalid value: accent_clip below 0";
  const std::uint64_t tempos = rhythm_tempo_count(c);
  if (tempos > 100000)
    return "invalid value: the tempo grid has " + std::to_string(tempos) +
           " tempos, expected at most 100000 (raise tempo_step or narrow min_bpm to max_bpm)";
  // Cannot wrap, thanks to the limits tested above: 100000 tempos times 65536 bins is about 6.6e9,
  // which fits 64 bits but can still pass 2^32.
  const std::uint64_t states = tempos * c.phase_bins;
  if (states >= (std::uint64_t{1} << 32))
    return "invalid value: " + std::to_string(states) +
           " search states, expected fewer than 2^32 (tempos times phase_bins)";
  // The likelihood table (a double per state and accent class) and the two
  // pass work tables (about 64 bytes per state).
  const long double tables = static_cast<long double>(states) *
                             (8.0L * static_cast<long double>(c.accent_classes) + 64.0L);
  if (tables > static_cast<long double>(kRhythmTraceBudgetBytes))
    return "invalid value: the search tables need " +
           std::to_string(static_cast<unsigned long long>(tables / (1 << 20))) +
           " MiB, expected at most " + std::to_string(kRhythmTraceBudgetBytes >> 20) +
           " MiB (fewer tempos, phase_bins or accent_classes)";
  const std::uint64_t block = c.block_events == 0 ? 1 : c.block_events;
  const std::uint64_t group = c.backtrack_group_blocks == 0 ? 1 : c.backtrack_group_blocks;
  // Two bytes per state and event, plus the best phase per tempo and event.
  const long double trace = static_cast<long double>(block) * group *
                            (2.0L * static_cast<long double>(states) + 2.0L * tempos);
  // With the defaults there are 66 * 48 = 3168 states, so 256 * 4 events at 2 * 3168 + 2 * 66
  // bytes take 6623232 bytes.
  if (trace > static_cast<long double>(kRhythmTraceBudgetBytes))
    return "invalid value: block_events times backtrack_group_blocks needs " +
           std::to_string(static_cast<unsigned long long>(trace / (1 << 20))) +
           " MiB of trace-back memory, expected at most " +
           std::to_string(kRhythmTraceBudgetBytes >> 20) + " MiB";
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6000 & 5999 is
  // not. 0 and 1 pass.
  if (c.mix_tracker_frame > 1 && (c.mix_tracker_frame & (c.mix_tracker_frame - 1)) != 0)
    return "invalid value: mix_tracker_frame " + std::to_string(c.mix_tracker_frame) +
           ", expected a power of two";
  return std::nullopt;
}

std::optional<std::string> beat_feature_config_problem(const BeatFeatureConfig& c) {
  // Infinity would pass the comparison with 0, hence the second test; NaN already fails the first.
  if (!(c.hop_seconds > 0.0) || !std::isfinite(c.hop_seconds))
    return "invalid value: hop_seconds, expected a positive number of seconds";
  if (!(c.window_seconds > 0.0) || !std::isfinite(c.window_seconds))
    return "invalid value: window_seconds, expected a positive number of seconds";
  if (c.bands > 4096) return "invalid value: bands, expected at most 4096";
  return std::nullopt;
}

}  // namespace nv
