/*
 * Drives the loopback TCP helpers over real sockets: listening, connecting, accepting, timed sends
 * and receives, and closing. Tests that need a connection take both ends from one helper, then
 * bring the peer into some state and check the status a call reports. That helper records failures
 * without ending the test, so its callers check that both ends are valid before using them.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace {

using namespace std::chrono_literals;

// Close-on-exec is a flag of the descriptor, read with F_GETFD; F_GETFL reads the status flags,
// such as O_NONBLOCK. Without it, a program started by exec would inherit the socket.
bool close_on_exec(const nv::Socket& s) {
  return (::fcntl(s.fd(), F_GETFD) & FD_CLOEXEC) != 0;
}

struct Pair {
  nv::Socket listener, client, server;
};

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that has a
// result. After a failure, the ends that were not made stay default-constructed.
Pair connected_pair() {
  Pair p;
  // Port 0 lets the system pick a free port, so tests running side by side do not collide;
  // local_port reads the choice back.
  auto listener = nv::listen_loopback_tcp(0, 4);
  EXPECT_TRUE(listener.has_value());
  if (!listener) return p;
  p.listener = std::move(*listener);
  const auto port = nv::local_port(p.listener);
  EXPECT_TRUE(port.has_value());
  // The system completes the connection in the listener's backlog, so connecting before accepting
  // works on a single thread.
  auto client = nv::connect_loopback_tcp(port.value_or(0));
  EXPECT_TRUE(client.has_value());
  if (client) p.client = std::move(*client);
  auto accepted = nv::accept_connection(p.listener, 5000ms);
  // The result has two layers: the outer one tells whether accepting worked, the inner one whether
  // a connection arrived in time.
  EXPECT_TRUE(accepted.has_value() && accepted->has_value());
  if (accepted && *accepted) p.server = std::move(**accepted);
  return p;
}

TEST(LoopbackSocket, ListensOn127001WithCloseOnExec) {
  auto listener = nv::listen_loopback_tcp(0, 4);
  ASSERT_TRUE(listener.has_value()) << listener.error().message;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(address.sin_family, AF_INET);
  // Socket addresses are kept in network byte order, while INADDR_LOOPBACK is in host order, hence
  // the conversion.
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_NE(ntohs(address.sin_port), 0);
  EXPECT_TRUE(close_on_exec(*listener));

  Pair p = connected_pair();
  ASSERT_TRUE(p.client.valid() && p.server.valid());
  EXPECT_TRUE(close_on_exec(p.client));
  EXPECT_TRUE(close_on_exec(p.server));
  // The accepted socket blocks, whatever mode the listener is in.
  ASSERT_TRUE(nv::set_nonblocking(p.listener, true).has_value());
  EXPECT_EQ(::fcntl(p.server.fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(LoopbackSocket, AcceptWithNobodyWaitingIsEmpty) {
  auto listener = nv::listen_loopback_tcp(0, 4);
  ASSERT_TRUE(listener.has_value());
  ASSERT_TRUE(nv::set_nonblocking(*listener, true).has_value());
  auto accepted = nv::accept_connection(*listener, 20ms);
  ASSERT_TRUE(accepted.has_value());
  // Nobody connecting within 20 ms is no error: the call succeeds and holds no socket.
  EXPECT_FALSE(accepted->has_value());
}

TEST(LoopbackSocket, ReceiveReportsDataTimeOutAndEnd) {
  Pair p = connected_pair();
  ASSERT_TRUE(p.client.valid() && p.server.valid());
  ASSERT_TRUE(nv::set_receive_timeout(p.server, 20ms).has_value());
  std::array<char, 16> buffer{};

  // Nothing has been sent yet, so only the receive timeout ends this call.
  EXPECT_EQ(nv::receive_some(p.server, buffer).status, nv::IoStatus::timed_out);

  constexpr std::string_view hello = "hello";
  const nv::IoResult sent = nv::send_some(p.client, hello);
  EXPECT_EQ(sent.status, nv::IoStatus::done);
  EXPECT_EQ(sent.bytes, hello.size());
  const nv::IoResult got = nv::receive_some(p.server, buffer);
  ASSERT_EQ(got.status, nv::IoStatus::done);
  // Only the first got.bytes of the 16 in the buffer belong to the message.
  EXPECT_EQ(std::string_view(buffer.data(), got.bytes), hello);

  p.client.close();
  // The client closed with nothing unread and its five bytes were already taken, so the server
  // meets an orderly end of the stream, distinct from a timeout or a failure.
  EXPECT_EQ(nv::receive_some(p.server, buffer).status, nv::IoStatus::closed);
}

TEST(LoopbackSocket, SendingToAGonePeerFailsWithoutSignal) {
  Pair p = connected_pair();
  ASSERT_TRUE(p.client.valid() && p.server.valid());
  p.client.close();
  // The first send may still be taken; a later one meets the reset. Without
  // MSG_NOSIGNAL the process would die of SIGPIPE here.
  nv::IoResult r;
  // The bound keeps the loop finite if no send ever fails; the check below then reports the last
  // status.
  for (int i = 0; i < 100 && r.status != nv::IoStatus::failed; ++i) {
    r = nv::send_some(p.server, std::string_view("data"));
  }
  EXPECT_EQ(r.status, nv::IoStatus::failed);
}

TEST(LoopbackSocket, SendTimesOutWhenThePeerDoesNotRead) {
  Pair p = connected_pair();
  ASSERT_TRUE(p.client.valid() && p.server.valid());
  // Without a timeout, a blocking send would wait forever once the buffers of both ends are full,
  // as the client never reads.
  ASSERT_TRUE(nv::set_send_timeout(p.server, 20ms).has_value());
  const std::string block(1 << 20, 'x');
  nv::IoResult r;
  // Loopback buffers hold a few MiB at most; 256 MiB cannot all go out.
  for (int i = 0; i < 256 && r.status != nv::IoStatus::timed_out; ++i) {
    // A send may take only part of the block; the count does not matter here, only the status.
    r = nv::send_some(p.server, block);
    if (r.status == nv::IoStatus::failed) break;
  }
  EXPECT_EQ(r.status, nv::IoStatus::timed_out);
}

TEST(LoopbackSocket, ConnectToAClosedPortFails) {
  // A port bound but not listening refuses connections and stays ours for
  // the whole test, so no other process can take it up in between.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  // Overwrites address with the bound one, which now holds the port the system chose in place of
  // 0.
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto client = nv::connect_loopback_tcp(ntohs(address.sin_port));
  ::close(bound);
  ASSERT_FALSE(client.has_value());
  // The message has to name the connect step and the address.
  EXPECT_NE(client.error().message.find("connect 127.0.0.1"), std::string::npos);
}

}  // namespace
