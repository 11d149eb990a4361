// The one process-wide crawl state.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "support/thread_safety.hpp"
#include "support/wakeup.hpp"

namespace cartolane {

inline constexpr std::size_t kHostSize = 256;  // site_host: at most 255 (terminator included)

struct CrawlState {
  // Cleared once when the program closes; every loop and fetch gives up.
  std::atomic<int> alive{1};
  // A crawl is wanted; cleared by a stop press, the close, or the controller's last step.
  std::atomic<int> running{0};
  // Counted page workers in progress: raised by the starter before the thread exists.
  std::atomic<int> active_workers{0};
  // Links new to the ResultStore in this crawl.
  std::atomic<int> found_count{0};
  // 1 from a controller's start until it has returned (after its generation
  // run), so a new crawl never resets the stores under a running generation.
  std::atomic<int> controller_active{0};

  // Progress of the current crawl, for the status bar and the summary.
  // Written by the crawl, read by the front ends at any time.
  std::atomic<int> pages_fetched{0};    // answers received for page fetches and checks
  std::atomic<int> pages_failed{0};     // fetches or checks that got no usable answer
  std::atomic<int> pages_waiting{0};    // addresses in the frontier not yet taken
  std::atomic<int> pages_listed{0};     // addresses that will be in the sitemap
  std::atomic<int> pages_left_out{0};   // found but not listed (error answer, robots, noindex, ...)
  std::atomic<int> current_level{0};    // the level being crawled
  std::atomic<int> level_total{0};      // addresses of the current level
  std::atomic<int> level_done{0};       // of which finished

  // A stop press: running cleared, then every blocking wait of the crawl
  // (connect, TLS handshake, reply, robots.txt, the pause between fetches)
  // woken. Front ends stop a crawl only through here.
  void request_stop() noexcept;
  // The program closes: alive and running cleared, every wait woken.
  void request_close() noexcept;
  // Before a crawl's first worker starts: an earlier stop no longer wakes
  // its waits (a close still does). Callers look at running afterwards.
  void rearm_wakeup() noexcept;
  // Readable while a stop or close is pending; polls watch it beside their socket.
  int wakeup_fd() const noexcept { return m_wakeup.fd(); }

  // Whole copies, taken under the state lock.
  std::string site_host() const;
  // Cut to 255 bytes.
  void set_site_host(std::string_view host);
  void clear_site_host();
  // "scheme://authority" of the site as it answers (the default port left
  // out); "" until a crawl has named it. The index and the instructions
  // name the site by it.
  std::string site_origin() const;
  void set_site_origin(std::string_view origin);

 private:
  Wakeup m_wakeup;
  mutable Mutex m_lock;
  std::string m_site_host GUARDED_BY(m_lock);
  std::string m_site_origin GUARDED_BY(m_lock);
};

// The process-wide instance.
CrawlState& crawl_state();

}  // namespace cartolane
