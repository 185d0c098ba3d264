// The note settings' named writers and the detection settings' fingerprint.

#include "analysis/notes/notes_json.hpp"
#include "model/storage/audio_hash.hpp"

namespace nv {

// Builds a complete tree of its own, while the writers below each put one section into a parent
// the caller owns, under a fixed key. detect_settings_fingerprint hashes the text of this tree, so
// a change to what is written here also changes the fingerprints.
std::expected<json::Value, json::JsonError> encode_detect_config(const DetectConfig& c) {
  return json::write_value(c);
}

// The key is part of the written form: whatever reads the section back has to look under the same
// name.
std::expected<void, json::JsonError> encode_auto_config(json::Value& parent, const AutoConfig& c) {
  return json::write_value_into(parent, "auto", c);
}

std::expected<void, json::JsonError> encode_histogram_peak_config(json::Value& parent,
                                                                  const HistogramPeakConfig& c) {
  return json::write_value_into(parent, "histogram", c);
}

std::expected<void, json::JsonError> encode_centre_config(json::Value& parent,
                                                          const CentreConfig& c) {
  return json::write_value_into(parent, "centre", c);
}

std::expected<void, json::JsonError> encode_anatomy_config(json::Value& parent,
                                                           const AnatomyConfig& c) {
  return json::write_value_into(parent, "anatomy", c);
}

std::expected<void, json::JsonError> encode_onset_placement_config(json::Value& parent,
                                                                   const OnsetPlacementConfig& c) {
  return json::write_value_into(parent, "onsets", c);
}

std::expected<void, json::JsonError> encode_progress_shares(json::Value& parent,
                                                            const ProgressShares& c) {
  return json::write_value_into(parent, "progress", c);
}

// The tree writer for SegmentConfig is compiled in notes_json_segment_write.cpp, not in this unit.
std::expected<void, json::JsonError> encode_segment_config(json::Value& parent,
                                                           const SegmentConfig& c) {
  return json::write_value_into(parent, "segment", c);
}

// Depends on the written text, not on the fields directly: a renamed key gives a new fingerprint
// even where every setting is equal.
std::expected<std::string, json::JsonError> detect_settings_fingerprint(const DetectConfig& c) {
  auto value = encode_detect_config(c);
  if (!value) return std::unexpected(std::move(value.error()));
  // The first 8 bytes of the digest of the settings' JSON text.
  constexpr std::size_t kFingerprintBytes = 8;
  // Eight bytes make 16 hex digits; being a shortened digest, equal fingerprints do not strictly
  // prove equal settings.
  auto hex = sha256_text_hex(value->dump(), kFingerprintBytes);
  // A digest failure is reported as a JsonError too, so callers handle a single error type.
  if (!hex) {
    json::JsonError error;
    error.message = "the settings digest could not be made";
    return std::unexpected(std::move(error));
  }
  // Dereferencing gives an lvalue, so without the move the string would be copied.
  return std::move(*hex);
}

}  // namespace nv
