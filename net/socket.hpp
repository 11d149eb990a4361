// TCP over POSIX sockets, IPv4 only. Each fetch owns its socket; the layer
// keeps no state and never closes a socket except through its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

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

// Connects within seconds (non-blocking connect, poll, SO_ERROR) and puts
// the socket back into blocking mode. Only the first IPv4 address of the
// host is tried. 1 on success, -1 on any failure. port uses its low 16 bits.
int connect_with_timeout(Socket& sock, std::string_view host, int port, int seconds);
// The same in milliseconds, for tests that cannot wait whole seconds.
int connect_with_timeout_ms(Socket& sock, std::string_view host, int port, int milliseconds);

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
