/*
 * Holds the crawl's waiting addresses, packed per level, and hands them out level by level under
 * one lock. Each level keeps its address and title pairs in one length-prefixed text. Pushes land
 * in the level being taken or the next one, and takers pop from the current level. Once the
 * current level is empty and none of its entries is in flight (and, at level 0, feeding has
 * ended), the next level is swapped in; if that level is empty, the frontier is done. Every change
 * republishes the counters to the shared crawl state.
 */
#include "crawl/frontier.hpp"

#include <utility>

#include "core/crawl_state.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

// Each field is preceded by its length in two bytes, low byte first; put_field cuts fields to
// kFieldMax, so the length always fits. A 300-byte field is written as 0x2C, 0x01 and then its
// bytes.
constexpr std::size_t kLengthBytes = 2;
constexpr unsigned kByteBits = 8;
constexpr unsigned kByteMask = 0xFF;

// Clamps a size to the largest int so the crawl state's int counters never wrap; a count of
// 3000000000 is stored as 2147483647.
int as_counter(std::size_t n) {
  constexpr std::size_t kMax = 0x7FFFFFFF;
  return static_cast<int>(n > kMax ? kMax : n);
}

}  // namespace

void LevelText::put_field(std::string_view field) {
  if (field.size() > kFieldMax) field = field.substr(0, kFieldMax);
  const auto n = static_cast<unsigned>(field.size());
  m_text.push_back(static_cast<char>(n & kByteMask));
  m_text.push_back(static_cast<char>((n >> kByteBits) & kByteMask));
  m_text.append(field);
}

// Precondition: m_read points at a length written by put_field. The returned view points into
// m_text and lasts only until m_text changes, which is why pop copies it straight into strings.
std::string_view LevelText::get_field() {
  const auto lo = static_cast<unsigned char>(m_text[m_read]);
  const auto hi = static_cast<unsigned char>(m_text[m_read + 1]);
  const std::size_t n = lo | (static_cast<std::size_t>(hi) << kByteBits);
  const std::string_view field = std::string_view(m_text).substr(m_read + kLengthBytes, n);
  m_read += kLengthBytes + n;
  return field;
}

void LevelText::push(std::string_view address, std::string_view title) {
  put_field(address);
  put_field(title);
  ++m_count;
}

bool LevelText::pop(std::string& address, std::string& title) {
  // Entries are always read as address-then-title pairs, so m_read only ever rests at an entry
  // boundary; reaching the end means every pushed entry was taken.
  if (m_read >= m_text.size()) return false;
  address = get_field();
  title = get_field();
  ++m_taken;
  return true;
}

void LevelText::clear() {
  // Swapping with a fresh string gives the buffer's memory back, which clearing the string would
  // keep.
  std::string().swap(m_text);
  m_read = 0;
  m_count = 0;
  m_taken = 0;
}

void LevelText::swap(LevelText& other) noexcept {
  std::swap(m_text, other.m_text);
  std::swap(m_read, other.m_read);
  std::swap(m_count, other.m_count);
  std::swap(m_taken, other.m_taken);
}

Frontier::Frontier(int last_level) : m_last_level(last_level) {
  MutexLock hold(m_lock);
  publish_progress();
}

void Frontier::resume_at(int level) {
  MutexLock hold(m_lock);
  m_level = level;
  publish_progress();
}

bool Frontier::push(int level, std::string_view address, std::string_view title) {
  MutexLock hold(m_lock);
  // With last_level 3, the links found on a level-3 page arrive as level 4 and are refused here.
  if (m_stopped || m_done || level > m_last_level) return false;
  if (level == m_level) {
    m_current.push(address, title);
  } else if (level == m_level + 1) {
    m_next.push(address, title);
  } else {
    return false;
  }
  publish_progress();
  m_changed.notify_one();
  return true;
}

void Frontier::end_feeding() {
  MutexLock hold(m_lock);
  m_feeding = false;
  m_changed.notify_all();
}

bool Frontier::try_take(FrontierEntry& out, bool& got) {
  got = false;
  for (;;) {
    // After a level swap the loop tries again at once, so the caller gets an entry of the new
    // level without waiting.
    if (m_stopped || m_done) return true;
    if (m_current.pop(out.address, out.title)) {
      out.level = m_level;
      ++m_in_flight;
      publish_progress();
      got = true;
      return true;
    }
    // The level is over only when nothing of it runs: a running page may
    // still add links to the next level.
    if (m_in_flight > 0 || (m_feeding && m_level == 0)) return false;
    // The current level is finished and the next one is empty, so no page remains to add more.
    if (m_next.count() == 0) {
      m_done = true;
      m_changed.notify_all();
      return true;
    }
    // Clearing before the swap frees the finished level's text and leaves an empty m_next for the
    // following level's links.
    m_current.clear();
    m_current.swap(m_next);
    ++m_level;
    publish_progress();
    m_changed.notify_all();
  }
}

void Frontier::finish() {
  MutexLock hold(m_lock);
  // The check keeps a finish with no matching take from driving the in-flight count below zero.
  if (m_in_flight > 0) --m_in_flight;
  publish_progress();
  m_changed.notify_all();
}

void Frontier::stop() {
  MutexLock hold(m_lock);
  m_stopped = true;
  m_changed.notify_all();
}

bool Frontier::done() const {
  MutexLock hold(m_lock);
  return m_done || m_stopped;
}

bool Frontier::stopped() const {
  MutexLock hold(m_lock);
  return m_stopped;
}

int Frontier::level() const {
  MutexLock hold(m_lock);
  return m_level;
}

std::size_t Frontier::waiting() const {
  MutexLock hold(m_lock);
  return m_current.left() + m_next.count();
}

std::size_t Frontier::bytes() const {
  MutexLock hold(m_lock);
  return m_current.bytes() + m_next.bytes();
}

void Frontier::publish_progress() {
  CrawlState& state = crawl_state();
  state.current_level.store(m_level);
  state.level_total.store(as_counter(m_current.count()));
  // Counts entries popped but no longer running; with 10 pushed, 4 left and 2 in flight it stores
  // 4.
  state.level_done.store(as_counter(m_current.count() - m_current.left()) - m_in_flight);
  state.pages_waiting.store(as_counter(m_current.left() + m_next.count()));
}

}  // namespace cartolane
