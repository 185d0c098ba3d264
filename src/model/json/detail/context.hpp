#pragma once
// State shared by one read or one write: the first failure and the path of
// keys and indices the mapper stands at, so a failure can name its field.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/error.hpp"

namespace nv::json::detail {

struct PathSegment {
  std::string_view key;  // the field's key (static storage of the description)
  std::size_t index = 0;
  bool is_index = false;
};

std::string format_path(const std::vector<PathSegment>& path);

struct PathTracker {
  std::vector<PathSegment> path;
  void push(std::string_view key) { path.push_back({key, 0, false}); }
  void push(std::size_t index) { path.push_back({{}, index, true}); }
  void pop() { path.pop_back(); }
};

struct ReadContext : PathTracker {
  JsonError error;
  bool failed = false;

  void fail(std::string message, std::uint32_t line = 0, std::uint32_t column = 0) {
    if (failed) return;  // the first failure is the result
    failed = true;
    error.kind = classify(message);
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

struct WriteContext : PathTracker {
  WriteOptions options;
  JsonError error;
  bool failed = false;

  void fail(std::string message) {
    if (failed) return;
    failed = true;
    error.kind = JsonErrorKind::refused;
    error.message = std::move(message);
    error.path = format_path(path);
  }
};

}  // namespace nv::json::detail
