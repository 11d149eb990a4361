// The one place the network layer waits: the milliseconds left to a
// deadline, and a poll of one descriptor that a wake-up descriptor can end
// early (a stop or the program's close). Signals are retried here and by
// handle_eintr, never anywhere else.
#pragma once

#include <chrono>

#include "support/eintr.hpp"  // handle_eintr, for the callers of poll

namespace cartolane {

using Clock = std::chrono::steady_clock;

// Milliseconds from now to deadline, rounded up: 0 when it has passed, at
// most INT_MAX.
int ms_until(Clock::time_point deadline);
// now + milliseconds (a negative count is 0).
Clock::time_point after_ms(int milliseconds);

enum class Waited {
  Ready,     // fd has one of the events (or an error or hang-up to read)
  TimedOut,  // the deadline passed
  Woken,     // wake_fd became readable: the wait is not wanted any more
  Failed,    // poll itself failed
};

struct PollOutcome {
  Waited waited = Waited::Failed;
  short revents = 0;  // fd's events when Ready
};

// Waits until fd has one of events, the deadline passes, or wake_fd (when
// not -1) is readable; a signal neither lengthens nor shortens the wait.
// A raised wake_fd wins over a ready fd.
PollOutcome poll_until(int fd, short events, Clock::time_point deadline, int wake_fd = -1);

// Sleeps until deadline; false when wake_fd ended the sleep first.
bool sleep_until(Clock::time_point deadline, int wake_fd);

}  // namespace cartolane
