// The walks of every described record, over the table its description fills
// in (detail/codec.hpp): compiled here once for each reading position and
// writer (the common member types' codecs beside them, in member_codecs.cpp),
// so that a record's own code is only its table and glue.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json/detail/codec.hpp"
#include "model/json/detail/text_source.hpp"
#include "model/json/detail/tree_source.hpp"
#include "model/json/detail/writers.hpp"
#include "model/json/json.hpp"
#include "model/json/schema.hpp"

namespace nv::json::detail {

namespace {

// Which fields an object named: bits on the stack for every record of a
// usual size, on the heap beyond.
class SeenFields {
 public:
  explicit SeenFields(std::size_t n) {
    // Up to 256 fields fit the four local words. 257 fields need (257 + 63) / 64 = 5 words, all on
    // the heap.
    if (n > inline_bits) heap_.assign((n + 63) / 64, 0);
  }
  // Field 70 is bit 6 of word 1. Nothing checks i, so it must stay below the n given to the
  // constructor.
  bool test(std::size_t i) const { return (words()[i / 64] >> (i % 64)) & 1u; }
  // The 64-bit one is needed: shifting a plain int by up to 63 would be undefined.
  void set(std::size_t i) { words()[i / 64] |= std::uint64_t{1} << (i % 64); }

 private:
  static constexpr std::size_t inline_bits = 256;
  // An empty heap_ is the sign that the local words are in use, so no separate flag has to be kept
  // in step.
  std::uint64_t* words() { return heap_.empty() ? local_.data() : heap_.data(); }
  const std::uint64_t* words() const { return heap_.empty() ? local_.data() : heap_.data(); }
  std::array<std::uint64_t, inline_bits / 64> local_{};
  std::vector<std::uint64_t> heap_;
};

// Keys are a few characters: compared in place, not by a library call.
bool same_key(std::string_view a, std::string_view b) {
  // Only a's length is looked at, so the caller must have found both sizes equal; a shorter b
  // would be read past its end.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Returns the index of the field in t.fields, or t.fields.size() when no key matches. The place in
// lookup_keys is translated through lookup_fields, so the two lists must run in parallel.
std::size_t find_field(const RecordTable& t, std::string_view key) {
  // Most keys differ from a record's other keys in length or first letter.
  for (std::size_t i = 0; i < t.lookup_keys.size(); ++i) {
    const std::string_view k = t.lookup_keys[i];
    // The k.empty() test keeps front() off an empty view; the sizes are already equal there, so
    // key is empty too.
    if (k.size() == key.size() && (k.empty() || k.front() == key.front()) && same_key(k, key))
      return t.lookup_fields[i];
  }
  return t.fields.size();
}

// Keeps the member's key on the context while its value is read. A failed read returns with the
// key still pushed; both callers then give up at once, so no later field sees it.
template <class Src>
bool read_field(Src& src, void* out, ReadContext& ctx, const FieldEntry& f, ReadFn<Src> read) {
  ctx.push(f.key);
  if (!read(src, f.member(out), ctx, *f.options)) return false;
  ctx.pop();
  return true;
}

// After an object's members: absent fields keep the value read into, except
// required ones, of which the first in declared order fails.
template <class Src>
bool finish_object(Src& src, ReadContext& ctx, const RecordTable& t, const SeenFields& seen) {
  if (!t.any_required) return true;
  for (std::size_t i = 0; i < t.fields.size(); ++i)
    if (!seen.test(i) && t.fields[i].options->presence == Presence::required) {
      src.fail_here(ctx, JsonErrorKind::missing_field, missing_field_text(t.fields[i].key));
      return false;
    }
  return true;
}

// Takes members in the order the input gives them. The read array runs parallel to t.fields, so
// one index selects the entry, its reader and its seen bit.
template <class Src>
bool read_object(Src& src, void* out, ReadContext& ctx, const RecordTable& t,
                 const ReadFn<Src>* read) {
  const std::size_t n = t.fields.size();
  SeenFields seen(n);
  src.enter_object(ctx);
  while (true) {
    std::string_view key;
    const Step s = src.next_key(ctx, key);
    if (s == Step::error) return false;
    if (s == Step::end) break;
    const std::size_t i = find_field(t, key);
    if (i == n) {
      if (t.options->unknown_keys == UnknownKeys::refuse) {
        src.fail_here(ctx, JsonErrorKind::unknown_field, unknown_field_text(key, t.keys));
        return false;
      }
      if (!src.skip(ctx)) return false;
      continue;
    }
    // Tested before the value is read, so a repeated field cannot overwrite the first one. The
    // message uses t.keys[i], not the key as the input spelled it.
    if (seen.test(i)) {
      src.fail_here(ctx, JsonErrorKind::duplicate_field, duplicate_field_text(t.keys[i]));
      return false;
    }
    seen.set(i);
    if (!read_field(src, out, ctx, t.fields[i], read[i])) return false;
  }
  return finish_object(src, ctx, t, seen);
}

// Matches elements to fields by declared position. With three fields and two elements, fields 0
// and 1 are read, the end is met at i = 2, and field 2 must be defaulted or the read fails with
// "invalid length 2".
template <class Src>
bool read_array(Src& src, void* out, ReadContext& ctx, const RecordTable& t,
                const ReadFn<Src>* read) {
  const std::size_t n = t.fields.size();
  src.enter_array(ctx);
  bool ended = false;
  for (std::size_t i = 0; i < n; ++i) {
    // Once the end is reported, next_element must not be called again: the tree source has already
    // dropped this array's frame and would go on with the enclosing one.
    if (!ended) {
      const Step s = src.next_element(ctx);
      if (s == Step::error) return false;
      if (s == Step::item) {
        if (!read_field(src, out, ctx, t.fields[i], read[i])) return false;
        continue;
      }
      ended = true;
    }
    // Stricter than the object form, where only a required field may not be absent.
    if (t.fields[i].options->presence != Presence::defaulted) {
      src.fail_here(ctx, JsonErrorKind::invalid_length,
                    invalid_length(i, struct_with_elements_text(t.options->name, n)));
      return false;
    }
  }
  // If the loop ran out of fields first, the array is still open, and finish_array closes it and
  // refuses surplus elements. This also covers a record without fields.
  return ended || src.finish_array(ctx);
}

template <class Src>
bool read_record(Src& src, void* out, ReadContext& ctx, const RecordTable& t,
                 const ReadFn<Src>* read) {
  switch (src.kind(ctx)) {
    case Kind::invalid:
      return false;
    case Kind::object:
      return read_object(src, out, ctx, t, read);
    case Kind::array:
      return read_array(src, out, ctx, t, read);
    case Kind::null:
      // Null counts as an object that named nothing: the fresh SeenFields has no bit set, so a
      // required field still fails as missing. Without the option, null is a type mismatch like
      // any scalar.
      if (t.options->null_as_empty) return finish_object(src, ctx, t, SeenFields(t.fields.size()));
      [[fallthrough]];
    default:
      return invalid_type(src, ctx, struct_text(t.options->name));
  }
}

template <class W>
bool write_object(W& w, const void* v, WriteContext& ctx, const RecordTable& t,
                  const WriteFn<W>* write) {
  // The flag is cleared before any member is written, so it holds for this record only; nested
  // records leave out their omitted fields as usual.
  const bool keep_omitted = std::exchange(ctx.keep_omitted, false);
  // The member accessors take a record to read or to write; the writers only read.
  void* record = const_cast<void*>(v);
  w.begin_object();
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    const FieldEntry& f = t.fields[i];
    const void* m = f.member(record);
    if (!keep_omitted && f.omitted(m)) continue;
    w.key(f.key);
    ctx.push(f.key);
    if (!write[i](w, m, ctx)) return false;
    ctx.pop();
  }
  w.end_object();
  return true;
}

}  // namespace

[[gnu::flatten]] bool read_record_into(TextSource& src, void* out, ReadContext& ctx,
                                       const RecordTable& t, const ReadFn<TextSource>* read) {
  return read_record(src, out, ctx, t, read);
}
[[gnu::flatten]] bool read_record_into(TreeSource& src, void* out, ReadContext& ctx,
                                       const RecordTable& t, const ReadFn<TreeSource>* read) {
  return read_record(src, out, ctx, t, read);
}
[[gnu::flatten]] bool write_record(TextWriter& w, const void* v, WriteContext& ctx,
                                   const RecordTable& t, const WriteFn<TextWriter>* write) {
  return write_object(w, v, ctx, t, write);
}
[[gnu::flatten]] bool write_record(ValueWriter& w, const void* v, WriteContext& ctx,
                                   const RecordTable& t, const WriteFn<ValueWriter>* write) {
  return write_object(w, v, ctx, t, write);
}

// Reading consumes the tree: strings are moved out of it, so v's content must not be relied on
// afterwards, even when the read fails.
std::optional<JsonError> read_tree_value(Value& v, void* out, ReadFn<TreeSource> read) {
  TreeSource src(v);
  ReadContext ctx;
  if (!read(src, out, ctx, FieldOptions{})) return std::move(ctx.error);
  return std::nullopt;
}

// Stops after the value. Whether anything follows it in the input is checked by finish_text, a
// separate call.
std::optional<JsonError> read_text_value(TextSource& src, void* out, ReadFn<TextSource> read) {
  ReadContext ctx;
  if (!read(src, out, ctx, FieldOptions{})) return std::move(ctx.error);
  return std::nullopt;
}

std::optional<JsonError> finish_text(TextSource& src) {
  ReadContext ctx;
  if (!src.finish(ctx)) return std::move(ctx.error);
  return std::nullopt;
}

std::optional<JsonError> append_text_value(std::string& out, const void* v, WriteOptions options,
                                           WriteFn<TextWriter> write) {
  // out may already hold the caller's text. A writer can fail halfway through an object, so
  // everything past this mark is cut off again and the earlier text stays.
  const std::size_t mark = out.size();
  TextWriter w(out, options.pretty, options.indent);
  WriteContext ctx;
  ctx.options = options;
  if (!write(w, v, ctx)) {
    out.resize(mark);
    return std::move(ctx.error);
  }
  return std::nullopt;
}

// Unlike append_text_value, this does not put out back after a failure; defaults_of discards its
// tree in that case.
std::optional<JsonError> write_tree_value(Value& out, const void* v, NonFinite non_finite,
                                          bool keep_omitted, WriteFn<ValueWriter> write) {
  ValueWriter w(out);
  WriteContext ctx;
  ctx.options.non_finite = non_finite;
  ctx.keep_omitted = keep_omitted;
  if (!write(w, v, ctx)) return std::move(ctx.error);
  return std::nullopt;
}

Value defaults_of(const void* base, WriteFn<ValueWriter> write) {
  Value out;
  // A filled optional means an error, and the result is then a null value. The record schema looks
  // for an object before it takes defaults, so it simply publishes none. Passing true keeps
  // omitted fields in, so their defaults can be published too.
  if (write_tree_value(out, base, NonFinite::null, true, write)) return Value();
  return out;
}

Value root_schema_with(Value (*body)(SchemaRegistry&), std::string_view title) {
  SchemaRegistry r;
  // The body must be made first, since making it fills the registry that root_schema_of empties.
  Value b = body(r);
  return root_schema_of(r, std::move(b), title);
}

}  // namespace nv::json::detail
