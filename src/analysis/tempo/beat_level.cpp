/*
 * Fits a list of beats to a tempo window. The median interval gives the tracker's tempo; above the
 * window the beats are thinned by one whole factor, below it each gap gets a midpoint, and
 * otherwise the input comes back as it was. Only one of the two changes is made in a call, and
 * each appends its reason to the tracker note.
 */
#include "analysis/tempo/beat_level.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace nv {

std::optional<double> median_beat_interval(std::span<const std::int64_t> beats,
                                           std::uint32_t sample_rate) {
  if (beats.size() < 2 || sample_rate == 0) return std::nullopt;
  std::vector<double> d(beats.size() - 1);
  for (std::size_t i = 0; i + 1 < beats.size(); ++i)
    d[i] = static_cast<double>(beats[i + 1] - beats[i]) / sample_rate;
  std::sort(d.begin(), d.end());
  // With an even number of intervals this takes the larger of the two middle ones: 0.5, 0.5, 0.6,
  // 1.0 gives index 2, so 0.6.
  return d[d.size() / 2];
}

namespace {

std::string one_decimal(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

bool fits(double tempo, const BeatLevelConfig& c) {
  return c.min_bpm <= tempo && tempo <= c.max_bpm;
}

}  // namespace

Beats apply_beat_level(const Beats& beats, std::uint32_t sample_rate, const BeatLevelConfig& c) {
  if (!c.enabled) return beats;
  const auto m = median_beat_interval(beats.beats, sample_rate);
  if (!m || !(*m > 0.0)) return beats;  // equal beats have no tempo
  const double e = 60.0 / *m;
  if (e > c.max_bpm) {
    std::optional<std::uint64_t> chosen;
    for (std::uint64_t f : c.thin_factors) {
      if (f == 0) continue;  // a factor of 0 thins nothing into any window
      const double t = e / static_cast<double>(f);
      if (!fits(t, c)) continue;
      if (!chosen) {
        // Of the factors that land inside the window, the one nearest `center_bpm` as a ratio
        // wins, and a tie keeps the earlier one. At 400 BPM with a window of 70 to 180 around 120,
        // factor 2 gives 200 and is out; 3 gives 133.3, which beats the 100 of factor 4.
        chosen = f;
      } else if (std::abs(std::log(t / c.center_bpm)) <
                 std::abs(std::log(e / static_cast<double>(*chosen) / c.center_bpm))) {
        chosen = f;
      }
    }
    if (!chosen) return beats;
    const std::uint64_t l = *chosen;
    std::uint64_t phase = 0;
    if (!beats.downbeats.empty()) {
      auto it = std::find(beats.beats.begin(), beats.beats.end(), beats.downbeats.front());
      // Keeps the first downbeat among the surviving beats: at index 5 with a factor of 3 the
      // phase is 2, so beats 2, 5, 8 stay.
      if (it != beats.beats.end()) phase = static_cast<std::uint64_t>(it - beats.beats.begin()) % l;
    }
    Beats out;
    for (std::size_t i = 0; i < beats.beats.size(); ++i)
      if (i % l == phase) out.beats.push_back(beats.beats[i]);
    // Later downbeats that fall between kept beats are dropped. The binary search needs the beats
    // in ascending order.
    for (std::int64_t d : beats.downbeats)
      if (std::binary_search(out.beats.begin(), out.beats.end(), d)) out.downbeats.push_back(d);
    out.confidence = beats.confidence;
    out.tracker = beats.tracker;
    out.tracker_note =
        trimmed(beats.tracker_note + " The beats were thinned to every " + std::to_string(l) +
                "th one: the tracker's " + one_decimal(e) + " BPM is above the window.");
    return out;
  }
  // Doubling must not overshoot the top of the window.
  if (c.max_bpm >= 2.0 * e && e < c.min_bpm) {
    Beats out;
    for (std::size_t i = 0; i + 1 < beats.beats.size(); ++i) {
      const std::int64_t a = beats.beats[i];
      const std::int64_t b = beats.beats[i + 1];
      out.beats.push_back(a);
      out.beats.push_back(a + (b - a) / 2);  // both non-negative: rounds down, no overflow
    }
    out.beats.push_back(beats.beats.back());
    out.downbeats = beats.downbeats;
    out.confidence = beats.confidence;
    out.tracker = beats.tracker;
    out.tracker_note = trimmed(beats.tracker_note + " Midpoints were added: the tracker's " +
                               one_decimal(e) + " BPM is below the window.");
    return out;
  }
  return beats;
}

}  // namespace nv
