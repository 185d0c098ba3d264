// The JSON text tokenizer, the value-tree parser built on it, and the number
// and string texts shared by readers, writers and messages.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/json/detail/context.hpp"
#include "model/json/detail/number_text.hpp"
#include "model/json/detail/text_source.hpp"
#include "model/json/error.hpp"
#include "model/json/value.hpp"
#include "platform/parallel_jobs.hpp"

namespace nv::json {

std::string JsonError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// The shortest digits that read back as the same value, placed as the stored
// files have them: plain notation while the value has at most 16 (64-bit) or
// 13 (32-bit) digits before the point, or its first digit lies within the
// first 4 (64-bit) or 5 (32-bit) places after it; otherwise an exponent with
// no plus sign and no leading zeros ("1e-7", "1.5e300"). Whole numbers keep a
// ".0" ("100.0", "1000000000000000.0").
template <class F>
std::size_t shortest_impl(char* out, F v) {
  const auto put_text = [&](std::size_t at, std::string_view t) {
    std::memcpy(out + at, t.data(), t.size());
    return at + t.size();
  };
  if (std::isnan(v)) return put_text(0, "NaN");
  if (std::isinf(v)) return put_text(0, v < 0 ? "-inf" : "inf");
  std::size_t n = 0;
  if (std::signbit(v)) out[n++] = '-';
  if (v == 0) return put_text(n, "0.0");
  constexpr int max_point = std::is_same_v<F, float> ? 13 : 16;
  constexpr int min_point = std::is_same_v<F, float> ? -6 : -5;  // exclusive
  // Below 2^24 (2^53) every whole value is exact, so the shortest text in
  // plain notation has the same digits as the scientific one, and plain
  // notation is chosen only while it is shorter, which keeps its first digit
  // within 3 places after the point: the placement below. Only the ".0" of
  // whole numbers is missing. Written in place; looked at again only when it
  // came out with an exponent.
  constexpr F exact_below = std::is_same_v<F, float> ? F(16777216.0f) : F(9007199254740992.0);
  if (std::fabs(v) < exact_below) {
    char* const plain = out + n;
    const char* plain_end = std::to_chars(plain, out + detail::kShortestTextMax, std::fabs(v)).ptr;
    // A few characters: looked at in one loop, not two library calls.
    bool exponent = false;
    bool point = false;
    for (const char* c = plain; c < plain_end; ++c) {
      exponent = exponent || *c == 'e';
      point = point || *c == '.';
    }
    if (!exponent) {
      n = static_cast<std::size_t>(plain_end - out);
      return point ? n : put_text(n, ".0");
    }
  }
  // Scientific form: one digit, then '.' and more digits when there are any,
  // 'e', a sign and the exponent ("6.0123457e+03").
  char sci[64];
  const char* sci_end =
      std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific).ptr;
  // At most 17 significant digits: kept on the stack, no allocation per number.
  char digits[32];
  int length = 0;
  const char* c = sci;
  for (; c < sci_end && *c != 'e' && length < static_cast<int>(sizeof digits); ++c)
    if (*c != '.') digits[length++] = *c;
  ++c;  // past 'e'
  const bool negative_exponent = c < sci_end && *c == '-';
  if (c < sci_end && (*c == '+' || *c == '-')) ++c;
  int exponent = 0;
  for (; c < sci_end; ++c) exponent = exponent * 10 + (*c - '0');
  if (negative_exponent) exponent = -exponent;
  const int point = exponent + 1;  // digits before '.'
  const auto put = [&](const char* from, int count) {
    for (int k = 0; k < count; ++k) out[n++] = from[k];
  };
  const auto zeros = [&](int count) {
    for (int k = 0; k < count; ++k) out[n++] = '0';
  };
  if (point >= length && point <= max_point) {
    put(digits, length);
    zeros(point - length);
    put(".0", 2);
  } else if (point > 0 && point <= max_point) {
    put(digits, point);
    out[n++] = '.';
    put(digits + point, length - point);
  } else if (point > min_point && point <= 0) {
    put("0.", 2);
    zeros(-point);
    put(digits, length);
  } else {
    out[n++] = digits[0];
    if (length > 1) {
      out[n++] = '.';
      put(digits + 1, length - 1);
    }
    out[n++] = 'e';
    n = static_cast<std::size_t>(
        std::to_chars(out + n, out + detail::kShortestTextMax, point - 1).ptr - out);
  }
  return n;
}

}  // namespace

namespace detail {

std::size_t shortest_text(char* out, double d) {
  return shortest_impl(out, d);
}
std::size_t shortest_text(char* out, float f) {
  return shortest_impl(out, f);
}

}  // namespace detail

void append_shortest(std::string& out, double d) {
  char text[detail::kShortestTextMax];
  out.append(text, detail::shortest_text(text, d));
}
void append_shortest(std::string& out, float f) {
  char text[detail::kShortestTextMax];
  out.append(text, detail::shortest_text(text, f));
}

std::string plain_decimal(double d) {
  if (!std::isfinite(d)) {
    std::string s;
    append_shortest(s, d);
    return s;
  }
  // The shortest round-trip digits, then placed in plain notation (1e39 shows
  // as 1 followed by 39 zeros, not as the binary value's exact expansion).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out += '-';
    ++i;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t j = i; j < e; ++j)
    if (sci[j] != '.') digits += sci[j];
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string found_double(double d) {
  return "floating point `" + plain_decimal(d) + "`";
}

namespace {

// How a string is quoted: as JSON text, or as the failure messages show a
// string that was found (`\u{7f}` escapes, DEL escaped too).
enum class Quoting { json, message };

void append_escaped(std::string& out, std::string_view s, Quoting quoting) {
  const bool as_json = quoting == Quoting::json;
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\b':
        if (as_json) {
          out += "\\b";
          continue;
        }
        break;
      case '\f':
        if (as_json) {
          out += "\\f";
          continue;
        }
        break;
      default:
        break;
    }
    if (c < 0x20 || (!as_json && c == 0x7f)) {
      char buf[16];
      if (as_json)
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
      else
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

std::string found_string(std::string_view s) {
  std::string out = "string ";
  append_escaped(out, s, Quoting::message);
  return out;
}

std::string found_text(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "unit value";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float:
      return found_double(v.get<double>());
    case Value::value_t::string:
      return found_string(*v.get_ptr<const Value::string_t*>());
    case Value::value_t::array:
    case Value::value_t::binary:
      return "sequence";
    case Value::value_t::object:
      return "map";
  }
  return "unit value";
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p < n + 1) return false;  // truncated sequence
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t min_cp[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

bool append_quoted(std::string& out, std::string_view s) {
  if (!valid_utf8(s)) return false;
  append_escaped(out, s, Quoting::json);
  return true;
}

std::size_t nesting_depth(const Value& v, std::size_t limit) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Value*, std::size_t>> stack{{&v, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_array() && !node->is_object()) continue;
    ++depth;
    deepest = std::max(deepest, depth);
    if (deepest > limit) return deepest;
    for (const auto& child : *node) stack.push_back({&child, depth});
  }
  return deepest;
}

std::string format_path(const std::vector<PathSegment>& path) {
  std::string s;
  for (const auto& seg : path) {
    if (seg.is_index) {
      s += '[';
      s += std::to_string(seg.index);
      s += ']';
    } else {
      if (!s.empty()) s += '.';
      s += seg.key;
    }
  }
  return s;
}

namespace detail {

// --- TextSource --------------------------------------------------------------

TextSource::Position TextSource::position_of(std::size_t offset) const {
  Position p{1, 1};
  std::size_t line_start = 0;
  const std::size_t end = std::min(offset, text_.size());
  for (std::size_t i = 0; i < end; ++i)
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  p.column = static_cast<std::uint32_t>(end - line_start + 1);
  return p;
}

void TextSource::syntax(ReadContext& ctx, const char* message, std::size_t at) const {
  const Position p = position_of(at);
  ctx.fail(JsonErrorKind::syntax, message, p.line, p.column);
}

void TextSource::fail(ReadContext& ctx, JsonErrorKind kind, std::string message) const {
  const Position p = position_of(value_start_);
  ctx.fail(kind, std::move(message), p.line, p.column);
}

void TextSource::fail_here(ReadContext& ctx, JsonErrorKind kind, std::string message) const {
  const Position p = position_of(pos_ == 0 ? 0 : pos_ - 1);
  ctx.fail(kind, std::move(message), p.line, p.column);
}

void TextSource::skip_ws() {
  const char* p = text_.data() + pos_;
  const char* const end = text_.data() + text_.size();
  const auto white = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  // Most calls meet a token at once, or after a single space.
  if (p == end || !white(*p)) return;
  if (++p == end || !white(*p)) {
    pos_ = static_cast<std::size_t>(p - text_.data());
    return;
  }
#if defined(__SSE2__)
  // Pretty text breaks a line and indents it before nearly every value:
  // sixteen characters looked at in one step find its end.
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i line = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i back = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blank =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, line)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, back)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (other != 0) {
      pos_ = static_cast<std::size_t>(p + __builtin_ctz(other) - text_.data());
      return;
    }
  }
#endif
  while (p < end && white(*p)) ++p;
  pos_ = static_cast<std::size_t>(p - text_.data());
}

bool TextSource::lex_literal(ReadContext& ctx, std::string_view word) {
  for (char w : word) {
    if (pos_ >= text_.size()) {
      syntax(ctx, "EOF while parsing a value", pos_);
      return false;
    }
    if (text_[pos_] != w) {
      syntax(ctx, "expected ident", pos_);
      return false;
    }
    ++pos_;
  }
  return true;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// At the opening quote.
bool TextSource::lex_string(ReadContext& ctx, std::string& out) {
  out.clear();
  ++pos_;
  // Most strings are printable ASCII without escapes: taken in one step.
  for (std::size_t at = pos_; at < text_.size(); ++at) {
    const auto c = static_cast<unsigned char>(text_[at]);
    if (c == '"') {
      out.assign(text_.data() + pos_, at - pos_);
      pos_ = at + 1;
      return true;
    }
    if (c < 0x20 || c >= 0x80 || c == '\\') break;
  }
  std::size_t run = pos_;  // start of the raw bytes not yet copied
  auto flush = [&](std::size_t upto) -> bool {
    std::string_view raw = text_.substr(run, upto - run);
    if (!valid_utf8(raw)) {
      syntax(ctx, "invalid unicode code point", run);
      return false;
    }
    out += raw;
    return true;
  };
  auto read_hex4 = [&](std::uint32_t& v) -> bool {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) {
        syntax(ctx, "EOF while parsing a string", pos_);
        return false;
      }
      const int d = hex_digit(text_[pos_]);
      if (d < 0) {
        syntax(ctx, "invalid escape", pos_);
        return false;
      }
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return true;
  };
  while (true) {
    if (pos_ >= text_.size()) {
      syntax(ctx, "EOF while parsing a string", pos_);
      return false;
    }
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (!flush(pos_)) return false;
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      syntax(ctx, "control character (\\u0000-\\u001F) found while parsing a string", pos_);
      return false;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    if (!flush(pos_)) return false;
    ++pos_;
    if (pos_ >= text_.size()) {
      syntax(ctx, "EOF while parsing a string", pos_);
      return false;
    }
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          syntax(ctx, "lone leading surrogate in hex escape", pos_ - 1);
          return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            syntax(ctx, "unexpected end of hex escape", pos_);
            return false;
          }
          pos_ += 2;
          std::uint32_t lo;
          if (!read_hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) {
            syntax(ctx, "lone leading surrogate in hex escape", pos_ - 1);
            return false;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        syntax(ctx, "invalid escape", pos_ - 1);
        return false;
    }
    run = pos_;
  }
}

bool TextSource::lex_number(ReadContext& ctx) {
  const std::size_t start = pos_;
  // Walked with a pointer of its own (pos_ follows at the end, or at a
  // failure): the notes files hold millions of numbers.
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  const char* p = base + pos_;
  const bool negative = *p == '-';
  if (negative) ++p;
  const auto digit_at = [end](const char* q) {
    return q < end && static_cast<unsigned>(*q - '0') < 10u;
  };
  const auto fail_at = [&](const char* q) {
    pos_ = static_cast<std::size_t>(q - base);
    syntax(ctx, q >= end ? "EOF while parsing a value" : "invalid number", pos_);
    return false;
  };
  // The digits as they pass, while they fit: most numbers are then read
  // without a second look at their text.
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = 0;  // digits after the point
  const auto take = [&] {
    if (digits < 19) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    ++digits;
    ++p;
  };
  if (!digit_at(p)) return fail_at(p);
  if (*p == '0') {
    take();
    if (digit_at(p)) return fail_at(p);
  } else {
    while (digit_at(p)) take();
  }
  bool is_float = false;
  bool has_exponent = false;
  if (p < end && *p == '.') {
    is_float = true;
    ++p;
    if (!digit_at(p)) return fail_at(p);
    const int before = digits;
    while (digit_at(p)) take();
    fraction = digits - before;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    is_float = true;
    has_exponent = true;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!digit_at(p)) return fail_at(p);
    while (digit_at(p)) ++p;
  }
  pos_ = static_cast<std::size_t>(p - base);
  if (!is_float && digits <= 19) {
    // At most 19 digits fit 64 bits.
    if (!negative) {
      u64_ = mantissa;
      kind_ = Kind::unsigned_integer;
      return true;
    }
    constexpr std::uint64_t lowest_magnitude = std::uint64_t{1} << 63;
    if (mantissa <= lowest_magnitude) {
      // "-0" is the integer zero.
      i64_ = mantissa == lowest_magnitude ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(mantissa);
      kind_ = i64_ < 0 ? Kind::negative_integer : Kind::unsigned_integer;
      u64_ = 0;
      return true;
    }
  }
  if (is_float && !has_exponent && digits <= 15 && fraction <= 22) {
    // Both operands are exact doubles (15 digits stay below 2^53, 10^22 is
    // the largest exact power), so the one rounding of the division gives
    // the nearest double to the decimal value: what from_chars gives.
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double magnitude = static_cast<double>(mantissa) / powers[fraction];
    f64_ = negative ? -magnitude : magnitude;
    kind_ = Kind::floating;
    return true;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (!is_float) {
    if (!negative) {
      auto r = std::from_chars(first, last, u64_);
      if (r.ec == std::errc{} && r.ptr == last) {
        kind_ = Kind::unsigned_integer;
        return true;
      }
    } else {
      auto r = std::from_chars(first, last, i64_);
      if (r.ec == std::errc{} && r.ptr == last) {
        // "-0" is the integer zero.
        kind_ = i64_ < 0 ? Kind::negative_integer : Kind::unsigned_integer;
        u64_ = 0;
        return true;
      }
    }
    // Integers beyond 64 bits are read as floats.
  }
  auto r = std::from_chars(first, last, f64_);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when out of range: tell overflow
    // (refused) from underflow (a zero) by the decimal exponent of the text.
    long exponent = 0;
    long int_digits = 0;
    bool leading = true;
    long lead_frac_zeros = 0;
    const char* p = first + (negative ? 1 : 0);
    for (; p < last && *p >= '0' && *p <= '9'; ++p) {
      if (leading && *p == '0') continue;
      leading = false;
      ++int_digits;
    }
    if (p < last && *p == '.') {
      for (++p; p < last && *p >= '0' && *p <= '9'; ++p)
        if (leading && *p == '0')
          ++lead_frac_zeros;
        else
          leading = false;
    }
    if (p < last && (*p == 'e' || *p == 'E')) {
      ++p;
      const bool neg_exp = p < last && *p == '-';
      if (p < last && (*p == '+' || *p == '-')) ++p;
      for (; p < last; ++p) {
        if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      }
      if (neg_exp) exponent = -exponent;
    }
    const long magnitude = int_digits > 0 ? int_digits + exponent : exponent - lead_frac_zeros;
    if (magnitude > 0) {
      syntax(ctx, "number out of range", start);
      return false;
    }
    f64_ = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc{} || r.ptr != last) {
    syntax(ctx, "invalid number", start);
    return false;
  }
  if (!std::isfinite(f64_)) {
    syntax(ctx, "number out of range", start);
    return false;
  }
  kind_ = Kind::floating;
  return true;
}

Kind TextSource::kind(ReadContext& ctx) {
  if (have_kind_) return kind_;
  skip_ws();
  value_start_ = pos_;
  have_kind_ = true;
  if (pos_ >= text_.size()) {
    syntax(ctx, "EOF while parsing a value", pos_);
    return kind_ = Kind::invalid;
  }
  const char c = text_[pos_];
  switch (c) {
    case 'n':
      if (!lex_literal(ctx, "null")) return kind_ = Kind::invalid;
      return kind_ = Kind::null;
    case 't':
      if (!lex_literal(ctx, "true")) return kind_ = Kind::invalid;
      bool_ = true;
      return kind_ = Kind::boolean;
    case 'f':
      if (!lex_literal(ctx, "false")) return kind_ = Kind::invalid;
      bool_ = false;
      return kind_ = Kind::boolean;
    case '"':
      if (!lex_string(ctx, str_)) return kind_ = Kind::invalid;
      return kind_ = Kind::string;
    case '[':
    case '{':
      if (!nesting_allows(items_.size())) {
        syntax(ctx, "recursion limit exceeded", pos_);
        return kind_ = Kind::invalid;
      }
      return kind_ = c == '[' ? Kind::array : Kind::object;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        if (!lex_number(ctx)) return kind_ = Kind::invalid;
        return kind_;
      }
      syntax(ctx, "expected value", pos_);
      return kind_ = Kind::invalid;
  }
}

std::string TextSource::found() const {
  switch (kind_) {
    case Kind::null:
      return "unit value";
    case Kind::boolean:
      return bool_ ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(u64_) + "`";
    case Kind::negative_integer:
      return "integer `" + std::to_string(i64_) + "`";
    case Kind::floating:
      return found_double(f64_);
    case Kind::string:
      return found_string(str_);
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
    case Kind::invalid:
      return "invalid";
  }
  return "invalid";
}

bool TextSource::enter_object(ReadContext& ctx) {
  if (kind(ctx) != Kind::object) return false;
  ++pos_;
  items_.push_back(0);
  have_kind_ = false;
  return true;
}

bool TextSource::enter_array(ReadContext& ctx) {
  if (kind(ctx) != Kind::array) return false;
  ++pos_;
  items_.push_back(0);
  have_kind_ = false;
  return true;
}

Step TextSource::next_member(ReadContext& ctx, const Brackets& b) {
  // Whatever value the caller left unread must be passed first.
  if (have_kind_ && (kind_ == Kind::array || kind_ == Kind::object)) {
    if (!skip(ctx)) return Step::error;
  }
  have_kind_ = false;
  skip_ws();
  if (pos_ >= text_.size()) {
    syntax(ctx, b.eof, pos_);
    return Step::error;
  }
  if (text_[pos_] == b.close) {
    ++pos_;
    items_.pop_back();
    return Step::end;
  }
  if (items_.back() != 0) {
    if (text_[pos_] != ',') {
      syntax(ctx, b.no_comma, pos_);
      return Step::error;
    }
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) {
      // A list's element reports the end of the text itself, as any value
      // does.
      if (b.eof_after_comma) {
        syntax(ctx, b.eof, pos_);
        return Step::error;
      }
    } else if (text_[pos_] == b.close) {
      syntax(ctx, "trailing comma", pos_);
      return Step::error;
    }
  }
  if (b.close == ']' && items_.back() >= options_.max_list_items) {
    const Position p = position_of(pos_);
    ctx.fail(JsonErrorKind::invalid_length,
             "invalid length, expected a sequence of at most " +
                 std::to_string(options_.max_list_items) + " items",
             p.line, p.column);
    return Step::error;
  }
  ++items_.back();
  return Step::item;
}

Step TextSource::next_key(ReadContext& ctx, std::string_view& key) {
  static constexpr Brackets object{'}', "EOF while parsing an object", "expected `,` or `}`", true};
  if (const Step s = next_member(ctx, object); s != Step::item) return s;
  if (text_[pos_] != '"') {
    syntax(ctx, "key must be a string", pos_);
    return Step::error;
  }
  // A key of printable ASCII without escapes (every described key) is
  // taken where it stands in the text; any other is read as strings are.
  std::string_view taken;
  bool plain = false;
  for (std::size_t at = pos_ + 1; at < text_.size(); ++at) {
    const auto c = static_cast<unsigned char>(text_[at]);
    if (c == '"') {
      taken = text_.substr(pos_ + 1, at - pos_ - 1);
      pos_ = at + 1;
      plain = true;
      break;
    }
    if (c < 0x20 || c >= 0x80 || c == '\\') break;
  }
  if (!plain) {
    if (!lex_string(ctx, key_)) return Step::error;
    taken = key_;
  }
  skip_ws();
  if (pos_ >= text_.size()) {
    syntax(ctx, object.eof, pos_);
    return Step::error;
  }
  if (text_[pos_] != ':') {
    syntax(ctx, "expected `:`", pos_);
    return Step::error;
  }
  ++pos_;
  key = taken;
  return Step::item;
}

Step TextSource::next_element(ReadContext& ctx) {
  static constexpr Brackets list{']', "EOF while parsing a list", "expected `,` or `]`", false};
  return next_member(ctx, list);
}

bool TextSource::finish_array(ReadContext& ctx) {
  if (have_kind_ && (kind_ == Kind::array || kind_ == Kind::object)) {
    if (!skip(ctx)) return false;
  }
  have_kind_ = false;
  skip_ws();
  if (pos_ >= text_.size()) {
    syntax(ctx, "EOF while parsing a list", pos_);
    return false;
  }
  if (text_[pos_] != ']') {
    syntax(ctx, "trailing characters", pos_);
    return false;
  }
  ++pos_;
  items_.pop_back();
  return true;
}

bool TextSource::skip(ReadContext& ctx) {
  return walk_value(ctx, nullptr);
}

bool TextSource::take_value(ReadContext& ctx, Value& out) {
  return walk_value(ctx, &out);
}

bool TextSource::walk_value(ReadContext& ctx, Value* out) {
  took_values_ = true;
  // Iterative over an explicit stack, so hostile nesting cannot exhaust the
  // call stack (the depth limit applies as well). Walking over a value
  // (`out` null) reads the same tokens and builds nothing.
  struct Open {
    Value* value;  // null when walking over
    bool list;
  };
  std::vector<Open> stack;
  std::string_view last_key;  // the key of the member whose value comes next
  auto place = [&](Value v) -> Value* {
    if (stack.empty()) {
      *out = std::move(v);
      return out;
    }
    Value* parent = stack.back().value;
    if (stack.back().list) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    Value& slot = (*parent)[std::string(last_key)];
    slot = std::move(v);
    return &slot;
  };
  const bool build = out != nullptr;
  const std::size_t base_depth = items_.size();
  bool pending_value = true;  // a value is to be read at the current position
  while (true) {
    if (pending_value) {
      const Kind k = kind(ctx);
      switch (k) {
        case Kind::invalid:
          return false;
        case Kind::null:
          if (build) place(nullptr);
          break;
        case Kind::boolean:
          if (build) place(bool_);
          break;
        case Kind::unsigned_integer:
          if (build) place(u64_);
          break;
        case Kind::negative_integer:
          if (build) place(i64_);
          break;
        case Kind::floating:
          if (build) place(f64_);
          break;
        case Kind::string:
          if (build) place(std::move(str_));
          break;
        case Kind::array: {
          Value* v = build ? place(Value::array()) : nullptr;
          enter_array(ctx);
          stack.push_back({v, true});
          break;
        }
        case Kind::object: {
          Value* v = build ? place(Value::object()) : nullptr;
          enter_object(ctx);
          stack.push_back({v, false});
          break;
        }
      }
      have_kind_ = false;
    }
    if (stack.empty()) return true;
    Step s;
    if (stack.back().list) {
      s = next_element(ctx);
    } else {
      s = next_key(ctx, last_key);
    }
    if (s == Step::error) return false;
    if (s == Step::end) {
      stack.pop_back();
      pending_value = false;
      if (stack.empty() && items_.size() == base_depth) return true;
      continue;
    }
    pending_value = true;
  }
}

bool TextSource::finish(ReadContext& ctx) {
  if (have_kind_ && (kind_ == Kind::array || kind_ == Kind::object)) {
    if (!skip(ctx)) return false;
  }
  have_kind_ = false;
  skip_ws();
  if (pos_ < text_.size()) {
    syntax(ctx, "trailing characters", pos_);
    return false;
  }
  return true;
}

namespace {

bool white(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

}  // namespace

ListParts TextSource::list_parts() const {
  // Text after the bracket worth reading in parts, and the least text of one
  // part; the parts outnumber the threads so that a slow part does not hold
  // the others up.
  constexpr std::size_t least_text = std::size_t{1} << 20;
  constexpr std::size_t least_part = std::size_t{128} << 10;
  constexpr std::size_t parts_per_thread = 4;
  ListParts parts;
  if (options_.threads < 2 || !have_kind_ || kind_ != Kind::array) return parts;
  const std::size_t open = pos_;
  const std::size_t rest = text_.size() - open;
  if (rest < least_text) return parts;
  std::size_t first = open + 1;
  while (first < text_.size() && white(text_[first])) ++first;
  if (first >= text_.size() || text_[first] == ']') return parts;
  // Pretty text puts every element on a line of its own at the indentation
  // of the first: a comma, that line break and indentation, and the first
  // character of an element of the same kind tell where elements start.
  const std::string_view lead = text_.substr(open + 1, first - open - 1);
  if (lead.find('\n') == std::string_view::npos) return parts;
  std::string between;
  between.reserve(lead.size() + 2);
  between += ',';
  between += lead;
  between += text_[first];
  const std::size_t count =
      std::min(std::size_t{options_.threads} * parts_per_thread, rest / least_part);
  parts.starts.push_back(first);
  for (std::size_t k = 1; k < count; ++k) {
    const std::size_t from = std::max(open + rest / count * k, parts.starts.back() + 1);
    const std::size_t at = text_.find(between, from);
    if (at == std::string_view::npos) break;
    parts.starts.push_back(at + between.size() - 1);
  }
  if (parts.starts.size() < 2) parts.starts.clear();
  return parts;
}

TextSource TextSource::list_part(const ListParts& parts, std::size_t k) const {
  TextSource part(text_, TextOptions{.threads = 1, .max_list_items = options_.max_list_items});
  part.pos_ = parts.starts[k];
  part.items_ = items_;
  part.items_.push_back(1);  // inside the list, at an element begun
  return part;
}

void TextSource::end_list_parts(std::size_t end, bool took_values) {
  pos_ = end;
  have_kind_ = false;
  took_values_ = took_values_ || took_values;
}

void run_list_parts(std::size_t parts, unsigned threads, void (*part)(void*, std::size_t),
                    void* arg) {
  run_jobs(parts, threads, "nv-json-list", part, arg);
}

}  // namespace detail

std::expected<Value, JsonError> parse(std::string_view text) {
  detail::TextSource src(text);
  detail::ReadContext ctx;
  Value v;
  if (!src.take_value(ctx, v) || !src.finish(ctx)) return std::unexpected(std::move(ctx.error));
  return v;
}

}  // namespace nv::json
