/*
 * Writes a chord quality as its name and a fade as an object of length and curve.
 */
#include "commands/settings_json.hpp"

#include <cmath>

namespace nv {

namespace {

json::Value widened(float f) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(f)) return json::Value();
  return json::Value(static_cast<double>(f));
}

}  // namespace

json::Value encode_chord_quality(ChordQuality quality) {
  return json::Value(std::string(chord_quality_name(quality)));
}

json::Value encode_fade(const std::optional<Fade>& fade) {
  if (!fade) return json::Value();
  json::Value v = json::Value::object();
  v["length"] = widened(fade->length);
  v["curve"] = widened(fade->curve);
  return v;
}

}  // namespace nv
