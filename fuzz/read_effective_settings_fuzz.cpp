// Fuzzes the readers of the whole effective settings: the settings document of
// four sections as JSON text and as a parsed tree, each section and each of
// its larger records alone, the Note Editor's view state and display options,
// and the smaller records' named readers. Any input gives a value or an
// error, never a crash, a leak or an allocation the input cannot justify. A
// value that reads is written again and must read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "analysis/notes/boundary/boundary_json.hpp"
#include "analysis/pitch/pitch_json.hpp"
#include "analysis/sibilants/sibilant_json.hpp"
#include "analysis/tempo/tempo_json.hpp"
#include "commands/runtime/settings_json.hpp"
#include "commands/runtime/view_state_json.hpp"
#include "round_trip.hpp"

namespace {

using nv::fuzz::same;
using nv::fuzz::text_round_trip;
using nv::fuzz::tree_round_trip;
using nv::json::Value;

// A writer's answer as a tree: some writers answer the tree itself, others an
// expected one whose failure is a fault here.
Value as_tree(Value v) {
  return v;
}
template <class E>
Value as_tree(std::expected<Value, E> v) {
  if (!v) std::abort();
  return std::move(*v);
}

// The reader and writer the product calls for a section, paired.
template <class Decode, class Encode>
void named_round_trip(const Value& parsed, Decode decode, Encode encode) {
  auto v = decode(Value(parsed));
  if (!v) return;
  auto again = decode(as_tree(encode(*v)));
  if (!again || !same(*again, *v)) std::abort();
}

// Readers of the smaller records that have no writer of their own.
template <class... Decode>
void decode_each(const Value& parsed, Decode... decode) {
  ((void)decode(Value(parsed)), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The whole settings and its sections, on the text itself.
  text_round_trip<nv::EffectiveSettings>(bytes);
  text_round_trip<nv::DetectConfig>(bytes);
  text_round_trip<nv::MacroConfig>(bytes);
  text_round_trip<nv::render::RenderConfig>(bytes);
  text_round_trip<nv::HarmonyConfig>(bytes);
  text_round_trip<nv::ViewState>(bytes);
  text_round_trip<nv::DisplayOptions>(bytes);

  auto parsed = nv::json::parse(bytes);
  if (!parsed) return 0;
  const Value& p = *parsed;

  // The whole settings as overlays and dumps carry it, as a tree.
  named_round_trip(p, nv::decode_settings_record<nv::EffectiveSettings>, nv::settings_to_value);

  // Each section alone, by its own named reader and writer.
  named_round_trip(p, nv::decode_detect_config, nv::encode_detect_config);
  named_round_trip(p, nv::decode_macro_config, nv::encode_macro_config);
  named_round_trip(p, nv::render::decode_render_config, nv::render::encode_render_config);
  named_round_trip(p, nv::decode_harmony_config, nv::encode_harmony_config);
  named_round_trip(p, nv::decode_view_state, nv::encode_view_state);
  named_round_trip(p, nv::decode_display_options, nv::encode_display_options);
  named_round_trip(p, nv::decode_sibilant_config, nv::encode_sibilant_config);
  named_round_trip(p, nv::render::decode_harmonic_config, nv::render::encode_harmonic_config);

  // The larger records inside the sections, each read and written alone.
  tree_round_trip<nv::FrameConfig>(p);
  tree_round_trip<nv::TrackConfig>(p);
  tree_round_trip<nv::SegmentConfig>(p);
  tree_round_trip<nv::TempoConfig>(p);
  tree_round_trip<nv::RhythmConfig>(p);
  tree_round_trip<nv::BoundaryConfig>(p);
  tree_round_trip<nv::render::PsolaConfig>(p);
  tree_round_trip<nv::render::PsolaCorrectionConfig>(p);
  tree_round_trip<nv::render::SoundConfig>(p);
  tree_round_trip<nv::render::ResampleConfig>(p);

  // The smaller records by the readers the command layer calls.
  decode_each(
      p, nv::decode_onset_config, nv::decode_beat_feature_config, nv::decode_downbeat_config,
      nv::decode_refine_config, nv::decode_neural_beat_config, nv::decode_beat_level_config,
      nv::decode_speech_tune, nv::decode_fusion_config, nv::decode_octave_context_config,
      nv::decode_tracker, nv::decode_neural_config, nv::decode_drift_filter,
      nv::decode_drift_config, nv::decode_assign_config, nv::decode_classifier_config,
      nv::decode_sibilants_mode, nv::decode_seq_feature_config, nv::decode_v3_config,
      nv::decode_v4_config, nv::decode_boundary_scorer, nv::decode_anatomy_config,
      nv::decode_onset_placement_config, nv::decode_segment_method, nv::decode_centre_statistic,
      nv::decode_histogram_peak_config, nv::decode_centre_config, nv::decode_auto_config,
      nv::decode_progress_shares, nv::render::decode_preview_config, nv::render::decode_psola_marks,
      nv::decode_chroma_config, nv::decode_naming_config, nv::decode_key_table_config,
      nv::decode_one_voice_harmony, nv::decode_optional_chord, nv::decode_chord_quality,
      nv::decode_key_mode, nv::decode_host_keys, nv::decode_tuning_offset_config, nv::decode_tool);
  return 0;
}
