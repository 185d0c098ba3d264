/*
 * Received bytes become request lines here, and each line becomes an answer. A LineBuffer gathers
 * bytes through append and hands out complete lines through next_line; take_rest yields an
 * unterminated last line once the stream has ended. Each line goes to answer_line, which checks
 * its encoding, trims it and has reply_to parse it, compare the token and run the dispatch
 * callback. Parsing goes through LimitedDomBuilder, so a deeply nested request fails before its
 * whole tree is built.
 */
#include "commands/server/detail/request_line.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/json/value.hpp"
#include "platform/random.hpp"
#include "platform/unicode_text.hpp"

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
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }

  // Returning false makes sax_parse report failure; the text kept in error_ reaches the client
  // behind "not JSON: ".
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
      // Growing the array may move its elements, but the array is the innermost open container
      // here, so no pointer in stack_ refers to one of them.
      parent.get_ref<json::array_t&>().push_back(std::move(value));
      return &parent.get_ref<json::array_t&>().back();
    }
    json& slot = parent.get_ref<json::object_t&>()[pending_key_];
    // A repeated key overwrites the earlier value: {"a":1,"a":2} yields 2.
    slot = std::move(value);
    return &slot;
  }
  bool place(json&& value) {
    place_value(std::move(value));
    return true;
  }
  bool open(json&& container) {
    // The depth tested is the number of containers already open, so the outermost is tested with
    // 0. The test comes before the container is placed, and a refusal ends the parse.
    if (!nv::json::nesting_allows(stack_.size())) {
      error_ = "nesting deeper than " + std::to_string(nv::json::max_depth) + " levels";
      return false;
    }
    stack_.push_back(place_value(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> stack_;
  // One key is enough without a stack: place_value uses it for the value or container that
  // follows, before a nested object can replace it.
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

void LineBuffer::append(std::string_view bytes) {
  // Lines already taken are dropped once they are at least half the buffer,
  // so that each byte is moved a bounded number of times.
  if (start_ > 0 && start_ * 2 >= pending_.size()) {
    // With start_ 6, scanned_ 10 and 10 bytes held, 12 >= 10 drops six bytes and leaves scanned_
    // at 4. With start_ 4, 8 < 10 and nothing moves.
    pending_.erase(0, start_);
    scanned_ -= std::min(scanned_, start_);
    start_ = 0;
  }
  pending_.append(bytes);
}

std::optional<std::string> LineBuffer::next_line() {
  if (overlong_) return std::nullopt;
  // Bytes before scanned_ are known to hold no further line feed, so a long line arriving in many
  // reads is searched only once.
  const std::size_t from = std::max(start_, scanned_);
  const std::size_t line_feed = pending_.find('\n', from);
  if (line_feed == std::string::npos) {
    scanned_ = pending_.size();
    // An unfinished line counts against the limit too, measured from start_ so that lines already
    // taken don't count. A line of exactly max_line_bytes_ is still allowed.
    overlong_ = pending_.size() - start_ > max_line_bytes_;
    return std::nullopt;
  }
  if (line_feed - start_ > max_line_bytes_) {
    overlong_ = true;
    return std::nullopt;
  }
  std::string line(pending_, start_, line_feed - start_);
  start_ = line_feed + 1;
  scanned_ = start_;
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = scanned_ = 0;
  }
  return line;
}

std::optional<std::string> LineBuffer::take_rest() {
  // Call this only after next_line has returned nothing: it does not look for line feeds, and
  // overlong_ is set only by next_line.
  if (empty() || overlong()) return std::nullopt;
  std::string rest = pending_.substr(start_);
  pending_.clear();
  start_ = scanned_ = 0;
  return rest;
}

bool LineBuffer::overlong() const {
  return overlong_;
}

namespace {

// The reply to one trimmed, non-empty line, and whether it carried the token.
std::string reply_to(std::string_view line, std::string_view token, const LineDispatch& dispatch,
                     LineAnswer& answer) {
  // The parser takes a NUL byte for the end of its input, so text after one would otherwise go
  // unnoticed.
  if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos)
    return error_reply("not JSON: a NUL byte at column " + std::to_string(nul + 1));
  // Spares building a tree for a long line in which the token's text does not occur. Finding it
  // proves nothing yet: only the top-level "token" entry compared below counts.
  if (line.size() > max_tokenless_parse_bytes && line.find(token) == std::string_view::npos) {
    answer.wrong_token = true;
    return error_reply("wrong token");
  }
  auto parsed = parse_json_limited(line);
  // Neither token flag is set here, so the serving loop keeps the connection open, but one not yet
  // authenticated still faces its first-request deadline.
  if (!parsed) return error_reply("not JSON: " + parsed.error());
  const nlohmann::json& request = *parsed;
  const auto token_entry = request.is_object() ? request.find("token") : request.end();
  // The type tests must come before get_ref, which throws on a value that is not a string; this is
  // outside the try below, and an exception leaving here would end in serve_commands dropping
  // every connection.
  if (!request.is_object() || token_entry == request.end() || !token_entry->is_string() ||
      !constant_time_equal(token_entry->get_ref<const std::string&>(), token)) {
    answer.wrong_token = true;
    return error_reply("wrong token");
  }
  // Set before the command is looked at, so a request with the right token but no command still
  // authenticates its connection.
  answer.token_matched = true;
  const auto command = request.find("command");
  if (command == request.end() || !command->is_string()) return error_reply("no command");
  const auto args_entry = request.find("args");
  // Only absent args become an empty object; an explicit null reaches the callback as null.
  nlohmann::json args = args_entry == request.end() ? nlohmann::json::object() : *args_entry;
  try {
    auto result = dispatch(command->get_ref<const std::string&>(), std::move(args));
    if (!result) return error_reply(result.error());
    return success_reply(*result);
  } catch (const std::exception& error) {
    // A callback must not throw; should one do so, the client still gets an
    // answer and the server keeps serving.
    return error_reply(std::string("command failed: ") + error.what());
  } catch (...) {
    return error_reply("command failed");
  }
}

}  // namespace

LineAnswer answer_line(std::string_view line, std::string_view token,
                       const LineDispatch& dispatch) {
  LineAnswer answer;
  if (!is_valid_utf8(line)) {
    answer.action = LineAnswer::Action::close;
    return answer;
  }
  const std::string_view trimmed = trim_unicode_space(line);
  // A blank line returns before any token check, so it neither authenticates the connection nor
  // counts as a wrong token.
  if (trimmed.empty()) return answer;
  answer.action = LineAnswer::Action::reply;
  answer.reply = reply_to(trimmed, token, dispatch, answer);
  return answer;
}

}  // namespace nv::detail
