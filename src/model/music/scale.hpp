#pragma once
// Scales and tunings: a list of degrees (cents above a tonic, each with a
// role), a period at which they repeat, a tonic on the 12-tone grid with a
// fine offset, and an optional stretch of the whole tuning.
//
// Every pitch here is absolute, in cents above MIDI note 0 on the 440 Hz grid
// (MIDI note n sits at n * 100 cents: C4 is 6000, A4 6900). A caller working
// against another reference pitch shifts its pitch before a query and the
// answer back afterwards.
//
// Everything is a pure function of its arguments: thread safe on distinct
// values, allocation-bound by the arguments, not real-time safe (the queries
// return vectors and texts).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace nv {

// The role of a degree. `secondary` is treated as `primary` by every
// operation here; a chord scale uses it for key tones that are not chord tones.
enum class DegreeKind : std::uint8_t {
  primary,
  secondary,
  ascending,   // used only on the way up (the raised sixth and seventh of melodic minor)
  descending,  // used only on the way down
  non_scale,   // not in the scale: never a snap target, no pitch class, still listed and named
};

// The stored spellings, in declared order.
inline constexpr std::array<std::string_view, 5> degree_kind_names{
    "primary", "secondary", "ascending", "descending", "non_scale"};

std::string_view degree_kind_name(DegreeKind kind);
std::optional<DegreeKind> degree_kind_from_name(std::string_view name);

struct ScaleStep {
  double cents = 0.0;  // distance above the tonic
  DegreeKind kind = DegreeKind::primary;
  std::string name;  // empty when the degree carries no name
};

struct StretchPoint {
  double pitch_cents = 0.0;    // absolute pitch, cents above MIDI note 0
  double stretch_cents = 0.0;  // positive is sharper
};

// The twelve unnamed primary semitone steps of the default scale.
std::vector<ScaleStep> chromatic_scale_steps();

// The default value is the chromatic scale; a new document starts with it.
struct Scale {
  std::string name = "Chromatic";
  std::uint8_t tonic = 0;  // pitch class, 0 = C ... 11 = B
  double tonic_offset_cents = 0.0;
  double period_cents = 1200.0;
  std::vector<ScaleStep> steps = chromatic_scale_steps();  // step 0 is the tonic
  // Linear stretch in cents per 1200 cents of distance from C4.
  double stretch_cents_per_octave = 0.0;
  // Piecewise-linear stretch, ascending by pitch; when it holds any point it
  // replaces the linear stretch. Lookups rely on the order and never sort.
  std::vector<StretchPoint> stretch_curve;
  bool non_cyclic = false;  // the degrees stand once, in period 0
};

// One row of the range query.
struct ScalePitch {
  std::size_t degree = 0;    // index into steps
  double pitch_cents = 0.0;  // stretched pitch
  std::int64_t period = 0;
  DegreeKind kind = DegreeKind::primary;
};

// A degree found at a pitch.
struct ScaleDegree {
  std::size_t degree = 0;
  std::int64_t period = 0;
};

struct JustRatio {
  std::uint32_t numerator = 1;
  std::uint32_t denominator = 1;
  double error_cents = 0.0;  // cents of the ratio minus the interval searched for
};

enum class SnapDirection : std::uint8_t { down, up, either };

// The most degrees a built scale may have; the scale commands clamp their
// counts to it and Scala files are held to it as well.
inline constexpr std::size_t max_scale_steps = 4096;
// The most candidates (periods searched times steps) one range query visits:
// far more than the whole MIDI range in 53 equal divisions needs.
inline constexpr std::size_t max_range_candidates = std::size_t{1} << 20;
// The largest denominator the ratio search tries; past any ratio a player names.
inline constexpr std::uint32_t max_ratio_denominator = 65536;

// --- constructors -----------------------------------------------------------

// One primary, unnamed step per value, in the given order (neither sorted nor
// validated); offset 0, period 1200, no stretch, cyclic.
Scale scale_from_cents(std::string name, std::uint8_t tonic, std::span<const double> cents);
Scale scale_from_semitones(std::string name, std::uint8_t tonic,
                           std::span<const std::int32_t> semitones);
Scale chromatic_scale();
// Steps i * period / count; a count of 0 gives a scale without steps.
// Refuses a count above max_scale_steps.
std::expected<Scale, Error> equal_scale(std::string name, std::uint8_t tonic, std::size_t count,
                                        double period_cents);
// Stacks `count` generators, each reduced into the period, sorted, with values
// that coincide within 1e-9 cents merged. Refuses a count above max_scale_steps.
std::expected<Scale, Error> cyclic_scale(std::string name, std::uint8_t tonic,
                                         double generator_cents, std::size_t count,
                                         double period_cents);

// --- queries ----------------------------------------------------------------

double scale_stretch_at(const Scale& scale, double pitch_cents);
// Precondition: the curve holds at least one point.
double interpolate_stretch_curve(std::span<const StretchPoint> curve, double pitch_cents);
// Precondition: degree < scale.steps.size(). non_cyclic is not consulted.
double scale_degree_pitch(const Scale& scale, std::size_t degree, std::int64_t period);
// Every pitch of every step within [low, high], ascending (stable). Refuses
// non-finite bounds, a period under 1 cent, a non-finite tonic offset and a
// range that would visit more than max_range_candidates candidates.
std::expected<std::vector<ScalePitch>, Error> scale_pitches_in_range(const Scale& scale,
                                                                     double low_cents,
                                                                     double high_cents);
// The snap target; the pitch itself when no step qualifies or the pitch is
// not finite.
double nearest_scale_pitch(const Scale& scale, double pitch_cents, SnapDirection direction);
std::optional<ScaleDegree> scale_degree_at(const Scale& scale, double pitch_cents);
// Sorted distinct pitch classes of the steps that are not non_scale; none when
// one of them lies more than 1 cent off the semitone grid (or is not finite).
std::optional<std::vector<std::uint8_t>> scale_pitch_classes(std::span<const ScaleStep> steps,
                                                             std::uint8_t tonic);
bool scale_is_standard_chromatic(const Scale& scale);
// The simplest fraction within the tolerance; none when there is none.
// Refuses a non-finite interval, a tolerance that is not a number and a
// maximum denominator above max_ratio_denominator.
std::expected<std::optional<JustRatio>, Error> nearest_ratio(double cents,
                                                             std::uint32_t max_denominator,
                                                             double tolerance_cents);
// "700.0 ct", "30.92 commas" (unit "commas"), "219.26 Hz" (unit "hertz").
std::string format_interval_in_unit(double cents, std::string_view unit, double reference_hz);

// --- in-place edits ---------------------------------------------------------

// Makes degree `degree` the tonic without changing the pitch set of a cyclic
// scale. False (nothing changed) for a degree past the steps or a non-cyclic
// scale; degree 0 is true and changes nothing.
bool scale_set_tonic_degree(Scale& scale, std::size_t degree);
// Renames every step: "roman", "indian" (7 steps), "solfege" (7 steps), else numbers.
void scale_set_degree_names(Scale& scale, std::string_view naming);

}  // namespace nv
