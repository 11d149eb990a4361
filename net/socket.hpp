// TCP over POSIX sockets, IPv4 and IPv6. Each fetch owns its socket; the
// layer keeps no state and never closes a socket except through its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "net/poll.hpp"
#include "net/status.hpp"

namespace cartolane {

inline constexpr int CONNECT_TIMEOUT_S = 10;  // longest wait for a connection
inline constexpr int RECV_WAIT_S = 60;        // longest wait for each piece of a reply

// A stream socket; closes its descriptor exactly once.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : m_fd(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : m_fd(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // socket(AF_INET, SOCK_STREAM, 0); invalid() when that fails.
  static Socket open_tcp();

  int fd() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release() noexcept {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void close() noexcept;

 private:
  int m_fd = -1;
};

// The blocking forms below are kept for their callers' contract (1 or -1,
// true or false); the crawl's fetch uses connect_any and net/poll, which a
// stop can wake.
//
// Connects within seconds (non-blocking connect, poll, SO_ERROR) and puts
// the socket back into blocking mode. Every address of the host (IPv4 and
// IPv6) is tried in turn within the time-out; sock (which must be valid)
// is replaced by a socket of the family that connected. 1 on success, -1
// on any failure, also for a port outside 1..65535.
int connect_with_timeout(Socket& sock, std::string_view host, int port, int seconds);
// The same in milliseconds, for tests that cannot wait whole seconds.
int connect_with_timeout_ms(Socket& sock, std::string_view host, int port, int milliseconds);

// Connects out, left non-blocking, to the first address of host that
// answers; every address name resolution gives (IPv4 and IPv6, in the
// resolver's order) is tried in turn, all before deadline. Connect with
// words fit for the log ("cannot resolve host", "connection refused", "no
// connection within 10 s"), or Closing when wake_fd (-1: none) ended the
// wait; out is then invalid.
FetchStatus connect_any(std::string_view host, int port, Clock::time_point deadline, int wake_fd, Socket& out);

// The first IPv4 address of host (a name or a dotted quad), each caller its
// own result; false when there is none. Names under the special-use domain
// "invalid" fail here without a lookup (RFC 6761 section 6.4).
bool resolve_ipv4(std::string_view host, std::uint32_t* address_net_order);

// true when data or the end of the stream can be read within seconds.
bool wait_readable(const Socket& sock, int seconds);
// The same in milliseconds, for tests that cannot wait whole seconds.
bool wait_readable_ms(const Socket& sock, int milliseconds);

// One send of the whole text (MSG_NOSIGNAL); -1 on failure.
ssize_t send_text(const Socket& sock, std::string_view text);
// Bytes that a receive would return at once; 0 when unknown.
std::size_t bytes_ready(const Socket& sock);
// One receive; 0 when the peer closed, below 0 on error.
ssize_t receive(const Socket& sock, char* buffer, std::size_t room);

}  // namespace cartolane
