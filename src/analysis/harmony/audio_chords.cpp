/*
 * Turns chroma frames into chord spans and key spans measured in beats. Each evidence frame is
 * scored against a fixed candidate list, a path picks one candidate index per frame, and runs of
 * equal indices become chord spans. Chord and key detection both start from
 * decode_chords_with_global_key, which can decode twice: first under a key estimated from the
 * summed evidence, then under a key chosen again with the help of those first chords. Evidence,
 * scores, path and chroma are tied together only by frame index, so a change that drops or
 * reorders frames in one of them must do the same in the others.
 */
#include "analysis/harmony/audio_chords.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "analysis/harmony/chord_model.hpp"
#include "analysis/harmony/harmony_math.hpp"
#include "analysis/harmony/keys.hpp"
#include "math/saturating.hpp"
#include "model/document/document.hpp"

namespace nv {

namespace {

// Scaling to a sum of 1 makes loud and soft frames weigh the same in later sums and blends. A sum
// that is zero, negative or NaN gives all zeros instead of a division, so a silent frame adds
// nothing.
ChromaVector unit_sum(const ChromaVector& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  ChromaVector out{};
  if (!(sum > 0.0)) return out;
  for (std::size_t k = 0; k < 12; ++k) out[k] = v[k] / sum;
  return out;
}

// Starting from 0 gives 0 for an empty list, and NaN entries are passed over because a comparison
// with NaN is false.
double largest_energy(const ChromaFrames& chroma) {
  double peak = 0.0;
  for (double e : chroma.energy)
    if (e > peak) peak = e;
  return peak;
}

bool is_major_or_minor(ChordQuality q) {
  return q == ChordQuality::major || q == ChordQuality::minor;
}

}  // namespace

namespace {}  // namespace

// Each frame stands for the samples from pos - half to pos + half, and a note adds its weight
// times the share of a hop it covers there. With hop 512, a note of weight 1 from 1000 to 1600
// gives nothing to the frame at 512, 280/512 = 0.55 to the frame at 1024 and 320/512 = 0.63 to the
// one at 1536.
std::vector<ChromaVector> note_pitch_class_evidence(NoteRefs notes, const ChromaFrames& chroma) {
  const std::size_t count = chroma.positions.size();
  std::vector<ChromaVector> out(count, ChromaVector{});
  const std::int64_t hop = static_cast<std::int64_t>(std::max<std::uint64_t>(chroma.hop, 1));
  const std::int64_t half = hop / 2;
  for (const Note* note : notes) {
    if (!note_counts_for_harmony(*note)) continue;
    const double w = note_harmony_weight(*note);
    // One infinite or NaN weight would spread into the frame's sum and spoil its later scaling, so
    // the note is left out.
    if (!std::isfinite(w)) continue;
    const int c = note_pitch_class(*note);
    const EditedSpan span = note_edited_span(*note);
    const std::int64_t s = span.start;
    const std::int64_t e = span.end;
    // A shortcut past the frames before the note, which takes frame i to sit at about i * hop. A
    // note that starts before sample 0 begins at frame 0.
    std::int64_t first = saturating_sub(s, half) / hop;
    if (first < 0) first = 0;
    for (std::size_t i = static_cast<std::size_t>(first); i < count; ++i) {
      const std::int64_t pos = static_cast<std::int64_t>(chroma.positions[i]);
      const std::int64_t left = pos - half;
      // Leaving the loop here relies on ascending positions: once a frame starts at or after the
      // note's end, so do the ones behind it.
      if (left >= e) break;
      std::int64_t overlap = saturating_sub(std::min(e, pos + half), std::max(s, left));
      if (overlap < 1) overlap = 0;
      out[i][c] += static_cast<double>(overlap) / static_cast<double>(hop) * w;
    }
  }
  return out;
}

// With peak 0 the energy test passes for frames of zero energy, so the sounding count alone then
// decides. If 10 frames are selected and 7 of them have a count of 1, the result is 0.7; with none
// selected it is 0.
double chroma_tonal_strength(const ChromaFrames& chroma, double share) {
  if (chroma.energy.empty()) return 0.0;
  const double peak = largest_energy(chroma);
  std::size_t selected = 0;
  std::size_t single = 0;
  for (std::size_t i = 0; i < chroma.energy.size() && i < chroma.sounding.size(); ++i) {
    if (!(chroma.energy[i] >= share * peak) || chroma.sounding[i] == 0) continue;
    ++selected;
    if (chroma.sounding[i] == 1) ++single;
  }
  if (selected == 0) return 0.0;
  return static_cast<double>(single) / static_cast<double>(selected);
}

std::vector<ChromaVector> blend_note_evidence_into_chroma(const ChromaFrames& chroma,
                                                          std::span<const ChromaVector> evidence,
                                                          double w) {
  const std::size_t n = std::min(chroma.chroma.size(), evidence.size());
  std::vector<ChromaVector> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ChromaVector c = unit_sum(chroma.chroma[i]);
    double note_sum = 0.0;
    for (double v : evidence[i]) note_sum += v;
    // Without notes in the frame the chroma is kept at full scale. Mixing in an all-zero note
    // vector would shrink the frame to a sum of 1 - w and make it count for less than its
    // neighbours.
    if (w > 0.0 && note_sum > 0.0) {
      const ChromaVector e = unit_sum(evidence[i]);
      for (std::size_t k = 0; k < 12; ++k) out[i][k] = (1.0 - w) * c[k] + w * e[k];
    } else {
      out[i] = c;
    }
  }
  return out;
}

// Mixes each frame with the tones of its decoded chord, which share the weight w equally: at w =
// 0.3 a triad adds 0.1 to each of its three pitch classes, and the scaled frame keeps 0.7. A
// silent frame carries only the chord's part. With w at or below 0 the frames come back as given,
// not scaled to a sum of 1.
std::vector<ChromaVector> blend_chords_into_key_evidence(std::span<const ChromaVector> frames,
                                                         const ChordPath& path,
                                                         const HarmonyConfig& config) {
  const double w = config.key_chord_weight;
  if (w <= 0.0 || frames.empty()) return {frames.begin(), frames.end()};
  const std::size_t n = std::min(frames.size(), path.path.size());
  std::vector<ChromaVector> out(n);
  for (std::size_t f = 0; f < n; ++f) {
    const ChromaVector u = unit_sum(frames[f]);
    for (std::size_t k = 0; k < 12; ++k) out[f][k] = (1.0 - w) * u[k];
    const std::vector<std::uint8_t> tones = chord_pitch_classes(path.candidates[path.path[f]]);
    for (std::uint8_t t : tones) out[f][t % 12] += w / static_cast<double>(tones.size());
  }
  return out;
}

// The order is a contract: the path entries and the score columns are indices into this list. With
// two qualities, root 7 with the second one is index 7 * 2 + 1 = 15.
std::vector<Chord> audio_chord_candidates(const HarmonyConfig& config) {
  std::vector<Chord> c;
  for (std::uint8_t root = 0; root < 12; ++root)
    for (ChordQuality q : config.audio_qualities) c.push_back(Chord{root, q, std::nullopt});
  return c;
}

// Adds up, per frame and candidate, the key prior, the bass and lowest-note strength at the
// chord's root, the template match and the classifier's log probability, then picks a path through
// the sums. Only the first two bass inputs differ in scaling: bass_chroma is normalised before
// smoothing, while bass_note is smoothed as it is.
ChordPath decode_chords_with_key(std::span<const ChromaVector> frames, const ChromaFrames& chroma,
                                 const std::optional<KeyChoice>& key, const HarmonyConfig& config) {
  ChordPath out;
  out.candidates = audio_chord_candidates(config);
  const std::vector<ChromaVector> s = smooth_chroma_frames(frames, config.smoothing_frames);
  const std::vector<ChromaVector> bc =
      smooth_chroma_frames(normalize_chroma_frames(chroma.bass_chroma), config.smoothing_frames);
  const std::vector<ChromaVector> bn =
      smooth_chroma_frames(chroma.bass_note, config.smoothing_frames);

  std::vector<ChordLogProbs> classifier;
  if (config.chord_model_weight > 0.0) {
    // Takes the unsmoothed frames, because chroma_per_step does its own smoothing; passing s would
    // smooth twice and shift the features away from those that chord_feature_dump gives.
    const std::vector<ChordFeatures> features = chroma_per_step(frames, chroma, config);
    classifier.reserve(features.size());
    for (const ChordFeatures& f : features)
      classifier.push_back(config.chord_model ? score_configured_chord_model(f, *config.chord_model)
                                              : score_builtin_chord_model(f));
  }

  const std::size_t k = out.candidates.size();
  std::vector<double> prior(k, 0.0);
  // Without a key, or with a key in another mode, the prior stays zero for all candidates. Under a
  // major or minor key only major and minor chords receive it.
  if (key && (key->second == KeyMode::major || key->second == KeyMode::minor)) {
    for (std::size_t i = 0; i < k; ++i)
      if (is_major_or_minor(out.candidates[i].quality))
        prior[i] = config.key_prior_weight *
                   diatonic_chord_weight(key->first, key->second, out.candidates[i]);
  }

  out.scores.assign(s.size(), std::vector<double>(k));
  for (std::size_t f = 0; f < s.size(); ++f) {
    for (std::size_t i = 0; i < k; ++i) {
      const Chord& chord = out.candidates[i];
      const std::uint8_t r = chord.root;
      double t = chord_template_score(s[f], chord);
      // A triad may also score through its seventh chords, less the penalty, so a frame holding G,
      // B, D and F can support G major through the dominant seventh template. A penalty below zero
      // turns this off.
      if (config.seventh_penalty >= 0.0) {
        auto seventh = [&](ChordQuality q) {
          return chord_template_score(s[f], Chord{r, q, std::nullopt}) - config.seventh_penalty;
        };
        if (chord.quality == ChordQuality::major)
          t = std::max({t, seventh(ChordQuality::dominant7), seventh(ChordQuality::major7)});
        else if (chord.quality == ChordQuality::minor)
          t = std::max(t, seventh(ChordQuality::minor7));
      }
      double m = 0.0;
      if (f < classifier.size()) {
        // The index follows the layout score_chord_model writes: twice the root, plus 1 for minor,
        // so A minor (root 9) is at 19. Chords of other qualities get no classifier term.
        if (chord.quality == ChordQuality::major)
          m = classifier[f][2 * r] * config.chord_model_weight;
        else if (chord.quality == ChordQuality::minor)
          m = classifier[f][2 * r + 1] * config.chord_model_weight;
      }
      const double bass = f < bc.size() ? bc[f][r] : 0.0;
      const double lowest = f < bn.size() ? bn[f][r] : 0.0;
      out.scores[f][i] = prior[i] + (bass * config.bass_weight + (t * config.template_weight + m) +
                                     lowest * config.lowest_weight);
    }
  }
  out.path = decode_switch_path(out.scores, config.audio_change_penalty);
  return out;
}

double key_candidate_score(const ChromaVector& summed, const ChordPath& path, int tonic,
                           KeyMode mode, const HarmonyConfig& config) {
  std::vector<std::size_t> frames(path.path.size());
  std::iota(frames.begin(), frames.end(), std::size_t{0});
  return key_profile_correlation(summed, key_mode_profile(config.key_profile, mode), tonic) +
         key_chord_fit(path, tonic, mode, frames, config);
}

// Without a key prior the key could not change any score, so one decode without a key is enough.
// Otherwise the scaled frames are summed into a single window for decode_keys, whose first span
// gives the key of the first decode.
ChordPath decode_chords_with_global_key(std::span<const ChromaVector> frames,
                                        const ChromaFrames& chroma, const HarmonyConfig& config) {
  if (config.key_prior_weight <= 0.0)
    return decode_chords_with_key(frames, chroma, std::nullopt, config);
  ChromaVector g{};
  for (const ChromaVector& f : frames) {
    const ChromaVector u = unit_sum(f);
    for (std::size_t k = 0; k < 12; ++k) g[k] += u[k];
  }
  const std::vector<KeySpan> global = decode_keys(0.0, {g}, false, config, KeyExtra{});
  const KeyChoice key{global.front().tonic, global.front().mode};
  ChordPath first = decode_chords_with_key(frames, chroma, key, config);
  if (!config.key_refine) return first;

  // The blend uses the path decoded under the first key, so the new key is judged by the chords as
  // well as by the chroma.
  const std::vector<ChromaVector> blended = blend_chords_into_key_evidence(frames, first, config);
  ChromaVector r{};
  for (const ChromaVector& f : blended)
    for (std::size_t k = 0; k < 12; ++k) r[k] += f[k];
  KeyChoice best{0, KeyMode::major};
  double best_score = key_candidate_score(r, first, 0, KeyMode::major, config);
  for (int tonic = 0; tonic < 12; ++tonic)
    for (KeyMode mode : {KeyMode::major, KeyMode::minor}) {
      if (tonic == 0 && mode == KeyMode::major) continue;
      const double score = key_candidate_score(r, first, tonic, mode, config);
      // Starting from C major, the 23 other major and minor keys are tried in order. A NaN score
      // fails this comparison and cannot replace the best key.
      if (best_score <= score) {  // the later key wins ties
        best = {tonic, mode};
        best_score = score;
      }
    }
  return decode_chords_with_key(frames, chroma, best, config);
}

std::vector<ChordSpan> detect_chords_from_audio(const ChromaFrames& chroma,
                                                std::span<const ChromaVector> frames,
                                                const TempoMap& tempo, std::int64_t offset,
                                                bool snap, const HarmonyConfig& config) {
  if (frames.empty()) return {};
  const ChordPath cp = decode_chords_with_global_key(frames, chroma, config);
  const double peak = largest_energy(chroma);
  const std::size_t n = std::min(cp.path.size(), chroma.positions.size());

  struct Segment {
    std::size_t a, b, s;
  };
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < n; ++i) {
    const bool quiet =
        i < chroma.energy.size() && chroma.energy[i] < peak * config.min_energy_share;
    if (quiet) continue;
    // Testing b == i keeps a quiet frame as a break. A path of 3, 3, quiet, 3 gives the segments
    // [0, 2) and [3, 4), not one run over the gap.
    if (!segments.empty() && segments.back().s == cp.path[i] && segments.back().b == i) {
      ++segments.back().b;
      continue;
    }
    segments.push_back({i, i + 1, cp.path[i]});
  }

  const std::int64_t half = static_cast<std::int64_t>(chroma.hop / 2);
  auto beat_at = [&](std::int64_t sample) {
    return tempo_map_sample_to_beat(tempo, static_cast<double>(offset + sample));
  };
  auto snapped = [&](double x) {
    const double r = std::round(x);
    return snap && std::abs(x - r) <= config.snap_tolerance_beats ? r : x;
  };
  std::vector<ChordSpan> spans;
  std::vector<std::size_t> order;
  std::vector<double> mean(cp.candidates.size());
  for (const Segment& seg : segments) {
    // A segment reaches half a hop beyond its first and last frame centres, so neighbours meet
    // midway. Frame 0 starts at sample 0, since half a hop earlier would lie before the audio.
    const std::int64_t first =
        seg.a == 0 ? 0 : static_cast<std::int64_t>(chroma.positions[seg.a]) - half;
    const double start = snapped(beat_at(first));
    const double end =
        snapped(beat_at(static_cast<std::int64_t>(chroma.positions[seg.b - 1]) + half));
    // Snapping can close a short segment: with a tolerance of 0.25, one from beat 3.9 to 4.1
    // becomes 4 to 4 and is dropped.
    if (!(start < end)) continue;

    for (std::size_t k = 0; k < cp.candidates.size(); ++k) {
      double sum = 0.0;
      for (std::size_t f = seg.a; f < seg.b; ++f) sum += cp.scores[f][k];
      mean[k] = sum / static_cast<double>(seg.b - seg.a);
    }
    // Alternatives are ranked by mean score over the segment, leaving out the chosen chord. The
    // stable sort keeps candidate order among equal means, so results are repeatable.
    order.clear();
    for (std::size_t k = 0; k < cp.candidates.size(); ++k)
      if (k != seg.s) order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return mean[x] > mean[y]; });
    const std::size_t keep = std::min<std::uint64_t>(config.alternatives, order.size());

    const Chord& chord = cp.candidates[seg.s];
    // Equal chords can touch here after a short segment between them was dropped or a quiet gap
    // was snapped shut. They become one span, which keeps the alternatives of its first part.
    if (!spans.empty() && spans.back().chord == chord &&
        std::abs(spans.back().end_beat - start) <= 1e-9) {
      spans.back().end_beat = end;
      continue;
    }
    ChordSpan span{start, end, chord, {}};
    for (std::size_t k = 0; k < keep; ++k) span.alternatives.push_back(cp.candidates[order[k]]);
    spans.push_back(std::move(span));
  }
  return spans;
}

std::vector<KeySpan> detect_keys_from_audio(const ChromaFrames& chroma,
                                            std::span<const ChromaVector> frames,
                                            const TempoMap& tempo, std::int64_t offset,
                                            bool church_modes, const HarmonyConfig& config) {
  if (frames.empty() || chroma.positions.empty()) return {};
  const ChordPath cp = decode_chords_with_global_key(frames, chroma, config);
  const std::vector<ChromaVector> k = blend_chords_into_key_evidence(frames, cp, config);

  const std::size_t n = chroma.positions.size();
  std::vector<double> beat(n);
  for (std::size_t i = 0; i < n; ++i)
    beat[i] = tempo_map_sample_to_beat(
        tempo, static_cast<double>(offset) + static_cast<double>(chroma.positions[i]));
  const double w = config.key_window_beats;
  // Windows lie on multiples of w, not on the first frame: with w = 8 and a first beat of 13 the
  // origin is 8, and beat 17 falls in window 1. As w divides, it must be above zero.
  const double origin = std::floor(beat[0] / w) * w;
  const std::size_t last =
      std::min(saturating_count(std::floor((beat[n - 1] - origin) / w)), kMaxHarmonySteps - 1);
  std::vector<ChromaVector> windows(last + 1, ChromaVector{});
  std::vector<std::vector<std::size_t>> members(last + 1);
  const double peak = largest_energy(chroma);
  for (std::size_t j = 0; j < k.size() && j < n; ++j) {
    // Quiet frames, and frames without an energy value, count for no window. A window left empty
    // stays in the list as zeros, so that window index and beat keep matching.
    if (!(j < chroma.energy.size() && chroma.energy[j] >= peak * config.min_energy_share)) continue;
    // The window count is capped, and frames beyond the cap are gathered in the last window.
    const std::size_t win = std::min(last, saturating_count(std::floor((beat[j] - origin) / w)));
    for (std::size_t c = 0; c < 12; ++c) windows[win][c] += k[j][c];
    members[win].push_back(j);
  }
  const bool chord_fit = config.key_model_weight > 0.0 || config.key_table.weight > 0.0;
  // Gives decode_keys the chord fit of one window, using just the loud frames recorded for it. It
  // holds references to locals of this function, so it must not outlive the call.
  const KeyExtra extra = [&](std::size_t win, int tonic, KeyMode mode) {
    if (!chord_fit || (mode != KeyMode::major && mode != KeyMode::minor)) return 0.0;
    return key_chord_fit(cp, tonic, mode, members[win], config);
  };
  return decode_keys(origin, windows, church_modes, config, extra);
}

}  // namespace nv
