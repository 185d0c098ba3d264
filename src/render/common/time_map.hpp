#pragma once
// The time map of one render: where each source sample ends up in the output.
//
// It is built once per render from the notes' time edits (start and end
// deltas, handles, attack speed), their pitch shifts (the start of a shifted
// note keeps the duration resampling would give it) and the measured attack
// times, and every engine and pass looks positions up in it in either
// direction. The map is a strictly increasing piecewise-linear function with
// slope 1 beyond its ends; the empty map is the identity.
//
// Thread safety: plain values and pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/music/sample_span.hpp"
#include "render/common/render_config.hpp"

namespace nv::render {

struct TimeMapPoint {
  double source = 0.0;  // source sample position
  double output = 0.0;  // output sample position
  friend bool operator==(const TimeMapPoint&, const TimeMapPoint&) = default;
};

// Points strictly increasing in both coordinates; empty for the identity.
struct TimeMap {
  std::vector<TimeMapPoint> points;
  friend bool operator==(const TimeMap&, const TimeMap&) = default;
};

enum class TimeMapDirection : std::uint8_t { source_to_output = 0, output_to_source = 1 };

// Notes with an end before their start take no part. `analysis` (optional)
// gives the measured attack times.
TimeMap build_time_map(std::span<const Note> notes, std::uint32_t sample_rate,
                       const TimeMapConfig& config, const DetectionData* analysis);

// Linear between the bracketing points (found by bisection); slope 1 beyond
// the ends; x itself for an empty map. Real-time safe.
double time_map_lookup(std::span<const TimeMapPoint> points, double x, TimeMapDirection direction);
double time_map_source_to_output(const TimeMap& map, double x);

// The source stretches where the map differs from the identity, sorted and merged.
std::vector<SampleSpan> time_map_warped_spans(const TimeMap& map);

// The stretch after a note's start that the renderer keeps unwarped.
SampleSpan note_protected_start_span(const Note& note, std::uint32_t sample_rate,
                                     const TimeMapConfig& config);

// Seconds from the note's start point to the first frame within
// `attack_peak_db` of the note's peak level; none when no frame qualifies.
std::optional<double> note_attack_time(const Note& note, const DetectionData& analysis,
                                       const TimeMapConfig& config);

// The pitch shift of a note in cents (offset, plus the forced pitch's
// distance from the centre), and the attack-speed factor (below 1 faster).
double note_shift_cents(const Note& note);
double note_attack_factor(const Note& note);

}  // namespace nv::render
