#pragma once
// The write-and-read-back checks of the settings fuzz targets: a value that
// reads is written again and must read back the same, or the target aborts.

#include <concepts>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "model/json/json.hpp"

namespace nv::fuzz {

// Two values read back the same. Records whose parts have no equality of
// their own compare by the tree their writer makes, which holds every field
// the form carries.
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    auto x = json::write_value(a);
    auto y = json::write_value(b);
    return x && y && *x == *y;
  }
}

// Text readers work on the bytes themselves: one value, then only white
// space. A value read from text has only finite numbers, so writing it back
// as text must succeed.
template <class T>
void text_round_trip(std::string_view bytes) {
  auto v = json::read_text<T>(bytes);
  if (!v) return;
  auto text = json::write_text(*v);
  if (!text) std::abort();
  auto again = json::read_text<T>(*text);
  if (!again || !same(*again, *v)) std::abort();
}

// The same from a parsed tree, which stays as it is for the other readers.
template <class T>
void tree_round_trip(const json::Value& parsed) {
  auto v = json::read<T>(json::Value(parsed));
  if (!v) return;
  auto tree = json::write_value(*v);
  if (!tree) std::abort();
  auto again = json::read<T>(std::move(*tree));
  if (!again || !same(*again, *v)) std::abort();
}

}  // namespace nv::fuzz
