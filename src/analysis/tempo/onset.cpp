#include "analysis/tempo/onset.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/tempo/detail/pool.hpp"
#include "analysis/tempo/detail/tempo_math.hpp"

namespace nv {

namespace {

// Frames one job of the median test covers.
constexpr std::size_t kOnsetFramesPerPiece = 4096;

}  // namespace

std::vector<Event> detect_onsets(std::span<const float> v, std::uint32_t hop,
                                 std::uint32_t sample_rate, float sensitivity,
                                 const OnsetConfig& config) {
  std::vector<Event> events;
  const std::size_t n = v.size();
  if (n < 3 || hop == 0 || sample_rate == 0) return events;
  const double frames_per_second = static_cast<double>(sample_rate) / hop;
  const std::size_t h =
      std::max<std::size_t>(whole_count(frames_per_second * config.median_seconds), 1);
  const std::uint64_t gap =
      std::max<std::uint64_t>(whole_count(frames_per_second * config.min_gap_seconds), 1);
  float largest = 0.0f;
  for (float x : v)
    if (x > largest) largest = x;  // NaN never compares greater
  float s = sensitivity / 100.0f;
  s = std::isnan(s) ? 0.0f : std::clamp(s, 0.0f, 1.0f);
  const float k = config.k_at_0 + (config.k_at_100 - config.k_at_0) * s;
  const float floor = (1.5f - s) * config.floor_fraction * largest;
  // Whether each local peak stands above its neighbourhood's median is a
  // question of that frame alone, so the frames are judged on the analysis
  // pool, piece by piece; the events are then taken in frame order.
  std::vector<unsigned char> stands(n, 0);
  const bool rising = k > 0.0f && std::isfinite(k);
  tempo_detail::pool_for(n, kOnsetFramesPerPiece, [&](std::size_t begin, std::size_t end) {
    // One buffer for every neighbourhood: the window never holds more than 2h + 1 frames.
    std::vector<float> window;
    window.reserve(std::min(n, 2 * h + 1));
    for (std::size_t i = std::max<std::size_t>(begin, 1); i < end && i + 1 < n; ++i) {
      const float x = v[i];
      if (!(x >= floor && x >= v[i - 1] && x >= v[i + 1])) continue;
      const std::size_t lo = i >= h ? i - h : 0;
      const std::size_t hi = std::min(n - 1, i + h);
      if (rising) {
        // m * k + 1e-6 rises with m, so the numbers it keeps below x come
        // first among the numbers in the total order, after the negative
        // NaNs and before the positive ones: the median (entry `mid` of the
        // ordered window) stands below x exactly when it is one of them.
        std::size_t first_nans = 0;
        std::size_t below = 0;
        for (std::size_t j = lo; j <= hi; ++j) {
          const float w = v[j];
          first_nans += static_cast<std::size_t>(std::isnan(w) && std::signbit(w));
          below += static_cast<std::size_t>(w * k + 1e-6f < x);
        }
        const std::size_t mid = (hi - lo + 1) / 2;
        stands[i] = first_nans <= mid && mid < first_nans + below ? 1 : 0;
        continue;
      }
      window.assign(v.begin() + static_cast<std::ptrdiff_t>(lo),
                    v.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
      const std::size_t mid = window.size() / 2;
      // NaN neighbours sort last by the total order, so they never become the median.
      std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(mid),
                       window.end(), [](float a, float b) { return total_less(a, b); });
      const float median = window[mid];
      stands[i] = x > median * k + 1e-6f ? 1 : 0;
    }
  });
  const std::uint64_t gap_samples = gap * hop;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (!stands[i]) continue;
    const float x = v[i];
    const std::int64_t sample = static_cast<std::int64_t>(i) * hop;
    if (events.empty() ||
        static_cast<std::uint64_t>(sample - events.back().sample) >= gap_samples) {
      events.push_back({sample, x});
    } else if (x > events.back().strength) {
      events.back() = {sample, x};
    }
  }
  return events;
}

}  // namespace nv
