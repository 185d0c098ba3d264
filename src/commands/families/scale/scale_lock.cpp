#include "commands/families/scale/scale_lock.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "math/signal.hpp"

namespace nv {

namespace {

// Degrees whose cents lie this close are the same degree.
constexpr double kSameDegreeCents = 1e-9;
// A move smaller than this is no move.
constexpr double kNoMoveCents = 1e-9;

// The old degree each new degree answers for: the same index when the counts
// match, else the first new degree at the same cents.
std::vector<std::optional<std::size_t>> pair_degrees(const Scale& old_scale, const Scale& now) {
  std::vector<std::optional<std::size_t>> partner(old_scale.steps.size());
  const bool same_count = old_scale.steps.size() == now.steps.size();
  for (std::size_t i = 0; i < old_scale.steps.size(); ++i) {
    if (same_count) {
      partner[i] = i;
      continue;
    }
    for (std::size_t j = 0; j < now.steps.size(); ++j) {
      if (std::fabs(now.steps[j].cents - old_scale.steps[i].cents) <= kSameDegreeCents) {
        partner[i] = j;
        break;
      }
    }
  }
  return partner;
}

// The old scale's pitches near each note. One range query over the span of
// all notes serves every note by bisection (the same rows, in the same order,
// as a query per note); a span too wide for one query falls back to a query
// per note.
class OldPitches {
 public:
  OldPitches(const Scale& scale, double window, double low, double high)
      : scale_(scale), window_(window) {
    if (low <= high) {
      auto all = scale_pitches_in_range(scale, low - window, high + window);
      if (all) {
        rows_ = std::move(*all);
        whole_ = true;
      }
    }
  }

  // The pitch of a scale degree, not a non-scale one, nearest to p within the
  // window; the lower one on a tie.
  std::optional<ScalePitch> nearest(double p) {
    if (whole_) return pick(p, rows_);
    auto near = scale_pitches_in_range(scale_, p - window_, p + window_);
    if (!near) return std::nullopt;
    return pick(p, *near);
  }

 private:
  std::optional<ScalePitch> pick(double p, std::span<const ScalePitch> rows) const {
    const double low = p - window_;
    const double high = p + window_;
    auto it = std::lower_bound(rows.begin(), rows.end(), low,
                               [](const ScalePitch& r, double v) { return r.pitch_cents < v; });
    std::optional<ScalePitch> best;
    double best_distance = 0.0;
    for (; it != rows.end() && it->pitch_cents <= high; ++it) {
      if (it->kind == DegreeKind::non_scale || it->pitch_cents < low) continue;
      const double d = std::fabs(it->pitch_cents - p);
      if (!best || d < best_distance) {
        best = *it;
        best_distance = d;
      }
    }
    return best;
  }

  const Scale& scale_;
  double window_ = 0.0;
  bool whole_ = false;
  std::vector<ScalePitch> rows_;
};

double note_pitch(const Note& n, double reference_shift) {
  // The sum in 32-bit floating point, as the note is played.
  const float sounding = n.analysed.centre_cents + n.edits.pitch_offset_cents;
  return static_cast<double>(sounding) - reference_shift;
}

}  // namespace

std::optional<CommandError> scale_lock_refusal(const Document& doc) {
  if (!doc.prefs.scale_locked) return std::nullopt;
  return CommandError::failed(std::string(scale_locked_message));
}

bool replace_scale_honouring_lock(Document& doc, Scale scale) {
  if (doc.prefs.scale_locked) return false;
  doc.scale = std::move(scale);
  return true;
}

void reflect_scale_change(ProjectState& state, const Scale& old_scale) {
  Document& doc = state.document;
  const std::string& mode = doc.prefs.notes_reflect;
  const bool with_mode = mode == "tuning_and_mode";
  if (!with_mode && mode != "tuning") return;

  const double r = ratio_to_cents(doc.reference_pitch / 440.0);
  const Scale& now = doc.scale;
  const auto partner = pair_degrees(old_scale, now);

  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const Source& s : doc.sources) {
    for (const Note& n : s.notes) {
      const double p = note_pitch(n, r);
      if (!std::isfinite(p)) continue;
      low = std::min(low, p);
      high = std::max(high, p);
    }
  }
  OldPitches old_pitches(old_scale, state.reflect_window_cents, low, high);

  for (Source& s : doc.sources) {
    for (Note& n : s.notes) {
      const double p = note_pitch(n, r);
      if (!std::isfinite(p)) continue;
      const auto on = old_pitches.nearest(p);
      if (!on) continue;
      double target = p;
      if (const auto j = partner[on->degree]) {
        if (with_mode && now.steps[*j].kind == DegreeKind::non_scale)
          target = nearest_scale_pitch(now, p, SnapDirection::either);
        else
          target = scale_degree_pitch(now, *j, on->period) + (p - on->pitch_cents);
      } else {
        if (!with_mode) continue;
        target = nearest_scale_pitch(now, p, SnapDirection::either);
      }
      if (!(std::fabs(target - p) > kNoMoveCents)) continue;
      n.edits.pitch_offset_cents += static_cast<float>(target - p);
      ++n.revision;
    }
  }
}

}  // namespace nv
