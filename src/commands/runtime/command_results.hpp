#pragma once
// Result records that several command families answer: a single value under
// one key ({"playing": true}, {"undone": "note.move"}), and the list of notes a
// command changed. Each is described once, so the reply and the published
// result schema come from the same description.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/json/json.hpp"

namespace nv {

// A result key given as a template argument: KeyedResult<"playing", bool>.
template <std::size_t N>
struct ResultKey {
  char text[N]{};
  constexpr ResultKey(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// One value under one key; the record is named after its key.
template <ResultKey Key, class T>
struct KeyedResult {
  T value{};
};

template <ResultKey Key, class T>
constexpr auto json_record(json::Tag<KeyedResult<Key, T>>) {
  using K = KeyedResult<Key, T>;
  return json::record<K>({.name = Key.view()},
                         json::field(Key.view(), &K::value, {.presence = json::required}));
}

// {"changed": [id, ...]}: the notes a command changed, in the order given.
using ChangedNotes = KeyedResult<"changed", std::vector<std::uint64_t>>;

}  // namespace nv
