/*
 * Builds scales from lists of cents, equal divisions or stacked generators, answers pitch queries
 * on them and edits them in place. A pitch is formed as tonic base plus whole periods plus step
 * cents, and the stretch read at that sum is added last; scale_degree_at alone searches on
 * unstretched values. The range query and the snap search share one rule for unusable periods,
 * while degree pitch and degree lookup share another, so each pair must keep using its own helper.
 * Nothing is cached between calls: an edit to a scale shows in the next query.
 */
#include "model/music/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <utility>

#include "math/signal.hpp"
#include "model/json/describe.hpp"

namespace nv {

namespace {

// A strict weak order on pitches that puts not-a-number after every number,
// so sorting values from a corrupt scale neither misbehaves nor loops.
bool pitch_less(double a, double b) {
  // A not-a-number is never less than anything, itself included, so two of them count as
  // equivalent, which std::sort and std::stable_sort require of their comparison.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The unstretched pitch of a 0-cent step in period 0. Tonic 9 with offset -14 gives 886, so with a
// 1200-cent period the keys around C4 fall in period 5 rather than 0.
double base_cents(const Scale& scale) {
  return scale.tonic * 100.0 + scale.tonic_offset_cents;
}

// The period the range query and the snap search repeat by: 1200 when the
// stored period is 0, negative or not a number.
double search_period(const Scale& scale) {
  // Not-a-number fails the comparison and takes the fallback as well. A small positive period such
  // as 0.5 passes through; the range query refuses it on its own.
  return scale.period_cents > 0.0 ? scale.period_cents : 1200.0;
}

// The period that degree pitch and degree lookup use: at least 1 cent.
double degree_period(const Scale& scale) {
  // The floor keeps the division in scale_degree_at away from zero. Infinity passes through, so
  // callers still have to handle it.
  return scale.period_cents > 1.0 ? scale.period_cents : 1.0;
}

// An infinite period never repeats: such a scale behaves as non-cyclic in the
// searches rather than multiplying period 0 by infinity.
bool repeats(const Scale& scale, double period) {
  return !scale.non_cyclic && std::isfinite(period);
}

// Decides which degrees the snap search may land on. SnapDirection::either admits both one-way
// kinds, since each is excluded only by the opposite direction.
bool counts_for_direction(DegreeKind kind, SnapDirection direction) {
  switch (kind) {
    case DegreeKind::primary:
    case DegreeKind::secondary:
      return true;
    case DegreeKind::ascending:
      return direction != SnapDirection::down;
    case DegreeKind::descending:
      return direction != SnapDirection::up;
    case DegreeKind::non_scale:
      return false;
  }
  // Reached only by a value outside the declared kinds, which then never becomes a snap target.
  return false;
}

std::string fixed(double value, int decimals, const char* unit) {
  char buffer[512];  // %.2f of the largest double needs about 312 characters
  std::snprintf(buffer, sizeof buffer, "%.*f%s", decimals, value, unit);
  return buffer;
}

}  // namespace

std::string_view degree_kind_name(DegreeKind kind) {
  return json::name_of(degree_kind_names, kind);
}

std::optional<DegreeKind> degree_kind_from_name(std::string_view name) {
  return json::value_named<DegreeKind>(degree_kind_names, name);
}

std::vector<ScaleStep> chromatic_scale_steps() {
  std::vector<ScaleStep> steps(12);
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i].cents = 100.0 * static_cast<double>(i);
  return steps;
}

Scale scale_from_cents(std::string name, std::uint8_t tonic, std::span<const double> cents) {
  Scale scale;
  scale.name = std::move(name);
  scale.tonic = tonic;
  // A default Scale already holds the twelve chromatic steps; without the clear the new ones would
  // be appended after them.
  scale.steps.clear();
  scale.steps.reserve(cents.size());
  for (const double c : cents) {
    ScaleStep step;
    step.cents = c;
    scale.steps.push_back(std::move(step));
  }
  return scale;
}

Scale scale_from_semitones(std::string name, std::uint8_t tonic,
                           std::span<const std::int32_t> semitones) {
  std::vector<double> cents;
  cents.reserve(semitones.size());
  for (const std::int32_t s : semitones) cents.push_back(static_cast<double>(s) * 100.0);
  return scale_from_cents(std::move(name), tonic, cents);
}

Scale chromatic_scale() {
  Scale scale;
  scale.name = "Chromatic";
  scale.steps = chromatic_scale_steps();
  return scale;
}

std::expected<Scale, Error> equal_scale(std::string name, std::uint8_t tonic, std::size_t count,
                                        double period_cents) {
  // Checked before the vector is sized, so a huge count is refused without allocating for it.
  if (count > max_scale_steps) return std::unexpected(make_error("too many scale steps"));
  std::vector<double> cents(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Multiplying before dividing keeps common cases exact: step 7 of 12 over 1200 is 8400 / 12 =
    // 700. With a count of 0 the loop never runs, so nothing is divided by zero.
    cents[i] = static_cast<double>(i) * period_cents / static_cast<double>(count);
  }
  Scale scale = scale_from_cents(std::move(name), tonic, cents);
  scale.period_cents = period_cents;
  return scale;
}

std::expected<Scale, Error> cyclic_scale(std::string name, std::uint8_t tonic,
                                         double generator_cents, std::size_t count,
                                         double period_cents) {
  if (count > max_scale_steps) return std::unexpected(make_error("too many scale steps"));
  std::vector<double> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // fmod keeps the sign of its first argument, so a downward generator needs the shift below:
    // -700 stays -700 and becomes 500 in a 1200 period, while two steps of 702 give 1404 and
    // reduce to 204.
    double v = std::fmod(static_cast<double>(i) * generator_cents, period_cents);
    if (v < 0.0) v += std::fabs(period_cents);
    values.push_back(v);
  }
  std::sort(values.begin(), values.end(), pitch_less);
  std::vector<double> kept;
  kept.reserve(values.size());
  for (const double v : values) {
    // Only the last kept value is compared, which relies on the sort above. The negated test is
    // true for not-a-number, so such values are kept rather than merged.
    if (kept.empty() || !(std::fabs(v - kept.back()) < 1e-9)) kept.push_back(v);
  }
  Scale scale = scale_from_cents(std::move(name), tonic, kept);
  // scale_from_cents leaves the period at its default of 1200, so it is set afterwards.
  scale.period_cents = period_cents;
  return scale;
}

double interpolate_stretch_curve(std::span<const StretchPoint> curve, double pitch_cents) {
  if (curve.empty()) return 0.0;  // callers check; answer no stretch rather than read past the end
  if (!(pitch_cents > curve.front().pitch_cents)) {
    // At or below the first point, and not-a-number: hold the first point.
    return curve.front().stretch_cents;
  }
  if (pitch_cents >= curve.back().pitch_cents) return curve.back().stretch_cents;
  // The pitch now lies at or above the first point and strictly below the last, so in an ascending
  // curve upper is neither begin nor end and lower is valid. The upper point is strictly higher
  // than the lower, so the divisor is positive. Between (6000, 0) and (7200, 12), pitch 6600 gives
  // 6.
  const auto upper = std::upper_bound(
      curve.begin(), curve.end(), pitch_cents,
      [](double pitch, const StretchPoint& point) { return pitch < point.pitch_cents; });
  const auto lower = upper - 1;
  return lower->stretch_cents + (upper->stretch_cents - lower->stretch_cents) *
                                    (pitch_cents - lower->pitch_cents) /
                                    (upper->pitch_cents - lower->pitch_cents);
}

double scale_stretch_at(const Scale& scale, double pitch_cents) {
  if (!scale.stretch_curve.empty())
    return interpolate_stretch_curve(scale.stretch_curve, pitch_cents);
  // C4 (6000 cents) is the fixed point of the linear stretch.
  return (pitch_cents - 6000.0) * scale.stretch_cents_per_octave / 1200.0;
}

double scale_degree_pitch(const Scale& scale, std::size_t degree, std::int64_t period) {
  if (degree >= scale.steps.size()) return std::numeric_limits<double>::quiet_NaN();
  const double p = degree_period(scale);
  // Period 0 skips the product because 0 times an infinite period would be not-a-number.
  const double offset = period == 0 ? 0.0 : static_cast<double>(period) * p;
  const double x = offset + base_cents(scale) + scale.steps[degree].cents;
  // The stretch is looked up at the unstretched pitch x, not at the result; the two searches below
  // do the same, so their pitches agree with this one.
  return x + scale_stretch_at(scale, x);
}

std::expected<std::vector<ScalePitch>, Error> scale_pitches_in_range(const Scale& scale,
                                                                     double low_cents,
                                                                     double high_cents) {
  if (!std::isfinite(low_cents) || !std::isfinite(high_cents)) {
    return std::unexpected(make_error("pitch range is not finite"));
  }
  const double base = base_cents(scale);
  if (!std::isfinite(base)) return std::unexpected(make_error("scale tonic offset is not finite"));
  const double p = search_period(scale);
  if (p < 1.0) return std::unexpected(make_error("scale period is under 1 cent"));

  std::vector<ScalePitch> out;
  if (scale.steps.empty()) return out;

  std::int64_t first = 0;
  std::int64_t last = 0;
  if (repeats(scale, p)) {
    // One extra period on each side catches steps outside 0..period and pitches the stretch
    // carries across a boundary. For C chromatic and 6000..6700 the floors are both 5, so periods
    // 4 to 6 are searched.
    const double lo = std::floor((low_cents - base) / p) - 1.0;
    const double hi = std::floor((high_cents - base) / p) + 1.0;
    if (hi < lo) return out;
    // Past 2^53 period numbers are no longer whole floats.
    constexpr double reach = 9007199254740992.0;
    // Written as a negation so that not-a-number also fails. Passing it makes the casts to int64
    // below well defined.
    if (!(std::fabs(lo) < reach && std::fabs(hi) < reach)) {
      return std::unexpected(make_error("pitch range is out of reach"));
    }
    // Counted in floating point, where the product cannot wrap, and before any candidate is
    // visited.
    if ((hi - lo + 1.0) * static_cast<double>(scale.steps.size()) >
        static_cast<double>(max_range_candidates)) {
      return std::unexpected(make_error("pitch range holds too many scale pitches"));
    }
    first = static_cast<std::int64_t>(lo);
    last = static_cast<std::int64_t>(hi);
  }

  for (std::int64_t k = first; k <= last; ++k) {
    // Period 0 adds nothing, also when the period is infinite.
    const double offset = k == 0 ? 0.0 : static_cast<double>(k) * p;
    for (std::size_t i = 0; i < scale.steps.size(); ++i) {
      const ScaleStep& step = scale.steps[i];
      double t = offset + base + step.cents;
      t += scale_stretch_at(scale, t);
      // The bounds apply to the stretched pitch and are inclusive. A not-a-number pitch fails both
      // comparisons and is left out.
      if (low_cents <= t && t <= high_cents) out.push_back(ScalePitch{i, t, k, step.kind});
    }
  }
  // Stability keeps equal pitches in the order found: lower period first, then lower step index.
  std::stable_sort(out.begin(), out.end(), [](const ScalePitch& a, const ScalePitch& b) {
    return pitch_less(a.pitch_cents, b.pitch_cents);
  });
  return out;
}

double nearest_scale_pitch(const Scale& scale, double pitch_cents, SnapDirection direction) {
  if (!std::isfinite(pitch_cents)) return pitch_cents;
  const double base = base_cents(scale);
  const double p = search_period(scale);

  bool found = false;
  double best = pitch_cents;
  double best_distance = 0.0;
  // Measures every eligible step of one period against the pitch and keeps the best across calls.
  // In C chromatic, 6050 is 50 cents from both 6000 and 6100; 6000 is visited first and wins.
  auto consider = [&](double period_offset) {
    for (const ScaleStep& step : scale.steps) {
      if (!counts_for_direction(step.kind, direction)) continue;
      double c = base + period_offset + step.cents;
      c += scale_stretch_at(scale, c);
      const double distance = std::fabs(c - pitch_cents);
      // Strictly nearer wins, so the earlier candidate keeps a tie; a
      // not-a-number candidate yields to any real one.
      if (!found || distance < best_distance ||
          (std::isnan(best_distance) && !std::isnan(distance))) {
        found = true;
        best = c;
        best_distance = distance;
      }
    }
  };

  if (!repeats(scale, p)) {
    consider(0.0);
  } else {
    std::int64_t d = saturating_floor((pitch_cents - base) / p);
    // Leaves room for d - 1 and d + 1, which would otherwise overflow at the ends of the int64
    // range.
    d = std::clamp(d, std::numeric_limits<std::int64_t>::min() + 1,
                   std::numeric_limits<std::int64_t>::max() - 1);
    // The neighbouring periods matter near a boundary: 7190 lies in period 5 of C chromatic, but
    // its nearest pitch, 7200, is step 0 of period 6.
    for (std::int64_t k = d - 1; k <= d + 1; ++k) consider(static_cast<double>(k) * p);
  }
  return found ? best : pitch_cents;
}

// Matches within less than 1 cent and answers the first such step in list order, whatever its
// kind. The stretch and non_cyclic are not consulted. In C chromatic, 6700.4 gives period 5 and
// remainder 700.4, hence degree 7.
std::optional<ScaleDegree> scale_degree_at(const Scale& scale, double pitch_cents) {
  if (scale.steps.empty()) return std::nullopt;
  const double p = degree_period(scale);
  double r = pitch_cents - base_cents(scale);
  std::int64_t d = 0;
  if (std::isfinite(p)) {
    d = saturating_floor(r / p);
    r -= static_cast<double>(d) * p;
  }
  for (std::size_t i = 0; i < scale.steps.size(); ++i) {
    if (std::fabs(scale.steps[i].cents - r) < 1.0) return ScaleDegree{i, d};
  }
  // A pitch just above a period's start can sit within a cent of a degree just
  // below the previous period's top (and the reverse); those still count, in
  // the period that holds the pitch.
  if (std::isfinite(p)) {
    // A second pass, so a direct match above always takes precedence. For 7199.5 in C chromatic
    // the remainder is 1199.5, and step 0 matches through c + p, answered as degree 0 in period 5.
    for (std::size_t i = 0; i < scale.steps.size(); ++i) {
      const double c = scale.steps[i].cents;
      if (std::fabs(c - p - r) < 1.0 || std::fabs(c + p - r) < 1.0) return ScaleDegree{i, d};
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> scale_pitch_classes(std::span<const ScaleStep> steps,
                                                             std::uint8_t tonic) {
  std::vector<std::uint8_t> classes;
  for (const ScaleStep& step : steps) {
    if (step.kind == DegreeKind::non_scale) continue;
    const double s = step.cents / 100.0;
    const double m = std::round(s);  // halves away from zero
    // Not-a-number and infinite steps are off the grid as well.
    if (!(std::fabs(s - m) <= 0.01)) return std::nullopt;
    // Folds into 0..11, with the shift below for negative results: tonic 9 and a step of 300 cents
    // give 12, hence 0, while tonic 0 and -100 cents give -1, hence 11.
    double pc = std::fmod(m + static_cast<double>(tonic), 12.0);
    if (pc < 0.0) pc += 12.0;
    classes.push_back(static_cast<std::uint8_t>(pc));
  }
  std::sort(classes.begin(), classes.end());
  // std::unique merges only neighbours, hence the sort first. When every step is non_scale the
  // answer is an empty list, not an absent one.
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  return classes;
}

// Tonic, names and kinds are not compared; any tonic gives the same semitone grid. Each test is a
// negated <=, so a not-a-number field answers false.
bool scale_is_standard_chromatic(const Scale& scale) {
  constexpr double tolerance = 0.01;
  if (scale.steps.size() != 12 || scale.non_cyclic) return false;
  if (!(std::fabs(scale.period_cents - 1200.0) <= tolerance)) return false;
  if (!(std::fabs(scale.tonic_offset_cents) <= tolerance)) return false;
  if (!(std::fabs(scale.stretch_cents_per_octave) <= tolerance)) return false;
  for (const StretchPoint& point : scale.stretch_curve) {
    if (!(std::fabs(point.stretch_cents) <= tolerance)) return false;
  }
  for (std::size_t i = 0; i < 12; ++i) {
    if (!(std::fabs(scale.steps[i].cents - 100.0 * static_cast<double>(i)) <= tolerance)) {
      return false;
    }
  }
  return true;
}

// Pairs each denominator with its nearest numerator and keeps the smallest error, so a later, more
// complex fraction does replace an earlier one within tolerance. For 702 cents and tolerance 5,
// 2/1 is 498 cents off and rejected, then 3/2 is accepted with error -0.045.
std::expected<std::optional<JustRatio>, Error> nearest_ratio(double cents,
                                                             std::uint32_t max_denominator,
                                                             double tolerance_cents) {
  if (!std::isfinite(cents)) return std::unexpected(make_error("interval is not finite"));
  if (std::isnan(tolerance_cents)) {
    return std::unexpected(make_error("ratio tolerance is not a number"));
  }
  if (max_denominator > max_ratio_denominator) {
    return std::unexpected(make_error("ratio denominator limit above 65536"));
  }
  const double ratio = cents_to_ratio(cents);
  std::optional<JustRatio> best;
  for (std::uint32_t d = 1; d <= max_denominator && d != 0; ++d) {
    const double rounded = std::round(ratio * static_cast<double>(d));
    // A large interval can push the product past uint32 or to infinity; clamping first keeps the
    // cast defined.
    const double clamped = std::clamp(rounded, 0.0, 4294967295.0);
    const auto n = static_cast<std::uint32_t>(clamped);
    // A zero numerator has no finite size in cents. Skipping it also guarantees that the gcd below
    // is at least 1.
    if (n == 0) continue;
    const double error = ratio_to_cents(static_cast<double>(n) / static_cast<double>(d)) - cents;
    if (!(std::fabs(error) <= tolerance_cents)) continue;
    // Only a clearly better fraction replaces the first one, so 6/4 never
    // displaces 3/2 and ties keep the smaller denominator.
    if (!best || std::fabs(error) < std::fabs(best->error_cents) - 1e-9) {
      best = JustRatio{n, d, error};
    }
  }
  if (best) {
    const std::uint32_t g = std::gcd(best->numerator, best->denominator);
    best->numerator /= g;
    best->denominator /= g;
  }
  return best;
}

std::string format_interval_in_unit(double cents, std::string_view unit, double reference_hz) {
  if (unit == "commas") {
    // One step of 53 equal divisions of the octave, 1200 / 53.
    return fixed(cents / 22.641509433962263, 2, " commas");
  }
  if (unit == "hertz") {
    // The interval is taken upwards from reference_hz and shown as a difference in frequency, so
    // -1200 cents at 440 gives -220.00 Hz. Unknown units fall through to cents below.
    return fixed(reference_hz * cents_to_ratio(cents) - reference_hz, 2, " Hz");
  }
  return fixed(cents, 1, " ct");
}

bool scale_set_tonic_degree(Scale& scale, std::size_t degree) {
  // Tested before the other conditions, so it also succeeds for a non-cyclic scale or one without
  // steps.
  if (degree == 0) return true;
  if (degree >= scale.steps.size() || scale.non_cyclic) return false;
  // Copied before the rotation, because the subtraction in the loop below changes the steps
  // themselves.
  const double c = scale.steps[degree].cents;
  const double a = base_cents(scale) + c;
  const double e = std::round(a / 100.0);  // halves away from zero
  // A corrupt step or offset has no tonic to move to; leave the scale alone.
  if (!std::isfinite(e)) return false;
  double tonic = std::fmod(e, 12.0);
  if (tonic < 0.0) tonic += 12.0;
  // The new tonic is the nearest semitone and the offset holds the rest: a degree at 386 over a
  // base of 0 gives tonic 4 and offset -14. Both writes come after the finite check, so a refusal
  // leaves the scale untouched.
  scale.tonic_offset_cents = a - 100.0 * e;
  scale.tonic = static_cast<std::uint8_t>(tonic);

  std::rotate(scale.steps.begin(), scale.steps.begin() + static_cast<std::ptrdiff_t>(degree),
              scale.steps.end());
  // Steps from this index on stood below the new tonic and move up one period. For 0 200 400 500
  // 700 900 1100 and degree 5, the index is 2 and the result is 0 200 300 500 700 800 1000.
  const std::size_t moved_from = scale.steps.size() - degree;
  for (std::size_t i = 0; i < scale.steps.size(); ++i) {
    scale.steps[i].cents -= c;
    if (i >= moved_from) scale.steps[i].cents += scale.period_cents;
  }
  return true;
}

void scale_set_degree_names(Scale& scale, std::string_view naming) {
  static constexpr std::array<std::string_view, 12> roman{"I",   "II",   "III", "IV", "V",  "VI",
                                                          "VII", "VIII", "IX",  "X",  "XI", "XII"};
  static constexpr std::array<std::string_view, 7> indian{"Sa", "Re",  "Ga", "Ma",
                                                          "Pa", "Dha", "Ni"};
  static constexpr std::array<std::string_view, 7> solfege{"Do",  "Re", "Mi", "Fa",
                                                           "Sol", "La", "Si"};
  const std::size_t count = scale.steps.size();
  for (std::size_t n = 0; n < count; ++n) {
    std::string& name = scale.steps[n].name;
    // Roman numerals depend on the index alone, so a 13th step is named "13". The two seven-name
    // sets need exactly seven steps; otherwise every step is numbered from 1.
    if (naming == "roman" && n < roman.size()) {
      name = roman[n];
    } else if (naming == "indian" && count == indian.size()) {
      name = indian[n];
    } else if (naming == "solfege" && count == solfege.size()) {
      name = solfege[n];
    } else {
      name = std::to_string(n + 1);
    }
  }
}

}  // namespace nv
