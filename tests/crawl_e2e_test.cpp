// The whole crawl against nginx serving tests/fixtures/site: controller,
// workers, fetch, link analysis and the generation run together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "crawl/crawl_controller.hpp"
#include "crawl/page_worker.hpp"
#include "net/fetch.hpp"
#include "output/generate.hpp"
#include "output/sitemap_html.hpp"
#include "store/link_store.hpp"
#include "support/charset.hpp"
#include "tests/nginx_site.hpp"
#include "tests/process_state.hpp"
#include "tests/test_pki.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

using testkit::NginxSite;
using testkit::slurp;
using testkit::TempDir;
namespace fs = std::filesystem;

constexpr auto kCrawlBound = std::chrono::seconds(180);
const std::string kRedirect = "location = /old.html { return 302 /new.html; }";

// The listed address paths at their shortest link distance from the start
// page "/". Live pages: the start page is listed at level 0,
// /old.html (a redirect) as its target /new.html, /missing.html (404) not.
const std::map<std::string, int> kLevels = {
    {"/about.html", 1},          {"/docs/guide.html", 1},   {"/news.html?page=2", 1},
    {"/", 0},                    {"/new.html", 1},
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
  for (const LinkRecordView r : result_store().snapshot()) out.insert(std::string(r.address));
  return out;
}

class CrawlEndToEnd : public testkit::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    ASSERT_TRUE(m_site.ok()) << m_site.error();
  }

  void start(int depth, int threads, const std::string& start_address = "", const std::string& ca_file = "",
             bool write_partial = false) {
    CrawlOptions options;
    options.start_lines = {start_address.empty() ? m_site.url("/") : start_address};
    options.transport.ca_file = ca_file;
    options.thread_count = threads;
    options.link_depth = depth;
    options.charset = "GBK";
    options.output.charset = "GBK";
    options.output.compress = false;
    options.write_partial = write_partial;
    crawl_state().running.store(1);
    ASSERT_TRUE(start_crawl_controller(std::move(options)));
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
};

class CrawlDepthAndThreads : public CrawlEndToEnd,
                             public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(CrawlDepthAndThreads, SitemapsListExactlyTheAddressesWithinTheDepth) {
  const auto [depth, threads] = GetParam();
  start(depth, threads);
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(xml_addresses(xml()), expected(depth));
  EXPECT_EQ(html_addresses(html(), m_site.port()), expected(depth));
  // The index names the site with its port.
  EXPECT_NE(slurp(m_dir.path() / "sitemapxml" / "index.xml").find("<loc>" + m_site.url("/sitemapxml/sitemap1.xml")),
            std::string::npos);
  EXPECT_EQ(slurp(m_dir.path() / "sitemap" / "index.html"), html());
  EXPECT_EQ(crawl_state().found_count.load(), static_cast<int>(expected(depth).size()));

  // Each address keeps the level of its shortest path, whatever the order
  // in which the threads met it.
  const auto entries = xml_entries(xml());
  for (const auto& [path, level] : kLevels) {
    if (level > depth) continue;
    const auto it = entries.find(m_site.url(path));
    ASSERT_NE(it, entries.end()) << path;
    EXPECT_EQ(it->second, level == 0 ? "1.0" : "0." + std::to_string(10 - level)) << path;
  }
  // Charsets. The GBK page's link text, read in the charset
  // the page declares, is recorded as UTF-8, never as the site's bytes.
  if (depth >= 2) {
    EXPECT_NE(html().find("中文页面"), std::string::npos);
    EXPECT_EQ(html().find(kGbkTitle), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixture, CrawlDepthAndThreads,
                         ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(1, 4, 16)),
                         [](const auto& test_info) {
                           return "Depth" + std::to_string(std::get<0>(test_info.param)) +
                                  "Threads" + std::to_string(std::get<1>(test_info.param));
                         });

TEST_F(CrawlEndToEnd, StopInTheMiddleWritesNothing) {
  start(3, 1);
  ASSERT_TRUE(wait_for_found(3));
  crawl_state().request_stop();
  ASSERT_TRUE(wait_until_idle());
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "sitemapxml" / "sitemap1.xml"));
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "sitemapxml" / "index.xml"));
}

TEST_F(CrawlEndToEnd, StopInTheMiddleWithWritePartialWritesTheSitemapOfWhatWasFound) {
  start(3, 1, "", "", true);
  ASSERT_TRUE(wait_for_found(3));
  crawl_state().running.store(0);
  ASSERT_TRUE(wait_until_idle());

  const std::set<std::string> found = stored_addresses();
  const std::set<std::string> written = xml_addresses(xml());
  EXPECT_FALSE(written.empty());
  EXPECT_LT(written.size(), kLevels.size());
  // The workers were joined before the generation took its copy: every
  // address found is written, and only those.
  EXPECT_EQ(written, found);
  EXPECT_EQ(html_addresses(html(), m_site.port()), written);
}

TEST_F(CrawlEndToEnd, ClosingEndsEveryFetchAndThread) {
  start(3, 4);
  ASSERT_TRUE(wait_for_found(3));
  crawl_state().request_close();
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
  EXPECT_TRUE(has("获取URL失败: " + m_site.url("/missing.html") + " (HTTP 404)"));
  EXPECT_TRUE(has("正在获取 " + m_site.url("/old.html") + " ..."));
  EXPECT_TRUE(has("重定向: " + m_site.url("/old.html") + " -> " + m_site.url("/new.html")));
  EXPECT_TRUE(has("正在获取 " + m_site.url("/new.html") + " ..."));
  for (const std::string& line : log) EXPECT_FALSE(line.starts_with("获取URL失败: " + m_site.url("/old.html")));
}


// Request paths in an nginx access log of the combined format.
std::map<std::string, int> requests_per_path(const fs::path& log) {
  std::map<std::string, int> out;
  const std::string text = slurp(log);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string full = text.substr(pos, end - pos);
    const std::size_t open = full.find('"');
    const std::size_t close = open == std::string::npos ? open : full.find('"', open + 1);
    const std::string line = close == std::string::npos ? "" : full.substr(open + 1, close - open - 1);  // GET /p.html HTTP/1.1
    const std::size_t a = line.find(' ');
    const std::size_t b = line.rfind(' ');
    if (a != std::string::npos && b > a) ++out[line.substr(a + 1, b - a - 1)];
    pos = end + 1;
  }
  return out;
}

std::string access_log_config(const fs::path& log) {
  return "access_log " + log.string() + ";";
}

class CrawlOfAGeneratedSite : public testkit::ProcessStateTest {
 protected:
  void page(const std::string& path, const std::string& body) {
    const fs::path file = m_root.path() / path.substr(1);
    fs::create_directories(file.parent_path());
    testkit::spit(file, body);
  }
  void crawl(const NginxSite& site, int depth, int threads, const std::string& charset = "") {
    CrawlOptions options;
    if (!charset.empty()) {
      options.charset = charset;
      options.output.charset = charset;
    }
    options.start_lines = {site.url("/")};
    options.thread_count = threads;
    options.link_depth = depth;
    options.output.compress = false;
    crawl_state().running.store(1);
    ASSERT_TRUE(start_crawl_controller(std::move(options)));
    ASSERT_TRUE(wait_until_idle());
  }
  bool logged(const std::string& line) const {
    const auto log = m_sink->log_lines();
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  TempDir m_root;
  TempDir m_logs;
};

TEST_F(CrawlOfAGeneratedSite, ChainWithTableOfContentsIsFetchedOncePerPage) {
  // Crawl order. A next/previous chain through every page plus
  // a table of contents linking them all: depth first met each page again
  // and again on shorter paths.
  constexpr int kPages = 80;
  std::string toc = "<html><body>\n";
  for (int i = 0; i < kPages; ++i) {
    toc += "<a href=\"/p" + std::to_string(i) + ".html\">Page " + std::to_string(i) + "</a>\n";
    std::string body = "<html><body><a href=\"/toc.html\">Contents</a>\n";
    if (i > 0) body += "<a href=\"/p" + std::to_string(i - 1) + ".html\">Previous</a>\n";
    if (i + 1 < kPages) body += "<a href=\"/p" + std::to_string(i + 1) + ".html\">Next</a>\n";
    page("/p" + std::to_string(i) + ".html", body + "</body></html>\n");
  }
  page("/toc.html", toc + "</body></html>\n");
  page("/index.html", "<html><body><a href=\"/p0.html\">Start</a><a href=\"/toc.html\">Contents</a></body></html>\n");
  const fs::path log = m_logs.path() / "access.log";
  NginxSite site(m_root.path(), access_log_config(log));
  ASSERT_TRUE(site.ok()) << site.error();
  crawl(site, 100, 16);

  std::map<std::string, int> seen = requests_per_path(log);
  EXPECT_EQ(seen["/robots.txt"], 1);  // asked once, before the first page
  seen.erase("/robots.txt");
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kPages + 2));
  for (const auto& [path, n] : seen) EXPECT_EQ(n, 1) << path;
  EXPECT_EQ(crawl_state().found_count.load(), kPages + 2);
}

TEST_F(CrawlOfAGeneratedSite, OnlyLiveAddressesAreListed) {
  // Live pages against a real server.
  const int other_port = testkit::free_loopback_port();
  page("/index.html",
       "<html><body><a href=\"/ok.html\">ok</a><a href=\"/missing.html\">404</a>"
       "<a href=\"/gone.html\">410</a><a href=\"/broken.html\">500</a><a href=\"/moved.html\">in</a>"
       "<a href=\"/away.html\">out</a><a href=\"/loop1.html\">loop</a><a href=\"/doc.pdf\">pdf</a>"
       "</body></html>\n");
  page("/ok.html", "<html><body><a href=\"/last-missing.html\">404</a><a href=\"/last-moved.html\">moved</a>"
                   "<a href=\"/ok.html\">self</a></body></html>\n");
  page("/target.html", "<html><body>target</body></html>\n");
  page("/last-target.html", "<html><body>last</body></html>\n");
  page("/doc.pdf", "%PDF-1.4 <a href=\"/inside-pdf.html\">x</a>\n");
  const std::string extra =
      "location = /gone.html { return 410; }\n"
      "location = /broken.html { return 500; }\n"
      "location = /moved.html { return 301 /target.html; }\n"
      "location = /away.html { return 302 http://127.0.0.1:" + std::to_string(other_port) + "/x.html; }\n"
      "location = /loop1.html { return 302 /loop2.html; }\n"
      "location = /loop2.html { return 302 /loop1.html; }\n"
      "location = /last-moved.html { return 302 /last-target.html; }\n"
      "location ~ \\.pdf$ { types { application/pdf pdf; } }\n" +
      access_log_config(m_logs.path() / "access.log");
  NginxSite site(m_root.path(), extra);
  ASSERT_TRUE(site.ok()) << site.error();
  crawl(site, 2, 4);

  const std::set<std::string> want = {site.url("/"), site.url("/ok.html"), site.url("/target.html"),
                                      site.url("/doc.pdf"), site.url("/last-target.html")};
  EXPECT_EQ(xml_addresses(slurp(m_dir.path() / "sitemapxml" / "sitemap1.xml")), want);
  EXPECT_TRUE(logged("获取URL失败: " + site.url("/missing.html") + " (HTTP 404)"));
  EXPECT_TRUE(logged("获取URL失败: " + site.url("/gone.html") + " (HTTP 410)"));
  EXPECT_TRUE(logged("获取URL失败: " + site.url("/broken.html") + " (HTTP 500)"));
  EXPECT_TRUE(logged("获取URL失败: " + site.url("/away.html") + " (重定向到网站以外: http://127.0.0.1:" +
                     std::to_string(other_port) + "/x.html)"));
  EXPECT_TRUE(logged("获取URL失败: " + site.url("/loop1.html") + " (重定向循环)"));
  EXPECT_TRUE(logged("获取URL失败: " + site.url("/last-missing.html") + " (HTTP 404)"));
  EXPECT_TRUE(logged("已列出 5 个页面，未列出 6 个（HTTP错误 4，重定向到网站以外 1，重定向循环 1）。"))
      << ::testing::PrintToString(m_sink->log_lines());
  const std::map<std::string, int> seen = requests_per_path(m_logs.path() / "access.log");
  EXPECT_EQ(seen.count("/inside-pdf.html"), 0u);  // a PDF is not read for links
  EXPECT_EQ(seen.count("/x.html"), 0u);
  for (const auto& [path, n] : seen) EXPECT_EQ(n, 1) << path;
}

// HTTPS. The same site served over https with a certificate
// of a private CA (given as the CA file) gives the same sitemap as over
// http, every address under https.
// What a search engine should be offered, against a real server: robots.txt,
// noindex by meta and by header, canonicals on every level including the
// last, raw UTF-8 and GBK pages, titles and dates from the pages, and files
// that are ASCII, UTF-8 and well-formed.
TEST_F(CrawlOfAGeneratedSite, OnlyWhatASearchEngineShouldIndexIsListed) {
  page("/robots.txt", "User-agent: *\nDisallow: /private/\n");
  page("/index.html",
       "<head><meta charset=utf-8></head><a href=\"/a.html\">A</a><a href=\"/gbk.html\">G</a><a href=\"/texts/\xE4\xB8\xAD\xE6\x96\x87.html\">U</a>"
       "<a href=\"/noindex.html\">N</a><a href=\"/hdr-noindex.html\">H</a><a href=\"/dup.html?ref=1\">D</a>"
       "<a href=\"/private/p.html\">P</a>");
  page("/a.html", "<a href=\"/b.html\">B</a><a href=\"/last-noindex.html\">LN</a>"
                  "<a href=\"/last-dup.html?x=1\">LD</a><a href=\"/private/q.html\">Q</a>");
  page("/b.html", "<html><head><title>Page B</title></head></html>");
  page("/gbk.html", "<head><meta charset=gbk><title>" + kGbkTitle + " &amp; \"more\"</title></head>");
  page("/texts/\xE4\xB8\xAD\xE6\x96\x87.html", "<head><meta charset=utf-8><title>\xE6\x96\x87\xE6\x9C\xAC</title></head>");
  page("/noindex.html", "<head><meta name=robots content=noindex></head><a href=\"/from-noindex.html\">F</a>");
  page("/hdr-noindex.html", "<a href=\"/from-header.html\">F</a>");
  page("/from-noindex.html", "<p>kept</p>");
  page("/from-header.html", "<p>kept</p>");
  page("/dup.html", "<head><link rel=canonical href=\"/dup.html\"></head>");
  page("/last-noindex.html", "<head><meta name=\"robots\" content=\"noindex, follow\"></head>");
  page("/last-dup.html", "<head><link rel=\"canonical\" href=\"/last-canon.html\"></head>");
  page("/last-canon.html", "<p>the one to index</p>");
  page("/private/p.html", "secret");
  page("/private/q.html", "secret");
  // nginx sends the file's time as Last-Modified.
  const timespec when[2] = {{1614834367, 0}, {1614834367, 0}};  // 2021-03-04 05:06:07 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, (m_root.path() / "a.html").c_str(), when, 0), 0);
  const std::string extra = "location = /hdr-noindex.html { add_header X-Robots-Tag \"noindex\"; }\n" +
                            access_log_config(m_logs.path() / "access.log");
  NginxSite site(m_root.path(), extra);
  ASSERT_TRUE(site.ok()) << site.error();
  crawl(site, 2, 2);

  const std::string xml = slurp(m_dir.path() / "sitemapxml" / "sitemap1.xml");
  EXPECT_EQ(xml_addresses(xml),
            (std::set<std::string>{site.url("/"), site.url("/a.html"), site.url("/gbk.html"),
                                   site.url("/texts/%E4%B8%AD%E6%96%87.html"), site.url("/b.html"),
                                   site.url("/from-noindex.html"), site.url("/from-header.html"),
                                   site.url("/dup.html"), site.url("/last-canon.html")}));
  for (const fs::path& file : {m_dir.path() / "sitemapxml" / "sitemap1.xml", m_dir.path() / "sitemapxml" / "index.xml"}) {
    EXPECT_EQ(testkit::xmllint(file), 0) << file;
    const std::string text = slurp(file);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << file;
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << file;
  }
  const std::size_t dated = xml.find("<loc>" + site.url("/a.html") + "</loc>");
  ASSERT_NE(dated, std::string::npos);
  const std::string entry = xml.substr(dated, xml.find("</url>", dated) - dated);
  EXPECT_NE(entry.find("<lastmod>2021-03-04T05:06:07+00:00</lastmod>"), std::string::npos) << entry;
  // Titles from the pages, UTF-8 and escaped, in the HTML sitemap.
  const std::string html = slurp(m_dir.path() / "sitemap" / "sitemap1.html");
  EXPECT_NE(html.find("\xE4\xB8\xAD\xE6\x96\x87\xE9\xA1\xB5\xE9\x9D\xA2 &amp; &quot;more&quot;"), std::string::npos);
  EXPECT_NE(html.find(">\xE6\x96\x87\xE6\x9C\xAC<"), std::string::npos);
  EXPECT_NE(html.find(">Page B<"), std::string::npos);
  EXPECT_TRUE(logged("未列出: " + site.url("/last-noindex.html") + " (noindex)"));
  EXPECT_TRUE(logged("未列出: " + site.url("/private/p.html") + " (robots.txt)"));

  // Each address asked for once; what robots.txt keeps out, never.
  std::map<std::string, int> seen = requests_per_path(m_logs.path() / "access.log");
  EXPECT_EQ(seen.count("/private/p.html") + seen.count("/private/q.html"), 0u);
  for (const auto& [path, n] : seen) EXPECT_EQ(n, 1) << path;
}

// Whatever bytes a site sends and whichever charset the window is set to,
// the XML files are ASCII and well-formed, the HTML pages are UTF-8 without
// control characters, and every listed page is in both.
TEST_F(CrawlOfAGeneratedSite, EveryCharsetChoiceGivesWellFormedUtf8Files) {
  // No charset named anywhere: read in the setting.
  page("/index.html",
       "<title>\xE4\xB8\xAD \xD6\xD0 \xFF\xFE \x01\x1F &#1; &#0; &#xD800; &#x110000; ]]> &amp; &lt;</title>"
       "<a href=\"/u/\xE4\xB8\xAD.html?q=\xE4\xB8\xAD\">\xE4\xB8\xAD</a>"
       "<a href=\"/g/\xD6\xD0.html?q=\xD6\xD0\">\xD6\xD0</a>"
       "<a href=\"/bad\xFF\xFE.html\">\xFF\x80</a>"
       "<a href=\"/c\x01\x1F.html?a=1&amp;b=<2>&c=]]>\">C\x01</a>"
       "<a href=\"/bars||x.html\">B</a>"
       "<a href=\"/big5.html\">5</a><a href=\"/unknown.html\">?</a><a href=\"/bom.html\">BOM</a>"
       "<a href=\"/cyrillic.html\">K</a>");
  page("/big5.html", "<head><meta charset=big5><title>\xA4\xA4\xA4\xE5</title></head><a href=\"/b/\xA4\xA4.html\">\xA4\xE5</a>");
  page("/unknown.html", "<head><meta charset=\"x-no-such-charset\"><title>\x80\x81\xFE</title></head>");
  page("/bom.html", "\xEF\xBB\xBF<title>\xE6\x96\x87</title>");
  page("/cyrillic.html", "<title>\xCF\xF0\xE8\xE2\xE5\xF2</title>");
  page("/bars||x.html", "bars");
  page("/u/\xE4\xB8\xAD.html", "u");
  const std::string extra = "location = /cyrillic.html { charset windows-1251; }";
  NginxSite site(m_root.path(), extra);
  ASSERT_TRUE(site.ok()) << site.error();

  for (const std::string_view choice : kCharsetChoices) {
    SCOPED_TRACE(std::string(choice));
    m_sink->clear();
    crawl(site, 2, 2, std::string(choice));
    std::set<std::string> in_xml;
    for (const auto& e : fs::directory_iterator(m_dir.path() / "sitemapxml")) {
      EXPECT_EQ(testkit::xmllint(e.path()), 0) << e.path();
      const std::string text = slurp(e.path());
      EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
          << e.path();
      if (e.path().filename() != "index.xml") in_xml.merge(xml_addresses(text));
    }
    std::set<std::string> in_html;
    for (const auto& e : fs::directory_iterator(m_dir.path() / "sitemap")) {
      const std::string text = slurp(e.path());
      EXPECT_TRUE(is_valid_utf8(text)) << e.path();
      EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
      })) << e.path();
      in_html.merge(html_addresses(text, site.port()));
    }
    EXPECT_EQ(in_xml.size(), static_cast<std::size_t>(crawl_state().found_count.load()));
    EXPECT_EQ(in_html, in_xml);
    for (const char* path : {"/", "/big5.html", "/unknown.html", "/bom.html", "/cyrillic.html", "/bars%7C%7Cx.html"}) {
      EXPECT_EQ(in_xml.count(site.url(path)), 1u) << path;
    }
    const bool reads_utf8 = choice == "UTF-8" || choice == kCharsetAuto;
    EXPECT_EQ(in_xml.count(site.url("/u/%E4%B8%AD.html?q=%E4%B8%AD")), reads_utf8 ? 1u : 0u);
    // Pages that name their charset are titled alike under every setting.
    const std::string html = slurp(m_dir.path() / "sitemap" / "sitemap1.html");
    EXPECT_NE(html.find(">\xE4\xB8\xAD\xE6\x96\x87<"), std::string::npos);                  // Big5
    EXPECT_NE(html.find(">\xE6\x96\x87<"), std::string::npos);                              // BOM
    EXPECT_NE(html.find(">\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82<"), std::string::npos);  // header
  }
}

TEST_F(CrawlEndToEnd, SiteOverHttpsGivesTheSameSitemapWithVerifiedCertificates) {
  TempDir pki_dir;
  testkit::TestPki pki(pki_dir.path());
  ASSERT_TRUE(pki.ok());
  testkit::CertRequest request;
  request.ip_addresses = {"127.0.0.1"};
  const testkit::CertFiles cert = pki.issue("site", request);
  testkit::NginxOptions options;
  options.server_extra = kRedirect;
  options.certificate = cert.cert;
  options.certificate_key = cert.key;
  NginxSite tls_site(testkit::fixtures() / "site", options);
  ASSERT_TRUE(tls_site.ok()) << tls_site.error();

  start(3, 4, tls_site.tls_url("/"), pki.ca_cert().string());
  ASSERT_TRUE(wait_until_idle());
  std::set<std::string> over_https;
  for (const auto& [path, level] : kLevels) over_https.insert(tls_site.tls_url(path));
  EXPECT_EQ(xml_addresses(xml()), over_https);

  // Without the CA the certificate is refused, and the log says so once;
  // a crawl that lists nothing keeps the sitemap that lists something.
  m_sink->clear();
  start(3, 4, tls_site.tls_url("/"));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_TRUE(last_generation_report().nothing_listed);
  EXPECT_EQ(xml_addresses(xml()), over_https);
  const auto lines = m_sink->log_lines();
  const std::string refused = "证书未通过验证 " + tls_site.tls_url("") + "：unable to get local issuer certificate";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), 1) << testing::PrintToString(lines);
}

}  // namespace
}  // namespace cartolane
