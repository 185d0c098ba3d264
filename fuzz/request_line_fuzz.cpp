// Fuzzes the loopback command server's request lines: the input is what one
// connection sends, framed into lines and answered as the server does. Every
// reply must be one line of JSON, an object with "ok", and only requests with
// the right token may reach the command.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/server/detail/request_line.hpp"

namespace {

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";
constexpr std::size_t max_line = 1 << 16;

void check_reply(const std::string& reply) {
  if (reply.empty() || reply.back() != '\n') __builtin_trap();
  if (reply.find('\n') != reply.size() - 1) __builtin_trap();
  const auto value = nlohmann::json::parse(reply, nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value.contains("ok")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const nv::detail::LineDispatch echo =
      [](const std::string& command,
         nlohmann::json args) -> std::expected<nlohmann::json, std::string> {
    if (command == "fail") return std::unexpected(std::string("it failed"));
    return nlohmann::json{{"command", command}, {"args", std::move(args)}};
  };
  nv::detail::LineBuffer lines(max_line);
  // Fed in two pieces, as reads split what a client sends.
  const std::size_t half = size / 2;
  lines.append(bytes.substr(0, half));
  bool first = true;
  for (;;) {
    auto line = lines.next_line();
    if (!line) {
      if (lines.overlong()) return 0;
      if (first) {
        first = false;
        lines.append(bytes.substr(half));
        continue;
      }
      line = lines.take_rest();
      if (!line) return 0;
    }
    const nv::detail::LineAnswer answer = nv::detail::answer_line(*line, token, echo);
    if (answer.action == nv::detail::LineAnswer::Action::close) return 0;
    if (answer.action == nv::detail::LineAnswer::Action::reply) check_reply(answer.reply);
    if (answer.token_matched && answer.wrong_token) __builtin_trap();
    if (answer.wrong_token) return 0;  // the server closes the connection here
  }
}
