#include "analysis/notes/onset_place.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "analysis/notes/note_analysis.hpp"
#include "analysis/notes/subharmonics.hpp"
#include "model/document/document.hpp"

namespace nv {

namespace {

// Truncated toward zero, saturating, 0 for negative or NaN.
std::int64_t trunc_frames(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(v);
}

struct Placement {
  std::vector<float> cents;
  std::int64_t n = 0;
  std::int64_t hop = 1;
  double rate = 1.0;
  bool voiced(std::int64_t i) const {
    return i >= 0 && i < n && !std::isnan(cents[static_cast<std::size_t>(i)]);
  }
};

std::optional<std::int64_t> voiced_run_onset(const Placement& pl, std::int64_t k,
                                             std::int64_t end_frame,
                                             const OnsetPlacementConfig& c) {
  const std::int64_t run =
      std::max<std::int64_t>(1, trunc_frames(c.min_voiced_run_seconds * pl.rate));
  const std::int64_t search = trunc_frames(c.voiced_search_seconds * pl.rate);
  const double q_raw = std::round(c.onset_after_voiced_seconds * pl.rate);
  const std::int64_t q = q_raw > 0.0 ? trunc_frames(q_raw) : 0;
  const std::int64_t last = std::min(pl.n < run ? 0 : pl.n - run, k + search);
  for (std::int64_t p = k; p <= last; ++p) {
    bool all = true;
    for (std::int64_t j = p; j < p + run && all; ++j) all = pl.voiced(j);
    if (!all) continue;
    if (p + q < end_frame) return p + q;
    return std::nullopt;
  }
  return std::nullopt;
}

// The loudest level of a note's first kLevelOnsetWindowSeconds from frame
// `from` (within the note and the track), with the window's end; a peak of
// 0 when the window is empty.
struct FirstPeak {
  float peak = 0.0f;
  std::int64_t to = 0;
};
FirstPeak first_peak(std::span<const float> rms, std::int64_t from, std::int64_t end_frame,
                     double rate) {
  const auto n_e = static_cast<std::int64_t>(rms.size());
  const std::int64_t window =
      std::max<std::int64_t>(1, trunc_frames(kLevelOnsetWindowSeconds * rate));
  FirstPeak out;
  out.to = std::min({end_frame, from + window, n_e});
  for (std::int64_t i = std::max<std::int64_t>(from, 0); i < out.to; ++i)
    out.peak = std::max(out.peak, rms[static_cast<std::size_t>(i)]);
  return out;
}

bool at_subharmonic(double cents, double pitch) {
  return notes_detail::at_subharmonic(cents, pitch, kStepSubharmonicCents);
}

std::optional<std::int64_t> step_onset(const Placement& pl, std::span<const float> rms,
                                       const Note& note, const Note& prev, std::int64_t k,
                                       std::int64_t end_frame, const OnsetPlacementConfig& c) {
  const double delta = static_cast<double>(note.analysed.centre_cents) - prev.analysed.centre_cents;
  const std::int64_t reach = trunc_frames(c.step_search_seconds * pl.rate);
  auto progress = [&](std::int64_t i) {
    return (static_cast<double>(pl.cents[static_cast<std::size_t>(i)]) -
            prev.analysed.centre_cents) /
           delta;
  };
  const std::int64_t hi =
      std::min({pl.n < 3 ? 0 : pl.n - 3, end_frame == 0 ? 0 : end_frame - 1, k + reach});
  const std::int64_t lo = std::max<std::int64_t>(k - reach, 0);
  // The new note tracked at a subharmonic of its pitch; at the old note's
  // own pitch (a leap up by an octave or a twelfth) only where the level
  // already lies within kLoudStartDb of the new note's first peak.
  const float loud =
      first_peak(rms, k, end_frame, pl.rate).peak * std::pow(10.0f, -kLoudStartDb / 20.0f);
  auto heard_low = [&](std::int64_t i) {
    const double v = pl.cents[static_cast<std::size_t>(i)];
    if (!at_subharmonic(v, note.analysed.centre_cents)) return false;
    if (!(std::fabs(v - prev.analysed.centre_cents) < kStepSubharmonicCents)) return true;
    return i < static_cast<std::int64_t>(rms.size()) && rms[static_cast<std::size_t>(i)] >= loud;
  };
  std::int64_t b = lo;
  for (std::int64_t i = hi; i > lo; --i) {
    if (pl.voiced(i) && progress(i) < c.step_start_share && !heard_low(i)) {
      b = i;
      break;
    }
  }
  if (b > hi) return std::nullopt;
  for (std::int64_t f = b; f <= hi; ++f) {
    bool ok = true;
    for (std::int64_t j = f; j < f + 3 && ok; ++j)
      ok = pl.voiced(j) && (progress(j) >= c.step_onset_share || heard_low(j));
    if (ok) return f;
  }
  return std::nullopt;
}

// The level onset of a note whose pitched start is frame `from`: halfway
// from there to the first frame where its level comes within kLevelOnsetDb
// of the peak of its first kLevelOnsetWindowSeconds, or later at the
// sharpest rise on the way (at least kLevelOnsetJumpDb within
// kLevelOnsetJumpSeconds) where there is one. Absent when that is `from`
// itself or the note has no level there.
std::optional<std::int64_t> level_onset(std::span<const float> rms, std::int64_t from,
                                        std::int64_t end_frame, double rate) {
  if (from < 0) return std::nullopt;
  const auto [peak, to] = first_peak(rms, from, end_frame, rate);
  if (!(peak > 0.0f)) return std::nullopt;
  const float level = peak * std::pow(10.0f, -kLevelOnsetDb / 20.0f);
  std::int64_t reached = from;
  while (reached < to && rms[static_cast<std::size_t>(reached)] < level) ++reached;
  if (reached == from || reached == to) return std::nullopt;
  std::int64_t onset = from + (reached - from) / 2;
  const std::int64_t step = std::max<std::int64_t>(1, trunc_frames(kLevelOnsetJumpSeconds * rate));
  auto db = [&](std::int64_t i) {
    return 20.0f * std::log10(std::max(rms[static_cast<std::size_t>(i)], 1e-12f));
  };
  float sharpest = 0.0f;
  std::int64_t sharpest_at = -1;
  for (std::int64_t i = std::max(from, step); i <= reached; ++i) {
    const float rise = db(i) - db(i - step);
    if (sharpest_at < 0 || rise > sharpest) {
      sharpest = rise;
      sharpest_at = i;
    }
  }
  if (sharpest_at >= 0 && sharpest >= kLevelOnsetJumpDb) onset = std::max(onset, sharpest_at);
  return onset;
}

// The first of the frames just before `from` (back to `lo`, at most
// kLoudStartSeconds) whose level, like every frame after it up to `from`,
// stays within kLoudStartDb of the peak of the first
// kLevelOnsetWindowSeconds from `from`, when the level at `from` is already
// within kLevelOnsetDb of that peak; absent when there is none.
std::optional<std::int64_t> loud_start(std::span<const float> rms, std::int64_t from,
                                       std::int64_t lo, std::int64_t end_frame, double rate) {
  if (from < 0) return std::nullopt;
  const auto [peak, to] = first_peak(rms, from, end_frame, rate);
  if (!(peak > 0.0f) ||
      rms[static_cast<std::size_t>(from)] < peak * std::pow(10.0f, -kLevelOnsetDb / 20.0f))
    return std::nullopt;
  const float loud = peak * std::pow(10.0f, -kLoudStartDb / 20.0f);
  const std::int64_t first =
      std::max({lo, from - trunc_frames(kLoudStartSeconds * rate), std::int64_t{0}});
  std::int64_t f = from;
  while (f - 1 >= first && rms[static_cast<std::size_t>(f - 1)] >= loud) --f;
  if (f == from) return std::nullopt;
  return f;
}

// The onset of a note struck again out of a deep dip: where frame `from`
// (the onset so far) lies up to kRepeatDipSeconds after the lowest level
// before it, and that low lies kRepeatOnsetDipDb or more under the level of
// the `kRepeatDipSeconds`-wide window's kRepeatBeforeSeconds before it, the
// first frame from `from` on whose level has come kRepeatOnsetShare of the
// way (in dB) from the low to the peak of the first
// kLevelOnsetWindowSeconds; absent when that is `from` itself.
std::optional<std::int64_t> repeat_onset(std::span<const float> rms, std::int64_t from,
                                         std::int64_t end_frame, double rate) {
  const auto n_e = static_cast<std::int64_t>(rms.size());
  const std::int64_t back = std::max<std::int64_t>(1, trunc_frames(kRepeatDipSeconds * rate));
  const std::int64_t before = std::max<std::int64_t>(1, trunc_frames(kRepeatBeforeSeconds * rate));
  if (from - back - before < 0 || from >= n_e) return std::nullopt;
  std::int64_t low = from - back;
  for (std::int64_t i = from - back; i <= from; ++i)
    if (rms[static_cast<std::size_t>(i)] < rms[static_cast<std::size_t>(low)]) low = i;
  float level_before = 0.0f;
  for (std::int64_t i = low - before; i < low; ++i)
    level_before = std::max(level_before, rms[static_cast<std::size_t>(i)]);
  const float bottom = rms[static_cast<std::size_t>(low)];
  if (!(bottom > 0.0f) || !(level_before >= bottom * std::pow(10.0f, kRepeatOnsetDipDb / 20.0f)))
    return std::nullopt;
  const auto [peak, to] = first_peak(rms, from, end_frame, rate);
  if (!(peak > bottom)) return std::nullopt;
  const float level = bottom * std::pow(peak / bottom, kRepeatOnsetShare);
  std::int64_t f = from;
  while (f < to && rms[static_cast<std::size_t>(f)] < level) ++f;
  if (f == from || f == to) return std::nullopt;
  return f;
}

// The onset of a note whose level at frame `from` (its onset so far) is the
// old note's release: the level falls into `from` (no frame of the
// kReleaseDipSeconds before it lies lower) and on, never rising more than
// kReleaseBumpDb over its lowest so far, to a low within kReleaseDipSeconds
// kReleaseDipDb or more under the level at `from`; every voiced frame on the
// way lies within kReleaseTrackCents of `centre`; and the note then swells to
// a first peak (its first kLevelOnsetWindowSeconds from the low, up to
// kReleaseDipSeconds before `end_frame`) kReleaseSwellDb or more over the low
// and no lower than the level at `from`. Halfway from `from` to the low;
// absent otherwise.
std::optional<std::int64_t> release_dip_onset(const Placement& pl, std::span<const float> rms,
                                              double centre, std::int64_t from,
                                              std::int64_t end_frame) {
  const double rate = pl.rate;
  const auto n_e = static_cast<std::int64_t>(rms.size());
  const std::int64_t reach = trunc_frames(kReleaseDipSeconds * rate);
  if (from - reach < 0 || from >= n_e) return std::nullopt;
  const auto at = [&](std::int64_t i) { return rms[static_cast<std::size_t>(i)]; };
  const float start = at(from);
  for (std::int64_t i = from - reach; i < from; ++i)
    if (at(i) < start) return std::nullopt;
  const float bump = std::pow(10.0f, kReleaseBumpDb / 20.0f);
  const std::int64_t to = std::min({end_frame, from + reach + 1, n_e});
  std::int64_t low = from;
  for (std::int64_t i = from; i < to; ++i) {
    if (at(i) > at(low) * bump) break;
    if (at(i) < at(low)) low = i;
  }
  for (std::int64_t i = from; i <= low; ++i)
    if (pl.voiced(i) &&
        !(std::fabs(pl.cents[static_cast<std::size_t>(i)] - centre) < kReleaseTrackCents))
      return std::nullopt;
  const float bottom = at(low);
  if (low == from || !(start >= bottom * std::pow(10.0f, kReleaseDipDb / 20.0f)))
    return std::nullopt;
  // The note's own swell: the next note's attack may sound within its last
  // kReleaseDipSeconds.
  const float peak = first_peak(rms, low, end_frame - reach, rate).peak;
  if (!(peak >= start) || !(peak >= bottom * std::pow(10.0f, kReleaseSwellDb / 20.0f)))
    return std::nullopt;
  return from + (low - from) / 2;
}

// The onset of a note whose start, frame `k`, follows a step from the note
// before and already sounds there, though its track resumes only later: `k`
// lies in an unvoiced stretch (from the old note's last voiced frame, after
// `lo`, to the new note's first, at most kUnvoicedOnsetSeconds, short of
// `end_frame`) over which the level from `k` to the resumed track stays
// within kLevelOnsetDb of the new note's first peak (from where its track
// resumes) and never above it, at least half of it within kLoudStartDb. Up
// to kUnvoicedOnsetLeadSeconds before the resumed track, not before `k`;
// absent otherwise.
std::optional<std::int64_t> unvoiced_step_onset(const Placement& pl, std::span<const float> rms,
                                                std::int64_t lo, std::int64_t k,
                                                std::int64_t end_frame) {
  const auto n_e = std::min(static_cast<std::int64_t>(rms.size()), pl.n);
  if (k <= lo || k >= n_e || pl.voiced(k)) return std::nullopt;
  const std::int64_t longest = trunc_frames(kUnvoicedOnsetSeconds * pl.rate);
  std::int64_t a = k;
  while (a > lo && !pl.voiced(a - 1)) --a;
  if (a == lo) return std::nullopt;  // the old note's track never held
  std::int64_t c = k;
  while (c < std::min(end_frame, n_e) && !pl.voiced(c)) ++c;
  if (c >= std::min(end_frame, n_e) || c - a > longest) return std::nullopt;
  const float peak = first_peak(rms, c, end_frame, pl.rate).peak;
  const float heard = peak * std::pow(10.0f, -kLevelOnsetDb / 20.0f);
  const float loud = peak * std::pow(10.0f, -kLoudStartDb / 20.0f);
  std::int64_t loud_frames = 0;
  for (std::int64_t i = k; i < c; ++i) {
    const float v = rms[static_cast<std::size_t>(i)];
    if (!(v >= heard) || !(v <= peak)) return std::nullopt;
    loud_frames += v >= loud ? 1 : 0;
  }
  if (2 * loud_frames < c - k) return std::nullopt;
  return std::max(k, c - trunc_frames(kUnvoicedOnsetLeadSeconds * pl.rate));
}

}  // namespace

void place_note_onsets(std::span<Note> notes, const PitchTrack& track, double reference_hz,
                       const OnsetPlacementConfig& config) {
  if (!config.place_onsets && !config.place_ends) return;
  if (track.pitch_hz.empty()) return;
  Placement pl;
  pl.n = static_cast<std::int64_t>(track.pitch_hz.size());
  pl.hop = std::max<std::uint32_t>(track.hop, 1);
  pl.rate = static_cast<double>(track.sample_rate) / static_cast<double>(pl.hop);
  pl.cents.resize(track.pitch_hz.size());
  for (std::size_t i = 0; i < pl.cents.size(); ++i)
    pl.cents[i] = hz_to_cents(track.pitch_hz[i], reference_hz);

  if (config.place_onsets) {
    const std::int64_t w = trunc_frames(config.window_seconds * pl.rate / 2.0);
    for (std::size_t idx = 0; idx < notes.size(); ++idx) {
      Note& note = notes[idx];
      if (!(note.analysed.plausibility > 0.0f)) continue;
      const std::int64_t k = note.span.start / pl.hop;
      const std::int64_t end_frame = note.span.end / pl.hop;
      const std::int64_t from = std::max<std::int64_t>(k - w, 0);
      const std::int64_t to = std::min(pl.n, k + w);
      double share = 0.0;
      if (to > from) {
        std::int64_t voiced = 0;
        for (std::int64_t i = from; i < to; ++i) voiced += pl.voiced(i) ? 1 : 0;
        share = static_cast<double>(voiced) / static_cast<double>(to - from);
      }
      std::optional<std::int64_t> candidate;
      const Note* prev = idx > 0 ? &notes[idx - 1] : nullptr;
      const bool step_from_prev = prev && prev->analysed.plausibility > 0.0f &&
                                  std::llabs(note.span.start - prev->span.end) <= pl.hop &&
                                  std::fabs(static_cast<double>(note.analysed.centre_cents) -
                                            prev->analysed.centre_cents) >= config.step_min_cents;
      if (share < config.voiced_share && step_from_prev) {
        if (auto heard =
                unvoiced_step_onset(pl, track.rms, prev->span.start / pl.hop, k, end_frame)) {
          if (pl.hop * *heard > note.span.start) note.analysed.onset = pl.hop * *heard;
          continue;
        }
      }
      if (share < config.voiced_share) candidate = voiced_run_onset(pl, k, end_frame, config);
      if (!candidate && idx > 0) {
        const Note& prev = notes[idx - 1];
        const double delta =
            static_cast<double>(note.analysed.centre_cents) - prev.analysed.centre_cents;
        if (prev.analysed.plausibility > 0.0f &&
            std::llabs(note.span.start - prev.span.end) <= pl.hop &&
            std::fabs(delta) >= config.step_min_cents && share >= config.voiced_share)
          candidate = step_onset(pl, track.rms, note, prev, k, end_frame, config);
      }
      if (candidate && pl.hop * *candidate > note.span.start)
        note.analysed.onset = pl.hop * *candidate;
      const std::int64_t placed = nv::note_onset(note);
      if (auto heard = level_onset(track.rms, placed / pl.hop, end_frame, pl.rate);
          heard && pl.hop * *heard > placed) {
        note.analysed.onset = pl.hop * *heard;
      } else if (candidate && placed > note.span.start && note.analysed.sibilants.empty()) {
        if (auto early = loud_start(track.rms, placed / pl.hop, k, end_frame, pl.rate)) {
          if (pl.hop * *early > note.span.start)
            note.analysed.onset = pl.hop * *early;
          else
            note.analysed.onset.reset();  // loud from its start: the note begins there
        }
      }
    }
    // Repeats out of a deep dip, once every other onset rule has run.
    for (std::size_t idx = 1; idx < notes.size(); ++idx) {
      Note& note = notes[idx];
      const Note& prev = notes[idx - 1];
      if (!(note.analysed.plausibility > 0.0f) || !(prev.analysed.plausibility > 0.0f)) continue;
      const double delta =
          static_cast<double>(note.analysed.centre_cents) - prev.analysed.centre_cents;
      if (!(std::fabs(delta) < config.step_min_cents)) continue;
      const std::int64_t placed = nv::note_onset(note);
      if (auto heard = repeat_onset(track.rms, placed / pl.hop, note.span.end / pl.hop, pl.rate);
          heard && pl.hop * *heard > placed)
        note.analysed.onset = pl.hop * *heard;
    }
    // Steps heard only after the old note's release has faded.
    for (std::size_t idx = 1; idx < notes.size(); ++idx) {
      Note& note = notes[idx];
      const Note& prev = notes[idx - 1];
      if (!(note.analysed.plausibility > 0.0f) || !(prev.analysed.plausibility > 0.0f)) continue;
      if (std::llabs(note.span.start - prev.span.end) > pl.hop) continue;
      const double delta =
          static_cast<double>(note.analysed.centre_cents) - prev.analysed.centre_cents;
      if (!(std::fabs(delta) >= config.step_min_cents)) continue;
      const std::int64_t placed = nv::note_onset(note);
      if (placed != note.span.start) continue;
      if (auto heard = release_dip_onset(pl, track.rms, note.analysed.centre_cents, placed / pl.hop,
                                         note.span.end / pl.hop);
          heard && pl.hop * *heard > placed)
        note.analysed.onset = pl.hop * *heard;
    }
    for (std::size_t idx = 0; idx + 1 < notes.size(); ++idx) {
      Note& note = notes[idx];
      const Note& next = notes[idx + 1];
      if (!(note.analysed.plausibility > 0.0f) || !(next.analysed.plausibility > 0.0f)) continue;
      if (std::llabs(next.span.start - note.span.end) > pl.hop) continue;
      const std::int64_t next_onset = nv::note_onset(next);
      if (next_onset > next.span.start) note.analysed.offset = next_onset;
    }
  }

  if (config.place_ends) {
    const std::int64_t extra = static_cast<std::int64_t>(
        std::trunc(pl.rate * config.end_after_voiced_seconds * static_cast<double>(pl.hop)));
    for (Note& note : notes) {
      if (!(note.analysed.plausibility > 0.0f)) continue;
      const std::int64_t onset = nv::note_onset(note);
      const std::int64_t f = onset / pl.hop;
      const std::int64_t g = std::min(pl.n, note.span.end / pl.hop);
      std::int64_t v = -1;
      for (std::int64_t i = g - 1; i >= f && i >= 0; --i) {
        if (pl.voiced(i)) {
          v = i;
          break;
        }
      }
      if (v < 0) continue;
      const std::int64_t x = pl.hop * (v + 1) + extra;
      if (v + 1 < g && x < nv::note_offset(note) && x > onset) note.analysed.offset = x;
    }
  }
}

}  // namespace nv
