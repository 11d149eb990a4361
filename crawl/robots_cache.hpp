// robots.txt of every origin (scheme, host, port) a crawl meets: fetched
// once, before the first page of that origin, and kept for the crawl.
// Thread-safe: every worker asks at once; the first asker of an origin
// fetches (no lock held meanwhile), the others of that origin wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "crawl/page_source.hpp"
#include "net/fetch.hpp"
#include "page/robots.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

// RFC 9309 2.3.1.2: a crawler should follow at least five redirects.
inline constexpr int kRobotsMaxRedirects = 5;
// The step in which waits for a turn watch the stop and close flags.
inline constexpr std::chrono::milliseconds kTurnWaitStep{50};

// One GET of url, as a worker's Fetcher makes it (Fetcher::exchange with
// Method::Get and kRobotsMaxBytes); the seam lets tests answer in its place.
using RobotsFetch = std::function<FetchStatus(std::string_view url, Response& out)>;

// A RobotsFetch that uses fetcher (which must outlive it).
inline RobotsFetch robots_fetch_with(Fetcher& fetcher) {
  return [&fetcher](std::string_view url, Response& out) {
    return fetcher.exchange(url, Method::Get, "", kRobotsMaxBytes, out);
  };
}

// A RobotsFetch that asks a worker's page source (which must outlive it).
inline RobotsFetch robots_fetch_from(PageSource& source) {
  return [&source](std::string_view url, Response& out) {
    return source.exchange(url, Method::Get, "", kRobotsMaxBytes, out);
  };
}

// "scheme://host:port" of an http or https address (lower case, the
// scheme's port when none is written); "" for anything else.
std::string origin_of(std::string_view url);

class RobotsCache {
 public:
  // ignore_robots: every address allowed, no delays, and a warning line now.
  explicit RobotsCache(bool ignore_robots = false);
  RobotsCache(const RobotsCache&) = delete;
  RobotsCache& operator=(const RobotsCache&) = delete;

  // Whether url may be fetched and listed. The first call for an origin
  // fetches its robots.txt with fetch (redirects followed, at most 5):
  // 2xx its rules, 4xx (or too many redirects) no rules, 5xx or no answer
  // nothing of the origin (said in the log); its Sitemap lines are logged.
  // Addresses that are not http or https are not ours to judge: allowed.
  bool allowed(std::string_view url, const RobotsFetch& fetch);

  // Waits until the origin's Crawl-delay has passed since the turn taken
  // before, then takes this turn. Returns at once for origins without a
  // delay (or not fetched yet); false when the crawl was stopped or the
  // program closed during the wait.
  bool wait_turn(std::string_view url);

  // Why url's origin is not crawled at all when its robots.txt could not be
  // read (no answer or a server error); "" otherwise.
  std::string origin_failure(std::string_view url) const;

  // The Crawl-delay in force for url's origin (0 when none or unknown).
  double crawl_delay(std::string_view url) const;

 private:
  enum class State { Unknown, Fetching, Known };
  struct Entry {
    State state = State::Unknown;
    RobotsRules rules;
    std::string failure;  // why nothing of the origin is crawled; "" when it may be
    std::chrono::steady_clock::time_point next_turn{};  // earliest start of the next fetch
  };

  RobotsRules fetch_rules(const std::string& origin, const RobotsFetch& fetch, std::string& failure);

  const bool m_ignore;
  mutable Mutex m_mutex;
  std::condition_variable_any m_fetched;        // an origin's state became Known
  std::map<std::string, Entry> m_entries GUARDED_BY(m_mutex);  // nodes stay put
};

}  // namespace cartolane
