#pragma once
// The JSON forms of the segmentation's own records and of the detection
// pipeline's: note anatomy, note onset placement ("struct OnsetConfig" under
// `segment.onsets`), the segmentation method, the pitch centre with its
// histogram-peak settings, the automatic choice of the algorithm and the
// progress shares.
//
// Readers take an object (unknown keys refused) or an array in declaration
// order; absent fields take the record's own defaults. Search windows that
// drive a loop per frame or per note are refused above kMaxSearchSeconds.
// Pure functions; safe on any thread.

#include <expected>

#include "analysis/harmony/harmony_json.hpp"
#include "analysis/notes/note_settings.hpp"
#include "model/json/json.hpp"

namespace nv {

constexpr auto json_record(json::Tag<AnatomyConfig>) {
  using A = AnatomyConfig;
  return json::record<A>({.name = "AnatomyConfig", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("slope_cutoff_hz", &A::slope_cutoff_hz),
                         json::field("max_slope_cents_per_second", &A::max_slope_cents_per_second),
                         json::field("min_stable_seconds", &A::min_stable_seconds),
                         json::field("max_way_in_seconds", &A::max_way_in_seconds),
                         json::field("fallback_share", &A::fallback_share));
}

constexpr auto json_record(json::Tag<OnsetPlacementConfig>) {
  using O = OnsetPlacementConfig;
  constexpr json::FieldOptions search{.maximum = kMaxSearchSeconds};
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

constexpr auto json_enum(json::Tag<SegmentMethod>) {
  return json::enumeration<SegmentMethod>({.name = "SegmentMethod"},
                                          json::variant("lanes", SegmentMethod::lanes),
                                          json::variant("events", SegmentMethod::events),
                                          json::variant("scored", SegmentMethod::scored));
}

constexpr auto json_enum(json::Tag<CentreStatistic>) {
  return json::enumeration<CentreStatistic>(
      {.name = "CentreStatistic"},
      json::variant("raised_cosine_mean", CentreStatistic::raised_cosine_mean),
      json::variant("tail_hann_median", CentreStatistic::tail_hann_median),
      json::variant("slide_aware", CentreStatistic::slide_aware),
      json::variant("histogram_peak", CentreStatistic::histogram_peak));
}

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
  CentreConfig c;
  c.statistic = CentreStatistic::raised_cosine_mean;
  return c;
}

constexpr auto json_record(json::Tag<AutoConfig>) {
  using A = AutoConfig;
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

constexpr auto json_record(json::Tag<ProgressShares>) {
  using P = ProgressShares;
  return json::record<P>({.name = "ProgressShares", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("frames", &P::frames), json::field("track", &P::track),
                         json::field("onsets", &P::onsets), json::field("notes", &P::notes),
                         json::field("finish", &P::finish),
                         json::field("potential", &P::potential));
}

inline std::expected<AnatomyConfig, json::JsonError> decode_anatomy_config(json::Value v) {
  return json::read<AnatomyConfig>(std::move(v));
}
inline std::expected<OnsetPlacementConfig, json::JsonError> decode_onset_placement_config(
    json::Value v) {
  return json::read<OnsetPlacementConfig>(std::move(v));
}
inline std::expected<SegmentMethod, json::JsonError> decode_segment_method(json::Value v) {
  return json::read<SegmentMethod>(std::move(v));
}
inline std::expected<CentreStatistic, json::JsonError> decode_centre_statistic(json::Value v) {
  return json::read<CentreStatistic>(std::move(v));
}
inline std::expected<HistogramPeakConfig, json::JsonError> decode_histogram_peak_config(
    json::Value v) {
  return json::read<HistogramPeakConfig>(std::move(v));
}
inline std::expected<CentreConfig, json::JsonError> decode_centre_config(json::Value v) {
  return json::read<CentreConfig>(std::move(v));
}
inline std::expected<AutoConfig, json::JsonError> decode_auto_config(json::Value v) {
  return json::read<AutoConfig>(std::move(v));
}
inline std::expected<ProgressShares, json::JsonError> decode_progress_shares(json::Value v) {
  return json::read<ProgressShares>(std::move(v));
}

}  // namespace nv
