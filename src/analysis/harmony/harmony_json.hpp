/*
 * Ties the members of each settings record to JSON keys, bounds and descriptions at compile time,
 * so that json::read and json::write_value can convert whole records without code per field. The
 * overloads are picked by json::Tag: json_record lists fields, json_enum pairs enumerators with
 * their spellings, and json_check adds a rule that spans several fields. HarmonyConfig nests the
 * chroma, key table, chord model and one-voice records, so reading it applies their descriptions
 * too. Callers hand a parsed value to a decode function and get back the record or a JsonError.
 */
#pragma once
// The JSON forms of the harmony settings records, as descriptions for the
// record engine, and their named readers and writers. The writers give
// objects with sorted keys and 64-bit numbers, as the settings are stored.
//
// Numbers that reach a window length, a frame count or a step count carry
// bounds the readers enforce, so that no setting can make an analysis
// allocate without limit or loop without end: a chroma window of at most
// 5 s, a chroma hop of at least 1 ms, pitch ranges within MIDI -128 to 256,
// at most 64 template partials and 1000 fit rounds, smoothing over at most
// 1000 frames each side, chord steps of at least
// an eighth of a beat and key windows of at least one beat (or second).

#include <expected>
#include <optional>
#include <string>

#include "analysis/harmony/harmony_config.hpp"
#include "model/document/json_forms.hpp"
#include "model/json/json.hpp"

namespace nv {

// A member left out of this list is neither read nor written, yet the defaulted operator== still
// compares it, so a record would no longer equal its stored copy once that member is changed.
constexpr auto json_record(json::Tag<ChromaConfig>) {
  using C = ChromaConfig;
  // Shared by the three pitch fields. Each is bounded on its own, with no comparison of low_midi
  // and high_midi here; compute_chroma works with at least one pitch whatever the range.
  constexpr json::FieldOptions midi{.minimum = -128, .maximum = 256};
  // The bounds limit work per second of audio. At 48000 Hz a 5 s window is 240000 samples, which
  // rounds up to an FFT of 262144 points, and a 1 ms hop gives 1000 frames a second. The window
  // has no lower bound because compute_chroma raises short ones to 256 points.
  return json::record<C>(
      {.name = "ChromaConfig",
       .description = "Settings of the chroma analysis (energy per pitch class over time)."},
      json::field("window_seconds", &C::window_seconds,
                  {.description = "Analysis window, seconds, before rounding up to a power of two.",
                   .maximum = 5}),
      json::field("hop_seconds", &C::hop_seconds,
                  {.description = "Distance between frame centres, seconds.", .minimum = 0.001}),
      json::field("low_midi", &C::low_midi, midi), json::field("high_midi", &C::high_midi, midi),
      json::field("harmonics", &C::harmonics,
                  {.description = "Partials in the note template (0 is read as 1).",
                   .usize = true,
                   .maximum = 64}),
      json::field("harmonic_decay", &C::harmonic_decay),
      json::field("fit_iterations", &C::fit_iterations, {.usize = true, .maximum = 1000}),
      json::field("magnitude_power", &C::magnitude_power),
      json::field("band_cents", &C::band_cents), json::field("bass_tilt", &C::bass_tilt),
      json::field("sounding_share", &C::sounding_share),
      json::field("bass_max_midi", &C::bass_max_midi, midi),
      json::field("lowest_share", &C::lowest_share));
}

// Example of the layout: A minor is row 2 * 9 + 1 = 19 and the C major triad is column 0, so their
// value sits at 24 * 19 + 0 = 456. In the built-in table it equals entry 6 of the C minor row,
// about -2.36, the place of E flat major in C minor.
constexpr auto json_record(json::Tag<KeyTableConfig>) {
  using C = KeyTableConfig;
  // The length limits are there for the schema text, as OutOfRange::document marks them; code that
  // indexes log_prob has to check its size first.
  return json::record<C>(
      {.name = "KeyTableConfig",
       .description = "Log-probabilities of the 24 major and minor keys given each major and "
                      "minor triad, and the weight of that term in key scores."},
      json::field("weight", &C::weight, {.description = "0 or less turns the table off."}),
      // A table of any length is read; one of another length than 576 takes
      // no part in key scores.
      json::field("log_prob", &C::log_prob,
                  {.description = "576 values: key row 2 * tonic + (1 for minor), chord column "
                                  "2 * root + (1 for minor), at 24 * row + column.",
                   .out_of_range = json::OutOfRange::document,
                   .min_items = kKeyTableSize,
                   .max_items = kKeyTableSize}));
}

// Every class needs its weights and its kind; otherwise scoring would read
// past the lists.
inline std::optional<std::string> json_check(json::Tag<ChordModel>, ChordModel& m) {
  // The length of bias sets the class count, and longer weights or kinds lists pass. With 24
  // biases, 24 weight rows and 20 kinds the message reports length 20 against 24 classes. An empty
  // bias list passes as a model of no classes.
  if (m.weights.size() < m.bias.size() || m.kind_is_minor.size() < m.bias.size())
    return "invalid length " + std::to_string(std::min(m.weights.size(), m.kind_is_minor.size())) +
           ", expected weights and kinds for each of the " + std::to_string(m.bias.size()) +
           " classes";
  // No message means the model is accepted.
  return std::nullopt;
}

constexpr auto json_record(json::Tag<ChordModel>) {
  using C = ChordModel;
  // All three lists are required because they run in parallel by class and their defaults are
  // empty. To use the built-in model, leave out chord_model in HarmonyConfig instead of giving a
  // partial one.
  return json::record<C>(
      {.name = "ChordModel",
       .description = "Chord classifier: per class the weights of the 186 features of a root, "
                      "a bias, and whether the class is a minor chord."},
      json::field("weights", &C::weights, {.presence = json::required}),
      json::field("bias", &C::bias, {.presence = json::required}),
      json::field("kind_is_minor", &C::kind_is_minor, {.presence = json::required}));
}

// Names stand in the order of the KeyProfile enumerators, since position is the only link between
// the two. Reordering one without the other would swap the meaning of stored settings.
inline constexpr std::array<std::string_view, 2> key_profile_names{"krumhansl", "temperley"};

constexpr auto json_enum(json::Tag<KeyProfile>) {
  // A new enumerator needs its name added to the array, and the array's size raised with it.
  return json::enumeration_of<KeyProfile>({.name = "KeyProfile"}, key_profile_names);
}

constexpr auto json_record(json::Tag<OneVoiceHarmony>) {
  using C = OneVoiceHarmony;
  // The three weights count only while enabled is true, when harmony_config_with_overrides copies
  // them over the HarmonyConfig fields of the same names. With the defaults of both records, the
  // chord model weight then goes from 1.0 to 0.0, the template weight from 0.0 to 1.0 and the key
  // prior weight from 1.0 to 0.1.
  return json::record<C>(
      {.name = "OneVoiceHarmony",
       .description = "Weights used instead of three harmony weights for one-voice audio."},
      json::field("enabled", &C::enabled),
      json::field("chord_model_weight", &C::chord_model_weight),
      json::field("template_weight", &C::template_weight),
      json::field("key_prior_weight", &C::key_prior_weight));
}

constexpr auto json_record(json::Tag<HarmonyConfig>) {
  using C = HarmonyConfig;
  // At the smallest step, a passage of 64 beats is cut into 512 chord steps, against 64 at the
  // default of one beat.
  constexpr json::FieldOptions step{.minimum = 0.125};
  // Used for both key windows, so the same 1 means one beat for key_window_beats and one second
  // for key_window_seconds.
  constexpr json::FieldOptions window{.minimum = 1};
  // Weights and penalties carry no bounds, as some values outside the usual range have a meaning:
  // a negative seventh_penalty turns the seventh templates off.
  return json::record<C>(
      {.name = "HarmonyConfig", .description = "Settings of chord and key analysis."},
      json::field("step_beats", &C::step_beats, step),
      json::field("chord_change_penalty", &C::chord_change_penalty),
      json::field("alternatives", &C::alternatives, {.usize = true}),
      json::field("key_window_beats", &C::key_window_beats, window),
      json::field("key_change_penalty", &C::key_change_penalty),
      json::field("min_energy_share", &C::min_energy_share),
      json::field("use_audio", &C::use_audio), json::field("chroma", &C::chroma),
      // No chord quality at all would leave the audio decoder without
      // candidates.
      json::field("audio_qualities", &C::audio_qualities, {.min_items = 1}),
      json::field("audio_change_penalty", &C::audio_change_penalty),
      json::field("smoothing_frames", &C::smoothing_frames, {.usize = true, .maximum = 1000}),
      json::field("note_weight", &C::note_weight),
      json::field("monophonic_share", &C::monophonic_share),
      json::field("snap_min_confidence", &C::snap_min_confidence),
      json::field("snap_tolerance_beats", &C::snap_tolerance_beats),
      json::field("seventh_penalty", &C::seventh_penalty),
      json::field("lowest_weight", &C::lowest_weight), json::field("bass_weight", &C::bass_weight),
      json::field("key_prior_weight", &C::key_prior_weight),
      json::field("key_chord_weight", &C::key_chord_weight),
      json::field("key_model_weight", &C::key_model_weight),
      json::field("key_refine", &C::key_refine), json::field("key_table", &C::key_table),
      json::field("chord_model", &C::chord_model),
      json::field("chord_model_weight", &C::chord_model_weight),
      json::field("template_weight", &C::template_weight),
      json::field("model_context_frames", &C::model_context_frames,
                  {.usize = true, .maximum = 1000}),
      json::field("key_profile", &C::key_profile), json::field("one_voice", &C::one_voice),
      json::field("key_from_notes_for_melodic", &C::key_from_notes_for_melodic),
      json::field("key_window_seconds", &C::key_window_seconds, window),
      json::field("key_level_exponent", &C::key_level_exponent),
      json::field("features_path", &C::features_path));
}
// Stands after the json_record of the type it names.
NV_JSON_COMPILED_APART(HarmonyConfig);

constexpr auto json_record(json::Tag<NamingConfig>) {
  using C = NamingConfig;
  // Unknown keys are refused here, so a misspelt band_low_cents gives an error and does not
  // quietly leave the default of 45 in force.
  return json::record<C>(
      {.name = "NamingConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "Note naming: the ambiguity band between two semitones and the inference "
                      "of the passage's pitch-class set."},
      json::field("band_low_cents", &C::band_low_cents),
      json::field("band_high_cents", &C::band_high_cents),
      json::field("distance_cap_cents", &C::distance_cap_cents),
      json::field("min_pitch_classes", &C::min_pitch_classes, {.usize = true}),
      json::field("harmonic_minor", &C::harmonic_minor));
}

// Same order as the TuningEstimator enumerators, from circular_mean at 0 to none at 5.
inline constexpr std::array<std::string_view, 6> tuning_estimator_names{
    "circular_mean", "frame_circular_mean", "center_histogram", "scale_fit", "class_peaks", "none"};

constexpr auto json_enum(json::Tag<TuningEstimator>) {
  // The JSON side calls this type TuningOffsetEstimator, while the C++ enum is TuningEstimator;
  // search for both when changing it.
  return json::enumeration_of<TuningEstimator>({.name = "TuningOffsetEstimator"},
                                               tuning_estimator_names);
}

constexpr auto json_record(json::Tag<TuningOffsetConfig>) {
  using C = TuningOffsetConfig;
  // Smoothing may reach at most 1200 cents, one octave, to each side. As in NamingConfig, a key
  // that is not listed makes the read fail.
  return json::record<C>(
      {.name = "TuningOffsetConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "How the tuning offset of a source is estimated from its notes."},
      json::field("estimator", &C::estimator),
      json::field("histogram_sigma_cents", &C::histogram_sigma_cents),
      json::field("step_cents", &C::step_cents),
      json::field("scale_window_cents", &C::scale_window_cents),
      json::field("smooth_half_width_cents", &C::smooth_half_width_cents,
                  {.description = "Half width of the raised-cosine smoothing of the class-peaks "
                                  "histogram, cents.",
                   .maximum = 1200}),
      json::field("max_peaks", &C::max_peaks, {.usize = true}),
      json::field("min_confidence", &C::min_confidence),
      json::field("min_notes", &C::min_notes, {.usize = true}),
      json::field("wrap_margin_cents", &C::wrap_margin_cents),
      json::field("window_seconds", &C::window_seconds));
}

constexpr auto json_record(json::Tag<HostKey>) {
  using C = HostKey;
  // All three fields are required although the struct has defaults: filling in missing ones would
  // turn an incomplete entry into C major from quarter 0. The tonic has no bound of 11, so a
  // host's 14 stays 14 and its user must reduce it, 14 mod 12 = 2, which is D.
  return json::record<C>(
      {.name = "HostKey", .description = "A key signature from a host, from a position on."},
      json::field("quarter", &C::quarter,
                  {.presence = json::required,
                   .description = "Position in quarter notes from which the key holds."}),
      json::field("tonic", &C::tonic, {.presence = json::required}),
      json::field("mode", &C::mode, {.presence = json::required}));
}

// --- named readers and writers --------------------------------------------------

std::expected<HarmonyConfig, json::JsonError> decode_harmony_config(json::Value&& v);
// The one writer among these functions. It too returns an expected, so the result must be checked
// before it is stored.
std::expected<json::Value, json::JsonError> encode_harmony_config(const HarmonyConfig& c);
std::expected<ChromaConfig, json::JsonError> decode_chroma_config(json::Value&& v);
std::expected<NamingConfig, json::JsonError> decode_naming_config(json::Value&& v);
// Success does not promise kKeyTableSize values in log_prob.
std::expected<KeyTableConfig, json::JsonError> decode_key_table_config(json::Value&& v);
std::expected<OneVoiceHarmony, json::JsonError> decode_one_voice_harmony(json::Value&& v);
std::expected<std::optional<Chord>, json::JsonError> decode_optional_chord(json::Value&& v);
std::expected<ChordQuality, json::JsonError> decode_chord_quality(json::Value&& v);
std::expected<KeyMode, json::JsonError> decode_key_mode(json::Value&& v);
// Tonics arrive as the host sent them, not reduced to 0 to 11.
std::expected<std::vector<HostKey>, json::JsonError> decode_host_keys(json::Value&& v);
std::expected<TuningOffsetConfig, json::JsonError> decode_tuning_offset_config(json::Value&& v);

}  // namespace nv
