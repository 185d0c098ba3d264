#pragma once
// Trimming of Unicode white space (the White_Space property) from typed
// texts: select terms and folder paths. Bounds-checked: malformed UTF-8 is
// never trimmed and never read past the end.

#include <string_view>

namespace nv::commands_detail {

std::string_view trim_white_space(std::string_view text);

}  // namespace nv::commands_detail
