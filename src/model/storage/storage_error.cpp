/*
 * Turns storage errors into one line of text, a prefix chosen by the error's kind followed by its
 * detail. The display overloads append to the caller's string without clearing it, and the
 * to_string overloads run them on an empty one. Running out of memory is reported as an io error.
 */
#include "model/storage/storage_error.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>

namespace nv {

namespace {

std::string_view prefix(ProjectErrorKind k) {
  switch (k) {
    case ProjectErrorKind::io:
      return "io";
    case ProjectErrorKind::zip:
      return "zip";
    case ProjectErrorKind::json:
      return "json";
    case ProjectErrorKind::malformed:
      return "malformed";
    case ProjectErrorKind::unsupported_schema_version:
      return "unsupported schema version";
  }
  // Reached only by a value that matches no case; flowing off the end without a return would be
  // undefined behaviour.
  return "malformed";
}

std::string_view prefix(AudioErrorKind k) {
  switch (k) {
    case AudioErrorKind::io:
      return "io";
    case AudioErrorKind::wav:
      return "wav";
    case AudioErrorKind::decode:
      return "decode";
    case AudioErrorKind::unsupported:
      return "unsupported";
  }
  return "decode";
}

}  // namespace

void display(const ProjectError& e, std::string& out) {
  out += prefix(e.kind);
  // This kind carries a number instead of text: version 7 gives "unsupported schema version 7",
  // with no colon, and the message is not shown.
  if (e.kind == ProjectErrorKind::unsupported_schema_version) {
    out += ' ';
    out += std::to_string(e.version);
    return;
  }
  out += ": ";
  out += e.message;
}

void display(const AudioError& e, std::string& out) {
  out += prefix(e.kind);
  out += ": ";
  out += e.message;
}

std::string to_string(const ProjectError& e) {
  std::string s;
  display(e, s);
  return s;
}

std::string to_string(const AudioError& e) {
  std::string s;
  display(e, s);
  return s;
}

std::string out_of_memory_text() {
  return std::generic_category().message(ENOMEM);
}

ProjectError project_out_of_memory() {
  return ProjectError::io(out_of_memory_text());
}

}  // namespace nv
