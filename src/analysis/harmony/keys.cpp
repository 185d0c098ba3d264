/*
 * Scores each window of pitch-class evidence against key profiles and turns the scores into key
 * spans over time. Both ways in from notes end in decode_keys: detect_keys_from_notes gathers the
 * evidence per window, and the melodic functions first rewrite copies of the notes on a one-second
 * beat and then call it. The scores, the decoded path and the spans share the candidate order that
 * key_candidates gives, so an index is only meaningful against that list. key_chord_fit stands
 * beside this path: it rates already decoded chords against one key and is not called by
 * decode_keys itself.
 */
#include "analysis/harmony/keys.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/harmony/harmony_math.hpp"

namespace nv {

namespace {

// Probe-tone profiles by scale degree (major, minor), and the simpler set of
// integer-like weights; both indexed by semitones above the tonic.
constexpr ChromaVector kKrumhanslMajor{6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                       2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr ChromaVector kKrumhanslMinor{6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                       2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
constexpr ChromaVector kTemperleyMajor{5.0, 2.0, 3.5, 2.0, 4.5, 4.0, 2.0, 4.5, 2.0, 3.5, 1.5, 4.0};
constexpr ChromaVector kTemperleyMinor{5.0, 2.0, 3.5, 4.5, 2.0, 4.0, 2.0, 4.5, 3.5, 2.0, 1.5, 4.0};

// A C++ remainder keeps the sign of the dividend, so a root below the tonic needs the second step:
// 4 - 9 = -5 becomes 7.
int mod12(int x) {
  return ((x % 12) + 12) % 12;
}

bool is_major_or_minor(ChordQuality q) {
  return q == ChordQuality::major || q == ChordQuality::minor;
}

}  // namespace

// No church-mode weights are stored. Dorian has degree 2, so its tonic takes major[2] and its
// fifth, seven semitones up, takes major[9].
ChromaVector key_mode_profile(KeyProfile set, KeyMode mode) {
  const ChromaVector& major = set == KeyProfile::krumhansl ? kKrumhanslMajor : kTemperleyMajor;
  const ChromaVector& minor = set == KeyProfile::krumhansl ? kKrumhanslMinor : kTemperleyMinor;
  // A church mode reads the major profile from the degree its tonic has in
  // the parent major scale.
  int degree = 0;
  switch (mode) {
    case KeyMode::major:
      return major;
    case KeyMode::minor:
      return minor;
    case KeyMode::dorian:
      degree = 2;
      break;
    case KeyMode::phrygian:
      degree = 4;
      break;
    case KeyMode::lydian:
      degree = 5;
      break;
    case KeyMode::mixolydian:
      degree = 7;
      break;
    case KeyMode::locrian:
      degree = 11;
      break;
    // A flat profile has no variance, so key_profile_correlation gives 0 for it whatever the
    // evidence is.
    case KeyMode::open: {
      ChromaVector flat;
      flat.fill(1.0);
      return flat;
    }
  }
  ChromaVector p;
  for (int k = 0; k < 12; ++k) p[k] = major[(k + degree) % 12];
  return p;
}

// Dividing by both spreads puts windows with much and with little note weight on the same scale of
// -1 to 1.
double key_profile_correlation(const ChromaVector& x, const ChromaVector& profile, int tonic) {
  ChromaVector p;
  // The profile is turned so that its entry 0 falls on the tonic: for tonic 7, p[7] is profile[0]
  // and p[0] is profile[5].
  for (int c = 0; c < 12; ++c) p[c] = profile[mod12(c - tonic)];
  double xm = 0.0;
  double pm = 0.0;
  for (int c = 0; c < 12; ++c) {
    xm += x[c];
    pm += p[c];
  }
  xm /= 12.0;
  pm /= 12.0;
  double num = 0.0;
  double xx = 0.0;
  double pp = 0.0;
  for (int c = 0; c < 12; ++c) {
    num += (x[c] - xm) * (p[c] - pm);
    xx += (x[c] - xm) * (x[c] - xm);
    pp += (p[c] - pm) * (p[c] - pm);
  }
  const double den = std::sqrt(xx) * std::sqrt(pp);
  // The negated test also catches a NaN, which a plain comparison with 0 would let through.
  if (!(den > 0.0)) return 0.0;
  return num / den;
}

double diatonic_chord_weight(int tonic, KeyMode mode, const Chord& chord) {
  if (!is_major_or_minor(chord.quality)) return 0.0;
  // The lookup uses the root's distance above the tonic together with the quality. In A minor
  // (tonic 9) an E major chord has rel 7 and weighs 0.7, while E minor weighs 0.4.
  const int rel = mod12(static_cast<int>(chord.root) - tonic);
  const bool major = chord.quality == ChordQuality::major;
  struct Entry {
    int rel;
    bool major;
    double weight;
  };
  static constexpr Entry kMajorKey[] = {{0, true, 1.0},  {5, true, 0.8},  {7, true, 0.8},
                                        {9, false, 0.6}, {2, false, 0.5}, {4, false, 0.3}};
  static constexpr Entry kMinorKey[] = {{0, false, 1.0}, {8, true, 0.7}, {3, true, 0.7},
                                        {10, true, 0.7}, {7, true, 0.7}, {5, false, 0.6},
                                        {7, false, 0.4}, {5, true, 0.2}};
  if (mode == KeyMode::major) {
    for (const Entry& e : kMajorKey)
      if (e.rel == rel && e.major == major) return e.weight;
  } else if (mode == KeyMode::minor) {
    for (const Entry& e : kMinorKey)
      if (e.rel == rel && e.major == major) return e.weight;
  }
  return 0.0;
}

// Gives 24 candidates, or 84 with church modes. Open is not among them, so decode_keys cannot
// return it.
std::vector<std::pair<int, KeyMode>> key_candidates(bool church_modes) {
  std::vector<std::pair<int, KeyMode>> c;
  for (int tonic = 0; tonic < 12; ++tonic) {
    c.emplace_back(tonic, KeyMode::major);
    c.emplace_back(tonic, KeyMode::minor);
    if (church_modes)
      for (KeyMode m : {KeyMode::dorian, KeyMode::phrygian, KeyMode::lydian, KeyMode::mixolydian,
                        KeyMode::locrian})
        c.emplace_back(tonic, m);
  }
  return c;
}

std::vector<KeySpan> decode_keys(double origin, const std::vector<ChromaVector>& steps,
                                 bool church_modes, const HarmonyConfig& config,
                                 const KeyExtra& extra) {
  if (steps.empty()) return {};
  const auto candidates = key_candidates(church_modes);
  // Indexed by the numeric value of KeyMode, so the eight modes must keep the values 0 to 7. A
  // further mode needs a larger array and a case in key_mode_profile.
  std::array<ChromaVector, 8> profiles;
  for (std::size_t m = 0; m < profiles.size(); ++m)
    profiles[m] = key_mode_profile(config.key_profile, static_cast<KeyMode>(m));
  std::vector<std::vector<double>> scores(steps.size(), std::vector<double>(candidates.size()));
  for (std::size_t i = 0; i < steps.size(); ++i)
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const auto [tonic, mode] = candidates[k];
      double s = key_profile_correlation(steps[i], profiles[static_cast<std::size_t>(mode)], tonic);
      // The correlation is at most 1, so the size of the extra term decides how far it can
      // overrule the notes.
      if (extra) s += extra(i, tonic, mode);
      scores[i][k] = s;
    }
  const std::vector<std::size_t> path = decode_switch_path(scores, config.key_change_penalty);
  std::vector<KeySpan> spans;
  const double w = config.key_window_beats;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The start comes from the index and not from a running sum, so rounding does not build up.
    // With origin 0, w 4 and a path of C major, C major, G major, the spans are 0 to 8 and 8 to
    // 12.
    const double start = origin + static_cast<double>(i) * w;
    const auto [tonic, mode] = candidates[path[i]];
    if (!spans.empty() && spans.back().tonic == tonic && spans.back().mode == mode) {
      spans.back().end_beat = start + w;
      continue;
    }
    spans.push_back(KeySpan{start, start + w, static_cast<std::uint8_t>(tonic), mode});
  }
  return spans;
}

std::vector<KeySpan> detect_keys_from_notes(NoteRefs notes, const TempoMap& tempo,
                                            std::int64_t source_offset, bool church_modes,
                                            const HarmonyConfig& config) {
  const PitchClassSteps steps =
      note_pitch_class_steps(notes, tempo, source_offset, config.key_window_beats);
  return decode_keys(steps.origin, steps.steps, church_modes, config, KeyExtra{});
}

std::vector<KeySpan> detect_keys_for_melodic_notes(NoteRefs notes, double tuning_offset_cents,
                                                   double reference_hz, std::uint32_t sample_rate,
                                                   bool church_modes, const HarmonyConfig& config) {
  // The list is as long as the notes, so no note falls back to the 0 that the other overload uses
  // for a missing offset.
  const std::vector<double> offsets(notes.size(), tuning_offset_cents);
  return detect_keys_for_melodic_notes(notes, offsets, reference_hz, sample_rate, 0, church_modes,
                                       config);
}

std::vector<KeySpan> detect_keys_for_melodic_notes(NoteRefs notes,
                                                   std::span<const double> tuning_offset_cents,
                                                   double reference_hz, std::uint32_t sample_rate,
                                                   std::int64_t source_offset, bool church_modes,
                                                   const HarmonyConfig& config) {
  // The reference's distance from 440 Hz as the note naming holds it, in
  // single precision.
  const double reference_cents = static_cast<float>(1200.0 * std::log2(reference_hz / 440.0));
  std::vector<Note> copies;
  copies.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const double tuning = i < tuning_offset_cents.size() ? tuning_offset_cents[i] : 0.0;
    // With a 442 Hz reference (about 7.85 cents) and a tuning of 10, about 2.15 cents are taken
    // off the centre. Wrapping limits the correction to half a semitone either way.
    const double offset = wrap_cents(tuning - reference_cents);
    Note c = *notes[i];
    c.analysed.centre_cents = static_cast<float>(c.analysed.centre_cents - offset);
    // Negative energy is raised to 0 first, because a negative base with a fractional exponent
    // gives NaN.
    c.analysed.energy = static_cast<float>(
        std::pow(std::max(static_cast<double>(c.analysed.energy), 0.0), config.key_level_exponent));
    copies.push_back(std::move(c));
  }
  std::vector<const Note*> refs;
  refs.reserve(copies.size());
  // The pointers are taken once copies has stopped growing, and copies outlives the call that
  // reads them.
  for (const Note& c : copies) refs.push_back(&c);
  // At 60 beats a minute a beat lasts one second, so a length in seconds can stand in the beats
  // field and the spans come back in seconds.
  HarmonyConfig windows = config;
  windows.key_window_beats = config.key_window_seconds;
  return detect_keys_from_notes(refs, tempo_map_constant(60.0, sample_rate), source_offset,
                                church_modes, windows);
}

// The two branches average differently: the table branch divides by the frames it could use, the
// diatonic branch by all listed frames, where an unusable frame adds 0.
double key_chord_fit(const ChordPath& path, int tonic, KeyMode mode,
                     const std::vector<std::size_t>& frames, const HarmonyConfig& config) {
  const bool major_minor = mode == KeyMode::major || mode == KeyMode::minor;
  if (major_minor && config.key_table.weight > 0.0) {
    // A table of the wrong size gives 0 here and does not fall back to the diatonic weights. The
    // check also keeps the index below within the table.
    if (frames.empty() || config.key_table.log_prob.size() != kKeyTableSize) return 0.0;
    const std::size_t key = static_cast<std::size_t>(tonic) * 2 + (mode == KeyMode::minor ? 1 : 0);
    double sum = 0.0;
    std::size_t added = 0;
    for (std::size_t f : frames) {
      if (f >= path.path.size()) continue;
      const Chord& c = path.candidates[path.path[f]];
      if (!is_major_or_minor(c.quality)) continue;
      const std::size_t chord =
          static_cast<std::size_t>(c.root % 12) * 2 + (c.quality == ChordQuality::minor ? 1 : 0);
      // Keys and chords are both numbered as pitch class times 2, plus 1 for minor. The key A
      // minor is 19 and an E major chord is 8, so the entry is 19 * 24 + 8 = 464.
      sum += config.key_table.log_prob[key * 24 + chord];
      ++added;
    }
    if (added == 0) return 0.0;
    return config.key_table.weight * (sum / static_cast<double>(added));
  }
  double sum = 0.0;
  for (std::size_t f : frames) {
    double h = 0.0;
    if (major_minor && f < path.path.size()) {
      const Chord& c = path.candidates[path.path[f]];
      // The 0.02 keeps the logarithm finite for a chord outside the key: weight 0 gives about
      // -3.91, and the tonic chord's 1.0 about 0.02.
      if (is_major_or_minor(c.quality)) h = std::log(diatonic_chord_weight(tonic, mode, c) + 0.02);
    }
    sum += h;
  }
  return config.key_model_weight * sum /
         static_cast<double>(std::max<std::size_t>(frames.size(), 1));
}

}  // namespace nv
