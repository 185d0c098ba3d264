#pragma once
// Edits of a tempo map for the tempo commands and the tempo pane: inserting
// and removing beat points, moving beat 0, pasting per-beat tempi, shapes,
// linear changes, smoothing, making the tempo constant and finalizing free
// beat numbering. Apart from renumbering and rebasing they work on segment
// tempi and then retime the points: beat numbers stay, sample positions move.
//
// The edits that can fail leave the map exactly as it was. Besides bounds
// that cannot be walked, they refuse any result holding a position or tempo
// that is not finite, since such a map could be saved but never read back.
// The caller holds the owner's lock (the project state's); nothing here is shared.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "model/music/tempo_map.hpp"
#include "platform/error.hpp"

namespace nv {

// The shapes of the tempo editor's shape tool; weight w(u) over the selection
// (u from 0 to 1), and the weight after it (before it the weight is 0).
enum class TempoShape : std::uint8_t {
  hill = 0,         // (1 - cos 2 pi u) / 2, then 0
  plateau = 1,      // 1, then 0
  wave = 2,         // sin 2 pi u, then 0
  ramp_keep = 3,    // u, then 1
  ramp_return = 4,  // u, then 0
  raise = 5,        // 1, then 1
};

inline constexpr std::array<std::string_view, 6> tempo_shape_names{
    "hill", "plateau", "wave", "ramp_keep", "ramp_return", "raise"};

std::string_view tempo_shape_name(TempoShape shape);
std::optional<TempoShape> tempo_shape_from_name(std::string_view name);

// The limits the project state passes to the edits that set tempi.
struct TempoEditLimits {
  double min_bpm = 10.0;
  double max_bpm = 999.0;
  double shape_extension_beats = 512.0;  // reach of "ramp_keep" and "raise" past the selection
};

// Inserts a beat point at `sample`, numbered one after the point before it
// (or with the first point's number when it comes first); later points are
// renumbered one up. Nothing moves in time. Fails for a position that is not finite.
std::expected<void, Error> tempo_map_insert_beat(TempoMap& map, double sample);

// Removes the point nearest to `sample` (the earlier of two equally near) and
// renumbers later points one down. False, with nothing changed, for a map of
// two points or fewer or a position that is not finite.
bool tempo_map_remove_beat(TempoMap& map, double sample);

// Makes `sample` beat 0 without moving anything in time; answers the beat
// that was there. Fails when that beat is not finite.
std::expected<double, Error> tempo_map_rebase_at_sample(TempoMap& map, double sample);

// Adds the missing whole-beat points from floor(min(a, b)) to ceil(max(a, b))
// on the existing segments (so every conversion answers as before) and sorts
// the points by beat. A NaN bound yields to the other one, or counts as 0.
std::expected<void, Error> tempo_map_ensure_whole_beats(TempoMap& map, double a, double b);

// Pastes per-beat tempi from whole beat floor(first_beat) on; every segment
// tempo is clamped into the limits and the map retimed from its first point.
std::expected<void, Error> tempo_map_set_segment_bpms(TempoMap& map, double first_beat,
                                                      std::span<const double> bpms,
                                                      const TempoEditLimits& limits);

// Changes the tempo over the beats [from, to] by up to `delta_bpm` along `shape`.
std::expected<void, Error> tempo_map_apply_shape(TempoMap& map, TempoShape shape, double from,
                                                 double to, double delta_bpm,
                                                 const TempoEditLimits& limits);

// Tempo changing linearly from beat `from` to beat `to`; both ends stay in place
// and only the points strictly between them move.
std::expected<void, Error> tempo_map_set_linear(TempoMap& map, double from, double to);

// Moving mean of the segment tempi over `radius` segments on each side, then
// a retime from the first point (the last point moves).
std::expected<void, Error> tempo_map_smooth(TempoMap& map, std::uint32_t radius);

// The same over the points with beats in [from, to], keeping the range's
// first and last samples (points after the range do not move).
std::expected<void, Error> tempo_map_smooth_between(TempoMap& map, std::uint32_t radius,
                                                    double from, double to);

// The average tempo of the whole map, keeping only its first point.
std::expected<void, Error> tempo_map_make_constant(TempoMap& map);

// Numbers the points with beats in [from, to] consecutively from the first
// one's beat rounded, and clears `free`; nothing changes when none is in range.
void tempo_map_finalize_free(TempoMap& map, double from, double to);

}  // namespace nv
