#pragma once
// Lists of names as every message of the system shows them, header-only so
// that the layers which keep names without the JSON engine (the music types)
// word their failures as the readers do.

#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace nv::json {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; callers handle the empty list.
template <class Names>
std::string name_list(const Names& names) {
  std::string s;
  const std::size_t n = std::size(names);
  if (n >= 3) s += "one of ";
  std::size_t i = 0;
  for (std::string_view name : names) {
    if (i > 0) s += n == 2 ? " or " : ", ";
    s += '`';
    s += name;
    s += '`';
    ++i;
  }
  return s;
}

// The readers' text for a name no enumeration value has: "unknown variant
// `v`, expected one of `a`, `b`, `c`" ("expected there are no variants" for
// an empty list).
inline std::string unknown_variant_text(std::string_view name,
                                        std::span<const std::string_view> names) {
  std::string m = "unknown variant `" + std::string(name) + "`, expected ";
  if (names.empty())
    m += "there are no variants";
  else
    m += name_list(names);
  return m;
}

}  // namespace nv::json
