/*
 * Finds beats in one source or in several together, decides whether their tempo is good enough,
 * and writes it as a tempo map to the project or to the source's file tempo. handle_tempo_detect
 * runs the path: find beats, cut them to the asked range, check the median, scale to the asked
 * level, build the map, merge it if asked, store it. Beats are handled in timeline samples, and a
 * map moves to file samples at the final write to a file tempo. A refused tempo is a normal reply
 * with a reason, returned before the state is changed.
 */
#include "commands/families/tempo/tempo_detect.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/harmony/chroma.hpp"
#include "analysis/tempo/band_share.hpp"
#include "analysis/tempo/onset.hpp"
#include "analysis/tempo/tempo.hpp"
#include "commands/families/tempo/tempo_assign.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/source_rhythm.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_edit.hpp"

namespace nv::cmd_tempo {

namespace {

std::string shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
std::string one_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  // The largest double has 309 digits before the point, so 400 characters are enough in fixed
  // form. 123.456 gives 123.5.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

std::int64_t round_sample(double v) {
  return nearest_i64(v);
}

// The median tempo of beats, through the map they make; NaN when they make none.
double median_of_beats(std::span<const std::int64_t> beats, std::uint32_t rate) {
  auto map = tempo_map_from_beats(beats, rate, 0.0);
  if (!map) return std::numeric_limits<double>::quiet_NaN();
  return tempo_map_median_bpm(*map);
}

std::vector<std::int64_t> filter_range(std::span<const std::int64_t> beats, const Detect& args) {
  std::vector<std::int64_t> kept;
  kept.reserve(beats.size());
  for (const std::int64_t b : beats) {
    const double x = static_cast<double>(b);
    if (args.start_sample && x < *args.start_sample) continue;
    if (args.end_sample && x > *args.end_sample) continue;
    kept.push_back(b);
  }
  return kept;
}

// What each way of finding beats hands to the rest of the command: beats in timeline samples, the
// bpm range their median must lie in, and the mode that picks the further checks in
// tempo_refusal_reason. The note rhythm and the beat tracker have separate range settings, which
// is why the range travels with the beats.
struct FoundBeats {
  std::vector<std::int64_t> beats;
  BeatMode mode = BeatMode::beat_tracker;
  double lowest = 0.0;
  double highest = 0.0;
  bool from_rhythm = false;
};

// Decides whether a melodic source skips the note rhythm in single_source_beats and goes to its
// beat tracker. The low share must reach its minimum, and when a minimum confidence is set, the
// beats must also come from the beat_this tracker with at least that confidence. A minimum of 0 or
// less turns its test off: without the first nothing counts as a mix, without the second the share
// alone decides.
bool counts_as_mix(const ProjectState& state, const Source& source) {
  const RhythmConfig& r = state.detect.rhythm;
  if (!(r.mix_tracker_min_low_share > 0.0)) return false;
  const auto share = source_low_share(state, source.id);
  // Written as a negated comparison so that a share that is not a number fails too.
  if (!share || !(*share >= r.mix_tracker_min_low_share)) return false;
  if (!(r.mix_tracker_min_beat_confidence > 0.0)) return true;
  if (!source.detection) return false;
  const Beats* beats = detection_beats(*source.detection);
  return beats && beats->tracker == "beat_this" &&
         static_cast<double>(beats->confidence) >= r.mix_tracker_min_beat_confidence;
}

std::optional<FoundBeats> single_source_beats(const ProjectState& state, std::uint32_t id) {
  const DetectConfig& c = state.detect;
  const Source* source = find_source(state.document, id);
  if (source && source->algorithm == Algorithm::melodic && c.rhythm_for_melodic &&
      !counts_as_mix(state, *source)) {
    const SourceRhythm rhythm = source_rhythm(state, id);
    if (auto map = file_tempo_from_beats(state, id, rhythm.estimate)) {
      FoundBeats out;
      out.beats.reserve(map->points.size());
      for (const TempoPoint& p : map->points) out.beats.push_back(round_sample(p.sample));
      const RhythmEstimate& e = rhythm.estimate;
      // An estimate not marked reliable still passes when its llr and the number of its notes both
      // reach their minimum.
      const bool reliable = e.reliable || (e.llr >= c.rhythm.min_llr &&
                                           rhythm.note_ids.size() >= c.rhythm.tempo_min_events);
      out.mode = reliable ? BeatMode::rhythm_reliable : BeatMode::rhythm_unreliable;
      out.lowest = c.rhythm.min_bpm;
      out.highest = c.rhythm.max_bpm;
      out.from_rhythm = true;
      return out;
    }
  }
  // Also reached when the rhythm makes no map, so a melodic source can still get beats from its
  // tracker.
  auto stored = source_detected_beats(state, id);
  if (!stored) return std::nullopt;
  return FoundBeats{std::move(*stored), BeatMode::beat_tracker, c.tempo.min_bpm, c.tempo.max_bpm,
                    false};
}

// Joint detection on the summed onset strength of the sources. The curve
// spans the frames the sources hold on the timeline (never more), so a clip
// placed far out cannot make it huge.
std::optional<FoundBeats> joint_beats(const ProjectState& state,
                                      std::span<const std::uint32_t> ids) {
  const Document& doc = state.document;
  const Source* first = find_source(doc, ids.front());
  if (!first || !first->detection || first->detection->hop == 0) return std::nullopt;
  // The first source's hop sets the frame grid of the sum; a hop of 0 is refused above since
  // offsets are divided by it.
  const std::int64_t h = first->detection->hop;
  struct Part {
    const std::vector<float>* strength;
    std::int64_t offset;
  };
  std::vector<Part> parts;
  std::int64_t frames = 1;
  for (const std::uint32_t id : ids) {
    const Source* s = find_source(doc, id);
    // Sources that are unknown or have no detection are left out of the sum; the first one must
    // have it.
    if (!s || !s->detection) continue;
    const std::int64_t offset = source_timeline_offset(doc, id) / h;
    const auto& strength = s->detection->flux;
    parts.push_back(Part{&strength, offset});
    const std::int64_t end = offset + static_cast<std::int64_t>(strength.size());
    frames = std::max(frames, end);
  }
  // The sum is put into a DetectionData of its own so that the estimator can read it; the sources'
  // own data stays as it is.
  DetectionData curve;
  curve.hop = static_cast<std::uint32_t>(h);
  curve.sample_rate = doc.sample_rate;
  curve.flux.assign(static_cast<std::size_t>(frames), 0.0f);
  for (const Part& p : parts) {
    const std::int64_t n = static_cast<std::int64_t>(p.strength->size());
    // A source that starts before the timeline's beginning loses the frames before 0: with an
    // offset of -10, k starts at 10 and writes to curve frame 0.
    const std::int64_t k0 = std::max<std::int64_t>(0, -p.offset);
    for (std::int64_t k = k0; k < n; ++k) curve.flux[p.offset + k] += (*p.strength)[k];
  }
  const OnsetConfig onset{.median_seconds = 0.1,
                          .k_at_0 = 4.0f,
                          .k_at_100 = 1.2f,
                          .floor_fraction = 0.06f,
                          .min_gap_seconds = 0.04};
  const auto onsets = detect_onsets(curve.flux, curve.hop, doc.sample_rate, 50.0f, onset);
  auto beats = estimate_tempo_from_onsets(curve, onsets.size(), state.detect.tempo);
  if (!beats) return std::nullopt;
  return FoundBeats{std::move(beats->beats), BeatMode::beat_tracker, state.detect.tempo.min_bpm,
                    state.detect.tempo.max_bpm, false};
}

// The final beats at `t` times the detected tempo.
std::vector<std::int64_t> at_level(std::span<const std::int64_t> b, double t) {
  // Needs at least two beats, which the command checks before. At t = 2, four beats give x = 0,
  // 0.5 and so on up to 3, so seven beats with new ones halfway between; at t = 0.5, x is 0 and 2,
  // so every second beat stays.
  const std::size_t n = b.size();
  std::vector<std::int64_t> out;
  // The small margin keeps the last beat when k / t lands a hair above it through rounding.
  const double last = static_cast<double>(n - 1) + 1e-9;
  for (std::size_t k = 0;; ++k) {
    const double x = static_cast<double>(k) / t;
    if (!(x <= last)) break;
    // Capped at n - 2 so that b[i + 1] exists; the last beat is then reached with a fraction of 1.
    const std::size_t i = std::min(static_cast<std::size_t>(x), n - 2);
    const double bi = static_cast<double>(b[i]);
    out.push_back(
        round_sample(bi + (x - static_cast<double>(i)) * (static_cast<double>(b[i + 1]) - bi)));
  }
  return out;
}

// The tempo of the written beats as a multiple of the detected one.
double level_factor(DetectLevel level) {
  switch (level) {
    case DetectLevel::half:
      return 0.5;
    case DetectLevel::twice:
      return 2.0;
    case DetectLevel::two_thirds:
      return 2.0 / 3.0;
    case DetectLevel::three_halves:
      return 1.5;
    case DetectLevel::third:
      return 1.0 / 3.0;
    case DetectLevel::triple:
      return 3.0;
  }
  return 1.0;
}

}  // namespace

std::optional<std::vector<std::int64_t>> source_detected_beats(const ProjectState& state,
                                                               std::uint32_t id) {
  const Source* source = find_source(state.document, id);
  if (!source || !source->detection) return std::nullopt;
  const Beats* beats = detection_beats(*source->detection);
  if (!beats) return std::nullopt;
  const std::int64_t offset = source_timeline_offset(state.document, id);
  std::vector<std::int64_t> out;
  out.reserve(beats->beats.size());
  for (const std::int64_t b : beats->beats) {
    std::int64_t x = 0;
    // A sum overflows just when both numbers have the same sign, so the sign of the offset tells
    // which end to clamp to.
    if (__builtin_add_overflow(b, offset, &x))
      x = offset > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    out.push_back(x);
  }
  return out;
}

std::optional<double> source_low_share(const ProjectState& state, std::uint32_t id) {
  const auto audio = shared_source_audio(state, id);
  const Source* source = find_source(state.document, id);
  if (!audio || !source || audio->channels.empty()) return std::nullopt;
  // The notes' pitches become frequencies for the band measure: 6900 cents is 440 Hz and 5700
  // cents is 220 Hz. Notes with a plausibility of 0 or less are left out.
  std::vector<VoicedNote> voiced;
  for (const Note& n : source->notes)
    if (n.analysed.plausibility > 0.0f)
      voiced.push_back(VoicedNote{
          n.span.start, n.span.end,
          440.0 *
              std::pow(2.0, (static_cast<double>(n.analysed.centre_cents) / 100.0 - 69.0) / 12.0)});
  const RhythmConfig& r = state.detect.rhythm;
  if (audio->channels.size() == 1)
    return band_energy_share(audio->channels.front(), audio->sample_rate, r.mix_tracker_min_hz,
                             r.mix_tracker_low_hz, voiced, r);
  const std::vector<float> mono = average_channels(audio->channels);
  return band_energy_share(mono, audio->sample_rate, r.mix_tracker_min_hz, r.mix_tracker_low_hz,
                           voiced, r);
}

// The same share test as in counts_as_mix, but without the tracker's confidence, so it can answer
// without asking for the beat analysis.
bool maybe_detect_import_beats(const ProjectState& state, std::uint32_t id) {
  const Source* source = find_source(state.document, id);
  const DetectConfig& c = state.detect;
  if (!source || !(c.rhythm.mix_tracker_min_low_share > 0.0) ||
      source->algorithm != Algorithm::melodic || !c.rhythm_for_melodic)
    return false;
  const auto share = source_low_share(state, id);
  return share && *share >= c.rhythm.mix_tracker_min_low_share;
}

void add_beat_tracker_info(const ProjectState& state, std::span<const std::uint32_t> sources,
                           DetectResult& out) {
  if (sources.size() != 1 || !(state.detect.rhythm.mix_tracker_min_low_share > 0.0)) return;
  out.low_share = source_low_share(state, sources.front());
  if (out.low_share && !std::isfinite(*out.low_share)) out.low_share.reset();
  const Source* source = find_source(state.document, sources.front());
  if (!source || !source->detection) return;
  if (const Beats* beats = detection_beats(*source->detection)) {
    out.beat_confidence = finite_or_none(beats->confidence);
    out.beat_tracker = beats->tracker;
  }
}

std::optional<std::string> tempo_refusal_reason(const ProjectState& state,
                                                std::span<const std::uint32_t> sources,
                                                double median_bpm, double lowest, double highest,
                                                BeatMode mode) {
  // NaN is tested by itself because both range comparisons would be false for it and let a missing
  // median through.
  if (std::isnan(median_bpm) || median_bpm < lowest || median_bpm > highest)
    return "the detected tempo " + one_decimal(median_bpm) + " BPM is outside " + shortest(lowest) +
           " to " + shortest(highest) + " BPM";
  // Documents with rules below 7 are held to the bpm range alone.
  if (state.document.rules < 7) return std::nullopt;
  switch (mode) {
    case BeatMode::rhythm_unreliable:
      return "the rhythm of the notes is not reliable enough to give a tempo";
    case BeatMode::rhythm_reliable: {
      std::uint64_t count = 0;
      for (const std::uint32_t id : sources)
        if (const Source* s = find_source(state.document, id))
          for (const Note& n : s->notes)
            if (n.analysed.plausibility > 0.0f) ++count;
      // The lower of the two minimums counts: with 8 and 12, seven notes are refused and eight
      // pass.
      const std::uint64_t needed =
          std::min(state.detect.rhythm.min_events, state.detect.rhythm.tempo_min_events);
      if (count < needed)
        return std::to_string(count) + " notes are fewer than the " + std::to_string(needed) +
               " a tempo needs";
      return std::nullopt;
    }
    case BeatMode::beat_tracker:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// The beats of the only source when its beat tracker reads the same tempo
// as a rhythm that is not reliable enough on its own (within the agreement
// tolerance and the detection's tempo range), cut to the call's range; none
// otherwise.
std::optional<std::vector<std::int64_t>> agreeing_tracker_beats(const ProjectState& state,
                                                                std::uint32_t id,
                                                                const FoundBeats& found,
                                                                double median, const Detect& args) {
  const DetectConfig& c = state.detect;
  const std::uint32_t ids[] = {id};
  // Asked as if the rhythm were reliable, so that just the bpm range and the note count can
  // refuse; the unreliable rhythm is what the agreement makes up for.
  if (tempo_refusal_reason(state, ids, median, found.lowest, found.highest,
                           BeatMode::rhythm_reliable))
    return std::nullopt;
  const auto tracked = source_detected_beats(state, id);
  if (!tracked || tracked->size() < 2) return std::nullopt;
  const double tracked_median = median_of_beats(*tracked, state.document.sample_rate);
  // The comparison is of ratios: 121.2 against 120 is off by 0.01, 240 against 120 by 1. The whole
  // is negated so that a NaN median counts as no agreement.
  if (!(std::abs(tracked_median / median - 1.0) <= c.rhythm.agree_tolerance &&
        tracked_median >= c.tempo.min_bpm && tracked_median <= c.tempo.max_bpm))
    return std::nullopt;
  std::vector<std::int64_t> filtered = filter_range(*tracked, args);
  if (filtered.size() <= 1) return std::nullopt;
  return filtered;
}

// The beats at the call's level of the detected tempo (all of them without
// one); at least two, or the command fails.
std::expected<std::vector<std::int64_t>, CommandError> beats_at_level(
    std::vector<std::int64_t> kept, const std::optional<json::Named<DetectLevel>>& level) {
  std::vector<std::int64_t> beats;
  if (level) {
    if (!level->value)
      return std::unexpected(CommandError::invalid_arguments(
          "level must be half, double, two_thirds, three_halves, third or triple, not " +
          level->text));
    beats = at_level(kept, level_factor(*level->value));
  } else {
    beats = std::move(kept);
  }
  // A level that leaves a single beat gives no tempo to write.
  if (beats.size() < 2)
    return std::unexpected(CommandError::failed("the beats at this level are fewer than two"));
  return beats;
}

// Beat 0 of the new map moved onto the source's first downbeat (on the
// timeline at `offset`) when that downbeat is one of the beats and the beats
// start before it.
void rebase_on_first_downbeat(TempoMap& map, std::span<const std::int64_t> beats,
                              const Beats* analysis, double offset) {
  if (!analysis || analysis->downbeats.empty()) return;
  // The downbeat is in file samples and the beats are on the timeline, so the offset is added
  // before comparing.
  const double downbeat = static_cast<double>(analysis->downbeats.front()) + offset;
  const bool on_a_beat = std::any_of(beats.begin(), beats.end(), [&](std::int64_t b) {
    return static_cast<double>(b) == downbeat;
  });
  // Beats at 1000, 25000 and 49000 with a downbeat at 25000 are rebased there. A level such as
  // half may have dropped the downbeat from the beats, and then the map stays as built.
  if (static_cast<double>(beats.front()) < downbeat && on_a_beat)
    (void)tempo_map_rebase_at_sample(map, downbeat);
}

// The new map laid into the old one between the first and last beat: the
// old points before and after stay, their beats shifted so that beat counts
// join on both sides.
void merge_into_old_map(TempoMap& map, const TempoMap& old, std::span<const std::int64_t> beats) {
  const double first = static_cast<double>(beats.front());
  const double last = static_cast<double>(beats.back());
  // Take beats that run from old beat 4 to old beat 8 and count 0 to 8 in the new map. The shift
  // is 0 - 4 = -4, so the new points run from 4 to 12; the tail is 8 - 12 = -4, so an old point at
  // beat 10 moves to 14.
  const double shift = tempo_map_sample_to_beat(map, first) - tempo_map_sample_to_beat(old, first);
  const double tail =
      tempo_map_sample_to_beat(old, last) - (tempo_map_sample_to_beat(map, last) - shift);
  std::vector<TempoPoint> merged;
  // Old points from the first beat through the last are dropped. Adding the three groups in this
  // order keeps the points sorted by sample, given that the old map is.
  for (const TempoPoint& p : old.points)
    if (p.sample < first) merged.push_back(p);
  for (const TempoPoint& p : map.points) merged.push_back(TempoPoint{p.beat - shift, p.sample});
  for (const TempoPoint& p : old.points)
    if (p.sample > last) merged.push_back(TempoPoint{p.beat - tail, p.sample});
  map.points = std::move(merged);
}

// Which tracker the written beats come from, as the reply names it.
void name_the_tracker(DetectResult& out, bool from_rhythm, const Beats* analysis,
                      std::size_t source_count) {
  // Tested first because a source read by its rhythm can have an analysis too.
  if (from_rhythm) {
    out.tracker = "rhythm";
    out.tracker_note = "the beats come from the rhythm of the notes";
  } else if (analysis) {
    out.tracker = analysis->tracker;
    out.tracker_note = analysis->tracker_note;
  } else {
    out.tracker = "onset";
    out.tracker_note = source_count > 1 ? "joint detection uses the onset tracker" : "";
  }
}

}  // namespace

CommandOutcome<DetectResult> handle_tempo_detect(ProjectState& state, Detect args) {
  std::vector<std::uint32_t> ids;
  if (args.sources)
    ids = std::move(*args.sources);
  else
    for (const Source& s : state.document.sources) ids.push_back(s.id);
  if (ids.empty())
    return std::unexpected(CommandError::failed("there is no source to detect the tempo of"));

  auto found = ids.size() == 1 ? single_source_beats(state, ids.front()) : joint_beats(state, ids);
  if (!found) return std::unexpected(CommandError::failed("no tempo could be detected"));

  std::vector<std::int64_t> kept = filter_range(found->beats, args);
  if (kept.size() < 2)
    return std::unexpected(CommandError::failed("the selection holds fewer than two beats"));
  const std::uint32_t rate = state.document.sample_rate;
  const double median = median_of_beats(kept, rate);

  auto reason =
      tempo_refusal_reason(state, ids, median, found->lowest, found->highest, found->mode);
  // Kept apart from found because the fallback below changes where the beats come from, and the
  // reply names that tracker.
  bool from_rhythm = found->from_rhythm;
  // The beat tracker may stand in for a rhythm that is not reliable when
  // both read the same tempo.
  if (reason && ids.size() == 1 && found->mode == BeatMode::rhythm_unreliable &&
      state.detect.rhythm.agree_fallback) {
    if (auto agreed = agreeing_tracker_beats(state, ids.front(), *found, median, args)) {
      kept = std::move(*agreed);
      from_rhythm = false;
      reason.reset();
    }
  }
  // The command still succeeds here, with written false; the beat count is of the cut range,
  // before any level.
  if (reason) {
    DetectResult out;
    out.written = false;
    out.reason = std::move(*reason);
    out.median_bpm = finite_or_none(median);
    out.beats = kept.size();
    add_beat_tracker_info(state, ids, out);
    return out;
  }

  // The range check was of the detected tempo, before the level scales it, so 120 bpm taken at
  // triple is written as 360.
  auto final_beats = beats_at_level(std::move(kept), args.level);
  if (!final_beats) return std::unexpected(std::move(final_beats.error()));
  auto made = tempo_map_from_beats(*final_beats, rate, 0.0);
  if (!made) return std::unexpected(CommandError::failed("no tempo could be detected"));
  TempoMap detected = std::move(*made);
  detected.free = false;

  const Source* single = ids.size() == 1 ? find_source(state.document, ids.front()) : nullptr;
  const double single_offset =
      single ? static_cast<double>(source_timeline_offset(state.document, single->id)) : 0.0;
  // Null for joint detection, which turns off the rebase and makes name_the_tracker answer onset.
  const Beats* analysis =
      single && single->detection ? detection_beats(*single->detection) : nullptr;
  rebase_on_first_downbeat(detected, *final_beats, analysis, single_offset);

  const bool to_file = ids.size() == 1 && args.assign_to_file;
  TempoMap old;
  if (to_file) {
    // The first change to the state: a source without a file tempo gets its default here, so a
    // merge has an old map to work with. That map is moved onto the timeline, where the detected
    // beats are.
    auto file = source_file_tempo_mut(state, ids.front());
    if (!file) return std::unexpected(std::move(file.error()));
    old = tempo_map_offset_samples((*file)->map, single_offset);
  } else {
    old = state.document.tempo;
  }
  if (args.merge) merge_into_old_map(detected, old, *final_beats);
  detected.origin = TempoOrigin::detected;

  if (to_file) {
    // The map goes back from the timeline to file samples, undoing the offset used for the merge.
    auto file = source_file_tempo_mut(state, ids.front());
    if (!file) return std::unexpected(std::move(file.error()));
    (*file)->map = tempo_map_offset_samples(detected, -single_offset);
    (*file)->confirmed = true;
  } else {
    state.document.tempo = detected;
    state.document.host_context.tempo = false;
  }

  DetectResult out;
  out.written = true;
  out.bpm = finite_or_none(detected.bpm);
  // Taken from the map as stored, so after a merge it covers the old points that were kept, while
  // the beat count below is of the detected beats alone.
  out.median_bpm = finite_or_none(tempo_map_median_bpm(detected));
  out.beats = final_beats->size();
  name_the_tracker(out, from_rhythm, analysis, ids.size());
  add_beat_tracker_info(state, ids, out);
  return out;
}

}  // namespace nv::cmd_tempo
