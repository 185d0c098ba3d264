#include "render/driver/level_match.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nv::render {
namespace {

bool selected(const Note& n) {
  const NoteEdits& e = n.edits;
  const auto& activated = e.assignment.activated;
  if (activated ? !*activated : n.kind != NoteKind::active) return false;
  const bool processed =
      e.pitch_offset_cents != 0.0f || e.pitch_curve_scale.modulation_pct != 100.0f ||
      e.pitch_curve_scale.drift_pct != 100.0f || e.pitch_transition || e.formant_transition ||
      e.formant_cents != 0.0f || e.time.start_delta != 0 || e.time.end_delta != 0 ||
      !e.time.handles.empty() || e.time.attack_speed_pct != 0.0f ||
      e.assignment.forced_pitch_cents.has_value();
  if (!processed) return false;
  const bool level_edit = e.gain_db != 0.0f || e.muted || e.fade_in || e.fade_out ||
                          e.sibilant_balance_pct != 0.0f || e.amplitude_transition;
  return !level_edit;
}

// Output positions are held well inside the 64-bit range so that distances
// between them never overflow; every buffer is far shorter.
constexpr double kFar = 4.0e18;

// Round half away from zero, saturating; NaN gives 0.
std::int64_t to_index(double x) {
  if (std::isnan(x)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::round(x), -kFar, kFar));
}

std::int64_t truncate(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return INT64_MAX;
  if (x <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

// RMS over every channel of [max(a, 0), min(b, channel length)); 0 when no
// sample was summed.
double rms(const AudioBuffer& audio, std::int64_t a, std::int64_t b) {
  double sum = 0.0;
  std::uint64_t count = 0;
  for (const auto& c : audio.channels) {
    const std::int64_t lo = std::max<std::int64_t>(a, 0);
    const std::int64_t hi = std::min(b, static_cast<std::int64_t>(c.size()));
    for (std::int64_t i = lo; i < hi; ++i) {
      const double v = c[static_cast<std::size_t>(i)];
      sum += v * v;
    }
    if (hi > lo) count += static_cast<std::uint64_t>(hi - lo);
  }
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

}  // namespace

void level_match_pass(AudioBuffer& output, const AudioBuffer& source, std::span<const Note> notes,
                      const TimeMap& map, const RepairConfig& config) {
  if (output.channels.empty()) return;
  const std::int64_t d =
      truncate(static_cast<double>(output.sample_rate) * config.level_match_ramp_seconds);
  for (const Note& n : notes) {
    if (!selected(n)) continue;
    const auto out = [&](std::int64_t x) {
      return to_index(
          time_map_lookup(map.points, static_cast<double>(x), TimeMapDirection::source_to_output));
    };
    const std::int64_t o1 = out(n.span.start);
    const std::int64_t o2 = out(n.span.end);
    if (n.span.end < 0) continue;
    const double source_rms = rms(source, n.span.start, n.span.end);
    if (!(source_rms > 0.0)) continue;
    if (o2 < 0) continue;
    const double output_rms = rms(output, o1, o2);
    if (!(output_rms > 0.0)) continue;
    const double full = source_rms / output_rms;
    const double diff = std::fabs(20.0 * std::log10(full));
    // A NaN window leaves the note alone rather than scaling it.
    if (!(diff > config.level_match_db) || !(diff <= config.level_match_max_db)) continue;
    // The correction grows from nothing at the window's edge to the whole
    // difference at twice the window, so a note measured just outside it is
    // moved only as far as it lies outside. Were the whole difference taken
    // at once, a note at 0.19 dB would be left while one at 0.21 dB moved
    // by 0.21 dB: an edit of its neighbour that shifts the note's measure by
    // a hundredth of a dB through their shared transition would then move
    // the whole untouched note by the full window.
    const double taken = std::min(diff, 2.0 * (diff - std::max(config.level_match_db, 0.0)));
    const double ratio = taken >= diff ? full : std::pow(full, taken / diff);
    for (auto& c : output.channels) {
      const std::int64_t lo = std::max<std::int64_t>(o1, 0);
      const std::int64_t hi = std::min(o2, static_cast<std::int64_t>(c.size()));
      for (std::int64_t j = lo; j < hi; ++j) {
        float& v = c[static_cast<std::size_t>(j)];
        if (d < 1) {
          v = static_cast<float>(static_cast<double>(v) * ratio);
          continue;
        }
        // Distances may exceed the ramp by far; compare before converting.
        const std::int64_t k = std::min(o2 - 1 - j, j - o1);
        const double w =
            k < d ? 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(k) / static_cast<double>(d))
                  : 1.0;
        v = static_cast<float>(static_cast<double>(v) * (1.0 + w * (ratio - 1.0)));
      }
    }
  }
}

}  // namespace nv::render
