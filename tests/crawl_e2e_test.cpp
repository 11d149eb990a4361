// The whole crawl against nginx serving tests/fixtures/site: controller,
// workers, fetch, link analysis and the generation run together.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "crawl/crawl_controller.hpp"
#include "crawl/link_store.hpp"
#include "crawl/page_worker.hpp"
#include "tests/nginx_site.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

using testkit::NginxSite;
using testkit::slurp;
using testkit::TempDir;
namespace fs = std::filesystem;

constexpr auto kCrawlBound = std::chrono::seconds(180);
const std::string kRedirect = "location = /old.html { return 302 /new.html; }";

// Address paths at their shortest link distance from the start page "/".
const std::map<std::string, int> kLevels = {
    {"/about.html", 1},          {"/docs/guide.html", 1},   {"/news.html?page=2", 1},
    {"/", 1},                    {"/old.html", 1},          {"/missing.html", 1},
    {"/gbk.html", 1},            {"/team/people.html", 2},  {"/contact.html", 2},
    {"/docs/api.html", 2},       {"/archive/2019.html?lang=en", 2},
    {"/child-of-new.html", 2},   {"/gbk-sub.html", 2},      {"/deep/level3.html", 3},
};
const std::string kGbkTitle = "\xD6\xD0\xCE\xC4\xD2\xB3\xC3\xE6";  // 中文页面 in GBK

using testkit::wait_until_idle;

bool wait_for_found(int n) {
  const auto deadline = std::chrono::steady_clock::now() + kCrawlBound;
  while (crawl_state().found_count.load() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// loc -> priority of every url entry of an XML sitemap file.
std::map<std::string, std::string> xml_entries(const std::string& xml) {
  std::map<std::string, std::string> out;
  const std::regex entry(R"(<url>\s*<loc>([^<]*)</loc>[\s\S]*?<priority>([^<]*)</priority>)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), entry); it != std::sregex_iterator();
       ++it) {
    out[(*it)[1].str()] = (*it)[2].str();
  }
  return out;
}

std::set<std::string> xml_addresses(const std::string& xml) {
  std::set<std::string> out;
  for (const auto& [loc, priority] : xml_entries(xml)) out.insert(loc);
  return out;
}

// Links to the crawled site (its port named) in an HTML sitemap page.
std::set<std::string> html_addresses(const std::string& html, int port) {
  std::set<std::string> out;
  const std::regex link("href=\"(http://127\\.0\\.0\\.1:" + std::to_string(port) + "[^\"]*)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator();
       ++it) {
    out.insert((*it)[1].str());
  }
  return out;
}

std::set<std::string> stored_addresses() {
  std::set<std::string> out;
  const std::string text = result_store().copy_text();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = text.find("\r\n", pos);
    if (next == std::string::npos) next = text.size();
    if (next > pos) out.insert(std::string(record_address(text.substr(pos, next - pos))));
    pos = next + 2;
  }
  return out;
}

class CrawlEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_site.ok()) << m_site.error();
    testkit::reset_crawl_state();
    fs::create_directories(m_dir.path() / "sitemap");
    fs::create_directories(m_dir.path() / "sitemapxml");
    set_program_dir(m_dir.dir());
    m_sink = std::make_shared<CapturingSink>();
    install_message_sink(m_sink);
    install_done_notifier([] {});
    set_worker_fetch_limits(FetchLimits{});
  }

  void TearDown() override {
    crawl_state().running.store(0);
    EXPECT_TRUE(wait_until_idle());
    install_message_sink(nullptr);
    crawl_state().alive.store(1);
  }

  void start(int depth, int threads) {
    WindowSnapshot values = designed_snapshot();
    values.start_lines = {m_site.url("/")};
    values.threads = std::to_string(threads);
    values.link_depth = std::to_string(depth);
    values.charset = "GBK";
    values.compress = false;
    window_values().set(values);
    crawl_state().running.store(1);
    ASSERT_TRUE(start_crawl_controller());
  }

  std::set<std::string> expected(int depth) const {
    std::set<std::string> out;
    for (const auto& [path, level] : kLevels) {
      if (level <= depth) out.insert(m_site.url(path));
    }
    return out;
  }

  std::string xml() const { return slurp(m_dir.path() / "sitemapxml" / "sitemap1.xml"); }
  std::string html() const { return slurp(m_dir.path() / "sitemap" / "sitemap1.html"); }

  NginxSite m_site{testkit::fixtures() / "site", kRedirect};
  TempDir m_dir;
  std::shared_ptr<CapturingSink> m_sink;
};

class CrawlDepthAndThreads : public CrawlEndToEnd,
                             public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(CrawlDepthAndThreads, SitemapsListExactlyTheAddressesWithinTheDepth) {
  const auto [depth, threads] = GetParam();
  start(depth, threads);
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(xml_addresses(xml()), expected(depth));
  EXPECT_EQ(html_addresses(html(), m_site.port()), expected(depth));
  EXPECT_TRUE(fs::exists(m_dir.path() / "sitemapxml" / "index.xml"));
  EXPECT_EQ(slurp(m_dir.path() / "sitemap" / "index.html"), html());
  EXPECT_EQ(crawl_state().found_count.load(), static_cast<int>(expected(depth).size()));

  // Each address keeps the level of its shortest path, whatever the order
  // in which the threads met it.
  const auto entries = xml_entries(xml());
  for (const auto& [path, level] : kLevels) {
    if (level > depth) continue;
    const auto it = entries.find(m_site.url(path));
    ASSERT_NE(it, entries.end()) << path;
    EXPECT_EQ(it->second, "0." + std::to_string(10 - level)) << path;
  }
  // The GBK title of the GBK page's link is written as the site's bytes.
  if (depth >= 2) {
    EXPECT_NE(html().find(kGbkTitle), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixture, CrawlDepthAndThreads,
                         ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(1, 4)),
                         [](const auto& test_info) {
                           return "Depth" + std::to_string(std::get<0>(test_info.param)) +
                                  "Threads" + std::to_string(std::get<1>(test_info.param));
                         });

TEST_F(CrawlEndToEnd, StopInTheMiddleStillWritesTheSitemapOfWhatWasFound) {
  start(3, 1);
  ASSERT_TRUE(wait_for_found(3));
  crawl_state().running.store(0);
  ASSERT_TRUE(wait_until_idle());

  const std::set<std::string> found = stored_addresses();
  const std::set<std::string> written = xml_addresses(xml());
  EXPECT_FALSE(written.empty());
  EXPECT_LT(written.size(), kLevels.size());
  // A worker may record a link after the generation took its copy; every
  // written address was found, and only those.
  for (const std::string& address : written) EXPECT_TRUE(found.count(address)) << address;
  EXPECT_EQ(html_addresses(html(), m_site.port()), written);
}

TEST_F(CrawlEndToEnd, ClosingEndsEveryFetchAndThread) {
  start(3, 4);
  ASSERT_TRUE(wait_for_found(3));
  crawl_state().alive.store(0);
  crawl_state().running.store(0);
  ASSERT_TRUE(wait_until_idle());
  const int found = crawl_state().found_count.load();
  EXPECT_LT(found, static_cast<int>(kLevels.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(crawl_state().found_count.load(), found);  // nothing runs any more
}

TEST_F(CrawlEndToEnd, CrawlLogsEachFetchAndTheFailedOnes) {
  start(2, 4);
  ASSERT_TRUE(wait_until_idle());
  const auto log = m_sink->log_lines();
  const auto has = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(has("获取URL失败: " + m_site.url("/missing.html")));
  EXPECT_TRUE(has("正在获取 " + m_site.url("/old.html") + " ..."));
  EXPECT_FALSE(has("获取URL失败: " + m_site.url("/old.html")));
}

}  // namespace
}  // namespace cartolane
