#pragma once
// The generic reader, writers and schema generator, derived from the
// descriptions in describe.hpp. Every field type has a Codec:
//
//   template <class Src> static bool read(Src&, T&, ReadContext&, const FieldOptions&);
//   template <class W>   static bool write(W&, const T&, WriteContext&);
//   static Value schema(SchemaRegistry&, const FieldOptions&);
//   static constexpr bool nullable;   // null is a value of the type (optional)
//
// Src is a TreeSource or a TextSource, W a TextWriter or a ValueWriter. A type
// that needs a form of its own (a variant with content, a path) specialises
// nv::json::Codec<T> with the same four members.

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/json/describe.hpp"
#include "model/json/detail/context.hpp"
#include "model/json/detail/list_in_parts.hpp"
#include "model/json/detail/schema_table.hpp"
#include "model/json/detail/source.hpp"
#include "model/json/detail/writers.hpp"
#include "model/json/schema.hpp"
#include "model/json/value.hpp"

namespace nv::json {

template <class T>
struct Codec;

namespace detail {

using nv::json::invalid_type;
using nv::json::invalid_value;

// The record and enumeration readers' failure texts (messages.cpp).
[[gnu::cold]] std::string invalid_length(std::size_t n, std::string_view expected);
[[gnu::cold]] std::string missing_field_text(std::string_view key);
[[gnu::cold]] std::string duplicate_field_text(std::string_view key);
// "unknown field `k`, expected <keys>" ("there are no fields" without keys).
[[gnu::cold]] std::string unknown_field_text(std::string_view key,
                                             std::span<const std::string_view> keys);
using nv::json::unknown_variant_text;
[[gnu::cold]] std::string struct_text(std::string_view name);  // "struct R"
// "struct R with N elements"
[[gnu::cold]] std::string struct_with_elements_text(std::string_view name, std::size_t n);
inline constexpr std::string_view single_key_text =
    "invalid value: map, expected map with a single key";

template <class T>
bool write_non_finite(auto& w, WriteContext& ctx) {
  if (ctx.options.non_finite == NonFinite::refuse) {
    ctx.fail("cannot write a non-finite number");
    return false;
  }
  w.null();
  return true;
}

// The schemas of the engine's own field types, built out of line
// (schema_table.cpp) so that no record's unit compiles their value trees.
// {"type": <type>}
Value type_schema(std::string_view type);
// An integer of the given schema format, bounded by its type's lowest and
// highest values and, where tighter, by the field's range.
Value unsigned_schema(std::string_view format, std::uint64_t highest, const FieldOptions& o);
Value signed_schema(std::string_view format, std::int64_t lowest, std::int64_t highest,
                    const FieldOptions& o);
// A 32-bit float (bounded by what it can hold) or a 64-bit one.
Value float_schema(bool f32, const FieldOptions& o);
// A list of `items`, with the field's item counts.
Value list_schema(Value items, const FieldOptions& o);
// A fixed array or a tuple of `n` elements: `items` is the one element schema
// or the array of the elements' schemas.
Value fixed_array_schema(Value items, std::size_t n);
// The schema of `inner` that also takes null.
Value nullable_schema(Value inner);

// --- ranges of number fields (field_range.cpp) ---

enum class RangeVerdict : std::uint8_t { inside, clamped, outside };

// Where `v` stands against the field's minimum and maximum; a field that
// clamps gets `v` moved onto the nearest bound (a whole bound, rounded
// inward, for `whole` numbers) and answers `clamped`.
RangeVerdict hold_in_range(double& v, const FieldOptions& o, bool whole);
// "invalid value: <found>, expected <word> from <lo> to <hi>" (or "of at
// least <lo>", "of at most <hi>", "above <lo>", "below <hi>", "above <lo>
// and at most <hi>", ...).
std::string out_of_range_message(std::string_view found, std::string_view word,
                                 const FieldOptions& o);
// Adds the field's "minimum"/"maximum" to a number's schema.
void publish_range(Value& schema, const FieldOptions& o);
// A list field's item counts: whether `n` items are allowed, the expectation
// of the message that refuses them ("a sequence of 576 items", "a sequence of
// at least 1 item") and the schema's "minItems"/"maxItems".
constexpr bool has_item_counts(const FieldOptions& o) {
  return o.min_items.has_value() || o.max_items.has_value();
}
constexpr bool item_count_allowed(std::size_t n, const FieldOptions& o) {
  if (o.out_of_range == OutOfRange::document) return true;
  return (!o.min_items || n >= *o.min_items) && (!o.max_items || n <= *o.max_items);
}
[[gnu::cold]] std::string item_count_expectation(const FieldOptions& o);
void publish_item_counts(Value& schema, const FieldOptions& o);
// The options an item of a list is read with: the list's own counts do not
// apply to the items of a nested list.
FieldOptions item_options(const FieldOptions& o);
// The same for a number whose schema already holds its type's bounds
// `lowest` and `highest`: a field's bound replaces the type's only where it is
// tighter.
void publish_range_within(Value& schema, const FieldOptions& o, double lowest, double highest);

constexpr bool has_range(const FieldOptions& o) {
  return o.minimum.has_value() || o.maximum.has_value();
}

// Checks a number just read against the field's range: false (with the
// failure reported) when it is refused; `v` clamped when the field clamps.
template <class N, class Src>
bool check_range(Src& src, ReadContext& ctx, N& v, std::string_view word, const FieldOptions& o) {
  if (!has_range(o)) return true;
  double d = static_cast<double>(v);
  switch (hold_in_range(d, o, std::is_integral_v<N>)) {
    case RangeVerdict::inside:
      return true;
    case RangeVerdict::clamped:
      v = static_cast<N>(d);
      return true;
    case RangeVerdict::outside:
      break;
  }
  src.fail(ctx, JsonErrorKind::invalid_value, out_of_range_message(src.found(), word, o));
  return false;
}

}  // namespace detail

// --- booleans and numbers -----------------------------------------------------

template <>
struct Codec<bool> {
  static constexpr bool nullable = false;
  template <class Src>
  static bool read(Src& src, bool& out, detail::ReadContext& ctx, const FieldOptions&) {
    const detail::Kind k = src.kind(ctx);
    if (k == detail::Kind::invalid) return false;
    if (k != detail::Kind::boolean) return detail::invalid_type(src, ctx, "a boolean");
    out = src.get_bool();
    return true;
  }
  template <class W>
  static bool write(W& w, const bool& v, detail::WriteContext&) {
    w.boolean(v);
    return true;
  }
  static Value schema(SchemaRegistry&, const FieldOptions&) {
    return detail::type_schema("boolean");
  }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) struct Codec<T> {
  static constexpr bool nullable = false;

  // The integer's name in messages ("u32", "i64", "usize") and its schema
  // format ("uint32", "int64", "uint"), by signedness and width.
  struct Names {
    std::string_view word, format;
  };
  static constexpr Names names(const FieldOptions& o) {
    if (o.usize) return {"usize", "uint"};
    constexpr std::array<Names, 4> u{
        {{"u8", "uint8"}, {"u16", "uint16"}, {"u32", "uint32"}, {"u64", "uint64"}}};
    constexpr std::array<Names, 4> i{
        {{"i8", "int8"}, {"i16", "int16"}, {"i32", "int32"}, {"i64", "int64"}}};
    constexpr std::size_t width = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    return std::is_unsigned_v<T> ? u[width] : i[width];
  }
  static constexpr std::string_view word(const FieldOptions& o) { return names(o).word; }
  static constexpr std::string_view format(const FieldOptions& o) { return names(o).format; }

  template <class Src>
  static bool read(Src& src, T& out, detail::ReadContext& ctx, const FieldOptions& o) {
    using L = std::numeric_limits<T>;
    const detail::Kind k = src.kind(ctx);
    auto out_of_range = [&] { return detail::invalid_value(src, ctx, word(o)); };
    switch (k) {
      case detail::Kind::invalid:
        return false;
      case detail::Kind::unsigned_integer: {
        const std::uint64_t u = src.get_u64();
        if (u > static_cast<std::uint64_t>(L::max())) return out_of_range();
        T v = static_cast<T>(u);
        if (!detail::check_range(src, ctx, v, word(o), o)) return false;
        out = v;
        return true;
      }
      case detail::Kind::negative_integer: {
        const std::int64_t i = src.get_i64();
        if constexpr (std::is_unsigned_v<T>) {
          return out_of_range();
        } else {
          if (i < static_cast<std::int64_t>(L::min())) return out_of_range();
          T v = static_cast<T>(i);
          if (!detail::check_range(src, ctx, v, word(o), o)) return false;
          out = v;
          return true;
        }
      }
      default:
        return detail::invalid_type(src, ctx, word(o));
    }
  }
  template <class W>
  static bool write(W& w, const T& v, detail::WriteContext&) {
    if constexpr (std::is_unsigned_v<T>)
      w.u64(static_cast<std::uint64_t>(v));
    else
      w.i64(static_cast<std::int64_t>(v));
    return true;
  }
  static Value schema(SchemaRegistry&, const FieldOptions& o) {
    // The width is enforced by the bounds, not only named by the format: a
    // draft-07 judge does not check formats.
    using L = std::numeric_limits<T>;
    if constexpr (std::is_unsigned_v<T>)
      return detail::unsigned_schema(format(o), static_cast<std::uint64_t>(L::max()), o);
    else
      return detail::signed_schema(format(o), static_cast<std::int64_t>(L::min()),
                                   static_cast<std::int64_t>(L::max()), o);
  }
};

template <class F>
requires std::floating_point<F>
struct Codec<F> {
  static constexpr bool nullable = false;
  static constexpr std::string_view word = sizeof(F) == 4 ? "f32" : "f64";

  template <class Src>
  static bool read(Src& src, F& out, detail::ReadContext& ctx, const FieldOptions& o) {
    const detail::Kind k = src.kind(ctx);
    F v;
    switch (k) {
      case detail::Kind::invalid:
        return false;
      case detail::Kind::unsigned_integer:
        v = static_cast<F>(src.get_u64());
        break;
      case detail::Kind::negative_integer:
        v = static_cast<F>(src.get_i64());
        break;
      case detail::Kind::floating:
        v = static_cast<F>(src.get_f64());
        break;
      default:
        return detail::invalid_type(src, ctx, word);
    }
    // A value that does not fit the type would be written back as null, which
    // no reader takes: refuse it where it enters.
    if (!std::isfinite(v)) return detail::invalid_value(src, ctx, word);
    if (!detail::check_range(src, ctx, v, word, o)) return false;
    out = v;
    return true;
  }
  template <class W>
  static bool write(W& w, const F& v, detail::WriteContext& ctx) {
    if (!std::isfinite(v)) return detail::write_non_finite<F>(w, ctx);
    if constexpr (sizeof(F) == 4)
      w.f32(v);
    else
      w.f64(static_cast<double>(v));
    return true;
  }
  static Value schema(SchemaRegistry&, const FieldOptions& o) {
    return detail::float_schema(sizeof(F) == 4, o);
  }
};

// --- text and any JSON --------------------------------------------------------

template <>
struct Codec<std::string> {
  static constexpr bool nullable = false;
  template <class Src>
  static bool read(Src& src, std::string& out, detail::ReadContext& ctx, const FieldOptions&) {
    const detail::Kind k = src.kind(ctx);
    if (k == detail::Kind::invalid) return false;
    if (k != detail::Kind::string) return detail::invalid_type(src, ctx, "a string");
    out = src.take_string();
    return true;
  }
  template <class W>
  static bool write(W& w, const std::string& v, detail::WriteContext& ctx) {
    if (w.string(v)) return true;
    ctx.fail("string is not valid UTF-8");
    return false;
  }
  static Value schema(SchemaRegistry&, const FieldOptions&) {
    return detail::type_schema("string");
  }
};

// Any JSON value, taken over unchanged.
template <>
struct Codec<Value> {
  static constexpr bool nullable = true;
  template <class Src>
  static bool read(Src& src, Value& out, detail::ReadContext& ctx, const FieldOptions&) {
    return src.take_value(ctx, out);
  }
  template <class W>
  static bool write(W& w, const Value& v, detail::WriteContext& ctx) {
    if (w.value(v)) return true;
    ctx.fail("string is not valid UTF-8");
    return false;
  }
  static Value schema(SchemaRegistry&, const FieldOptions&) { return Value::object(); }
};

// --- containers ---------------------------------------------------------------

namespace detail {

template <class T>
T fresh() {
  return read_base<T>();
}

// Reads exactly N elements in order by `each(i)`; fewer is "invalid length k,
// expected <what>", more is the source's too-long error.
template <class Src, class Each>
bool read_fixed(Src& src, ReadContext& ctx, std::size_t n, std::string_view what, Each each) {
  const Kind k = src.kind(ctx);
  if (k == Kind::invalid) return false;
  if (k != Kind::array) return invalid_type(src, ctx, what);
  src.enter_array(ctx);
  for (std::size_t i = 0; i < n; ++i) {
    const Step s = src.next_element(ctx);
    if (s == Step::error) return false;
    if (s == Step::end) {
      src.fail_here(ctx, JsonErrorKind::invalid_length, invalid_length(i, what));
      return false;
    }
    ctx.push(i);
    if (!each(i)) return false;
    ctx.pop();
  }
  return src.finish_array(ctx);
}

// A list's or a fixed array's items, each under its index.
// (a std::vector<bool> included, hence any indexable list).
template <class T, class W, class Items>
bool write_items(W& w, const Items& items, WriteContext& ctx) {
  w.begin_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    ctx.push(i);
    if (!Codec<T>::write(w, items[i], ctx)) return false;
    ctx.pop();
  }
  w.end_array();
  return true;
}

}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
  static constexpr bool nullable = false;
  template <class Src>
  static bool read(Src& src, std::vector<T>& out, detail::ReadContext& ctx, const FieldOptions& o) {
    const detail::Kind k = src.kind(ctx);
    if (k == detail::Kind::invalid) return false;
    if (k != detail::Kind::array) return detail::invalid_type(src, ctx, "a sequence");
    if (detail::has_item_counts(o)) return read_counted(src, out, ctx, o);
    return read_items(src, out, ctx, o);
  }
  template <class Src>
  static bool read_items(Src& src, std::vector<T>& out, detail::ReadContext& ctx,
                         const FieldOptions& o) {
    if constexpr (std::is_same_v<Src, detail::TextSource> && read_in_parallel<T>) {
      if (detail::read_list_in_parallel(src, out, o)) return true;
    }
    src.enter_array(ctx);
    std::vector<T> items;
    for (std::size_t i = 0;; ++i) {
      const detail::Step s = src.next_element(ctx);
      if (s == detail::Step::error) return false;
      if (s == detail::Step::end) break;
      ctx.push(i);
      T item = detail::fresh<T>();
      if (!Codec<T>::read(src, item, ctx, o)) return false;
      items.push_back(std::move(item));
      ctx.pop();
    }
    out = std::move(items);
    return true;
  }
  // The whole list is read before its length is judged, so the message gives
  // the length found, at the list's end.
  template <class Src>
  [[gnu::noinline]] static bool read_counted(Src& src, std::vector<T>& out,
                                             detail::ReadContext& ctx, const FieldOptions& o) {
    std::vector<T> items;
    if (!read_items(src, items, ctx, detail::item_options(o))) return false;
    if (!detail::item_count_allowed(items.size(), o)) {
      src.fail_here(ctx, JsonErrorKind::invalid_length,
                    detail::invalid_length(items.size(), detail::item_count_expectation(o)));
      return false;
    }
    out = std::move(items);
    return true;
  }
  template <class W>
  static bool write(W& w, const std::vector<T>& v, detail::WriteContext& ctx) {
    return detail::write_items<T>(w, v, ctx);
  }
  static Value schema(SchemaRegistry& r, const FieldOptions& o) {
    return detail::list_schema(Codec<T>::schema(r, detail::item_options(o)), o);
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static constexpr bool nullable = false;
  static std::string what() { return "an array of length " + std::to_string(N); }
  template <class Src>
  static bool read(Src& src, std::array<T, N>& out, detail::ReadContext& ctx,
                   const FieldOptions& o) {
    std::array<T, N> tmp = out;
    if (!detail::read_fixed(src, ctx, N, what(),
                            [&](std::size_t i) { return Codec<T>::read(src, tmp[i], ctx, o); }))
      return false;
    out = std::move(tmp);
    return true;
  }
  template <class W>
  static bool write(W& w, const std::array<T, N>& v, detail::WriteContext& ctx) {
    return detail::write_items<T>(w, v, ctx);
  }
  static Value schema(SchemaRegistry& r, const FieldOptions& o) {
    return detail::fixed_array_schema(Codec<T>::schema(r, o), N);
  }
};

// Pairs and tuples: "a tuple of size N".
template <class... T>
struct TupleCodec {
  static constexpr bool nullable = false;
  static constexpr std::size_t N = sizeof...(T);
  static std::string what() { return "a tuple of size " + std::to_string(N); }

  template <class Src, class Tup>
  static bool read(Src& src, Tup& out, detail::ReadContext& ctx, const FieldOptions& o) {
    Tup tmp = out;
    auto each = [&](std::size_t i) {
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool ok = true;
        ((i == I ? (ok = Codec<std::tuple_element_t<I, Tup>>::read(src, std::get<I>(tmp), ctx, o))
                 : false),
         ...);
        return ok;
      }
      (std::make_index_sequence<N>{});
    };
    if (!detail::read_fixed(src, ctx, N, what(), each)) return false;
    out = std::move(tmp);
    return true;
  }
  template <class W, class Tup>
  static bool write(W& w, const Tup& v, detail::WriteContext& ctx) {
    w.begin_array();
    bool ok = std::apply(
        [&](const auto&... e) {
          std::size_t i = 0;
          return ([&] {
            ctx.push(i++);
            if (!Codec<std::remove_cvref_t<decltype(e)>>::write(w, e, ctx)) return false;
            ctx.pop();
            return true;
          }() && ...);
        },
        v);
    if (!ok) return false;
    w.end_array();
    return true;
  }
  static Value schema(SchemaRegistry& r, const FieldOptions& o) {
    Value items = Value::array();
    (items.push_back(Codec<T>::schema(r, o)), ...);
    return detail::fixed_array_schema(std::move(items), N);
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> : TupleCodec<A, B> {};
template <class... T>
struct Codec<std::tuple<T...>> : TupleCodec<T...> {};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool nullable = true;
  template <class Src>
  static bool read(Src& src, std::optional<T>& out, detail::ReadContext& ctx,
                   const FieldOptions& o) {
    const detail::Kind k = src.kind(ctx);
    if (k == detail::Kind::invalid) return false;
    if (k == detail::Kind::null) {
      out.reset();
      return true;
    }
    T v = detail::fresh<T>();
    if (!Codec<T>::read(src, v, ctx, o)) return false;
    out = std::move(v);
    return true;
  }
  template <class W>
  static bool write(W& w, const std::optional<T>& v, detail::WriteContext& ctx) {
    if (!v) {
      w.null();
      return true;
    }
    // An optional float with no finite value is stored as absent: null is
    // what an absent value reads back from, whatever the writer does with a
    // non-finite number elsewhere.
    if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(*v)) {
        w.null();
        return true;
      }
    }
    return Codec<T>::write(w, *v, ctx);
  }
  static Value schema(SchemaRegistry& r, const FieldOptions& o) {
    return detail::nullable_schema(Codec<T>::schema(r, o));
  }
};

// --- records ------------------------------------------------------------------

namespace detail {

class TextSource;
class TreeSource;

// A member read or written through its type's codec, the member's type
// erased: one function per member type and reading position (or writer),
// shared by every record that holds a member of that type.
template <class Src>
using ReadFn = bool (*)(Src&, void* member, ReadContext&, const FieldOptions&);
template <class W>
using WriteFn = bool (*)(W&, const void* member, WriteContext&);

template <class M, class Src>
bool read_erased(Src& src, void* member, ReadContext& ctx, const FieldOptions& o) {
  return Codec<M>::read(src, *static_cast<M*>(member), ctx, o);
}
template <class M, class W>
bool write_erased(W& w, const void* member, WriteContext& ctx) {
  return Codec<M>::write(w, *static_cast<const M*>(member), ctx);
}

// The engine's own member types: their erased functions are compiled once
// (record_walk.cpp) instead of in every unit that reads or writes a record.
#define NV_JSON_COMMON_MEMBER_TYPES(X) \
  X(bool)                              \
  X(std::int8_t)                       \
  X(std::int16_t)                      \
  X(std::int32_t)                      \
  X(std::int64_t)                      \
  X(std::uint8_t)                      \
  X(std::uint16_t)                     \
  X(std::uint32_t) X(std::uint64_t) X(float) X(double) X(std::string) X(::nv::json::Value)
#define NV_JSON_ERASED_OF(M, EXTERN)                                                         \
  EXTERN template bool read_erased<M, TextSource>(TextSource&, void*, ReadContext&,          \
                                                  const FieldOptions&);                      \
  EXTERN template bool read_erased<M, TreeSource>(TreeSource&, void*, ReadContext&,          \
                                                  const FieldOptions&);                      \
  EXTERN template bool write_erased<M, TextWriter>(TextWriter&, const void*, WriteContext&); \
  EXTERN template bool write_erased<M, ValueWriter>(ValueWriter&, const void*, WriteContext&);
#define NV_JSON_ERASED_FAMILY(M, EXTERN) \
  NV_JSON_ERASED_OF(M, EXTERN)           \
  NV_JSON_ERASED_OF(std::optional<M>, EXTERN) NV_JSON_ERASED_OF(std::vector<M>, EXTERN)
#define NV_JSON_ERASED_EXTERN(M) NV_JSON_ERASED_FAMILY(M, extern)
NV_JSON_COMMON_MEMBER_TYPES(NV_JSON_ERASED_EXTERN)
#undef NV_JSON_ERASED_EXTERN

// One field of a record as the walks see it.
struct FieldEntry {
  std::string_view key;
  const FieldOptions* options;
  void* (*member)(void* record);        // the member inside a record (the writers only read it)
  bool (*omitted)(const void* member);  // the writers' omission rule
};

// A record's fields in declared order and the names they are found under.
struct RecordTable {
  const RecordOptions* options;
  std::span<const FieldEntry> fields;
  std::span<const std::string_view> keys;  // the fields' own keys, as messages list them
  // Every key and alias, and the index of the field each names.
  std::span<const std::string_view> lookup_keys;
  std::span<const std::size_t> lookup_fields;
  bool any_required;  // some field is required in the object form
};

// The walks over a record's table (record_walk.cpp): an object by key, an
// array by position, null where the record takes it as empty; `read[i]`
// reads field i's member. `out` holds the values absent keys keep.
bool read_record_into(TextSource& src, void* out, ReadContext& ctx, const RecordTable& t,
                      const ReadFn<TextSource>* read);
bool read_record_into(TreeSource& src, void* out, ReadContext& ctx, const RecordTable& t,
                      const ReadFn<TreeSource>* read);
// An object of the record's keys in declared order, less those its
// omission rules leave out (unless the context keeps them).
bool write_record(TextWriter& w, const void* v, WriteContext& ctx, const RecordTable& t,
                  const WriteFn<TextWriter>* write);
bool write_record(ValueWriter& w, const void* v, WriteContext& ctx, const RecordTable& t,
                  const WriteFn<ValueWriter>* write);

}  // namespace detail

namespace detail {

template <class Desc>
constexpr auto field_keys(const Desc& d) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, Desc::size>{field_at<I>(d.fields).key...};
  }
  (std::make_index_sequence<Desc::size>{});
}

// The member types a range may be stated on: numbers, and optionals, lists
// and fixed arrays of them (the range holds for each number).
template <class M>
inline constexpr bool holds_numbers = std::is_arithmetic_v<M> && !std::same_as<M, bool>;
template <class M>
inline constexpr bool holds_numbers<std::optional<M>> = holds_numbers<M>;
template <class M>
inline constexpr bool holds_numbers<std::vector<M>> = holds_numbers<M>;
template <class M, std::size_t N>
inline constexpr bool holds_numbers<std::array<M, N>> = holds_numbers<M>;

template <class Desc>
consteval bool ranges_on_numbers(const Desc& d) {
  return apply_fields(
      [](const auto&... f) {
        return ((!has_range(f.options) ||
                 holds_numbers<typename std::remove_cvref_t<decltype(f)>::member_type>)&&...);
      },
      d.fields);
}

template <class Desc>
consteval bool exclusive_bounds_refuse(const Desc& d) {
  return apply_fields(
      [](const auto&... f) {
        return ((!(f.options.exclusive_minimum || f.options.exclusive_maximum) ||
                 f.options.out_of_range != OutOfRange::clamp) &&
                ...);
      },
      d.fields);
}

// The type of the member of the field at index I of T's description.
template <class T, std::size_t I>
using member_type_at =
    typename std::remove_cvref_t<decltype(field_at<I>(record_desc<T>.fields))>::member_type;

// The member of the field at index I of the record at `record`.
template <class T, std::size_t I>
void* member_at(void* record) {
  return &(static_cast<T*>(record)->*(field_at<I>(record_desc<T>.fields).member));
}

// The field's omission rule over its member at `member` (false for a field
// without one: whether a description's rule is set is not always known to
// the compiler, so every field has this check).
template <class T, std::size_t I>
bool omitted_at(const void* member) {
  constexpr auto omit_if = field_at<I>(record_desc<T>.fields).omit_if;
  return omit_if && omit_if(*static_cast<const member_type_at<T, I>*>(member));
}

template <class T>
struct RecordInfo {
  static constexpr const auto& d = record_desc<T>;
  static_assert(record_keys_valid(record_desc<T>),
                "record keys must be unique lower snake case, and the record named");
  static_assert(ranges_on_numbers(record_desc<T>),
                "a minimum or maximum is stated only on a field that holds numbers");
  static_assert(exclusive_bounds_refuse(record_desc<T>),
                "a value at an exclusive bound has no nearest value to clamp to: refuse it");
  static constexpr std::size_t N = std::remove_cvref_t<decltype(d)>::size;
  static constexpr auto lookup = all_record_keys(d);
  static constexpr auto keys = field_keys(d);
  static constexpr auto fields = [] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<FieldEntry, N>{FieldEntry{field_at<I>(d.fields).key,
                                                  &field_at<I>(d.fields).options, &member_at<T, I>,
                                                  &omitted_at<T, I>}...};
    }
    (std::make_index_sequence<N>{});
  }();
  static constexpr RecordTable table{&d.options,
                                     fields,
                                     keys,
                                     std::span(lookup.key.data(), lookup.count),
                                     std::span(lookup.field.data(), lookup.count),
                                     std::ranges::any_of(fields, [](const FieldEntry& f) {
                                       return f.options->presence == Presence::required;
                                     })};
};

// Each field's read of its member from `Src`, and write of it to `W`, in
// declared order: the per-record part of the walks, built for the paths a
// record is used on only.
template <class T, class Src>
struct RecordReaders {
  static constexpr auto fns = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ReadFn<Src>, sizeof...(I)>{&read_erased<member_type_at<T, I>, Src>...};
  }
  (std::make_index_sequence<RecordInfo<T>::N>{});
};
template <class T, class W>
struct RecordWriters {
  static constexpr auto fns = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<WriteFn<W>, sizeof...(I)>{&write_erased<member_type_at<T, I>, W>...};
  }
  (std::make_index_sequence<RecordInfo<T>::N>{});
};

// Reads a record into `out`, which holds the values absent keys keep.
template <class T, class Src>
bool read_record_into(Src& src, T& out, ReadContext& ctx) {
  return read_record_into(src, &out, ctx, RecordInfo<T>::table, RecordReaders<T, Src>::fns.data());
}
// --- records compiled apart ---
// A record whose header says, in namespace nv after its description,
//   NV_JSON_COMPILED_APART(R);
// is read and written through the functions below, which one translation
// unit defines with NV_JSON_COMPILE_APART(R) (model/json/compile_apart.hpp);
// every other unit only calls them, including the units that compile another
// record apart and see the definitions. A large record used in many units is
// so optimised once instead of in each.
template <class T>
concept CompiledApart = requires {
  requires json_compiled_apart(Tag<T>{});
};

template <class T>
struct ApartRecord {
  static bool read(TextSource& src, T& out, ReadContext& ctx);
  static bool read(TreeSource& src, T& out, ReadContext& ctx);
  static bool write(TextWriter& w, const T& v, WriteContext& ctx);
  static bool write(ValueWriter& w, const T& v, WriteContext& ctx);
};

}  // namespace detail
}  // namespace nv::json

// The declaration that a record is compiled apart, in its header, in
// namespace nv (the record's namespace must be nv for the instantiation
// declaration to stand there).
#define NV_JSON_COMPILED_APART(R)                          \
  constexpr bool json_compiled_apart(::nv::json::Tag<R>) { \
    return true;                                           \
  }                                                        \
  extern template struct ::nv::json::detail::ApartRecord<R>

namespace nv::json {
namespace detail {

// Reads a whole record into `out`, then runs the record's after-read check
// (json_check) when it has one, so that every reading path (top level, nested
// field, variant content, value tree or text) normalises or refuses alike.
template <class T, class Src>
bool read_checked_record_here(Src& src, T& out, ReadContext& ctx) {
  if (!read_record_into(src, out, ctx)) return false;
  if constexpr (requires { json_check(Tag<T>{}, out); }) {
    if (std::optional<std::string> refused = json_check(Tag<T>{}, out)) {
      src.fail_here(ctx, JsonErrorKind::refused, std::move(*refused));
      return false;
    }
  }
  return true;
}

template <class T, class Src>
bool read_checked_record(Src& src, T& out, ReadContext& ctx) {
  if constexpr (CompiledApart<T>)
    return ApartRecord<T>::read(src, out, ctx);
  else
    return read_checked_record_here(src, out, ctx);
}

// The read base written as a value tree with every key of its own level kept
// (record_walk.cpp; null when it cannot be written).
Value defaults_of(const void* base, WriteFn<ValueWriter> write);

// The read base written whole, every key of the record's own level kept:
// the defaults its schema publishes for absent keys.
template <class T>
Value record_defaults() {
  const T base = read_base<T>();
  return defaults_of(&base, &write_erased<T, ValueWriter>);
}

template <class T>
struct RecordSchemaInfo {
  using I = RecordInfo<T>;
  static constexpr auto entries = [] {
    return apply_fields(
        [](const auto&... f) {
          return std::array<FieldSchemaEntry, I::N>{FieldSchemaEntry{
              f.key, &f.options,
              &Codec<typename std::remove_cvref_t<decltype(f)>::member_type>::schema}...};
        },
        I::d.fields);
  }();
};

template <class T>
Value record_schema(SchemaRegistry& r) {
  using I = RecordInfo<T>;
  static constexpr const auto& entries = RecordSchemaInfo<T>::entries;
  return record_schema_of(r, RecordSchemaTable{&I::d.options, entries, &record_defaults<T>});
}

}  // namespace detail

template <Described T>
struct Codec<T> {
  static constexpr bool nullable = false;
  template <class Src>
  static bool read(Src& src, T& out, detail::ReadContext& ctx, const FieldOptions&) {
    T tmp = read_base<T>();
    if (!detail::read_checked_record(src, tmp, ctx)) return false;
    out = std::move(tmp);
    return true;
  }
  template <class W>
  static bool write(W& w, const T& v, detail::WriteContext& ctx) {
    if constexpr (detail::CompiledApart<T>)
      return detail::ApartRecord<T>::write(w, v, ctx);
    else
      return write_here(w, v, ctx);
  }
  template <class W>
  static bool write_here(W& w, const T& v, detail::WriteContext& ctx) {
    return detail::write_record(w, &v, ctx, detail::RecordInfo<T>::table,
                                detail::RecordWriters<T, W>::fns.data());
  }
  static Value schema(SchemaRegistry& r, const FieldOptions&) {
    constexpr const auto& o = detail::RecordInfo<T>::d.options;
    return detail::published_or_inline(r, o.definition, o.identity, &detail::record_schema<T>);
  }
};

// --- enumerations -------------------------------------------------------------

namespace detail {

template <class E>
struct EnumInfo {
  static constexpr const auto& d = enum_desc<E>;
  static_assert(enum_names_valid(enum_desc<E>),
                "variant names must be unique lower snake case, values distinct");
  static constexpr std::size_t N = std::remove_cvref_t<decltype(d)>::size;
  static constexpr auto names = [] {
    std::array<std::string_view, N> n{};
    for (std::size_t i = 0; i < N; ++i) n[i] = d.variants[i].name;
    return n;
  }();
};

template <class E>
Value enum_schema() {
  using I = EnumInfo<E>;
  static constexpr auto texts = [] {
    std::array<NamedEntry, I::N> t{};
    for (std::size_t i = 0; i < I::N; ++i)
      t[i] = {I::d.variants[i].name, I::d.variants[i].description};
    return t;
  }();
  return enum_schema_of(texts, I::d.options.description);
}

template <class E>
Value enum_body(SchemaRegistry&) {
  return enum_schema<E>();
}

}  // namespace detail

namespace detail {

// The object form of an enumeration value: {"name": content}, exactly one
// key. `content(name)` checks the name and reads the value after it
// (answering false after failing); more or fewer keys are
// "invalid value: map, expected map with a single key".
template <class Src, class Content>
bool read_single_key(Src& src, ReadContext& ctx, Content&& content) {
  const auto single_key = [&] {
    src.fail(ctx, JsonErrorKind::invalid_value, std::string(single_key_text));
    return false;
  };
  if (auto n = src.object_size(); n && *n != 1) return single_key();
  src.enter_object(ctx);
  std::string_view key;
  Step s = src.next_key(ctx, key);
  if (s == Step::error) return false;
  if (s == Step::end) return single_key();
  if (!content(std::string(key))) return false;
  s = src.next_key(ctx, key);
  if (s == Step::error) return false;
  if (s == Step::item) {
    src.fail_here(ctx, JsonErrorKind::invalid_value, std::string(single_key_text));
    return false;
  }
  return true;
}

}  // namespace detail

template <DescribedEnum E>
struct Codec<E> {
  static constexpr bool nullable = false;
  using I = detail::EnumInfo<E>;

  static bool by_name(std::string_view name, E& out) {
    for (const auto& v : I::d.variants)
      if (v.name == name) {
        out = v.value;
        return true;
      }
    return false;
  }
  template <class Src>
  static bool unknown(Src& src, detail::ReadContext& ctx, std::string_view name) {
    src.fail(ctx, JsonErrorKind::unknown_variant, detail::unknown_variant_text(name, I::names));
    return false;
  }

  template <class Src>
  static bool read(Src& src, E& out, detail::ReadContext& ctx, const FieldOptions&) {
    const detail::Kind k = src.kind(ctx);
    if (k == detail::Kind::invalid) return false;
    if (k == detail::Kind::string) {
      const std::string name = src.take_string();
      if (!by_name(name, out)) return unknown(src, ctx, name);
      return true;
    }
    if (k != detail::Kind::object) {
      src.enum_mismatch(ctx);
      return false;
    }
    E v{};
    const bool ok = detail::read_single_key(src, ctx, [&](const std::string& name) {
      if (!by_name(name, v)) return unknown(src, ctx, name);
      const detail::Kind ck = src.kind(ctx);
      if (ck == detail::Kind::invalid) return false;
      if (ck != detail::Kind::null) return detail::invalid_type(src, ctx, "unit");
      return true;
    });
    if (!ok) return false;
    out = v;
    return true;
  }
  template <class W>
  static bool write(W& w, const E& v, detail::WriteContext& ctx) {
    for (const auto& var : I::d.variants)
      if (var.value == v) return w.string(var.name);
    ctx.fail("value outside the enumeration " + std::string(I::d.options.name));
    return false;
  }
  static Value schema(SchemaRegistry& r, const FieldOptions&) {
    constexpr const auto& o = I::d.options;
    return detail::published_or_inline(r, o.definition, o.identity, &detail::enum_body<E>);
  }
};

// --- enumerations whose values carry fields -----------------------------------

template <class... A>
requires DescribedVariant<std::variant<A...>>
struct Codec<std::variant<A...>> {
  using V = std::variant<A...>;
  static constexpr bool nullable = false;
  static constexpr auto desc = json_variants(Tag<V>{});
  static_assert(decltype(desc)::size == sizeof...(A), "one entry per alternative");
  static_assert(variant_names_valid(json_variants(Tag<V>{})),
                "variant names must be unique lower snake case, each with a type name");
  static_assert((Described<A> && ...), "every alternative is a described record");
  static constexpr std::size_t N = sizeof...(A);
  static constexpr auto names = [] {
    std::array<std::string_view, N> n{};
    for (std::size_t i = 0; i < N; ++i) n[i] = desc.alternatives[i].name;
    return n;
  }();
  template <std::size_t I>
  static constexpr bool unit = detail::RecordInfo<std::variant_alternative_t<I, V>>::N == 0;

  static std::size_t index_of(std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == name) return i;
    return N;
  }
  template <class Src>
  static bool unknown(Src& src, detail::ReadContext& ctx, std::string_view name) {
    src.fail(ctx, JsonErrorKind::unknown_variant, detail::unknown_variant_text(name, names));
    return false;
  }
  template <class F>
  static bool at(std::size_t i, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = false;
      (void)((i == I ? (ok = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
      return ok;
    }
    (std::make_index_sequence<N>{});
  }

  template <class Src>
  static bool read(Src& src, V& out, detail::ReadContext& ctx, const FieldOptions&) {
    const detail::Kind k = src.kind(ctx);
    if (k == detail::Kind::invalid) return false;
    if (k == detail::Kind::string) {
      const std::string name = src.take_string();
      const std::size_t i = index_of(name);
      if (i == N) return unknown(src, ctx, name);
      return at(i, [&](auto c) {
        constexpr std::size_t I = decltype(c)::value;
        if constexpr (unit<I>) {
          out.template emplace<I>(read_base<std::variant_alternative_t<I, V>>());
          return true;
        } else {
          src.fail(ctx, JsonErrorKind::invalid_type,
                   "invalid type: unit variant, expected " +
                       Src::variant_content_expectation(desc.options.name,
                                                        desc.alternatives[I].type_name));
          return false;
        }
      });
    }
    if (k != detail::Kind::object) {
      src.enum_mismatch(ctx);
      return false;
    }
    V value;
    const bool ok = detail::read_single_key(src, ctx, [&](const std::string& name) {
      const std::size_t i = index_of(name);
      if (i == N) return unknown(src, ctx, name);
      return at(i, [&](auto c) {
        constexpr std::size_t I = decltype(c)::value;
        using Alt = std::variant_alternative_t<I, V>;
        Alt content = read_base<Alt>();
        const detail::Kind ck = src.kind(ctx);
        if (ck == detail::Kind::invalid) return false;
        if constexpr (unit<I>) {
          if (ck != detail::Kind::null) return detail::invalid_type(src, ctx, "unit");
        } else {
          // The content is a record read by key (and, where the variant
          // admits it, by position).
          if (ck != detail::Kind::object &&
              !(desc.options.content_array_form && ck == detail::Kind::array))
            return detail::invalid_type(src, ctx,
                                        Src::variant_content_expectation(
                                            desc.options.name, desc.alternatives[I].type_name));
          if (!detail::read_checked_record(src, content, ctx)) return false;
        }
        value.template emplace<I>(std::move(content));
        return true;
      });
    });
    if (!ok) return false;
    out = std::move(value);
    return true;
  }

  template <class W>
  static bool write(W& w, const V& v, detail::WriteContext& ctx) {
    return at(v.index(), [&](auto c) {
      constexpr std::size_t I = decltype(c)::value;
      using Alt = std::variant_alternative_t<I, V>;
      if constexpr (unit<I>) {
        return w.string(names[I]);
      } else {
        w.begin_object();
        w.key(names[I]);
        ctx.push(names[I]);
        if (!Codec<Alt>::write(w, std::get<I>(v), ctx)) return false;
        ctx.pop();
        w.end_object();
        return true;
      }
    });
  }

  static constexpr auto alternative_table = [] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<detail::AlternativeEntry, N>{detail::AlternativeEntry{
          desc.alternatives[I].name, desc.alternatives[I].description, unit<I>,
          unit<I> ? nullptr : &detail::record_schema<std::variant_alternative_t<I, V>>}...};
    }
    (std::make_index_sequence<N>{});
  }();
  static Value body(SchemaRegistry& r) {
    return detail::variant_schema_of(r, alternative_table, desc.options.description);
  }
  static Value schema(SchemaRegistry& r, const FieldOptions&) {
    constexpr const auto& o = desc.options;
    return detail::published_or_inline(r, o.definition, o.identity, &body);
  }
};

}  // namespace nv::json
