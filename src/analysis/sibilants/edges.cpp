/*
 * Measures how much of each frame's spectral power lies between 4 and 10 kHz and uses that to
 * correct sibilant ranges proposed elsewhere. The features come from the samples, or from
 * front-end powers when those were made on an identical grid. Refining builds regions from the
 * features alone, then swaps each proposed range for the regions near it. The classifier uses the
 * same features and the same last steps: joining ranges, turning seconds into samples and cutting
 * ranges to notes.
 */
#include "analysis/sibilants/edges.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "analysis/sibilants/detail/frame_math.hpp"
#include "analysis/sibilants/detail/row_groups.hpp"
#include "math/analysis_pool.hpp"
#include "math/fft.hpp"
#include "math/signal.hpp"

namespace nv {

namespace {

constexpr std::size_t kEdgeBlock = 4096;  // frames per block (and per pool task)
// Blocks between two reads of the stop answer, when the caller asks for them.
constexpr std::size_t kEdgeStopGroup = 8;
// The three limits are compared exactly with those stored in FramePowers, so changing one here
// makes sibilant_edge_features_from refuse powers measured with the old value.
constexpr double kBandLoHz = 4000.0;
constexpr double kBandHiHz = 10000.0;
constexpr double kTotalHiHz = 12000.0;
// Keeps the division and the logarithm finite in silence: a frame without power gets a ratio of 0
// and a level of -180 dB.
constexpr double kTiny = 1e-18;
constexpr double kJoinSeconds = 0.001;  // finish_ranges joins ranges this close

// floor(seconds * rate + 1e-6) as a count of at least `least`, capped.
std::size_t samples_of(double seconds, std::uint32_t sample_rate, std::size_t least,
                       std::size_t cap) {
  // The small term undoes rounding just under a whole number, so a product of 219.9999999999 still
  // gives 220.
  const double x = std::floor(seconds * static_cast<double>(sample_rate) + 0.000001);
  // Negated so that a NaN gives `least`, as a value that is too small does.
  if (!(x >= static_cast<double>(least))) return least;
  if (x >= static_cast<double>(cap)) return cap;
  return static_cast<std::size_t>(x);
}

std::size_t nearest(double x) {
  return detail::nearest_count(x);
}

// Frame t's features from its band power `m` (4-10 kHz) and the power `o`
// under 12 kHz.
void set_edge_frame(SibilantEdgeFeatures& out, std::size_t t, double m, double o) {
  // Measured and taken-over powers both pass through here, so equal powers give equal features. m
  // = 3 and o = 4 give a ratio of 0.75 and a level of about 4.8 dB.
  out.ratio[t] = static_cast<float>(m / (o + kTiny));
  out.level_db[t] = static_cast<float>(10.0 * std::log10(m + kTiny));
}

// The frames' hop and window length (samples) at `sample_rate`.
std::pair<std::size_t, std::size_t> edge_frame_sizes(std::size_t samples, std::uint32_t sample_rate,
                                                     const SibilantConfig& config) {
  // The hop is at least 1 because frame counts divide by it, and the window is held between 2
  // samples and the largest FFT. At 48000 Hz an edge_hop_s of 0.005 gives 240 samples.
  return {samples_of(config.edge_hop_s, sample_rate, 1, std::max<std::size_t>(1, samples)),
          samples_of(config.edge_window_s, sample_rate, 2, kMaxFftSize)};
}

// Handles frames [first, last) and writes only those entries of `out`, so blocks can run side by
// side. The plan is working state and must not be shared between blocks that run at the same time.
void edge_block(std::span<const float> samples, std::uint32_t sr, std::size_t hop,
                std::span<const float> window, RealFft& fft, std::size_t first, std::size_t last,
                SibilantEdgeFeatures& out) {
  const std::size_t size = fft.size();
  const std::size_t width = window.size();
  // The entries from `width` up are the zero padding to the FFT size, and the loop below does not
  // write them: a window of 1000 samples in a size of 1024 leaves 24.
  std::vector<float> frame(size, 0.0f);
  std::vector<Complex> spectrum(fft.spectrum_size());
  const double bin_hz = static_cast<double>(sr) / static_cast<double>(size);
  const auto len = static_cast<std::int64_t>(samples.size());
  for (std::size_t t = first; t < last; ++t) {
    // Centres the window on sample t * hop. The sum is signed because early frames begin before
    // the recording: with a width of 1024, frame 0 starts at -512.
    const std::int64_t start =
        static_cast<std::int64_t>(t * hop) - static_cast<std::int64_t>(width / 2);
    for (std::size_t k = 0; k < width; ++k) {
      const std::int64_t s = start + static_cast<std::int64_t>(k);
      frame[k] = s >= 0 && s < len ? samples[static_cast<std::size_t>(s)] * window[k] : 0.0f;
    }
    real_fft_forward(fft, frame, spectrum);
    double m = 0.0;
    double o = 0.0;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
      const double f = static_cast<double>(k) * bin_hz;
      // Bins rise in frequency, so the rest can be skipped. At 48000 Hz and size 1024 the bins are
      // 46.875 Hz apart: 86 to 213 count for the band, and bin 256, at 12000 Hz, ends the loop.
      if (f >= kTotalHiHz) break;
      const double p = static_cast<double>(std::norm(spectrum[k]));
      o += p;
      if (f >= kBandLoHz && f < kBandHiHz) m += p;
    }
    set_edge_frame(out, t, m, o);
  }
}

// Edge regions [s, e) in frames, by hysteresis on the ratio.
std::vector<std::pair<std::size_t, std::size_t>> edge_regions(std::span<const float> ratio,
                                                              float high, float low) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t n = ratio.size();
  std::size_t i = 0;
  // A region needs one frame at or above `high` and then takes in the neighbours at or above
  // `low`. With 0.5 and 0.3, the ratios 0.2, 0.35, 0.6, 0.4, 0.1 give [1, 4).
  while (i < n) {
    if (!(ratio[i] >= high)) {
      ++i;
      continue;
    }
    // With `low` no higher than `high`, the walk back cannot enter the region before, which ended
    // at a frame under `low` or a NaN, where this walk stops too.
    std::size_t s = i;
    while (s > 0 && ratio[s - 1] >= low) --s;
    std::size_t e = i + 1;
    while (e < n && ratio[e] >= low) ++e;
    out.emplace_back(s, e);
    i = e;
  }
  return out;
}

// Both ends are included and v[lo] is read first, so lo must be a valid index. NaNs are skipped
// unless every value is one.
float min_over(std::span<const float> v, std::size_t lo, std::size_t hi_inclusive) {
  float m = v[lo];
  for (std::size_t k = lo + 1; k <= hi_inclusive; ++k) m = detail::min_nan(m, v[k]);
  return m;
}

}  // namespace

// Gives empty features for a rate of 0 or an FFT size without a plan, and an absent result only
// for a stop, so callers must keep the two apart.
std::optional<SibilantEdgeFeatures> sibilant_edge_features(std::span<const float> samples,
                                                           std::uint32_t sample_rate,
                                                           const SibilantConfig& config,
                                                           DetectProgress& progress) {
  SibilantEdgeFeatures out;
  if (sample_rate == 0) return out;
  const auto [hop, width] = edge_frame_sizes(samples.size(), sample_rate, config);
  const std::size_t size = std::bit_ceil(width);
  // Does no transform. It tests the size once before the tasks start, because `body` has no way to
  // report a failure and dereferences its own plan.
  auto probe = RealFft::create(size);
  if (!probe) return out;
  std::vector<float> window(width);
  fill_hann_window(window);
  // One frame at sample 0 and one at each full hop after it: 1000 samples with a hop of 240 give 5
  // frames, the last at 960. No samples still give 1.
  const std::size_t frames = samples.size() / hop + 1;
  // Sized before the blocks run, since they write by index at the same time and the vectors must
  // not grow under them.
  out.ratio.resize(frames);
  out.level_db.resize(frames);
  // Rounded up, so the last block may be short: 10000 frames make 3 blocks, the last with 1808
  // frames.
  const std::size_t blocks = (frames + kEdgeBlock - 1) / kEdgeBlock;
  // Blocks do not depend on each other (each has its own plan), so running
  // them in groups, on the pool or not, gives the same features.
  auto body = [&](std::size_t begin, std::size_t end) {
    // Made inside the call, so tasks running at once do not share a plan while the blocks of one
    // call reuse it.
    auto fft = RealFft::create(size);
    for (std::size_t b = begin; b < end; ++b)
      edge_block(samples, sample_rate, hop, window, *fft, b * kEdgeBlock,
                 std::min(frames, (b + 1) * kEdgeBlock), out);
  };
  // Without a callback every block runs in one go; with one, a group of
  // blocks at a time, and the stop answer is read between groups.
  const std::size_t group = progress ? kEdgeStopGroup : std::max<std::size_t>(blocks, 1);
  if (!detail::in_groups(blocks, group, 1, config.parallel_frames && blocks > 1, progress, body))
    return std::nullopt;
  return out;
}

SibilantEdgeFeatures sibilant_edge_features(std::span<const float> samples,
                                            std::uint32_t sample_rate,
                                            const SibilantConfig& config) {
  DetectProgress none;
  // Without a callback there is no stop, the one case in which the other overload returns nothing
  // to dereference.
  return *sibilant_edge_features(samples, sample_rate, config, none);
}

// Accepts the powers only if rate, bands, hop, window, FFT size and frame count equal what
// measuring would use. Absent here means no match, not a stop.
std::optional<SibilantEdgeFeatures> sibilant_edge_features_from(const FramePowers& powers,
                                                                std::size_t samples,
                                                                std::uint32_t sample_rate,
                                                                const SibilantConfig& config) {
  const std::size_t frames = powers.band.size();
  if (sample_rate == 0 || powers.sample_rate != sample_rate || powers.below.size() != frames ||
      powers.band_lo_hz != kBandLoHz || powers.band_hi_hz != kBandHiHz ||
      powers.below_hz != kTotalHiHz)
    return std::nullopt;
  const auto [hop, width] = edge_frame_sizes(samples, sample_rate, config);
  // These are comparisons of size, so the caller must pass powers taken from the same samples.
  // With a hop of 240, 1000 samples need exactly 5 entries.
  if (hop != powers.hop || width != powers.window_length ||
      std::bit_ceil(width) != powers.grid_size || samples / hop + 1 != frames)
    return std::nullopt;
  SibilantEdgeFeatures out;
  out.ratio.resize(frames);
  out.level_db.resize(frames);
  for (std::size_t t = 0; t < frames; ++t) set_edge_frame(out, t, powers.band[t], powers.below[t]);
  return out;
}

// Steps 1 to 5 read the features alone; only step 6 looks at the proposed ranges. Each of those is
// dropped by the breath test, replaced by the regions near it, or, when none is near, kept unless
// edge_drop_unconfirmed is set. Two proposals can collect the same region, and finish_ranges
// removes the repeat.
std::vector<SecondsRange> refine_sibilant_ranges(std::span<const SecondsRange> ranges,
                                                 const SibilantEdgeFeatures& features,
                                                 const SibilantConfig& config) {
  const double h = config.edge_hop_s;
  const std::size_t n = std::min(features.ratio.size(), features.level_db.size());
  // 1. Smoothed level.
  std::vector<float> smooth(n);
  // Half-width of the average, so an even setting acts as the next odd one: 4 and 5 both give a =
  // 2 and five entries.
  const auto a = static_cast<std::int64_t>(
      std::min<std::uint64_t>(config.edge_smooth_frames / 2, n == 0 ? 0 : n));
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::int64_t k = -a; k <= a; ++k) {
      // Positions past an end repeat the first or last level, so each sum has 2a + 1 terms and the
      // divisor holds there too.
      const std::int64_t j = std::clamp<std::int64_t>(static_cast<std::int64_t>(i) + k, 0,
                                                      static_cast<std::int64_t>(n) - 1);
      sum += features.level_db[static_cast<std::size_t>(j)];
    }
    smooth[i] = static_cast<float>(sum / static_cast<double>(2 * a + 1));
  }
  // 2-4. Regions by hysteresis, joined over short gaps, short ones dropped.
  const auto raw = edge_regions(std::span<const float>(features.ratio).first(n), config.edge_ratio,
                                config.edge_ratio - config.edge_hysteresis);
  const std::size_t gap = nearest(config.merge_gap_s / h);
  std::vector<std::pair<std::size_t, std::size_t>> joined;
  for (const auto& r : raw) {
    // Regions arrive in order, so only the last joined one needs comparing. With a gap of 2, [5,
    // 9) and [11, 15) become [5, 15), while [12, 15) would stay apart.
    if (!joined.empty() && detail::add_sat(joined.back().second, gap) >= r.first)
      joined.back().second = std::max(joined.back().second, r.second);
    else
      joined.push_back(r);
  }
  const std::size_t min_frames = nearest(config.edge_min_s / h);
  std::vector<SecondsRange> regions;
  for (auto [s, e] : joined) {
    // Tested before widening, so a region that is too short cannot pass by being widened.
    if (e - s < min_frames) continue;
    if (config.edge_half_level && n > 0) {
      // 5. Widen to the half-level points.
      const std::size_t u = std::max<std::size_t>(1, nearest(config.edge_side_s / h));
      float peak = smooth[s];
      for (std::size_t k = s + 1; k < e; ++k) peak = detail::max_nan(peak, smooth[k]);
      // Lowest smoothed level from up to u frames before the region to its first frame; the next
      // line does the same from its last frame on. Each side has its own floor, because the sound
      // before and after can differ in level.
      const float floor_before = min_over(smooth, detail::sub_sat(s, u), std::min(s, n - 1));
      const float floor_after = min_over(smooth, e - 1, std::min(n, detail::add_sat(e, u)) - 1);
      // Halfway in decibels: a floor of -60 and a peak of -20 give -40.
      const float half_before = (floor_before + peak) / 2.0f;
      const float half_after = (peak + floor_after) / 2.0f;
      // Limits the widening to 2u frames a side. The walks go outwards only, so this step does not
      // shorten a region.
      const std::size_t reach = detail::add_sat(u, u);
      std::size_t start = s;
      while (start > 0 && s - start < reach && smooth[start - 1] >= half_before) --start;
      std::size_t end = e;
      while (end < n && end - e < reach && smooth[end] >= half_after) ++end;
      s = start;
      e = end;
    }
    const SecondsRange r{static_cast<double>(s) * h, static_cast<double>(e) * h};
    // The allowance keeps a region of exactly the minimum length, whose difference in seconds can
    // round to just below it.
    if (r.second - r.first >= config.edge_min_s - 1e-9) regions.push_back(r);
  }
  // 6. Each proposed range: breath test, then matching.
  std::vector<SecondsRange> collected;
  for (const SecondsRange& range : ranges) {
    const auto [start, end] = range;
    if (n > 0 && end - start >= config.breath_min_s) {
      // Both ends are held to the last frame and hi is not below lo, so at least one frame is
      // counted and the share never divides by 0.
      const std::size_t lo = std::min(nearest(start / h), n - 1);
      const std::size_t hi = std::max(lo, std::min(nearest(end / h), n - 1));
      std::size_t loud = 0;
      for (std::size_t i = lo; i <= hi; ++i)
        if (features.ratio[i] >= config.edge_ratio) ++loud;
      // Too few frames at or above edge_ratio drop the whole range: 3 of 20 is a share of 0.15,
      // which fails a limit of 0.2.
      if (static_cast<double>(loud) / static_cast<double>(hi - lo + 1) <
          static_cast<double>(config.breath_max_share))
        continue;
    }
    bool matched = false;
    // Takes every region that comes closer than edge_search_s, whole and not cut to the proposal,
    // so one proposal can yield several ranges or a longer one.
    for (const SecondsRange& r : regions)
      if (r.first < end + config.edge_search_s && r.second > start - config.edge_search_s) {
        collected.push_back(r);
        matched = true;
      }
    if (!matched && !config.edge_drop_unconfirmed) collected.push_back(range);
  }
  return finish_ranges(std::move(collected));
}

// Joins ranges that overlap or lie within kJoinSeconds: 1.0 to 1.2 and 1.2005 to 1.4 become 1.0 to
// 1.4. Sorting comes first, because duplicates and neighbours are looked for only side by side.
std::vector<SecondsRange> finish_ranges(std::vector<SecondsRange> ranges) {
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  std::vector<SecondsRange> out;
  for (const SecondsRange& r : ranges) {
    // The larger end is kept because a range can lie inside the one before: 1.0 to 2.0 followed by
    // 1.2 to 1.5 still ends at 2.0.
    if (!out.empty() && r.first <= out.back().second + kJoinSeconds)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

// Replaces each note's list, so calling it again with the same ranges changes nothing. A range
// across two notes goes to both, cut to each; one that only touches a note is left out. A note
// from 100 to 200 gets 150 to 200 of a range from 150 to 250.
void assign_sibilants_to_notes(std::span<Note> notes, std::span<const SampleSpan> ranges) {
  for (Note& note : notes) {
    std::vector<SampleSpan> inside;
    for (const SampleSpan& r : ranges)
      if (r.start < note.span.end && note.span.start < r.end)
        inside.push_back({std::max(r.start, note.span.start), std::min(r.end, note.span.end)});
    note.analysed.sibilants = std::move(inside);
  }
}

SampleSpan seconds_to_span(const SecondsRange& range, std::uint32_t sample_rate) {
  const auto to_sample = [&](double s) -> std::int64_t {
    const double x = std::round(s * static_cast<double>(sample_rate));
    // A NaN would pass through the clamp, and converting it, or a double outside the 64-bit range,
    // to an integer is undefined.
    if (std::isnan(x)) return 0;
    constexpr double kLimit = 9.2e18;  // inside the 64-bit range
    return static_cast<std::int64_t>(std::clamp(x, -kLimit, kLimit));
  };
  return sample_span_new(to_sample(range.first), to_sample(range.second));
}

void detect_sibilant_ranges(std::vector<Note>& notes, std::vector<SampleSpan>& ranges,
                            std::span<const float> samples, std::uint32_t sample_rate,
                            const SibilantConfig& config) {
  DetectProgress none;
  detect_sibilant_ranges(notes, ranges, samples, sample_rate, config, none);
}

bool detect_sibilant_ranges(std::vector<Note>& notes, std::vector<SampleSpan>& ranges,
                            std::span<const float> samples, std::uint32_t sample_rate,
                            const SibilantConfig& config, DetectProgress& progress) {
  // True also means there was nothing to do, with notes and ranges left as they were. False is
  // kept for a stop, which comes before anything is written.
  if (!config.edge_refine || sample_rate == 0) return true;
  const std::optional<SibilantEdgeFeatures> measured =
      sibilant_edge_features(samples, sample_rate, config, progress);
  if (!measured) return false;
  const SibilantEdgeFeatures& features = *measured;
  std::vector<SecondsRange> seconds;
  seconds.reserve(ranges.size());
  const double sr = static_cast<double>(sample_rate);
  for (const SampleSpan& r : ranges)
    seconds.emplace_back(static_cast<double>(r.start) / sr, static_cast<double>(r.end) / sr);
  const auto refined = refine_sibilant_ranges(seconds, features, config);
  // `ranges` is input as well as output, so it is cleared only once the refined list has been made
  // from its copy in seconds.
  ranges.clear();
  for (const SecondsRange& r : refined) ranges.push_back(seconds_to_span(r, sample_rate));
  assign_sibilants_to_notes(notes, ranges);
  return true;
}

}  // namespace nv
