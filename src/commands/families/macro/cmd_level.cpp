// "macro.level": quiet notes raised and loud notes lowered toward the
// reference level of the chosen notes.

#include <algorithm>
#include <cmath>
#include <vector>

#include "commands/families/macro/cmd_macro.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "math/signal.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_macro {

namespace {

// Switched on, or not overridden and of the active kind; a deleted note
// never takes part.
bool eligible(const Note& n) {
  return n.kind != NoteKind::silent &&
         n.edits.assignment.activated.value_or(n.kind == NoteKind::active);
}

// The root mean square of the detection's per-frame energy over the note's
// stable ranges; the note's energy when no frame counts.
float stable_rms(const Note& n, const DetectionData* detection) {
  if (!n.analysed.anatomy || detection == nullptr) return n.analysed.energy;
  const std::vector<float>& rms = detection->rms;
  const std::uint64_t frames = rms.size();
  const std::uint64_t first = n.analysed.frame_start;
  double sum = 0.0;
  std::uint64_t count = 0;
  for (const FrameSpan& r : n.analysed.anatomy->stable) {
    if (r.end <= r.start || first >= frames) continue;
    // Only frames inside the detection: stored ranges may reach far beyond.
    const std::uint64_t lo = std::min(r.start, frames - first);
    const std::uint64_t hi = std::min(r.end, frames - first);
    for (std::uint64_t k = lo; k < hi; ++k) {
      const double v = rms[first + k];
      sum += v * v;
      ++count;
    }
  }
  return count > 0 ? static_cast<float>(std::sqrt(sum / static_cast<double>(count)))
                   : n.analysed.energy;
}

struct Measured {
  Note* note = nullptr;
  float db = 0.0f;
  double seconds = 0.0;
};

// The factor of the user's percentage on the settings' percent curve.
double percent_factor(const std::vector<std::pair<double, double>>& points, double p) {
  const double pc = std::clamp(p, 0.0, 100.0);
  const auto [x0, y0] = points.front();
  if (x0 >= pc) return x0 > 0.0 ? y0 * pc / x0 : y0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto [x1, y1] = points[i];
    if (x1 < pc) continue;
    const auto [xa, ya] = points[i - 1];
    if (x1 == xa) return y1;
    return ya + (y1 - ya) * (pc - xa) / (x1 - xa);
  }
  return points.back().second;
}

CommandOutcome<LevelResult> handle_macro_level(ProjectState& state, Level args) {
  auto ids = macro_note_list(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  Document& doc = state.document;
  const MacroConfig& cfg = state.macros;
  const NoteFinder finder(doc);
  const double rate = doc.sample_rate > 0 ? static_cast<double>(doc.sample_rate) : 1.0;
  std::vector<Measured> measured;
  for (std::uint64_t id : *ids) {
    const auto place = finder.find(id);
    if (!place) continue;
    Source& source = doc.sources[place->source];
    Note& n = source.notes[place->index];
    if (!eligible(n) || n.edits.muted || n.edits.gain_manual || !(n.analysed.energy > 0.0f))
      continue;
    float value = n.analysed.peak;
    if (cfg.level_measure == LevelMeasure::energy)
      value = n.analysed.energy;
    else if (cfg.level_measure == LevelMeasure::stable_rms)
      value = stable_rms(n, source.detection.get());
    const float db = gain_to_db(value);
    // A note without a level (a peak of 0, a level that is not a number)
    // would carry its infinity into the reference and every gain.
    if (!std::isfinite(db)) continue;
    const double seconds =
        (static_cast<double>(n.span.end) - static_cast<double>(n.span.start)) / rate;
    measured.push_back({&n, db, seconds});
  }
  if (measured.empty()) return std::unexpected(CommandError::failed("no notes to level"));

  double reference = 0.0;
  if (cfg.level_law == LevelLaw::linear_mean) {
    double sum = 0.0;
    for (const Measured& m : measured) sum += db_to_gain(m.db);
    reference = gain_to_db(static_cast<float>(sum / static_cast<double>(measured.size())));
  } else if (cfg.level_law == LevelLaw::median_level) {
    std::vector<float> dbs;
    dbs.reserve(measured.size());
    for (const Measured& m : measured) dbs.push_back(m.db);
    std::sort(dbs.begin(), dbs.end());
    reference = dbs[dbs.size() / 2];
  } else {
    double sum = 0.0;
    for (const Measured& m : measured) sum += m.db;
    reference = sum / static_cast<double>(measured.size());
  }
  doc.applied_macros.level = AppliedLevel{args.raise_quiet_pct, args.lower_loud_pct};

  LevelResult out;
  out.mean_db = reference;
  for (const Measured& m : measured) {
    const double diff = reference - static_cast<double>(m.db);
    double p = 0.0, slope = 0.0, magnitude = 0.0;
    if (diff > 0.0) {
      if (cfg.short_quiet_seconds > m.seconds && diff > cfg.short_quiet_db) continue;
      const FrameValues& curve = m.note->analysed.curve;
      if (cfg.level_unvoiced_share > 0.0 && !curve.empty()) {
        const auto voiced =
            std::count_if(curve.begin(), curve.end(), [](float v) { return std::isfinite(v); });
        const float share = static_cast<float>(voiced) / static_cast<float>(curve.size());
        if (cfg.level_unvoiced_share > share) continue;
      }
      p = args.raise_quiet_pct;
      slope = cfg.level_raise_slope;
      magnitude = diff;
    } else {
      p = args.lower_loud_pct;
      slope = cfg.level_lower_slope;
      magnitude = std::abs(diff);
    }
    const double sign = diff < 0.0 || (diff == 0.0 && std::signbit(diff)) ? -1.0 : 1.0;
    float t = static_cast<float>(sign * std::max(magnitude - cfg.level_dead_zone_db, 0.0) * slope);
    if (!cfg.level_percent_points.empty())
      t = static_cast<float>(static_cast<double>(t) * percent_factor(cfg.level_percent_points, p));
    else
      t = static_cast<float>(std::clamp(p, 0.0, 100.0) * static_cast<double>(t) / 100.0);
    // Settings at the ends of the float range could make the gain overflow.
    if (!std::isfinite(t)) continue;
    m.note->edits.gain_db = t;
    m.note->revision += 1;
    out.changed.push_back(m.note->id);
  }
  return out;
}

}  // namespace

namespace detail {
CommandRows level_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_macro_level>(
          "macro.level",
          "Note Leveling: raise quiet notes and lower loud notes toward the mean level.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}
}  // namespace detail

}  // namespace nv::cmd_macro
