/*
 * Printing, strict reading and lenient reading all go through the one algorithm_names table, so a
 * name changed there changes for all three.
 */
#include "model/music/algorithm.hpp"

#include <string>

#include "model/json/describe.hpp"
#include "model/json/names.hpp"

namespace nv {

std::string_view algorithm_name(Algorithm algorithm) {
  return json::name_of(algorithm_names, algorithm);
}

std::expected<Algorithm, Error> algorithm_from_name(std::string_view name) {
  if (auto a = json::value_named<Algorithm>(algorithm_names, name)) return *a;
  return std::unexpected(make_error(json::unknown_variant_text(name, algorithm_names)));
}

std::optional<Algorithm> parse_algorithm_name(std::string_view text) {
  std::string folded(text);
  for (char& ch : folded) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // "Poly-Sustain" folds to "poly_sustain" and matches; two blanks in a row become two
    // underscores and match nothing.
    if (ch == ' ' || ch == '-') ch = '_';
  }
  if (auto a = json::value_named<Algorithm>(algorithm_names, folded)) return a;
  // Compared after folding, so "Polyphonic Sustain" is accepted too.
  if (folded == "polyphonic_sustain") return Algorithm::poly_sustain;
  if (folded == "polyphonic_decay") return Algorithm::poly_decay;
  return std::nullopt;
}

}  // namespace nv
