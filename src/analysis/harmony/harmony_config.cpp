#include "analysis/harmony/harmony_config.hpp"

namespace nv {

namespace {

// Log-probabilities of the keys C major (row 0) and C minor (row 1) given each
// major and minor triad, column 2 * root + (1 for minor). Every other key's
// row is one of these two shifted by its tonic, since the table does not
// depend on transposition. Each column of the full table is a distribution
// over the 24 keys.
constexpr double kMajorRow[24] = {
    -1.2481076378464078, -10.521322957250153, -7.290185053099305,  -10.521322957250153,
    -6.961161640491082,  -5.141425603709693,  -6.209040457471586,  -10.521322957250153,
    -6.272698309243563,  -2.319662766441472,  -1.844175666905436,  -7.813272756147942,
    -11.633990474952988, -7.385828741321003,  -2.0737681794456755, -4.897305451062814,
    -6.821806119580571,  -6.965974895760739,  -5.9956358056192425, -2.057319594348034,
    -5.4706756709183475, -10.521322957250153, -7.23954132028055,   -10.521322957250153};
constexpr double kMinorRow[24] = {
    -3.983058074014367,  -0.8421753499646822, -6.420750986322102,  -9.942812456848902,
    -4.292750467619858,  -2.1072332101789364, -2.3621509854286318, -9.942812456848902,
    -11.055479974551737, -9.942812456848902,  -4.084749896408212,  -1.699792987859653,
    -11.055479974551737, -9.942812456848902,  -2.534892550067485,  -4.1589872745191645,
    -2.328512199560245,  -9.942812456848902,  -7.34190790784743,   -5.599007034995218,
    -2.3814539891087123, -9.942812456848902,  -8.222266630495522,  -5.57336460438188};

std::vector<double> make_key_table() {
  std::vector<double> table(kKeyTableSize);
  for (std::size_t tonic = 0; tonic < 12; ++tonic) {
    for (std::size_t mode = 0; mode < 2; ++mode) {
      const double* row = mode == 0 ? kMajorRow : kMinorRow;
      for (std::size_t c = 0; c < 24; ++c) {
        // value(2t + m, c) = value(m, (c - 2t) mod 24)
        table[(2 * tonic + mode) * 24 + c] = row[(c + 24 - 2 * tonic) % 24];
      }
    }
  }
  return table;
}

}  // namespace

const std::vector<double>& builtin_key_table() {
  static const std::vector<double> table = make_key_table();
  return table;
}

KeyTableConfig default_key_table_config() {
  KeyTableConfig c;
  c.log_prob = builtin_key_table();
  return c;
}

HarmonyConfig harmony_config_with_overrides(const HarmonyConfig& config) {
  HarmonyConfig c = config;
  if (c.one_voice.enabled) {
    c.chord_model_weight = c.one_voice.chord_model_weight;
    c.template_weight = c.one_voice.template_weight;
    c.key_prior_weight = c.one_voice.key_prior_weight;
  }
  return c;
}

}  // namespace nv
