// The reading position over a value tree.

#include "model/json/detail/tree_source.hpp"

#include <string>

namespace nv::json::detail {

void TreeSource::enum_mismatch(ReadContext& ctx) const {
  ctx.fail(JsonErrorKind::invalid_type, "invalid type: " + found() + ", expected string or map");
}

Kind TreeSource::kind(ReadContext&) const {
  switch (cur_->type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return Kind::null;
    case Value::value_t::boolean:
      return Kind::boolean;
    case Value::value_t::number_unsigned:
      return Kind::unsigned_integer;
    case Value::value_t::number_integer:
      // Signed storage may hold a value of zero or more; it is reported as unsigned, and get_u64
      // accepts that storage.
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

bool TreeSource::get_bool() const {
  // get_ptr gives null for another type, so kind() must have reported a boolean first; the other
  // getters need the matching kind likewise.
  return *cur_->get_ptr<const Value::boolean_t*>();
}
std::uint64_t TreeSource::get_u64() const {
  if (cur_->is_number_unsigned()) return *cur_->get_ptr<const Value::number_unsigned_t*>();
  // Keeps the value only when it is not negative, which kind() has established by reporting
  // unsigned_integer.
  return static_cast<std::uint64_t>(*cur_->get_ptr<const Value::number_integer_t*>());
}
std::int64_t TreeSource::get_i64() const {
  return *cur_->get_ptr<const Value::number_integer_t*>();
}
double TreeSource::get_f64() const {
  return *cur_->get_ptr<const Value::number_float_t*>();
}
std::string TreeSource::take_string() {
  // Moves the text out of the tree, so each string can be taken only once.
  return std::move(*cur_->get_ptr<Value::string_t*>());
}
std::string TreeSource::found() const {
  return found_text(*cur_);
}

void TreeSource::fail(ReadContext& ctx, JsonErrorKind kind, std::string message) const {
  ctx.fail(kind, std::move(message));
}
void TreeSource::fail_here(ReadContext& ctx, JsonErrorKind kind, std::string message) const {
  ctx.fail(kind, std::move(message));
}

bool TreeSource::enter_object(ReadContext&) {
  auto& obj = *cur_->get_ptr<Value::object_t*>();
  // The frame remembers the container's node, so cur_ can return to it when the members run out.
  frames_.push_back({cur_, obj.begin(), obj.end(), {}, 0, 0});
  return true;
}

Step TreeSource::next_key(ReadContext&, std::string_view& key) {
  Frame& f = frames_.back();
  // The end drops the frame, so next_key must not be called again for this object.
  if (f.it == f.end) {
    cur_ = f.node;
    frames_.pop_back();
    return Step::end;
  }
  // The view points into the object's own key, so it lasts only as long as that entry does.
  key = f.it->first;
  cur_ = &f.it->second;
  ++f.it;
  return Step::item;
}

std::optional<std::size_t> TreeSource::object_size() const {
  // Counts the current node, so ask before next_key moves cur_ to a member.
  return cur_->size();
}

bool TreeSource::enter_array(ReadContext&) {
  auto& arr = *cur_->get_ptr<Value::array_t*>();
  frames_.push_back({cur_, {}, {}, &arr, 0, arr.size()});
  return true;
}

Step TreeSource::next_element(ReadContext&) {
  Frame& f = frames_.back();
  if (f.index == f.size) {
    cur_ = f.node;
    frames_.pop_back();
    return Step::end;
  }
  cur_ = &(*f.array)[f.index++];
  return Step::item;
}

bool TreeSource::finish_array(ReadContext& ctx) {
  // Copied, not referenced, because the frame is popped before its fields are used.
  Frame f = frames_.back();
  frames_.pop_back();
  cur_ = f.node;
  // The message gives the whole size: five elements for three fields read "invalid length 5".
  if (f.index < f.size) {
    ctx.fail(JsonErrorKind::invalid_length,
             "invalid length " + std::to_string(f.size) + ", expected fewer elements in array");
    return false;
  }
  return true;
}

bool TreeSource::take_value(ReadContext& ctx, Value& out) {
  // Open containers count along with the value's own levels: inside 100 open ones, a value 28
  // levels deep is taken and one of 29 is refused.
  if (frames_.size() + nesting_depth(*cur_, max_depth) > max_depth) {
    ctx.fail(JsonErrorKind::syntax, "recursion limit exceeded");
    return false;
  }
  out = std::move(*cur_);
  return true;
}

}  // namespace nv::json::detail
