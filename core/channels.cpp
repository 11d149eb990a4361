// The calling half of the message channels.
#include "core/channels.hpp"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "core/crawl_state.hpp"
#include "core/window_values.hpp"
#include "support/language.hpp"
#include "support/no_destroy.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

struct SinkSlot {
  Mutex lock;
  std::shared_ptr<MessageSink> sink GUARDED_BY(lock);
};

// Never destroyed: detached workers may still log while the process exits.
SinkSlot& sink_slot() {
  static NoDestroy<SinkSlot> slot;
  return slot.value;
}

// Taken under the lock and used outside it, so a sink replaced meanwhile
// stays alive until this caller is done with it.
std::shared_ptr<MessageSink> current_sink() {
  SinkSlot& slot = sink_slot();
  MutexLock guard(slot.lock);
  return slot.sink;
}

// printf into a string of at most capacity - 1 bytes. Most lines are short
// and are formatted on the stack; a long one gets a buffer of its own. An
// empty optional-like false result means the buffer could not be obtained.
CARTOLANE_PRINTF(3, 0)
bool format_line(std::string& out, int capacity, const char* format, va_list args) {
  if (format == nullptr) return false;
  va_list again;
  va_copy(again, args);
  char small[1024];
  const int length = std::vsnprintf(small, sizeof small, format, args);
  bool ok = true;
  if (length < 0) {
    ok = false;
  } else if (static_cast<std::size_t>(length) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(length));
  } else {
    const int kept = length < capacity - 1 ? length : capacity - 1;
    try {
      out.assign(static_cast<std::size_t>(length < capacity ? length + 1 : capacity), '\0');
      std::vsnprintf(out.data(), out.size(), format, again);
      out.resize(static_cast<std::size_t>(kept));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  va_end(again);
  if (ok && static_cast<int>(out.size()) > capacity - 1) out.resize(static_cast<std::size_t>(capacity - 1));
  // Each call is one line: its own line end is not part of it.
  while (ok && !out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return ok;
}

}  // namespace

void install_message_sink(std::shared_ptr<MessageSink> sink) {
  SinkSlot& slot = sink_slot();
  std::shared_ptr<MessageSink> old;
  {
    MutexLock guard(slot.lock);
    old = std::move(slot.sink);
    slot.sink = std::move(sink);
  }
  // old is released here, outside the lock.
}

void log_message(const char* format, ...) {
  if (crawl_state().alive.load() == 0) return;
  std::string line;
  va_list args;
  va_start(args, format);
  const bool ok = format_line(line, kMessageBufferSize, localized_format(format), args);
  va_end(args);
  if (!ok) return;
  if (auto sink = current_sink()) sink->log_line(std::move(line));
}

void show_result(const char* format, ...) {
  if (crawl_state().alive.load() == 0) return;
  if (window_values().hide_results()) return;
  std::string line;
  va_list args;
  va_start(args, format);
  const bool ok = format_line(line, kMessageBufferSize, localized_format(format), args);
  va_end(args);
  if (!ok) return;
  if (auto sink = current_sink()) sink->result_line(std::move(line));
}

void set_status(int panel, const char* format, ...) {
  if (crawl_state().alive.load() == 0) return;
  std::string text;
  va_list args;
  va_start(args, format);
  const bool ok = format_line(text, kStatusBufferSize, localized_format(format), args);
  va_end(args);
  if (!ok) return;
  if (auto sink = current_sink()) sink->status_text(panel, std::move(text));
}

void show_answer(int level, std::string_view address, std::string_view answer) {
  if (crawl_state().alive.load() == 0) return;
  if (window_values().hide_results()) return;
  std::string line = std::to_string(level);
  line += "||";
  line.append(address);
  line += "||";
  // One line, as every channel's: a break in a server's reason reads as a space.
  for (const char c : cut(answer, static_cast<std::size_t>(kStatusBufferSize - 1))) {
    line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  if (auto sink = current_sink()) sink->answer_line(std::move(line));
}

bool PaneLines::append(std::string line) {
  m_lines.push_back(std::move(line));
  if (static_cast<int>(m_lines.size()) > m_limit) {
    m_lines.clear();
    return true;
  }
  return false;
}

void CapturingSink::log_line(std::string line) {
  MutexLock guard(m_lock);
  m_log.push_back(std::move(line));
}

void CapturingSink::result_line(std::string line) {
  MutexLock guard(m_lock);
  m_result.push_back(std::move(line));
}

void CapturingSink::status_text(int panel, std::string text) {
  if (panel < 0 || panel > 2) return;  // a caller's fault: only three panels exist
  MutexLock guard(m_lock);
  m_status[panel] = std::move(text);
}

std::vector<std::string> CapturingSink::log_lines() const {
  MutexLock guard(m_lock);
  return m_log;
}

std::vector<std::string> CapturingSink::result_lines() const {
  MutexLock guard(m_lock);
  return m_result;
}

void CapturingSink::answer_line(std::string line) {
  MutexLock guard(m_lock);
  m_answer.push_back(std::move(line));
}

std::vector<std::string> CapturingSink::answer_lines() const {
  MutexLock guard(m_lock);
  return m_answer;
}

std::string CapturingSink::status(int panel) const {
  if (panel < 0 || panel > 2) return {};
  MutexLock guard(m_lock);
  return m_status[panel];
}

void CapturingSink::clear() {
  MutexLock guard(m_lock);
  m_log.clear();
  m_result.clear();
  m_answer.clear();
  for (std::string& s : m_status) s.clear();
}

}  // namespace cartolane
