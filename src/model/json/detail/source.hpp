#pragma once
// The small vocabulary both reading positions (value tree, JSON text) speak.

#include <cstdint>

namespace nv::json::detail {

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

enum class Step : std::uint8_t { item, end, error };

}  // namespace nv::json::detail
