#pragma once
// The plain error value of functions whose failures carry only a text.
// Modules with richer failures define their own record; all of them are
// returned through std::expected, never thrown across a library boundary.

#include <string>
#include <utility>

namespace nv {

struct Error {
  std::string message;  // the system's own text, shown to the user as it stands
};

inline Error make_error(std::string message) {
  return Error{std::move(message)};
}

}  // namespace nv
