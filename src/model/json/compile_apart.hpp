#pragma once
// The definitions of a record compiled apart (see detail/codec.hpp): the one
// translation unit that compiles the record's reading and writing includes
// this header and says, at namespace scope,
//
//   NV_JSON_COMPILE_APART(nv::Note);
//
// (its header says NV_JSON_COMPILED_APART(Note), see detail/codec.hpp). Every
// other unit calls these functions without instantiating them.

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

// A large record's paths may be spread over several units instead, each
// compiling one or two of them (every path compiled exactly once in all):
//   NV_JSON_COMPILE_APART_READ_TEXT(nv::Source);   // in one unit
//   NV_JSON_COMPILE_APART_READ_TREE(nv::Source);   // in another
//   NV_JSON_COMPILE_APART_WRITE_TEXT(nv::Source);
//   NV_JSON_COMPILE_APART_WRITE_VALUE(nv::Source);  // one or several per unit
#define NV_JSON_COMPILE_APART_READ_TEXT(T)                                                \
  template bool nv::json::detail::ApartRecord<T>::read(nv::json::detail::TextSource&, T&, \
                                                       nv::json::detail::ReadContext&)
#define NV_JSON_COMPILE_APART_READ_TREE(T)                                                \
  template bool nv::json::detail::ApartRecord<T>::read(nv::json::detail::TreeSource&, T&, \
                                                       nv::json::detail::ReadContext&)
#define NV_JSON_COMPILE_APART_WRITE_TEXT(T)                                                      \
  template bool nv::json::detail::ApartRecord<T>::write(nv::json::detail::TextWriter&, const T&, \
                                                        nv::json::detail::WriteContext&)
#define NV_JSON_COMPILE_APART_WRITE_VALUE(T)                                                      \
  template bool nv::json::detail::ApartRecord<T>::write(nv::json::detail::ValueWriter&, const T&, \
                                                        nv::json::detail::WriteContext&)
