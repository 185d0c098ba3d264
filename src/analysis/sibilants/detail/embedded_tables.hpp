#pragma once
// The bytes of the trained tables built into the program: an empty span for a
// table whose file was absent from the models folder at build time. Defined
// in the source models/CMakeLists.txt generates.

#include <span>
#include <string_view>

namespace nv::detail {

std::span<const unsigned char> embedded_tree_table(std::string_view name);

}  // namespace nv::detail
