/*
 * Maps each settings struct to JSON through functions that are overloaded on json::Tag. A
 * json_record lists the fields with their bounds, a json_read_base supplies the values that absent
 * fields keep, and a json_check tests a record as a whole where bounds on single fields are not
 * enough. Two value types need a Codec of their own, and these specialisations stand first because
 * C++ requires them before any use that would instantiate them. The named readers and writers at
 * the end are the plain functions through which other code reaches these descriptions.
 */
#pragma once
// The JSON forms of the onset, beat, tempo and rhythm settings records, as
// descriptions for the record engine, with their named readers and writers.
// Writers give objects with sorted keys and 64-bit numbers, as settings are
// stored; every record reads from an object (unknown keys refused) or from
// an array in field order, absent fields taking their defaults.
//
// Numbers that reach a size, a loop or an encoding carry bounds the readers
// enforce, so that no settings document can make an analysis allocate
// without limit, loop without end or overflow a packed state:
// - beat features: hop and window from 0.5 ms (a hop of 0 would put one frame
//   on every sample), a window of at most 5 s, at most 1024 mel bands;
// - the tempo window from 1 BPM up (a 0 BPM tempo has an unbounded period),
//   at most 64 beats per bar and 64 downbeat steps per beat, search windows
//   (smoothing, snapping, spread, downbeat maximum) of at most 1 s, and a peak
//   radius of at most 1000 network frames;
// - the rhythm grid: at least one accent class, phase bin and grid step, at
//   most 63 phase moves (a move is packed in 7 bits), at most 65536 phase bins
//   (packed in 16 bits), a tempo step from 0.001, a mix-tracker frame that is a
//   power of two up to 2^20, and the combined limits of rhythm_config_problem
//   (the state space in 32 bits, a bounded trace-back memory).
// Thread safety: pure functions.

#include <cmath>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "analysis/tempo/tempo_config.hpp"
#include "model/json/extension.hpp"
#include "model/json/json.hpp"

namespace nv::json {

// An upper tempo bound: a number, or null for no bound (written as null).
template <>
struct Codec<nv::OpenUpperBpm> {
  // Tells the engine that null is a value of this type itself, so a field of it needs no
  // std::optional around it.
  static constexpr bool nullable = true;
  // Leaves `out` alone when the kind is invalid. The field options are handed on to the double
  // reader, so a minimum or maximum set on a field would apply to numbers but not to null.
  template <class Src>
  static bool read(Src& src, nv::OpenUpperBpm& out, ReadContext& ctx, const FieldOptions& o) {
    const Kind k = src.kind(ctx);
    if (k == Kind::invalid) return false;
    // Null has to overwrite the value, not just be skipped: if `out` already held a finite bound,
    // skipping would keep that bound although the document asks for none.
    if (k == Kind::null) {
      out.value = std::numeric_limits<double>::infinity();
      return true;
    }
    return Codec<double>::read(src, out.value, ctx, o);
  }
  template <class W>
  static bool write(W& w, const nv::OpenUpperBpm& v, WriteContext&) {
    // JSON has no infinity, so a value that is not finite is written as null. The default +inf
    // thus becomes null and reads back as +inf, while 180 stays a number.
    if (std::isfinite(v.value))
      w.f64(v.value);
    else
      w.null();
    return true;
  }
  // Has to list both types, in step with read and write above: with "number" alone, a schema check
  // would refuse the null that write gives for an open bound.
  static Value schema(SchemaRegistry&, const FieldOptions&) {
    return Value{{"type", Value::array({"number", "null"})}, {"format", "double"}};
  }
};

// A file path written as its text; a path that is not UTF-8 cannot be written.
template <>
struct Codec<nv::ModelFilePath> {
  // A bare path does not accept null. The null of `model_path` belongs to the std::optional around
  // this type and means that no file is named.
  static constexpr bool nullable = false;
  template <class Src>
  static bool read(Src& src, nv::ModelFilePath& out, ReadContext& ctx, const FieldOptions&) {
    // The kind is tested before the text is taken. An invalid value returns without a message from
    // here, while a valid value of another kind, such as a number, gets the type error.
    const Kind k = src.kind(ctx);
    if (k == Kind::invalid) return false;
    if (k != Kind::string) return invalid_type(src, ctx, "path string");
    // take_string may give up the source's text, so it is called once and only after the kind is
    // known. Whether the file exists is not looked at here.
    out.path = std::filesystem::path(src.take_string());
    return true;
  }
  template <class W>
  static bool write(W& w, const nv::ModelFilePath& v, WriteContext& ctx) {
    // The writer's string call reports whether the text could be written. Its failure is turned
    // into an error, so that the settings are not stored with a damaged path that would name
    // another file.
    if (w.string(v.path.string())) return true;
    ctx.fail("path contains invalid UTF-8 characters");
    return false;
  }
  static Value schema(SchemaRegistry&, const FieldOptions&) { return Value{{"type", "string"}}; }
};

}  // namespace nv::json

namespace nv {

namespace tempo_json_detail {
// Sets no minimum or maximum, so 0 gets through the reader. Where 0 has no meaning the user of the
// count deals with it: rhythm_config_problem, for example, sizes a `block_events` of 0 as 1.
inline constexpr json::FieldOptions count{.usize = true};
// At the lowest tempo allowed, 1 BPM, a beat lasts 60 s, which keeps periods finite. It also keeps
// the ratio max_bpm / min_bpm in rhythm_tempo_count away from a division by 0.
inline constexpr json::FieldOptions bpm{.minimum = 1};
// Only for windows where a negative value has no meaning. `snap_window_seconds` sets just a
// maximum instead, because there 0 or less switches snapping off and a minimum of 0 would refuse
// -1.
inline constexpr json::FieldOptions search_window{.minimum = 0, .maximum = 1};
}  // namespace tempo_json_detail

// The order of the fields is part of the format, since a record can also be read from an array:
// the defaults are [0.1, 4, 1.2, 0.06, 0.04]. A new field therefore belongs at the end; in the
// middle it would shift the meaning of stored arrays.
constexpr auto json_record(json::Tag<OnsetConfig>) {
  using C = OnsetConfig;
  return json::record<C>(
      {.name = "OnsetConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "Picking onset events from the onset-strength curve of a source."},
      json::field("median_seconds", &C::median_seconds,
                  {.description = "Half-width of the running-median window, seconds.",
                   .minimum = 0,
                   .maximum = 10}),
      json::field("k_at_0", &C::k_at_0,
                  {.description = "Threshold factor over the running median at sensitivity 0 %."}),
      json::field("k_at_100", &C::k_at_100,
                  {.description = "Threshold factor at sensitivity 100 %."}),
      json::field("floor_fraction", &C::floor_fraction,
                  {.description = "Floor as a share of the largest strength."}),
      json::field("min_gap_seconds", &C::min_gap_seconds,
                  {.description = "Shortest distance between two onsets, seconds."}));
}

// Shares the test with code that builds the record without JSON. The field bounds below are
// narrower than the test, for example 1024 bands against 4096, so numbers within those bounds pass
// it.
inline std::optional<std::string> json_check(json::Tag<BeatFeatureConfig>, BeatFeatureConfig& c) {
  return beat_feature_config_problem(c);
}

// The bounds on hop and window limit the number and size of the transforms. At 44100 Hz the
// default window of 0.0464 s is about 2046 samples and rounds up to 2048; the longest, 5 s, is
// 220500 samples and rounds up to 262144. The upper band edge has no bound here because its limit
// depends on the sample rate, which the settings do not know.
constexpr auto json_record(json::Tag<BeatFeatureConfig>) {
  using C = BeatFeatureConfig;
  return json::record<C>(
      {.name = "BeatFeatureConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "Band flux, whitening and chroma features of beat and tempo analysis."},
      json::field("hop_seconds", &C::hop_seconds,
                  {.description = "Hop between feature frames, seconds.",
                   .minimum = 0.0005,
                   .maximum = 10}),
      json::field("window_seconds", &C::window_seconds,
                  {.description = "Analysis window before rounding up to a power of two, seconds.",
                   .minimum = 0.0005,
                   .maximum = 5}),
      json::field("bands", &C::bands,
                  {.description = "Mel bands.", .usize = true, .maximum = 1024}),
      json::field("min_hz", &C::min_hz, {.description = "Lowest band edge, Hz."}),
      json::field("max_hz", &C::max_hz,
                  {.description = "Highest band edge, Hz (at most half the sample rate)."}),
      json::field("compression", &C::compression,
                  {.description = "Factor c of the compression ln(1 + c x) of band magnitudes."}),
      json::field(
          "max_filter_bands", &C::max_filter_bands,
          {.description = "Width in bands of the maximum over the previous frame.", .usize = true}),
      json::field("whiten_seconds", &C::whiten_seconds,
                  {.description = "Half-width of the whitening's local mean, seconds; 0: off."}),
      json::field("whiten_exponent", &C::whiten_exponent,
                  {.description = "Exponent of the whitening division; 0: off."}),
      json::field("whiten_floor", &C::whiten_floor,
                  {.description = "Floor of the local mean as a share of the overall mean."}),
      json::field("low_band_hz", &C::low_band_hz,
                  {.description = "Bands centred at or below this form the low band, Hz."}),
      json::field("chroma_min_hz", &C::chroma_min_hz,
                  {.description = "Lowest frequency counted into chroma, Hz."}),
      json::field("chroma_max_hz", &C::chroma_max_hz,
                  {.description = "Highest frequency counted into chroma, Hz."}));
}

// The maximum on `steps_per_beat` works together with the one on `beats_per_bar` in TempoConfig: a
// bar has at most 64 * 64 = 4096 grid steps. A step count of 0 is accepted and counts as 1. The
// weights are free, so 0 can take a feature out of the choice.
constexpr auto json_record(json::Tag<DownbeatConfig>) {
  using C = DownbeatConfig;
  return json::record<C>(
      {.name = "DownbeatConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "Choice of the beat that starts a bar."},
      json::field("onset_weight", &C::onset_weight), json::field("low_weight", &C::low_weight),
      json::field("chroma_weight", &C::chroma_weight),
      json::field("window_seconds", &C::window_seconds,
                  {.description = "Half-width of the maximum around each grid step, seconds.",
                   .minimum = 0,
                   .maximum = 1}),
      json::field("chroma_span", &C::chroma_span,
                  {.description = "Chroma comparison windows, in median beat intervals."}),
      json::field("start_bonus", &C::start_bonus,
                  {.description = "Bonus of the bar phase that starts at the first beat."}),
      json::field(
          "steps_per_beat", &C::steps_per_beat,
          {.description = "Grid steps per beat (0 counts as 1).", .usize = true, .maximum = 64}));
}

// Both search windows have a maximum but no minimum. At the limit of 1 s on each side a search
// spans 2 s around a beat, so the bound keeps the work per beat small however the settings are
// written.
constexpr auto json_record(json::Tag<RefineConfig>) {
  using C = RefineConfig;
  using namespace tempo_json_detail;
  return json::record<C>(
      {.name = "RefineConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "Refinement of network beats and the grid spread of onset beats."},
      json::field("enabled", &C::enabled), json::field("min_beats", &C::min_beats, count),
      json::field("constant_residual_seconds", &C::constant_residual_seconds),
      json::field(
          "snap_window_seconds", &C::snap_window_seconds,
          {.description = "Half-width of the peak search; 0 or less: no snapping.", .maximum = 1}),
      json::field("snap_min_strength", &C::snap_min_strength),
      json::field("spread_window_seconds", &C::spread_window_seconds,
                  {.description = "Search half-width and acceptance window of the grid spread.",
                   .maximum = 1}),
      json::field("min_peak_share", &C::min_peak_share));
}

// The peak radius counts frames on each side, so the default 3 spans 7 frames and the limit of
// 1000 spans 2001. `threshold` has no bounds because it is compared with logits, which can be
// negative; 0 stands for a probability of 0.5. `max_bpm` goes through the OpenUpperBpm codec, so
// null and a missing key both leave the tempo open upwards.
constexpr auto json_record(json::Tag<NeuralBeatConfig>) {
  using C = NeuralBeatConfig;
  using namespace tempo_json_detail;
  return json::record<C>(
      {.name = "NeuralBeatConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "Beat tracking with the Beat This network, and when its beats are used."},
      json::field("enabled", &C::enabled),
      json::field("peak_radius", &C::peak_radius, {.usize = true, .maximum = 1000}),
      json::field("threshold", &C::threshold), json::field("merge_frames", &C::merge_frames, count),
      json::field("offset_seconds", &C::offset_seconds),
      json::field("override_max_spread_seconds", &C::override_max_spread_seconds),
      json::field("tempo_tolerance", &C::tempo_tolerance), json::field("refine", &C::refine),
      json::field("model_path", &C::model_path,
                  {.description = "Model file to load; null: beside the executable, else the "
                                  "compiled-in model."}),
      json::field("max_sounding_gap_intervals", &C::max_sounding_gap_intervals),
      json::field("sounding_db", &C::sounding_db), json::field("min_bpm", &C::min_bpm),
      json::field("max_bpm", &C::max_bpm, {.description = "null: no upper limit."}));
}

// Gives absent fields the values of the named default function, so that {"enabled": true} turns
// the step on with the window 70 to 160 BPM, centre 90 and the factors 2, 3 and 4.
inline BeatLevelConfig json_read_base(json::Tag<BeatLevelConfig>) {
  return default_beat_level_config();
}

constexpr auto json_record(json::Tag<BeatLevelConfig>) {
  using C = BeatLevelConfig;
  return json::record<C>(
      {.name = "BeatLevelConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "Thinning or doubling the beats into a tempo window (off by default)."},
      json::field("enabled", &C::enabled), json::field("min_bpm", &C::min_bpm),
      json::field("max_bpm", &C::max_bpm), json::field("center_bpm", &C::center_bpm),
      json::field("thin_factors", &C::thin_factors, {.usize = true}));
}

// The `level` inside this base comes from the member defaults of TempoConfig and not from
// default_beat_level_config(). Both give the same values; if one function gets other defaults, the
// other has to follow for a missing and an empty `level` to mean the same.
inline TempoConfig json_read_base(json::Tag<TempoConfig>) {
  return default_tempo_config();
}

// Three kinds of limits meet here. `candidates` bounds how many beat paths may be tracked, and 0
// is accepted as 1. The variant ratios run from 1/16 to 16, four octaves either way, which keeps 0
// and negative ratios out of the periods. `refine_range` has only a maximum, because 0 or less
// leaves the candidates unrefined. `selection_weights` may have any length when read, but the
// weights take effect only with exactly kTempoFeatureCount entries.
constexpr auto json_record(json::Tag<TempoConfig>) {
  using C = TempoConfig;
  using namespace tempo_json_detail;
  return json::record<C>(
      {.name = "TempoConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "Beat and tempo tracking."},
      json::field("min_bpm", &C::min_bpm, bpm), json::field("max_bpm", &C::max_bpm, bpm),
      json::field("prior_bpm", &C::prior_bpm), json::field("prior_octaves", &C::prior_octaves),
      json::field("tightness", &C::tightness),
      json::field("steady_tightness", &C::steady_tightness),
      json::field("steady_tolerance", &C::steady_tolerance),
      json::field("beats_per_bar", &C::beats_per_bar, {.usize = true, .maximum = 64}),
      json::field("min_onsets", &C::min_onsets, count),
      json::field("mean_seconds", &C::mean_seconds), json::field("comb_weights", &C::comb_weights),
      json::field("candidates", &C::candidates, {.usize = true, .maximum = 1000}),
      json::field("beat_offset_seconds", &C::beat_offset_seconds),
      json::field("anchor_bonus", &C::anchor_bonus),
      json::field("anchor_fraction", &C::anchor_fraction),
      json::field("refine_range", &C::refine_range, {.maximum = 0.5}),
      json::field("refine_smooth_seconds", &C::refine_smooth_seconds, search_window),
      json::field("variant_ratios", &C::variant_ratios, {.minimum = 0.0625, .maximum = 16}),
      json::field("promote_ratio", &C::promote_ratio),
      json::field("selection_weights", &C::selection_weights),
      json::field("features", &C::features), json::field("downbeat", &C::downbeat),
      json::field("neural", &C::neural), json::field("level", &C::level));
}
NV_JSON_COMPILED_APART(TempoConfig);

// Catches products that the single bounds let through. A `tempo_step` of 0.001 and 65536 phase
// bins are each allowed, but over 40 to 200 BPM they give 1611 tempos and 105578496 states, whose
// tables would need 10471 MiB with 5 accent classes; the limit is 512 MiB.
inline std::optional<std::string> json_check(json::Tag<RhythmConfig>, RhythmConfig& c) {
  return rhythm_config_problem(c);
}

// The bounds here restrict one field at a time, and the check above restricts their combinations.
// `block_events` and `backtrack_group_blocks` carry no maximum of their own for that reason: with
// the other defaults and 4 blocks to a group, 20751 events per block still fit the trace budget
// and 20752 do not. `mix_tracker_frame` needs both tests, since its maximum of 2^20 does not make
// it a power of two. A new field that reaches a size or a loop needs a bound here or a test in
// rhythm_config_problem.
constexpr auto json_record(json::Tag<RhythmConfig>) {
  using C = RhythmConfig;
  using namespace tempo_json_detail;
  return json::record<C>(
      {.name = "RhythmConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "The rhythm grid of a source's notes, and the low-band share of its mix."},
      json::field("min_interval_seconds", &C::min_interval_seconds),
      json::field("accent_level", &C::accent_level),
      json::field("accent_length", &C::accent_length), json::field("accent_ioi", &C::accent_ioi),
      json::field("accent_ioi_min_seconds", &C::accent_ioi_min_seconds),
      json::field("accent_ioi_max_seconds", &C::accent_ioi_max_seconds),
      json::field("accent_length_floor_seconds", &C::accent_length_floor_seconds),
      json::field("accent_level_floor", &C::accent_level_floor),
      json::field("accent_deviation_floor", &C::accent_deviation_floor),
      json::field("accent_clip", &C::accent_clip, {.minimum = 0}),
      json::field("accent_classes", &C::accent_classes,
                  {.usize = true, .minimum = 1, .maximum = 255}),
      json::field("accent_strength", &C::accent_strength), json::field("q_beat", &C::q_beat),
      json::field("q_half", &C::q_half), json::field("q_quarter", &C::q_quarter),
      json::field("q_third", &C::q_third), json::field("q_cap", &C::q_cap),
      json::field("q_duplicate", &C::q_duplicate),
      json::field("triple_event_cost", &C::triple_event_cost),
      json::field("max_bpm", &C::max_bpm, bpm), json::field("min_bpm", &C::min_bpm, bpm),
      json::field("tempo_step", &C::tempo_step, {.minimum = 0.001}),
      json::field("phase_bins", &C::phase_bins, {.usize = true, .minimum = 1, .maximum = 65536}),
      json::field("timing_sigma", &C::timing_sigma), json::field("outlier_rate", &C::outlier_rate),
      json::field("tempo_prior_weight", &C::tempo_prior_weight),
      json::field("tempo_prior_center_bpm", &C::tempo_prior_center_bpm),
      json::field("tempo_prior_sigma_octaves", &C::tempo_prior_sigma_octaves),
      json::field("tempo_walk_sigma", &C::tempo_walk_sigma),
      json::field("tempo_walk_min_seconds", &C::tempo_walk_min_seconds),
      json::field("phase_moves", &C::phase_moves, {.usize = true, .maximum = 63}),
      json::field("phase_sigma", &C::phase_sigma), json::field("phase_walk", &C::phase_walk),
      json::field("phrase_gap_seconds", &C::phrase_gap_seconds),
      json::field("reset_cost", &C::reset_cost),
      json::field("grid_denominator", &C::grid_denominator, {.minimum = 1}),
      json::field("fit_sigma", &C::fit_sigma), json::field("curvature_kappa", &C::curvature_kappa),
      json::field("fit_iterations", &C::fit_iterations, {.usize = true, .maximum = 1000}),
      json::field("huber_seconds", &C::huber_seconds),
      json::field("huber_floor_seconds", &C::huber_floor_seconds),
      json::field("fit_ridge", &C::fit_ridge), json::field("variable_spread", &C::variable_spread),
      json::field("spread_low_percentile", &C::spread_low_percentile, {.minimum = 0, .maximum = 1}),
      json::field("spread_high_percentile", &C::spread_high_percentile,
                  {.minimum = 0, .maximum = 1}),
      json::field("min_llr", &C::min_llr), json::field("min_events", &C::min_events, count),
      json::field("tempo_min_events", &C::tempo_min_events, count),
      json::field("beam_nats", &C::beam_nats),
      json::field("backtrack_group_blocks", &C::backtrack_group_blocks, count),
      json::field("block_events", &C::block_events, count),
      json::field("agree_fallback", &C::agree_fallback),
      json::field("agree_tolerance", &C::agree_tolerance),
      json::field("mix_tracker_min_low_share", &C::mix_tracker_min_low_share),
      json::field("mix_tracker_low_hz", &C::mix_tracker_low_hz),
      json::field("mix_tracker_frame", &C::mix_tracker_frame, {.usize = true, .maximum = 1 << 20}),
      json::field("mix_tracker_min_frame_energy", &C::mix_tracker_min_frame_energy),
      json::field("mix_tracker_min_hz", &C::mix_tracker_min_hz),
      json::field("mix_tracker_note_semitones", &C::mix_tracker_note_semitones),
      json::field("mix_tracker_note_min_bins", &C::mix_tracker_note_min_bins, count),
      json::field("mix_tracker_floor_quantile", &C::mix_tracker_floor_quantile),
      json::field("mix_tracker_frame_median_floor", &C::mix_tracker_frame_median_floor),
      json::field("mix_tracker_min_beat_confidence", &C::mix_tracker_min_beat_confidence));
}
NV_JSON_COMPILED_APART(RhythmConfig);

// --- named readers --------------------------------------------------------------

std::expected<OnsetConfig, json::JsonError> decode_onset_config(json::Value&& v);
// The readers of nested records take the inner object itself, for instance the value under
// "features", and not the object that contains it.
std::expected<BeatFeatureConfig, json::JsonError> decode_beat_feature_config(json::Value&& v);
std::expected<DownbeatConfig, json::JsonError> decode_downbeat_config(json::Value&& v);
std::expected<RefineConfig, json::JsonError> decode_refine_config(json::Value&& v);
std::expected<NeuralBeatConfig, json::JsonError> decode_neural_beat_config(json::Value&& v);
// Useful for a `level` object on its own; the result has the same defaults as one read inside a
// tempo record.
std::expected<BeatLevelConfig, json::JsonError> decode_beat_level_config(json::Value&& v);
std::expected<TempoConfig, json::JsonError> decode_tempo_config(json::Value&& v);
std::expected<RhythmConfig, json::JsonError> decode_rhythm_config(json::Value&& v);

// --- named writers: each inserts its one key into the parent object ----------

std::expected<void, json::JsonError> encode_onset_config(json::Value& parent, const OnsetConfig& c);
// To give a document that decode_tempo_config accepts, `parent` must be the tempo object itself;
// the same holds for the downbeat, neural and level writers.
std::expected<void, json::JsonError> encode_beat_feature_config(json::Value& parent,
                                                                const BeatFeatureConfig& c);
std::expected<void, json::JsonError> encode_downbeat_config(json::Value& parent,
                                                            const DownbeatConfig& c);
// Belongs one level deeper than its neighbours: `refine` is a field of the neural record, and a
// tempo object holding it directly would be refused as having an unknown key.
std::expected<void, json::JsonError> encode_refine_config(json::Value& parent,
                                                          const RefineConfig& c);
// Fails when `model_path` is set to a path that is not valid UTF-8, so the result has to be
// checked before the parent is stored.
std::expected<void, json::JsonError> encode_neural_beat_config(json::Value& parent,
                                                               const NeuralBeatConfig& c);
std::expected<void, json::JsonError> encode_beat_level_config(json::Value& parent,
                                                              const BeatLevelConfig& c);
// Can fail for the same reason as the neural writer, because it writes that record as part of its
// own.
std::expected<void, json::JsonError> encode_tempo_config(json::Value& parent, const TempoConfig& c);
// Writing does not run rhythm_config_problem in the code here, so a caller that built the record
// itself should test it first; otherwise the stored settings may be refused when read back.
std::expected<void, json::JsonError> encode_rhythm_config(json::Value& parent,
                                                          const RhythmConfig& c);

}  // namespace nv
