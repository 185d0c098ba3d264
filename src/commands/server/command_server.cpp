#include "commands/server/command_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/server/detail/request_line.hpp"
#include "platform/random.hpp"
#include "platform/socket.hpp"
#include "platform/thread_name.hpp"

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

// Lines one connection may have answered in one round of the loop before the
// others get their turn.
constexpr int lines_per_round = 16;

// A connection this young is never closed to make room for another: a client
// that takes a moment between connecting and sending still gets to speak,
// however fast others connect.
constexpr auto eviction_grace = std::chrono::milliseconds(100);

// One open connection and where its exchange stands.
struct Connection {
  Socket socket;
  detail::LineBuffer lines{max_request_line_bytes};
  std::string outgoing;  // the reply being written
  std::size_t sent = 0;  // bytes of `outgoing` already written
  std::uint64_t accepted_round = 0;
  Clock::time_point accepted;
  Clock::time_point last_activity;  // the last complete line
  Clock::time_point last_progress;  // the last byte of a reply written
  bool authenticated = false;       // a request with the right token has arrived
  bool stream_ended = false;        // the client has ended its side
  bool close_after_reply = false;   // a wrong token: close once the reply is out
  bool lines_waiting = false;       // complete lines are buffered: read no more yet
  bool done = false;                // to be closed

  bool writing() const { return sent < outgoing.size(); }
};

// The serving loop: one poll over the listener and every open connection per
// round; in each round the connections with events are read or written, then
// each answers what it has received (commands one at a time), then waiting
// clients are accepted.
class Server {
 public:
  explicit Server(ServerThreadState& state) : state_(state) {}

  void run() {
    std::vector<pollfd> fds;
    while (!state_.should_stop()) {
      ++round_;
      fds.clear();
      const bool accepting = can_accept();
      fds.push_back({state_.listener.fd(), static_cast<short>(accepting ? POLLIN : 0), 0});
      for (const auto& c : connections_) {
        short events = 0;
        // A connection with lines still to answer is not read from: what a
        // client may have buffered here is one read beyond its lines.
        if (c->writing()) {
          events = POLLOUT;
        } else if (!c->stream_ended && !c->lines_waiting) {
          events = POLLIN;
        }
        fds.push_back({c->socket.fd(), events, 0});
      }
      const int wait_ms = more_lines_ ? 0 : poll_interval_ms();
      const int ready = ::poll(fds.data(), fds.size(), wait_ms);
      if (ready < 0 && errno != EINTR) {
        // A failing poll costs one poll interval, never the server.
        std::this_thread::sleep_for(state_.timings.poll_interval);
        continue;
      }
      if (ready > 0) {
        for (std::size_t i = 0; i < connections_.size(); ++i) {
          if (fds[i + 1].revents != 0) transfer(*connections_[i], fds[i + 1].revents);
        }
      }
      more_lines_ = false;
      for (const auto& c : connections_) {
        if (state_.should_stop()) return;
        if (!c->done) answer_lines(*c);
      }
      close_finished();
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) accept_waiting_clients();
    }
  }

 private:
  int poll_interval_ms() const {
    return static_cast<int>(
        std::max<std::chrono::milliseconds::rep>(1, state_.timings.poll_interval.count()));
  }

  // A connection that has been polled at least once and is past its grace
  // without sending a request with the right token may make room for a new
  // one (the one open longest goes first).
  bool may_be_dropped(const Connection& c, Clock::time_point now) const {
    return !c.authenticated && c.accepted_round < round_ && now - c.accepted >= eviction_grace;
  }

  bool can_accept() const {
    if (connections_.size() < max_open_connections) return true;
    const auto now = Clock::now();
    return std::ranges::any_of(connections_,
                               [&](const auto& c) { return may_be_dropped(*c, now); });
  }

  void accept_waiting_clients() {
    // A bounded number per round, so that a flood of connections cannot
    // starve the clients already connected. Past the cap, each new client
    // replaces the oldest connection that has not sent a valid request; when
    // none may go, the rest wait in the listen backlog.
    for (std::size_t taken = 0; taken < max_open_connections; ++taken) {
      if (connections_.size() >= max_open_connections) {
        const auto now = Clock::now();
        const auto oldest = std::ranges::find_if(
            connections_, [&](const auto& c) { return may_be_dropped(*c, now); });
        if (oldest == connections_.end()) return;
        connections_.erase(oldest);  // kept in the order they were accepted
      }
      auto accepted = accept_waiting(state_.listener);
      if (!accepted || !accepted->has_value()) return;
      auto c = std::make_unique<Connection>();
      c->socket = std::move(**accepted);
      c->accepted_round = round_;
      const auto now = Clock::now();
      c->accepted = c->last_activity = c->last_progress = now;
      connections_.push_back(std::move(c));
    }
  }

  // Moves bytes: the reply in flight out, or what the client sent in.
  void transfer(Connection& c, short revents) {
    if (c.done) return;
    if (c.writing()) {
      if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0) write_some(c);
      return;
    }
    if ((revents & (POLLIN | POLLERR | POLLHUP)) == 0) return;
    const IoResult r = receive_some(c.socket, buffer_);
    switch (r.status) {
      case IoStatus::done:
        c.lines.append(std::string_view(buffer_.data(), r.bytes));
        break;
      case IoStatus::timed_out:
        break;
      case IoStatus::closed:
        c.stream_ended = true;
        break;
      case IoStatus::failed:
        c.done = true;
        break;
    }
  }

  // Answers the lines received, each once the reply before it is out, and
  // applies the connection's deadlines.
  void answer_lines(Connection& c) {
    c.lines_waiting = false;
    for (int n = 0; n < lines_per_round; ++n) {
      const auto now = Clock::now();
      // The first request's deadline holds whatever the client keeps sending.
      if (!c.authenticated && now - c.accepted >= state_.timings.first_request_limit) {
        c.done = true;
        return;
      }
      if (c.writing()) {
        if (now - c.last_progress >= state_.timings.idle_limit) c.done = true;
        return;
      }
      if (c.close_after_reply) {
        c.done = true;
        return;
      }
      std::optional<std::string> line = c.lines.next_line();
      if (!line && c.lines.overlong()) {
        c.done = true;
        return;
      }
      if (!line && c.stream_ended) {
        // A last line without a line feed is answered; then the stream is over.
        line = c.lines.take_rest();
        if (!line) {
          c.done = true;
          return;
        }
      }
      if (!line) {
        if (now - c.last_activity >= state_.timings.idle_limit) c.done = true;
        return;
      }
      c.last_activity = now;
      detail::LineAnswer answer = detail::answer_line(*line, state_.token, state_.dispatch);
      if (answer.action == detail::LineAnswer::Action::close) {
        c.done = true;
        return;
      }
      if (answer.action == detail::LineAnswer::Action::none) continue;
      if (answer.token_matched) c.authenticated = true;
      if (answer.wrong_token) c.close_after_reply = true;
      c.outgoing = std::move(answer.reply);
      c.sent = 0;
      c.last_progress = Clock::now();
      write_some(c);
    }
    more_lines_ = true;  // the budget ran out: come back without waiting
    c.lines_waiting = !c.lines.empty();
  }

  void write_some(Connection& c) {
    while (c.writing()) {
      const IoResult r =
          send_some(c.socket, std::span(c.outgoing.data() + c.sent, c.outgoing.size() - c.sent));
      if (r.status == IoStatus::done) {
        c.sent += r.bytes;
        c.last_progress = Clock::now();
      } else if (r.status == IoStatus::timed_out) {
        return;  // the client's buffers are full: wait until it reads
      } else {
        c.done = true;
        return;
      }
    }
    c.outgoing.clear();
    c.sent = 0;
  }

  void close_finished() {
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->done; });
  }

  ServerThreadState& state_;
  std::vector<std::unique_ptr<Connection>> connections_;  // in the order accepted
  std::array<char, read_chunk_bytes> buffer_{};
  std::uint64_t round_ = 0;
  bool more_lines_ = false;
};

void serve_commands(ServerThreadState state) {
  set_current_thread_name("norvane-vantone-commands");
  InstanceFileRemover remover{state.instance_file};
  while (!state.should_stop()) {
    try {
      Server server(state);
      server.run();
    } catch (...) {
      // Out of memory while serving: every connection is dropped, the
      // listener stays.
      std::this_thread::sleep_for(state.timings.poll_interval);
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
