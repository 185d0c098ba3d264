#include "platform/unicode_text.hpp"

#include <cstddef>
#include <cstdint>

namespace nv {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence of `length` bytes at `p`; 0xFFFFFFFF when it is
// not a well-formed sequence of that length.
char32_t decode(const unsigned char* p, std::size_t length) {
  constexpr char32_t bad = 0xFFFFFFFF;
  char32_t c = 0;
  switch (length) {
    case 1:
      return p[0] < 0x80 ? p[0] : bad;
    case 2:
      c = p[0] & 0x1F;
      break;
    case 3:
      c = p[0] & 0x0F;
      break;
    default:
      return bad;  // no white space lies beyond three bytes
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return bad;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // An overlong form (a blank spelled in two bytes) is malformed, not a blank.
  if ((length == 2 && c < 0x80) || (length == 3 && c < 0x800)) return bad;
  return c;
}

std::size_t lead_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80;   // bounds of the second byte, which rule out
    unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < low || b1 > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  auto bytes = [&](std::size_t i) {
    return reinterpret_cast<const unsigned char*>(text.data()) + i;
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = lead_length(*bytes(begin));
    if (n == 0 || begin + n > text.size() || !is_white_space(decode(bytes(begin), n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 3 && (*bytes(start) & 0xC0) == 0x80) --start;
    const std::size_t n = end - start;
    if (lead_length(*bytes(start)) != n || !is_white_space(decode(bytes(start), n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_unicode_token(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    const std::size_t n = lead_length(*p);
    if (n == 0 || i + n > text.size()) {
      ++i;  // a malformed byte is part of the token
      continue;
    }
    if (is_white_space(decode(p, n))) break;
    i += n;
  }
  return text.substr(0, i);
}

}  // namespace nv
