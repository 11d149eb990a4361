// The window's parameters as other threads read them: a snapshot that the
// front end keeps current under a lock. A read never waits for the window
// thread, and a read from the window thread never deadlocks, because the
// lock is held only while a value is copied.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/thread_safety.hpp"

namespace cartolane {

// The entries of the three change-frequency lists, by index.
inline constexpr std::array<std::string_view, 7> kFrequencies = {
    "always", "hourly", "daily", "weekly", "monthly", "yearly", "never"};

// The text of a frequency index; "" for -1 or any index outside 0 to 6.
std::string_view frequency_text(int index);

struct WindowSnapshot {
  std::vector<std::string> start_lines;  // the designed lines: see designed_start_lines()
  std::string threads = "2";
  std::string link_depth = "2";
  bool allow_subdomains = false;
  std::string charset = "GB2312";
  std::string urls_per_page = "10000";
  std::array<int, 3> freq_index = {2, 2, 2};  // -1 when nothing is chosen
  bool compress = true;
  bool hide_results = false;

  // Options beyond the original window (config.ini key in brackets).
  bool verify = true;                          // [Verify] list only pages that answered 2xx
  std::string max_pages = "0";                 // [MaxPages] stop discovery at N listed pages; 0: no limit
  std::vector<std::string> include_patterns;   // [Include] one per line; empty: everything
  std::vector<std::string> exclude_patterns;   // [Exclude] one per line
  std::string ca_file;                         // [CaFile] an extra CA (PEM) for intranet sites
  bool insecure = false;                       // command line only: no certificate checks
  std::string timeout_seconds = "120";         // [Timeout] deadline for a whole reply
  std::string user_agent;                      // [UserAgent] empty: the program's own
  bool ignore_robots = false;                  // [IgnoreRobots]
  std::string titles = "page";                 // [Titles] page | link
  std::string lastmod = "server";              // [Lastmod] server | run | none
  std::string language;                        // [Language] zh | en; empty: from the locale
  // The crawl state (command line only).
  bool resume = false;         // go on with the site's unfinished crawl
  bool fresh = false;          // ignore what the state knows (it is replaced when the crawl completes)
  bool write_partial = false;  // a stopped crawl still writes the sitemap of what it found
};

// The start-address box's designed lines: the home domain's root and this
// product's page there.
std::vector<std::string> designed_start_lines();
// A snapshot with every designed value.
WindowSnapshot designed_snapshot();

class WindowValues {
 public:
  WindowValues();

  // Whole-snapshot access.
  WindowSnapshot snapshot() const;
  void set(WindowSnapshot values);
  // Changes the snapshot under the lock; change must not block or call out.
  void update(const std::function<void(WindowSnapshot&)>& change);

  // One read per value, safe from any thread.
  int start_line_count() const;
  std::string start_line(int index) const;  // "" past the end
  std::vector<std::string> start_lines() const;
  std::string thread_text() const;
  std::string link_depth_text() const;
  bool allow_subdomains() const;
  std::string charset() const;
  std::string urls_per_page_text() const;
  int frequency_index(int level) const;     // level 1, 2 or 3
  std::string frequency(int level) const;   // its text, "" when none is chosen
  bool compress() const;
  bool hide_results() const;

 private:
  mutable Mutex m_lock;
  WindowSnapshot m_values GUARDED_BY(m_lock);
};

// The process-wide values that the engine reads.
WindowValues& window_values();

}  // namespace cartolane
