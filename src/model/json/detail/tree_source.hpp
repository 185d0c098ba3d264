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
  void enum_mismatch(ReadContext& ctx) const {
    ctx.fail(JsonErrorKind::invalid_type, "invalid type: " + found() + ", expected string or map");
  }
  static std::string variant_content_expectation(std::string_view, std::string_view) {
    return "struct variant";
  }

  Kind kind(ReadContext&) const {
    switch (cur_->type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        return Kind::null;
      case Value::value_t::boolean:
        return Kind::boolean;
      case Value::value_t::number_unsigned:
        return Kind::unsigned_integer;
      case Value::value_t::number_integer:
        return *cur_->get_ptr<const Value::number_integer_t*>() < 0 ? Kind::negative_integer
                                                                    : Kind::unsigned_integer;
      case Value::value_t::number_float:
        return Kind::floating;
      case Value::value_t::string:
        return Kind::string;
      case Value::value_t::array:
        return Kind::array;
      case Value::value_t::object:
        return Kind::object;
      case Value::value_t::binary:
        return Kind::array;
    }
    return Kind::null;
  }

  bool get_bool() const { return *cur_->get_ptr<const Value::boolean_t*>(); }
  std::uint64_t get_u64() const {
    if (cur_->is_number_unsigned()) return *cur_->get_ptr<const Value::number_unsigned_t*>();
    return static_cast<std::uint64_t>(*cur_->get_ptr<const Value::number_integer_t*>());
  }
  std::int64_t get_i64() const { return *cur_->get_ptr<const Value::number_integer_t*>(); }
  double get_f64() const { return *cur_->get_ptr<const Value::number_float_t*>(); }
  std::string take_string() { return std::move(*cur_->get_ptr<Value::string_t*>()); }
  std::string found() const { return found_text(*cur_); }

  // A tree knows no text positions.
  void fail(ReadContext& ctx, JsonErrorKind kind, std::string message) const {
    ctx.fail(kind, std::move(message));
  }
  void fail_here(ReadContext& ctx, JsonErrorKind kind, std::string message) const {
    ctx.fail(kind, std::move(message));
  }

  bool enter_object(ReadContext&) {
    auto& obj = *cur_->get_ptr<Value::object_t*>();
    frames_.push_back({cur_, obj.begin(), obj.end(), {}, 0, 0});
    return true;
  }
  Step next_key(ReadContext&, std::string_view& key) {
    Frame& f = frames_.back();
    if (f.it == f.end) {
      cur_ = f.node;
      frames_.pop_back();
      return Step::end;
    }
    key = f.it->first;
    cur_ = &f.it->second;
    ++f.it;
    return Step::item;
  }
  std::optional<std::size_t> object_size() const { return cur_->size(); }

  bool enter_array(ReadContext&) {
    auto& arr = *cur_->get_ptr<Value::array_t*>();
    frames_.push_back({cur_, {}, {}, &arr, 0, arr.size()});
    return true;
  }
  Step next_element(ReadContext&) {
    Frame& f = frames_.back();
    if (f.index == f.size) {
      cur_ = f.node;
      frames_.pop_back();
      return Step::end;
    }
    cur_ = &(*f.array)[f.index++];
    return Step::item;
  }
  // After a fixed number of elements were read: the array must end here.
  bool finish_array(ReadContext& ctx) {
    Frame f = frames_.back();
    frames_.pop_back();
    cur_ = f.node;
    if (f.index < f.size) {
      ctx.fail(JsonErrorKind::invalid_length,
               "invalid length " + std::to_string(f.size) + ", expected fewer elements in array");
      return false;
    }
    return true;
  }

  bool skip(ReadContext&) { return true; }
  // A tree built elsewhere may be nested deeper than any parsed one; the
  // limit holds for what a record keeps as well.
  bool take_value(ReadContext& ctx, Value& out) {
    if (frames_.size() + nesting_depth(*cur_, max_depth) > max_depth) {
      ctx.fail(JsonErrorKind::syntax, "recursion limit exceeded");
      return false;
    }
    out = std::move(*cur_);
    return true;
  }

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
