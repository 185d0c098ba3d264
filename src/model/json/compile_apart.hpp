#pragma once
// The definitions of a record compiled apart (see detail/codec.hpp): the one
// translation unit that compiles the record's reading and writing includes
// this header and says, at namespace scope,
//
//   NV_JSON_COMPILE_APART(nv::Note);
//
// Every other unit calls these functions without instantiating them.

#include "model/json/json.hpp"

namespace nv::json::detail {

template <class T>
bool ApartRecord<T>::read(TextSource& src, T& out, ReadContext& ctx) {
  return read_checked_record_here(src, out, ctx);
}
template <class T>
bool ApartRecord<T>::read(TreeSource& src, T& out, ReadContext& ctx) {
  return read_checked_record_here(src, out, ctx);
}
template <class T>
bool ApartRecord<T>::write(TextWriter& w, const T& v, WriteContext& ctx) {
  return Codec<T>::write_here(w, v, ctx);
}
template <class T>
bool ApartRecord<T>::write(ValueWriter& w, const T& v, WriteContext& ctx) {
  return Codec<T>::write_here(w, v, ctx);
}

}  // namespace nv::json::detail

#define NV_JSON_COMPILE_APART(T) template struct nv::json::detail::ApartRecord<T>
