/*
 * Plays the host's side of a binary interface in which every object begins with a pointer to a
 * table of functions. A stream or attribute list is handed over as a plain pointer to its struct;
 * calls arrive through the table with that pointer as first argument, and `self` casts it back. In
 * the other direction `t`, `release` and `query` call into a plug-in object through its own table.
 * Nothing here counts references, so the test must keep its objects alive while they are in use.
 */
#pragma once
// A small VST3 host over our own declarations: streams that hand over a few
// bytes per call, an attribute list, and calls through interface pointers.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vst3/abi.hpp"

namespace nv::vst3::test {

// Any pointer compiles with any `Table`, so the caller must pass the pointer that belongs to that
// interface.
template <class Table>
const Table& t(void* object) {
  return table_of<Table>(object);
}

inline std::uint32_t release(void* object) {
  return t<FUnknownTable>(object).release(object);
}

// Gives null when the interface is refused. A pointer it does return carries a reference, which
// the caller gives back with `release`.
inline void* query(void* object, const Uid& iid) {
  void* out = nullptr;
  if (t<FUnknownTable>(object).queryInterface(object, reinterpret_cast<const char*>(iid.data()),
                                              &out) != kResultOk)
    return nullptr;
  return out;
}

// An IBStream over a byte string; reads hand over at most `step` bytes.
struct MemoryStream {
  // Must stay the first member, since callers read the table pointer from the start of the object.
  const BStreamTable* table;
  std::string bytes;
  std::size_t at = 0;
  std::size_t step = 3;
  std::size_t fail_after = static_cast<std::size_t>(-1);  // writes refused past this many bytes
  int calls = 0;

  static MemoryStream* self(void* p) { return static_cast<MemoryStream*>(p); }
  static tresult qi(void*, const char*, void**) { return kNoInterface; }
  static std::uint32_t ref(void*) { return 1; }
  static tresult read(void* p, void* buffer, std::int32_t n, std::int32_t* got) {
    MemoryStream* s = self(p);
    ++s->calls;
    // Ten bytes with a step of 3 arrive as 3, 3, 3 and 1. After that each read succeeds with a
    // count of 0, so the end shows only in `got`.
    const std::size_t k = std::min({static_cast<std::size_t>(n), s->step, s->bytes.size() - s->at});
    std::memcpy(buffer, s->bytes.data() + s->at, k);
    s->at += k;
    if (got != nullptr) *got = static_cast<std::int32_t>(k);
    return kResultOk;
  }
  static tresult write(void* p, void* buffer, std::int32_t n, std::int32_t* put) {
    MemoryStream* s = self(p);
    ++s->calls;
    // Tested before subtracting, because the unsigned difference would wrap to a huge room. A full
    // stream still returns success and reports 0 bytes.
    const std::size_t room = s->fail_after > s->bytes.size() ? s->fail_after - s->bytes.size() : 0;
    const std::size_t k = std::min({static_cast<std::size_t>(n), s->step, room});
    s->bytes.append(static_cast<const char*>(buffer), k);
    if (put != nullptr) *put = static_cast<std::int32_t>(k);
    return kResultOk;
  }
  static tresult seek(void*, std::int64_t, std::int32_t, std::int64_t*) { return kResultFalse; }
  static tresult tell(void* p, std::int64_t* pos) {
    *pos = static_cast<std::int64_t>(self(p)->at);
    return kResultOk;
  }
  static const BStreamTable* vtable() {
    static const BStreamTable table = {{&qi, &ref, &ref}, &read, &write, &seek, &tell};
    return &table;
  }
  MemoryStream() : table(vtable()) {}
};

// An attribute list that holds one string attribute.
struct StringAttributes {
  const AttributeListTable* table;
  std::string key;
  std::vector<char16> value;  // copied as it stands, terminator or not

  static StringAttributes* self(void* p) { return static_cast<StringAttributes*>(p); }
  static tresult qi(void*, const char*, void**) { return kNoInterface; }
  static std::uint32_t ref(void*) { return 1; }
  static tresult no_int(void*, const char*, std::int64_t) { return kResultFalse; }
  static tresult no_get_int(void*, const char*, std::int64_t*) { return kResultFalse; }
  static tresult no_float(void*, const char*, double) { return kResultFalse; }
  static tresult no_get_float(void*, const char*, double*) { return kResultFalse; }
  static tresult no_set_string(void*, const char*, const char16*) { return kResultFalse; }
  static tresult get_string(void* p, const char* id, char16* text, std::uint32_t bytes) {
    StringAttributes* s = self(p);
    if (s->key != id) return kResultFalse;
    // `bytes` is a size in bytes: 8 bytes hold 4 units. A longer value is cut there and no
    // terminator is added.
    const std::size_t n = std::min<std::size_t>(s->value.size(), bytes / sizeof(char16));
    std::copy_n(s->value.begin(), n, text);
    return kResultOk;
  }
  static tresult no_set_binary(void*, const char*, const void*, std::uint32_t) {
    return kResultFalse;
  }
  static tresult no_get_binary(void*, const char*, const void**, std::uint32_t*) {
    return kResultFalse;
  }
  static const AttributeListTable* vtable() {
    static const AttributeListTable table = {{&qi, &ref, &ref}, &no_int,        &no_get_int,
                                             &no_float,         &no_get_float,  &no_set_string,
                                             &get_string,       &no_set_binary, &no_get_binary};
    return &table;
  }
  StringAttributes() : table(vtable()) {}
};

}  // namespace nv::vst3::test
