#pragma once
// The JSON record engine: one description per record drives the reader, both
// writers and the JSON Schema, so a schema cannot drift from its reader.
//
// Design
// - A record describes itself once (describe.hpp): a constexpr list of its
//   fields in declared order (key, member pointer, presence in the object and
//   the array form, aliases, description, schema extras, a writer's omission
//   rule). A field's index in the list is its element position in the array
//   form. Keys are checked at compile time: unique, lower snake case.
// - Each description fills in a constexpr table of its fields (key, options,
//   an accessor to the member, the omission rule) and, per reading position
//   and writer it is used with, the member types' codecs called through a
//   `void*` (detail/codec.hpp). The walks over those tables, object by key,
//   array by position, and the object writer, are plain functions compiled
//   once (record_walk.cpp); so are the codecs of the engine's own member
//   types (numbers, bool, text, any JSON, their optionals and lists) and
//   the entry points below. A record's unit compiles its tables and a little
//   glue (the read base, json_check), not the walks.
// - One reader walks the table over a reading position. Two positions
//   exist: a value tree (nlohmann::json; keys visited in sorted order,
//   values moved out, no text positions) and JSON text (a pull tokenizer;
//   keys in text order, so a repeated key is "duplicate field `k`", and
//   every failure carries line and column). The same descriptions serve
//   both, and the few texts in which the two differ ("trailing characters"
//   for a too-long array read from text, the expectation of an enumeration
//   name) live in the positions.
// - One writer walk serves two sinks: JSON text in declared order (pretty with
//   two-space indentation, or compact; 32-bit floats as the shortest text that
//   reads back as the same 32-bit value, ".0" kept on whole numbers) and a
//   value tree (sorted keys, 32-bit floats widened exactly to 64 bits, as the
//   settings records are written).
// - One schema generator (draft-07) turns the description into a schema;
//   types whose description names a definition are stored once under
//   "definitions" of the root schema and referenced (schema.hpp).
// - Defaults: reading starts from a copy of the record's read base (T{}, or
//   the record's json_read_base hook). An absent key keeps the base's member;
//   a present nested record is read into its own fresh base. So reading a
//   settings overlay into a copy of the parent's defaults layers them for free.
// - Safety: parsing refuses nesting deeper than max_depth (128); readers refuse
//   numbers that do not fit their field or its minimum/maximum (or clamp them
//   onto the range, where the field says so), non-finite floats included (writers
//   would write them as null, which no reader takes back); writers refuse
//   text that is not UTF-8 and, when asked, non-finite floats.
//
// Example: a record with a required key, a defaulted key with a range that
// readers enforce (and the schema publishes), and a fader that clamps:
//
//   struct Level { std::uint64_t steps = 25; float mix = 0.0f; std::string name; };
//   constexpr auto json_record(json::Tag<Level>) {
//     return json::record<Level>(
//         {.name = "Level", .description = "How many steps, and the mix."},
//         json::field("name", &Level::name, {.presence = json::required}),
//         json::field("steps", &Level::steps,
//                     {.description = "Steps kept.", .usize = true, .minimum = 1, .maximum = 100}),
//         json::field("mix", &Level::mix,
//                     {.minimum = -1, .maximum = 1, .out_of_range = json::OutOfRange::clamp}));
//   }
//   auto level = json::read_text<Level>(R"({"name": "a", "steps": 0})");
//   // level.error().message: "invalid value: integer `0`, expected usize from 1 to 100"
//
// Designated initialisers follow the declared order of FieldOptions:
// presence, aliases, description, usize, minimum, maximum, out_of_range.
//
// Adding a record's JSON form: write its json_record (or json_enum, or
// json_variants for an enumeration whose values carry fields, a std::variant
// of described records) description beside the type's other JSON code, and
// call read/read_text/write_text/write_value/root_schema on it. Hooks where a
// record differs: json_read_base (reader defaults that differ from a new
// value), a field's omit_when (writers leave a key out), json_check (a check
// or normalisation after the whole record was read). A type with a form of
// its own specialises nv::json::Codec<T> (see detail/codec.hpp).
//
// Reader error texts follow one vocabulary: "invalid type: <found>, expected
// <what>", "invalid value: ...", "invalid length <n>, expected <what>",
// "missing field `k`", "duplicate field `k`", "unknown field `k`, expected
// <names>", "unknown variant `v`, expected <names>"; <found> of null is
// "unit value", numbers show the shortest text that reads back with ".0" on
// whole floats.
// JsonError carries the message, the kind, the field path ("notes[3].gain")
// and, for text, the line and column.
//
// Thread safety: every function here is a pure function of its arguments.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/json/describe.hpp"
#include "model/json/detail/codec.hpp"
#include "model/json/detail/context.hpp"
#include "model/json/detail/text_source.hpp"
#include "model/json/detail/tree_source.hpp"
#include "model/json/detail/writers.hpp"
#include "model/json/error.hpp"
#include "model/json/schema.hpp"
#include "model/json/value.hpp"

namespace nv::json {

using detail::NonFinite;
using detail::TextOptions;
using detail::WriteOptions;

namespace detail {

// A whole value read from a position: a described record straight into the
// value given (its base), any other type through its codec.
template <class T, class Src>
bool read_whole(Src& src, void* out, ReadContext& ctx, const FieldOptions& o) {
  if constexpr (Described<T>)
    return read_checked_record(src, *static_cast<T*>(out), ctx);
  else
    return Codec<T>::read(src, *static_cast<T*>(out), ctx, o);
}

// The entry points' own work, compiled once (record_walk.cpp) over the
// erased read or write of the one type: the failure, if any.
std::optional<JsonError> read_tree_value(Value& v, void* out, ReadFn<TreeSource> read);
std::optional<JsonError> read_text_value(TextSource& src, void* out, ReadFn<TextSource> read);
std::optional<JsonError> finish_text(TextSource& src);
std::optional<JsonError> append_text_value(std::string& out, const void* v, WriteOptions options,
                                           WriteFn<TextWriter> write);
std::optional<JsonError> write_tree_value(Value& out, const void* v, NonFinite non_finite,
                                          bool keep_omitted, WriteFn<ValueWriter> write);
Value root_schema_with(Value (*body)(SchemaRegistry&), std::string_view title);

template <class T>
Value root_body(SchemaRegistry& r) {
  if constexpr (Described<T>)
    return record_schema<T>(r);
  else if constexpr (DescribedEnum<T>)
    return enum_schema<T>();
  else
    return Codec<T>::schema(r, FieldOptions{});
}

}  // namespace detail

// Reads `v` (handed over; strings and "any JSON" values are moved out) into a
// copy of `base`. On failure nothing partly read is returned.
template <class T>
std::expected<T, JsonError> read(Value&& v, T base) {
  if (auto e = detail::read_tree_value(v, &base, &detail::read_whole<T, detail::TreeSource>))
    return std::unexpected(std::move(*e));
  return base;
}

template <class T>
std::expected<T, JsonError> read(Value&& v) {
  return read<T>(std::move(v), read_base<T>());
}

// A reading position at the start of JSON text, for readers that work on the
// text itself (duplicate keys detected, line and column in every message).
class TextReader {
 public:
  explicit TextReader(std::string_view text, TextOptions options = {}) : src_(text, options) {}

  // Reads one value at the position into a copy of `base`.
  template <class T>
  std::expected<T, JsonError> read(T base) {
    if (auto e = detail::read_text_value(src_, &base, &detail::read_whole<T, detail::TextSource>))
      return std::unexpected(std::move(*e));
    return base;
  }
  template <class T>
  std::expected<T, JsonError> read() {
    return read<T>(read_base<T>());
  }

  // Only white space may follow: otherwise "trailing characters at line L column C".
  std::expected<void, JsonError> finish() {
    if (auto e = detail::finish_text(src_)) return std::unexpected(std::move(*e));
    return {};
  }

  // Whether any value so far was passed over unread (a key no record has) or
  // taken whole (a field of any JSON).
  bool took_values() const { return src_.took_values(); }

 private:
  detail::TextSource src_;
};

// Reads a whole JSON text: one value, then only white space.
template <class T>
std::expected<T, JsonError> read_text(std::string_view text) {
  TextReader r(text);
  auto v = r.read<T>();
  if (!v) return v;
  if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
  return v;
}

// Appends `v` as JSON text, keys in declared order.
template <class T>
std::expected<void, JsonError> append_text(std::string& out, const T& v,
                                           WriteOptions options = {}) {
  if (auto e =
          detail::append_text_value(out, &v, options, &detail::write_erased<T, detail::TextWriter>))
    return std::unexpected(std::move(*e));
  return {};
}

template <class T>
std::expected<std::string, JsonError> write_text(const T& v, WriteOptions options = {}) {
  std::string out;
  if (auto r = append_text(out, v, options); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// `v` as a value tree: sorted keys, 32-bit floats widened to 64 bits.
template <class T>
std::expected<Value, JsonError> write_value(const T& v, NonFinite non_finite = NonFinite::null) {
  Value out;
  if (auto e = detail::write_tree_value(out, &v, non_finite, false,
                                        &detail::write_erased<T, detail::ValueWriter>))
    return std::unexpected(std::move(*e));
  return out;
}

// Writes `v` as a value tree under `key` of the object `parent` (the named
// writers of settings sections insert their one key this way).
template <class T>
std::expected<void, JsonError> write_value_into(Value& parent, const char* key, const T& v,
                                                NonFinite non_finite = NonFinite::null) {
  auto w = write_value(v, non_finite);
  if (!w) return std::unexpected(std::move(w.error()));
  parent[key] = std::move(*w);
  return {};
}

// The schema of T inside a root schema whose definitions `r` collects: a
// reference for the types that publish a definition, the schema itself for
// the others.
template <class T>
Value schema_of(SchemaRegistry& r, FieldOptions options = {}) {
  return Codec<T>::schema(r, options);
}

// A root schema of T: "$schema" (draft-07), "title", T's own schema, and the
// "definitions" of the published types it uses.
template <class T>
Value root_schema() {
  std::string_view title;
  if constexpr (Described<T>) title = detail::RecordInfo<T>::d.options.name;
  if constexpr (DescribedEnum<T>) title = detail::EnumInfo<T>::d.options.name;
  return detail::root_schema_with(&detail::root_body<T>, title);
}

}  // namespace nv::json
