#pragma once
// The tempo map: converts quarter-note beats (counted from beat 0) to sample
// positions and back, gives the tempo at any point, and is built from
// detected beats, from a host's tempo changes or from a constant tempo. Edits
// are in "model/tempo_edit.hpp".
//
// All functions are pure computations on one map value: no locks, no shared
// state; the owner of the map (normally the project state) serializes
// changes, and readers on other threads work on copies.
//
// Segment i runs from point i to point i + 1. A value is looked up in the
// segment that starts at the last point whose column value is not greater than
// it: values before the first point use the first segment, values at or past
// the last point the last one (linear extrapolation at both ends).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace nv {

struct FileTempo;  // "model/file_tempo.hpp"

struct TempoPoint {
  double beat = 0.0;    // quarter notes from beat 0 (any value while the map is free)
  double sample = 0.0;  // position in samples at the map's own rate

  friend bool operator==(const TempoPoint&, const TempoPoint&) = default;
};

// Who made the map. `default_` stands for the name "default".
enum class TempoOrigin : std::uint8_t { default_ = 0, detected = 1, user = 2, host = 3 };

inline constexpr std::array<std::string_view, 4> tempo_origin_names{"default", "detected", "user",
                                                                    "host"};

std::string_view tempo_origin_name(TempoOrigin origin);
// Exact match of one of the four names.
std::optional<TempoOrigin> tempo_origin_from_name(std::string_view name);

struct TempoMap {
  std::uint32_t sample_rate = 48000;  // the rate at which `sample` values count
  // At least one point, ascending in beat (and, when well formed, in sample).
  std::vector<TempoPoint> points{TempoPoint{}};
  double bpm = 120.0;  // tempo of a one-point map; fallback of segments without a positive span
  bool free = false;   // beat numbers need not be whole or consecutive; no conversion looks at it
  std::optional<TempoOrigin> origin;

  friend bool operator==(const TempoMap&, const TempoMap&) = default;
};

// Tempo changes heard from a host: (sample position, bpm).
using TempoChange = std::pair<double, double>;

// The most whole beats a beat range may hold where one is walked beat by beat
// (per-beat tempi, whole-beat points of the edits): about 17 hours at 999 bpm.
inline constexpr std::int64_t tempo_max_whole_beats = std::int64_t{1} << 20;

// --- conversions and queries ---------------------------------------------------

double tempo_map_beat_to_sample(const TempoMap& map, double beat);
double tempo_map_sample_to_beat(const TempoMap& map, double sample);
// The tempo of the segment holding `sample`; `bpm` for a map of fewer than two points.
double tempo_map_bpm_at_sample(const TempoMap& map, double sample);
// The median of the segment tempi (the upper middle one for an even count).
double tempo_map_median_bpm(const TempoMap& map);
// One tempo per whole beat k from floor(from) up to but not including ceil(to),
// measured at beat k + 0.5; a NaN bound counts as beat 0. Fails for an
// infinite bound or a range of more than `tempo_max_whole_beats` beats.
std::expected<std::vector<double>, Error> tempo_map_bpms_per_beat(const TempoMap& map, double from,
                                                                  double to);
// The stored origin, else "default" for the pristine map (one point at beat 0,
// sample 0, exactly 120 bpm, not free) and "user" for every other one.
TempoOrigin tempo_map_origin(const TempoMap& map);
// A copy with `offset` added to every point's sample.
TempoMap tempo_map_offset_samples(const TempoMap& map, double offset);

// Segment helpers shared with the edits. Both searches need at least two points
// and answer 0 otherwise.
std::size_t tempo_map_segment_at_beat(const TempoMap& map, double beat);
std::size_t tempo_map_segment_at_sample(const TempoMap& map, double sample);
// (beat span) x 60 x rate / (sample span), or `bpm` when the sample span is not positive.
double tempo_map_segment_bpm(const TempoMap& map, std::size_t segment);

// --- constructors ----------------------------------------------------------------

// One point (beat 0, sample 0) at `bpm`.
TempoMap tempo_map_constant(double bpm, std::uint32_t sample_rate);
// Point i at (first_beat + i, positions[i]); bpm from the first and last
// position. Fewer than two positions give the default map at 120 bpm. Fails
// when the positions do not ascend strictly (the map would hold no finite tempo)
// or the first beat is not finite.
std::expected<TempoMap, Error> tempo_map_from_beats(std::span<const std::int64_t> positions,
                                                    std::uint32_t sample_rate, double first_beat);
// The map of a host's tempo changes: changes without a positive finite tempo
// or a finite position are ignored, runs of one tempo collapse to their first
// change, the first tempo counts from sample 0 and a final point lies one beat
// after the last change.
TempoMap tempo_map_from_tempo_changes(std::span<const TempoChange> changes,
                                      std::uint32_t sample_rate);

// --- file tempo (needs "model/file_tempo.hpp" at the call) -------------------------

// (start beat, end beat) of the region holding `sample`: the last region
// starting at or before it, else region 0. Region 0 starts at the most
// negative double, the last one ends at the largest.
std::pair<double, double> file_tempo_region_beats(const FileTempo& file_tempo, double sample);
// The map with one region {start 0, subdivision 1}, no free ranges, unconfirmed.
FileTempo file_tempo_from_map(TempoMap map);

}  // namespace nv
