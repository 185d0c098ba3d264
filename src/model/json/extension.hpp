#pragma once
// The extension point of the record engine: a type whose JSON form is not a
// described record, enumeration or variant (a list of numbers with null for
// "no value", a path, ...) specialises nv::json::Codec<T> with four members:
//
//   static constexpr bool nullable;   // null is a value of the type
//   template <class Src>
//   static bool read(Src& src, T& out, ReadContext& ctx, const FieldOptions& o);
//   template <class W>
//   static bool write(W& w, const T& v, WriteContext& ctx);
//   static Value schema(SchemaRegistry& r, const FieldOptions& o);
//
// `read` and `write` answer false after reporting the failure (the first
// failure is the result; nothing partly read is kept by the caller).
//
// A reading position `Src` (JSON text or a value tree) answers:
//   Kind kind(ctx)            the next value's kind; Kind::invalid after a
//                             syntax error (already reported: just return false)
//   get_bool/get_u64/get_i64/get_f64/take_string()   the scalar just seen
//   std::string found()       the value as messages quote it ("integer `-1`")
//   fail(ctx, kind, msg)      fails at the start of the current value
//   fail_here(ctx, kind, msg) fails at the current position
//   enter_array(ctx); Step next_element(ctx)        walk an array
//   enter_object(ctx); Step next_key(ctx, key)      walk an object
//   skip(ctx); take_value(ctx, Value&)              the current value, whole
// ctx.push(key or index) / ctx.pop() keep the path that failures name.
//
// A writer `W` (text or value tree) takes begin_object/end_object,
// begin_array/end_array, key(k), null(), boolean(b), u64/i64/f32/f64 (finite
// values only), string(s) and value(v) (both false for text that is not UTF-8).
//
// See model/document/note_json.hpp (the curve and drift lists) for a codec of
// this kind. Thread safety: contexts belong to one read or write.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json/error.hpp"

namespace nv::json {

template <class T>
struct Codec;

// What the next value of a reading position is.
enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,  // 0 or more
  negative_integer,
  floating,  // written with a fraction or an exponent
  string,
  array,
  object,
  invalid,  // a syntax error, already reported
};

// One step of an array or object walk: another element (or key), the end, or
// a failure already reported.
enum class Step : std::uint8_t { item, end, error };

struct PathSegment {
  std::string_view key;  // the field's key (static storage of the description)
  std::size_t index = 0;
  bool is_index = false;
};

// "notes[3].edits.gain_db"
std::string format_path(const std::vector<PathSegment>& path);

struct PathTracker {
  std::vector<PathSegment> path;
  void push(std::string_view key) { path.push_back({key, 0, false}); }
  void push(std::size_t index) { path.push_back({{}, index, true}); }
  void pop() { path.pop_back(); }
};

// The state of one read: the first failure and the path it happened at.
struct ReadContext : PathTracker {
  JsonError error;
  bool failed = false;

  void fail(JsonErrorKind kind, std::string message, std::uint32_t line = 0,
            std::uint32_t column = 0) {
    if (failed) return;  // the first failure is the result
    failed = true;
    error.kind = kind;
    error.message = std::move(message);
    error.path = format_path(path);
    error.line = line;
    error.column = column;
  }
};

// What a writer does with a float that is NaN or infinite.
enum class NonFinite : std::uint8_t {
  null,    // written as null (which the readers then refuse)
  refuse,  // the write fails, so nothing is stored that cannot be read back
};

struct WriteOptions {
  bool pretty = true;  // text writer: line breaks and indentation
  int indent = 2;      // spaces per level in the pretty layout
  NonFinite non_finite = NonFinite::null;
};

// The state of one write: its options, the first failure and its path.
struct WriteContext : PathTracker {
  WriteOptions options;
  JsonError error;
  bool failed = false;
  // The next record written keeps the keys its omission rules would leave
  // out (the engine sets it to write a record's schema defaults); records
  // nested in it write as usual.
  bool keep_omitted = false;

  void fail(std::string message) {
    if (failed) return;
    failed = true;
    error.kind = JsonErrorKind::refused;
    error.message = std::move(message);
    error.path = format_path(path);
  }
};

// The reader's failure texts, built out of line (messages.cpp) so that no
// reading template carries their string code:
// "invalid type: <found>, expected <what>", "invalid value: <found>, expected <what>".
[[gnu::cold]] std::string invalid_type_text(std::string_view found, std::string_view expected);
[[gnu::cold]] std::string invalid_value_text(std::string_view found, std::string_view expected);

// "invalid type: <found>, expected <what>" at the current value; answers false.
template <class Src>
bool invalid_type(Src& src, ReadContext& ctx, std::string_view expected) {
  src.fail(ctx, JsonErrorKind::invalid_type, invalid_type_text(src.found(), expected));
  return false;
}

// "invalid value: <found>, expected <what>" at the current value; answers false.
template <class Src>
bool invalid_value(Src& src, ReadContext& ctx, std::string_view expected) {
  src.fail(ctx, JsonErrorKind::invalid_value, invalid_value_text(src.found(), expected));
  return false;
}

}  // namespace nv::json
