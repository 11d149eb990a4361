// The process-wide crawl state.
#include "core/crawl_state.hpp"

#include "support/no_destroy.hpp"
#include "support/text.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

std::string CrawlState::site_host() const {
  MutexLock guard(m_lock);
  return m_site_host;
}

void CrawlState::set_site_host(std::string_view host) {
  std::string h(cut(as_c_text(host), kHostSize - 1));
  MutexLock guard(m_lock);
  m_site_host = std::move(h);
}

void CrawlState::clear_site_host() {
  MutexLock guard(m_lock);
  m_site_host.clear();
  m_site_origin.clear();
}

std::string CrawlState::site_origin() const {
  MutexLock guard(m_lock);
  return m_site_origin;
}

void CrawlState::set_site_origin(std::string_view origin) {
  std::string o(origin);
  MutexLock guard(m_lock);
  m_site_origin = std::move(o);
}

void CrawlState::request_stop() noexcept {
  running.store(0);
  m_wakeup.raise();
}

void CrawlState::request_close() noexcept {
  alive.store(0);
  running.store(0);
  m_wakeup.raise();
}

void CrawlState::rearm_wakeup() noexcept {
  m_wakeup.clear();
  // A close that came in between is never taken back.
  if (alive.load() == 0) m_wakeup.raise();
}

CrawlState& crawl_state() {
  // Never destroyed: detached workers may still read it while the process exits.
  static NoDestroy<CrawlState> state;
  return state.value;
}

}  // namespace cartolane
