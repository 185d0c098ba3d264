// The readers' failure texts, kept out of the reading templates: built only
// when a read fails, and compiled once.

#include <string>

#include "model/json/detail/codec.hpp"

namespace nv::json {

namespace {

// The message is opening, found, ", expected " and expected in that order, so "map" against
// "struct Smooth" gives "invalid type: map, expected struct Smooth". The opening must bring its
// own trailing space.
std::string found_expected(std::string_view opening, std::string_view found,
                           std::string_view expected) {
  std::string m(opening);
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

}  // namespace

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return found_expected("invalid type: ", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return found_expected("invalid value: ", found, expected);
}

namespace detail {

// Here n is the count the input held; the wanted count belongs in expected, as in "invalid length
// 1, expected struct P with 3 elements".
std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string m = "invalid length ";
  m += std::to_string(n);
  m += ", expected ";
  m += expected;
  return m;
}

std::string missing_field_text(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field_text(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_field_text(std::string_view key, std::span<const std::string_view> keys) {
  std::string m = "unknown field `" + std::string(key) + "`, ";
  // name_list returns an empty text for no names, which would leave "expected " hanging, so that
  // case is worded here.
  if (keys.empty())
    m += "there are no fields";
  else
    m += "expected " + name_list(keys);
  return m;
}

std::string struct_text(std::string_view name) {
  return "struct " + std::string(name);
}

std::string struct_with_elements_text(std::string_view name, std::size_t n) {
  // Only 1 takes the singular; a record without fields reads "with 0 elements".
  return struct_text(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace detail

}  // namespace nv::json
