// The window values: a snapshot kept under a lock; every read is a copy.
#include "core/window_values.hpp"

#include "support/home.hpp"
#include "support/no_destroy.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

// Any index outside 0 to 6, including the -1 of an unchosen list, gives an empty view; a valid
// index gives a view into the constant kFrequencies table, so it stays valid after the call.
std::string_view frequency_text(int index) {
  if (index < 0 || index >= static_cast<int>(kFrequencies.size())) return {};
  return kFrequencies[static_cast<std::size_t>(index)];
}

std::vector<std::string> designed_start_lines() {
  // start_press refuses any start list with a line containing HOME_DOMAIN, so both designed lines
  // must be replaced before a crawl can begin.
  const std::string root = "http://www." + std::string(HOME_DOMAIN) + "/";
  return {root, root + "sitemap-generator/"};
}

// Only start_lines differs from the member defaults of WindowSnapshot.
WindowSnapshot designed_snapshot() {
  WindowSnapshot values;
  values.start_lines = designed_start_lines();
  return values;
}

WindowValues::WindowValues() : m_values(designed_snapshot()) {}

WindowSnapshot WindowValues::snapshot() const {
  MutexLock guard(m_lock);
  return m_values;
}

void WindowValues::set(WindowSnapshot values) {
  MutexLock guard(m_lock);
  m_values = std::move(values);
}

// The change runs while m_lock is held, so a reader on another thread sees either none or all of
// its edits; an empty function is ignored.
void WindowValues::update(const std::function<void(WindowSnapshot&)>& change) {
  if (!change) return;
  MutexLock guard(m_lock);
  change(m_values);
}

int WindowValues::start_line_count() const {
  MutexLock guard(m_lock);
  return static_cast<int>(m_values.start_lines.size());
}

std::string WindowValues::start_line(int index) const {
  MutexLock guard(m_lock);
  if (index < 0 || index >= static_cast<int>(m_values.start_lines.size())) return {};
  return m_values.start_lines[static_cast<std::size_t>(index)];
}

std::vector<std::string> WindowValues::start_lines() const {
  MutexLock guard(m_lock);
  return m_values.start_lines;
}

std::string WindowValues::thread_text() const {
  MutexLock guard(m_lock);
  return m_values.threads;
}

std::string WindowValues::link_depth_text() const {
  MutexLock guard(m_lock);
  return m_values.link_depth;
}

bool WindowValues::allow_subdomains() const {
  MutexLock guard(m_lock);
  return m_values.allow_subdomains;
}

std::string WindowValues::charset() const {
  MutexLock guard(m_lock);
  return m_values.charset;
}

std::string WindowValues::urls_per_page_text() const {
  MutexLock guard(m_lock);
  return m_values.urls_per_page;
}

// A level outside 1 to 3 returns -1 without taking the lock, the same value as an unchosen list;
// level 2 reads freq_index[1].
int WindowValues::frequency_index(int level) const {
  if (level < 1 || level > 3) return -1;
  MutexLock guard(m_lock);
  return m_values.freq_index[static_cast<std::size_t>(level - 1)];
}

// With the designed freq_index of {2, 2, 2}, level 1 gives index 2 and the text "daily"; level 4
// gives -1 and then an empty string.
std::string WindowValues::frequency(int level) const {
  return std::string(frequency_text(frequency_index(level)));
}

bool WindowValues::compress() const {
  MutexLock guard(m_lock);
  return m_values.compress;
}

bool WindowValues::hide_results() const {
  MutexLock guard(m_lock);
  return m_values.hide_results;
}

WindowValues& window_values() {
  // Never destroyed: detached workers may still read it while the process exits.
  static NoDestroy<WindowValues> values;
  return values.value;
}

}  // namespace cartolane
