#include "net/poll.hpp"

#include <poll.h>

#include <climits>

namespace cartolane {

int ms_until(Clock::time_point deadline) {
  // Rounded up: a wait never ends before its deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

Clock::time_point after_ms(int milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
}

PollOutcome poll_until(int fd, short events, Clock::time_point deadline, int wake_fd) {
  for (;;) {
    // A descriptor of -1 is passed over by poll.
    pollfd watched[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int n = ::poll(watched, 2, ms_until(deadline));
    if (n > 0) {
      if (watched[1].revents != 0) return {Waited::Woken, 0};
      return {Waited::Ready, watched[0].revents};
    }
    if (n == 0) {
      // A wait the kernel ended early: wait out the rest.
      if (ms_until(deadline) > 0) continue;
      return {Waited::TimedOut, 0};
    }
    if (errno != EINTR) return {Waited::Failed, 0};
  }
}

bool sleep_until(Clock::time_point deadline, int wake_fd) {
  return poll_until(-1, 0, deadline, wake_fd).waited != Waited::Woken;
}

}  // namespace cartolane
