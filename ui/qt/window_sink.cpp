/*
 * Each channel call becomes a PaneMessage appended under the lock. take_all swaps the whole queue
 * out under that same lock, so the window thread receives every message once, in call order.
 */
#include "ui/qt/window_sink.hpp"

namespace cartolane {

void QueuedSink::push(PaneMessage message) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_queue.push_back(std::move(message));
}

void QueuedSink::log_line(std::string line) {
  push({PaneMessage::Kind::Log, 0, std::move(line)});
}

void QueuedSink::result_line(std::string line) {
  push({PaneMessage::Kind::Result, 0, std::move(line)});
}

void QueuedSink::answer_line(std::string line) {
  push({PaneMessage::Kind::Answer, 0, std::move(line)});
}

void QueuedSink::status_text(int panel, std::string text) {
  if (panel < 0 || panel > 2) return;  // only three panels exist
  push({PaneMessage::Kind::Status, panel, std::move(text)});
}

std::deque<PaneMessage> QueuedSink::take_all() {
  std::deque<PaneMessage> out;
  std::lock_guard<std::mutex> guard(m_lock);
  // The swap leaves the queue empty in one step, so a push from another thread lands either in
  // this batch or in the next one.
  out.swap(m_queue);
  return out;
}

}  // namespace cartolane
