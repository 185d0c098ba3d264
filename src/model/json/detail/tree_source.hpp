#pragma once
// Reading position over a value tree. Values are moved out of the tree (strings,
// "any JSON" fields), never copied; the caller hands the tree over.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json/detail/context.hpp"
#include "model/json/detail/source.hpp"
#include "model/json/value.hpp"

namespace nv::json::detail {

class TreeSource {
 public:
  explicit TreeSource(Value& root) : cur_(&root) {}

  static constexpr std::string_view enum_expectation = "string or map";
  void enum_mismatch(ReadContext& ctx) const;
  static std::string variant_content_expectation(std::string_view, std::string_view) {
    return "struct variant";
  }

  Kind kind(ReadContext&) const;

  bool get_bool() const;
  std::uint64_t get_u64() const;
  std::int64_t get_i64() const;
  double get_f64() const;
  std::string take_string();
  std::string found() const;

  // A tree knows no text positions.
  void fail(ReadContext& ctx, JsonErrorKind kind, std::string message) const;
  void fail_here(ReadContext& ctx, JsonErrorKind kind, std::string message) const;

  bool enter_object(ReadContext&);
  Step next_key(ReadContext&, std::string_view& key);
  std::optional<std::size_t> object_size() const;

  bool enter_array(ReadContext&);
  Step next_element(ReadContext&);
  // After a fixed number of elements were read: the array must end here.
  bool finish_array(ReadContext& ctx);

  bool skip(ReadContext&) { return true; }
  // A tree built elsewhere may be nested deeper than any parsed one; the
  // limit holds for what a record keeps as well.
  bool take_value(ReadContext& ctx, Value& out);

 private:
  struct Frame {
    Value* node;
    Value::object_t::iterator it, end;
    Value::array_t* array;
    std::size_t index, size;
  };
  Value* cur_;
  std::vector<Frame> frames_;
};

}  // namespace nv::json::detail
