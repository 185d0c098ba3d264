/*
 * Turns an onset envelope into a ranked list of beat periods. select_tempo_candidates scores a
 * quarter-frame grid of periods by autocorrelation of e, then takes the peaks and their variants
 * through a comb search over s, where the comb functions average s at evenly spaced teeth. Pool
 * tasks write to separate slots, and the poll is ticked between rounds in index order, so neither
 * the result nor the sequence of ticks depends on how threads are scheduled. A tick that answers
 * false abandons the whole selection with an empty list.
 */
#include "analysis/tempo/tempo_select.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/tempo/detail/pool.hpp"

namespace nv {

double interpolated_at(std::span<const double> v, double q) {
  const double n = static_cast<double>(v.size());
  // Written as a negation so that NaN also reads 0. The second test keeps v[i + 1] in range and
  // covers an empty span. With v = {2, 4, 8}, q = 1.5 gives 4 + 0.5 * 4 = 6, while q = 2 gives 0
  // because no right neighbour exists.
  if (!(q >= 0.0) || q + 1.0 >= n) return 0.0;
  const double f = std::floor(q);
  const auto i = static_cast<std::size_t>(f);
  return v[i] + (q - f) * (v[i + 1] - v[i]);
}

namespace {

// The teeth of the comb at phase psi: those that can land inside the
// envelope, at least one.
std::size_t comb_teeth(std::span<const double> s, double x, double psi) {
  const double n = static_cast<double>(s.size());
  // With n = 100, x = 30 and psi = 10 this is floor(90 / 30) = 3 teeth, at 10, 40 and 70. A zero x
  // gives an infinity or NaN, which the next step turns into one tooth. The outer max also covers
  // a phase past the end, so callers can divide by the count.
  const double teeth = std::floor((n - psi) / x);
  // Teeth past the end read 0, so a huge count only costs time: keep it to
  // what can land inside the envelope.
  const double k_count = std::max(std::isfinite(teeth) ? std::min(teeth, n + 1.0) : 1.0, 1.0);
  return static_cast<std::size_t>(k_count);
}

// Phases whose comb sums run side by side.
constexpr std::size_t kCombLanes = 4;

// interpolated_at of a tooth of comb_means, inlined into its loop. There q
// is a sum of values of +0 or more (never -0), and inside the envelope q is
// below 2^53, so its truncation is its floor: the same values without a
// library call per tooth.
[[gnu::always_inline]] inline double tooth_at(std::span<const double> v, double q) {
  const double n = static_cast<double>(v.size());
  if (!(q >= 0.0) || q + 1.0 >= n) return 0.0;
  const auto whole = static_cast<std::int64_t>(q);
  const double f = static_cast<double>(whole);
  const auto i = static_cast<std::size_t>(whole);
  return v[i] + (q - f) * (v[i + 1] - v[i]);
}

// comb_mean at kCombLanes phases: each phase's teeth are added in their
// order, as comb_mean adds them, while the phases' chains of dependent
// additions overlap. The phases are +0 or more and x is positive.
void comb_means(std::span<const double> s, double x, const std::array<double, kCombLanes>& psi,
                std::array<double, kCombLanes>& out) {
  std::array<std::size_t, kCombLanes> k{};
  for (std::size_t l = 0; l < kCombLanes; ++l) k[l] = comb_teeth(s, x, psi[l]);
  // Teeth that all lanes share are added in lockstep; a lane with a smaller phase may have more,
  // and the second loop finishes those. Each lane still adds in rising j, so its rounding matches
  // comb_mean and a phase scores the same whichever path handles it.
  const std::size_t common = *std::min_element(k.begin(), k.end());
  std::array<double, kCombLanes> sum{};
  for (std::size_t j = 0; j < common; ++j) {
    const double offset = static_cast<double>(j) * x;
    for (std::size_t l = 0; l < kCombLanes; ++l) sum[l] += tooth_at(s, psi[l] + offset);
  }
  for (std::size_t l = 0; l < kCombLanes; ++l) {
    for (std::size_t j = common; j < k[l]; ++j)
      sum[l] += tooth_at(s, psi[l] + static_cast<double>(j) * x);
    out[l] = sum[l] / static_cast<double>(k[l]);
  }
}

}  // namespace

double comb_mean(std::span<const double> s, double x, double psi) {
  const std::size_t k = comb_teeth(s, x, psi);
  double sum = 0.0;
  for (std::size_t j = 0; j < k; ++j) sum += interpolated_at(s, psi + static_cast<double>(j) * x);
  return sum / static_cast<double>(k);
}

std::pair<double, double> comb_score(std::span<const double> s, double x,
                                     std::optional<double> phase) {
  if (phase) return {*phase, comb_mean(s, x, *phase)};
  double best_phase = 0.0;
  double best = -std::numeric_limits<double>::infinity();
  // Phases lie half a frame apart across one period: x = 2.75 gives 5 of them, 0 to 2.0. A NaN or
  // a period below half a frame fails the next test and leaves with -inf. The cap of 1e7 keeps the
  // cast to an integer in range.
  const double phases = std::floor(2.0 * x);
  if (!(phases >= 1.0)) return {best_phase, best};
  const auto count = static_cast<std::size_t>(std::min(phases, 1e7));
  // The strict comparison keeps the earliest of equal means and passes over NaN. It relies on
  // being called in rising phase order, which both loops below do.
  const auto take = [&](double psi, double m) {
    if (m > best) {
      best = m;
      best_phase = psi;
    }
  };
  std::size_t j = 0;
  for (; j + kCombLanes <= count; j += kCombLanes) {
    std::array<double, kCombLanes> psi{};
    for (std::size_t l = 0; l < kCombLanes; ++l) psi[l] = static_cast<double>(j + l) * 0.5;
    std::array<double, kCombLanes> means{};
    comb_means(s, x, psi, means);
    for (std::size_t l = 0; l < kCombLanes; ++l) take(psi[l], means[l]);
  }
  for (; j < count; ++j) {
    const double psi = static_cast<double>(j) * 0.5;
    take(psi, comb_mean(s, x, psi));
  }
  return {best_phase, best};
}

std::size_t comb_work(std::size_t n, double x, std::optional<double> phase) {
  const double phases = phase ? 1.0 : std::floor(2.0 * x);
  // For n = 6000, x = 30 and no fixed phase this is 60 phases of 201 teeth, about 12060 reads;
  // with a phase it is 201. A huge product saturates at half the largest size_t, which keeps the
  // cast defined.
  const double teeth = static_cast<double>(n) / std::max(x, 1.0) + 1.0;
  const double work = std::max(phases, 1.0) * teeth;
  return work >= 1e18 ? std::numeric_limits<std::size_t>::max() / 2
                      : static_cast<std::size_t>(work);
}

bool best_comb_period_of(std::span<const double> s, std::span<const double> periods,
                         std::optional<double> phase, StopPoll& poll, double& best_period) {
  // Scores formed between two counts on the poll: enough to keep the pool's
  // threads busy, few enough that a stop is read soon.
  constexpr std::size_t kScoresPerRound = 16;
  std::array<double, kScoresPerRound> scores{};
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t lo = 0; lo < periods.size(); lo += kScoresPerRound) {
    const std::size_t count = std::min(kScoresPerRound, periods.size() - lo);
    // Tasks share only the scores array, and each writes its own slots, so no lock is needed. The
    // comparison waits for the loop below, where index order decides ties rather than the thread
    // that finished first.
    tempo_detail::pool_for(count, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        scores[i] = comb_score(s, periods[lo + i], phase).second;
    });
    for (std::size_t i = 0; i < count; ++i) {
      if (!poll.tick(comb_work(s.size(), periods[lo + i], phase))) return false;
      if (scores[i] > best) {
        best = scores[i];
        best_period = periods[lo + i];
      }
    }
  }
  return true;
}

namespace {

// Lags whose autocorrelations are formed side by side, and lags formed
// between two counts on the poll.
constexpr std::size_t kLagGroup = 8;
constexpr std::size_t kLagsPerRound = 256;

// a[k + j] = sum over i of e[i] e[i + k + j], added in order of i, over
// n - k - j, for j < count (at most kLagGroup). The lags' sums are separate
// chains of additions, so they run side by side.
void autocorrelation_group(std::span<const double> e, std::size_t k, std::size_t count,
                           std::vector<double>& a) {
  const std::size_t n = e.size();
  std::array<double, kLagGroup> sum{};
  std::size_t i = 0;
  // The fast path needs a full group whose largest lag, k + 7, is below n. With n = 100 and k = 8,
  // common is 85, so the last step reads up to e[84 + 8 + 7] = e[99]. Smaller groups leave i at 0
  // and are summed entirely by the loop below.
  if (count == kLagGroup && k + kLagGroup <= n) {
    // Every lag of the group still has a partner for i < n - k - 7.
    const std::size_t common = n - (k + kLagGroup - 1);
    for (; i < common; ++i) {
      const double x = e[i];
      const double* y = e.data() + i + k;
      for (std::size_t j = 0; j < kLagGroup; ++j) sum[j] += x * y[j];
    }
  }
  for (std::size_t j = 0; j < count; ++j) {
    double t = sum[j];
    for (std::size_t m = i; m + k + j < n; ++m) t += e[m] * e[m + k + j];
    // The divisor is the number of pairs summed, so long lags are not scaled down for having fewer
    // of them. The caller keeps k + j below n, which keeps it at least 1.
    a[k + j] = t / static_cast<double>(n - k - j);
  }
}

}  // namespace

std::vector<TempoCandidate> select_tempo_candidates(std::span<const double> e,
                                                    std::span<const double> s, double r,
                                                    std::optional<std::size_t> anchor,
                                                    const TempoConfig& c) {
  // Declared before the poll so that it outlives it.
  DetectProgress none;
  StopPoll poll(none);
  return select_tempo_candidates(e, s, r, anchor, c, poll);
}

std::vector<TempoCandidate> select_tempo_candidates(std::span<const double> e,
                                                    std::span<const double> s, double r,
                                                    std::optional<std::size_t> anchor,
                                                    const TempoConfig& c, StopPoll& poll) {
  std::vector<TempoCandidate> out;
  // A period in frames is f over the tempo: at r = 100, 120 BPM is 6000 / 120 = 50 frames. The
  // lowest tempo therefore gives the longest period, and the test below turns away zero, negative
  // and NaN limits.
  const double f = 60.0 * r;
  const double p_max = f / c.min_bpm;
  const double p_min = f / c.max_bpm;
  if (!(p_max > 0.0) || !(p_min > 0.0) || !std::isfinite(p_max)) return out;
  const std::size_t n = e.size();
  // Scoring reads lags up to four periods, hence 4 * p_max, but lags stop at half the envelope.
  // The comparison with n comes before the cast so that a huge limit is never converted.
  const double lag_limit = std::floor(4.0 * p_max) + 2.0;
  const std::size_t big_l = std::min<std::size_t>(
      n / 2, lag_limit >= static_cast<double>(n) ? n : static_cast<std::size_t>(lag_limit));
  // Every grid period needs its own lag and the next one for interpolation; the longer multiples
  // may run out and read 0. With p_max = 100 and n = 300, big_l is 150, which passes, and acf(4p)
  // is 0 from p = 37.5 on. An empty envelope also leaves here, so a[0] exists below.
  if (static_cast<double>(big_l) < std::floor(p_max) + 2.0) return out;

  std::vector<double> a(big_l + 1, 0.0);
  const std::size_t lags = std::min(big_l + 1, n);
  for (std::size_t lo = 0; lo < lags; lo += kLagsPerRound) {
    const std::size_t hi = std::min(lags, lo + kLagsPerRound);
    const std::size_t groups = (hi - lo + kLagGroup - 1) / kLagGroup;
    // Groups cover disjoint ranges of a, so the tasks need no lock. The ticks follow on the
    // calling side, one per lag, each counting n values.
    tempo_detail::pool_for(groups, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t g = begin; g < end; ++g) {
        const std::size_t k = lo + g * kLagGroup;
        autocorrelation_group(e, k, std::min(kLagGroup, hi - k), a);
      }
    });
    for (std::size_t k = lo; k < hi; ++k)
      if (!poll.tick(n)) return {};
  }
  auto acf = [&](double x) {
    if (!(x >= 0.0)) return 0.0;
    const double fl = std::floor(x);
    if (fl + 1.0 > static_cast<double>(big_l)) return 0.0;
    const auto i = static_cast<std::size_t>(fl);
    return a[i] + (x - fl) * (a[i + 1] - a[i]);
  };

  std::vector<double> grid;
  const double base = std::max(p_min, 2.0);
  for (std::size_t k = 0; k < 10'000'000; ++k) {
    // Computed from k rather than accumulated, so rounding does not build up along the grid.
    const double p = base + 0.25 * static_cast<double>(k);
    if (!(p <= p_max)) break;
    grid.push_back(p);
  }
  if (grid.size() < 3) return out;
  std::vector<double> score(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const double p = grid[i];
    // Distance from the preferred tempo in octaves, in units of prior_octaves. With a prior of 120
    // BPM and a width of 1, 60 BPM gives o = -1 and a factor of exp(-0.5), about 0.61.
    const double o = std::log2(f / p / c.prior_bpm) / c.prior_octaves;
    const double prior = std::exp(-0.5 * o * o);
    double v = prior * (c.comb_weights[0] * acf(p) + c.comb_weights[1] * acf(2.0 * p) +
                        c.comb_weights[2] * acf(4.0 * p));
    // A NaN would make its neighbours' comparisons false and hide a peak beside it; -inf lets them
    // count and is never a peak itself.
    score[i] = std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
  }
  std::vector<std::size_t> peaks;
  // The uneven comparisons take a plateau once, at its last point: scores 1, 3, 3, 2 give only
  // index 2. The ends of the grid are never peaks.
  for (std::size_t i = 1; i + 1 < grid.size(); ++i)
    if (score[i] >= score[i - 1] && score[i] > score[i + 1]) peaks.push_back(i);
  std::stable_sort(peaks.begin(), peaks.end(),
                   [&](std::size_t x, std::size_t y) { return score[x] > score[y]; });
  const std::size_t keep =
      std::min<std::size_t>(peaks.size(), std::max<std::uint64_t>(c.candidates, 1));
  std::vector<double> periods;
  // All peaks go in ahead of any variant, because the duplicate test below keeps whichever comes
  // first.
  for (std::size_t i = 0; i < keep; ++i) periods.push_back(grid[peaks[i]]);
  for (std::size_t i = 0; i < keep; ++i)
    for (double ratio : c.variant_ratios) periods.push_back(ratio * grid[peaks[i]]);

  std::optional<double> phase;
  if (anchor) phase = static_cast<double>(*anchor);
  double s_mean = 0.0;
  for (double x : s) s_mean += x;
  const double m_norm =
      std::max(s_mean / static_cast<double>(std::max<std::size_t>(s.size(), 1)), 1e-12);
  const double a0 = std::max(a[0], 1e-12);
  const double rho = c.refine_range;

  for (double u : periods) {
    if (!(u >= p_min && u <= p_max)) continue;
    double w = u;
    if (rho > 0.0) {
      std::array<double, 121> candidates{};
      // The factors run evenly from 1 - rho to 1 + rho: with rho = 0.04, k = 0 gives 0.96, k = 60
      // gives 1 and k = 120 gives 1.04. w starts as u and stays so if no comb mean beats -inf.
      for (int k = 0; k <= 120; ++k)
        candidates[static_cast<std::size_t>(k)] = (k * 2.0 * rho / 120.0 + 1.0 - rho) * u;
      if (!best_comb_period_of(s, candidates, phase, poll, w)) return {};
    }
    bool duplicate = false;
    for (const auto& q : out)
      if (std::abs(q.period / w - 1.0) <= 0.03) duplicate = true;
    if (duplicate) continue;
    const auto [phi, comb] = comb_score(s, w, phase);
    auto m = [&](double psi) { return comb_mean(s, w, psi); };
    TempoCandidate cand;
    const double o = std::log2(f / w / c.prior_bpm);
    // The order is a contract: selection_weights is applied by position, and the promotion rule
    // reads slot 9, the comb mean over the envelope's mean. The last three slots measure the comb
    // between beats, at halves, quarters and thirds of the period.
    cand.feature_values = {o,
                           o * o,
                           acf(w) / a0,
                           acf(2.0 * w) / a0,
                           acf(4.0 * w) / a0,
                           acf(w / 2.0) / a0,
                           acf(w / 3.0) / a0,
                           acf(3.0 * w) / a0,
                           acf(1.5 * w) / a0,
                           comb / m_norm,
                           m(phi + w / 2.0) / m_norm,
                           (m(phi + w / 4.0) + m(phi + 3.0 * w / 4.0)) / 2.0 / m_norm,
                           (m(phi + w / 3.0) + m(phi + 2.0 * w / 3.0)) / 2.0 / m_norm};
    cand.period = w;
    out.push_back(cand);
  }
  // Any other number of weights skips the ranking and leaves the order of discovery: peaks by
  // score, then variants.
  if (c.selection_weights.size() == kTempoFeatureCount) {
    std::vector<double> rank(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      double v = 0.0;
      for (std::size_t j = 0; j < kTempoFeatureCount; ++j)
        v += out[i].feature_values[j] * c.selection_weights[j];
      // NaN would break the ordering that stable_sort requires; -inf sends such a candidate to the
      // end instead.
      rank[i] = std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
    }
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return rank[x] > rank[y]; });
    std::vector<TempoCandidate> sorted;
    sorted.reserve(out.size());
    for (std::size_t i : order) sorted.push_back(out[i]);
    out = std::move(sorted);
  }
  if (c.promote_ratio > 0.0 && !out.empty()) {
    const double first = out[0].period;
    const double g = out[0].feature_values[9];
    for (std::size_t i = 0; i < out.size(); ++i) {
      // With a first period of 50, its comb feature at 2.0 and promote_ratio 0.9, a candidate at
      // 25.5 with a comb feature of 1.8 or more moves to the front. The others keep their order.
      if (std::abs(out[i].period / (first / 2.0) - 1.0) < 0.05 &&
          out[i].feature_values[9] >= c.promote_ratio * g) {
        // Copied before the erase, which shifts the elements; the loop must then end, as the
        // indices no longer match.
        TempoCandidate moved = out[i];
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
        out.insert(out.begin(), moved);
        break;
      }
    }
  }
  return out;
}

}  // namespace nv
