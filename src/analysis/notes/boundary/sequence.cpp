/*
 * Computes per-frame measures of change in timbre, level, voicing and pitch, joins them to the
 * boundary features and runs the first boundary network on the result. One loop fills the columns
 * that depend on the track alone; two later passes fill columns 6 and 8 from those already
 * written, so they must come last. Window lengths are given in milliseconds and turned into frames
 * through the track's frame rate, and windows are cut off at the ends of the track. The joined
 * rows also feed the v3 and v4 networks.
 */
#include "analysis/notes/boundary/sequence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/notes/boundary/boundary.hpp"
#include "analysis/sibilants/detail/frame_math.hpp"
#include "math/mel_scale.hpp"
#include "nn/models.hpp"

namespace nv {

namespace {

using detail::add_sat;
using detail::max_nan;
using detail::sub_sat;

// 10 / ln 10: natural-log units of the cepstrum to decibels.
constexpr float kCepstrumToDb = 4.3429446f;

double frame_rate_of(const PitchTrack& t) {
  return t.hop == 0 ? 0.0 : static_cast<double>(t.sample_rate) / static_cast<double>(t.hop);
}

// Cosine weights of the mel bands whose centres lie in the envelope band,
// C values per selected band.
std::vector<std::vector<float>> envelope_weights(const SeqFeatureConfig& c, std::size_t coeffs) {
  std::vector<std::vector<float>> out;
  const double m_lo = hz_to_mel(c.mel_range_hz.first);
  const double m_hi = hz_to_mel(c.mel_range_hz.second);
  const auto bands = static_cast<double>(c.mel_bands);
  for (std::uint64_t k = 0; k < c.mel_bands; ++k) {
    // Centres are evenly spaced in mel with both range ends left out: 3 bands over 0 to 400 mel
    // lie at 100, 200 and 300.
    const double m = m_lo + (m_hi - m_lo) * static_cast<double>(k + 1) / (bands + 1.0);
    const double centre = mel_to_hz(m);
    if (!(centre >= c.envelope_band_hz.first && centre <= c.envelope_band_hz.second)) continue;
    std::vector<float> w(coeffs);
    // Stored coefficient j acts as cosine order j + 1, so the constant term, which would carry
    // overall level, has no part.
    for (std::size_t j = 0; j < coeffs; ++j)
      w[j] = static_cast<float>(std::cos(std::numbers::pi * static_cast<double>(j + 1) *
                                         (static_cast<double>(k) + 0.5) / bands));
    out.push_back(std::move(w));
  }
  return out;
}

// For each frame, averages the cepstra on either side, turns their difference into band levels
// through the cosine weights and takes the root mean square over the bands. Without a full set of
// cepstra the column is 0.
std::vector<float> envelope_change(const PitchTrack& t, const SeqFeatureConfig& c, double fr) {
  const std::size_t n = t.pitch_hz.size();
  std::vector<float> out(n, 0.0f);
  const std::size_t coeffs = t.mfcc_count;
  if (coeffs == 0 || t.mfcc.size() != n * coeffs) return out;
  const auto weights = envelope_weights(c, coeffs);
  // With no band selected the divisor is 1, giving 0 rather than 0 / 0.
  const float bands = weights.empty() ? 1.0f : static_cast<float>(weights.size());
  const std::size_t w = std::max<std::size_t>(1, ms_to_frames(c.envelope_ms, fr));
  for (std::size_t i = 0; i < n; ++i) {
    // Frame i belongs to the later side only. At i = 0 the earlier side is empty and its mean is
    // all zeros.
    const auto before = mean_vector_range(t, n, sub_sat(i, w), i, coeffs);
    const auto after = mean_vector_range(t, n, i, add_sat(i, w), coeffs);
    float sum = 0.0f;
    for (const auto& wk : weights) {
      float g = 0.0f;
      for (std::size_t j = 0; j < coeffs; ++j) g += (after[j] - before[j]) * wk[j];
      sum += g * g;
    }
    out[i] = std::sqrt(sum / bands) * kCepstrumToDb;
  }
  return out;
}

// The floor of 1 keeps the logarithm of a formant ratio finite when a formant is 0; NaN passes
// through.
float clamp_formant(float f, float hi) {
  if (std::isnan(f)) return f;
  return std::min(std::max(f, 1.0f), hi);
}

// Frames of a run of glide rates at or above the threshold rise from 0 to 1.
void glide_positions(std::vector<SequenceRow>& rows, float min_rate) {
  const std::size_t n = rows.size();
  std::size_t i = 0;
  while (i < n) {
    // The negation puts a NaN rate outside any run.
    if (!(rows[i][5] >= min_rate)) {
      rows[i][6] = 0.0f;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && rows[end][5] >= min_rate) ++end;
    const std::size_t len = end - i;
    // Five frames get 0, 0.25, 0.5, 0.75 and 1. A single frame gets 0, and the divisor of 1 avoids
    // dividing by zero.
    const float d = len < 3 ? 1.0f : static_cast<float>(len - 1);
    for (std::size_t j = i; j < end; ++j) rows[j][6] = static_cast<float>(j - i) / d;
    i = end;
  }
}

// Writes column 8, the seconds since the last accepted event. It reads columns 0 and 7, which must
// be filled before.
void event_times(std::vector<SequenceRow>& rows, std::span<const float> level,
                 const SeqFeatureConfig& c, double fr) {
  const std::size_t r = std::max<std::size_t>(1, ms_to_frames(c.event_rise_ms, fr));
  const std::size_t gap = std::max<std::size_t>(1, ms_to_frames(c.event_gap_ms, fr));
  bool any = false;
  std::size_t q = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool event = level[i] - level[sub_sat(i, r)] >= c.event_rise_db ||
                       rows[i][7] * 100.0f >= c.event_step_cents ||
                       rows[i][0] >= c.event_envelope_db;
    if (event) {
      // The gap counts from the last accepted event, not the last candidate. With a gap of 10,
      // candidates at 20, 24 and 31 restart the clock at 20 and 31; 24 is ignored.
      if (!any || i - q >= gap) q = i;
      any = true;
    }
    if (!any) {
      // Before the first event the time reads as the cap, the same as an event long ago.
      rows[i][8] = c.event_cap_seconds;
    } else {
      const float since = static_cast<float>(static_cast<double>(i - q) / fr);
      rows[i][8] = std::isnan(since) ? c.event_cap_seconds : std::min(c.event_cap_seconds, since);
    }
  }
}

}  // namespace

// Mean cepstrum over frames `from` up to but not including `to`, cut to the track. An empty range
// gives zeros, as do entries beyond the track's own coefficient count.
std::vector<float> mean_vector_range(const PitchTrack& track, std::size_t frame_count,
                                     std::size_t from, std::size_t to, std::size_t length) {
  std::vector<float> out(length, 0.0f);
  const std::size_t lo = std::min(from, frame_count);
  const std::size_t hi = std::min(to, frame_count);
  if (hi <= lo) return out;
  const std::size_t len = std::min(length, track.mfcc_count);
  for (std::size_t f = lo; f < hi; ++f) {
    const auto row = mfcc_of(track, f);
    for (std::size_t j = 0; j < len; ++j) out[j] += row[j];
  }
  for (float& v : out) v /= static_cast<float>(hi - lo);
  return out;
}

std::vector<SequenceRow> sequence_features(const PitchTrack& t, const SeqFeatureConfig& c) {
  const std::size_t n = t.pitch_hz.size();
  // Level and confidence are read for every pitch frame, so shorter arrays give no rows at all,
  // which callers see as a row count of 0.
  if (n == 0 || t.rms.size() < n || t.confidence.size() < n) return {};
  const double fr = frame_rate_of(t);
  std::vector<float> level(n);
  float loudest = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    level[i] = detail::level_db(t.rms[i]);
    loudest = max_nan(loudest, level[i]);
  }
  for (float& l : level) l -= loudest;
  const std::vector<float> cents = pitch_cents_filled(t.pitch_hz);
  const std::vector<float> smooth = moving_average(cents, ms_to_frames(c.glide_smooth_ms, fr));
  const std::vector<float> envelope = envelope_change(t, c, fr);
  const std::size_t h = ms_to_frames(c.formant_half_ms, fr);
  const std::size_t dip = ms_to_frames(c.dip_window_ms, fr);
  const std::size_t per = ms_to_frames(c.periodicity_ms, fr);
  // At least 1, because the glide rate divides by twice this value.
  const std::size_t g = std::max<std::size_t>(1, ms_to_frames(c.glide_half_ms, fr));
  const std::size_t step = ms_to_frames(c.step_ms, fr);
  const float formant_hi = std::isnan(c.formant_max_hz) ? 1.0f : std::max(1.0f, c.formant_max_hz);
  // Formants count only when there is one entry per frame; otherwise column 1 is left untouched.
  const bool formants = t.formants.size() == n;

  std::vector<SequenceRow> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    SequenceRow& r = rows[i];
    r[0] = envelope[i];
    if (formants) {
      const auto& hi = t.formants[std::min(n - 1, add_sat(i, h))];
      const auto& lo = t.formants[i - std::min(h, i)];
      // Formant movement in semitones between h frames before and after: 500 Hz to 1000 Hz gives
      // 12. The two formants combine as a Euclidean distance.
      const float a =
          12.0f * std::log2(clamp_formant(hi[0], formant_hi) / clamp_formant(lo[0], formant_hi));
      const float b =
          12.0f * std::log2(clamp_formant(hi[1], formant_hi) / clamp_formant(lo[1], formant_hi));
      r[1] = std::sqrt(a * a + b * b);
    }
    // Loudest level over the look-back (the later frame on ties).
    std::size_t k = sub_sat(i, dip);
    float m = level[k];
    for (std::size_t j = k + 1; j <= i; ++j)
      if (level[j] >= m || std::isnan(m)) {
        m = level[j];
        k = j;
      }
    // Depth of the dip and time since the loudest frame. Levels of -6, -6 and -20 dB give 14 dB
    // and one frame, as ties take the later frame.
    r[2] = m - level[i];
    r[3] = static_cast<float>(static_cast<double>(i - k) / fr);
    float cmax = t.confidence[sub_sat(i, per)];
    for (std::size_t j = sub_sat(i, per) + 1; j <= i; ++j) cmax = max_nan(cmax, t.confidence[j]);
    // With 0 as the first argument, `std::max` also turns a NaN difference into 0.
    r[4] = std::max(0.0f, cmax - t.confidence[i]);
    // Cents per second over 2g frames: a 20 cent change with g = 5 at 100 frames per second gives
    // 200. Near the track ends the span shrinks but the divisor does not.
    r[5] = static_cast<float>(
        std::fabs(smooth[std::min(n - 1, add_sat(i, g))] - smooth[i - std::min(g, i)]) * fr /
        (2.0 * static_cast<double>(g)));
    const auto mean_cents = [&](std::size_t lo, std::size_t hi) {
      lo = std::min(lo, n);
      hi = std::min(hi, n);
      // An empty side, as before frame 0 or with a step of 0 frames, falls back to the frame's own
      // pitch.
      if (hi <= lo) return cents[i];
      float sum = 0.0f;
      for (std::size_t j = lo; j < hi; ++j) sum += cents[j];
      return sum / static_cast<float>(hi - lo);
    };
    // Stored in semitones; `event_times` multiplies by 100 to compare it with a threshold in
    // cents.
    r[7] = std::fabs(mean_cents(i, add_sat(i, step)) - mean_cents(sub_sat(i, step), i)) / 100.0f;
  }
  // Needs column 5 of the whole track, since a position within a run depends on where the run
  // ends.
  glide_positions(rows, c.glide_min_cents_per_second);
  event_times(rows, level, c, fr);
  return rows;
}

std::vector<BoundaryNetRow> boundary_net_rows(const PitchTrack& track,
                                              const BoundaryConfig& settings,
                                              const SeqFeatureConfig& seq) {
  const auto boundary = boundary_features(track, settings);
  const auto sequence = sequence_features(track, seq);
  // If either feature set is empty, so is the result.
  const std::size_t count = std::min(boundary.size(), sequence.size());
  std::vector<BoundaryNetRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Only the leading boundary columns are taken, followed by the sequence columns; this layout
    // is shared by the networks, so changing it changes their input.
    std::copy_n(boundary[i].begin(), kNetBoundaryColumns, rows[i].begin());
    std::copy(sequence[i].begin(), sequence[i].end(), rows[i].begin() + kNetBoundaryColumns);
  }
  return rows;
}

// Every failure returns zeros of full length, so the curve keeps one value per pitch frame, but a
// caller cannot tell a failed run from a track without boundaries.
std::vector<float> boundary_net_curve(const PitchTrack& track, const BoundaryConfig& settings) {
  const std::size_t n = track.pitch_hz.size();
  std::vector<float> zeros(n, 0.0f);
  const auto model = boundary_net_model();
  if (!model) return zeros;
  const auto rows = boundary_net_rows(track, settings, settings.seq);
  if (rows.size() != n) return zeros;
  auto probabilities = run_boundary_net(*model, rows);
  if (!probabilities || probabilities->size() != n) return zeros;
  // The explicit move is needed because the vector sits inside the result object and would
  // otherwise be copied.
  return std::move(*probabilities);
}

}  // namespace nv
