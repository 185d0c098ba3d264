#pragma once
// TCP sockets on the loopback interface, the only network the system speaks:
// the loopback command server listens on 127.0.0.1 and the instance clients
// connect to it. Every descriptor is close-on-exec, so child processes the
// system starts never hold a listener or a connection open.
//
// Thread safety: a `Socket` is one owner's handle; the functions are safe to
// call from any thread on different sockets. None of them raises SIGPIPE.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "platform/error.hpp"

namespace nv {

// An owned socket descriptor, closed when the handle goes. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  ~Socket() { close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() noexcept;
  void close() noexcept;

 private:
  int fd_ = -1;
};

// A listener bound to 127.0.0.1 (never to any other address) on `port`; port 0
// lets the system choose a free one.
std::expected<Socket, Error> listen_loopback_tcp(std::uint16_t port, int backlog);

// A connection to 127.0.0.1:`port`, in blocking mode.
std::expected<Socket, Error> connect_loopback_tcp(std::uint16_t port);

// The same, giving up after `limit` ("connect 127.0.0.1: Connection timed
// out"); the connection it answers is in blocking mode.
std::expected<Socket, Error> connect_loopback_tcp(std::uint16_t port,
                                                  std::chrono::milliseconds limit);

// The local port a socket is bound to.
std::expected<std::uint16_t, Error> local_port(const Socket& socket);

std::expected<void, Error> set_nonblocking(const Socket& socket, bool nonblocking);

// Read and write time-outs (SO_RCVTIMEO, SO_SNDTIMEO); zero means none.
std::expected<void, Error> set_receive_timeout(const Socket& socket,
                                               std::chrono::milliseconds timeout);
std::expected<void, Error> set_send_timeout(const Socket& socket,
                                            std::chrono::milliseconds timeout);

// Waits up to `wait` for a connection on a listener and takes it (in blocking
// mode, close-on-exec). Empty when none arrived in that time.
std::expected<std::optional<Socket>, Error> accept_connection(const Socket& listener,
                                                              std::chrono::milliseconds wait);

// Takes a connection that is already waiting on a listener, without waiting;
// the connection is non-blocking and close-on-exec. Empty when none waits.
std::expected<std::optional<Socket>, Error> accept_waiting(const Socket& listener);

enum class IoStatus : std::uint8_t {
  done,       // `bytes` were moved
  timed_out,  // the time-out passed (or the call would block) with nothing moved
  closed,     // the peer ended the stream (receive only)
  failed,     // any other error; `error_number` holds errno
};

struct IoResult {
  IoStatus status = IoStatus::failed;
  std::size_t bytes = 0;
  int error_number = 0;
};

// One receive of at most `buffer.size()` bytes; an interrupted call is retried.
IoResult receive_some(const Socket& socket, std::span<char> buffer);

// One send of at most `data.size()` bytes, without SIGPIPE; an interrupted
// call is retried.
IoResult send_some(const Socket& socket, std::span<const char> data);

}  // namespace nv
