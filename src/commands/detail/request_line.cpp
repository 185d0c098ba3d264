/*
 * Turns one text into a JSON tree through the library's event interface, so that nesting can be
 * refused while the text is still being read. parse_json_limited hands a LimitedDomBuilder to the
 * parser: scalar events place a value, start events place a container and push it on a stack, and
 * end events pop it. An event that returns false stops the parse, and the builder keeps the reason
 * for the caller.
 */
#include "commands/detail/request_line.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace nv::detail {

namespace {

// Builds the value tree from parser events, counting depth so that a value
// nested past the limit ends the parse instead of growing the tree.
class LimitedDomBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return place(json(nullptr)); }
  bool boolean(bool value) { return place(json(value)); }
  bool number_integer(json::number_integer_t value) { return place(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return place(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return place(json(value));
  }
  bool string(json::string_t& value) { return place(json(std::move(value))); }
  bool binary(json::binary_t& value) { return place(json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& name) {
    // One pending name is enough: the parser's next event is this key's value, and place_value
    // uses the name before a nested object can replace it.
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    std::string message = error.what();
    // The library prefixes its messages with an id such as
    // "[json.exception.parse_error.101] "; the rest says where and what.
    if (!message.empty() && message.front() == '[') {
      const auto end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    error_ = std::move(message);
    return false;
  }

  json take_result() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  json* place_value(json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.get_ref<json::array_t&>().push_back(std::move(value));
      return &parent.get_ref<json::array_t&>().back();
    }
    // A repeated key finds its existing slot, so the last value wins: {"a":1,"a":2} gives 2.
    json& slot = parent.get_ref<json::object_t&>()[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool place(json&& value) {
    place_value(std::move(value));
    return true;
  }
  bool open(json&& container) {
    // Checked before the push, so 128 open containers are accepted and the 129th ends the parse.
    // Scalars never count towards the depth.
    if (stack_.size() >= max_json_depth) {
      error_ = "nesting deeper than " + std::to_string(max_json_depth) + " levels";
      return false;
    }
    // The stored pointers stay valid because a parent array can only grow, and so move its
    // elements, after the child on top of it has been closed and popped.
    stack_.push_back(place_value(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> stack_;
  std::string pending_key_;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_limited(std::string_view text) {
  LimitedDomBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || builder.error()) {
    return std::unexpected(builder.error().value_or("syntax error"));
  }
  return builder.take_result();
}

}  // namespace nv::detail
