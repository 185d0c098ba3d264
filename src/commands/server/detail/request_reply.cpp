// The reply envelopes of the command server, written through their
// descriptions; kept apart from the request parse so that neither unit
// compiles the other's JSON code.

#include <string>
#include <string_view>
#include <utility>

#include "commands/server/detail/request_line.hpp"
#include "model/json/json.hpp"

namespace nv::detail {

// The two reply envelopes. Their keys are declared in byte order, the order in
// which the value tree keeps them, so the reply text is the same whichever
// writer walks the description.
struct SuccessReply {
  bool ok = true;
  nlohmann::json result;
};

struct ErrorReply {
  std::string error;
  bool ok = false;
};

constexpr auto json_record(json::Tag<SuccessReply>) {
  return json::record<SuccessReply>(
      {.name = "SuccessReply", .description = "A command's result."},
      json::field("ok", &SuccessReply::ok, {.presence = json::required}),
      json::field("result", &SuccessReply::result, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<ErrorReply>) {
  return json::record<ErrorReply>(
      {.name = "ErrorReply", .description = "A protocol error or a command's error text."},
      json::field("error", &ErrorReply::error, {.presence = json::required}),
      json::field("ok", &ErrorReply::ok, {.presence = json::required}));
}

namespace {

// The reply's text: compact, keys in byte order, on one line.
std::string reply_text(const nlohmann::json& tree) {
  return tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

// The same value with every byte that is not UTF-8 replaced by U+FFFD.
nlohmann::json as_utf8(const nlohmann::json& value) {
  return nlohmann::json::parse(
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void make_utf8(SuccessReply& reply) {
  reply.result = as_utf8(reply.result);
}
void make_utf8(ErrorReply& reply) {
  reply.error = as_utf8(nlohmann::json(reply.error)).get<std::string>();
}

template <class Reply>
std::string write_reply(Reply reply) {
  auto tree = json::write_value(reply);
  if (!tree) {
    // The described writer refuses text that is not UTF-8 (a command's result
    // should never hold any); the client still gets a line it can read.
    make_utf8(reply);
    tree = json::write_value(reply);
    if (!tree) return write_reply(ErrorReply{"reply not writable"});
  }
  return reply_text(*tree);
}

}  // namespace

std::string error_reply(std::string_view text) {
  return write_reply(ErrorReply{std::string(text)});
}

std::string success_reply(const nlohmann::json& result) {
  return write_reply(SuccessReply{true, result});
}

}  // namespace nv::detail
