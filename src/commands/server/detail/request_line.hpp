#pragma once
// The command server's request lines, apart from its sockets: framing bytes
// into lines, the bounded JSON parse of a line, and the answer to one line.
// The server thread drives these for every connection; the fuzz target drives
// them on raw bytes. UTF-8 checks and trimming are in platform/unicode_text.hpp.
//
// Thread safety: a LineBuffer belongs to one connection; the functions are
// pure apart from the dispatch callback they call.

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nv::detail {

// One JSON value filling `text`, nested only as deep as json::nesting_allows,
// the rule of every JSON reader here (writing a value back out recurses once
// per level). The error is the parser's message, giving line and column, or
// "nesting deeper than 128 levels".
std::expected<nlohmann::json, std::string> parse_json_limited(std::string_view text);

// Bytes received on one connection, taken out line by line. A line longer than
// the limit (its line feed not among the first `max_line_bytes` + 1 bytes)
// makes the buffer overlong: the connection is then closed without a reply.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  void append(std::string_view bytes);
  // The next complete line, without its line feed; none when no line feed has
  // arrived yet (or the line is overlong). Taking every line of n bytes costs
  // time linear in n: lines are not erased from the front one by one.
  std::optional<std::string> next_line();
  // At the end of the stream: what is left as a last line, none when nothing is.
  std::optional<std::string> take_rest();
  bool overlong() const;
  bool empty() const { return pending_.size() == start_; }
  // Bytes received and not yet taken as lines.
  std::size_t buffered() const { return pending_.size() - start_; }

 private:
  std::string pending_;
  std::size_t start_ = 0;    // bytes of `pending_` already taken as lines
  std::size_t scanned_ = 0;  // bytes of `pending_` known to hold no line feed
  std::size_t max_line_bytes_;
  bool overlong_ = false;
};

using LineDispatch = std::function<std::expected<nlohmann::json, std::string>(
    const std::string& command, nlohmann::json args)>;

struct LineAnswer {
  enum class Action : unsigned char {
    none,   // a blank line: no reply, the connection stays
    reply,  // send `reply`
    close,  // end the connection without a reply (the line is not UTF-8)
  };
  Action action = Action::none;
  std::string reply;           // the reply line with its line feed
  bool token_matched = false;  // the line carried the server's token
  bool wrong_token = false;    // the reply is "wrong token"
};

// Lines longer than this are parsed only when the token's text appears in
// them: a client without the token cannot make the server parse megabytes.
inline constexpr std::size_t max_tokenless_parse_bytes = std::size_t{16} << 10;

// The answer to one line as received (without its line feed): trimmed of
// Unicode white space, parsed, checked against `token`, dispatched. A line
// holding a NUL byte is not JSON.
LineAnswer answer_line(std::string_view line, std::string_view token, const LineDispatch& dispatch);

// The two reply envelopes, compact, keys in byte order, with the line feed.
std::string success_reply(const nlohmann::json& result);
std::string error_reply(std::string_view text);

}  // namespace nv::detail
