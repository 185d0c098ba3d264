#pragma once
// A record codec that runs a check after every read: the record's generic
// form, followed by `Check(value)`, which may normalise the value or refuse it
// with a message. A record that needs it specialises nv::json::Codec<T> by
// deriving from CheckedRecordCodec<T, its check>.
//
// The engine's generic record codec has no such step of its own; this keeps
// the check in the one place every decode path (value tree or text) passes.

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "model/json/json.hpp"

namespace nv::json::detail {

// Answers none when the value is fine (it may have changed it), or the text
// of the reader error that refuses it.
template <class T>
using RecordCheck = std::optional<std::string> (*)(T&);

template <class T, RecordCheck<T> Check>
struct CheckedRecordCodec {
  static constexpr bool nullable = false;

  template <class Src>
  static bool read(Src& src, T& out, ReadContext& ctx, const FieldOptions&) {
    T tmp = read_base<T>();
    if (!read_record_into(src, tmp, ctx)) return false;
    if (std::optional<std::string> refused = Check(tmp)) {
      ctx.fail(std::move(*refused));
      return false;
    }
    out = std::move(tmp);
    return true;
  }

  // The generic record form: keys in declared order, omissions as described.
  template <class W>
  static bool write(W& w, const T& v, WriteContext& ctx) {
    using I = RecordInfo<T>;
    w.begin_object();
    const bool ok = std::apply(
        [&](const auto&... f) {
          return ([&] {
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            const M& m = v.*(f.member);
            if (f.omit_if && f.omit_if(m)) return true;
            w.key(f.key);
            ctx.push(f.key);
            if (!Codec<M>::write(w, m, ctx)) return false;
            ctx.pop();
            return true;
          }() && ...);
        },
        I::d.fields);
    if (!ok) return false;
    w.end_object();
    return true;
  }

  static Value schema(SchemaRegistry& r, const FieldOptions&) {
    constexpr const auto& o = RecordInfo<T>::d.options;
    if (o.definition.empty()) return record_schema<T>(r);
    return r.define(o.definition, o.identity.empty() ? o.definition : o.identity,
                    [&] { return record_schema<T>(r); });
  }
};

}  // namespace nv::json::detail
