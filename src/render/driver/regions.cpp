/*
 * Decides which stretches get rendered, where they are cut, which engine each one uses and how its
 * edges fade. Edited notes, time warps and a formant shift become spans, which are merged, widened
 * to whole notes, joined with their transitions and then optionally stretched into quiet audio and
 * cut at unvoiced runs. For one stretch, region_notes picks the notes, build_region_curves turns
 * them into shift curves and choose_region_engine reads those curves; the cutting step runs the
 * same chain when it keeps only cuts that change the engine. Spans are half-open sample ranges,
 * and no state is kept between calls.
 */
#include "render/driver/regions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "math/signal.hpp"

namespace nv::render {

namespace {

// Converts a sample count without undefined behaviour: NaN becomes 0, and the clamp keeps
// infinities and huge values just inside the 64-bit range.
std::int64_t trunc_count(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

// The negated test sends NaN to 0 together with zero and negative values. The upper check sits
// just below 2^64, where the cast would stop being defined.
std::uint64_t unsigned_count(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Spans that merely touch are joined too: 0 to 100 and 100 to 150 become 0 to 150. Segments cut on
// purpose must therefore not pass through here again.
void sort_and_merge(std::vector<SampleSpan>& spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const SampleSpan& a, const SampleSpan& b) { return a.start < b.start; });
  std::vector<SampleSpan> merged;
  merged.reserve(spans.size());
  for (const SampleSpan& s : spans) {
    if (!merged.empty() && merged.back().end >= s.start)
      merged.back().end = std::max(merged.back().end, s.end);
    else
      merged.push_back(s);
  }
  spans = std::move(merged);
}

// Yields nothing when the part inside 0 to limit is empty, so callers never store an empty span.
std::optional<SampleSpan> clamp_span(SampleSpan s, std::int64_t limit) {
  const SampleSpan c = sample_span_new(std::max<std::int64_t>(s.start, 0), std::min(s.end, limit));
  if (c.end <= c.start) return std::nullopt;
  return c;
}

std::int64_t limit_of(std::uint64_t output_length) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(output_length, std::numeric_limits<std::int64_t>::max()));
}

// Transition spans into unedited neighbours and the gaps before start glides.
void add_join_spans(std::span<const Note> notes, std::uint32_t sample_rate,
                    const PitchConfig& pitch, std::vector<SampleSpan>& out) {
  const double r = sample_rate;
  double lead, tail;
  if (pitch.transition == TransitionMode::fixed) {
    // The transition lies around a centre that may be off the note boundary. With 0.10 s length
    // and a centre of 0.02 s, 0.03 s falls before the boundary and 0.07 s after it; a centre
    // beyond half the length leaves one side at 0.
    lead = std::max(pitch.transition_seconds / 2.0 - pitch.transition_centre_seconds, 0.0);
    tail = std::max(pitch.transition_seconds / 2.0 + pitch.transition_centre_seconds, 0.0);
  } else {
    lead = tail = pitch.max_transition_seconds;
  }
  const std::int64_t n_lead = trunc_count(lead * r), m_tail = trunc_count(tail * r);
  // Notes are sorted through an index list because the caller's span is read-only and need not be
  // in start order, which the binary search below relies on.
  std::vector<std::size_t> by_start(notes.size());
  std::iota(by_start.begin(), by_start.end(), std::size_t{0});
  std::stable_sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) {
    return notes[a].span.start < notes[b].span.start;
  });
  const std::int64_t max_gap = trunc_count(pitch.start_glide_max_gap_seconds * r);
  const std::int64_t glide = trunc_count(pitch.start_glide_seconds * r);
  for (const Note& p : notes) {
    if (note_is_unedited(p)) continue;
    for (const Note& q : notes) {
      if (!note_is_unedited(q)) continue;
      // Only exact contact counts as a join. The neighbour contributes just the part the
      // transition reaches, never more than its own length.
      if (q.span.end == p.span.start)
        out.push_back(sample_span_new(std::max(q.span.end - n_lead, q.span.start), q.span.end));
      else if (q.span.start == p.span.end)
        out.push_back(sample_span_new(q.span.start, std::min(q.span.end, q.span.start + m_tail)));
    }
    // Finds the first note starting at or after the end of this one. If it touches (gap 0) there
    // is nothing to glide across, and the join case above applies.
    const auto it =
        std::lower_bound(by_start.begin(), by_start.end(), p.span.end,
                         [&](std::size_t i, std::int64_t x) { return notes[i].span.start < x; });
    if (it == by_start.end()) continue;
    const Note& n = notes[*it];
    const std::int64_t gap = n.span.start - p.span.end;
    if (gap > 0 && gap <= max_gap)
      out.push_back(sample_span_new(p.span.end, std::min(n.span.end, n.span.start + glide)));
  }
}

// With end_inclusive the test is start < x <= end, which is the same as asking whether the sample
// before x lies in the note. That form suits a region's start, the other one its end.
bool inside_active(std::span<const Note> notes, std::int64_t x, bool end_inclusive) {
  for (const Note& n : notes)
    if (note_is_active(n) && (end_inclusive ? (n.span.start < x && x <= n.span.end)
                                            : (n.span.start <= x && x < n.span.end)))
      return true;
  return false;
}

// Widens harmonic regions into quiet, note-free audio so the engine's joins
// fall where nothing sounds.
void extend_joins(std::vector<SampleSpan>& spans, const RenderInput& input,
                  const VoicingProbe& probe, const RenderConfig& config) {
  const std::int64_t ext =
      trunc_count(input.audio->sample_rate * config.regions.join_extend_seconds);
  if (ext < 1) return;
  const std::int64_t frames = static_cast<std::int64_t>(audio_frames(*input.audio));
  // Neighbour limits come from this copy, so widening one region does not alter the limits used
  // for the next.
  const std::vector<SampleSpan> copy = spans;
  auto voiced = [&](std::int64_t x) {
    return voiced_period_at(probe, static_cast<double>(x), config.psola.analysis_min_f0,
                            config.psola.min_f0)
        .voiced;
  };
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::int64_t prev = i == 0 ? 0 : copy[i - 1].end;
    const std::int64_t next = i + 1 < copy.size() ? copy[i + 1].start : frames;
    const std::int64_t s = copy[i].start;
    // A start moves only if there is room before it and the sample just before it is unvoiced and
    // outside active notes. The new start must pass the same test, otherwise the region keeps its
    // old edge.
    if (prev < s && s > 0 && s <= frames && !inside_active(input.notes, s, true) &&
        !voiced(s - 1)) {
      const std::int64_t t = std::max(s - ext, prev);
      if (t >= 0 && t < frames && !inside_active(input.notes, t, false) && !voiced(t))
        spans[i].start = t;
    }
    const std::int64_t e = copy[i].end;
    if (e >= 0 && e < next && e < frames && !inside_active(input.notes, e, false) && !voiced(e)) {
      // The probe needs a real sample, so it stops at next - 1, while the exclusive end below may
      // go as far as next. With e = 5000, ext = 960 and next = 5500 the probe is 5499 and the new
      // end 5500.
      const std::int64_t t = std::min(e + ext, next - 1);
      if (t >= 0 && t < frames && !inside_active(input.notes, t, false) && !voiced(t))
        spans[i].end = std::min(e + ext, next);
    }
  }
}

double channel0_energy(const AudioBuffer& audio, std::int64_t from, std::int64_t to) {
  if (audio.channels.empty()) return 0.0;
  const std::vector<float>& c = audio.channels[0];
  double sum = 0.0;
  const std::int64_t lo = std::max<std::int64_t>(from, 0);
  const std::int64_t hi = std::min<std::int64_t>(to, static_cast<std::int64_t>(c.size()));
  for (std::int64_t i = lo; i < hi; ++i) sum += static_cast<double>(c[i]) * c[i];
  return sum;
}

// The split points of one region: the quietest 5 ms of every long enough
// unvoiced run that ends inside it.
std::vector<std::int64_t> split_points(SampleSpan region, const RenderInput& input,
                                       const VoicingProbe& probe, const RenderConfig& config) {
  const double sr = input.audio->sample_rate;
  // The lower bound of 1 keeps the scan moving at rates under 1000 Hz, where the step would
  // truncate to 0 and the loops would never end.
  const std::int64_t step = std::max<std::int64_t>(trunc_count(sr * 0.001), 1);  // 1 ms
  const std::int64_t run_min = trunc_count(sr * config.regions.split_at_unvoiced_seconds);
  const std::int64_t half = trunc_count(sr * 0.005) / 2;  // half of 5 ms
  const std::int64_t w_split = trunc_count(sr * 0.0025);  // 2.5 ms
  const std::int64_t w_ref = trunc_count(sr * 0.05);      // 50 ms
  const std::span<const float> ch0 =
      input.audio->channels.empty() ? std::span<const float>{} : input.audio->channels[0];
  auto voiced = [&](std::int64_t x) {
    return voiced_period_at(probe, static_cast<double>(x), config.psola.analysis_min_f0,
                            config.psola.min_f0)
        .voiced;
  };
  std::vector<std::int64_t> points;
  std::int64_t x = region.start;
  while (x < region.end) {
    if (voiced(x)) {
      x += step;
      continue;
    }
    const std::int64_t u = x;
    while (x < region.end && !voiced(x)) x += step;
    // A run still unvoiced at the region's end gives no cut, since no voiced sound follows it
    // inside the region.
    if (x >= region.end) break;
    // Here x is already at a voiced position, so the outer loop moves on and no run is measured
    // twice.
    if (x - u < run_min) continue;
    std::int64_t best = (u + x) / 2;
    double best_energy = std::numeric_limits<double>::infinity();
    // Candidate centres keep the whole window inside the run. At 48 kHz the half window is 120
    // samples and the step 48, so a run from 1000 to 3000 tries 1120, 1168 and so on up to 2880.
    // On equal energy the earliest stays; if no candidate wins, the middle of the run is used.
    for (std::int64_t c = u + half; c + half <= x; c += step) {
      const double e = channel0_energy(*input.audio, c - half, c + half);
      if (e < best_energy) {
        best_energy = e;
        best = c;
      }
    }
    if (config.regions.split_min_drop_db > 0.0) {
      // The level at the cut is compared with the 50 ms before and after the run, and both drops
      // must be large enough. With mean squares 0.01 before, 0.0001 at the cut and 0.001 after,
      // the drops are 20 and 10 dB, so a minimum of 12 dB rejects the point. The floor of 1e-20
      // keeps digital silence from dividing by zero.
      const double at = std::max(mean_square(ch0, best - w_split, best + w_split), 1e-20);
      const double before = std::max(mean_square(ch0, u - w_ref, u), 1e-20);
      const double after = std::max(mean_square(ch0, x, x + w_ref), 1e-20);
      if (10.0 * std::log10(before / at) < config.regions.split_min_drop_db ||
          10.0 * std::log10(after / at) < config.regions.split_min_drop_db)
        continue;
    }
    points.push_back(best);
  }
  return points;
}

}  // namespace

std::vector<SampleSpan> edited_note_spans(std::span<const Note> notes, const TimeMap& map,
                                          float formant_cents, std::uint64_t output_length,
                                          std::uint32_t sample_rate, const PitchConfig& pitch) {
  const std::int64_t limit = limit_of(output_length);
  std::vector<SampleSpan> list = time_map_warped_spans(map);
  const bool track_formant = formant_cents != 0.0f;  // NaN counts as not 0
  // Edited notes are listed whether active or not, but a global formant shift only pulls in active
  // ones.
  for (const Note& n : notes)
    if (!note_is_unedited(n) || (track_formant && note_is_active(n))) list.push_back(n.span);
  std::stable_sort(list.begin(), list.end(),
                   [](const SampleSpan& a, const SampleSpan& b) { return a.start < b.start; });
  std::vector<SampleSpan> merged;
  for (const SampleSpan& s : list) {
    const auto c = clamp_span(s, limit);
    if (!c) continue;
    if (!merged.empty() && merged.back().end >= c->start)
      merged.back().end = std::max(merged.back().end, c->end);
    else
      merged.push_back(*c);
  }
  // A note touched in part is taken whole. The span grows while the notes are walked, so a later
  // note in the list is tested against the already widened span.
  for (SampleSpan& s : merged)
    for (const Note& n : notes)
      if (n.span.start < s.end && s.start < n.span.end) {
        s.start = std::min(s.start, n.span.start);
        s.end = std::max(s.end, n.span.end);
      }
  // Must follow the widening above. Added earlier, a short transition into an unedited neighbour
  // would overlap that note and drag all of it into the region.
  add_join_spans(notes, sample_rate, pitch, merged);
  std::vector<SampleSpan> result;
  for (const SampleSpan& s : merged)
    if (const auto c = clamp_span(s, limit)) result.push_back(*c);
  sort_and_merge(result);
  return result;
}

std::vector<SampleSpan> build_render_regions(const RenderInput& input, const VoicingProbe& probe,
                                             const TimeMap& map, std::uint64_t output_length,
                                             const RenderConfig& config, bool harmonic) {
  const std::uint32_t rate = input.audio->sample_rate;
  std::vector<SampleSpan> spans =
      edited_note_spans(input.notes, map, input.formant_cents, output_length, rate, config.pitch);
  if (input.traced_shift)
    spans = merge_traced_spans(std::move(spans), input.traced_shift, rate, limit_of(output_length));
  if (harmonic) extend_joins(spans, input, probe, config);
  // Cutting comes last because its pieces touch each other: extend_joins would find no room
  // between them, and a merge of touching spans would undo the cuts.
  if (config.regions.split_at_unvoiced_seconds > 0.0)
    spans = segment_regions(spans, input, probe, config);
  return spans;
}

std::optional<BandSplitChannels> split_render_bands(const AudioBuffer& audio,
                                                    const AlgorithmParams& params,
                                                    bool any_regions) {
  // The negated comparison also turns a NaN centre frequency away, and the rate check protects the
  // division below.
  if (!any_regions || !(params.formant_center_hz > 0.0f) ||
      params.playback_type != PlaybackType::complex || audio.sample_rate == 0)
    return std::nullopt;
  BandSplitChannels split;
  for (const std::vector<float>& c : audio.channels)
    split.channels.push_back(
        split_low_high(c, static_cast<double>(params.formant_center_hz) / audio.sample_rate));
  return split;
}

double mean_square(std::span<const float> samples, std::int64_t start, std::int64_t end) {
  const std::int64_t lo = std::max<std::int64_t>(start, 0);
  const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), end);
  if (hi <= lo) return 0.0;
  double sum = 0.0;
  for (std::int64_t i = lo; i < hi; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  // Divides by the samples actually present, so a window that runs past either end of the signal
  // is not measured as quieter than it is.
  return sum / static_cast<double>(hi - lo);
}

// The result points into the caller's notes, which must outlive it. First and last follow the
// order of that list.
RegionNotes region_notes(std::span<const Note> notes, std::int64_t start, std::int64_t end) {
  RegionNotes r;
  for (const Note& n : notes)
    if (n.span.start < end && start < n.span.end) r.notes.push_back(&n);
  if (r.notes.empty()) return r;
  const std::int64_t first = r.notes.front()->span.start;
  // Of the notes that end by the first note's start, the one ending latest is the predecessor; on
  // equal ends the later list entry wins. It stays null if there is none.
  for (const Note& n : notes)
    if (n.span.end <= first && (!r.previous || n.span.end >= r.previous->span.end)) r.previous = &n;
  return r;
}

// Needs a non-null analysis. A traced shift replaces the note curves completely and returns before
// the edge ramps.
RenderCurves build_region_curves(const RenderInput& input, std::int64_t start, std::int64_t end,
                                 const RegionNotes& region, const AlgorithmParams& params,
                                 const PitchConfig& pitch, const RenderConfig& config) {
  const DetectionData& analysis = *input.analysis;
  if (input.traced_shift)
    return traced_render_curves(*input.traced_shift, start, end, analysis, params,
                                input.formant_cents, input.audio->sample_rate);
  RenderCurves curves = build_render_curves(region.notes, region.previous, analysis, params,
                                            input.formant_cents, pitch);
  if (region.notes.empty()) return curves;
  const double hop = std::max<std::uint32_t>(analysis.hop, 1);
  // Ramp length in curve entries: 48000 Hz, 0.05 s and hop 480 give 5. The minimum of 1 avoids
  // dividing by zero in the ramps.
  const std::size_t g = static_cast<std::size_t>(std::max<std::int64_t>(
      1, trunc_count(analysis.sample_rate * config.regions.edge_ramp_seconds / hop)));
  const std::size_t len = curves.pitch_cents.size();
  auto scale = [&](std::size_t i, float f) {
    curves.pitch_cents[i] *= f;
    curves.formant_cents[i] *= f;
  };
  // The shift glides in from an unedited soft-joined neighbour instead of jumping.
  const Note& first = *region.notes.front();
  // The ramp is left out when an edited note ends exactly where this one starts, as the shift then
  // does not come from an unedited neighbour.
  if (first.separation_before == SeparationType::soft &&
      std::none_of(input.notes.begin(), input.notes.end(), [&](const Note& n) {
        return !note_is_unedited(n) && n.span.end == first.span.start;
      }))
    for (std::size_t i = 0; i < std::min(len, g); ++i)
      scale(i, cosine_ramp(static_cast<float>(i) / static_cast<float>(g)));
  const std::int64_t e = region.notes.back()->span.end;
  const auto next = std::find_if(input.notes.begin(), input.notes.end(), [&](const Note& n) {
    return n.span.start == e && n.separation_before == SeparationType::soft;
  });
  // Mirror of the ramp above, counted back from the last entry. On curves shorter than two ramps
  // the middle entries are scaled by both.
  if (next != input.notes.end() && note_is_unedited(*next))
    for (std::size_t j = 0; j < std::min(len, g); ++j)
      scale(len - 1 - j, cosine_ramp(static_cast<float>(j) / static_cast<float>(g)));
  return curves;
}

namespace {

struct ShiftMeasures {
  double largest = 0.0;          // F: largest |shift| over both curves
  double largest_formant = 0.0;  // I
  double pitch_quantile = 0.0;   // G
};

// NaN entries are skipped in both curves, so the sort below has a valid order and the maxima stay
// meaningful. Empty or all-NaN curves measure 0.
ShiftMeasures measure_shifts(const RenderCurves& curves, double share) {
  ShiftMeasures m;
  std::vector<double> pitch;
  pitch.reserve(curves.pitch_cents.size());
  for (float v : curves.pitch_cents)
    if (!std::isnan(v)) {
      pitch.push_back(std::abs(v));
      m.largest = std::max(m.largest, std::abs(static_cast<double>(v)));
    }
  for (float v : curves.formant_cents)
    if (!std::isnan(v)) {
      m.largest = std::max(m.largest, std::abs(static_cast<double>(v)));
      m.largest_formant = std::max(m.largest_formant, std::abs(static_cast<double>(v)));
    }
  if (!pitch.empty()) {
    std::sort(pitch.begin(), pitch.end());
    const double s = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
    // Rank of the quantile counted from 1: 8 values and a share of 0.75 give rank 6, hence index
    // 5. The clamp makes a share of 0 pick the smallest value instead of index -1.
    const std::size_t k =
        static_cast<std::size_t>(std::ceil(static_cast<double>(pitch.size()) * s));
    m.pitch_quantile = pitch[std::min(std::max<std::size_t>(k, 1), pitch.size()) - 1];
  }
  return m;
}

// Keeps auto_ from leaving the engine choice as if it were a real engine.
RenderEngine auto_as_psola(RenderEngine e) {
  return e == RenderEngine::auto_ ? RenderEngine::psola : e;
}

// PSOLA unless the active notes of a complex source's region play one at a
// time (overlapping by at most the tolerance), which the tonal engine renders.
RenderEngine single_voice_engine(const RenderInput& input, std::int64_t start, std::int64_t end,
                                 const RenderConfig& config) {
  std::vector<SampleSpan> spans;
  for (const Note& n : input.notes)
    if (note_is_active(n) && n.span.start < end && start < n.span.end) spans.push_back(n.span);
  if (spans.empty()) return auto_as_psola(config.tonal_engine);
  std::stable_sort(spans.begin(), spans.end(),
                   [](const SampleSpan& a, const SampleSpan& b) { return a.start < b.start; });
  const std::int64_t tolerance =
      trunc_count(input.audio->sample_rate * config.regions.single_voice_overlap_seconds);
  std::int64_t reach = spans.front().start;
  // Reach is the furthest end so far, so a long note is still compared with notes that start after
  // shorter ones inside it. With a tolerance of 480, a note ending at 10000 and one starting at
  // 9700 pass, while a start at 9000 gives PSOLA. Spans are not cut to the region, so overlap
  // outside it counts too.
  for (const SampleSpan& s : spans) {
    if (reach - s.start > tolerance) return RenderEngine::psola;
    reach = std::max(reach, s.end);
  }
  return auto_as_psola(config.tonal_engine);
}

}  // namespace

// Checks run in order of precedence: an engine set in the parameters, the small-shift engine, then
// PSOLA for large shifts in place of harmonic. Moving one changes which engine wins when several
// apply.
RenderEngine choose_region_engine(const RenderInput& input, const RenderCurves& curves,
                                  std::int64_t start, std::int64_t end,
                                  const RenderConfig& config) {
  const ShiftMeasures m = measure_shifts(curves, config.small_shift.pitch_share);
  const bool explicit_engine = input.params.engine != RenderEngine::auto_;
  RenderEngine e = base_engine(input.params, config);
  if (explicit_engine) return e;
  if (config.regions.single_voice_engine && input.params.playback_type == PlaybackType::complex)
    e = single_voice_engine(input, start, end, config);
  const std::optional<RenderEngine> small = config.small_shift.engine;
  bool small_shift_test = small.has_value();
  // Resampling is passed over when even the largest shift is below the bypass limit; this has to
  // precede the small-shift test, which would otherwise pick it.
  if (small == RenderEngine::resample && m.largest < config.resample.bypass_cents)
    return RenderEngine::psola;
  if (small_shift_test) {
    const double g = std::isnan(m.pitch_quantile) ? m.largest_formant : m.pitch_quantile;
    // Pitch is judged by its quantile, so brief peaks are tolerated, but formant by its maximum.
    // With a limit of 50, 95 pitch values of 20 and 5 of 80 pass at a share of 0.9; a single
    // formant value of 60 fails.
    if (config.small_shift.cents > std::max(g, m.largest_formant)) return *small;
  }
  if (e == RenderEngine::harmonic && config.regions.psola_from_cents > 0.0 &&
      m.largest >= config.regions.psola_from_cents)
    return RenderEngine::psola;
  return e;
}

std::vector<SampleSpan> segment_regions(std::span<const SampleSpan> regions,
                                        const RenderInput& input, const VoicingProbe& probe,
                                        const RenderConfig& config) {
  std::vector<SampleSpan> out;
  PitchConfig pitch = config.pitch;
  // Curves built for the engine test take their stamp lead from the resampling settings; the
  // caller's configuration stays untouched.
  pitch.stamp_lead = config.resample.curve_stamp_lead;
  for (const SampleSpan& region : regions) {
    std::vector<SampleSpan> segments;
    std::int64_t from = region.start;
    for (std::int64_t p : split_points(region, input, probe, config)) {
      segments.push_back(sample_span_new(from, p));
      from = p;
    }
    segments.push_back(sample_span_new(from, region.end));
    if (config.regions.split_engine_change_only && segments.size() >= 2) {
      std::vector<SampleSpan> kept;
      std::optional<RenderEngine> last;
      for (const SampleSpan& s : segments) {
        const RegionNotes notes = region_notes(input.notes, s.start, s.end);
        const RenderCurves curves =
            build_region_curves(input, s.start, s.end, notes, input.params, pitch, config);
        const RenderEngine e = choose_region_engine(input, curves, s.start, s.end, config);
        // A cut survives only where the engine changes: PSOLA, PSOLA, harmonic leaves two
        // segments. The choice is made per original piece and is not repeated for the joined one.
        if (last && *last == e)
          kept.back().end = s.end;
        else
          kept.push_back(s);
        last = e;
      }
      segments = std::move(kept);
    }
    out.insert(out.end(), segments.begin(), segments.end());
  }
  return out;
}

EdgeFade region_edge_fade(const AudioBuffer& audio, const VoicingProbe& probe, double edge,
                          bool is_start, std::uint64_t output_length, const RenderConfig& config,
                          bool harmonic) {
  const double len = static_cast<double>(audio_frames(audio));
  const double rate = audio.sample_rate;
  if (config.regions.no_fade_at_file_edges && (is_start ? edge <= 0.0 : edge >= len)) return {};
  // Each fade is held to half the output, so the ones at the two ends do not run into each other.
  const std::uint64_t half = output_length / 2;
  const std::uint64_t base =
      std::min(unsigned_count(config.regions.crossfade_seconds * rate), half);
  // Probes one sample inside the region, since voicing exactly at the edge may belong to the
  // neighbouring sound.
  const Voicing v = voiced_period_at(probe, is_start ? edge + 1.0 : edge - 1.0,
                                     config.psola.analysis_min_f0, config.psola.min_f0);
  if (!harmonic) {
    if (config.regions.voiced_crossfade_periods <= 0.0 || !v.voiced) return {0, base};
    // Voiced edges get at least the set number of periods: a base of 480, period 300 and 2 periods
    // give 600, or 500 when the output has only 1000 samples.
    return {0,
            std::max<std::uint64_t>(
                1, std::min(half,
                            std::max(base, unsigned_count(config.regions.voiced_crossfade_periods *
                                                          v.period))))};
  }
  if (config.regions.crossfade_periods <= 0.0 || !v.voiced) return {0, base};
  const double p = v.period;
  const double a = is_start ? edge : edge - p;
  const double b = is_start ? edge + p : edge;
  std::uint64_t shift = 0;
  if (!audio.channels.empty()) {
    // The minimum is sought within one period inside the edge. The filtered stretch reaches two
    // periods further on both sides, so the search stays away from its ends.
    const FilteredStretch f = lowpass_stretch(audio.channels[0], a - 2.0 * p, b + 2.0 * p, rate,
                                              config.psola.epoch_lowpass_hz);
    if (const auto found = find_local_minimum(f, a, b))
      shift = unsigned_count(is_start ? *found - edge : edge - *found);
  }
  // The fade starts at the minimum found. For a start edge at 10000, a minimum at 10120, 2000
  // output samples, period 300 and 2 periods, the offset is 120, the room 880 and the length 600.
  const std::uint64_t offset = std::min(output_length / 4, shift);
  const std::uint64_t room = offset > half ? 0 : half - offset;
  const std::uint64_t length = std::max<std::uint64_t>(
      1, std::min(room, unsigned_count(std::max(config.regions.crossfade_periods * p,
                                                static_cast<double>(base)))));
  return {offset, length};
}

// An explicit activation choice overrides the note's kind in both directions.
bool note_is_active(const Note& note) {
  if (note.edits.assignment.activated) return *note.edits.assignment.activated;
  return note.kind == NoteKind::active;
}

// Every field must hold its neutral value, and a NaN counts as edited. Activation and sibilant
// ranges are not looked at. An edit that changes the sound but is not tested here would not bring
// its note into edited_note_spans.
bool note_is_unedited(const Note& note) {
  const NoteEdits& e = note.edits;
  return e.pitch_offset_cents == 0.0f && e.pitch_curve_scale.modulation_pct == 100.0f &&
         e.pitch_curve_scale.drift_pct == 100.0f && !e.pitch_transition &&
         e.formant_cents == 0.0f && !e.formant_transition && e.time.start_delta == 0 &&
         e.time.end_delta == 0 && e.time.handles.empty() && e.time.attack_speed_pct == 0.0f &&
         !e.assignment.forced_pitch_cents;
}

RenderEngine base_engine(const AlgorithmParams& params, const RenderConfig& config) {
  if (params.engine != RenderEngine::auto_) return params.engine;
  if (params.playback_type == PlaybackType::complex) return RenderEngine::psola;
  return auto_as_psola(config.tonal_engine);
}

std::vector<SampleSpan> sibilant_list(std::span<const Note> notes) {
  std::vector<SampleSpan> list;
  for (const Note& n : notes) {
    // Edited ranges replace the analysed ones even when empty, which is how a note can end up with
    // no sibilants. The list keeps note order and is neither sorted nor merged.
    const auto& r = n.edits.assignment.sibilant_ranges ? *n.edits.assignment.sibilant_ranges
                                                       : n.analysed.sibilants;
    list.insert(list.end(), r.begin(), r.end());
  }
  return list;
}

std::size_t placement_channel(const AudioBuffer& audio, std::int64_t start, std::int64_t end) {
  std::size_t best = 0;
  // Starting below zero lets a silent first channel win over other silent ones. Equal energies
  // keep the lowest index, and a buffer without channels yields 0.
  double best_energy = -1.0;
  for (std::size_t c = 0; c < audio.channels.size(); ++c) {
    const std::vector<float>& x = audio.channels[c];
    const auto size = static_cast<std::int64_t>(x.size());
    double energy = 0.0;
    for (std::int64_t i = std::clamp<std::int64_t>(start, 0, size);
         i < std::clamp<std::int64_t>(end, 0, size); ++i)
      energy +=
          static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    if (energy > best_energy) {
      best = c;
      best_energy = energy;
    }
  }
  return best;
}

}  // namespace nv::render
