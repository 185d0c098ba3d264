/*
 * Makes and serves IPv4 TCP sockets on the loopback address, turning errno into Error values or
 * IoResult statuses. A listener from listen_loopback_tcp goes to accept_connection, which waits
 * for a client, or to accept_waiting, which takes one already queued. receive_some and send_some
 * then transfer what a single successful system call can, leaving any further looping to the
 * caller.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace nv {

namespace {

// The number is a parameter because it does not always come from errno: the timed connect passes
// ETIMEDOUT or the value read from SO_ERROR.
Error errno_error(const char* what, int error_number) {
  std::string text = what;
  text += ": ";
  text += std::system_category().message(error_number);
  return make_error(std::move(text));
}

// Port and address are stored in network byte order. Port 0 lets the system pick a free port on
// bind, which local_port can then report.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Splits 1500 ms into 1 s and 500000 us. A negative timeout becomes zero, and for these socket
// options zero means no time limit at all.
timeval to_timeval(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

// SO_RCVTIMEO or SO_SNDTIMEO; `what` names the option in the failure.
std::expected<void, Error> set_timeout(const Socket& socket, int option, const char* what,
                                       std::chrono::milliseconds timeout) {
  const timeval tv = to_timeval(timeout);
  if (::setsockopt(socket.fd(), SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    return std::unexpected(errno_error(what, errno));
  }
  return {};
}

// A blocking socket whose timeout ran out and a nonblocking one that is not ready report the same
// error, so timed_out stands for both.
IoResult classify_failure(int error_number) {
  if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
    return {IoStatus::timed_out, 0, error_number};
  }
  return {IoStatus::failed, 0, error_number};
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, moving a socket onto itself would close its descriptor.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

// Ownership passes to the caller, and this object is left holding none.
int Socket::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // Forgetting the number makes a second close harmless; the system may by then have given it to
    // another file.
    fd_ = -1;
  }
}

std::expected<Socket, Error> listen_loopback_tcp(std::uint16_t port, int backlog) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::unexpected(errno_error("socket", errno));
  const sockaddr_in address = loopback_address(port);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(errno_error("bind 127.0.0.1", errno));
  }
  if (::listen(socket.fd(), backlog) != 0) return std::unexpected(errno_error("listen", errno));
  return socket;
}

std::expected<Socket, Error> connect_loopback_tcp(std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::unexpected(errno_error("socket", errno));
  const sockaddr_in address = loopback_address(port);
  int rc;
  do {
    rc = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(errno_error("connect 127.0.0.1", errno));
  return socket;
}

std::expected<Socket, Error> connect_loopback_tcp(std::uint16_t port,
                                                  std::chrono::milliseconds limit) {
  // Created nonblocking so that connect returns at once and the waiting happens in poll, where the
  // limit can be applied.
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return std::unexpected(errno_error("socket", errno));
  const sockaddr_in address = loopback_address(port);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Neither error ends the attempt: after an interrupted connect the system also goes on
    // connecting.
    if (errno != EINPROGRESS && errno != EINTR)
      return std::unexpected(errno_error("connect 127.0.0.1", errno));
    // The connection completes in the background; wait for it to become
    // writable, then read how it ended.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Rounding up turns 0.4 ms left into 1, so poll still sleeps and the limit is not cut short.
      // Zero or less then means that the deadline has really been reached.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(errno_error("connect 127.0.0.1", ETIMEDOUT));
      pollfd entry{socket.fd(), POLLOUT, 0};
      const int ready = ::poll(
          &entry, 1,
          static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(errno_error("poll", errno));
      // Goes back to the deadline check, which reports the time-out, or waits again if the wait
      // was capped.
      if (ready == 0) continue;
      // A refused connection also makes the socket ready, so readiness alone proves nothing; the
      // outcome is in SO_ERROR.
      int failure = 0;
      socklen_t length = sizeof failure;
      if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
        return std::unexpected(errno_error("getsockopt", errno));
      if (failure != 0) return std::unexpected(errno_error("connect 127.0.0.1", failure));
      break;
    }
  }
  // Callers get a blocking socket, as from the overload without a limit.
  if (auto blocking = set_nonblocking(socket, false); !blocking)
    return std::unexpected(blocking.error());
  return socket;
}

std::expected<std::uint16_t, Error> local_port(const Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(errno_error("getsockname", errno));
  }
  // Checked before the port is read, since the structure is laid out for IPv4 only.
  if (address.sin_family != AF_INET) return std::unexpected(make_error("getsockname: not IPv4"));
  return ntohs(address.sin_port);
}

std::expected<void, Error> set_nonblocking(const Socket& socket, bool nonblocking) {
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0) return std::unexpected(errno_error("fcntl", errno));
  // Changes just this one flag and keeps the others; when it already has the wanted value, the
  // second fcntl is skipped.
  const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(socket.fd(), F_SETFL, wanted) != 0) {
    return std::unexpected(errno_error("fcntl", errno));
  }
  return {};
}

std::expected<void, Error> set_receive_timeout(const Socket& socket,
                                               std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_RCVTIMEO, "setsockopt SO_RCVTIMEO", timeout);
}

std::expected<void, Error> set_send_timeout(const Socket& socket,
                                            std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_SNDTIMEO, "setsockopt SO_SNDTIMEO", timeout);
}

// An empty optional means that no client was taken, which is not an error. An interrupting signal
// gives one too, so the call can return before the wait is over.
std::expected<std::optional<Socket>, Error> accept_connection(const Socket& listener,
                                                              std::chrono::milliseconds wait) {
  pollfd pfd{listener.fd(), POLLIN, 0};
  // poll takes a negative time as waiting forever, so a negative wait is made an immediate look.
  const auto ms = wait.count() < 0 ? 0 : wait.count();
  const int ready = ::poll(&pfd, 1, static_cast<int>(ms));
  if (ready < 0) {
    if (errno == EINTR) return std::optional<Socket>{};
    return std::unexpected(errno_error("poll", errno));
  }
  if (ready == 0) return std::optional<Socket>{};
  // Without SOCK_NONBLOCK the accepted socket is blocking whatever the listener is.
  const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // A client that gave up between poll and accept leaves nothing to take.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return std::optional<Socket>{};
    }
    return std::unexpected(errno_error("accept", errno));
  }
  return std::optional<Socket>{Socket(fd)};
}

// Does not poll first, so the listener must be nonblocking for an empty queue to return at once.
// The socket it hands out is nonblocking too, unlike that of accept_connection.
std::expected<std::optional<Socket>, Error> accept_waiting(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return std::optional<Socket>{Socket(fd)};
    if (errno == EINTR) continue;
    // A client that gave up before it was taken leaves nothing to take.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
      return std::optional<Socket>{};
    }
    return std::unexpected(errno_error("accept", errno));
  }
}

IoResult receive_some(const Socket& socket, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
    if (n > 0) return {IoStatus::done, static_cast<std::size_t>(n), 0};
    // Zero bytes normally mean that the peer has finished sending, but a read into an empty buffer
    // also gives zero and must not look like a closed connection.
    if (n == 0) return {buffer.empty() ? IoStatus::done : IoStatus::closed, 0, 0};
    if (errno == EINTR) continue;
    return classify_failure(errno);
  }
}

IoResult send_some(const Socket& socket, std::span<const char> data) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE. Fewer
    // bytes than given may be taken: if 4000 of 10000 go out, the caller has to send the other
    // 6000.
    const ssize_t n = ::send(socket.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return {IoStatus::done, static_cast<std::size_t>(n), 0};
    if (errno == EINTR) continue;
    return classify_failure(errno);
  }
}

}  // namespace nv
