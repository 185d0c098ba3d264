#pragma once
// The settings records of the harmony analysis: chroma, chords and keys from
// notes and audio, the chord classifier, the key table, and the two records of
// the detection settings that note naming and the tuning offset read. Their
// JSON forms are in harmony_json.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/music/chord_key.hpp"

namespace nv {

// The chroma front end (harmonic-template fit on a semitone spectrum).
struct ChromaConfig {
  double window_seconds = 0.7;  // before rounding up to a power of two
  double hop_seconds = 0.0929;
  double low_midi = 38.0;
  double high_midi = 88.0;
  std::uint64_t harmonics = 6;  // 0 is read as 1
  double harmonic_decay = 0.8;
  std::uint64_t fit_iterations = 25;
  double magnitude_power = 1.0;
  double band_cents = 25.0;
  double bass_tilt = 1.0;  // 0: no tilt
  double sounding_share = 0.25;
  double bass_max_midi = 55.0;
  double lowest_share = 0.4;
  friend bool operator==(const ChromaConfig&, const ChromaConfig&) = default;
};

// Log-probabilities of a key given a major or minor triad: 24 key rows of 24
// chord columns, row 2 * tonic + (1 for minor), column 2 * root + (1 for minor).
inline constexpr std::size_t kKeyTableSize = 24 * 24;

// The built-in table: the C major and C minor rows transposed to every tonic.
const std::vector<double>& builtin_key_table();

struct KeyTableConfig {
  double weight = 0.8;  // 0 or less turns the table off
  // kKeyTableSize values; the default is the built-in table (a record made
  // here is one the reader takes back).
  std::vector<double> log_prob = builtin_key_table();
  friend bool operator==(const KeyTableConfig&, const KeyTableConfig&) = default;
};

KeyTableConfig default_key_table_config();

// A multinomial logistic chord classifier over 186 features per root.
inline constexpr std::size_t kChordFeatures = 186;

struct ChordModel {
  std::vector<std::vector<float>> weights;  // per class
  std::vector<float> bias;                  // per class; its length is the class count
  std::vector<bool> kind_is_minor;          // per class
  friend bool operator==(const ChordModel&, const ChordModel&) = default;
};

enum class KeyProfile : std::uint8_t { krumhansl, temperley };

// Weights used in place of three `HarmonyConfig` weights for one-voice audio.
// Off by default: the trained classifier also names the chords of audio that
// sounds one note at a time (an arpeggiated progression is harmony, and the
// templates over a few frames hear only the one or two tones that sound
// there). Set, one-voice audio is scored by templates with these weights.
struct OneVoiceHarmony {
  bool enabled = false;
  double chord_model_weight = 0.0;
  double template_weight = 1.0;
  double key_prior_weight = 0.1;
  friend bool operator==(const OneVoiceHarmony&, const OneVoiceHarmony&) = default;
};

// The three weights of audio chord scoring: the built-in trained classifier
// decides and the key prior is weighted to match it (a build without the
// classifier would score every source as one voice is: 0.0, 1.0 and 0.1).
struct ChordScoringDefaults {
  double chord_model_weight;
  double template_weight;
  double key_prior_weight;
};
inline constexpr ChordScoringDefaults kChordDefaults{1.0, 0.0, 1.0};

// The `harmony` section of the settings.
struct HarmonyConfig {
  double step_beats = 1.0;
  double chord_change_penalty = 0.35;
  std::uint64_t alternatives = 3;
  double key_window_beats = 16.0;
  double key_change_penalty = 2.0;
  double min_energy_share = 0.02;
  bool use_audio = true;
  ChromaConfig chroma;
  std::vector<ChordQuality> audio_qualities{ChordQuality::major, ChordQuality::minor};
  double audio_change_penalty = 6.0;
  std::uint64_t smoothing_frames = 2;
  // The notes' pitch classes blended into one-voice chroma; 0 by default, as
  // the classifier was trained on chroma alone (0.5 with `one_voice` on).
  double note_weight = 0.0;
  double monophonic_share = 0.7;
  float snap_min_confidence = 0.5f;
  double snap_tolerance_beats = 0.25;
  double seventh_penalty = 0.15;  // negative turns the seventh templates off
  double lowest_weight = 0.0;
  double bass_weight = 0.0;
  double key_prior_weight = kChordDefaults.key_prior_weight;
  double key_chord_weight = 0.5;
  double key_model_weight = 0.2;
  bool key_refine = true;
  KeyTableConfig key_table = default_key_table_config();
  std::optional<ChordModel> chord_model;  // absent: the built-in model
  double chord_model_weight = kChordDefaults.chord_model_weight;
  double template_weight = kChordDefaults.template_weight;
  std::uint64_t model_context_frames = 6;
  KeyProfile key_profile = KeyProfile::krumhansl;
  OneVoiceHarmony one_voice;
  bool key_from_notes_for_melodic = false;
  double key_window_seconds = 30.0;
  double key_level_exponent = 0.5;
  std::string features_path;
  friend bool operator==(const HarmonyConfig&, const HarmonyConfig&) = default;
};

// A copy in which, when `one_voice.enabled` is set, the chord-model, template
// and key-prior weights take the one-voice values.
HarmonyConfig harmony_config_with_overrides(const HarmonyConfig& config);

// Note naming (the `naming` entry of the detection settings).
struct NamingConfig {
  double band_low_cents = 45.0;
  double band_high_cents = 55.0;
  double distance_cap_cents = 50.0;
  std::uint64_t min_pitch_classes = 4;
  bool harmonic_minor = false;
  friend bool operator==(const NamingConfig&, const NamingConfig&) = default;
};

enum class TuningEstimator : std::uint8_t {
  circular_mean,
  frame_circular_mean,
  center_histogram,
  scale_fit,
  class_peaks,
  none,
};

// The tuning offset estimate (the `tuning` entry of the detection settings).
struct TuningOffsetConfig {
  TuningEstimator estimator = TuningEstimator::circular_mean;
  double histogram_sigma_cents = 15.0;
  double step_cents = 1.0;
  double scale_window_cents = 25.0;
  double smooth_half_width_cents = 44.0;
  std::uint64_t max_peaks = 7;
  double min_confidence = 0.2;
  std::uint64_t min_notes = 8;
  double wrap_margin_cents = 3.0;
  double window_seconds = 0.0;  // kept with the record; the estimators do not read it
  friend bool operator==(const TuningOffsetConfig&, const TuningOffsetConfig&) = default;
};

// A key signature a host supplies, from a position in quarter notes on.
struct HostKey {
  double quarter = 0.0;
  std::uint8_t tonic = 0;  // any value the host sends; not reduced to a pitch class here
  KeyMode mode = KeyMode::major;
  friend bool operator==(const HostKey&, const HostKey&) = default;
};

}  // namespace nv
