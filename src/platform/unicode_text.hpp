#pragma once
// UTF-8 checks and the trimming of Unicode white space from typed names,
// file lines and request lines. Readers accept what a text editor or a
// keyboard may put around a value (no-break spaces, ideographic spaces,
// carriage returns), not only ASCII blanks.

#include <string_view>

namespace nv {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Both ends stripped of every character with the Unicode White_Space
// property; the text is read as UTF-8 and a malformed byte ends the trim.
std::string_view trim_unicode_space(std::string_view text);

// The text up to its first Unicode white-space character (all of it when it
// holds none).
std::string_view first_unicode_token(std::string_view text);

}  // namespace nv
