#include "crawl/crawl_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "crawl/page_source.hpp"
#include "crawl/page_worker.hpp"
#include "output/generate.hpp"
#include "store/link_store.hpp"
#include "support/home.hpp"
#include "tests/process_state.hpp"
#include "tests/scripted_server.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

using testkit::nginx_ok;
using testkit::Script;
using testkit::ScriptedServer;
using testkit::TempDir;

constexpr auto kCrawlBound = std::chrono::seconds(120);

using testkit::wait_until_idle;

template <typename Pred>
bool wait_for(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kCrawlBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ReadSettings, ThreadCountAndLinkDepthFallBackOutsideOneToHundred) {
  struct Case {
    const char* text;
    int threads;
    int depth;
  };
  const Case cases[] = {
      {"0", 2, 1},     {"1", 1, 1},      {"100", 100, 100}, {"101", 2, 1}, {"", 2, 1},
      {"abc", 2, 1},   {"7abc", 7, 7},   {" 5", 5, 5},      {"-3", 2, 1},  {"+4", 4, 4},
      {"500", 2, 1},   {"99999999999999999999", 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_thread_count(c.text), c.threads) << '"' << c.text << '"';
    EXPECT_EQ(read_link_depth(c.text), c.depth) << '"' << c.text << '"';
  }
}

TEST(CompleteStartAddress, TrimsAndCompletesTheScheme) {
  struct Case {
    const char* line;
    const char* address;
  };
  const Case cases[] = {
      {"http://www.example.com/", "http://www.example.com/"},
      {"  http://www.example.com/a \r\n", "http://www.example.com/a"},
      {"\twww.example.com", "http://www.example.com"},
      {"www.example.com/path?q=1", "http://www.example.com/path?q=1"},
      {"HTTP://WWW.Example.com/X", "http://WWW.Example.com/X"},
      {"Http://example.com", "http://example.com"},
      {"https://example.com/", "https://example.com/"},
      {"", "http://"},
  };
  for (const Case& c : cases) EXPECT_EQ(complete_start_address(c.line), c.address) << c.line;
}

class CrawlControllerTest : public testkit::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
  }

  void set_values(std::vector<std::string> lines, int threads, int depth) {
    m_options = CrawlOptions{};
    m_options.transport.limits = quick_limits(10000);
    m_options.start_lines = std::move(lines);
    m_options.thread_count = threads;
    m_options.link_depth = depth;
    m_options.output.compress = false;
  }

  // Starts a controller as a start press does and waits for its end.
  void run_crawl() {
    crawl_state().running.store(1);
    ASSERT_TRUE(start_crawl_controller(m_options, [this](const CrawlOutcome& outcome) { m_outcome = outcome; }));
    ASSERT_TRUE(wait_until_idle());
  }

  std::vector<std::string> request_paths() const {
    std::vector<std::string> paths;
    // robots.txt is asked before the site's first page; the pages are what counts here.
    for (const auto& r : m_server.requests()) {
      if (r.path != "/robots.txt") paths.push_back(r.path);
    }
    return paths;
  }

  void serve(const std::string& path, const std::string& body) {
    m_server.route(path, Script::reply(nginx_ok(body)));
  }

  ScriptedServer m_server;
  CrawlOptions m_options;
  CrawlOutcome m_outcome;  // written by the controller's thread before it clears controller_active
};

TEST_F(CrawlControllerTest, CrawlEndsByItselfWithGenerationAndRunningCleared) {
  serve("/", "<a href=\"/a.html\">A</a>");
  set_values({m_server.url("/")}, 2, 1);
  run_crawl();

  EXPECT_EQ(crawl_state().running.load(), 0);
  EXPECT_EQ(crawl_state().site_host(), "127.0.0.1");
  EXPECT_EQ(crawl_state().found_count.load(), 1);
  const auto log = m_sink->log_lines();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log.front(), "开始获取URL...");
  EXPECT_EQ(log[1], "网站: 127.0.0.1");
  const auto at = [&](const char* text) { return std::find(log.begin(), log.end(), text); };
  ASSERT_NE(at("获取URL完成。"), log.end());
  EXPECT_LT(at("获取URL完成。"), at("正在生成网站地图SiteMap..."));
  EXPECT_EQ(log.back(), "完成。");
  EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "sitemapxml" / "index.xml"));
  EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "sitemap" / "index.html"));
}

TEST_F(CrawlControllerTest, OutcomeCarriesTheSummaryAndTheGenerationReport) {
  serve("/", "<a href=\"/a.html\">A</a>");
  set_values({m_server.url("/"), "http://127.0.0.1:1/"}, 2, 1);
  run_crawl();
  EXPECT_TRUE(m_outcome.started);
  ASSERT_EQ(m_outcome.crawl.starts.size(), 2u);
  EXPECT_EQ(m_outcome.crawl.starts[0].outcome, StartOutcome::Fetched);
  EXPECT_EQ(m_outcome.crawl.starts[1].outcome, StartOutcome::Failed);
  EXPECT_FALSE(m_outcome.crawl.starts[1].reason.empty());
  EXPECT_EQ(m_outcome.generation.site_origin, "http://127.0.0.1:" + std::to_string(m_server.port()));
  EXPECT_EQ(m_outcome.generation.failed_files.size(), 0u);
  const auto& written = m_outcome.generation.written;
  EXPECT_NE(std::find(written.begin(), written.end(), m_dir.dir() + "sitemapxml/index.xml"), written.end());
  EXPECT_NE(std::find(written.begin(), written.end(), m_dir.dir() + "sitemap/index.html"), written.end());
}

TEST_F(CrawlControllerTest, BareHostLineIsCrawledAndGivesTheSiteHost) {
  serve("/start.html", "<a href=\"/a.html\">A</a>");
  serve("/a.html", "");
  const std::string bare = "  127.0.0.1:" + std::to_string(m_server.port()) + "/start.html ";
  set_values({bare}, 2, 1);
  run_crawl();

  EXPECT_EQ(crawl_state().site_host(), "127.0.0.1");
  // The link of the last level is checked once.
  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/start.html", "/a.html"}));
  EXPECT_TRUE(result_store().contains(m_server.url("/a.html")));
}

TEST_F(CrawlControllerTest, CapitalSchemeLineIsCrawled) {
  serve("/", "<a href=\"/a.html\">A</a>");
  serve("/a.html", "");
  set_values({"HTTP://127.0.0.1:" + std::to_string(m_server.port()) + "/"}, 2, 1);
  run_crawl();

  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/", "/a.html"}));
  EXPECT_TRUE(result_store().contains(m_server.url("/a.html")));
}

TEST_F(CrawlControllerTest, HomeDomainLineIsSkippedWithoutMessage) {
  serve("/", "");
  const std::string home_line = m_server.url("/home?site=") + std::string(HOME_DOMAIN);
  set_values({home_line, m_server.url("/")}, 2, 1);
  run_crawl();

  EXPECT_EQ(request_paths(), std::vector<std::string>{"/"});
  for (const std::string& line : m_sink->log_lines()) {
    EXPECT_EQ(line.find(std::string(HOME_DOMAIN)), std::string::npos) << line;
  }
}

TEST_F(CrawlControllerTest, NoHostEmptiesSiteHostAndBaseDomain) {
  crawl_state().set_site_host("www.old.example");
  set_values({"ftp://127.0.0.1/"}, 2, 1);
  run_crawl();
  EXPECT_EQ(crawl_state().site_host(), "");
}

TEST_F(CrawlControllerTest, EveryStartAddressIsFetchedBeforeTheNextLevel) {
  // Crawl order. Level by level, not one start address's whole
  // crawl after the other; the last level is checked.
  serve("/s1", "<a href=\"/s1a\">A</a>");
  serve("/s1a", "<a href=\"/s1b\">B</a>");
  serve("/s2", "<a href=\"/s2a\">A</a>");
  serve("/s2a", "");
  serve("/s3", "");
  set_values({m_server.url("/s1"), m_server.url("/s2"), m_server.url("/s3")}, 1, 3);
  run_crawl();

  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/s1", "/s2", "/s3", "/s1a", "/s2a", "/s1b"}));
}

// A stop before the first page was listed: the run ends, and with nothing
// to list it publishes nothing (an empty sitemap would replace a good one).
TEST_F(CrawlControllerTest, StopDuringTheFirstFetchEndsTheCrawlAndPublishesNothing) {
  Script slow;
  slow.then(nginx_ok("<a href=\"/a.html\">A</a>"), std::chrono::milliseconds(1500));
  m_server.route("/slow", slow);
  serve("/next", "");
  set_values({m_server.url("/slow"), m_server.url("/next")}, 1, 1);
  crawl_state().running.store(1);
  ASSERT_TRUE(start_crawl_controller(m_options));
  // The one worker is in its fetch (after the site's robots.txt).
  ASSERT_TRUE(m_server.wait_for_requests(2, std::chrono::milliseconds(30000)));
  // A stop press, as the front ends make it: the fetch is woken and ends.
  crawl_state().request_stop();
  ASSERT_TRUE(wait_for([] { return crawl_state().controller_active.load() == 0; }));
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(request_paths(), std::vector<std::string>{"/slow"});
  // The slow worker may log its fetch after the controller's last line.
  const auto log = m_sink->log_lines();
  const auto at = [&](const char* text) { return std::find(log.begin(), log.end(), text); };
  ASSERT_NE(at("获取URL完成。"), log.end());
  EXPECT_NE(at("抓取已停止，网站地图未写入，原有的保持不变。使用 --resume 可继续这次抓取。"), log.end());
  EXPECT_EQ(at("正在生成网站地图SiteMap..."), log.end());
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "sitemapxml" / "index.xml"));
}

// A site whose every page names the next as its canonical, /c1 -> /c2 ->
// ..., as far as anyone would crawl; / links /c1.
class EndlessCanonicals : public CrawlControllerTest {
 protected:
  void SetUp() override {
    CrawlControllerTest::SetUp();
    serve("/", "<a href=\"/c1\">C</a>");
    for (int i = 1; i <= kChain; ++i) {
      serve("/c" + std::to_string(i),
            "<head><link rel=canonical href=\"/c" + std::to_string(i + 1) + "\"></head>");
    }
  }
  void crawl(int depth, long max_pages) {
    set_values({m_server.url("/")}, 2, depth);
    m_options.max_pages = max_pages;
    run_crawl();
  }
  static std::vector<std::string> chain_to(int last) {
    std::vector<std::string> paths{"/"};
    for (int i = 1; i <= last; ++i) paths.push_back("/c" + std::to_string(i));
    return paths;
  }
  bool logged(const std::string& line) const {
    const auto log = m_sink->log_lines();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  static constexpr int kChain = 60;
};

// A canonical is entered a level deeper than the page that names it: one
// named on the last level is checked, and its own canonical not followed.
TEST_F(EndlessCanonicals, ChainEndsOneLevelBeyondTheDepthWithTheFirstPageListed) {
  crawl(1, 0);
  EXPECT_EQ(request_paths(), chain_to(2));
  EXPECT_TRUE(result_store().contains(m_server.url("/c1")));
  EXPECT_FALSE(result_store().contains(m_server.url("/c2")));
  EXPECT_EQ(crawl_state().found_count.load(), 2);
  EXPECT_TRUE(logged("规范地址链过长，未再跟踪，按第一个页面列出: " + m_server.url("/c1")));
}

// However deep the crawl may go, a chain of canonicals is followed five hops.
TEST_F(EndlessCanonicals, ChainEndsAfterFiveHopsWithTheFirstPageListed) {
  crawl(50, 0);
  EXPECT_EQ(request_paths(), chain_to(1 + kCanonicalHopsMax));
  EXPECT_TRUE(result_store().contains(m_server.url("/c1")));
  EXPECT_EQ(crawl_state().found_count.load(), 2);
  EXPECT_TRUE(logged("规范地址链过长，未再跟踪，按第一个页面列出: " + m_server.url("/c1")));
}

// Pages left out never reach the page limit; the requests do.
TEST_F(EndlessCanonicals, PageLimitEndsTheChainAtTheLatestAfterTenRequestsAPage) {
  crawl(50, 5);
  EXPECT_LE(request_paths().size(), 5u * kRequestsPerLimitPage);
  EXPECT_EQ(request_paths(), chain_to(1 + kCanonicalHopsMax));
  EXPECT_EQ(crawl_state().found_count.load(), 2);
}

// A session parameter that changes on every answer makes every canonical a
// new address: the chain still ends.
TEST_F(CrawlControllerTest, CanonicalWithAChangingSessionParameterEnds) {
  serve("/", "<a href=\"/p?sid=1\">P</a>");
  // Each answer's canonical carries a session id never seen before.
  const auto sid = [](int i) { return i == 0 ? std::string("1") : std::to_string(1000 + i * 7919 % 9000); };
  for (int i = 0; i < 50; ++i) {
    serve("/p?sid=" + sid(i), "<link rel=\"canonical\" href=\"/p?sid=" + sid(i + 1) + "\">");
  }
  set_values({m_server.url("/")}, 1, 50);
  run_crawl();
  EXPECT_EQ(request_paths().size(), 2u + kCanonicalHopsMax);
  EXPECT_TRUE(result_store().contains(m_server.url("/p?sid=1")));
  EXPECT_EQ(crawl_state().found_count.load(), 2);
}

// Pages that are all left out (noindex, each linking the next) never count
// toward the page limit: the request limit ends the crawl, and says so.
TEST_F(CrawlControllerTest, PageLimitAlsoEndsACrawlOfEndlessLeftOutPagesAfterTenRequestsAPage) {
  serve("/", "<a href=\"/n1\">N</a>");
  for (int i = 1; i <= 100; ++i) {
    serve("/n" + std::to_string(i),
          "<meta name=robots content=noindex><a href=\"/n" + std::to_string(i + 1) + "\">N</a>");
  }
  set_values({m_server.url("/")}, 2, 100);
  m_options.max_pages = 3;
  run_crawl();
  EXPECT_EQ(request_paths().size(), 3u * kRequestsPerLimitPage);
  EXPECT_EQ(crawl_state().found_count.load(), 1);
  const auto log = m_sink->log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "已发出 30 个请求，达到页面上限的 10 倍，不再发出新请求。"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "已发出 30 个请求（页面上限的 10 倍），抓取提前结束。"), log.end());
}

TEST_F(CrawlControllerTest, NewControllerIsRefusedWhileThePreviousIsActive) {
  crawl_state().controller_active.store(1);
  EXPECT_FALSE(start_crawl_controller(CrawlOptions{}));
  crawl_state().controller_active.store(0);
}


// ---- a stop ----

// A site of many linked pages whose source presses stop from inside its
// stop_at-th page request, and notes every request that starts after it.
class StoppingSource final : public PageSource {
 public:
  struct Shared {
    std::atomic<int> pages{0};
    std::atomic<int> after_stop{0};
    int stop_at = 0;
  };
  explicit StoppingSource(Shared& shared) : m_shared(shared) {}
  FetchStatus exchange(std::string_view url, Method, std::string_view, std::size_t, Response& out) override {
    out = Response{};
    if (url.ends_with("/robots.txt")) {
      out.status = 404;
      return {};
    }
    if (crawl_state().running.load() == 0) m_shared.after_stop.fetch_add(1);
    const int n = m_shared.pages.fetch_add(1) + 1;
    out.status = 200;
    out.content_type = "text/html";
    for (int i = 0; i < 40; ++i) {
      out.body += "<a href=\"/p" + std::to_string(n * 40 + i) + "\">P</a>\n";
    }
    if (n == m_shared.stop_at) crawl_state().request_stop();
    return {};
  }

 private:
  Shared& m_shared;
};

TEST_F(CrawlControllerTest, NoRequestStartsAfterAStopAndTheFilesHoldWhatWasCounted) {
  StoppingSource::Shared shared;
  shared.stop_at = 9;
  set_page_source_factory([&](const TransportOptions&) { return std::make_unique<StoppingSource>(shared); });
  // Workers spend most of their time in the pause between two requests,
  // where the stop finds them.
  set_values({"http://127.0.0.1:9/"}, 4, 3);
  m_options.fetch_gap_ms = 150;
  // A stopped crawl written on request (--write-partial).
  m_options.write_partial = true;
  run_crawl();
  join_crawl_controller();

  EXPECT_GE(shared.pages.load(), shared.stop_at);
  EXPECT_EQ(shared.after_stop.load(), 0);
  // The workers were joined before the sitemap was written: what the
  // summary counts is what the files hold.
  const long listed = crawl_state().pages_listed.load();
  EXPECT_GT(listed, 0);
  EXPECT_EQ(result_store().count(), static_cast<std::size_t>(listed));
  const std::string xml = testkit::slurp(m_dir.path() / "sitemapxml" / "sitemap1.xml");
  EXPECT_EQ(testkit::count_of(xml, "<url>"), static_cast<std::size_t>(listed));
}

}  // namespace
}  // namespace cartolane
