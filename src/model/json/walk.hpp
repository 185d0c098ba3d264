#pragma once
// A walk over every floating-point number of a described record, derived
// from its description, so that code which must visit each number (the
// detection store keeps non-finite numbers apart from the JSON text) cannot
// drift from the fields the record has.
//
// for_each_float(record, fn) calls fn(path, number) for each float or double
// member reachable through described records, optionals that hold a value,
// lists and fixed arrays, in declared order; `number` is a reference to the
// member, `path` a callable answering its path text ("events[3].strength")
// when asked. Enumerations, variants and types with a codec of their own are
// not entered. A const record is walked through const references (`number`
// is then const).
//
// Thread safety: touches only the record it is given.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "model/json/describe.hpp"
#include "model/json/extension.hpp"

namespace nv::json {

namespace walk_detail {

template <class T, class Fn>
void visit(T& v, PathTracker& path, Fn& fn);

template <class T, class Fn>
void visit_items(T& items, PathTracker& path, Fn& fn) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    path.push(i);
    visit(items[i], path, fn);
    path.pop();
  }
}

template <class T>
struct Shape {
  static constexpr int kind = 0;  // not entered
};
template <class T>
struct Shape<std::optional<T>> {
  static constexpr int kind = 1;
};
template <class T>
struct Shape<std::vector<T>> {
  static constexpr int kind = 2;
};
template <class T, std::size_t N>
struct Shape<std::array<T, N>> {
  static constexpr int kind = 2;
};

template <class T, class Fn>
void visit(T& v, PathTracker& path, Fn& fn) {
  using Bare = std::remove_const_t<T>;
  if constexpr (std::is_floating_point_v<Bare>) {
    fn([&path] { return format_path(path.path); }, v);
  } else if constexpr (Described<Bare>) {
    apply_fields(
        [&](const auto&... f) {
          ((path.push(f.key), visit(v.*(f.member), path, fn), path.pop()), ...);
        },
        record_desc<Bare>.fields);
  } else if constexpr (Shape<Bare>::kind == 1) {
    if (v) visit(*v, path, fn);
  } else if constexpr (Shape<Bare>::kind == 2) {
    visit_items(v, path, fn);
  }
}

}  // namespace walk_detail

template <class T, class Fn>
void for_each_float(T& record, Fn&& fn) {
  static_assert(Described<std::remove_const_t<T>>, "the walk starts at a described record");
  PathTracker path;
  walk_detail::visit(record, path, fn);
}

}  // namespace nv::json
