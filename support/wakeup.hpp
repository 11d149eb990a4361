// A descriptor a poll watches beside its socket, so that a stop ends every
// blocking wait at once instead of at its time-out. Once raised it stays
// readable until cleared: every wait that starts later ends at once too.
// Safe from any thread; raise() is async-signal-safe.
#pragma once

namespace cartolane {

class Wakeup {
 public:
  Wakeup();  // an eventfd; fd() is -1 when none could be made (polls then ignore it)
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void raise() noexcept;
  void clear() noexcept;
  bool raised() const noexcept;
  int fd() const noexcept { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace cartolane
