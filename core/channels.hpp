// The three message channels. The calling half runs on the caller's thread:
// check alive (and hide-results), format, hand the whole line to the
// installed sink. A front end's sink applies lines on its own thread.
//
// Each call is one line: line feeds and carriage returns at the end of the
// formatted text are dropped before the hand-over.
// Text from a crawled site is never the format: pass it as a "%s" value.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

inline constexpr int kMessageBufferSize = 102400;  // pane lines keep at most 102399 bytes
inline constexpr int kStatusBufferSize = 1024;     // status texts keep at most 1023 bytes
inline constexpr int kDebugPaneLimit = 1000;       // more lines than this empty the pane
inline constexpr int kResultPaneLimit = 10000;

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Called on the caller's thread with a finished line; must be thread-safe
  // and must not call back into the channels.
  virtual void log_line(std::string line) = 0;
  virtual void result_line(std::string line) = 0;
  virtual void status_text(int panel, std::string text) = 0;
  // What the site answered for a found address, as "level||address||answer";
  // front ends without an answer column ignore it.
  virtual void answer_line(std::string line) { (void)line; }
};

// Installs the sink (null drops every line). Callers already inside a
// channel finish with the sink they took.
void install_message_sink(std::shared_ptr<MessageSink> sink);

void log_message(const char* format, ...) CARTOLANE_PRINTF(1, 2);
void show_result(const char* format, ...) CARTOLANE_PRINTF(1, 2);
void set_status(int panel, const char* format, ...) CARTOLANE_PRINTF(2, 3);
// The answer for a found address ("200", "301 → target", "HTTP 404",
// "connection refused", ...). Dropped like a result line when results are
// hidden. An address holds no "||" (it is a URI), so the line splits as a record.
void show_answer(int level, std::string_view address, std::string_view answer);

// A pane's lines under the emptying rule: an append that takes the pane
// past its limit empties it, the new line included. Not thread-safe.
class PaneLines {
 public:
  explicit PaneLines(int limit) : m_limit(limit) {}
  // Returns true when the pane was emptied by this append.
  bool append(std::string line);
  void clear() { m_lines.clear(); }
  const std::vector<std::string>& lines() const { return m_lines; }
  int limit() const { return m_limit; }

 private:
  int m_limit;
  std::vector<std::string> m_lines;
};

// A sink that keeps every line, for tests and for tools.
class CapturingSink : public MessageSink {
 public:
  void log_line(std::string line) override;
  void result_line(std::string line) override;
  void status_text(int panel, std::string text) override;
  void answer_line(std::string line) override;

  std::vector<std::string> log_lines() const;
  std::vector<std::string> result_lines() const;
  std::vector<std::string> answer_lines() const;
  std::string status(int panel) const;
  void clear();

 private:
  mutable Mutex m_lock;
  std::vector<std::string> m_log GUARDED_BY(m_lock);
  std::vector<std::string> m_result GUARDED_BY(m_lock);
  std::vector<std::string> m_answer GUARDED_BY(m_lock);
  std::string m_status[3] GUARDED_BY(m_lock);
};

}  // namespace cartolane
