// The window half of the message channels: lines from any thread wait in a
// queue until the window thread takes them.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "core/channels.hpp"

namespace cartolane {

struct PaneMessage {
  enum class Kind { Log, Result, Status, Answer };
  Kind kind = Kind::Log;
  int panel = 0;  // Status only
  std::string text;
};

// Thread-safe; the queue keeps the order of the calls, so the lines of one
// thread stay in order and lines of different threads stay whole.
class QueuedSink : public MessageSink {
 public:
  void log_line(std::string line) override;
  void result_line(std::string line) override;
  void status_text(int panel, std::string text) override;
  void answer_line(std::string line) override;

  // Everything queued so far, oldest first; the queue is left empty.
  std::deque<PaneMessage> take_all();

 private:
  void push(PaneMessage message);

  std::mutex m_lock;
  std::deque<PaneMessage> m_queue;  // guarded by m_lock
};

}  // namespace cartolane
