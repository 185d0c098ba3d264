#pragma once
// The description of a record or an enumeration: the one place from which the
// JSON reader, both writers and the JSON Schema of a type are derived.
//
// A record is described by a constexpr function found by argument-dependent
// lookup, in the record's own namespace:
//
//   constexpr auto json_record(json::Tag<Fade>) {
//     return json::record<Fade>(
//         {.name = "Fade", .description = "A fade: ...", .definition = "Fade",
//          .identity = "norvane_vantone_model::note::Fade"},
//         json::field("length", &Fade::length, {.presence = json::required}),
//         json::field("curve", &Fade::curve, {.presence = json::required}));
//   }
//
// The order of the fields is the declared order: the writing order of the
// document writers and the element positions of the array form. An
// enumeration is described the same way by `json_enum(json::Tag<E>)` with
// `json::enumeration<E>(options, json::variant("name", E::value), ...)`.
//
// Optional hooks, also found by argument-dependent lookup:
//   T json_read_base(json::Tag<T>)  the value reading starts from when it
//                                   differs from T{} (an absent key then keeps
//                                   that value's member).
//   std::optional<std::string> json_check(json::Tag<T>, T&)
//                                   runs after a record was read whole, on
//                                   every reading path; it may normalise the
//                                   value, or refuse it with the answered text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace nv::json {

template <class T>
struct Tag {};

// What an absent key (object form) or a missing element (array form) means.
enum class Presence : std::uint8_t {
  defaulted,  // takes its default in both forms
  required,   // "missing field `x`" / "invalid length <pos>, expected struct R with <n> elements"
  required_in_array,  // takes its default when the key is absent, but the array form needs the
                      // element
};
inline constexpr Presence defaulted = Presence::defaulted;
inline constexpr Presence required = Presence::required;
inline constexpr Presence required_in_array = Presence::required_in_array;

// What a reader does with a number outside a field's minimum and maximum.
enum class OutOfRange : std::uint8_t {
  refuse,  // "invalid value: integer `0`, expected usize from 1 to 100"
  clamp,   // takes the nearest bound, silently (a fader, a stored value kept within its range)
  // Published in the schema as documentation only: readers take any value of
  // the field's kind, and any number of items, and the value is checked or
  // bounded where it is used (a handler's own refusal text, an analysis that
  // holds a count to what it can do).
  document,
};

enum class UnknownKeys : std::uint8_t {
  skip,    // dropped with their value, unread
  refuse,  // "unknown field `k`, expected ..."
};

struct FieldOptions {
  Presence presence = Presence::defaulted;
  // Further key names the field is found under when reading; messages and
  // writers always use the field's own key.
  std::array<std::string_view, 3> aliases{};
  // The field's own description in the published schema.
  std::string_view description{};
  // An unsigned 64-bit count named "usize" in messages and "uint" in schemas.
  bool usize = false;
  // The range of a number field (also of each number of an optional, a list
  // or a fixed array of numbers), inclusive unless said below: published in
  // the schema as "minimum"/"maximum" and enforced by every reader (unless
  // `out_of_range` says `document`), so handlers need not check it again.
  // Only number fields may carry a range.
  std::optional<double> minimum{};
  std::optional<double> maximum{};
  // Makes that bound exclusive: a value equal to it is refused too (a length
  // or a rate that must be above 0). Published as draft-07's
  // "exclusiveMinimum"/"exclusiveMaximum" numbers; a field with an exclusive
  // bound refuses, it never clamps.
  bool exclusive_minimum = false;
  bool exclusive_maximum = false;
  // What a reader does with a number outside the range.
  OutOfRange out_of_range = OutOfRange::refuse;
  // The least and the most items of a list field, published as draft-07's
  // "minItems"/"maxItems" and enforced by every reader ("invalid length 0,
  // expected a sequence of at least 1 item") unless `out_of_range` says
  // `document`.
  std::optional<std::size_t> min_items{};
  std::optional<std::size_t> max_items{};
};

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;
  std::string_view key;
  M T::*member;
  FieldOptions options{};
  // Writers leave the key out when this answers true for the member's value.
  bool (*omit_if)(const M&) = nullptr;

  // A copy that the writers leave out when `pred` holds for the value.
  constexpr Field omit_when(bool (*pred)(const M&)) const {
    Field f = *this;
    f.omit_if = pred;
    return f;
  }
};

// The predicates fields are most often left out by (`omit_when`): an empty
// optional, an empty text or list.
template <class T>
constexpr bool is_absent(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
constexpr bool is_empty(const T& v) {
  return v.empty();
}

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, FieldOptions options = {}) {
  return Field<T, M>{key, member, options, nullptr};
}

struct RecordOptions {
  // The type name the messages quote ("struct Fade", "struct Fade with 2 elements").
  std::string_view name;
  UnknownKeys unknown_keys = UnknownKeys::skip;
  // Null reads as an empty object (command arguments); otherwise null is
  // "invalid type: unit value, expected struct <name>".
  bool null_as_empty = false;
  std::string_view description{};
  // Set for the types that publish their schema once under "definitions";
  // every other type is written inline where it is used.
  std::string_view definition{};
  // Tells apart two types with the same definition name; never written.
  std::string_view identity{};
};

// A record's fields in declared order. A plain aggregate rather than a
// std::tuple: a tuple's constrained constructors cost the compiler work that
// grows with the square of the field count, for every record of every unit.
namespace detail {
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Seq, class... F>
struct FieldSlots;
template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {};
}  // namespace detail

template <class... F>
struct FieldList : detail::FieldSlots<std::index_sequence_for<F...>, F...> {
  static constexpr std::size_t size = sizeof...(F);
};

// The field at index I.
template <std::size_t I, class F>
constexpr const F& field_at(const detail::FieldSlot<I, F>& slot) {
  return slot.field;
}

// fn(field...) over every field in declared order.
template <class Fn, class... F>
constexpr decltype(auto) apply_fields(Fn&& fn, const FieldList<F...>& fields) {
  return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
    return fn(static_cast<const detail::FieldSlot<I, F>&>(fields).field...);
  }
  (std::index_sequence_for<F...>{});
}

template <class T, class Fields>
struct RecordDesc {
  RecordOptions options;
  Fields fields;
  static constexpr std::size_t size = Fields::size;
};

template <class T, class... F>
constexpr RecordDesc<T, FieldList<F...>> record(RecordOptions options, F... fields) {
  static_assert((std::is_same_v<typename F::record_type, T> && ...),
                "every field must belong to the described record");
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return RecordDesc<T, FieldList<F...>>{options,
                                          FieldList<F...>{{detail::FieldSlot<I, F>{fields}...}}};
  }
  (std::index_sequence_for<F...>{});
}

template <class E>
struct Variant {
  std::string_view name;
  E value;
  std::string_view description{};
};

template <class E>
constexpr Variant<E> variant(std::string_view name, E value, std::string_view description = {}) {
  return {name, value, description};
}

struct EnumOptions {
  std::string_view name;  // type name, for schemas and messages of records holding it
  std::string_view description{};
  std::string_view definition{};
  std::string_view identity{};
  // Variants with content only: the content is read from an object alone
  // ("invalid type: sequence, expected struct variant" for an array) unless
  // this admits the array form by position too, for a stored form that has it.
  bool content_array_form = false;
};

template <class E, std::size_t N>
struct EnumDesc {
  EnumOptions options;
  std::array<Variant<E>, N> variants;
  static constexpr std::size_t size = N;
};

template <class E, class... V>
constexpr EnumDesc<E, sizeof...(V)> enumeration(EnumOptions options, V... variants) {
  return {options, std::array<Variant<E>, sizeof...(V)>{variants...}};
}

// An enumeration whose values are 0, 1, 2, ... in the order of `names`, for
// types that already keep their stored spellings in a names array.
template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration_of(EnumOptions options,
                                        const std::array<std::string_view, N>& names) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return EnumDesc<E, N>{options, {Variant<E>{names[I], static_cast<E>(I), {}}...}};
  }
  (std::make_index_sequence<N>{});
}

// A variant spelled by a names array indexed by the enumeration's value, so
// that a type keeping its stored spellings in such an array spells them once
// even where some variants carry a description:
//   json::variant_of(key_mode_names, KeyMode::open, "An open scale ...")
template <class E, std::size_t N>
constexpr Variant<E> variant_of(const std::array<std::string_view, N>& names, E value,
                                std::string_view description = {}) {
  return {names[static_cast<std::size_t>(value)], value, description};
}

// The name of `value` in such a names array; empty for a value outside it.
template <class E, std::size_t N>
constexpr std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view{};
}

// The value a names array gives `name` (exact, case-sensitive), or none.
template <class E, std::size_t N>
constexpr std::optional<E> value_named(const std::array<std::string_view, N>& names,
                                       std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// An enumeration whose values carry fields: a std::variant of described
// records, one alternative per entry in order. An alternative without fields
// is written as its name; one with fields as {"name": {fields}}, its content
// read from an object by key or an array by position (with the alternative's
// own presence rules and after-read check).
struct Alternative {
  std::string_view name;       // the JSON name
  std::string_view type_name;  // as messages show it: "struct variant TimeGrid::Note"
  std::string_view description{};
};

template <class V, std::size_t N>
struct VariantDesc {
  EnumOptions options;
  std::array<Alternative, N> alternatives;
  static constexpr std::size_t size = N;
};

template <class V, class... A>
constexpr VariantDesc<V, sizeof...(A)> variants(EnumOptions options, A... alternatives) {
  return {options, std::array<Alternative, sizeof...(A)>{alternatives...}};
}

// --- compile-time checks of the descriptions --------------------------------

// Lower snake case: a lower-case letter, then lower-case letters, digits and
// single underscores, not ending with an underscore.
constexpr bool snake_case(std::string_view s) {
  if (s.empty() || s.front() < 'a' || s.front() > 'z' || s.back() == '_') return false;
  char prev = 0;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok || (c == '_' && prev == '_')) return false;
    prev = c;
  }
  return true;
}

template <class T>
concept Described = requires {
  json_record(Tag<T>{});
};
template <class T>
concept DescribedEnum = requires {
  json_enum(Tag<T>{});
};

template <class T>
concept DescribedVariant = requires {
  json_variants(Tag<T>{});
};

template <class T>
inline constexpr auto record_desc = json_record(Tag<T>{});
template <class E>
inline constexpr auto enum_desc = json_enum(Tag<E>{});

// Every key and alias of a record, in declared order (aliases after their key).
template <class Desc>
constexpr auto all_record_keys(const Desc& d) {
  struct Keys {
    std::array<std::string_view, Desc::size * 4> key{};
    std::array<std::size_t, Desc::size * 4> field{};
    std::size_t count = 0;
  } k;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const auto& f = field_at<I>(d.fields);
          k.key[k.count] = f.key;
          k.field[k.count++] = I;
          for (std::size_t a = 0; a < f.options.aliases.size(); ++a)
            if (!f.options.aliases[a].empty()) {
              k.key[k.count] = f.options.aliases[a];
              k.field[k.count++] = I;
            }
        }(),
        ...);
  }
  (std::make_index_sequence<Desc::size>{});
  return k;
}

template <class Desc>
consteval bool record_keys_valid(const Desc& d) {
  const auto k = all_record_keys(d);
  for (std::size_t i = 0; i < k.count; ++i) {
    if (!snake_case(k.key[i])) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (k.key[j] == k.key[i]) return false;
  }
  return !d.options.name.empty();
}

template <class Desc>
consteval bool enum_names_valid(const Desc& d) {
  for (std::size_t i = 0; i < Desc::size; ++i) {
    if (!snake_case(d.variants[i].name)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (d.variants[j].name == d.variants[i].name || d.variants[j].value == d.variants[i].value)
        return false;
  }
  return !d.options.name.empty();
}

template <class Desc>
consteval bool variant_names_valid(const Desc& d) {
  for (std::size_t i = 0; i < Desc::size; ++i) {
    if (!snake_case(d.alternatives[i].name) || d.alternatives[i].type_name.empty()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (d.alternatives[j].name == d.alternatives[i].name) return false;
  }
  return !d.options.name.empty();
}

// The value reading starts from: the record's own hook, or a new value.
template <class T>
T read_base() {
  if constexpr (requires { json_read_base(Tag<T>{}); })
    return json_read_base(Tag<T>{});
  else
    return T{};
}

}  // namespace nv::json
