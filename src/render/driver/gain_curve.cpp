/*
 * Builds a per-sample gain factor for the output from the notes' level edits. render_gain_curve
 * maps each note's positions to output samples once, then runs four stages over one shared array
 * that starts at 1. note_levels assigns its values and therefore has to come first; silence, fades
 * and sibilant_balance multiply onto what is there. Each stage clips its loops to the array, so
 * notes mapped partly or wholly outside the output are harmless to it.
 */
#include "render/driver/gain_curve.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "math/signal.hpp"
#include "render/driver/render_input.hpp"

namespace nv::render {
namespace {

// Positions are kept well inside the 64-bit range so that sums of a
// position and a ramp length never overflow; the output is far shorter.
constexpr std::int64_t kFar = std::int64_t{1} << 60;

// Rounds to the nearest sample, whereas samples() below truncates. The limits are checked before
// the cast, which is undefined for values out of range.
std::int64_t to_index(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= static_cast<double>(kFar)) return kFar;
  if (r <= -static_cast<double>(kFar)) return -kFar;
  return static_cast<std::int64_t>(r);
}

// seconds * rate truncated; undefined gives 0.
std::int64_t samples(double seconds, double rate) {
  const double x = seconds * rate;
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(kFar)) return kFar;
  if (x <= -static_cast<double>(kFar)) return -kFar;
  return static_cast<std::int64_t>(x);
}

// max(lo, min(v, hi)): lo wins when the bounds cross.
std::int64_t bound(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return std::max(lo, std::min(v, hi));
}

// std::clamp would hand a NaN through; 0 lies inside both ranges used here, 0 to 1 and -1 to 1.
double clamp_unit(double x, double lo, double hi) {
  if (std::isnan(x)) return 0.0;
  return std::clamp(x, lo, hi);
}

// Raised-cosine ramp from 0 to 1, flat at both ends: 0 gives 0, 0.5 gives 0.5, 1 gives 1.
double cr(double x) {
  return 0.5 - 0.5 * std::cos(M_PI * clamp_unit(x, 0.0, 1.0));
}
double u(double x) {
  return x >= 1.0 ? 1.0 : cr(x);
}

bool silent(const Note& n) {
  return n.edits.muted || !note_is_active(n);
}

// The gain is compared after conversion to a factor, so a setting that converts to exactly 1 does
// not call for a curve by itself.
bool needs_curve(std::span<const Note> notes) {
  return std::any_of(notes.begin(), notes.end(), [](const Note& n) {
    return silent(n) || db_to_gain(n.edits.gain_db) != 1.0f || n.edits.fade_in ||
           n.edits.fade_out || n.edits.sibilant_balance_pct != 0.0f;
  });
}

// One note's positions in output samples, stored at the same index as the note, so the stages can
// look at a note's neighbours through i - 1 and i + 1.
struct Mapped {
  std::int64_t start = 0;   // out(span start)
  std::int64_t end = 0;     // out(span end)
  std::int64_t anchor = 0;  // out(start point, else span start)
};

// Walks the notes by output anchor and writes a ramp centred on each anchor, then the held level
// up to where the next ramp begins. prev carries the level that the next ramp starts from; ahead
// of the first note it is 1.
void note_levels(std::span<float> g, std::span<const Note> notes, std::span<const Mapped> m,
                 double sr, const GainConfig& config) {
  const auto L = static_cast<std::int64_t>(g.size());
  std::vector<std::size_t> order(notes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Start points can put anchors in another order than the notes. The stable sort keeps notes with
  // equal anchors in their given order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return m[a].anchor < m[b].anchor; });
  auto half_of = [&](std::size_t rank) {
    const Note& n = notes[order[rank]];
    double ramp = config.first_ramp_seconds;
    if (rank > 0) {
      const double s =
          n.edits.amplitude_transition ? n.edits.amplitude_transition->steepness_pct : 0.0;
      const bool manual = n.edits.gain_manual || notes[order[rank - 1]].edits.gain_manual;
      // Steepness scales the ramp by powers of two: 50 halves it, 100 quarters it, -50 doubles it.
      // A manual gain on either side of the border selects the manual ramp length.
      ramp =
          std::exp2(-s / 50.0) * (manual ? config.manual_ramp_seconds : config.level_ramp_seconds);
    }
    // At least 1, because the ramp divides by twice this value.
    return std::max<std::int64_t>(samples(ramp, sr) / 2, 1);
  };
  float prev = 1.0f;
  for (std::size_t r = 0; r < order.size(); ++r) {
    const std::size_t i = order[r];
    const float level = db_to_gain(notes[i].edits.gain_db);
    const std::int64_t start = m[i].anchor;
    const std::int64_t half = half_of(r);
    const bool has_next = r + 1 < order.size();
    const std::int64_t next_start = has_next ? m[order[r + 1]].anchor : L;
    const std::int64_t limit = has_next ? next_start - half_of(r + 1) : L;
    // A note's own ramp is written in full even if the next one begins earlier; the next pass then
    // overwrites the samples from limit on.
    const std::int64_t to = std::min(L, std::max(start + half, limit));
    for (std::int64_t k = std::max<std::int64_t>(0, start - half); k < to; ++k) {
      // With start 1000 and half 240, t is 0 at sample 760, 0.5 at 1000 and reaches 1 at 1240,
      // where it stays.
      const float t =
          std::min(1.0f, static_cast<float>(k - start + half) / static_cast<float>(2 * half));
      g[static_cast<std::size_t>(k)] = prev + t * (level - prev);
    }
    const std::int64_t end = m[i].end;
    // After a long enough pause the curve returns to 1, counted from the note's end and not its
    // anchor. For the last note the rest of the output counts as the pause.
    if (level != 1.0f && config.pause_return &&
        config.pause_seconds * sr < static_cast<double>(next_start - end)) {
      const std::int64_t P = std::max<std::int64_t>(samples(config.pause_ramp_seconds, sr), 1);
      const std::int64_t stop = std::min(L, limit);
      for (std::int64_t k = std::max<std::int64_t>(0, end); k < stop; ++k) {
        const float t = std::min(1.0f, static_cast<float>(k - end) / static_cast<float>(P));
        g[static_cast<std::size_t>(k)] = level + t * (1.0f - level);
      }
      prev = 1.0f;
    } else {
      prev = level;
    }
  }
}

// Multiplies each silent note's span towards 0, with a falling part at its start and a rising part
// at its end. Samples outside the span are left alone.
void silence(std::span<float> g, std::span<const Note> notes, std::span<const Mapped> m, double sr,
             const GainConfig& config) {
  const auto L = static_cast<std::int64_t>(g.size());
  const std::int64_t H = samples(config.transition_seconds, sr) / 2;
  const std::int64_t E = samples(config.edge_seconds, sr);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (!silent(notes[i])) continue;
    const std::int64_t s = m[i].start;
    const std::int64_t e = m[i].end;
    const bool joined_before = i > 0 && m[i - 1].end >= s;
    const bool joined_after = i + 1 < notes.size() && m[i + 1].start <= e;
    // The level next to the border: 0 beside another silent note, so two muted notes in a row do
    // not swell between them, and 1 otherwise.
    const double left_level = joined_before ? (silent(notes[i - 1]) ? 0.0 : 1.0) : 1.0;
    const double right_level = joined_after ? (silent(notes[i + 1]) ? 0.0 : 1.0) : 1.0;
    const std::int64_t left_width = joined_before ? H : E;
    const std::int64_t right_width = joined_after ? H : E;
    const std::int64_t to = std::min(L, e);
    for (std::int64_t k = std::max<std::int64_t>(0, s); k < to; ++k) {
      // Beside a touching note the fade is centred on the border, so at k = s it stands at H / 2H
      // = 0.5 and ends H samples in. At a free edge it starts at 0 and takes E samples.
      const double xa = joined_before ? static_cast<double>(k - s + H) / static_cast<double>(2 * H)
                                      : static_cast<double>(k - s) / static_cast<double>(E);
      const double xb = joined_after
                            ? static_cast<double>(e + H - 1 - k) / static_cast<double>(2 * H)
                            : static_cast<double>(e - 1 - k) / static_cast<double>(E);
      // The width test comes first because a width of 0 makes xa infinite or NaN; the part then
      // adds nothing.
      const double a = left_width > 0 && xa < 1.0 ? left_level * (1.0 - cr(xa)) : 0.0;
      const double b = right_width > 0 && xb < 1.0 ? right_level * (1.0 - cr(xb)) : 0.0;
      g[static_cast<std::size_t>(k)] *= static_cast<float>(a + b);
    }
  }
}

void fades(std::span<float> g, std::span<const Note> notes, std::span<const Mapped> m, double sr,
           const GainConfig& config) {
  const auto L = static_cast<std::int64_t>(g.size());
  const std::int64_t T = samples(config.tail_max_seconds, sr);
  auto shape = [&](const Fade& f, std::int64_t M) {
    const double length = clamp_unit(f.length, 0.0, 1.0) * static_cast<double>(M);
    const double curve = clamp_unit(f.curve, -1.0, 1.0);
    // The exponent is the base raised to |curve|: curve 0 gives 1, a straight line, and curve 1 or
    // -1 gives the base itself. A base of 4 at curve 0.5 gives exponent 2.
    const double base =
        curve >= 0.0 ? config.fade_power_at_curve_max : config.fade_power_at_curve_min;
    return std::pair{std::max(length, 1.0), std::pow(base, std::fabs(curve))};
  };
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const NoteEdits& ed = notes[i].edits;
    if (!ed.fade_in && !ed.fade_out) continue;
    const std::int64_t s = m[i].start;
    const std::int64_t c = m[i].end;
    const std::int64_t next = i + 1 < notes.size() ? m[i + 1].anchor : L;
    // The faded stretch may run past the note's end into its tail, up to the next anchor but at
    // most T samples. With c 1000 and T 500, a next anchor of 1200 gives 1200, 3000 gives 1500 and
    // 900 gives 1000.
    const std::int64_t e = bound(next, c, c + std::max<std::int64_t>(T, 0));
    const std::int64_t a = bound(m[i].anchor, s, e);
    const std::int64_t M = e - a;
    const auto in = ed.fade_in ? shape(*ed.fade_in, M) : std::pair{1.0, 1.0};
    const auto out = ed.fade_out ? shape(*ed.fade_out, M) : std::pair{1.0, 1.0};
    const std::int64_t to = std::min(L, e);
    for (std::int64_t k = std::max<std::int64_t>(0, s); k < to; ++k) {
      // Fade-in counts from the start point, so samples between the span start and a clamp to 0.
      // Where both fades overlap their factors multiply.
      double w = 1.0;
      if (ed.fade_in)
        w = std::pow(std::clamp(static_cast<double>(k - a) / in.first, 0.0, 1.0), in.second);
      if (ed.fade_out)
        w *= std::pow(std::clamp(static_cast<double>(e - 1 - k) / out.first, 0.0, 1.0), out.second);
      g[static_cast<std::size_t>(k)] *= static_cast<float>(w);
    }
  }
}

void sibilant_balance(std::span<float> g, std::span<const Note> notes, std::span<const Mapped> m,
                      const TimeMap& map, double sr, const GainConfig& config) {
  const auto L = static_cast<std::int64_t>(g.size());
  const std::int64_t S = samples(config.sibilant_edge_seconds, sr);
  const double Sd = static_cast<double>(S);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    const float pct = n.edits.sibilant_balance_pct;
    if (pct == 0.0f || std::isnan(pct)) continue;
    const double beta = std::clamp(static_cast<double>(pct), -100.0, 100.0) / 100.0;
    // Balance works by lowering one side. At 40 percent base is 0.6, so sound outside sibilants
    // gets 0.6 and a full sibilant 0.6 + 0.4 = 1. At -40 percent these are 1 and 0.6.
    const double base = beta < 0.0 ? 1.0 : 1.0 - beta;
    const std::int64_t s = m[i].start;
    const std::int64_t c = m[i].end;
    const bool joined_before = i > 0 && m[i - 1].end >= s;
    const bool joined_after = i + 1 < notes.size() && m[i + 1].start <= c;
    // Assigned ranges replace the analysed ones as a whole; an assigned empty list means the note
    // has no sibilants.
    const auto& source_ranges = n.edits.assignment.sibilant_ranges
                                    ? *n.edits.assignment.sibilant_ranges
                                    : n.analysed.sibilants;
    ranges.clear();
    for (const SampleSpan& r : source_ranges)
      ranges.emplace_back(to_index(time_map_lookup(map.points, static_cast<double>(r.start),
                                                   TimeMapDirection::source_to_output)),
                          to_index(time_map_lookup(map.points, static_cast<double>(r.end),
                                                   TimeMapDirection::source_to_output)));
    const std::int64_t to = std::min(L, c);
    for (std::int64_t k = std::max<std::int64_t>(0, s); k < to; ++k) {
      double sib = 0.0;
      for (const auto& [rs, re] : ranges) {
        if (k < rs || k >= re) continue;
        if (S < 1) {
          sib = 1.0;
          break;
        }
        // Rises over S samples at the range's start and falls over S at its end. Overlapping
        // ranges take the larger weight instead of adding up.
        sib = std::max(
            sib, u(static_cast<double>(k - rs) / Sd) * u(static_cast<double>(re - 1 - k) / Sd));
      }
      // At a free edge the effect fades in from factor 1; at a border with a touching note it
      // applies in full.
      double win = 1.0;
      if (S >= 1 && !joined_before) win *= u(static_cast<double>(k - s) / Sd);
      if (S >= 1 && !joined_after) win *= u(static_cast<double>(c - 1 - k) / Sd);
      g[static_cast<std::size_t>(k)] *= static_cast<float>(1.0 + win * (sib * beta + base - 1.0));
    }
  }
}

}  // namespace

std::optional<std::vector<float>> render_gain_curve(std::span<const Note> notes, const TimeMap& map,
                                                    std::size_t length, std::uint32_t sample_rate,
                                                    const GainConfig& config) {
  if (notes.empty() || !needs_curve(notes)) return std::nullopt;
  const double sr = sample_rate;
  auto out = [&](std::int64_t x) {
    return to_index(
        time_map_lookup(map.points, static_cast<double>(x), TimeMapDirection::source_to_output));
  };
  std::vector<Mapped> mapped(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    mapped[i] = {out(n.span.start), out(n.span.end),
                 out(n.analysed.start_point.value_or(n.span.start))};
  }
  std::vector<float> g(length, 1.0f);
  note_levels(g, notes, mapped, sr, config);
  silence(g, notes, mapped, sr, config);
  fades(g, notes, mapped, sr, config);
  sibilant_balance(g, notes, mapped, map, sr, config);
  // Settings outside their ranges (a negative fade base, say) must not turn
  // the output into NaN: such factors leave the sample as it is.
  for (float& v : g)
    if (!std::isfinite(v)) v = 1.0f;
  return g;
}

}  // namespace nv::render
