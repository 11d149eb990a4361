/*
 * Exercises the socket layer against real descriptors, a local ScriptedServer and peers from the
 * test kit. The ownership tests check that moves keep exactly one owner and that a descriptor is
 * closed once. The connect tests expect 1 on success and -1 on any failure, and they check the
 * port range. Refused, unresolvable, empty and invalid-socket connects must fail without sitting
 * out the time-out, while a silent peer fails only after it. The remaining tests cover waiting,
 * sending and receiving.
 */
#include "net/socket.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <string>

#include "tests/scripted_server.hpp"

namespace cartolane {
namespace {

using testkit::ScriptedServer;
using testkit::Script;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// F_GETFD returns -1 for a number that names no open file, so this tells whether the descriptor is
// still open without changing it.
bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A time-out long enough that sitting it out is told apart from any delay
// of a loaded machine under a sanitizer: a test that must not sit it out
// takes less than half of it.
constexpr int kLongTimeOutS = 60;

long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

TEST(Socket, ClosesItsDescriptorExactlyOnce) {
  Socket first = Socket::open_tcp();
  ASSERT_TRUE(first.valid());
  int fd = first.fd();
  {
    Socket second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.fd(), fd);
    first.close();  // the moved-from socket owns nothing and closes nothing
    EXPECT_TRUE(fd_open(fd));
  }
  // Leaving the block destroys second, the only owner, which closes the descriptor. The close on
  // first above left it open, so it was closed exactly once.
  EXPECT_FALSE(fd_open(fd));
}

TEST(Socket, MoveAssignmentClosesTheDescriptorItReplaces) {
  Socket target = Socket::open_tcp();
  Socket source = Socket::open_tcp();
  int replaced = target.fd();
  int moved = source.fd();
  target = std::move(source);
  EXPECT_FALSE(fd_open(replaced));
  EXPECT_TRUE(fd_open(moved));
  EXPECT_EQ(target.fd(), moved);
}

TEST(ConnectWithTimeout, ConnectsAndLeavesTheSocketBlocking) {
  ScriptedServer server(Script::silent());
  Socket sock = Socket::open_tcp();
  ASSERT_EQ(connect_with_timeout(sock, "127.0.0.1", server.port(), CONNECT_TIMEOUT_S), 1);
  int flags = ::fcntl(sock.fd(), F_GETFL);
  // After a successful connect, O_NONBLOCK must be clear so that the sends and receives that
  // follow block.
  EXPECT_EQ(flags & O_NONBLOCK, 0);
}

// A port outside 1..65535 names no server; its low 16 bits
// would reach another one.
TEST(ConnectWithTimeout, PortOutsideTheTcpRangeIsRefused) {
  ScriptedServer server(Script::silent());
  // Adding 65536 keeps the low 16 bits. With a server on port 40000, both 105536 and 40000 +
  // 196608 would reach it if the port were cut to 16 bits. 0 and -1 lie below the range.
  for (int port : {server.port() + 65536, server.port() + 3 * 65536, 0, -1}) {
    Socket sock = Socket::open_tcp();
    EXPECT_EQ(connect_with_timeout(sock, "127.0.0.1", port, 1), -1) << port;
  }
  Socket out;
  const FetchStatus got = connect_any("127.0.0.1", 65536, after_ms(1000), -1, out);
  EXPECT_FALSE(out.valid());
  EXPECT_EQ(got.code(), FetchError::Connect);
  EXPECT_EQ(got.message(), "port 65536 names no server");
}

TEST(ConnectAny, ReasonsNameTheFailure) {
  Socket out;
  // Each failure carries its own message: a port with no listener is refused, and a .invalid name
  // never resolves. out stays invalid after both.
  EXPECT_EQ(connect_any("127.0.0.1", testkit::refused_port(), after_ms(1000), -1, out).message(), "connection refused");
  EXPECT_EQ(connect_any("nowhere.invalid", 80, after_ms(1000), -1, out).message(), "cannot resolve host");
  EXPECT_FALSE(out.valid());
}

TEST(ConnectWithTimeout, RefusedPortFailsWithoutWaitingForTheTimeOut) {
  int port = testkit::refused_port();
  Socket sock = Socket::open_tcp();
  auto start = Clock::now();
  // With the 60 s time-out the bound is 30000 ms, so only a failure that comes at once passes.
  EXPECT_EQ(connect_with_timeout(sock, "127.0.0.1", port, kLongTimeOutS), -1);
  EXPECT_LT(elapsed_ms(start), kLongTimeOutS * 1000 / 2);
}

TEST(ConnectWithTimeout, PeerThatNeverAnswersFailsWhenTheTimeOutPasses) {
  testkit::UnansweredPeer peer;
  if (!peer.ready()) GTEST_SKIP() << "the kernel kept completing connections";
  Socket sock = Socket::open_tcp();
  auto start = Clock::now();
  EXPECT_EQ(connect_with_timeout_ms(sock, "127.0.0.1", peer.port(), 300), -1);
  // 250 rather than 300 leaves room for timer rounding while still showing that the wait was not
  // skipped.
  EXPECT_GE(elapsed_ms(start), 250);
}

TEST(ConnectWithTimeout, InvalidDomainFailsBeforeAnyLookup) {
  // RFC 6761 section 6.4: refused locally, so no query leaves the machine.
  for (const char* host : {"nonexistent.invalid", "a.b.INVALID", "x.invalid.", "invalid"}) {
    SCOPED_TRACE(host);
    std::uint32_t address = 0;
    EXPECT_FALSE(resolve_ipv4(host, &address));
    Socket sock = Socket::open_tcp();
    auto start = Clock::now();
    EXPECT_EQ(connect_with_timeout(sock, host, 80, kLongTimeOutS), -1);
    EXPECT_LT(elapsed_ms(start), kLongTimeOutS * 1000 / 2);
  }
}

TEST(ConnectWithTimeout, EmptyHostAndInvalidSocketFail) {
  Socket sock = Socket::open_tcp();
  EXPECT_EQ(connect_with_timeout(sock, "", 80, 1), -1);
  Socket none;
  EXPECT_EQ(connect_with_timeout(none, "127.0.0.1", 80, 1), -1);
}

TEST(ResolveIpv4, DottedQuadNeedsNoLookup) {
  std::uint32_t address = 0;
  ASSERT_TRUE(resolve_ipv4("127.0.0.1", &address));
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
}

TEST(WaitReadable, SilentPeerTimesOut) {
  ScriptedServer server(Script::silent());
  Socket sock = Socket::open_tcp();
  ASSERT_EQ(connect_with_timeout(sock, "127.0.0.1", server.port(), 1), 1);
  auto start = Clock::now();
  EXPECT_FALSE(wait_readable_ms(sock, 200));
  EXPECT_GE(elapsed_ms(start), 150);
}

TEST(WaitReadable, DataAndTheEndOfTheStreamAreReadable) {
  ScriptedServer server(Script::reply("HTTP/1.1 204 No Content\r\n\r\n"));
  Socket sock = Socket::open_tcp();
  ASSERT_EQ(connect_with_timeout(sock, "127.0.0.1", server.port(), 1), 1);
  // The request is 27 bytes: 16 for the request line, 9 for the Host line and 2 for the blank
  // line. send_text must return all of them.
  ASSERT_EQ(send_text(sock, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"), 27);
  ASSERT_TRUE(wait_readable(sock, 5));
  char buffer[256];
  std::string reply;
  for (;;) {
    ASSERT_TRUE(wait_readable(sock, 5));
    ssize_t n = receive(sock, buffer, sizeof buffer);
    if (n <= 0) {
      EXPECT_EQ(n, 0);  // the peer closed: readable, then a receive of 0
      break;
    }
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(reply, "HTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].text, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(server.requests()[0].path, "/");
}

TEST(SendText, ClosedPeerFailsWithoutRaisingSigpipe) {
  int pair[2];
  // A connected pair of local stream sockets. Closing one end makes a send on the other fail with
  // EPIPE.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Socket ours(pair[0]);
  Socket theirs(pair[1]);
  theirs.close();
  // Without MSG_NOSIGNAL this would end the test process.
  EXPECT_EQ(send_text(ours, "GET / HTTP/1.1\r\n\r\n"), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(SendText, InvalidSocketFails) {
  Socket none;
  EXPECT_EQ(send_text(none, "x"), -1);
  char byte;
  // An invalid socket fails every call: send gives -1, receive a negative count, and the wait
  // reports not readable.
  EXPECT_LT(receive(none, &byte, 1), 0);
  EXPECT_FALSE(wait_readable_ms(none, 10));
}

}  // namespace
}  // namespace cartolane
