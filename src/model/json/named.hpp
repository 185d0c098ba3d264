#pragma once
// A text field that names a value of a described enumeration, for the
// command arguments whose handler refuses any other name with a message of
// its own ("bad snap mode Key"): the reader takes any text, as it would a
// plain string, and looks the name up in the enumeration's description; the
// schema publishes the enumeration's names, so a client sees the allowed
// values before it calls. The names are spelled once, in the description.
//
//   enum class SmoothMode : std::uint8_t { bars, beats, between };
//   constexpr auto json_enum(json::Tag<SmoothMode>) { ... }
//   struct Smooth { json::Named<SmoothMode> mode; };
//   ...
//   if (!args.mode.value) return invalid("bad mode " + args.mode.text);
//   switch (*args.mode.value) { ... }
//
// Thread safety: plain values.

#include <optional>
#include <string>
#include <string_view>

#include "model/json/describe.hpp"
#include "model/json/detail/codec.hpp"

namespace nv::json {

// A new value holds the enumeration's first name, so that a record's
// default is one its schema takes.
template <class E>
struct Named {
  std::string text{enum_desc<E>.variants[0].name};  // as given
  // The enumeration's value of that name; none for any other text.
  std::optional<E> value = enum_desc<E>.variants[0].value;

  // The value `v` under its described name (a default, a reply).
  static Named of(E v) {
    for (const auto& var : enum_desc<E>.variants)
      if (var.value == v) return Named{std::string(var.name), v};
    return Named{};
  }
  friend bool operator==(const Named&, const Named&) = default;
};

template <DescribedEnum E>
struct Codec<Named<E>> {
  static constexpr bool nullable = false;
  template <class Src>
  static bool read(Src& src, Named<E>& out, detail::ReadContext& ctx, const FieldOptions& o) {
    if (!Codec<std::string>::read(src, out.text, ctx, o)) return false;
    out.value.reset();
    for (const auto& v : enum_desc<E>.variants)
      if (v.name == out.text) out.value = v.value;
    return true;
  }
  template <class W>
  static bool write(W& w, const Named<E>& v, detail::WriteContext& ctx) {
    return Codec<std::string>::write(w, v.text, ctx);
  }
  // The enumeration's own schema: the names it takes.
  static Value schema(SchemaRegistry& r, const FieldOptions& o) { return Codec<E>::schema(r, o); }
};

}  // namespace nv::json
