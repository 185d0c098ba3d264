#include "model/music/scala.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "math/signal.hpp"
#include "platform/unicode_text.hpp"

namespace nv {

namespace {

std::unexpected<Error> fail(std::string message) {
  return std::unexpected(make_error(std::move(message)));
}

// The lines of a text, split at line feeds and trimmed, one at a time. A
// final line feed ends the last line rather than starting an empty one, and
// an empty text has no lines.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t end = rest_.find('\n');
    const std::string_view line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    return trim_unicode_space(line);
  }

  // The next line that is not a comment; empty lines are returned.
  std::optional<std::string_view> next_not_comment() {
    while (auto line = next()) {
      if (!line->starts_with('!')) return line;
    }
    return std::nullopt;
  }

  // The next line that is neither empty nor a comment.
  std::optional<std::string_view> next_value() {
    while (auto line = next_not_comment()) {
      if (!line->empty()) return line;
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;
};

// One leading plus sign is accepted before a digit, as Scala files written by
// other programs sometimes carry it.
std::string_view drop_plus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

template <typename Integer>
std::optional<Integer> read_integer(std::string_view text) {
  text = drop_plus(text);
  Integer value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A decimal number; infinities and not-a-number are refused, as nothing
// downstream could use them and a saved document could not hold them.
std::optional<double> read_finite(std::string_view text) {
  text = drop_plus(text);
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::expected<double, Error> read_pitch(std::string_view token) {
  if (token.find('.') != std::string_view::npos) {
    const auto cents = read_finite(token);
    if (!cents) return fail("bad cents " + std::string(token));
    return *cents;
  }
  const std::size_t slash = token.find('/');
  const auto numerator = read_finite(token.substr(0, slash));
  const auto denominator = slash == std::string_view::npos ? std::optional<double>(1.0)
                                                           : read_finite(token.substr(slash + 1));
  if (!numerator || !denominator) return fail("bad ratio");
  if (*numerator <= 0.0 || *denominator <= 0.0) return fail("non positive ratio");
  const double cents = ratio_to_cents(*numerator / *denominator);
  // Parts so far apart that their quotient overflows or vanishes name no pitch.
  if (!std::isfinite(cents)) return fail("bad ratio");
  return cents;
}

// Names go on lines of their own; a line break inside one would end the line early.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The description is the first line that is not a comment, so a name that
// starts with "!" (after the blanks the reader trims) loses those marks
// rather than turn the line into a comment and the count into the name.
std::string description_line(const std::string& name) {
  std::string_view rest = trim_unicode_space(name);
  if (!rest.starts_with('!')) return name;
  while (rest.starts_with('!')) rest = trim_unicode_space(rest.substr(1));
  return std::string(rest);
}

void append_number_line(std::string& out, const char* format, double value) {
  char buffer[400];  // "%.6f" of the largest double needs about 320 characters
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::expected<Scale, Error> parse_scl(std::string_view text, std::uint8_t tonic) {
  Lines lines(text);
  const auto description = lines.next_not_comment();
  if (!description) return fail("missing description");
  std::string name = description->empty() ? std::string("Scala") : std::string(*description);

  const auto count_line = lines.next_not_comment();
  if (!count_line) return fail("missing note count");
  const std::string_view count_token = first_unicode_token(*count_line);
  if (count_token.empty()) return fail("missing note count");
  const auto count = read_integer<std::uint64_t>(count_token);
  if (!count) return fail("bad note count");
  if (*count > max_scala_entries) return fail("too many notes");

  std::vector<double> pitches;
  pitches.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto line = lines.next_not_comment();
    if (!line) return fail("missing pitch line");
    if (line->empty()) return fail("empty pitch");
    const auto pitch = read_pitch(first_unicode_token(*line));
    if (!pitch) return std::unexpected(pitch.error());
    pitches.push_back(*pitch);
  }
  if (pitches.empty()) return fail("empty scale");

  // The file lists the pitches above the implicit unison; the last is the period.
  std::vector<double> steps;
  steps.reserve(pitches.size());
  steps.push_back(0.0);
  steps.insert(steps.end(), pitches.begin(), pitches.end() - 1);
  Scale scale = scale_from_cents(std::move(name), tonic, steps);
  scale.period_cents = pitches.back();
  return scale;
}

std::expected<std::string, Error> write_scl(const Scale& scale) {
  // What the reader would refuse is refused here, so a written file always
  // reads back: a count of 0 is "empty scale", more than the limit "too many
  // notes", and "nan" or "inf" on a pitch line is no number.
  if (scale.steps.empty()) return fail("a scale without steps cannot be written");
  if (scale.steps.size() > max_scala_entries) return fail("scale has more than 4096 steps");
  for (std::size_t i = 1; i < scale.steps.size(); ++i) {
    if (!std::isfinite(scale.steps[i].cents)) return fail("scale step is not finite");
  }
  if (!std::isfinite(scale.period_cents)) return fail("scale period is not finite");

  const std::string name = one_line(scale.name);
  std::string stem = name;
  for (char& c : stem) {
    if (c == ' ') c = '_';
  }
  std::string out;
  out += "! " + stem + ".scl\n";
  out += "!\n";
  out += description_line(name) + "\n";
  out += " " + std::to_string(scale.steps.size()) + "\n";
  out += "!\n";
  for (std::size_t i = 1; i < scale.steps.size(); ++i) {
    append_number_line(out, " %.6f\n", scale.steps[i].cents);
  }
  append_number_line(out, " %.6f\n", scale.period_cents);
  return out;
}

std::expected<KeyboardMapping, Error> parse_kbm(std::string_view text) {
  Lines lines(text);
  KeyboardMapping m;

  // Each header field: its label for the missing-line error and its own
  // error for a value that does not read.
  auto field = [&lines](const char* label) -> std::expected<std::string_view, Error> {
    const auto line = lines.next_value();
    if (!line) return fail(std::string("missing ") + label);
    return *line;
  };
  auto integer_field = [&]<typename T>(T& target, const char* label,
                                       const char* bad) -> std::optional<Error> {
    const auto line = field(label);
    if (!line) return line.error();
    const auto value = read_integer<T>(*line);
    if (!value) return make_error(bad);
    target = *value;
    return std::nullopt;
  };

  if (auto e = integer_field(m.size, "size", "bad size")) return std::unexpected(*e);
  if (auto e = integer_field(m.first_note, "first note", "bad first note"))
    return std::unexpected(*e);
  if (auto e = integer_field(m.last_note, "last note", "bad last note")) return std::unexpected(*e);
  if (auto e = integer_field(m.middle_note, "middle note", "bad middle note"))
    return std::unexpected(*e);
  if (auto e = integer_field(m.reference_note, "reference note", "bad reference note")) {
    return std::unexpected(*e);
  }
  {
    const auto line = field("reference frequency");
    if (!line) return std::unexpected(line.error());
    const auto value = read_finite(*line);
    if (!value) return fail("bad reference frequency");
    m.reference_frequency = *value;
  }
  if (auto e = integer_field(m.octave_degree, "octave degree", "bad octave degree")) {
    return std::unexpected(*e);
  }
  if (m.size > max_scala_entries) return fail("mapping too large");

  m.mapping.reserve(m.size);
  for (std::uint64_t i = 0; i < m.size; ++i) {
    const auto line = field("mapping entry");
    if (!line) return std::unexpected(line.error());
    if (*line == "x" || *line == "X") {
      m.mapping.emplace_back(std::nullopt);
      continue;
    }
    const auto degree = read_integer<std::uint64_t>(*line);
    if (!degree) return fail("bad mapping");
    m.mapping.emplace_back(*degree);
  }
  return m;
}

std::expected<std::string, Error> write_kbm(const KeyboardMapping& m) {
  // The reader takes exactly `size` entries after a header it checks, so a
  // mapping of another length, or one it would refuse, is not written.
  if (m.mapping.size() != m.size) return fail("mapping does not hold size entries");
  if (m.size > max_scala_entries) return fail("mapping too large");
  if (!std::isfinite(m.reference_frequency)) return fail("reference frequency is not finite");
  std::string out = "! Norvane - Vantone keyboard mapping\n";
  out += std::to_string(m.size) + "\n";
  out += std::to_string(m.first_note) + "\n";
  out += std::to_string(m.last_note) + "\n";
  out += std::to_string(m.middle_note) + "\n";
  out += std::to_string(m.reference_note) + "\n";
  append_number_line(out, "%.6f\n", m.reference_frequency);
  out += std::to_string(m.octave_degree) + "\n";
  for (const auto& entry : m.mapping) {
    out += entry ? std::to_string(*entry) : std::string("x");
    out += "\n";
  }
  return out;
}

}  // namespace nv
