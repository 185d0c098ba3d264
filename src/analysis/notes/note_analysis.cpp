/*
 * Turns per-frame pitch, level and confidence curves into the analysis values of notes. Pitch
 * moves through it in two forms: absolute cents, which the anatomy and the centre are worked out
 * from, and cents relative to a note's own centre, which is how `curve` and `drift` are kept.
 * `refresh_note_analysis` rewrites one note from the track alone, while `analyze_notes` reads the
 * curves and centres of neighbours and overwrites only their drifts. A refresh after the joint
 * pass therefore replaces a shared drift with a single-note one, so the joint pass has to come
 * last. `percussive_notes` stands apart and builds notes from onsets and level.
 */
#include "analysis/notes/note_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/notes/anatomy.hpp"
#include "analysis/pitch/centre.hpp"
#include "analysis/pitch/drift.hpp"

namespace nv {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 2^64 as a double: products at or above it saturate.
constexpr double kTwoTo64 = 18446744073709551616.0;

// The range is checked before the cast because converting a NaN, negative or too large double to
// an unsigned integer is undefined. The negated comparison sends NaN to 0 together with the
// negative values.
std::uint64_t saturate(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A hop of 0 counts as 1, so the rate stays finite and the divisions by it hold for an empty
// `NoteFrames`.
double frame_rate_of(const NoteFrames& f) {
  return static_cast<double>(f.sample_rate) / std::max<std::uint32_t>(f.hop, 1);
}

float peak_of(std::span<const float> v) {
  float peak = 0.0f;
  for (float x : v)
    if (x > peak) peak = x;  // NaN never compares greater
  return peak;
}

}  // namespace

std::uint64_t seconds_to_frames(double seconds, double frame_rate) {
  return saturate(seconds * frame_rate);
}

std::uint64_t round_to_count(double value) {
  return saturate(std::round(value));
}

// With a reference of 440, 440 Hz gives 6900 and 220 Hz gives 5700, so a semitone is 100 and the
// value is a hundred times the MIDI note number.
float hz_to_cents(float hz, double reference_hz) {
  if (!(hz > 0.0f)) return kNaN;
  return static_cast<float>(1200.0 * std::log2(static_cast<double>(hz) / reference_hz) + 6900.0);
}

double nan_mean(std::span<const float> values, std::size_t from, std::size_t to) {
  const std::size_t end = std::min(values.size(), to);
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = from; i < end; ++i) {
    if (std::isnan(values[i])) continue;
    sum += values[i];
    ++count;
  }
  return count == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(count);
}

// Prefix sums make the cost independent of `half`. A window is cut at the edges and divided by
// what is left of it: with `half` 1, the first output is the mean of two values. A NaN input stays
// in the running sum, so it spoils every later output too, not just the windows around it.
std::vector<double> moving_average_f64(std::span<const double> values, std::size_t half) {
  const std::size_t n = values.size();
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + values[i];
  std::vector<double> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t lo = j > half ? j - half : 0;
    // A `half` above n goes straight to the last index, so `j + half` cannot wrap around.
    const std::size_t hi = std::min(n - 1, half > n ? n - 1 : j + half);
    out[j] = (prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi + 1 - lo);
  }
  return out;
}

void refresh_note_analysis(Note& note, const NoteFrames& frames, const SegmentConfig& config) {
  NoteAnalysis& a = note.analysed;
  const std::size_t len = a.curve.size();
  if (!std::isfinite(a.centre_cents) || len == 0) return;
  const std::uint64_t first = a.frame_start;
  // Compared by subtraction, since `first + len` could wrap for a huge start frame.
  if (first > frames.pitch_hz.size() || len > frames.pitch_hz.size() - first) return;

  std::vector<float> t(len);
  std::vector<double> diffs;
  for (std::size_t i = 0; i < len; ++i) {
    // The fixed 440 need not match the reference the note was made with: another reference moves
    // all of `t` by a constant, and the offset `f` takes it up again.
    t[i] = hz_to_cents(frames.pitch_hz[first + i], 440.0);
    if (std::isfinite(t[i]) && std::isfinite(a.curve[i]))
      diffs.push_back(static_cast<double>(a.centre_cents) + a.curve[i] - t[i]);
  }
  if (diffs.empty()) return;
  std::sort(diffs.begin(), diffs.end());
  // The median offset between note and track is the note's own tuning: a note at 6950 over a track
  // at 6900 gives 50, which is added back to the fresh track values. The median keeps a few stray
  // frames from moving it.
  const double f = diffs[diffs.size() / 2];
  std::vector<float> shifted(len);
  for (std::size_t i = 0; i < len; ++i) shifted[i] = static_cast<float>(t[i] + f);

  const double frame_seconds = 1.0 / frame_rate_of(frames);
  const std::span<const float> rms =
      first < frames.rms.size()
          ? frames.rms.subspan(first, std::min(len, frames.rms.size() - first))
          : std::span<const float>{};
  const AnatomyFrames anatomy = analyze_note_anatomy(shifted, rms, frame_seconds, config.anatomy);
  const std::span<const float> confidence = frames.confidence.size() >= first + len
                                                ? frames.confidence.subspan(first, len)
                                                : std::span<const float>{};
  const NoteCurves curves{shifted, rms, confidence, frame_seconds};
  const float centre = note_centre(curves, anatomy.stable, config.centre).value_or(kNaN);
  // Up to here only locals were written, so leaving now keeps the old analysis whole.
  if (!std::isfinite(centre)) return;

  FrameValues curve(len);
  for (std::size_t i = 0; i < len; ++i) curve[i] = shifted[i] - centre;
  auto drift = note_drift_curve(curve, frame_rate_of(frames), config.drift, anatomy.stable);
  // Without a drift curve the drift is the pitch curve itself. It is copied here, before the next
  // line moves `curve` away.
  a.drift = drift ? FrameValues(std::move(*drift)) : curve;
  a.curve = std::move(curve);
  a.centre_cents = centre;
  if (config.store_anatomy)
    a.anatomy = anatomy_from_frames(anatomy);
  else
    a.anatomy.reset();
}

void analyze_notes(std::span<Note> notes, const NoteFrames& frames, const SegmentConfig& config) {
  const double rate = frame_rate_of(frames);
  const std::uint64_t lead_in = round_to_count(config.drift.lead_in_seconds * rate);
  if (lead_in == 0) return;
  // A note can be the second of one pair and the first of the next, in which case the later pair's
  // drift stands. Only curves and centres are read, so an earlier pair never feeds into a later
  // one.
  for (std::size_t k = 1; k < notes.size(); ++k) {
    NoteAnalysis& a = notes[k - 1].analysed;
    NoteAnalysis& b = notes[k].analysed;
    if (!std::isfinite(a.centre_cents) || !std::isfinite(b.centre_cents)) continue;
    if (std::none_of(a.curve.begin(), a.curve.end(), [](float v) { return std::isfinite(v); }))
      continue;
    const std::size_t la = a.curve.size();
    // The first note must be short and the second must begin on the very next frame: 12 frames
    // from frame 100 need a successor at 112.
    if (la > lead_in || b.frame_start != a.frame_start + la) continue;
    if (std::fabs(static_cast<double>(a.centre_cents) - b.centre_cents) >
        config.drift.lead_in_cents)
      continue;

    // Re-expresses the lead-in against the successor's centre: with centres 6880 and 6900 the
    // shift is -20, so a value of 5 (6885 absolute) becomes -15.
    const float shift = a.centre_cents - b.centre_cents;
    std::vector<float> joined;
    joined.reserve(la + b.curve.size());
    for (float v : a.curve) joined.push_back(v + shift);
    joined.insert(joined.end(), b.curve.begin(), b.curve.end());
    std::vector<float> absolute(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) absolute[i] = joined[i] + b.centre_cents;

    const std::uint64_t first = a.frame_start;
    const std::size_t available =
        first < frames.rms.size() ? std::min(joined.size(), frames.rms.size() - first) : 0;
    const std::span<const float> head(absolute.data(), available);
    const AnatomyFrames anatomy = analyze_note_anatomy(
        head, frames.rms.subspan(std::min<std::size_t>(first, frames.rms.size()), available),
        1.0 / rate, config.anatomy);
    auto drift = note_drift_curve(joined, rate, config.drift, anatomy.stable);
    if (!drift) continue;
    a.drift = FrameValues(std::vector<float>(drift->begin(), drift->begin() + la));
    b.drift = FrameValues(std::vector<float>(drift->begin() + la, drift->end()));
  }
}

std::vector<Note> percussive_notes(const NoteFrames& frames, std::span<const Event> onsets,
                                   float centre_cents, std::uint64_t& next_id, float silence_db) {
  std::vector<Note> notes;
  const std::span<const float> rms = frames.rms;
  const std::size_t n = std::min(frames.pitch_hz.size(), rms.size());
  const std::uint32_t hop = std::max<std::uint32_t>(frames.hop, 1);
  // A peak of 0.5 with 50 dB gives about 0.0016. The lower limit keeps the threshold above zero in
  // a silent recording, where zero frames would otherwise count as loud.
  const float threshold = std::max(peak_of(rms) * std::pow(10.0f, -silence_db / 20.0f), 1e-6f);

  // The onsets must come in time order: the front is taken as the earliest start, and each start
  // ends the search range of the one before.
  std::vector<std::size_t> starts;
  for (const Event& e : onsets) {
    if (e.sample < 0) continue;
    const auto f = static_cast<std::uint64_t>(e.sample) / hop;
    if (f < n) starts.push_back(static_cast<std::size_t>(f));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!(rms[i] > threshold)) continue;
    // With the first onset at frame 10, a first loud frame at 5 becomes a start of its own, but
    // one at 6 does not.
    if (starts.empty() || i + 4 < starts.front()) starts.insert(starts.begin(), i);
    break;
  }

  std::int64_t last_end = std::numeric_limits<std::int64_t>::min();
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t g = starts[k];
    const std::size_t f = k + 1 < starts.size() ? starts[k + 1] : n;
    std::size_t x = 0;
    // Searches backwards for the last loud frame; `c` is the exclusive end. With a start at 10 and
    // the last loud frame at 14, x is 15. The limit `g + 2` demands a loud frame after the start
    // frame, so x is at least 2 when found and 0 can mean none.
    for (std::size_t c = std::min(f, n); c >= g + 2; --c) {
      const float v = rms[c - 1];
      if (std::isnan(v) || v >= threshold) {
        x = c;
        break;
      }
    }
    if (x == 0) continue;
    Note note;
    // Taken only once an end was found, so a dropped start uses up no id.
    note.id = next_id++;
    note.span = sample_span_new(static_cast<std::int64_t>(hop) * static_cast<std::int64_t>(g),
                                static_cast<std::int64_t>(hop) * static_cast<std::int64_t>(x));
    note.analysed.frame_start = g;
    note.analysed.centre_cents = centre_cents;
    double sum = 0.0;
    float peak = 0.0f;
    for (std::size_t i = g; i < x; ++i) {
      sum += rms[i];
      if (rms[i] > peak) peak = rms[i];
    }
    note.analysed.energy = static_cast<float>(sum / static_cast<double>(x - g));
    note.analysed.peak = peak;
    note.analysed.plausibility = 1.0f;
    // Equal only when the previous note stayed loud right up to this start.
    note.separation_before =
        k > 0 && note.span.start == last_end ? SeparationType::hard : SeparationType::none;
    last_end = note.span.end;
    notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace nv
