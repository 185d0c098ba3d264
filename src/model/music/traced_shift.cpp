/*
 * Evaluates the shift curve by bisection and linear interpolation, and turns the time ranges into
 * ascending, disjoint sample ranges. The two functions read separate lists: the curve lookup does
 * not consult the ranges, so it returns a value outside them as well.
 */
#include "model/music/traced_shift.hpp"

#include <algorithm>
#include <cmath>

#include "model/music/detail/float_order.hpp"

namespace nv {

float traced_shift_at(const TracedShift& shift, double seconds) {
  const auto& p = shift.points;
  const std::size_t n = p.size();
  // NaN is caught here because it would fail both end tests below.
  if (n == 0 || std::isnan(seconds)) return 0.0f;
  if (seconds <= p.front().first) return static_cast<float>(p.front().second);
  if (seconds >= p.back().first) return static_cast<float>(p.back().second);
  // b: the number of points whose time is not after `seconds`; 1 <= b <= n - 1 here.
  std::size_t lo = 0;
  std::size_t hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (p[mid].first > seconds) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const std::size_t b = std::clamp<std::size_t>(lo, 1, n - 1);
  const auto& [ta, va] = p[b - 1];
  const auto& [tb, vb] = p[b];
  // Points (1, 0) and (3, 100) at 1.5 seconds give f = 0.25 and 25 cents. Inside the curve, a
  // shared time resolves to the last point holding it.
  const double f = tb > ta ? (seconds - ta) / (tb - ta) : 0.0;
  return static_cast<float>(va + (vb - va) * f);
}

std::vector<SampleSpan> traced_shift_sample_spans(const TracedShift& shift,
                                                  std::uint32_t sample_rate) {
  const double rate = static_cast<double>(sample_rate);
  std::vector<SampleSpan> spans;
  spans.reserve(shift.spans.size());
  for (const auto& [s, e] : shift.spans) {
    const std::int64_t start = detail::saturate_to_i64(std::round(s * rate));
    const std::int64_t end = detail::saturate_to_i64(std::round(e * rate));
    // Tested after rounding, so a range shorter than a sample can vanish: 0 to 0.00001 s at 48000
    // Hz rounds to 0 and 0.
    if (start < end) spans.push_back(SampleSpan{start, end});
  }
  const auto by_start = [](const SampleSpan& a, const SampleSpan& b) { return a.start < b.start; };
  constexpr std::size_t insertion_limit = 20;  // small lists: no allocation by the sort
  if (spans.size() <= insertion_limit) {
    for (std::size_t i = 1; i < spans.size(); ++i) {
      const SampleSpan x = spans[i];
      std::size_t j = i;
      // The strict comparison leaves equal starts in their order, as the stable sort does.
      for (; j > 0 && by_start(x, spans[j - 1]); --j) spans[j] = spans[j - 1];
      spans[j] = x;
    }
  } else {
    std::stable_sort(spans.begin(), spans.end(), by_start);
  }
  std::vector<SampleSpan> merged;
  merged.reserve(spans.size());
  for (const SampleSpan& span : spans) {
    // Sorted starts make comparing with the last merged span enough: 0-100 and 100-200 become
    // 0-200.
    if (!merged.empty() && merged.back().end >= span.start) {
      // The maximum matters for a nested span: 20-50 inside 0-100 must not pull the end back.
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

}  // namespace nv
