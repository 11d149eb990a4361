/*
 * Opens, resolves and connects TCP sockets and moves bytes over them for the fetch. connect_any is
 * the core: it resolves the host with getaddrinfo, then tries each address with a non-blocking
 * connect, waits for writability through poll_until until the deadline or a wake on wake_fd, and
 * reads SO_ERROR to learn the result. The seconds and milliseconds wrappers turn whole seconds
 * into milliseconds, call connect_any without a wake descriptor and put the socket back into
 * blocking mode. Names under "invalid" are refused before any lookup.
 */
#include "net/socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <utility>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/poll.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr int kTcpPortMax = 65535;

// Only O_NONBLOCK is changed; the other status flags are read first and written back unchanged.
// Fails when either fcntl call fails.
bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Zero or negative becomes 0, and large values saturate instead of overflowing: 10 gives 10000,
// while 2147483 and above give INT_MAX.
int seconds_to_ms(int seconds) {
  if (seconds <= 0) return 0;
  return seconds >= INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

// RFC 6761 section 6.4: "invalid" and its sub-domains never resolve, so
// they are refused before any query leaves the machine.
bool is_invalid_domain(std::string_view host) {
  // A fully qualified name such as "a.invalid." is matched the same as "a.invalid".
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kInvalid = "invalid";
  if (host.size() < kInvalid.size()) return false;
  std::string_view tail = host.substr(host.size() - kInvalid.size());
  for (std::size_t i = 0; i < kInvalid.size(); ++i) {
    if (fold_ascii(tail[i]) != kInvalid[i]) return false;
  }
  // Either the whole name is "invalid", or a dot comes right before the tail; so "x.invalid"
  // matches and "notinvalid" does not.
  return host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.';
}

}  // namespace

// The self-move guard keeps the descriptor from being closed and then taken back. The socket's own
// descriptor is closed before it takes the other's.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = other.release();
  }
  return *this;
}

Socket Socket::open_tcp() { return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

void Socket::close() noexcept {
  // Not retried on EINTR: Linux has released the descriptor either way.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool resolve_ipv4(std::string_view host, std::uint32_t* address_net_order) {
  // A NUL would cut c_str() short and resolve a different, shorter name, so such a host is
  // refused.
  if (host.empty() || host.find('\0') != std::string_view::npos || is_invalid_domain(host)) {
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name(host);
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  // Only the first result is used, and it is checked to be IPv4 and large enough before it is
  // copied.
  if (found->ai_family != AF_INET || found->ai_addrlen < sizeof(sockaddr_in)) return false;
  sockaddr_in first{};
  std::memcpy(&first, found->ai_addr, sizeof first);
  if (address_net_order != nullptr) *address_net_order = first.sin_addr.s_addr;
  return true;
}

int connect_with_timeout(Socket& sock, std::string_view host, int port, int seconds) {
  return connect_with_timeout_ms(sock, host, port, seconds_to_ms(seconds));
}

int connect_with_timeout_ms(Socket& sock, std::string_view host, int port, int milliseconds) {
  if (!sock.valid()) return -1;
  Socket connected;
  // No wake descriptor is given, so only the time-out can end the wait; on any failure sock is
  // left as it was.
  if (!connect_any(host, port, after_ms(milliseconds), -1, connected).ok()) return -1;
  if (!set_blocking(connected.fd(), true)) return -1;
  sock = std::move(connected);
  return 1;
}

FetchStatus connect_any(std::string_view host, int port, Clock::time_point deadline, int wake_fd, Socket& out) {
  // Closed first so out is invalid on every failing return.
  out.close();
  const auto fail = [](std::string why) { return FetchStatus(FetchError::Connect, std::move(why)); };
  if (port < 1 || port > kTcpPortMax) return fail("port " + std::to_string(port) + " names no server");
  if (host.empty() || host.find('\0') != std::string_view::npos || is_invalid_domain(host)) {
    return fail("cannot resolve host");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is the port in decimal, so no service-name lookup is made.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string name(host);
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    if (found != nullptr) ::freeaddrinfo(found);
    return fail(rc == EAI_NONAME || rc == EAI_NODATA ? std::string("cannot resolve host")
                                                     : "cannot resolve host: " + std::string(::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);

  // Worked out once before the loop, only for the message, and rounded up: 2500 ms left gives "3
  // s".
  const int seconds = (ms_until(deadline) + 999) / 1000;
  // A deadline already past breaks out of the loop before any address is tried, and the failure
  // then reads as a time-out.
  int last_error = ETIMEDOUT;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (ms_until(deadline) <= 0) {
      last_error = ETIMEDOUT;
      break;
    }
    // A socket given up on by continue is closed by its destructor before the next address is
    // tried.
    Socket sock(::socket(at->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.valid()) {
      last_error = errno;
      continue;
    }
    if (::connect(sock.fd(), at->ai_addr, at->ai_addrlen) == 0) {
      out = std::move(sock);
      return {};
    }
    // An interrupted connect goes on in the background, like one in progress.
    if (errno != EINPROGRESS && errno != EINTR) {
      last_error = errno;
      continue;
    }
    const PollOutcome ready = poll_until(sock.fd(), POLLOUT, deadline, wake_fd);
    // A stop ends the attempt at once; the remaining addresses are not tried.
    if (ready.waited == Waited::Woken) return FetchStatus(FetchError::Closing, "the crawl was stopped");
    if (ready.waited == Waited::TimedOut) {
      last_error = ETIMEDOUT;
      continue;
    }
    // A refused or failed connect also shows as ready; its pending error
    // tells the two apart.
    int error = 0;
    socklen_t size = sizeof error;
    if (ready.waited == Waited::Failed || ::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      last_error = errno;
      continue;
    }
    if (error == 0) {
      out = std::move(sock);
      return {};
    }
    last_error = error;
  }
  // Only the error of the last address tried decides the message.
  if (last_error == ETIMEDOUT) return fail("no connection within " + std::to_string(seconds) + " s");
  if (last_error == ECONNREFUSED) return fail("connection refused");
  return fail(std::string("cannot connect: ") + std::strerror(last_error));
}

bool wait_readable(const Socket& sock, int seconds) {
  return wait_readable_ms(sock, seconds_to_ms(seconds));
}

bool wait_readable_ms(const Socket& sock, int milliseconds) {
  if (!sock.valid()) return false;
  // No wake descriptor here, so only data, an error or the time-out ends the wait.
  const PollOutcome ready = poll_until(sock.fd(), POLLIN, after_ms(milliseconds));
  // Data, the end of the stream or a pending error: a receive will not block.
  return ready.waited == Waited::Ready && (ready.revents & POLLNVAL) == 0;
}

ssize_t send_text(const Socket& sock, std::string_view text) {
  // MSG_NOSIGNAL makes a closed peer show up as an error from send rather than a SIGPIPE.
  return handle_eintr([&] { return ::send(sock.fd(), text.data(), text.size(), MSG_NOSIGNAL); });
}

ssize_t receive(const Socket& sock, char* buffer, std::size_t room) {
  return handle_eintr([&] { return ::recv(sock.fd(), buffer, room, 0); });
}

std::size_t bytes_ready(const Socket& sock) {
  int ready = 0;
  // A failed ioctl or a negative count is reported as 0, the same as nothing pending.
  if (::ioctl(sock.fd(), FIONREAD, &ready) != 0 || ready < 0) return 0;
  return static_cast<std::size_t>(ready);
}

}  // namespace cartolane
