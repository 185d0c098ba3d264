/*
 * Finds running editors through their instance files and carries one command to one of them over
 * loopback TCP. list_instances turns the folder into records, select_instance narrows them to one
 * that accepts a connection, and send_to_instance takes such a record for its port and token. The
 * JSON of the file, the request and the reply goes through the json_record descriptions below, so
 * a new member has to be added there as well as in its struct. One deadline, fixed before
 * connecting, is handed to the send and receive loops, which limit each socket wait to the time
 * still left.
 */
#include "commands/server/instance_client.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "model/json/json.hpp"
#include "model/storage/file_access.hpp"
#include "platform/folders.hpp"
#include "platform/socket.hpp"
#include "platform/unicode_text.hpp"

namespace nv {

// The instance file as the client reads it: all five members required, any
// other member ignored; the array form lists them in this order.
constexpr auto json_record(json::Tag<InstanceInfo>) {
  return json::record<InstanceInfo>(
      {.name = "InstanceInfo", .description = "A running editor's instance file."},
      json::field("pid", &InstanceInfo::pid, {.presence = json::required}),
      json::field("port", &InstanceInfo::port, {.presence = json::required}),
      json::field("token", &InstanceInfo::token, {.presence = json::required}),
      json::field("kind", &InstanceInfo::kind, {.presence = json::required}),
      json::field("started", &InstanceInfo::started, {.presence = json::required}));
}

namespace {

// The request line's members, declared in byte order of their keys.
struct InstanceRequest {
  // Member order matters beyond the key order: send_to_instance fills this struct by position, and
  // `command` and `token` are both strings, so swapping them would still compile and send each
  // under the other's key.
  json::Value args;
  std::string command;
  std::string token;
};

constexpr auto json_record(json::Tag<InstanceRequest>) {
  return json::record<InstanceRequest>(
      {.name = "InstanceRequest", .description = "One command for a running editor."},
      json::field("args", &InstanceRequest::args, {.presence = json::required}),
      json::field("command", &InstanceRequest::command, {.presence = json::required}),
      json::field("token", &InstanceRequest::token, {.presence = json::required}));
}

// The reply line's members; only an object is read, whatever its members hold.
struct InstanceReply {
  // Plain values, so that a reply with an oddly typed member can still be read: {"ok": 1} gets
  // through here, and send_to_instance then turns it down because `ok` is not a boolean.
  json::Value error;
  json::Value ok;
  json::Value result;
};

constexpr auto json_record(json::Tag<InstanceReply>) {
  // None is marked required: a success reply carries `ok` and `result`, an error reply `error` and
  // `ok`, so neither has all three.
  return json::record<InstanceReply>(
      {.name = "InstanceReply", .description = "A running editor's answer."},
      json::field("error", &InstanceReply::error), json::field("ok", &InstanceReply::ok),
      json::field("result", &InstanceReply::result));
}

constexpr std::size_t receive_piece_bytes = 8192;

// An instance file the token may be read from: a regular file (not a link)
// of the current user that no other user may read or write.
bool private_to_user(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at the name itself, where stat would follow a link and judge its target. A file
  // that vanished since it was listed gives false too.
  if (::lstat(path.c_str(), &info) != 0) return false;
  // Mode 0600 passes the mask; 0640 leaves a group bit set and fails.
  return S_ISREG(info.st_mode) && info.st_uid == current_user_id() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Whether the process with that id runs as the current user. Pid 0 and ids
// past the signed range would name process groups, never one editor; a
// process of another user holds an id the ended editor once had.
bool process_runs(std::uint32_t pid) {
  // The range check has to come before the cast: 4294967295 would turn into -1 as a pid_t, and
  // kill would then address every process the user may signal.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only tests the id. For a process of another user kill fails with
  // EPERM, which counts as not running.
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

std::string instance_label(const InstanceInfo& info) {
  return "instance pid " + std::to_string(info.pid) + " port " + std::to_string(info.port);
}

// An unsigned 32-bit decimal: an optional "+", then digits.
std::optional<std::uint32_t> read_selector_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Tested after the sign is dropped, so a lone "+" is refused as well as the empty text.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // `value` is at most 4294967295 before each step, so the product and the digit fit in 64 bits.
    // For "4294967296" the last step makes 429496729 * 10 + 6, one past the limit, and the result
    // is none.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_kind_selector(std::string_view s) {
  return s == "vst3" || s == "clap" || s == "ara" || s == "standalone";
}

// The time left before `deadline`, rounded up to whole milliseconds.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  // Rounding up keeps a remainder of 0.2 ms at 1 ms; rounded down it would be 0 and the callers
  // would report a timeout early. At or past the deadline the result is zero or negative, which
  // both loops test for.
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

std::string system_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

// Writes all of `bytes`, in as many sends as it takes. After an error, part of them may already
// have gone out, so the connection cannot be used for another request.
std::expected<void, std::string> send_all(const Socket& socket, std::string_view bytes,
                                          std::chrono::steady_clock::time_point deadline,
                                          const InstanceInfo& instance) {
  while (!bytes.empty()) {
    const auto left = time_left(deadline);
    if (left.count() <= 0) return std::unexpected(instance_label(instance) + ": write timed out");
    // Set anew in each round because the deadline stays put while the time left shrinks: a peer
    // that accepts a few bytes at a time cannot stretch the total.
    if (auto ok = set_send_timeout(socket, left); !ok) return std::unexpected(ok.error().message);
    const IoResult r = send_some(socket, bytes);
    if (r.status == IoStatus::failed) return std::unexpected(system_text(r.error_number));
    // Not an error yet: the deadline check at the top of the loop decides, and words the message.
    if (r.status == IoStatus::timed_out) continue;
    // A send that succeeds with no bytes makes no progress; going on would repeat it until the
    // deadline.
    if (r.bytes == 0) return std::unexpected("failed to write whole buffer");
    bytes.remove_prefix(r.bytes);
  }
  return {};
}

// The reply bytes up to and including the first line feed, or to the end of
// the stream.
std::expected<std::string, std::string> receive_reply(
    const Socket& socket, std::chrono::steady_clock::time_point deadline,
    std::chrono::milliseconds limit, const InstanceInfo& instance) {
  std::string reply;
  char piece[receive_piece_bytes];
  for (;;) {
    const auto left = time_left(deadline);
    if (left.count() <= 0) {
      return std::unexpected(instance_label(instance) + ": no complete answer within " +
                             std::to_string(limit.count()) + " ms");
    }
    if (auto ok = set_receive_timeout(socket, left); !ok)
      return std::unexpected(ok.error().message);
    const IoResult r = receive_some(socket, piece);
    // The end of the stream is no error here, and the caller parses whatever came. A peer that
    // closes at once leaves an empty reply.
    if (r.status == IoStatus::closed) return reply;
    if (r.status == IoStatus::timed_out) continue;
    if (r.status == IoStatus::failed) return std::unexpected(system_text(r.error_number));
    std::string_view got(piece, r.bytes);
    // Earlier pieces held no line feed, or the loop would have returned, so searching the new one
    // is enough. In the piece "{}\nxy" `feed` is 2: three bytes are kept and "xy" is dropped.
    const std::size_t feed = got.find('\n');
    if (feed != std::string_view::npos) got = got.substr(0, feed + 1);
    // Tested before the append, so `reply` never grows past the limit. The line feed counts
    // towards it.
    if (reply.size() + got.size() > max_instance_reply_bytes) {
      return std::unexpected(instance_label(instance) + ": answer longer than " +
                             std::to_string(max_instance_reply_bytes) + " bytes");
    }
    reply.append(got);
    if (feed != std::string_view::npos) return reply;
  }
}

}  // namespace

std::expected<InstanceInfo, json::JsonError> read_instance_info(std::string_view text) {
  return json::read_text<InstanceInfo>(text);
}

std::vector<InstanceInfo> list_instances() {
  std::vector<InstanceInfo> kept;
  const std::filesystem::path folder = instance_dir();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return kept;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    if (path.extension() != ".json") continue;
    // Has to stay ahead of the read, which brings the token into memory. A file failing here is
    // skipped and left in place.
    if (!private_to_user(path)) continue;
    auto bytes = read_named_file(path, FileLimits{.max_bytes = max_instance_file_bytes});
    if (!bytes) continue;
    auto info = read_instance_info(*bytes);
    // Text that is no instance record names no process to test, so the file is neither listed nor
    // deleted.
    if (!info) continue;
    if (process_runs(info->pid)) {
      kept.push_back(std::move(*info));
    } else {
      std::error_code ignored;
      // A failed removal changes nothing in the result; the next listing tries again.
      std::filesystem::remove(path, ignored);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const InstanceInfo& a, const InstanceInfo& b) {
    return a.started > b.started;
  });
  return kept;
}

bool instance_port_answers(std::uint16_t port, std::chrono::milliseconds limit) {
  return connect_loopback_tcp(port, limit).has_value();
}

std::expected<InstanceInfo, std::string> select_instance(std::string_view selector) {
  std::vector<InstanceInfo> candidates = list_instances();
  // The probes run one after another, each for up to instance_probe_limit, so three silent records
  // can add 0.9 s. Erasing keeps the newest-first order, which the number search below relies on.
  std::erase_if(candidates, [](const InstanceInfo& c) { return !instance_port_answers(c.port); });
  const std::string_view wanted = trim_unicode_space(selector);

  if (wanted.empty() || wanted == "any" || wanted == "true") {
    if (candidates.size() == 1) return candidates.front();
    if (candidates.empty()) {
      return std::unexpected("no Norvane - Vantone instance is running (registry " +
                             instance_dir().string() + ")");
    }
    std::string text = std::to_string(candidates.size()) +
                       " Norvane - Vantone instances are running; name one by pid or port: ";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i > 0) text += ", ";
      text += candidates[i].kind + " pid " + std::to_string(candidates[i].pid) + " port " +
              std::to_string(candidates[i].port);
    }
    return std::unexpected(std::move(text));
  }

  if (is_kind_selector(wanted)) {
    // The list is already newest first, so this loop matters for equal starts: with two records
    // started at 100 on ports 5000 and 5001, the one on 5001 is chosen whichever is listed first.
    const InstanceInfo* best = nullptr;
    for (const InstanceInfo& c : candidates) {
      if (c.kind != wanted) continue;
      // Newest start, then the greater port; a later equal record wins.
      if (!best || c.started > best->started ||
          (c.started == best->started && c.port >= best->port))
        best = &c;
    }
    if (!best)
      return std::unexpected("no running Norvane - Vantone " + std::string(wanted) + " instance");
    return *best;
  }

  const std::optional<std::uint32_t> number = read_selector_number(wanted);
  if (!number) {
    return std::unexpected("--instance takes a pid, a port, a kind or `any`, not " +
                           std::string(wanted));
  }
  // Pids and ports are compared in one pass: for 5000, a newer editor on port 5000 wins over an
  // older one whose pid is 5000.
  for (const InstanceInfo& c : candidates)
    if (c.pid == *number || c.port == *number) return c;
  return std::unexpected("no running Norvane - Vantone instance has pid or port " +
                         std::to_string(*number));
}

std::string bad_instance_answer(const json::JsonError& error) {
  return "bad answer from the instance: " + error.text();
}

std::expected<json::Value, std::string> send_to_instance(const InstanceInfo& instance,
                                                         std::string_view command, json::Value args,
                                                         std::chrono::milliseconds limit) {
  // Fixed before connecting, so that connecting draws on the same budget: with a limit of 60 s and
  // 2 s spent connecting, 58 s remain for the request and the reply.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto connection = connect_loopback_tcp(instance.port, limit);
  if (!connection)
    return std::unexpected(instance_label(instance) + ": " + connection.error().message);

  // Compact form, because the server ends a request at the first line feed and pretty output would
  // spread it over several lines. A line feed inside a string is written as an escape and does no
  // harm.
  auto line = json::write_text(
      InstanceRequest{std::move(args), std::string(command), instance.token}, {.pretty = false});
  if (!line) return std::unexpected(line.error().message);
  if (auto sent = send_all(*connection, *line, deadline, instance); !sent)
    return std::unexpected(sent.error());
  if (auto sent = send_all(*connection, "\n", deadline, instance); !sent)
    return std::unexpected(sent.error());

  auto reply = receive_reply(*connection, deadline, limit, instance);
  connection->close();
  if (!reply) return std::unexpected(reply.error());
  // Checked ahead of the parse, so that broken bytes get this message and not a parser's.
  if (!is_valid_utf8(*reply)) return std::unexpected("stream did not contain valid UTF-8");
  auto value = json::parse(trim_unicode_space(*reply));
  if (!value) return std::unexpected(bad_instance_answer(value.error()));

  if (value->is_object()) {
    auto answer = json::read<InstanceReply>(std::move(*value));
    // The type test guards the get<bool>. Only the boolean true yields `result`; a false, absent
    // or differently typed `ok` goes on to the error text.
    if (answer && answer->ok.is_boolean() && answer->ok.get<bool>())
      return std::move(answer->result);
    if (answer && answer->error.is_string())
      return std::unexpected(answer->error.get<std::string>());
  }
  // Reached by valid JSON that is not an object, or by an object with neither a true `ok` nor a
  // text in `error`, such as {"ok": false}.
  return std::unexpected("the instance refused the command");
}

}  // namespace nv
