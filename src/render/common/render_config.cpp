#include "render/common/render_config.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "render/common/psola_correction_settings.hpp"
#include "render/common/render_config_json.hpp"

namespace nv::render {

RenderConfig default_render_config() {
  RenderConfig c;
  // The render defaults of the PSOLA record: matched marks that interpolate
  // the period between marks (a read record starts from stepped marks).
  c.psola.marks = PsolaMarks::matched;
  c.psola.interpolate_period = true;
  // Small shifts go to the resampling engine unless a setting says otherwise.
  c.small_shift.engine = RenderEngine::resample;
  // The harmonic engine's render values (its own record defaults differ).
  c.harmonic = render_default_harmonic_config();
  return c;
}

RenderConfig json_read_base(json::Tag<RenderConfig>) {
  return default_render_config();
}

// Crossed bounds would let the attack clamp cross them (the fields' own
// bounds are their ranges).
std::optional<std::string> json_check(json::Tag<TimeMapConfig>, TimeMapConfig& c) {
  if (!(c.attack_min_seconds <= c.attack_seconds))
    return "invalid value: `attack_min_seconds` (" + std::to_string(c.attack_min_seconds) +
           ") is above `attack_seconds` (" + std::to_string(c.attack_seconds) + ")";
  return std::nullopt;
}

// Settings the correction pass cannot use: a negative maximum gain crosses
// its clamp bounds, a rate or length that is not positive stalls it.
std::optional<std::string> json_check(json::Tag<PsolaCorrectionConfig>, PsolaCorrectionConfig& c) {
  return psola_correction_settings_error(c, 0.0);
}

std::expected<PreviewConfig, json::JsonError> decode_preview_config(json::Value value) {
  return json::read<PreviewConfig>(std::move(value));
}

std::expected<PsolaMarks, json::JsonError> decode_psola_marks(json::Value value) {
  return json::read<PsolaMarks>(std::move(value));
}

std::expected<RenderConfig, json::JsonError> decode_render_config(json::Value value) {
  return json::read<RenderConfig>(std::move(value));
}

std::expected<json::Value, json::JsonError> encode_render_config(const RenderConfig& config) {
  return json::write_value(config);
}

}  // namespace nv::render
