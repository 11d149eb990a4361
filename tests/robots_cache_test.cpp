// robots.txt per origin.
#include "crawl/robots_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "scripted_server.hpp"
#include "tests/process_state.hpp"
#include "testkit.hpp"

namespace cartolane {
namespace {

using namespace std::chrono_literals;

// Answers robots.txt requests from a table of address -> reply and counts them.
class FakeSite {
 public:
  // What the fake fetch hands back for one address. A non-None error makes the fetch fail instead
  // of answering.
  struct Reply {
    int status = 200;
    std::string body;
    std::string location;
    FetchError error = FetchError::None;
    bool body_cut = false;
  };
  // Replaces any earlier reply for the same address.
  void set(const std::string& url, int status, std::string body, std::string location = "",
           FetchError error = FetchError::None, bool body_cut = false) {
    m_replies[url] = Reply{status, std::move(body), std::move(location), error, body_cut};
  }
  // Slept inside every fetch after the address is recorded, so threads asking at once overlap
  // while a fetch is still running.
  std::chrono::milliseconds delay{0};

  // The returned function captures this, so the FakeSite must outlive it. Addresses with no entry
  // answer 404 with an empty body. Every error answers with the text "connection refused",
  // whatever its kind.
  RobotsFetch fetch() {
    return [this](std::string_view url, Response& out) -> FetchStatus {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        // Recorded under the lock because several worker threads may fetch at once.
        m_asked.emplace_back(url);
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      // m_replies is read without the lock, so every set() has to happen before fetches start.
      const auto it = m_replies.find(std::string(url));
      if (it == m_replies.end()) {
        out.status = 404;
        return {};
      }
      if (it->second.error != FetchError::None) return FetchStatus(it->second.error, "connection refused");
      out.status = it->second.status;
      out.body = it->second.body;
      out.location = it->second.location;
      out.body_cut = it->second.body_cut;
      return {};
    };
  }
  // Returns a copy taken under the lock, so callers can inspect it while fetches are still
  // running.
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_asked;
  }

 private:
  std::map<std::string, Reply> m_replies;
  mutable std::mutex m_lock;
  std::vector<std::string> m_asked;  // guarded by m_lock
};

// The base fixture provides m_sink, whose log lines logged() searches.
class RobotsCacheTest : public testkit::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    // Turns are waited for only while a crawl runs.
    crawl_state().running.store(1);
  }
  // True when any log line contains part as a substring, so a test can check one fragment of a
  // longer message.
  bool logged(const std::string& part) const {
    for (const std::string& line : m_sink->log_lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  FakeSite m_site;
};

// An origin is the lowercased scheme and host plus an explicit port (80 or 443 by default); user
// info and path are dropped, and IPv6 brackets are kept. An out-of-range port, a scheme other than
// http or https, or an empty host gives an empty string.
TEST(RobotsOrigin, SchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* origin;
  } const cases[] = {
      {"http://H.Example/a?b", "http://h.example:80"},
      {"http://h.example:80/", "http://h.example:80"},
      {"HTTPS://h.example", "https://h.example:443"},
      {"https://h.example:8443/x", "https://h.example:8443"},
      {"http://user:pw@h.example:8080/", "http://h.example:8080"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://h.example:99999/", ""},
      {"ftp://h.example/", ""},
      {"mailto:a@b", ""},
      {"http:///x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

// Host case and an explicit :80 make no difference, so the first three checks share one fetch.
// https and port 8080 are origins of their own. robots.txt itself stays allowed even under
// "Disallow: /". That gives three fetches, in the order first asked.
TEST_F(RobotsCacheTest, RulesOfEachOriginApplyToItsAddressesOnly) {
  m_site.set("http://h.example/robots.txt", 200, "User-agent: *\nDisallow: /private/\n");
  m_site.set("http://h.example:8080/robots.txt", 200, "User-agent: *\nDisallow: /\n");
  RobotsCache cache;
  const RobotsFetch fetch = m_site.fetch();
  EXPECT_TRUE(cache.allowed("http://h.example/", fetch));
  EXPECT_FALSE(cache.allowed("http://h.example/private/a.html", fetch));
  EXPECT_FALSE(cache.allowed("http://H.EXAMPLE:80/private/", fetch));
  EXPECT_TRUE(cache.allowed("https://h.example/private/a.html", fetch));  // its own robots.txt: 404
  EXPECT_FALSE(cache.allowed("http://h.example:8080/x", fetch));
  EXPECT_TRUE(cache.allowed("http://h.example:8080/robots.txt", fetch));
  EXPECT_EQ(m_site.asked(), (std::vector<std::string>{"http://h.example/robots.txt", "https://h.example/robots.txt",
                                                      "http://h.example:8080/robots.txt"}));
}

// A 4xx means no rules even when its body disallows everything. A 5xx or a failed connection
// blocks the whole origin. The second down.example check fetches nothing more, so three fetches in
// all.
TEST_F(RobotsCacheTest, AnswersOtherThanSuccess) {
  m_site.set("http://gone.example/robots.txt", 410, "User-agent: *\nDisallow: /\n");
  m_site.set("http://down.example/robots.txt", 503, "");
  m_site.set("http://dead.example/robots.txt", 0, "", "", FetchError::Connect);
  RobotsCache cache;
  const RobotsFetch fetch = m_site.fetch();
  EXPECT_TRUE(cache.allowed("http://gone.example/a", fetch));  // 4xx: no rules
  EXPECT_FALSE(cache.allowed("http://down.example/a", fetch));  // 5xx: nothing
  EXPECT_FALSE(cache.allowed("http://down.example/", fetch));
  EXPECT_FALSE(cache.allowed("http://dead.example/", fetch));   // no answer: nothing
  EXPECT_TRUE(logged("http://down.example:80 的 robots.txt 应答 503：不抓取该网站的任何页面。"));
  EXPECT_TRUE(logged("无法读取 http://dead.example:80 的 robots.txt (connection refused)"));
  EXPECT_EQ(m_site.asked().size(), 3u);
}

TEST_F(RobotsCacheTest, RedirectsFollowedFiveTimesAtMost) {
  // Five redirects, the last to another host: its file is the one that counts.
  for (int i = 0; i < 5; ++i) {
    // Chain robots.txt → r1 → r2 → r3 → r4 → cdn: five redirects and six fetches. The rules found
    // on cdn.example then govern r.example.
    const std::string from = i == 0 ? "http://r.example/robots.txt" : "http://r.example/r" + std::to_string(i);
    const std::string to = i == 4 ? "https://cdn.example/robots.txt" : "http://r.example/r" + std::to_string(i + 1);
    m_site.set(from, 301, "", to);
  }
  m_site.set("https://cdn.example/robots.txt", 200, "User-agent: *\nDisallow: /x\n");
  // Six redirects: read as no rules.
  for (int i = 0; i < 6; ++i) {
    // Chain robots.txt → l1 … l5 → l6: six redirects. After five are followed the sixth is not, so
    // the six fetches end at l5 and the origin gets no rules.
    const std::string from = i == 0 ? "http://loop.example/robots.txt" : "http://loop.example/l" + std::to_string(i);
    m_site.set(from, 302, "", "http://loop.example/l" + std::to_string(i + 1));
  }
  m_site.set("http://loop.example/l6", 200, "User-agent: *\nDisallow: /\n");
  RobotsCache cache;
  const RobotsFetch fetch = m_site.fetch();
  EXPECT_FALSE(cache.allowed("http://r.example/x", fetch));
  EXPECT_TRUE(cache.allowed("http://r.example/y", fetch));
  EXPECT_EQ(m_site.asked().size(), 6u);
  EXPECT_TRUE(cache.allowed("http://loop.example/x", fetch));
  EXPECT_EQ(m_site.asked().size(), 12u);  // l6 is never asked for
  EXPECT_TRUE(logged("http://loop.example:80 的 robots.txt 重定向超过 5 次（robots.txt 302 → http://loop.example/l1 "));
  EXPECT_TRUE(logged("302 → http://loop.example/l6）：视为没有规则。"));
}

// A robots.txt that redirects and then fails says where it was sent and why
// it failed there.
TEST_F(RobotsCacheTest, RedirectedRobotsTxtThatFailsNamesTheTargetAndTheReason) {
  // FakeSite reports every error as "connection refused". The failure text is the redirect hop
  // followed by that message or by the HTTP status of the target.
  m_site.set("http://tls.example/robots.txt", 301, "", "https://tls.example/robots.txt");
  m_site.set("https://tls.example/robots.txt", 0, "", "", FetchError::Tls);
  m_site.set("http://moved.example/robots.txt", 302, "", "http://moved.example/r.txt");
  m_site.set("http://moved.example/r.txt", 503, "");
  RobotsCache cache;
  const RobotsFetch fetch = m_site.fetch();
  EXPECT_FALSE(cache.allowed("http://tls.example/", fetch));
  EXPECT_FALSE(cache.allowed("http://moved.example/", fetch));
  const std::string tls = "robots.txt 301 → https://tls.example/robots.txt: connection refused";
  const std::string moved = "robots.txt 302 → http://moved.example/r.txt: HTTP 503";
  // origin_failure looks up by the origin of any page address, not only the robots.txt address.
  EXPECT_EQ(cache.origin_failure("http://tls.example/a"), tls);
  EXPECT_EQ(cache.origin_failure("http://moved.example/a"), moved);
  EXPECT_TRUE(logged("无法读取 http://tls.example:80 的 robots.txt (" + tls + ")：不抓取该网站的任何页面。"));
  EXPECT_TRUE(logged("无法读取 http://moved.example:80 的 robots.txt (" + moved + ")：不抓取该网站的任何页面。"));
}

// Sitemap lines count wherever they stand, inside or outside a group, and each is logged. A
// fractional Crawl-delay is kept. An origin that was never fetched has a delay of 0.
TEST_F(RobotsCacheTest, SitemapLinesAndCrawlDelayAreReported) {
  m_site.set("http://s.example/robots.txt",
             200, "Sitemap: http://s.example/a.xml\nUser-agent: *\nCrawl-delay: 1.5\nSitemap: http://s.example/b.xml\n");
  RobotsCache cache;
  EXPECT_TRUE(cache.allowed("http://s.example/", m_site.fetch()));
  EXPECT_TRUE(logged("http://s.example:80 的 robots.txt 列出网站地图: http://s.example/a.xml"));
  EXPECT_TRUE(logged("列出网站地图: http://s.example/b.xml"));
  EXPECT_TRUE(logged("要求两次抓取间隔 1.5 秒"));
  EXPECT_DOUBLE_EQ(cache.crawl_delay("http://s.example/x"), 1.5);
  EXPECT_DOUBLE_EQ(cache.crawl_delay("http://other.example/x"), 0);
}

// The transport stops at the byte limit, inside a line: that line is not read.
TEST_F(RobotsCacheTest, ALineCutByTheReadLimitIsDropped) {
  // "\nAllow: /a" is 10 bytes, so the body is exactly kRobotsMaxBytes long, with the Allow line
  // unfinished. Marked as cut, that line is dropped, and /abc stays disallowed by "Disallow: /a".
  std::string body = "User-agent: *\nDisallow: /a\n";
  body += std::string(kRobotsMaxBytes - body.size() - 10, '#') + "\nAllow: /a";
  ASSERT_EQ(body.size(), kRobotsMaxBytes);
  m_site.set("http://big.example/robots.txt", 200, body, "", FetchError::None, true);
  RobotsCache cache;
  EXPECT_FALSE(cache.allowed("http://big.example/abc", m_site.fetch()));
  EXPECT_TRUE(logged("http://big.example:80 的 robots.txt 超过 512000 字节"));
}

TEST_F(RobotsCacheTest, IgnoreRobotsAllowsEverythingWithAWarning) {
  m_site.set("http://h.example/robots.txt", 200, "User-agent: *\nDisallow: /\nCrawl-delay: 30\n");
  // Ignoring robots.txt means no fetch at all, not even for the delay: wait_turn returns at once
  // despite Crawl-delay 30, and the warning is logged.
  RobotsCache cache(true);
  EXPECT_TRUE(cache.allowed("http://h.example/a", m_site.fetch()));
  EXPECT_TRUE(cache.wait_turn("http://h.example/a"));
  EXPECT_TRUE(m_site.asked().empty());
  EXPECT_TRUE(logged("警告：已忽略 robots.txt"));
}

// Several workers asking at once: one fetch, every one gets the verdict.
TEST_F(RobotsCacheTest, OneFetchPerOriginWhenWorkersAskAtOnce) {
  m_site.set("http://h.example/robots.txt", 200, "User-agent: *\nDisallow: /no\n");
  // The 200 ms delay keeps the first fetch running while the other seven workers ask; they must
  // wait for its verdict instead of fetching again.
  m_site.delay = 200ms;
  RobotsCache cache;
  const RobotsFetch fetch = m_site.fetch();
  std::atomic<int> allowed{0}, refused{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&, i] {
      // Even-numbered workers ask for /yes and odd ones for /no, giving four of each verdict.
      const bool ok = cache.allowed(i % 2 == 0 ? "http://h.example/yes" : "http://h.example/no", fetch);
      (ok ? allowed : refused).fetch_add(1);
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(m_site.asked().size(), 1u);
  EXPECT_EQ(allowed.load(), 4);
  EXPECT_EQ(refused.load(), 4);
}

// Crawl-delay is a lower bound of the pause between two fetches of an origin.
TEST_F(RobotsCacheTest, CrawlDelaySpacesTheTurnsOfAnOrigin) {
  m_site.set("http://slow.example/robots.txt", 200, "User-agent: *\nCrawl-delay: 0.3\n");
  RobotsCache cache;
  const RobotsFetch fetch = m_site.fetch();
  ASSERT_TRUE(cache.allowed("http://slow.example/", fetch));
  ASSERT_TRUE(cache.allowed("http://fast.example/", fetch));
  std::vector<std::chrono::steady_clock::time_point> turns(3);
  std::vector<std::thread> workers;
  for (auto& turn : turns) {
    // Three workers want turns on the same origin at once. After sorting, neighbouring turns must
    // be at least 290 ms apart, leaving 10 ms of slack under the 0.3 s delay for clock and
    // scheduling.
    workers.emplace_back([&cache, &turn] {
      EXPECT_TRUE(cache.wait_turn("http://slow.example/p"));
      turn = std::chrono::steady_clock::now();
    });
  }
  for (auto& t : workers) t.join();
  std::sort(turns.begin(), turns.end());
  EXPECT_GE(turns[1] - turns[0], 290ms);
  EXPECT_GE(turns[2] - turns[1], 290ms);
  // Another origin has no delay of its own to wait for.
  EXPECT_DOUBLE_EQ(cache.crawl_delay("http://fast.example/p"), 0);
  // fast.example has a delay of 0, so two turns in a row return at once.
  EXPECT_TRUE(cache.wait_turn("http://fast.example/p"));
  EXPECT_TRUE(cache.wait_turn("http://fast.example/q"));
}

TEST_F(RobotsCacheTest, StopEndsAWaitForATurn) {
  m_site.set("http://slow.example/robots.txt", 200, "User-agent: *\nCrawl-delay: 30\n");
  RobotsCache cache;
  ASSERT_TRUE(cache.allowed("http://slow.example/", m_site.fetch()));
  // The first turn on an origin does not wait; the next one would wait 30 s.
  EXPECT_TRUE(cache.wait_turn("http://slow.example/a"));  // the first turn is now
  // Setting running to 0 is the stop that ends the pending wait; wait_turn then returns false
  // instead of a turn.
  std::thread stopper([] {
    std::this_thread::sleep_for(200ms);
    crawl_state().running.store(0);
  });
  EXPECT_FALSE(cache.wait_turn("http://slow.example/b"));
  stopper.join();
}

// Over the wire with a worker's Fetcher: a redirect, then nginx's file.
TEST_F(RobotsCacheTest, FetchedWithAFetcherFromALoopbackServer) {
  testkit::ScriptedServer server;
  // Over loopback the fetch follows the 301 to the real file. Its group for the user agent
  // "cartolane" applies, and two requests reach the server.
  server.route("/robots.txt", testkit::Script::reply(testkit::nginx_redirect(301, server.url("/real-robots.txt"))));
  server.route("/real-robots.txt",
               testkit::Script::reply(testkit::nginx_ok("User-agent: cartolane\nDisallow: /private\n"
                                                        "Sitemap: http://127.0.0.1/s.xml\n",
                                                        "text/plain")));
  Fetcher fetcher;
  const RobotsFetch fetch = robots_fetch_with(fetcher);
  RobotsCache cache;
  EXPECT_FALSE(cache.allowed(server.url("/private/a.html"), fetch));
  EXPECT_TRUE(cache.allowed(server.url("/public/a.html"), fetch));
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_TRUE(logged("列出网站地图: http://127.0.0.1/s.xml"));

  // A refused connection: nothing of that origin.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testkit::refused_port()) + "/";
  EXPECT_FALSE(cache.allowed(refused, fetch));
  EXPECT_TRUE(logged("无法读取 "));
}

// A worker asks through its page source, as it does for pages.
TEST_F(RobotsCacheTest, AskedThroughAPageSource) {
  // Records what the adapter asks for, so the test can check the address, the method and the byte
  // limit used for robots.txt.
  class OneFile final : public PageSource {
   public:
    FetchStatus exchange(std::string_view url, Method method, std::string_view, std::size_t max_body,
                         Response& out) override {
      asked = std::string(url);
      get = method == Method::Get;
      limit = max_body;
      out.status = 200;
      out.body = "User-agent: *\nDisallow: /no\n";
      return {};
    }
    std::string asked;
    bool get = false;
    std::size_t limit = 0;
  } source;
  RobotsCache cache;
  // The robots.txt address keeps the page's scheme, host and non-default port, and is asked with a
  // GET limited to kRobotsMaxBytes.
  EXPECT_FALSE(cache.allowed("https://h.example:8443/no", robots_fetch_from(source)));
  EXPECT_EQ(source.asked, "https://h.example:8443/robots.txt");
  EXPECT_TRUE(source.get);
  EXPECT_EQ(source.limit, kRobotsMaxBytes);
}

}  // namespace
}  // namespace cartolane
