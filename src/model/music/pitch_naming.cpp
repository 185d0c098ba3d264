#include "model/music/pitch_naming.hpp"

#include <cmath>

namespace nv {

std::string_view pitch_naming_name(PitchNaming naming) {
  return pitch_naming_names[static_cast<std::size_t>(naming)];
}

std::optional<PitchNaming> pitch_naming_from_name(std::string_view name) {
  for (std::size_t i = 0; i < pitch_naming_names.size(); ++i) {
    if (pitch_naming_names[i] == name) return static_cast<PitchNaming>(i);
  }
  return std::nullopt;
}

double named_semitone_with_margin(PitchNaming naming, double centre_cents, double offset_cents,
                                  double margin_cents) {
  const double u = (centre_cents - offset_cents) / 100.0;
  // std::round rounds halves away from zero.
  const double k =
      naming == PitchNaming::floor ? std::floor(u + margin_cents / 100.0) : std::round(u);
  return offset_cents + 100.0 * k;
}

double named_semitone(PitchNaming naming, double centre_cents, double offset_cents) {
  return named_semitone_with_margin(naming, centre_cents, offset_cents,
                                    pitch_naming_floor_margin_cents);
}

}  // namespace nv
