#include "crawl/page_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "crawl/link_store.hpp"
#include "tests/scripted_server.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

using testkit::nginx_ok;
using testkit::Script;
using testkit::ScriptedServer;
using testkit::TempDir;
using Links = std::vector<std::pair<std::string, std::string>>;  // href, anchor text

constexpr auto kCrawlBound = std::chrono::seconds(120);

std::string page_of(const Links& links) {
  std::string html = "<html><head><title>t</title></head><body>\n";
  for (const auto& [href, text] : links) html += "<a href=\"" + href + "\">" + text + "</a>\n";
  return html + "</body></html>\n";
}

// Records of the ResultStore, in stored order.
std::vector<std::string> stored_records() {
  std::vector<std::string> out;
  const std::string text = result_store().copy_text();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = text.find("\r\n", pos);
    if (next == std::string::npos) next = text.size();
    if (next > pos) out.push_back(text.substr(pos, next - pos));
    pos = next + 2;
  }
  return out;
}

std::set<std::string> stored_set() {
  const auto records = stored_records();
  return {records.begin(), records.end()};
}

using testkit::wait_until_idle;

class PageWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::reset_crawl_state(1);
    CrawlState& state = crawl_state();
    state.thread_count.store(4);
    state.link_depth.store(2);
    state.allow_subdomains.store(0);
    state.set_site("127.0.0.1", "127.0.0.1");
    store_reset(result_store());
    store_reset(visited_set());
    WindowSnapshot values = designed_snapshot();
    values.charset = "UTF-8";
    window_values().set(values);
    set_program_dir(m_dir.dir());
    m_sink = std::make_shared<CapturingSink>();
    install_message_sink(m_sink);
    // Short waits so a broken reply cannot stall a test; the read pause
    // kept small to keep the crawls quick.
    FetchLimits limits;
    limits.connect_seconds = 2;
    limits.recv_wait_ms = 5000;
    limits.pause_ms = 5;
    set_worker_fetch_limits(limits);
  }

  void TearDown() override {
    crawl_state().running.store(0);
    EXPECT_TRUE(wait_until_idle());
    install_message_sink(nullptr);
    set_worker_fetch_limits(FetchLimits{});
    crawl_state().alive.store(1);
  }

  void serve(const std::string& path, const Links& links) {
    m_server.route(path, Script::reply(nginx_ok(page_of(links))));
  }

  // Crawls from the server's page at path as the controller would start it.
  void crawl_from(const std::string& path, int depth, int threads) {
    crawl_state().link_depth.store(depth);
    crawl_state().thread_count.store(threads);
    ASSERT_TRUE(start_counted_worker(make_start_task(m_server.url(path))));
    ASSERT_TRUE(wait_until_idle());
  }

  std::vector<std::string> request_paths() const {
    std::vector<std::string> paths;
    for (const auto& r : m_server.requests()) paths.push_back(r.path);
    return paths;
  }

  long requests_for(const std::string& path) const {
    const auto paths = request_paths();
    return std::count(paths.begin(), paths.end(), path);
  }

  std::string url(const std::string& path) const { return m_server.url(path); }

  TempDir m_dir;
  ScriptedServer m_server;
  std::shared_ptr<CapturingSink> m_sink;
};

TEST_F(PageWorkerTest, DepthOneRecordsStartPageLinksAndFetchesNothingMore) {
  serve("/", {{"/a.html", "A"}, {"b.html", "B"}});
  crawl_from("/", 1, 4);

  EXPECT_EQ(stored_records(), (std::vector<std::string>{"1||" + url("/a.html") + "||A",
                                                        "1||" + url("/b.html") + "||B"}));
  EXPECT_EQ(request_paths(), std::vector<std::string>{"/"});
  EXPECT_EQ(crawl_state().found_count.load(), 2);
  EXPECT_EQ(m_sink->result_lines(), stored_records());
}

TEST_F(PageWorkerTest, DepthTwoFetchesLevelOnePagesAndRecordsTheirLinksAtLevelTwo) {
  serve("/", {{"/a.html", "A"}});
  serve("/a.html", {{"/b.html", "B"}});
  serve("/b.html", {{"/c.html", "C"}});
  crawl_from("/", 2, 4);

  EXPECT_EQ(stored_set(), (std::set<std::string>{"1||" + url("/a.html") + "||A",
                                                 "2||" + url("/b.html") + "||B"}));
  EXPECT_EQ(requests_for("/"), 1);
  EXPECT_EQ(requests_for("/a.html"), 1);
  EXPECT_EQ(requests_for("/b.html"), 0);
}

TEST_F(PageWorkerTest, ShortHrefsAreFollowedButEmptyAndFragmentOnlyOnesPassedOver) {
  serve("/", {{"/a", "short"},
              {"b.htm", "relative"},
              {"#top", "fragment"},
              {"", "empty"},
              {"mailto:x@127.0.0.1", "mail"},
              {"javascript:void(0)", "script"}});
  crawl_from("/", 1, 4);

  EXPECT_EQ(stored_records(), (std::vector<std::string>{"1||" + url("/a") + "||short",
                                                        "1||" + url("/b.htm") + "||relative"}));
}

TEST_F(PageWorkerTest, TitleLineBreaksAndTabsBecomeOneSpaceSoTheRecordIsOneLine) {
  serve("/", {{"/a.html", "Guide\r\n\t\tBook"}, {"/b.html", "one\ntwo\rthree"}});
  crawl_from("/", 1, 4);
  EXPECT_EQ(stored_records(),
            (std::vector<std::string>{"1||" + url("/a.html") + "||Guide Book",
                                      "1||" + url("/b.html") + "||one two three"}));
}

TEST_F(PageWorkerTest, PercentInTitleIsShownLiterally) {
  serve("/", {{"/a.html", "100%s %d %n"}});
  crawl_from("/", 1, 4);
  EXPECT_EQ(m_sink->result_lines(),
            std::vector<std::string>{"1||" + url("/a.html") + "||100%s %d %n"});
}

TEST_F(PageWorkerTest, ShownRecordIsConvertedFromTheCharsetButStoredRecordIsNot) {
  const std::string gbk_title = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
  serve("/", {{"/a.html", gbk_title}});
  window_values().update([](WindowSnapshot& v) { v.charset = "GBK"; });
  crawl_from("/", 1, 4);

  EXPECT_EQ(stored_records(), std::vector<std::string>{"1||" + url("/a.html") + "||" + gbk_title});
  EXPECT_EQ(m_sink->result_lines(), std::vector<std::string>{"1||" + url("/a.html") + "||中文"});
}

TEST_F(PageWorkerTest, FetchMessagesNameThePageAndTheByteCount) {
  serve("/", {{"/a.html", "A"}});
  crawl_from("/", 1, 4);
  const auto log = m_sink->log_lines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "正在获取 " + url("/") + " ...");
  EXPECT_TRUE(log[1].starts_with("成功: ")) << log[1];
  EXPECT_TRUE(log[1].ends_with("字节")) << log[1];
}

TEST_F(PageWorkerTest, FailedFetchIsLoggedAndItsCountGivenBack) {
  crawl_from("/missing.html", 2, 4);  // the server's fallback is a 404
  EXPECT_EQ(m_sink->log_lines(),
            (std::vector<std::string>{"正在获取 " + url("/missing.html") + " ...",
                                      "获取URL失败: " + url("/missing.html")}));
  EXPECT_FALSE(result_store().present());
  EXPECT_EQ(crawl_state().active_workers.load(), 0);
}

TEST_F(PageWorkerTest, DroppedTaskWithoutLowerCaseSchemeStillGivesBackItsCount) {
  ASSERT_TRUE(start_counted_worker("0||HTTP://127.0.0.1/"));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(crawl_state().active_workers.load(), 0);
  EXPECT_TRUE(m_sink->log_lines().empty());
  EXPECT_EQ(m_server.request_count(), 0u);
}

TEST_F(PageWorkerTest, LinkOnTwoPagesIsRecordedCountedAndCrawledOnce) {
  serve("/", {{"/a.html", "A"}, {"/b.html", "B"}});
  serve("/a.html", {{"/c.html", "C from A"}});
  serve("/b.html", {{"/c.html", "C from B"}});
  serve("/c.html", {});
  crawl_from("/", 3, 4);

  const auto records = stored_records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [&](const std::string& r) { return r.find(url("/c.html")) != r.npos; }),
            1);
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(crawl_state().found_count.load(), 3);
  EXPECT_EQ(requests_for("/c.html"), 1);
}

TEST_F(PageWorkerTest, OneThreadCrawlsInlineDepthFirstInAnchorOrder) {
  serve("/", {{"/a.html", "A"}, {"/b.html", "B"}});
  serve("/a.html", {{"/a1.html", "A1"}, {"/a2.html", "A2"}});
  serve("/b.html", {{"/b1.html", "B1"}});
  serve("/a1.html", {});
  serve("/a2.html", {});
  serve("/b1.html", {});
  crawl_from("/", 3, 1);

  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/", "/a.html", "/a1.html", "/a2.html",
                                                       "/b.html", "/b1.html"}));
}

TEST_F(PageWorkerTest, PageMetDeepFirstIsCrawledAgainFromAShallowerLevel) {
  // Depth first on one thread, /x.html is met at level 2 (through /a.html)
  // before the start page's own link puts it at level 1.
  serve("/", {{"/a.html", "A"}, {"/x.html", "X"}});
  serve("/a.html", {{"/x.html", "X via A"}});
  serve("/x.html", {{"/y.html", "Y"}});
  serve("/y.html", {{"/z.html", "Z"}});
  crawl_from("/", 3, 1);

  EXPECT_EQ(requests_for("/x.html"), 2);
  EXPECT_EQ(requests_for("/y.html"), 1);  // reachable at level 2, within the depth of 3
  EXPECT_EQ(result_store().level_of(url("/x.html")), 1);
  EXPECT_EQ(result_store().level_of(url("/y.html")), 2);
  EXPECT_EQ(result_store().level_of(url("/z.html")), 3);
  const auto records = stored_set();
  EXPECT_TRUE(records.count("1||" + url("/x.html") + "||X via A")) << result_store().copy_text();
  EXPECT_EQ(crawl_state().found_count.load(), 4);
}

TEST_F(PageWorkerTest, StopPressEndsTheLinkLoopAndKeepsWhatWasRecorded) {
  Links many;
  for (int i = 0; i < 60; ++i) many.emplace_back("/p" + std::to_string(i) + ".html", "P");
  serve("/", many);
  crawl_state().link_depth.store(2);
  crawl_state().thread_count.store(1);
  ASSERT_TRUE(start_counted_worker(make_start_task(url("/"))));
  const auto deadline = std::chrono::steady_clock::now() + kCrawlBound;
  while (crawl_state().found_count.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  crawl_state().running.store(0);
  ASSERT_TRUE(wait_until_idle());

  const int found = crawl_state().found_count.load();
  EXPECT_GE(found, 3);
  EXPECT_LT(found, 30);  // 200 ms per handed-on link: the loop was far from done
  EXPECT_EQ(static_cast<int>(stored_records().size()), found);
}

TEST_F(PageWorkerTest, ClosingEndsTheCrawl) {
  Links many;
  for (int i = 0; i < 60; ++i) many.emplace_back("/p" + std::to_string(i) + ".html", "P");
  serve("/", many);
  crawl_state().link_depth.store(3);
  crawl_state().thread_count.store(2);
  ASSERT_TRUE(start_counted_worker(make_start_task(url("/"))));
  const auto deadline = std::chrono::steady_clock::now() + kCrawlBound;
  while (crawl_state().found_count.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  crawl_state().alive.store(0);
  ASSERT_TRUE(wait_until_idle());
  EXPECT_LT(crawl_state().found_count.load(), 30);
}

TEST_F(PageWorkerTest, ScopeDecidesWhichLinksAreRecorded) {
  serve("/", {{"http://www.example.com/a", "same host"},
              {"http://WWW.EXAMPLE.COM/b", "same host in capitals"},
              {"http://blog.example.com/c", "sub-domain"},
              {"http://example.com/d", "base domain"},
              {"http://notexample.com/e", "longer name"},
              {"http://example.com.evil.test/f", "base domain inside"}});
  struct Case {
    bool subdomains;
    std::set<std::string> addresses;
  };
  const Case cases[] = {
      {false, {"http://www.example.com/a", "http://WWW.EXAMPLE.COM/b"}},
      {true,
       {"http://www.example.com/a", "http://WWW.EXAMPLE.COM/b", "http://blog.example.com/c",
        "http://example.com/d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subdomains);
    store_reset(result_store());
    crawl_state().set_site("www.example.com", "example.com");
    crawl_state().allow_subdomains.store(c.subdomains ? 1 : 0);
    crawl_from("/", 1, 4);  // depth 1: nothing but the start page is fetched
    std::set<std::string> addresses;
    for (const std::string& r : stored_records()) addresses.insert(std::string(record_address(r)));
    EXPECT_EQ(addresses, c.addresses);
  }
}

TEST(HostInSite, ExactHostOrSubDomainOfTheBaseDomain) {
  struct Case {
    const char* host;
    const char* site;
    const char* base;
    bool subdomains;
    bool inside;
  };
  const Case cases[] = {
      {"www.example.com", "www.example.com", "example.com", false, true},
      {"WWW.Example.COM", "www.example.com", "example.com", false, true},
      {"blog.example.com", "www.example.com", "example.com", false, false},
      {"example.com", "www.example.com", "example.com", false, false},
      {"anything", "", "", false, false},
      {"blog.example.com", "www.example.com", "example.com", true, true},
      {"a.b.example.com", "www.example.com", "example.com", true, true},
      {"EXAMPLE.com", "www.example.com", "example.com", true, true},
      {"notexample.com", "www.example.com", "example.com", true, false},
      {"example.com.evil.test", "www.example.com", "example.com", true, false},
      {"xample.com", "www.example.com", "example.com", true, false},
      {"anything", "", "", true, false},
      {"", "www.example.com", "example.com", true, false},
      {"", "", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_in_site(c.host, c.site, c.base, c.subdomains), c.inside)
        << c.host << " site " << c.site << " base " << c.base << " sub " << c.subdomains;
  }
}

TEST(WorkerFetchLimits, DefaultsAreTheDesignedWaits) {
  const FetchLimits limits = worker_fetch_limits();
  EXPECT_EQ(limits.connect_seconds, CONNECT_TIMEOUT_S);
  EXPECT_EQ(limits.recv_wait_ms, RECV_WAIT_S * 1000);
  EXPECT_EQ(limits.pause_ms, 100);
}

}  // namespace
}  // namespace cartolane
