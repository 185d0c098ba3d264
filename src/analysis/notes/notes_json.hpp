/*
 * Describes each settings record once, as a compile-time list that pairs JSON keys with member
 * pointers, and each enum as a list of names. The JSON layer picks a description by the
 * `json::Tag` overload for the type, and so reaches nested records such as `segment`, and `onsets`
 * within it, through their own descriptions. Where an overload of `json_read_base` exists, it
 * supplies the value that reading starts from. The order within a list matters for settings given
 * as arrays, and the key names matter for stored settings and for the fingerprint.
 */
#pragma once
// The JSON forms of the segmentation's own records and of the detection
// pipeline's: note anatomy, note onset placement ("struct OnsetConfig" under
// `segment.onsets`), the segmentation method, the pitch centre with its
// histogram-peak settings, the automatic choice of the algorithm, the
// progress shares, the segmentation record (52 keys) and the detection
// settings (16 keys), whose written form is fingerprinted
// (`detect_settings_fingerprint`) and stored with every detection.
//
// Readers take an object (unknown keys refused) or an array in declaration
// order; absent fields take the record's own defaults. Search windows that
// drive a loop per frame or per note are refused above kMaxSearchSeconds.
// Pure functions; safe on any thread.

#include <expected>
#include <string>

#include "analysis/harmony/harmony_json.hpp"
#include "analysis/notes/boundary/boundary_json.hpp"
#include "analysis/notes/note_settings.hpp"
#include "analysis/pitch/pitch_json.hpp"
#include "analysis/sibilants/sibilant_json.hpp"
#include "analysis/tempo/tempo_json.hpp"
#include "model/json/json.hpp"

namespace nv {

// A new member of the struct stays out of the JSON until it is listed here. Put it at the end:
// settings given as an array are matched by position, so an insertion in the middle would shift
// the values after it.
constexpr auto json_record(json::Tag<AnatomyConfig>) {
  using A = AnatomyConfig;
  // Because unknown keys are refused, a misspelt setting is an error and does not silently leave
  // the default in force.
  return json::record<A>({.name = "AnatomyConfig", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("slope_cutoff_hz", &A::slope_cutoff_hz),
                         json::field("max_slope_cents_per_second", &A::max_slope_cents_per_second),
                         json::field("min_stable_seconds", &A::min_stable_seconds),
                         json::field("max_way_in_seconds", &A::max_way_in_seconds),
                         json::field("fallback_share", &A::fallback_share));
}

constexpr auto json_record(json::Tag<OnsetPlacementConfig>) {
  using O = OnsetPlacementConfig;
  // Sets an upper limit only. Negative windows are not refused by it, in line with
  // `check_detect_config`, where they count as 0 frames. The four fields that carry it are the
  // `segment.onsets` entries of that check.
  constexpr json::FieldOptions search{.maximum = kMaxSearchSeconds};
  // The JSON name differs from the C++ type. The fields without `search` are plain offsets, shares
  // and cents that ask for no scan, so they have no limit.
  return json::record<O>({.name = "OnsetConfig", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("place_onsets", &O::place_onsets),
                         json::field("place_ends", &O::place_ends),
                         json::field("window_seconds", &O::window_seconds, search),
                         json::field("voiced_share", &O::voiced_share),
                         json::field("voiced_search_seconds", &O::voiced_search_seconds, search),
                         json::field("min_voiced_run_seconds", &O::min_voiced_run_seconds, search),
                         json::field("onset_after_voiced_seconds", &O::onset_after_voiced_seconds),
                         json::field("step_min_cents", &O::step_min_cents),
                         json::field("step_onset_share", &O::step_onset_share),
                         json::field("step_search_seconds", &O::step_search_seconds, search),
                         json::field("step_start_share", &O::step_start_share),
                         json::field("end_after_voiced_seconds", &O::end_after_voiced_seconds));
}

// The text form is the name and not the enumerator's number, so the numbers may change freely,
// while a changed name makes stored settings unreadable.
constexpr auto json_enum(json::Tag<SegmentMethod>) {
  return json::enumeration<SegmentMethod>({.name = "SegmentMethod"},
                                          json::variant("lanes", SegmentMethod::lanes),
                                          json::variant("events", SegmentMethod::events),
                                          json::variant("scored", SegmentMethod::scored));
}

// Describes an enum that is declared with the pitch centre. A new statistic needs its name here
// before settings can select it.
constexpr auto json_enum(json::Tag<CentreStatistic>) {
  return json::enumeration<CentreStatistic>(
      {.name = "CentreStatistic"},
      json::variant("raised_cosine_mean", CentreStatistic::raised_cosine_mean),
      json::variant("tail_hann_median", CentreStatistic::tail_hann_median),
      json::variant("slide_aware", CentreStatistic::slide_aware),
      json::variant("histogram_peak", CentreStatistic::histogram_peak));
}

// Nested as `histogram` within the centre record, so its full path in the detection settings is
// `segment.centre.histogram`.
constexpr auto json_record(json::Tag<HistogramPeakConfig>) {
  using H = HistogramPeakConfig;
  return json::record<H>(
      {.name = "HistogramPeakConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("curve_cutoff_hz", &H::curve_cutoff_hz),
      json::field("kernel_cents", &H::kernel_cents),
      json::field("level_exponent", &H::level_exponent),
      json::field("slope_full_cents_per_second", &H::slope_full_cents_per_second),
      json::field("slope_zero_cents_per_second", &H::slope_zero_cents_per_second),
      json::field("moving_weight", &H::moving_weight),
      json::field("periodicity_floor", &H::periodicity_floor),
      json::field("end_emphasis", &H::end_emphasis));
}

// `histogram` is a record of its own and is listed whatever `statistic` says, so its values
// survive a switch to another statistic and back.
constexpr auto json_record(json::Tag<CentreConfig>) {
  using C = CentreConfig;
  return json::record<C>({.name = "CentreConfig", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("middle_share", &C::middle_share),
                         json::field("loudness_exponent", &C::loudness_exponent),
                         json::field("statistic", &C::statistic),
                         json::field("tail_db", &C::tail_db),
                         json::field("tail_share", &C::tail_share),
                         json::field("slide_extent_cents", &C::slide_extent_cents),
                         json::field("histogram", &C::histogram));
}
// A centre record read on its own starts from the raised-cosine mean; the
// segmentation's default centre uses the tail median instead.
inline CentreConfig json_read_base(json::Tag<CentreConfig>) {
  // An empty object read as a centre on its own gives `raised_cosine_mean`, whereas segment
  // settings without a `centre` key keep the statistic of `default_segment_config()`. The other
  // fields start from the struct's defaults in both cases.
  CentreConfig c;
  c.statistic = CentreStatistic::raised_cosine_mean;
  return c;
}

// The member of the detection settings is called `auto_` because `auto` is a C++ keyword; the JSON
// key has no underscore.
constexpr auto json_record(json::Tag<AutoConfig>) {
  using A = AutoConfig;
  // The harmonic window is the one field here with the search limit, and it is also the one
  // setting outside `segment` that `check_detect_config` looks at. The two `std::size_t` members,
  // the frame step and the note count, are marked `usize`. `harmonic_band_hz` holds a pair of
  // values, lower edge first in the defaults (80, 5000).
  return json::record<A>(
      {.name = "AutoConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("min_tonal_share", &A::min_tonal_share),
      json::field("min_monophonic_evidence", &A::min_monophonic_evidence),
      json::field("harmonic_window_seconds", &A::harmonic_window_seconds,
                  {.maximum = kMaxSearchSeconds}),
      json::field("harmonic_frame_step", &A::harmonic_frame_step, {.usize = true}),
      json::field("harmonic_tolerance", &A::harmonic_tolerance),
      json::field("harmonic_band_hz", &A::harmonic_band_hz),
      json::field("harmonic_min_level", &A::harmonic_min_level),
      json::field("min_polyphonic_share", &A::min_polyphonic_share),
      json::field("min_sounding_notes", &A::min_sounding_notes, {.usize = true}),
      json::field("min_energy_share", &A::min_energy_share), json::field("decay_db", &A::decay_db),
      json::field("decay_lag_seconds", &A::decay_lag_seconds),
      json::field("min_decay_share", &A::min_decay_share), json::field("chroma", &A::chroma));
}

// The values are end points and not lengths. With the defaults the tracking stage covers 0.25 -
// 0.07 = 0.18 of the scale, and the beats get 1 - 0.5 = 0.5. Changing one point therefore resizes
// the stage before it and the stage after it.
constexpr auto json_record(json::Tag<ProgressShares>) {
  using P = ProgressShares;
  return json::record<P>({.name = "ProgressShares", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("frames", &P::frames), json::field("track", &P::track),
                         json::field("onsets", &P::onsets), json::field("notes", &P::notes),
                         json::field("finish", &P::finish),
                         json::field("potential", &P::potential));
}

// The largest of the records. A member added to `SegmentConfig` needs a line here, and if it is a
// window scanned per frame or per note, also the `search` option and a row in
// `check_detect_config`.
constexpr auto json_record(json::Tag<SegmentConfig>) {
  using S = SegmentConfig;
  // Carried by the soft-jump, onset and dip windows, the same three that `check_detect_config`
  // tests directly in the segment; the windows under `onsets` get theirs from their own record.
  constexpr json::FieldOptions search{.maximum = kMaxSearchSeconds};
  // Some keys look alike but are separate settings: `centre_middle_share` belongs to the segment,
  // `middle_share` to the `centre` record inside it; `sibilants` chooses the mode, `sibilant`
  // holds a record.
  return json::record<S>(
      {.name = "SegmentConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("boundaries", &S::boundaries), json::field("boundary", &S::boundary),
      json::field("soft_jump_cents", &S::soft_jump_cents),
      json::field("soft_jump_seconds", &S::soft_jump_seconds, search),
      json::field("jump_cents", &S::jump_cents), json::field("jump_seconds", &S::jump_seconds),
      json::field("edge_fragment_seconds", &S::edge_fragment_seconds),
      json::field("join_gap_seconds", &S::join_gap_seconds),
      json::field("join_silence_db", &S::join_silence_db),
      json::field("join_note_floor_db", &S::join_note_floor_db),
      json::field("join_rise_db", &S::join_rise_db),
      json::field("edge_silence_db", &S::edge_silence_db),
      json::field("max_extend_seconds", &S::max_extend_seconds),
      json::field("fragment_seconds", &S::fragment_seconds),
      json::field("scored_fragment_seconds", &S::scored_fragment_seconds),
      json::field("onset_window_seconds", &S::onset_window_seconds, search),
      json::field("onset_flux_ratio", &S::onset_flux_ratio),
      json::field("dip_rise_db", &S::dip_rise_db), json::field("onset_db", &S::onset_db),
      json::field("fine_smooth_seconds", &S::fine_smooth_seconds),
      json::field("bridge_seconds", &S::bridge_seconds),
      json::field("lane_smooth_seconds", &S::lane_smooth_seconds),
      json::field("lane_sigma_cents", &S::lane_sigma_cents),
      json::field("lane_change_cost", &S::lane_change_cost),
      json::field("min_note_seconds", &S::min_note_seconds),
      json::field("dip_split_db", &S::dip_split_db),
      json::field("dip_window_seconds", &S::dip_window_seconds, search),
      json::field("silence_db", &S::silence_db), json::field("sibilants", &S::sibilants),
      json::field("sibilant", &S::sibilant),
      json::field("sibilant_high_ratio", &S::sibilant_high_ratio),
      json::field("sibilant_flux_rel", &S::sibilant_flux_rel),
      json::field("sibilant_flux_percentile", &S::sibilant_flux_percentile),
      json::field("sibilant_floor_ratio", &S::sibilant_floor_ratio),
      json::field("sibilant_bridge_seconds", &S::sibilant_bridge_seconds),
      json::field("sibilant_min_seconds", &S::sibilant_min_seconds),
      json::field("sibilant_split_seconds", &S::sibilant_split_seconds),
      json::field("sibilant_edge_seconds", &S::sibilant_edge_seconds),
      json::field("sibilant_orphan_ratio", &S::sibilant_orphan_ratio),
      json::field("max_attach_seconds", &S::max_attach_seconds),
      json::field("centre_middle_share", &S::centre_middle_share),
      json::field("centre", &S::centre), json::field("drift", &S::drift),
      json::field("anatomy", &S::anatomy),
      json::field("edge_floor_margin_db", &S::edge_floor_margin_db),
      json::field("edge_floor_percentile", &S::edge_floor_percentile),
      json::field("store_anatomy", &S::store_anatomy), json::field("onsets", &S::onsets),
      json::field("merge_cents", &S::merge_cents),
      json::field("absorb_seconds", &S::absorb_seconds),
      json::field("absorb_gap_seconds", &S::absorb_gap_seconds),
      json::field("absorb_cents", &S::absorb_cents));
}
// Absent keys take the segmentation's defaults, whose boundary and centre
// differ from those records' own.
inline SegmentConfig json_read_base(json::Tag<SegmentConfig>) {
  // For example, segment settings without a `boundary` key get the threshold 0.4, the gap of 0.06
  // s and the scorer `sequence_v3` from `segment_boundary_defaults`.
  return default_segment_config();
}
NV_JSON_COMPILED_APART(SegmentConfig);

// A key added or renamed here, or in a record below it, changes the written text and with it the
// fingerprint of every configuration, even where no value differs. Detections stored earlier then
// carry a fingerprint that no longer matches the same settings.
constexpr auto json_record(json::Tag<DetectConfig>) {
  using D = DetectConfig;
  // `defer_beats` is left out on purpose of the format: it belongs to one call, so two
  // configurations that differ only in it have the same fingerprint.
  return json::record<D>(
      {.name = "DetectConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("beats_beside_notes", &D::beats_beside_notes), json::field("frames", &D::frames),
      json::field("track", &D::track), json::field("segment", &D::segment),
      json::field("onset", &D::onset), json::field("tempo", &D::tempo),
      json::field("auto", &D::auto_), json::field("tracker", &D::tracker),
      json::field("neural", &D::neural), json::field("assign", &D::assign),
      json::field("naming", &D::naming), json::field("tuning", &D::tuning),
      json::field("rhythm", &D::rhythm), json::field("rhythm_for_melodic", &D::rhythm_for_melodic),
      json::field("tempo_on_import", &D::tempo_on_import), json::field("progress", &D::progress));
}
// The default record already holds the segmentation's own boundary and centre, so detection
// settings without a `segment` key and those with an empty one begin from the same segment values.
inline DetectConfig json_read_base(json::Tag<DetectConfig>) {
  return default_detect_config_record();
}
NV_JSON_COMPILED_APART(DetectConfig);

// The named readers take the value by copy or move, so a caller that is done with it should move
// it in. Failure comes back as the `JsonError` in the result, never as a partly filled record.
std::expected<AnatomyConfig, json::JsonError> decode_anatomy_config(json::Value v);
std::expected<OnsetPlacementConfig, json::JsonError> decode_onset_placement_config(json::Value v);
std::expected<SegmentMethod, json::JsonError> decode_segment_method(json::Value v);
std::expected<CentreStatistic, json::JsonError> decode_centre_statistic(json::Value v);
std::expected<HistogramPeakConfig, json::JsonError> decode_histogram_peak_config(json::Value v);
// Meant for a centre that stands alone; its starting statistic is not the one a segment begins
// with.
std::expected<CentreConfig, json::JsonError> decode_centre_config(json::Value v);
// Refuses a `harmonic_window_seconds` above 1 second, and so needs no later check for it.
std::expected<AutoConfig, json::JsonError> decode_auto_config(json::Value v);
std::expected<ProgressShares, json::JsonError> decode_progress_shares(json::Value v);

// Covers the nested records as well: an unknown key or an overlong window under `onsets` makes the
// whole read fail.
std::expected<SegmentConfig, json::JsonError> decode_segment_config(json::Value v);
// `defer_beats` is always false in what it returns.
std::expected<DetectConfig, json::JsonError> decode_detect_config(json::Value v);
// An object of the sixteen keys, sorted; 32-bit floats widened, non-finite
// numbers as null; `defer_beats` never written.
std::expected<json::Value, json::JsonError> encode_detect_config(const DetectConfig& c);

// Named writers: each inserts its one key, the record's object, into the
// parent object under construction.
std::expected<void, json::JsonError> encode_auto_config(json::Value& parent, const AutoConfig& c);
// The writers below take the parent by reference and extend it in place. Their result carries the
// failure, so check it before going on with the parent.
std::expected<void, json::JsonError> encode_histogram_peak_config(json::Value& parent,
                                                                  const HistogramPeakConfig& c);
std::expected<void, json::JsonError> encode_centre_config(json::Value& parent,
                                                          const CentreConfig& c);
std::expected<void, json::JsonError> encode_anatomy_config(json::Value& parent,
                                                           const AnatomyConfig& c);
std::expected<void, json::JsonError> encode_onset_placement_config(json::Value& parent,
                                                                   const OnsetPlacementConfig& c);
std::expected<void, json::JsonError> encode_progress_shares(json::Value& parent,
                                                            const ProgressShares& c);
// Writes the nested records along with the segment's own values, so the boundary, sibilant,
// centre, drift, anatomy and onset settings need no separate call.
std::expected<void, json::JsonError> encode_segment_config(json::Value& parent,
                                                           const SegmentConfig& c);

// The fingerprint stored with a detection: the first 8 bytes of the SHA-256
// of the compact text of `encode_detect_config`, as 16 lower-case hex digits.
std::expected<std::string, json::JsonError> detect_settings_fingerprint(const DetectConfig& c);

}  // namespace nv
