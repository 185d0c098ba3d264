/*
 * Converts naming rules to and from their stored names and computes the semitone, in cents, that
 * names a pitch centre.
 */
#include "model/music/pitch_naming.hpp"

#include <cmath>

#include "model/json/describe.hpp"

namespace nv {

std::string_view pitch_naming_name(PitchNaming naming) {
  return json::name_of(pitch_naming_names, naming);
}

std::optional<PitchNaming> pitch_naming_from_name(std::string_view name) {
  return json::value_named<PitchNaming>(pitch_naming_names, name);
}

double named_semitone_with_margin(PitchNaming naming, double centre_cents, double offset_cents,
                                  double margin_cents) {
  // With offset 0 and margin 28, a centre of 6075 gives u = 60.75; the floor rule raises it to
  // 61.03 and names 6100, while 6070 stays at 6000.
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
