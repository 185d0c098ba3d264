#pragma once
// Trimming of Unicode white space from typed names and file lines. The
// readers of key names and of Scala texts accept what a text editor or a
// keyboard may put around a value (no-break spaces, ideographic spaces,
// carriage returns), not only ASCII blanks.

#include <string_view>

namespace nv::detail {

// Both ends stripped of every character with the Unicode White_Space
// property; the text is read as UTF-8 and a malformed byte ends the trim.
std::string_view trim_unicode_space(std::string_view text);

// The text up to its first Unicode white-space character (all of it when it
// holds none).
std::string_view first_unicode_token(std::string_view text);

}  // namespace nv::detail
