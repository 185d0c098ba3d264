/*
 * Computes how far pitch and formants are shifted, in cents, for each analysis frame of a run of
 * notes. `build_render_curves` works in a fixed order: values for each note, then transitions
 * between touching notes, then glides across short gaps, each stage reading what the one before
 * left. Curve entry 0 stands for `first_frame`, so absolute frames have that offset subtracted
 * before indexing. `traced_render_curves` fills the same structure from a traced shift, and the
 * last functions merge sample spans and read a finished curve at a sample position.
 */
#include "render/common/render_curves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/signal.hpp"
#include "render/common/resample_signal.hpp"

namespace nv::render {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A length in frames, truncated: 0 for a value that is not above 0 (NaN
// too), held to the 64-bit range, so that no transition setting can overflow.
std::int64_t whole_frames(double frames) {
  // Written as a negated comparison so that NaN, which fails every ordering test, also lands here.
  if (!(frames > 0.0)) return 0;
  // The signed 64-bit limit is about 9.223e18, and casting a double beyond it is undefined, so the
  // bound sits just below.
  if (frames >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(frames);
}

// A note curve read at fractional frame x: NaN entries give way to their
// neighbour, an empty curve reads NaN.
float read_note_curve(std::span<const float> c, double x) {
  if (c.empty()) return kNaN;
  // Positions outside the curve hold its end values: with 5 entries, 7.2 reads entry 4 and -1
  // reads entry 0.
  x = std::min(std::max(x, 0.0), static_cast<double>(c.size() - 1));
  const std::size_t i = static_cast<std::size_t>(x);
  const float a = c[i];
  const float b = c[std::min(i + 1, c.size() - 1)];
  // If both neighbours are NaN the result is NaN, which callers test for.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a + (b - a) * static_cast<float>(x - static_cast<double>(i));
}

// Rounds down, and negative positions count as frame 0: position 1000 with hop 256 is frame 3.
// `hop` must not be 0; the callers raise it to at least 1.
std::uint64_t frame_of(std::int64_t position, std::uint64_t hop) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(position, 0)) / hop;
}

// Holds references, so it must not outlive the analysis data and settings passed to
// `build_render_curves`.
struct CurveContext {
  const DetectionData& analysis;
  const PitchConfig& pitch;
  double rate;
  double hop;

  // Reading the note curves a little later lines their frames up with where
  // the detector's window centred its estimate.
  double lead(std::uint64_t f) const {
    // `f` is an absolute analysis frame, not one counted from the note. Frames past the data or
    // without a positive pitch get no lead.
    if (!pitch.stamp_lead || f >= analysis.pitch.size() || !(analysis.pitch[f] > 0.0f)) return 0.0;
    // Half the difference between the longest period's window and the detected period, in frames.
    // At 44100 Hz with a minimum of 60 Hz, a pitch of 220 Hz and hop 256: (735 - 200.45) / 2 /
    // 256, about 1.04 frames. A pitch below the minimum would give a negative lead and is held at
    // 0.
    return std::max(0.0, std::ceil(rate / pitch.analysis_min_f0) - rate / analysis.pitch[f]) * 0.5 /
           hop;
  }
};

float note_formant(float value, const Note& note, const AlgorithmParams& params, float offset) {
  return formant_from_pitch(value, params) + offset + note.edits.formant_cents;
}

// Replaces the drift part of the shift by its moving average over a window of
// `drift_smooth_periods` periods of the note centre.
void smooth_drift(const Note& note, const CurveContext& cx, std::uint64_t a,
                  std::vector<float>& value) {
  const std::size_t count = value.size();
  // The same factor that `note_shift_at` applies to drift, so `dp` reproduces the term already
  // inside `value` and can be taken out again.
  const float scale = note.edits.pitch_curve_scale.drift_pct / 100.0f - 1.0f;
  std::vector<double> dp(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t f = a + k;
    const double x =
        (f < note.analysed.frame_start ? 0.0 : static_cast<double>(f - note.analysed.frame_start)) +
        cx.lead(f);
    const float d = read_note_curve(note.analysed.drift, x) * scale;
    // `note_shift_at` adds no drift for a NaN entry either, and one NaN would spoil all later
    // prefix sums.
    dp[k] = std::isnan(d) ? 0.0 : d;
  }
  // 100 cents per semitone with 6900 at 440 Hz, so a centre of 5700 gives 220 Hz.
  const double centre_hz = 440.0 * std::exp2((note.analysed.centre_cents / 100.0 - 69.0) / 12.0);
  // Half the window in frames. Eight periods at 220 Hz, with 44100 Hz and hop 256, last about 6.26
  // frames; half is 3.13, so `r` is 3 and a full window spans 7 frames.
  const double rr = cx.pitch.drift_smooth_periods / centre_hz * cx.rate / cx.hop * 0.5;
  const std::size_t r =
      static_cast<std::size_t>(std::clamp<double>(std::round(rr), 0.0, static_cast<double>(count)));
  // Prefix sums give the same window means as summing each window afresh.
  std::vector<double> prefix(count + 1, 0.0);
  for (std::size_t k = 0; k < count; ++k) prefix[k + 1] = prefix[k] + dp[k];
  for (std::size_t k = 0; k < count; ++k) {
    // At the ends the window shrinks and the divisor with it: with `r` 3 and 10 frames, frame 0
    // averages frames 0 to 3.
    const std::size_t lo = k >= r ? k - r : 0;
    const std::size_t hi = std::min(count, k + r + 1);
    const double sp = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
    // Swaps the frame's own drift for the mean and leaves offset and modulation untouched.
    value[k] += static_cast<float>(sp - dp[k]);
  }
}

// Replaces the curves around the join of two notes with one ramp. `w` is the absolute frame of
// entry 0 and `n` the number of entries; all positions inside are relative to `w`.
void apply_transition(const Note& a, const Note& b, std::uint64_t w, std::int64_t n,
                      const CurveContext& cx, RenderCurves& out) {
  const std::uint64_t hop = static_cast<std::uint64_t>(cx.hop);
  const double fps = cx.rate / cx.hop;
  const PitchConfig& pc = cx.pitch;
  std::int64_t ws, we;
  const bool glide = pc.transition == TransitionMode::source_glide && a.analysed.anatomy &&
                     b.analysed.anatomy && !a.analysed.anatomy->stable.empty() &&
                     !b.analysed.anatomy->stable.empty();
  if (glide) {
    // A shortest transition above the longest is taken as both bounds.
    const std::int64_t min_frames =
        std::max<std::int64_t>(1, whole_frames(pc.min_transition_seconds * fps));
    const std::int64_t max_frames =
        std::max<std::int64_t>(min_frames, whole_frames(pc.max_transition_seconds * fps));
    // The source's own glide runs from the end of the earlier note's last stable section to the
    // start of the later note's first one.
    const std::int64_t e =
        static_cast<std::int64_t>(a.analysed.frame_start + a.analysed.anatomy->stable.back().end) -
        static_cast<std::int64_t>(w);
    const std::int64_t s = static_cast<std::int64_t>(b.analysed.frame_start +
                                                     b.analysed.anatomy->stable.front().start) -
                           static_cast<std::int64_t>(w);
    const std::int64_t centre = (e + s) / 2;
    // Overlapping sections make `s - e` negative, which the minimum corrects. With e = 40 and s =
    // 47 the centre is 43 and the length 7, giving 40 to 47; a minimum of 10 widens that to 38 to
    // 48.
    const std::int64_t length = std::clamp(s - e, min_frames, max_frames);
    ws = centre - length / 2;
    we = centre + length - length / 2;
  } else {
    // The later note's steepness sets the width: 50 halves it, 100 quarters it and -50 doubles it.
    const double factor =
        b.edits.pitch_transition ? std::exp2(-b.edits.pitch_transition->steepness_pct / 50.0) : 1.0;
    const std::int64_t centre = static_cast<std::int64_t>(frame_of(a.span.end, hop)) -
                                static_cast<std::int64_t>(w) +
                                nearest_index(pc.transition_centre_seconds * fps);
    // At least one frame on each side, and capped so that the cast cannot overflow. 0.06 s at
    // 172.27 frames per second gives 5.17, so 5 frames each way.
    const std::int64_t half = static_cast<std::int64_t>(
        std::floor(std::min(std::max(1.0, pc.transition_seconds * fps * factor * 0.5), 1e9)));
    ws = centre - half;
    we = centre + half;
  }
  // Keeps the ramp inside the two notes and the array, so a long transition cannot reach into a
  // third note.
  const std::int64_t lo = std::max(
      {ws, static_cast<std::int64_t>(frame_of(a.span.start, hop)) - static_cast<std::int64_t>(w),
       std::int64_t{0}});
  const std::int64_t hi = std::max<std::int64_t>(
      0,
      std::min({we,
                static_cast<std::int64_t>(frame_of(b.span.end, hop)) - static_cast<std::int64_t>(w),
                n - 1}));
  // Also guards the division by `hi - lo` below.
  if (hi <= lo) return;
  for (std::vector<float>* c : {&out.pitch_cents, &out.formant_cents}) {
    // Both end values are read before the loop overwrites the range; the contour between them is
    // discarded.
    const float v0 = (*c)[lo], v1 = (*c)[hi];
    for (std::int64_t k = lo; k <= hi; ++k)
      (*c)[k] =
          v0 + (v1 - v0) * cosine_ramp(static_cast<float>(k - lo) / static_cast<float>(hi - lo));
  }
}

// A glide from note `a` into note `b`, with the shift that `a` had reached at its end. The notes
// are borrowed from the caller.
struct Glide {
  const Note* a;
  const Note* b;
  float pitch;
  float formant;
};

void apply_glide(const Glide& g, std::uint64_t w, std::int64_t n, const CurveContext& cx,
                 RenderCurves& out) {
  const std::uint64_t hop = static_cast<std::uint64_t>(cx.hop);
  const PitchConfig& pc = cx.pitch;
  const double gap = static_cast<double>(g.b->span.start) - static_cast<double>(g.a->span.end);
  // Touching notes have a gap of 0 and are left to `apply_transition`.
  if (!(gap > 0.0 && gap <= pc.start_glide_max_gap_seconds * cx.rate)) return;
  const Note& b = *g.b;
  double target = b.edits.pitch_offset_cents;
  if (b.edits.assignment.forced_pitch_cents)
    target += *b.edits.assignment.forced_pitch_cents - b.analysed.centre_cents;
  // Scales the glide time by the later note's overall shift: a ratio of 0.5 doubles it. The floor
  // of 0.001 keeps the division finite.
  const double ratio = std::isfinite(target) ? std::max(0.001, cents_to_ratio(-target)) : 1.0;
  const double k_frames =
      std::max(1.0, std::floor(pc.start_glide_seconds / ratio * cx.rate / cx.hop));
  const std::int64_t lo = std::max<std::int64_t>(
      0, static_cast<std::int64_t>(frame_of(b.span.start, hop)) - static_cast<std::int64_t>(w));
  std::int64_t hi = std::min<std::int64_t>(
      std::max<std::int64_t>(
          0, static_cast<std::int64_t>(frame_of(b.span.end, hop)) - static_cast<std::int64_t>(w)),
      n - 1);
  if (lo > hi) return;
  float jump = g.pitch - out.pitch_cents[lo];
  float fjump = g.formant - out.formant_cents[lo];
  if (pc.start_glide_curve_share < 1.0f) {
    // Splits the jump into the part from the notes' offsets and the rest, which is scaled by the
    // share. With a jump of 120, an offset part of 100 and a share of 0.5 the new jump is 110, and
    // the formant jump shrinks by 110/120. A jump near 0 drops the formant glide instead of
    // dividing by it.
    const float od = g.a->edits.pitch_offset_cents - b.edits.pitch_offset_cents;
    const float nj = (jump - od) * std::max(0.0f, pc.start_glide_curve_share) + od;
    fjump *= std::abs(jump) <= 1e-6f ? 0.0f : std::clamp(nj / jump, -1.0f, 1.0f);
    jump = nj;
  }
  hi = std::min<std::int64_t>(hi, lo + static_cast<std::int64_t>(std::min(k_frames, 1e12)));
  for (std::int64_t l = lo; l <= hi; ++l) {
    // The ramp is timed by `k_frames`, not by `hi`, so a note shorter than the glide cuts it off
    // without making it steeper.
    const float r = cosine_ramp(static_cast<float>(static_cast<double>(l - lo) / k_frames));
    out.pitch_cents[l] += jump * pc.start_glide_fraction * (1.0f - r);
    out.formant_cents[l] += fjump * pc.start_glide_fraction * (1.0f - r);
  }
}

}  // namespace

// A correction of 100 percent cancels the formant shift and 0 lets it follow the pitch fully. A
// shift of 200 with 75 percent gives 50; in `complex` playback a character of 20 makes that 60.
// The factor stops at 0, so a strongly negative character cannot reverse the direction.
float formant_from_pitch(float value, const AlgorithmParams& params) {
  const float p =
      value >= 0.0f ? params.formant_correction_up_pct : params.formant_correction_down_pct;
  const float m = params.playback_type == PlaybackType::complex
                      ? std::max(0.0f, 1.0f + params.formant_character_pct / 100.0f)
                      : 1.0f;
  return (1.0f - p / 100.0f) * value * m;
}

// `frame` counts from the start of the note's analysed curves, not from the start of the file.
float note_shift_at(const Note& note, std::uint64_t frame, double lead) {
  const double x = static_cast<double>(frame) + lead;
  const float c = read_note_curve(note.analysed.curve, x);
  const float d = read_note_curve(note.analysed.drift, x);
  const float offset = note.edits.pitch_offset_cents;
  // A forced pitch cancels the measured curve altogether, so the drift and modulation scales have
  // no effect: forced 6000 over a centre of 5950 and a curve value of 20 shifts by 30.
  if (note.edits.assignment.forced_pitch_cents && !std::isnan(note.analysed.centre_cents + c))
    return offset + (*note.edits.assignment.forced_pitch_cents - (note.analysed.centre_cents + c));
  if (note.analysed.drift.empty() || std::isnan(d)) return offset;
  // The scales say how much to keep, so the shift is the change from 100 percent: drift 30 at 50
  // percent adds -15. Modulation is the curve minus its drift.
  float result = offset + d * (note.edits.pitch_curve_scale.drift_pct / 100.0f - 1.0f);
  if (!std::isnan(c - d))
    result += (c - d) * (note.edits.pitch_curve_scale.modulation_pct / 100.0f - 1.0f);
  return result;
}

// `notes` must be in playing order, since transitions and glides join neighbours in the list. An
// empty list yields one zero entry, and frames between notes stay 0.
RenderCurves build_render_curves(std::span<const Note* const> notes, const Note* previous,
                                 const DetectionData& analysis, const AlgorithmParams& params,
                                 float formant_offset, const PitchConfig& pitch) {
  const std::uint64_t hop = std::max<std::uint32_t>(analysis.hop, 1);
  const CurveContext cx{analysis, pitch, static_cast<double>(analysis.sample_rate),
                        static_cast<double>(hop)};
  std::uint64_t w = 0, v = 0;
  if (!notes.empty()) {
    w = std::numeric_limits<std::uint64_t>::max();
    for (const Note* n : notes) {
      w = std::min(w, frame_of(n->span.start, hop));
      v = std::max(v, frame_of(n->span.end, hop) + 1);
    }
  }
  // `v` is one past the last end frame and is itself included: notes from frame 10 to 20 give 12
  // entries.
  const std::int64_t n = static_cast<std::int64_t>(v - w + 1);
  RenderCurves out;
  out.first_frame = w;
  out.pitch_cents.assign(static_cast<std::size_t>(n), 0.0f);
  out.formant_cents.assign(static_cast<std::size_t>(n), 0.0f);

  std::vector<float> value;
  for (const Note* note : notes) {
    const std::uint64_t a = frame_of(note->span.start, hop);
    const std::uint64_t b = frame_of(note->span.end, hop);
    value.assign(b - a + 1, 0.0f);
    for (std::uint64_t f = a; f <= b; ++f) {
      const std::uint64_t j = f < note->analysed.frame_start ? 0 : f - note->analysed.frame_start;
      value[f - a] = note_shift_at(*note, j, cx.lead(f));
    }
    // At 100 percent, or with a forced pitch, the shift holds no drift term to smooth.
    if (pitch.drift_smooth_periods > 0.0 && note->edits.pitch_curve_scale.drift_pct != 100.0f &&
        !note->edits.assignment.forced_pitch_cents && b - a + 1 > 2)
      smooth_drift(*note, cx, a, value);
    // Formants are derived after smoothing so that they follow the final pitch. Where two notes
    // share a boundary frame, the later one overwrites it.
    for (std::uint64_t f = a; f <= b; ++f) {
      out.pitch_cents[f - w] = value[f - a];
      out.formant_cents[f - w] = note_formant(value[f - a], *note, params, formant_offset);
    }
  }

  for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
    const Note& a = *notes[i];
    const Note& b = *notes[i + 1];
    if ((b.separation_before == SeparationType::soft || pitch.transition_all_separations) &&
        a.span.end == b.span.start)
      apply_transition(a, b, w, n, cx, out);
  }

  // The starting values are collected before any glide is applied, so one glide cannot alter where
  // the next one starts from.
  std::vector<Glide> glides;
  if (previous && !notes.empty()) {
    const std::int64_t i =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(frame_of(previous->span.end, hop)) -
                                      static_cast<std::int64_t>(previous->analysed.frame_start));
    // `previous` may lie outside these curves, so its end value is computed directly, without
    // smoothing or transitions.
    const float p = note_shift_at(*previous, static_cast<std::uint64_t>(i),
                                  cx.lead(previous->analysed.frame_start + i));
    glides.push_back(
        {previous, notes.front(), p, note_formant(p, *previous, params, formant_offset)});
  }
  for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
    const std::size_t u = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(frame_of(notes[i]->span.end, hop) - w), n - 1));
    glides.push_back({notes[i], notes[i + 1], out.pitch_cents[u], out.formant_cents[u]});
  }
  for (const Glide& g : glides) apply_glide(g, w, n, cx, out);
  return out;
}

RenderCurves traced_render_curves(const TracedShift& traced, std::int64_t start, std::int64_t end,
                                  const DetectionData& analysis, const AlgorithmParams& params,
                                  float formant_offset, std::uint32_t sample_rate) {
  const std::uint64_t hop = std::max<std::uint32_t>(analysis.hop, 1);
  const std::uint64_t w = frame_of(start, hop);
  const std::uint64_t v = frame_of(end, hop) + 1;
  RenderCurves out;
  out.first_frame = w;
  // An end before the start yields empty curves, which `curve_value_at` reads as 0.
  if (v < w) return out;
  const double rate = std::max<std::uint32_t>(sample_rate, 1);
  out.pitch_cents.reserve(v - w + 1);
  out.formant_cents.reserve(v - w + 1);
  for (std::uint64_t i = w; i <= v; ++i) {
    const float p = traced_shift_at(traced, static_cast<double>(hop * i) / rate);
    out.pitch_cents.push_back(p);
    out.formant_cents.push_back(formant_from_pitch(p, params) + formant_offset);
  }
  return out;
}

std::vector<SampleSpan> merge_traced_spans(std::vector<SampleSpan> spans, const TracedShift* traced,
                                           std::uint32_t sample_rate, std::int64_t limit) {
  // Without a trace the spans come back as given, neither sorted nor clipped to `limit`.
  if (!traced) return spans;
  for (const SampleSpan& s : traced_shift_sample_spans(*traced, sample_rate)) spans.push_back(s);
  return merged_spans(spans, limit);
}

// With limit 350, the spans 0-100, 100-150 and 300-400 become 0-150 and 300-350.
std::vector<SampleSpan> merged_spans(std::span<const SampleSpan> spans, std::int64_t limit) {
  std::vector<SampleSpan> kept;
  for (const SampleSpan& s : spans) {
    const SampleSpan c =
        sample_span_new(std::max<std::int64_t>(s.start, 0), std::min(s.end, limit));
    if (c.end > c.start) kept.push_back(c);
  }
  // The sweep below compares each span only with the last merged one, which works only in order of
  // start.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SampleSpan& a, const SampleSpan& b) { return a.start < b.start; });
  std::vector<SampleSpan> merged;
  for (const SampleSpan& s : kept) {
    if (!merged.empty() && merged.back().end >= s.start)
      merged.back().end = std::max(merged.back().end, s.end);
    else
      merged.push_back(s);
  }
  return merged;
}

double curve_value_at(std::span<const float> curve, std::uint64_t first_frame, double hop,
                      double position) {
  if (curve.empty()) return 0.0;
  const double last = static_cast<double>(curve.size() - 1);
  double t = position / hop - static_cast<double>(first_frame);
  // NaN is replaced first because `std::clamp` would pass it on to the index cast. Otherwise the
  // ends hold: position 2944 with hop 256 and first frame 10 gives 1.5, midway between entries 1
  // and 2.
  t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, last);
  const std::size_t i = static_cast<std::size_t>(t);
  const std::size_t j = std::min(i + 1, curve.size() - 1);
  return curve[i] + (static_cast<double>(curve[j]) - curve[i]) * (t - static_cast<double>(i));
}

double pitch_curve_value_at(const RenderCurves& curves, const DetectionData& analysis,
                            double position) {
  const double hop = std::max<std::uint32_t>(analysis.hop, 1);
  const double p = std::abs(curve_value_at(curves.pitch_cents, curves.first_frame, hop, position));
  const double f =
      std::abs(curve_value_at(curves.formant_cents, curves.first_frame, hop, position));
  // Returns the larger of the two magnitudes. A NaN on one side gives way to the other, because `f
  // > p` is false when `f` is NaN.
  if (std::isnan(p) || f > p) return f;
  return p;
}

}  // namespace nv::render
