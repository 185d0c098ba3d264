#include "model/music/algorithm.hpp"

#include <string>

namespace nv {

std::string_view algorithm_name(Algorithm algorithm) {
  return algorithm_names[static_cast<std::size_t>(algorithm)];
}

std::expected<Algorithm, Error> algorithm_from_name(std::string_view name) {
  for (std::size_t i = 0; i < algorithm_names.size(); ++i) {
    if (algorithm_names[i] == name) return static_cast<Algorithm>(i);
  }
  std::string text = "unknown variant `";
  text.append(name);
  text += "`, expected one of ";
  for (std::size_t i = 0; i < algorithm_names.size(); ++i) {
    if (i > 0) text += ", ";
    text += '`';
    text.append(algorithm_names[i]);
    text += '`';
  }
  return std::unexpected(make_error(std::move(text)));
}

std::optional<Algorithm> parse_algorithm_name(std::string_view text) {
  std::string folded(text);
  for (char& ch : folded) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch == ' ' || ch == '-') ch = '_';
  }
  for (std::size_t i = 0; i < algorithm_names.size(); ++i) {
    if (algorithm_names[i] == folded) return static_cast<Algorithm>(i);
  }
  if (folded == "polyphonic_sustain") return Algorithm::poly_sustain;
  if (folded == "polyphonic_decay") return Algorithm::poly_decay;
  return std::nullopt;
}

}  // namespace nv
