#include "commands/command_server.hpp"

#include <unistd.h>

#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "commands/detail/request_line.hpp"
#include "platform/random.hpp"
#include "platform/socket.hpp"
#include "platform/thread_name.hpp"
#include "platform/unicode_text.hpp"

namespace nv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int listen_backlog = 128;
constexpr std::size_t read_chunk_bytes = 8192;

// Everything the server thread owns; released when the thread ends.
struct ServerThreadState {
  Socket listener;
  std::string token;
  std::filesystem::path instance_file;
  CommandServerTimings timings;
  CommandCallback dispatch;
  StopCallback stop;
  std::shared_ptr<std::atomic<bool>> abandoned;

  bool should_stop() const {
    if (abandoned->load(std::memory_order_relaxed)) return true;
    try {
      return stop && stop();
    } catch (...) {
      return true;  // a stop callback that cannot answer cannot keep the server alive
    }
  }
};

// Deletes the instance file however the thread ends.
struct InstanceFileRemover {
  std::filesystem::path path;
  ~InstanceFileRemover() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::string error_reply(std::string_view text) {
  nlohmann::json reply = {{"ok", false}, {"error", std::string(text)}};
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string success_reply(nlohmann::json result) {
  nlohmann::json reply = {{"ok", true}, {"result", std::move(result)}};
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The reply to one trimmed, non-empty request line.
std::string answer(std::string_view line, const ServerThreadState& state) {
  auto parsed = detail::parse_json_limited(line);
  if (!parsed) return error_reply("not JSON: " + parsed.error());
  const nlohmann::json& request = *parsed;
  if (!request.is_object()) return error_reply("wrong token");
  const auto token = request.find("token");
  if (token == request.end() || !token->is_string() ||
      !constant_time_equal(token->get_ref<const std::string&>(), state.token)) {
    return error_reply("wrong token");
  }
  const auto command = request.find("command");
  if (command == request.end() || !command->is_string()) return error_reply("no command");
  const auto args_entry = request.find("args");
  nlohmann::json args = args_entry == request.end() ? nlohmann::json::object() : *args_entry;
  try {
    auto result = state.dispatch(command->get_ref<const std::string&>(), std::move(args));
    if (!result) return error_reply(result.error());
    return success_reply(std::move(*result));
  } catch (const std::exception& error) {
    // A callback must not throw; should one do so, the client still gets an
    // answer and the server keeps serving.
    return error_reply(std::string("command failed: ") + error.what());
  } catch (...) {
    return error_reply("command failed");
  }
}

// Sends all of `data`. Gives up when the connection fails, when a stop is
// asked for while the client is not reading, or when no byte has gone out
// for the idle limit.
bool send_all(const Socket& connection, std::string_view data, const ServerThreadState& state) {
  std::size_t sent = 0;
  auto last_progress = Clock::now();
  while (sent < data.size()) {
    const IoResult r = send_some(connection, std::span(data.data() + sent, data.size() - sent));
    if (r.status == IoStatus::done) {
      sent += r.bytes;
      last_progress = Clock::now();
    } else if (r.status == IoStatus::timed_out) {
      if (state.should_stop()) return false;
      if (Clock::now() - last_progress >= state.timings.idle_limit) return false;
    } else {
      return false;
    }
  }
  return true;
}

void serve_connection(const Socket& connection, const ServerThreadState& state) {
  std::string pending;      // received bytes not yet taken as lines
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
  std::array<char, read_chunk_bytes> buffer{};
  bool stream_ended = false;
  auto last_activity = Clock::now();
  for (;;) {
    if (state.should_stop()) return;
    if (Clock::now() - last_activity >= state.timings.idle_limit) return;

    std::string line;
    const auto line_feed = pending.find('\n', scanned);
    if (line_feed != std::string::npos) {
      if (line_feed > max_request_line_bytes) return;
      line.assign(pending, 0, line_feed);
      pending.erase(0, line_feed + 1);
      scanned = 0;
    } else if (stream_ended) {
      // A last line without a line feed is answered however the bytes were
      // split between reads.
      if (pending.empty()) return;
      line = std::move(pending);
      pending.clear();
    } else {
      if (pending.size() > max_request_line_bytes) return;
      scanned = pending.size();
      const IoResult r = receive_some(connection, buffer);
      switch (r.status) {
        case IoStatus::done:
          pending.append(buffer.data(), r.bytes);
          break;
        case IoStatus::timed_out:
          break;
        case IoStatus::closed:
          stream_ended = true;
          break;
        case IoStatus::failed:
          return;
      }
      continue;
    }

    last_activity = Clock::now();
    if (!is_valid_utf8(line)) return;
    const std::string_view trimmed = trim_unicode_space(line);
    if (trimmed.empty()) continue;
    std::string reply = answer(trimmed, state);
    reply += '\n';
    if (!send_all(connection, reply, state)) return;
  }
}

void serve_commands(ServerThreadState state) {
  set_current_thread_name("norvane-vantone-commands");
  InstanceFileRemover remover{state.instance_file};
  while (!state.should_stop()) {
    try {
      auto accepted = accept_connection(state.listener, state.timings.poll_interval);
      if (!accepted) {
        // A failing listener costs one poll interval, never the server.
        std::this_thread::sleep_for(state.timings.poll_interval);
        continue;
      }
      if (!accepted->has_value()) continue;
      Socket connection = std::move(**accepted);
      if (!set_nonblocking(connection, false) ||
          !set_receive_timeout(connection, state.timings.poll_interval) ||
          !set_send_timeout(connection, state.timings.poll_interval)) {
        continue;
      }
      serve_connection(connection, state);
    } catch (...) {
      // Out of memory while serving one connection: drop that connection.
    }
  }
}

std::uint64_t seconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

void shut_down(CommandServer& server) {
  if (!server.thread.joinable()) return;
  if (server.abandoned) server.abandoned->store(true);
  if (server.thread.get_id() == std::this_thread::get_id()) {
    server.thread.detach();  // destroyed from its own callback: it ends by itself
    return;
  }
  server.thread.join();
}

}  // namespace

CommandServer& CommandServer::operator=(CommandServer&& other) noexcept {
  if (this != &other) {
    shut_down(*this);
    info = std::move(other.info);
    thread = std::move(other.thread);
    abandoned = std::move(other.abandoned);
  }
  return *this;
}

CommandServer::~CommandServer() {
  shut_down(*this);
}

std::expected<CommandServer, Error> start_command_server(std::string kind, CommandCallback dispatch,
                                                         StopCallback stop,
                                                         CommandServerTimings timings) {
  auto listener = listen_loopback_tcp(0, listen_backlog);
  if (!listener) return std::unexpected(listener.error());
  if (auto ok = set_nonblocking(*listener, true); !ok) return std::unexpected(ok.error());
  auto port = local_port(*listener);
  if (!port) return std::unexpected(port.error());

  auto token = new_access_token();
  if (!token) return std::unexpected(token.error());
  CommandServer server;
  server.info.pid = static_cast<std::uint32_t>(::getpid());
  server.info.port = *port;
  server.info.token = *token;
  server.info.kind = std::move(kind);
  server.info.started = seconds_since_epoch();

  auto folder = prepare_instance_dir();
  if (!folder) return std::unexpected(folder.error());
  auto file = write_instance_file(*folder, server.info);
  if (!file) return std::unexpected(file.error());

  ServerThreadState state{std::move(*listener), std::move(*token), *file,           timings,
                          std::move(dispatch),  std::move(stop),   server.abandoned};
  try {
    server.thread = std::thread(serve_commands, std::move(state));
  } catch (const std::system_error& error) {
    // No thread will ever delete the file: no client may find a dead server.
    ::unlink(file->c_str());
    return std::unexpected(
        make_error(std::string("cannot start the command server thread: ") + error.what()));
  }
  return server;
}

void stop_command_server(CommandServer& server) {
  if (!server.thread.joinable()) return;
  if (server.thread.get_id() == std::this_thread::get_id()) return;
  server.thread.join();
}

}  // namespace nv
