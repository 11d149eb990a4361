/*
 * Keeps one robots.txt verdict per http or https origin for the whole crawl, and answers per
 * address whether it may be fetched and when its turn comes. origin_of reduces an address to the
 * map key. The first caller of allowed for a new origin marks it Fetching and fetches and parses
 * the file through fetch_rules with the lock released. It then stores the rules and any failure
 * and wakes the callers waiting on the condition variable. origin_failure, crawl_delay and
 * wait_turn only read Known entries, so until allowed has run for an origin they report no
 * failure, no delay and no wait.
 */
#include "crawl/robots_cache.hpp"

#include <algorithm>
#include <thread>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "support/language.hpp"
#include "support/text.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

// 300 and 304 are not listed, so they fall through to the no-rules answer in fetch_rules.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Both flags must be nonzero; a wait for a turn gives up as soon as either drops to zero.
bool crawl_wanted() {
  return crawl_state().alive.load() != 0 && crawl_state().running.load() != 0;
}

// duration_cast truncates any part of the seconds finer than one steady-clock tick.
std::chrono::steady_clock::duration seconds_of(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::string origin_of(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const std::string scheme = lower_ascii(url.substr(0, sep));
  int port = 0;
  if (scheme == "http") {
    port = 80;
  } else if (scheme == "https") {
    port = 443;
  } else {
    return {};
  }
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // rfind takes the last '@', so an '@' inside the user part still leaves only host and port.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  const std::size_t colon = authority.rfind(':');
  // A ']' after the last colon means that colon lies inside an IPv6 literal, so "[::1]" keeps the
  // scheme's port while "[::1]:8080" splits at the last colon.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view digits = authority.substr(colon + 1);
    // An empty port, as in "host:", keeps the scheme's port.
    if (!digits.empty()) {
      long p = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return {};
        // Clamping at 65536 prevents overflow on long digit runs and still fails the range check:
        // "99999" climbs 9, 99, 999, 9999, is then held at 65536 and rejected.
        p = std::min(p * 10 + (c - '0'), 65536L);
      }
      if (p == 0 || p > 65535) return {};
      port = static_cast<int>(p);
    }
  }
  if (host.empty()) return {};
  return scheme + "://" + lower_ascii(host) + ":" + std::to_string(port);
}

// With ignore set, every other method returns before touching the map, so nothing is ever fetched.
RobotsCache::RobotsCache(bool ignore_robots) : m_ignore(ignore_robots) {
  if (m_ignore) {
    log_message("%s", pick("警告：已忽略 robots.txt，网站不许抓取的页面也会被抓取和列出。",
                          "warning: robots.txt is ignored; pages the site keeps out are crawled and listed too."));
  }
}

RobotsRules RobotsCache::fetch_rules(const std::string& origin, const RobotsFetch& fetch,
                                     std::string& failure) {
  // The origin's own address, without the default port of its scheme.
  std::string url = origin;
  if (url.ends_with(":80") && url.starts_with("http://")) url.resize(url.size() - 3);
  if (url.ends_with(":443") && url.starts_with("https://")) url.resize(url.size() - 4);
  url += "/robots.txt";

  // The hops taken so far, so a failure after a redirect names where it
  // was sent and why: "301 → https://host/robots.txt".
  std::string hops;
  // redirects counts the hops already followed: five redirects are followed, and a sixth redirect
  // answer ends the loop with no rules.
  for (int redirects = 0;; ++redirects) {
    Response response;
    const FetchStatus got = fetch(url, response);
    if (got.code() == FetchError::Closing) {
      // Nothing of the origin is fetched after a stop; nothing to say.
      failure = got.message();
      return RobotsRules::disallow_all();
    }
    // A status of 0 counts as no answer. The whole origin is closed, and failure records why,
    // prefixed by the hops if any.
    if (!got.ok() || response.status == 0) {
      std::string message = got.message().empty() ? std::string("无应答") : got.message();
      if (!hops.empty()) message = hops + ": " + message;
      log_message("无法读取 %s 的 robots.txt (%s)：不抓取该网站的任何页面。", origin.c_str(),
                  message.c_str());
      failure = message;
      return RobotsRules::disallow_all();
    }
    const int status = response.status;
    // A redirect without a Location is not followed and ends in the no-rules answer at the bottom.
    if (is_redirect(status) && !response.location.empty()) {
      hops += (hops.empty() ? "robots.txt " : " ") + std::to_string(status) + " → " + response.location;
      if (redirects == kRobotsMaxRedirects) {
        // RFC 9309 2.3.1.2: past five redirects the file counts as unavailable.
        log_message("%s 的 robots.txt 重定向超过 %d 次（%s）：视为没有规则。", origin.c_str(),
                    kRobotsMaxRedirects, hops.c_str());
        // No failure is recorded here, so origin_failure stays empty and every path of the origin
        // is allowed.
        return {};
      }
      url = response.location;
      continue;
    }
    if (status >= 200 && status < 300) {
      std::string_view body = response.body;
      if (response.body_cut) {
        // The read stopped inside a line: a rule read in part could say
        // more or less than the site wrote, so the line is dropped whole.
        const std::size_t last_end = body.find_last_of("\r\n");
        // Example: "Disallow: /a\nDisal" keeps "Disallow: /a\n". A cut body with no line end at
        // all is parsed as empty.
        body = last_end == std::string_view::npos ? std::string_view{} : body.substr(0, last_end + 1);
      }
      RobotsRules rules = RobotsRules::parse(body);
      if (response.body_cut || rules.cut()) {
        log_message("%s 的 robots.txt 超过 %zu 字节，其余部分未读取。", origin.c_str(),
                    kRobotsMaxBytes);
      }
      for (const std::string& sitemap : rules.sitemaps()) {
        log_message("%s 的 robots.txt 列出网站地图: %s", origin.c_str(), sitemap.c_str());
      }
      // A zero or negative delay is not logged, and wait_turn does not wait for it either.
      if (rules.crawl_delay() && *rules.crawl_delay() > 0) {
        log_message("%s 的 robots.txt 要求两次抓取间隔 %g 秒，已遵守。", origin.c_str(),
                    *rules.crawl_delay());
      }
      return rules;
    }
    if (status >= 500) {
      // RFC 9309 2.3.1.4: a server error means complete disallow.
      if (hops.empty()) {
        log_message("%s 的 robots.txt 应答 %d：不抓取该网站的任何页面。", origin.c_str(), status);
        failure = "robots.txt: HTTP " + std::to_string(status);
      } else {
        failure = hops + ": HTTP " + std::to_string(status);
        log_message("无法读取 %s 的 robots.txt (%s)：不抓取该网站的任何页面。", origin.c_str(), failure.c_str());
      }
      return RobotsRules::disallow_all();
    }
    // RFC 9309 2.3.1.3: 4xx (and anything else without rules) means no rules.
    return {};
  }
}

// Addresses without an http or https origin pass unchecked.
bool RobotsCache::allowed(std::string_view url, const RobotsFetch& fetch) {
  if (m_ignore) return true;
  const std::string origin = origin_of(url);
  if (origin.empty()) return true;

  MutexLock lock(m_mutex);
  // operator[] inserts an Unknown entry for a new origin; map nodes do not move, so this reference
  // stays valid across the unlocked fetch.
  Entry& entry = m_entries[origin];
  while (entry.state == State::Fetching) m_fetched.wait(m_mutex);
  if (entry.state == State::Unknown) {
    // Marking Fetching before unlocking makes later callers for this origin wait instead of
    // fetching it again.
    entry.state = State::Fetching;
    lock.unlock();
    RobotsRules rules;
    std::string failure;
    try {
      rules = fetch_rules(origin, fetch, failure);
    } catch (...) {
      // If the fetch throws, the origin is closed and waiters are woken before the exception goes
      // on, so none waits forever; failure stays empty here.
      lock.lock();
      entry.rules = RobotsRules::disallow_all();
      entry.state = State::Known;
      lock.unlock();
      m_fetched.notify_all();
      throw;
    }
    lock.lock();
    entry.rules = std::move(rules);
    entry.failure = std::move(failure);
    entry.state = State::Known;
    m_fetched.notify_all();
  }
  // Whether this caller fetched or waited, the check runs against the stored rules with the lock
  // still held.
  return entry.rules.allowed(robots_path_of(url));
}

// Empty while the origin is unseen or still being fetched.
std::string RobotsCache::origin_failure(std::string_view url) const {
  if (m_ignore) return {};
  MutexLock lock(m_mutex);
  const auto it = m_entries.find(origin_of(url));
  if (it == m_entries.end() || it->second.state != State::Known) return {};
  return it->second.failure;
}

double RobotsCache::crawl_delay(std::string_view url) const {
  if (m_ignore) return 0;
  MutexLock lock(m_mutex);
  const auto it = m_entries.find(origin_of(url));
  if (it == m_entries.end() || it->second.state != State::Known) return 0;
  return it->second.rules.crawl_delay().value_or(0);
}

bool RobotsCache::wait_turn(std::string_view url) {
  if (m_ignore) return true;
  std::chrono::steady_clock::time_point turn;
  {
    MutexLock lock(m_mutex);
    const auto it = m_entries.find(origin_of(url));
    if (it == m_entries.end() || it->second.state != State::Known) return true;
    const double delay = it->second.rules.crawl_delay().value_or(0);
    if (delay <= 0) return true;
    // Turns are handed out in order under the lock, so workers of one
    // origin queue up instead of all starting when the first delay ends.
    const auto now = std::chrono::steady_clock::now();
    // Example with a 2-second delay: three workers arriving at once get turns at now, now+2 s and
    // now+4 s, leaving next_turn at now+6 s.
    turn = std::max(now, it->second.next_turn);
    it->second.next_turn = turn + seconds_of(delay);
  }
  // The turn stays reserved even if the wait is abandoned. Sleeping at most kTurnWaitStep at a
  // time lets a stop end the wait within one step.
  while (std::chrono::steady_clock::now() < turn) {
    if (!crawl_wanted()) return false;
    const auto left = turn - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kTurnWaitStep));
  }
  // Checked again so that a stop during the last step still returns false.
  return crawl_wanted();
}

}  // namespace cartolane
