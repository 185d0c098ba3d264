#include "analysis/pitch/mains_hum.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "math/analysis_pool.hpp"
#include "math/fft.hpp"
#include "platform/large_buffer.hpp"

namespace nv {

namespace {

// Spread evenly over a long recording: the hum is steady, so a few dozen
// spectra tell it as well as all of them.
constexpr std::size_t kHumMaxSpectra = 24;
// A mains frequency lies within this share of its nominal value.
constexpr double kMainsTolerance = 0.006;

std::size_t power_of_two_at_least(double v) {
  std::size_t n = 1;
  while (static_cast<double>(n) < v && n < kMaxFftSize) n <<= 1;
  return n;
}

// The lowest power of every bin over the spectra; empty when there are too
// few spectra. `mean_total` becomes the mean over the spectra of their
// summed power.
std::vector<float> lowest_power(std::span<const float> samples, std::size_t n, double& mean_total) {
  if (samples.size() < n) return {};
  const std::size_t hop = n / 2;
  const std::size_t available = (samples.size() - n) / hop + 1;
  if (available < kHumMinSpectra) return {};
  const std::size_t count = std::min(available, kHumMaxSpectra);
  // The plan's tables and the window are made side by side on the pool: the
  // first chunk makes the plan, every other one a part of the window.
  constexpr std::size_t kWindowParts = 8;
  const std::size_t part = (n + kWindowParts - 1) / kWindowParts;
  std::optional<std::expected<RealFft, Error>> made;
  std::vector<float> window(n);
  parallel_rows(1 + kWindowParts, 1, true, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      if (r == 0) {
        made.emplace(RealFft::create(n));
        continue;
      }
      const std::size_t to = std::min(n, r * part);
      for (std::size_t i = (r - 1) * part; i < to; ++i)
        window[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
    }
  });
  std::expected<RealFft, Error>& plan = *made;
  if (!plan) return {};
  // The spectra are independent, so they run on the analysis pool, each
  // into its own row; the rows are then taken in order, as one loop would.
  // A thread takes a run of rows, so the plan's copy and the buffers (three
  // of half a megabyte at 48 kHz) are made once a thread, not once a row.
  const std::size_t bins = plan->spectrum_size();
  auto powers = large_vector<float>(count * bins);
  const std::shared_ptr<AnalysisPool> pool = analysis_thread_pool();
  const std::size_t threads = pool ? std::max<std::size_t>(pool->thread_count(), 1) : 1;
  const std::size_t rows_each = (count + threads - 1) / threads;
  parallel_rows(count, rows_each, true, [&](std::size_t begin, std::size_t end) {
    RealFft fft = *plan;
    std::vector<float> frame(n);
    std::vector<Complex> spectrum(bins);
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t segment = count == 1 ? 0 : k * (available - 1) / (count - 1);
      const std::size_t start = segment * hop;
      for (std::size_t i = 0; i < n; ++i) frame[i] = samples[start + i] * window[i];
      real_fft_forward(fft, frame, spectrum);
      float* row = powers.data() + k * bins;
      for (std::size_t b = 0; b < bins; ++b) row[b] = std::norm(spectrum[b]);
    }
  });
  std::vector<float> low(bins, std::numeric_limits<float>::infinity());
  for (std::size_t k = 0; k < count; ++k) {
    const float* row = powers.data() + k * bins;
    for (std::size_t b = 0; b < bins; ++b) {
      const float power = row[b];
      low[b] = std::min(low[b], power);
      mean_total += power / static_cast<double>(count);
    }
  }
  return low;
}

// The frequency of the peak of `low` near `target` Hz when it stands
// kHumPeakDb above its neighbourhood's median.
std::optional<double> partial_near(const std::vector<float>& low, double bin_hz, double target,
                                   std::vector<float>& scratch) {
  const double reach = std::max(2.0 * bin_hz, kMainsTolerance * target);
  const auto bin = [&](double hz) {
    return static_cast<std::size_t>(
        std::clamp(hz / bin_hz, 0.0, static_cast<double>(low.size() - 1)));
  };
  const std::size_t lo = std::max<std::size_t>(bin(target - reach), 1);
  const std::size_t hi = std::min(bin(target + reach) + 1, low.size() - 1);
  if (lo >= hi) return std::nullopt;
  std::size_t best = lo;
  for (std::size_t b = lo; b < hi; ++b)
    if (low[b] > low[best]) best = b;
  // A peak of its own: above both neighbouring bins, inside the search range,
  // and above the median of each side of its neighbourhood (a slope is no
  // peak).
  if (best == lo || best + 1 >= hi || !(low[best] > low[best - 1] && low[best] > low[best + 1]) ||
      !(low[best] > 0.0f))
    return std::nullopt;
  const float needed = low[best] * std::pow(10.0f, -static_cast<float>(kHumPeakDb) / 10.0f);
  const std::size_t guard = 3;
  const auto side_median = [&](std::size_t from, std::size_t to) {
    scratch.clear();
    for (std::size_t b = from; b < std::min(to, low.size()); ++b) scratch.push_back(low[b]);
    if (scratch.empty()) return std::numeric_limits<float>::infinity();
    const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), mid, scratch.end());
    return *mid;
  };
  const std::size_t width = std::max<std::size_t>(bin(kHumNeighbourHz), guard + 2);
  if (best < width + 1) return std::nullopt;
  if (!(side_median(best - width, best - guard) <= needed &&
        side_median(best + guard + 1, best + width + 1) <= needed))
    return std::nullopt;
  // A parabola through the log powers around the peak.
  const double a = std::log(std::max<double>(low[best - 1], 1e-30));
  const double b = std::log(static_cast<double>(low[best]));
  const double c = std::log(std::max<double>(low[best + 1], 1e-30));
  const double denominator = a - 2.0 * b + c;
  const double shift = denominator < 0.0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
  return (static_cast<double>(best) + shift) * bin_hz;
}

}  // namespace

std::optional<MainsHum> find_mains_hum(std::span<const float> samples, std::uint32_t sample_rate) {
  if (sample_rate == 0) return std::nullopt;
  const std::size_t n = power_of_two_at_least(kHumSpectrumSeconds * sample_rate);
  double mean_total = 0.0;
  const std::vector<float> low = lowest_power(samples, n, mean_total);
  if (low.empty()) return std::nullopt;
  const double bin_hz = static_cast<double>(sample_rate) / static_cast<double>(n);
  const double highest = std::min(kHumHighestHz, 0.45 * sample_rate);
  std::optional<MainsHum> found;
  std::vector<float> scratch;
  for (const double mains : {50.0, 60.0}) {
    MainsHum hum;
    double power = 0.0;
    std::size_t low_partials = 0;
    bool fundamental = false;
    for (int h = 1; h * mains <= highest; ++h) {
      const std::optional<double> at = partial_near(low, bin_hz, h * mains, scratch);
      if (!at) continue;
      if (h == 1) {
        fundamental = true;
        hum.fundamental_hz = *at;
      } else if (h <= 5) {
        ++low_partials;
      }
      hum.partials_hz.push_back(*at);
      power += low[static_cast<std::size_t>(std::lround(*at / bin_hz))];
    }
    // The power of the partials counts whole (a partial spreads over the
    // window's main lobe of about four bins).
    if (!fundamental || low_partials < kHumMinLowPartials ||
        !(4.0 * power >= mean_total * std::pow(10.0, -kHumLevelDb / 10.0)))
      continue;
    if (!found || hum.partials_hz.size() > found->partials_hz.size()) found = std::move(hum);
  }
  return found;
}

HumNotches::HumNotches(const MainsHum& hum, std::uint32_t sample_rate)
    : rate_(std::max<std::uint32_t>(sample_rate, 1)) {
  const double rate = rate_;
  const double r = std::clamp(1.0 - std::numbers::pi * kHumNotchHz / rate, 0.0, 1.0);
  for (double hz : hum.partials_hz) {
    if (!(hz > 0.0) || hz >= 0.5 * rate) continue;
    const double w = 2.0 * std::numbers::pi * hz / rate;
    notches_.push_back(Notch{w, 2.0 * std::cos(w), r});
  }
}

void HumNotches::prime(std::span<const float> start) {
  const std::size_t fit = std::min<std::size_t>(start.size(), rate_ / 2);
  if (fit == 0 || notches_.empty()) return;
  std::vector<std::pair<double, double>> phasors;
  for (const Notch& q : notches_) {
    double c = 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < fit; ++i) {
      c += start[i] * std::cos(q.w * static_cast<double>(i));
      s += start[i] * std::sin(q.w * static_cast<double>(i));
    }
    phasors.emplace_back(2.0 * c / static_cast<double>(fit), 2.0 * s / static_cast<double>(fit));
  }
  std::vector<float> before(rate_);
  const double first = -static_cast<double>(before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const double n = first + static_cast<double>(i);
    double v = 0.0;
    for (std::size_t k = 0; k < notches_.size(); ++k)
      v += phasors[k].first * std::cos(notches_[k].w * n) +
           phasors[k].second * std::sin(notches_[k].w * n);
    before[i] = static_cast<float>(v);
  }
  process(before);
}

void HumNotches::process(std::span<float> block) {
  for (Notch& q : notches_) {
    const double r2 = q.r * q.r;
    const double pole = q.r * q.cos2;
    for (float& v : block) {
      const double x = v;
      const double y = x - q.cos2 * q.x1 + q.x2 + pole * q.y1 - r2 * q.y2;
      q.x2 = q.x1;
      q.x1 = x;
      q.y2 = q.y1;
      q.y1 = y;
      v = static_cast<float>(y);
    }
  }
}

}  // namespace nv
