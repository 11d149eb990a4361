#include "support/wakeup.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "support/eintr.hpp"

namespace cartolane {

Wakeup::Wakeup() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (m_fd >= 0) ::close(m_fd);
}

void Wakeup::raise() noexcept {
  if (m_fd < 0) return;
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) is raised already.
  (void)handle_eintr([&] { return ::write(m_fd, &one, sizeof one); });
}

void Wakeup::clear() noexcept {
  if (m_fd < 0) return;
  std::uint64_t count = 0;
  // Nothing to read (EAGAIN) is cleared already.
  (void)handle_eintr([&] { return ::read(m_fd, &count, sizeof count); });
}

bool Wakeup::raised() const noexcept {
  if (m_fd < 0) return false;
  pollfd pfd{m_fd, POLLIN, 0};
  return handle_eintr([&] { return ::poll(&pfd, 1, 0); }) > 0;
}

}  // namespace cartolane
