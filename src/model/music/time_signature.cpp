/*
 * Converts between bars and quarter-note beats by walking the signature changes in order and
 * adding up the lengths of the bars between them. The walks rely on the list ascending by bar, an
 * order that set_time_signature restores after every insertion. Moving a bar line is built from
 * the same lookup and setter: it validates everything first, then rewrites the signatures around
 * the line.
 */
#include "model/music/time_signature.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/music/detail/float_order.hpp"

namespace nv {

namespace {

// A map read from a hand-edited file may hold no signature; the conversions
// then use a 4/4 bar from bar 0 rather than read past the end.
constexpr TimeSignature fallback_signature{};

const TimeSignature& first_signature(const TimeSignatureMap& map) {
  return map.changes.empty() ? fallback_signature : map.changes.front();
}

// Widened before subtracting, because the distance between two 32-bit bars can need 33 bits.
std::int64_t bars_between(std::int32_t from, std::int32_t to) {
  return std::int64_t{to} - std::int64_t{from};
}

}  // namespace

double time_signature_bar_beats(const TimeSignature& signature) {
  return static_cast<double>(signature.numerator) * 4.0 /
         static_cast<double>(signature.denominator);
}

double time_signature_bar_to_beat(const TimeSignatureMap& map, std::int32_t bar) {
  const TimeSignature& first = first_signature(map);
  if (bar < first.bar) {
    // The bar difference is negative here, so bars before the first signature get negative beats:
    // with 4/4 at bar 0, bar -2 gives 4 * -2 = -8.
    return time_signature_bar_beats(first) * static_cast<double>(bars_between(first.bar, bar));
  }
  // With 4/4 at bar 0 and 3/4 at bar 4, bar 6 sums 4 * 4 = 16 for the first stretch, then the
  // return adds 3 * 2 for a total of 22.
  double sum = 0.0;
  const TimeSignature* current = &first;
  for (std::size_t i = 1; i < map.changes.size(); ++i) {
    const TimeSignature& next = map.changes[i];
    if (next.bar > bar) break;
    sum += time_signature_bar_beats(*current) *
           static_cast<double>(bars_between(current->bar, next.bar));
    current = &next;
  }
  return sum +
         time_signature_bar_beats(*current) * static_cast<double>(bars_between(current->bar, bar));
}

BarPosition time_signature_beat_to_bar(const TimeSignatureMap& map, double beat) {
  const TimeSignature* current = &first_signature(map);
  double start = 0.0;
  for (std::size_t i = 1; i < map.changes.size(); ++i) {
    if (beat < start) break;
    const TimeSignature& next = map.changes[i];
    const double next_start = start + static_cast<double>(bars_between(current->bar, next.bar)) *
                                          time_signature_bar_beats(*current);
    // A beat exactly on a change belongs to the new signature, matching the bar-to-beat walk.
    if (beat < next_start) break;
    current = &next;
    start = next_start;
  }
  const double length = time_signature_bar_beats(*current);
  // Saturated to the 32-bit bar range, NaN giving 0; the bar itself saturates
  // too, and the beat within the bar is measured from the bar actually named.
  const std::int64_t whole = detail::saturate_to_i32(std::floor((beat - start) / length));
  const std::int32_t bar = detail::saturate_to_i32(std::int64_t{current->bar} + whole);
  const std::int64_t used = bars_between(current->bar, bar);
  // The zero case skips the product: a zero denominator makes the length infinite, and zero times
  // infinity would be NaN.
  const double within =
      used == 0 ? beat - start : (beat - start) - static_cast<double>(used) * length;
  return BarPosition{bar, within};
}

// Searching from the back finds the latest change at or before the bar, provided the list ascends.
// The result is a copy, so it survives later edits of the map; move_bar_line depends on that.
TimeSignature time_signature_at(const TimeSignatureMap& map, std::int32_t bar) {
  for (auto it = map.changes.rbegin(); it != map.changes.rend(); ++it) {
    if (it->bar <= bar) return *it;
  }
  return first_signature(map);
}

void set_time_signature(TimeSignatureMap& map, std::int32_t bar, std::uint32_t numerator,
                        std::uint32_t denominator, bool automatic) {
  // Erasing before appending leaves a single signature at this bar; the sort then moves the
  // appended one into place.
  std::erase_if(map.changes, [bar](const TimeSignature& s) { return s.bar == bar; });
  map.changes.push_back(TimeSignature{bar, numerator, denominator, automatic});
  std::stable_sort(map.changes.begin(), map.changes.end(),
                   [](const TimeSignature& a, const TimeSignature& b) { return a.bar < b.bar; });
}

void set_time_signature_user(TimeSignatureMap& map, std::int32_t bar, std::uint32_t numerator,
                             std::uint32_t denominator) {
  set_time_signature(map, bar, numerator, denominator, false);
}

bool confirm_time_signature(TimeSignatureMap& map, std::int32_t bar) {
  for (TimeSignature& s : map.changes) {
    if (s.bar == bar && s.auto_) {
      s.auto_ = false;
      return true;
    }
  }
  return false;
}

bool remove_time_signature(TimeSignatureMap& map, std::int32_t bar) {
  // The first signature's bar is where beat 0 is anchored, so removing it would renumber the
  // beats. The size test comes first and keeps front() from being called on an empty list.
  if (map.changes.size() <= 1 || bar == map.changes.front().bar) return false;
  return std::erase_if(map.changes, [bar](const TimeSignature& s) { return s.bar == bar; }) > 0;
}

std::expected<void, Error> move_bar_line(TimeSignatureMap& map, std::int32_t bar,
                                         std::int32_t delta_beats) {
  const Error needs_bar_before = make_error(
      "the line needs a bar before it, and the bars on both sides need the same denominator");
  // Bar numbers are widened: the bar before INT32_MIN does not exist, and no
  // bar follows INT32_MAX.
  const std::int64_t before = std::int64_t{bar} - 1;
  const TimeSignature& first = first_signature(map);
  // Passing this test also puts `before` inside the 32-bit range, so the narrowing casts below
  // lose nothing.
  if (before < first.bar) return std::unexpected(needs_bar_before);
  const TimeSignature p = time_signature_at(map, static_cast<std::int32_t>(before));
  const TimeSignature c = time_signature_at(map, bar);
  // Numerators can be traded one for one only when both count the same note value.
  if (p.denominator != c.denominator) return std::unexpected(needs_bar_before);
  // What one bar gains the other loses, so the two together keep their length: 4/4 and 4/4 with a
  // delta of 1 become 5/4 and 3/4. The sums use 64 bits so that the limits can be checked before
  // narrowing.
  const std::int64_t longer = std::int64_t{p.numerator} + delta_beats;
  const std::int64_t shorter = std::int64_t{c.numerator} - delta_beats;
  if (longer <= 0 || shorter <= 0) {
    return std::unexpected(make_error("a bar cannot be shorter than one beat"));
  }
  constexpr std::int64_t max_numerator = std::numeric_limits<std::uint32_t>::max();
  if (longer > max_numerator || shorter > max_numerator) {
    return std::unexpected(make_error("a bar cannot be longer than 4294967295 beats"));
  }
  // The maximum bar is tested first because bar + 1 would overflow there.
  const bool has_next = bar < std::numeric_limits<std::int32_t>::max() &&
                        std::any_of(map.changes.begin(), map.changes.end(),
                                    [bar](const TimeSignature& s) { return s.bar == bar + 1; });
  // Nothing has been modified up to this point, which is what leaves the map untouched on failure.
  set_time_signature(map, static_cast<std::int32_t>(before), static_cast<std::uint32_t>(longer),
                     p.denominator, false);
  set_time_signature(map, bar, static_cast<std::uint32_t>(shorter), c.denominator, true);
  if (!has_next && bar < std::numeric_limits<std::int32_t>::max()) {
    // Without this the shortened signature would stay in force for later bars. Moving the line of
    // bar 3 by 1 in plain 4/4 gives 5/4 at bar 2, 3/4 at bar 3 and 4/4 again from bar 4.
    set_time_signature(map, bar + 1, c.numerator, c.denominator, true);
  }
  return {};
}

}  // namespace nv
