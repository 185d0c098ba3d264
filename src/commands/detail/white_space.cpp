/*
 * Trims white space from both ends of a UTF-8 text and returns a view into the caller's bytes, so
 * the result lives no longer than they do. The front is walked forwards with decode; the back is
 * walked by finding where the last sequence starts and decoding it again. Either walk stops at the
 * first character that is not white space or does not decode.
 */
#include "commands/detail/white_space.hpp"

#include <cstddef>
#include <utility>

namespace nv::commands_detail {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point at `pos` and its length, or length 0 when the bytes there are
// not a well-formed sequence.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t pos) {
  // Read as unsigned, since a signed char would turn bytes from 0x80 up into negative numbers.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char lead = b(0);
  std::size_t n;
  char32_t c;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    c = lead & 0x07;
  } else {
    return {0, 0};
  }
  if (pos + n > s.size()) return {0, 0};
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: C2 A0 starts as 0x02 and becomes 0xA0, the no-break
    // space.
    c = (c << 6) | (b(i) & 0x3F);
  }
  return {c, n};
}

// Length of the sequence ending at `end` (exclusive), or 0.
std::size_t sequence_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  const auto [c, n] = decode(s, start);
  // The decoded length must reach `end` exactly; a stray continuation byte after a complete
  // character fails this and stops the trimming.
  return start + n == end ? n : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, n] = decode(text, begin);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = sequence_before(text, end);
    if (n == 0) break;
    if (!is_white_space(decode(text, end - n).first)) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace nv::commands_detail
