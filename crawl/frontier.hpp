// The crawl frontier: the addresses waiting to be fetched, level by level.
// A level is finished before the next one starts, so the level of every
// address is its shortest link distance from the start addresses whatever
// the number of threads and their timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "support/thread_safety.hpp"

namespace cartolane {

// One level's addresses with the anchor text that found each, packed into
// one text: no record on the heap per address. Not thread-safe.
class LevelText {
 public:
  // Longest field kept; longer ones are cut (addresses are far shorter).
  static constexpr std::size_t kFieldMax = 0xFFFF;

  void push(std::string_view address, std::string_view title);
  // The next entry in the order pushed; false when all were taken.
  bool pop(std::string& address, std::string& title);
  std::size_t count() const { return m_count; }    // pushed since the last clear
  std::size_t left() const { return m_count - m_taken; }
  std::size_t bytes() const { return m_text.size(); }
  // Empties the text and lets its memory go.
  void clear();
  void swap(LevelText& other) noexcept;

 private:
  void put_field(std::string_view field);
  std::string_view get_field();

  std::string m_text;     // per entry: length (2 bytes), address, length, title
  std::size_t m_read = 0;
  std::size_t m_count = 0;
  std::size_t m_taken = 0;
};

struct FrontierEntry {
  std::string address;
  std::string title;  // the anchor text of the link that found it
  int level = 0;
};

// Thread-safe: the controller feeds level 0, workers take entries and push
// the links of level + 1.
class Frontier {
 public:
  // last_level: the deepest level that is ever taken.
  explicit Frontier(int last_level);

  // Adds an address at the level being taken (start addresses, while
  // feeding) or the one after it (links). Others are dropped: false.
  bool push(int level, std::string_view address, std::string_view title);
  // No more start addresses: level 0 can finish.
  void end_feeding();
  // A resumed crawl takes up at level: called before the first push, which
  // then fills level and the one after it.
  void resume_at(int level);

  // Waits for the next entry of the shallowest level; moves to the next
  // level once every entry of this one is finished. false when everything
  // is done or the frontier was stopped. keep_going is asked about every
  // wait_step; when it says false the frontier stops.
  template <typename KeepGoing>
  bool take(FrontierEntry& out, KeepGoing keep_going);
  // The entry taken last by this caller is finished (its links pushed).
  void finish();
  // Nothing more is handed out; waiting takers return false.
  void stop();

  bool done() const;  // every level finished, or stopped
  bool stopped() const;
  int level() const;
  std::size_t waiting() const;  // pushed, not taken, this level and the next
  std::size_t bytes() const;    // text held by both levels

 private:
  // Every change and stop() wake a waiting taker at once; the step only
  // bounds how late it notices a stop nobody told the frontier of. Short
  // steps cost a wake-up per idle thread each time (a hundred threads
  // waiting out a small level).
  static constexpr auto kWaitStep = std::chrono::milliseconds(1000);

  // Under m_lock: a taken entry, the next level, or the end. true when the
  // caller got an entry or the frontier is over.
  bool try_take(FrontierEntry& out, bool& got) REQUIRES(m_lock);
  void publish_progress() REQUIRES(m_lock);

  mutable Mutex m_lock;
  std::condition_variable_any m_changed;
  LevelText m_current GUARDED_BY(m_lock);
  LevelText m_next GUARDED_BY(m_lock);
  int m_level GUARDED_BY(m_lock) = 0;
  int m_in_flight GUARDED_BY(m_lock) = 0;  // taken, not yet finished
  bool m_feeding GUARDED_BY(m_lock) = true;
  bool m_done GUARDED_BY(m_lock) = false;
  bool m_stopped GUARDED_BY(m_lock) = false;
  const int m_last_level;
};

template <typename KeepGoing>
bool Frontier::take(FrontierEntry& out, KeepGoing keep_going) {
  MutexLock hold(m_lock);
  for (;;) {
    bool got = false;
    if (try_take(out, got)) return got;
    m_changed.wait_for(m_lock, kWaitStep);
    if (!keep_going()) {
      m_stopped = true;
      m_changed.notify_all();
      return false;
    }
  }
}

}  // namespace cartolane
