/*
 * Lowers stretches of a detected f0 track to a whole fraction of their value where the audio
 * repeats better over several detected periods. The entry point collects the spans of the active
 * notes, optionally repairs the track, then folds it against a mono mix of the source. Folding
 * scores each frame on its own and acts only on long enough runs of equal verdicts. The given
 * analysis is read and never written: a result is a fresh copy, and an empty result tells the
 * caller to keep what it has.
 */
#include "render/driver/period_fold.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/common/resample_signal.hpp"
#include "render/driver/f0_repair.hpp"

namespace nv::render {
namespace {

bool voiced(float f) {
  return std::isfinite(f) && f > 0.0f;
}

// The multiple whose period correlates best, 1 when none beats the
// detected period by the minimum gain.
std::uint64_t choose_multiple(std::span<const float> mono, std::int64_t frame, std::uint32_t hop,
                              double rate, float f0, double max_lag, std::uint64_t max_multiple,
                              const RepairConfig& repair) {
  // Unvoiced frames answer 1, so they also end a run of a larger multiple in period_fold.
  if (!voiced(f0)) return 1;
  const double period = rate / static_cast<double>(f0);
  const double x = static_cast<double>(frame) * hop;
  const double first = period_similarity(mono, x, period);
  // A NaN first score would stick, because std::max(NaN, s) returns the NaN. Starting from minus
  // infinity lets a real score at a longer lag win.
  double best = std::isnan(first) ? -INFINITY : first;
  // Scores of the multiples 2..K in order; K is small (the setting).
  double scores[64];
  std::size_t count = 1;
  scores[0] = first;
  if (repair.f0_period_fold_max_multiple >= 2) {
    for (std::uint64_t j = 2; j <= max_multiple && count < 64; ++j) {
      const double lag = static_cast<double>(j) * period;
      if (!(lag <= max_lag)) break;
      const double s = period_similarity(mono, x, lag);
      scores[count++] = s;
      if (!std::isnan(s)) best = std::max(best, s);
    }
  }
  // The smallest multiple close to the best wins, not the best itself. With scores 0.80, 0.94,
  // 0.95, a gain of 0.10 and a tie of 0.02, the best passes 0.90, the threshold becomes 0.93 and
  // the result is 2. NaN scores fail the comparison and are passed over.
  if (count < 2 || best < first + repair.f0_period_fold_min_gain) return 1;
  for (std::size_t k = 0; k < count; ++k)
    if (scores[k] >= best - repair.f0_period_fold_tie) return k + 1;
  return 1;
}

}  // namespace

std::vector<float> mono_mix(const AudioBuffer& audio) {
  if (audio.channels.empty()) return {};
  if (audio.channels.size() == 1) return audio.channels.front();
  std::size_t n = audio.channels.front().size();
  // The shortest channel sets the length, so the sum below stays in bounds for channels of unequal
  // size.
  for (const auto& c : audio.channels) n = std::min(n, c.size());
  std::vector<float> mono(n, 0.0f);
  for (const auto& c : audio.channels)
    for (std::size_t i = 0; i < n; ++i) mono[i] += c[i];
  const auto count = static_cast<float>(audio.channels.size());
  for (float& v : mono) v /= count;
  return mono;
}

std::optional<DetectionData> period_fold(const DetectionData& analysis, std::span<const float> mono,
                                         std::span<const SampleSpan> spans,
                                         const RepairConfig& repair) {
  if (!repair.f0_period_fold || analysis.pitch.empty()) return std::nullopt;
  const std::uint32_t hop = analysis.hop == 0 ? 1 : analysis.hop;
  const double rate = analysis.sample_rate;
  const float runs_f = std::round(static_cast<float>(analysis.sample_rate) /
                                  static_cast<float>(hop) * repair.f0_period_fold_min_run_seconds);
  // Run length in frames, at least 1. Huge values are capped before the cast, which is undefined
  // for a float outside the integer's range.
  const std::size_t min_run =
      runs_f >= 1.0f ? (runs_f >= 1e15f ? std::size_t{1} << 50 : static_cast<std::size_t>(runs_f))
                     : 1;
  const double max_lag = repair.f0_period_fold_max_period_seconds * rate;
  const std::uint64_t max_multiple = std::max<std::uint64_t>(1, repair.f0_period_fold_max_multiple);
  std::vector<float> f0 = analysis.pitch;
  const auto frames = static_cast<std::int64_t>(f0.size());
  const auto h = static_cast<std::int64_t>(hop);
  std::vector<std::uint64_t> multiple;
  for (const SampleSpan& span : spans) {
    // Start rounds up and end rounds down, so only whole hops inside the span count: 1000 to 3000
    // at hop 480 gives frames 3, 4 and 5. The first branch avoids overflow in the addition.
    const std::int64_t first = std::max<std::int64_t>(
        0, span.start > INT64_MAX - h
               ? INT64_MAX / h
               : (span.start >= 0 ? (span.start + h - 1) / h : span.start / h));
    const std::int64_t last = std::min(std::max<std::int64_t>(0, span.end / h), frames);
    if (first >= last) continue;
    multiple.clear();
    for (std::int64_t i = first; i < last; ++i)
      multiple.push_back(choose_multiple(mono, i, hop, rate,
                                         analysis.pitch[static_cast<std::size_t>(i)], max_lag,
                                         max_multiple, repair));
    for (std::size_t a = 0; a < multiple.size();) {
      std::size_t b = a;
      while (b < multiple.size() && multiple[b] == multiple[a]) ++b;
      if (multiple[a] > 1 && b - a >= min_run) {
        const auto m = static_cast<float>(multiple[a]);
        for (std::size_t k = a; k < b; ++k) f0[static_cast<std::size_t>(first) + k] /= m;
      }
      a = b;
    }
  }
  bool changed = false;
  // Bits are compared because a NaN frame differs from itself under !=, which would report a
  // change where none was made.
  for (std::size_t i = 0; i < f0.size() && !changed; ++i)
    changed =
        std::bit_cast<std::uint32_t>(f0[i]) != std::bit_cast<std::uint32_t>(analysis.pitch[i]);
  if (!changed) return std::nullopt;
  DetectionData out = analysis;
  out.pitch = std::move(f0);
  return out;
}

std::optional<DetectionData> prepare_render_analysis(const RenderInput& input,
                                                     std::span<const SampleSpan> sibilants,
                                                     const RenderConfig& config) {
  const RepairConfig& repair = config.repair;
  if (input.analysis == nullptr || (!repair.f0_repair && !repair.f0_period_fold))
    return std::nullopt;
  std::vector<SampleSpan> spans;
  for (const Note& note : input.notes)
    if (note_is_active(note)) spans.push_back(note.span);
  std::optional<DetectionData> repaired;
  if (repair.f0_repair) repaired = repair_f0_track(*input.analysis, spans, sibilants, repair);
  if (!repair.f0_period_fold) return repaired;
  const std::vector<float> mono = input.audio ? mono_mix(*input.audio) : std::vector<float>{};
  // The fold starts from the repaired track when there is one, so its result already contains the
  // repair. If it changes nothing, the repair alone is returned.
  std::optional<DetectionData> folded =
      period_fold(repaired ? *repaired : *input.analysis, mono, spans, repair);
  return folded ? std::move(folded) : std::move(repaired);
}

}  // namespace nv::render
