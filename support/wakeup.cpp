#include "support/wakeup.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace cartolane {

Wakeup::Wakeup() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (m_fd >= 0) ::close(m_fd);
}

void Wakeup::raise() noexcept {
  if (m_fd < 0) return;
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) is raised already.
  while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Wakeup::clear() noexcept {
  if (m_fd < 0) return;
  std::uint64_t count = 0;
  while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool Wakeup::raised() const noexcept {
  if (m_fd < 0) return false;
  pollfd pfd{m_fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&pfd, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace cartolane
