// The crawl run against a site held in memory: the frontier's levels, one
// request per page, live pages only, limits and patterns. No network.
#include "crawl/page_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "crawl/crawl_controller.hpp"
#include "page/link_extract.hpp"
#include "page/link_record.hpp"
#include "store/link_store.hpp"
#include "store/page_dates.hpp"
#include "tests/process_state.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

using testkit::TempDir;

// The one origin the fake site serves. at() prefixes paths with it, so every address in these
// tests is on this origin unless written out in full.
const std::string kSite = "http://127.0.0.1:8000";

// One scripted answer. refuse is checked before tls_failure, and both win over the status; the
// header fields are copied into the Response as given.
struct FakePage {
  int status = 200;
  std::string location;              // absolute, as the transport gives it
  std::string type = "text/html";
  std::string body;
  bool refuse = false;               // no answer at all
  std::string tls_failure;           // the TLS handshake failed, in OpenSSL's words
  std::string bad_location;          // a Location the transport could not use
  std::chrono::milliseconds delay{0};
  std::string x_robots_tag;          // header values
  std::string link;
  std::string last_modified;
};

FakePage answer(int status) {
  FakePage p;
  p.status = status;
  return p;
}
FakePage moved(int status, std::string location) {
  FakePage p;
  p.status = status;
  p.location = std::move(location);
  return p;
}
// An HTML page that is all head.
FakePage headed(const std::string& head) {
  // The page has only a head, so anything the crawl finds on it comes from the head markup.
  FakePage p;
  p.body = "<head>" + head + "</head>";
  return p;
}
// With a non-HTML type, FakeSite::answer withholds the body from GetIfHtml requests.
FakePage typed(std::string type, std::string body = "") {
  FakePage p;
  p.type = std::move(type);
  p.body = std::move(body);
  return p;
}
// The delay holds the answering thread before the response is built, outside the site's lock.
FakePage slow(std::chrono::milliseconds delay, std::string body = "") {
  FakePage p;
  p.delay = delay;
  p.body = std::move(body);
  return p;
}

// One page request as the fake site saw it, kept in arrival order.
struct Request {
  std::string url;
  Method method;
};

// A whole site in memory; an address it does not know answers 404.
class FakeSite {
 public:
  // Pages are keyed by the full address kSite + path; page_at takes any address, such as one on
  // another scheme or port.
  void page(const std::string& path, FakePage p) { page_at(kSite + path, std::move(p)); }
  // Setting a page again replaces the earlier one.
  void page_at(const std::string& url, FakePage p) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pages[url] = std::move(p);
  }
  // Builds an HTML page with one anchor per (href, text) pair, written unescaped, so an href can
  // be relative, absolute, or contain odd bytes.
  void links(const std::string& path, const std::vector<std::pair<std::string, std::string>>& links) {
    std::string html = "<html><body>\n";
    for (const auto& [href, text] : links) html += "<a href=\"" + href + "\">" + text + "</a>\n";
    FakePage p;
    p.body = html + "</body></html>\n";
    page(path, std::move(p));
  }

  // The first locked section records the request, copies the scripted page and counts it as
  // running. The delay runs unlocked so that requests overlap, and m_most_running keeps the peak.
  // robots.txt requests only bump their own counter, so requests() lists page requests alone.
  FetchStatus answer(std::string_view url, Method method, Response& out) {
    FakePage p;
    bool known = false;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // robots.txt is asked once per origin before its pages; the page
      // requests are what these tests count.
      if (url.ends_with("/robots.txt")) {
        ++m_robots_requests;
      } else {
        m_requests.push_back({std::string(url), method});
      }
      const auto it = m_pages.find(std::string(url));
      if (it != m_pages.end()) {
        p = it->second;
        known = true;
      }
      ++m_running;
      m_most_running = std::max(m_most_running, m_running);
    }
    if (p.delay.count() > 0) std::this_thread::sleep_for(p.delay);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      --m_running;
    }
    // An address nobody scripted answers 404 with a small HTML body.
    if (!known) {
      p.status = 404;
      p.body = "<html>not found</html>";
    }
    // A refused or TLS-failed request still counts as made, since it was recorded above, and out
    // is left untouched.
    if (p.refuse) return FetchStatus(FetchError::Connect, "connection refused");
    if (!p.tls_failure.empty()) return FetchStatus(FetchError::Tls, p.tls_failure);
    // out is cleared first, so no field of an earlier response carries over into this one.
    out = Response{};
    out.status = p.status;
    out.location = p.location;
    out.bad_location = p.bad_location;
    out.content_type = p.type;
    out.x_robots_tag = p.x_robots_tag;
    out.link = p.link;
    out.last_modified = p.last_modified;
    // Only Get, or GetIfHtml on an HTML type, receives the body; a GetIfHtml of a PDF gets headers
    // only.
    if (method == Method::Get || (method == Method::GetIfHtml && is_html_type(p.type))) out.body = p.body;
    return {};
  }

  // Returns a copy taken under the lock, so a caller can iterate while a crawl is still running.
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
  }
  int robots_requests() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_robots_requests;
  }
  // Counts requests for one path of kSite with one method. count(path, Get) + count(path,
  // GetIfHtml) is every request for that path.
  long count(const std::string& path, Method method) const {
    const auto all = requests();
    return std::count_if(all.begin(), all.end(),
                         [&](const Request& r) { return r.url == kSite + path && r.method == method; });
  }
  int most_running() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_most_running;
  }

 private:
  mutable std::mutex m_lock;
  std::map<std::string, FakePage> m_pages;  // guarded by m_lock
  std::vector<Request> m_requests;          // guarded by m_lock
  int m_robots_requests = 0;                // guarded by m_lock
  int m_running = 0;                        // guarded by m_lock
  int m_most_running = 0;                   // guarded by m_lock
};

class FakeSource final : public PageSource {
 public:
  explicit FakeSource(FakeSite& site) : m_site(site) {}
  FetchStatus exchange(std::string_view url, Method method, std::string_view, std::size_t max_body,
                       Response& out) override {
    FetchStatus got = m_site.answer(url, method, out);
    // A body longer than max_body is cut to max_body and body_cut is set, so the crawl sees the
    // cut-off flag. The third argument is ignored.
    if (out.body.size() > max_body) {
      out.body.resize(max_body);
      out.body_cut = true;
    }
    return got;
  }

 private:
  FakeSite& m_site;
};

// address -> level of every ResultStore record.
std::map<std::string, int> listed() {
  std::map<std::string, int> out;
  // A map keeps one level per address, so if the store held an address twice, only the later
  // record's level would show.
  for (const LinkRecordView r : result_store().snapshot()) out[std::string(r.address)] = r.level;
  return out;
}

// Every ResultStore record as the found-pages pane shows it.
std::vector<std::string> records() {
  // Each record formatted by make_link_record as "level||address||title", for comparison with the
  // lines the result sink received.
  std::vector<std::string> out;
  for (const LinkRecordView r : result_store().snapshot()) out.push_back(make_link_record(r.level, r.address, r.title));
  return out;
}

std::string at(const std::string& path) { return kSite + path; }

class CrawlRunTest : public testkit::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    // Every transport the crawl asks for is a FakeSource on m_site, so no network is used. A test
    // that needs a fresh site replaces the factory.
    set_page_source_factory(
        [this](const TransportOptions&) { return std::make_unique<FakeSource>(m_site); });
    m_values.start_lines = {at("/")};
    // No gap between fetches, so slow pages are the only waits.
    m_values.fetch_gap_ms = 0;
    m_values.charset = "UTF-8";
    m_values.output.charset = "UTF-8";
    // Sitemap output is uncompressed, and charsets are UTF-8 unless a test sets them.
    m_values.output.compress = false;
  }


  // The whole crawl, on this thread, as a start press runs it.
  void crawl(int depth, int threads) {
    // The patterns are compiled here, so one that does not compile fails the test before any
    // crawl. running is set to 1 before crawl_controller runs the whole crawl on this thread; the
    // stopper threads below clear it to end a crawl early.
    m_values.link_depth = depth;
    m_values.thread_count = threads;
    std::string why;
    std::optional<AddressPatterns> patterns = compile_patterns(m_include, m_exclude, &why);
    ASSERT_TRUE(patterns) << why;
    CrawlOptions options = m_values;
    options.patterns = std::move(*patterns);
    crawl_state().running.store(1);
    m_outcome = crawl_controller(std::move(options));
  }

  // logged needs an exact log line, while logged_start checks only its beginning, for lines whose
  // tail varies.
  bool logged(const std::string& line) const {
    const auto log = m_sink->log_lines();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  bool logged_start(const std::string& start) const {
    const auto log = m_sink->log_lines();
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(start); });
  }

  FakeSite m_site;
  CrawlOptions m_values;  // the patterns as texts in m_include and m_exclude
  std::vector<std::string> m_include;
  std::vector<std::string> m_exclude;
  CrawlOutcome m_outcome;
};

TEST_F(CrawlRunTest, DepthOneListsTheStartPageAndChecksItsLinksWithoutFetchingThem) {
  // Live pages. The start page is listed at level 0; links of
  // the last level are checked (a page's head is read), their links not followed.
  m_site.links("/", {{"/a.html", "A"}, {"b.html", "B"}, {"/gone.html", "Gone"}});
  m_site.links("/a.html", {{"/c.html", "C"}});
  m_site.links("/b.html", {});
  crawl(1, 4);

  // Worked count: "/" is fetched with Get, and a.html, b.html and gone.html, on the last level,
  // each get one GetIfHtml check, so there are 4 requests. c.html, linked only from a.html, is
  // never asked for, and the 404 keeps gone.html out, leaving 3 found. "b.html" resolves against
  // the start page to /b.html.
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0}, {at("/a.html"), 1}, {at("/b.html"), 1}}));
  EXPECT_EQ(m_site.count("/", Method::Get), 1);
  EXPECT_EQ(m_site.count("/a.html", Method::GetIfHtml), 1);
  EXPECT_EQ(m_site.count("/a.html", Method::Get), 0);
  EXPECT_EQ(m_site.requests().size(), 4u);  // "/", a, b and gone: c is not asked for
  EXPECT_EQ(crawl_state().found_count.load(), 3);
  EXPECT_TRUE(logged("获取URL失败: " + at("/gone.html") + " (HTTP 404)"));
  // Each record is shown once, as stored.
  auto shown = m_sink->result_lines();
  // Both lists are sorted because with 4 threads the sink may receive lines in any order; every
  // stored record must be shown exactly once.
  auto stored = records();
  std::sort(shown.begin(), shown.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(shown, stored);
}

TEST_F(CrawlRunTest, FetchMessagesComeInOrderPerPage) {
  m_site.links("/", {});
  // With one thread, the line right after the fetching line of "/" must be the result line for
  // that same page, with no other page's line in between.
  crawl(1, 1);
  const auto log = m_sink->log_lines();
  const auto fetching = std::find(log.begin(), log.end(), "正在获取 " + at("/") + " ...");
  ASSERT_NE(fetching, log.end());
  ASSERT_NE(fetching + 1, log.end());
  EXPECT_TRUE(fetching[1].starts_with("成功: ")) << fetching[1];
  EXPECT_TRUE(fetching[1].ends_with("字节")) << fetching[1];
}

// A site whose shortest paths differ from the first path a depth-first walk
// meets: node i links to 2i+1, 2i+2 (a tree) and also to i+1 (a chain), and
// every fifth page back to the start.
void build_mesh(FakeSite& site, int pages) {
  // Worked example: node 0 links to 1 (both as i+1 and 2i+1), to 2, and to itself. Node 3 links to
  // 4, 7 and 8, and node 5 to 6, 11, 12 and back to 0. Targets below 0 or at pages and above are
  // dropped, so -1 stands for no back link.
  for (int i = 0; i < pages; ++i) {
    std::vector<std::pair<std::string, std::string>> links;
    for (int to : {i + 1, 2 * i + 1, 2 * i + 2, i % 5 == 0 ? 0 : -1}) {
      if (to >= 0 && to < pages) links.emplace_back("/n" + std::to_string(to) + ".html", "N" + std::to_string(to));
    }
    site.links("/n" + std::to_string(i) + ".html", links);
  }
}

std::map<std::string, int> bfs_levels(int pages, int depth) {
  // A plain breadth-first search gives each node's shortest distance from node 0; nodes at depth
  // are kept but not expanded. Example: node 7 is reached 0→1→3→7 at level 3, though the chain
  // 0→1→…→7 would take 7 steps.
  std::map<int, int> level{{0, 0}};
  std::queue<int> todo;
  todo.push(0);
  while (!todo.empty()) {
    const int i = todo.front();
    todo.pop();
    if (level[i] >= depth) continue;
    for (int to : {i + 1, 2 * i + 1, 2 * i + 2, i % 5 == 0 ? 0 : -1}) {
      if (to >= 0 && to < pages && !level.count(to)) {
        level[to] = level[i] + 1;
        todo.push(to);
      }
    }
  }
  std::map<std::string, int> out;
  for (const auto& [i, l] : level) out[at("/n" + std::to_string(i) + ".html")] = l;
  return out;
}

TEST_F(CrawlRunTest, LevelsAreShortestDistancesWhateverTheThreadCount) {
  // Crawl order.
  constexpr int kPages = 120;
  constexpr int kDepth = 5;
  build_mesh(m_site, kPages);
  m_values.start_lines = {at("/n0.html")};
  std::map<std::string, int> first;
  // For 1, 4 and 16 threads, a fresh site counts the requests of that run. Each time, the listed
  // levels must equal the breadth-first ones, each address must be requested once, and no more
  // requests than threads may run at once.
  for (int threads : {1, 4, 16}) {
    SCOPED_TRACE(threads);
    FakeSite fresh;
    build_mesh(fresh, kPages);
    // The factory captures this iteration's site in place of the one SetUp installed.
    set_page_source_factory([&fresh](const TransportOptions&) { return std::make_unique<FakeSource>(fresh); });
    crawl(kDepth, threads);
    EXPECT_EQ(listed(), bfs_levels(kPages, kDepth));
    // Every address requested once: fetched below the last level, checked on it.
    std::map<std::string, int> per_address;
    for (const Request& r : fresh.requests()) ++per_address[r.url];
    for (const auto& [url, n] : per_address) EXPECT_EQ(n, 1) << url;
    // Equal sizes mean no address beyond the listed ones was requested.
    EXPECT_EQ(per_address.size(), bfs_levels(kPages, kDepth).size());
    EXPECT_LE(fresh.most_running(), threads);
  }
}

TEST_F(CrawlRunTest, ChainWithTableOfContentsIsFetchedOncePerPage) {
  // Crawl order. Depth first, the chain reached every page on
  // a long path first and met it again from the table of contents.
  constexpr int kPages = 60;
  std::vector<std::pair<std::string, std::string>> toc;
  // Each page links to the table of contents and to its neighbours, and the table links to all 60
  // pages.
  for (int i = 0; i < kPages; ++i) {
    const std::string self = "/p" + std::to_string(i) + ".html";
    toc.emplace_back(self, "P");
    std::vector<std::pair<std::string, std::string>> links{{"/toc.html", "Contents"}};
    if (i > 0) links.emplace_back("/p" + std::to_string(i - 1) + ".html", "Previous");
    if (i + 1 < kPages) links.emplace_back("/p" + std::to_string(i + 1) + ".html", "Next");
    m_site.links(self, links);
  }
  m_site.links("/toc.html", toc);
  m_site.links("/", {{"/p0.html", "Start"}, {"/toc.html", "Contents"}});
  // Depth 100 is beyond any path here, so every page is crawled: 60 pages plus "/" and the table
  // make 62 requests. p30 is reached through the table at level 2, not at level 31 down the chain.
  crawl(100, 8);

  EXPECT_EQ(m_site.requests().size(), static_cast<std::size_t>(kPages + 2));
  for (int i = 0; i < kPages; ++i) {
    EXPECT_EQ(m_site.count("/p" + std::to_string(i) + ".html", Method::Get), 1) << i;
  }
  EXPECT_EQ(listed()[at("/p30.html")], 2);  // through the table of contents
}

TEST_F(CrawlRunTest, OnlyLivePagesAreListedAndEachLeftOutPageSaysWhy) {
  // Live pages.
  m_site.links("/", {{"/ok.html", "OK"},
                     {"/missing.html", "404"},
                     {"/gone.html", "410"},
                     {"/broken.html", "500"},
                     {"/moved.html", "Moved"},
                     {"/away.html", "Away"},
                     {"/otherport.html", "Other port"},
                     {"/loop1.html", "Loop"},
                     {"/hop0.html", "Hops"},
                     {"/doc.pdf", "PDF"},
                     {"/refused.html", "Refused"}});
  m_site.links("/ok.html", {{"/deep-missing.html", "deep 404"}, {"/deep-moved.html", "deep redirect"},
                            {"/deep.pdf", "deep file"}, {"/deep-out.html", "deep out"}});
  m_site.page("/gone.html", answer(410));
  m_site.page("/broken.html", answer(500));
  m_site.page("/moved.html", moved(301, at("/target.html")));
  // The relative link on target.html resolves against the redirect's final address, giving
  // /sub/inner.html at level 2.
  m_site.links("/target.html", {{"sub/inner.html", "relative to the final address"}});
  m_site.page("/away.html", moved(302, "http://outside.invalid/x.html"));
  m_site.page("/otherport.html", moved(302, "http://127.0.0.1:8001/x.html"));
  m_site.page("/loop1.html", moved(302, at("/loop2.html")));
  m_site.page("/loop2.html", moved(302, at("/loop1.html")));
  // hop0 to hop5 each redirect to the next one, and hop6 is left unscripted.
  for (int i = 0; i < 6; ++i) {
    m_site.page("/hop" + std::to_string(i) + ".html",
                moved(302, at("/hop" + std::to_string(i + 1) + ".html")));
  }
  m_site.page("/doc.pdf", typed("application/pdf", "<a href=\"/in-pdf.html\">x</a>"));
  FakePage refused;
  refused.refuse = true;
  m_site.page("/refused.html", refused);
  m_site.page("/deep-moved.html", moved(302, at("/deep-target.html")));
  m_site.page("/deep-target.html", FakePage{});
  m_site.page("/deep.pdf", typed("application/pdf", "<a href=\"/in-deep-pdf.html\">x</a>"));
  m_site.page("/deep-out.html", moved(302, "http://outside.invalid/"));
  m_site.page("/sub/inner.html", FakePage{});
  // Worked count of those left out: 404, 410, 500 and deep-missing (HTTP error, 4), the refused
  // page (1), and away, otherport and deep-out (outside the site, 3). The loop and the hop chain
  // add 1 each, 10 in all.
  crawl(2, 4);

  // Listed are the start, the live level-1 pages (target.html standing for moved.html) and the
  // level-2 pages. doc.pdf and deep.pdf are listed although they are not HTML.
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0},
                                                  {at("/ok.html"), 1},
                                                  {at("/target.html"), 1},
                                                  {at("/doc.pdf"), 1},
                                                  {at("/sub/inner.html"), 2},
                                                  {at("/deep-target.html"), 2},
                                                  {at("/deep.pdf"), 2}}));
  // The PDFs are listed but not read for links; the last level's file is checked once.
  EXPECT_EQ(m_site.count("/in-pdf.html", Method::Get), 0);
  // deep.pdf is on the last level, so it gets one GetIfHtml, which receives no body because its
  // type is not HTML.
  EXPECT_EQ(m_site.count("/deep.pdf", Method::GetIfHtml), 1);
  // A redirect out of the site is not followed.
  for (const Request& r : m_site.requests()) EXPECT_EQ(r.url.find("outside.invalid"), std::string::npos);
  // At most MAX_REDIRECTS redirects are followed.
  EXPECT_EQ(m_site.count("/hop" + std::to_string(MAX_REDIRECTS) + ".html", Method::Get), 1);
  // hop MAX_REDIRECTS is the last address of the chain that is requested.
  EXPECT_EQ(m_site.count("/hop" + std::to_string(MAX_REDIRECTS + 1) + ".html", Method::Get), 0);

  EXPECT_TRUE(logged("获取URL失败: " + at("/missing.html") + " (HTTP 404)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/gone.html") + " (HTTP 410)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/broken.html") + " (HTTP 500)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/away.html") + " (重定向到网站以外: http://outside.invalid/x.html)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/otherport.html") + " (重定向到网站以外: http://127.0.0.1:8001/x.html)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/loop1.html") + " (重定向循环)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/hop0.html") + " (重定向次数过多)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/refused.html") + " (connection refused)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/deep-missing.html") + " (HTTP 404)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/deep-out.html") + " (重定向到网站以外: http://outside.invalid/)"));
  EXPECT_TRUE(logged("已列出 7 个页面，未列出 10 个（HTTP错误 4，无法连接或无应答 1，重定向到网站以外 3，"
                     "重定向循环 1，重定向次数过多 1）。"));
  EXPECT_EQ(crawl_state().pages_listed.load(), 7);
  EXPECT_EQ(crawl_state().pages_left_out.load(), 10);
  EXPECT_EQ(crawl_state().pages_failed.load(), 1);

  // What each address answered, for the window's table: "level||address||answer".
  const auto answers = m_sink->answer_lines();
  // The answers are held in a set because the order varies with 4 threads. Each line gives the
  // level, the address, and either the status, the redirect with its target (plus the reason when
  // it is not followed), or the failure text.
  const std::set<std::string> got(answers.begin(), answers.end());
  for (const std::string& want :
       {"1||" + at("/ok.html") + "||200", "1||" + at("/missing.html") + "||HTTP 404",
        "1||" + at("/moved.html") + "||301 → " + at("/target.html"), "1||" + at("/target.html") + "||200",
        "1||" + at("/away.html") + "||302 → http://outside.invalid/x.html (重定向到网站以外: http://outside.invalid/x.html)",
        "1||" + at("/refused.html") + "||connection refused", "2||" + at("/deep-missing.html") + "||HTTP 404"}) {
    EXPECT_TRUE(got.count(want)) << want;
  }
}

// A redirect that cannot be followed names why: a target on a port without
// TLS fails its handshake (no answer, not robots.txt's wish), and a
// Location that names no http or https address is said to be one.
TEST_F(CrawlRunTest, RedirectThatCannotBeFollowedNamesTheRealCause) {
  // The https target has the site's host and port, and the TLS failure scripted for that origin's
  // robots.txt is what the log line reports, next to the target address.
  const std::string secure = "https://127.0.0.1:8000/secure.html";
  m_site.links("/", {{"/secure.html", "S"}, {"/odd.html", "O"}});
  m_site.page("/secure.html", moved(301, secure));
  FakePage no_tls;
  no_tls.tls_failure = "TLS handshake failed: wrong version number";
  m_site.page_at("https://127.0.0.1:8000/robots.txt", no_tls);
  FakePage odd = answer(302);
  odd.bad_location = "mailto:someone@localhost";
  m_site.page("/odd.html", odd);
  crawl(2, 1);

  EXPECT_TRUE(logged("获取URL失败: " + at("/secure.html") + " (" + secure +
                     ": TLS handshake failed: wrong version number)"));
  EXPECT_TRUE(logged("获取URL失败: " + at("/odd.html") + " (重定向到无法使用的地址: mailto:someone@localhost)"));
  // One page is listed, and the two left out are counted under two different reasons.
  EXPECT_TRUE(logged("已列出 1 个页面，未列出 2 个（HTTP错误 1，无法连接或无应答 1）。"));
}

TEST_F(CrawlRunTest, RedirectToAPageTheCrawlHasIsListedOnceUnderItsTarget) {
  m_site.links("/", {{"/a.html", "A"}, {"/old.html", "Old"}});
  // old.html redirects to a page the crawl already has, so it adds no record, and a.html keeps its
  // single fetch and level 1.
  m_site.page("/old.html", moved(301, at("/a.html")));
  m_site.links("/a.html", {});
  crawl(3, 1);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0}, {at("/a.html"), 1}}));
  EXPECT_EQ(m_site.count("/a.html", Method::Get), 1);
  EXPECT_EQ(crawl_state().found_count.load(), 2);
}

TEST_F(CrawlRunTest, WithoutVerificationEveryFoundLinkIsListedUnchecked) {
  // Live pages, --no-verify.
  m_values.verify = false;
  m_site.links("/", {{"/a.html", "A"}, {"/missing.html", "404"}});
  m_site.links("/a.html", {{"/b.html", "B"}});
  // With verification off, missing.html is listed despite its 404, and b.html, on the last level,
  // is listed without any request. Every request that is made is a plain Get.
  crawl(2, 2);
  EXPECT_EQ(listed(), (std::map<std::string, int>{
                          {at("/"), 0}, {at("/a.html"), 1}, {at("/missing.html"), 1}, {at("/b.html"), 2}}));
  for (const Request& r : m_site.requests()) EXPECT_EQ(r.method, Method::Get) << r.url;
  EXPECT_EQ(m_site.count("/b.html", Method::Get), 0);
}

TEST_F(CrawlRunTest, PageLimitStopsDiscoveryAndSaysSo) {
  // Scale, --max-pages.
  build_mesh(m_site, 200);
  m_values.start_lines = {at("/n0.html")};
  m_values.max_pages = 10;
  crawl(100, 4);
  EXPECT_EQ(listed().size(), 10u);
  EXPECT_EQ(crawl_state().found_count.load(), 10);
  EXPECT_TRUE(logged("已列出 10 个页面，达到页面上限，不再发现新页面。"));
  EXPECT_TRUE(logged("已达到页面上限 10，抓取提前结束。"));
  // Discovery stopped: far fewer requests than pages.
  EXPECT_LT(m_site.requests().size(), 40u);
}

TEST_F(CrawlRunTest, ExcludedAndNotIncludedAddressesAreNeitherRequestedNorListed) {
  m_site.links("/", {{"/docs/a.html", "A"}, {"/docs/private/b.html", "B"}, {"/blog/c.html", "C"},
                     {"/docs/d.pdf", "D"}, {"/docs/e.html?print=1", "E"}});
  m_site.links("/docs/a.html", {{"/blog/c.html", "C again"}});
  m_site.page("/docs/d.pdf", typed("application/pdf"));
  // The start page lies outside the only include: crawled all the same.
  m_include = {"/docs/"};
  // A "re:" prefix marks a regular expression; the other patterns use * as a wildcard.
  m_exclude = {"*/private/*", "re:.*\\.pdf$", "*print=*"};
  crawl(2, 2);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0}, {at("/docs/a.html"), 1}}));
  for (const Request& r : m_site.requests()) {
    EXPECT_TRUE(r.url == at("/") || r.url == at("/docs/a.html")) << r.url;
  }
  // blog/c.html is linked twice but counted once: the summary counts addresses, one line per rule,
  // with not-included addresses under their own heading.
  EXPECT_TRUE(logged("按包含/排除规则跳过 4 个地址（不在任何包含规则内 1，*/private/* 1，*print=* 1，re:.*\\.pdf$ 1）。"));
}

TEST(CompilePatterns, InvalidRegularExpressionIsRefusedByName) {
  // Patterns are compiled before a crawl can start: a crawl never meets one
  // that does not compile.
  std::string why;
  // The error text starts with the failing pattern and ": ". Empty patterns are dropped, so {"",
  // "re:..."} compiles to a single exclude.
  EXPECT_FALSE(compile_patterns({}, {"re:(unclosed"}, &why));
  EXPECT_TRUE(why.starts_with("re:(unclosed: ")) << why;
  const auto fine = compile_patterns({"/docs/*"}, {"", "re:.*[.]pdf$"}, &why);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->include.size(), 1u);
  EXPECT_EQ(fine->exclude.size(), 1u);
}

TEST_F(CrawlRunTest, StopDuringALevelEndsPromptlyAndKeepsThePreviousSitemap) {
  std::vector<std::pair<std::string, std::string>> many;
  // 40 pages of 100 ms each with 2 threads keep the first level busy for about 2 s, so the stopper
  // clears running partway through it.
  for (int i = 0; i < 40; ++i) {
    const std::string path = "/p" + std::to_string(i) + ".html";
    many.emplace_back(path, "P");
    m_site.page(path, slow(std::chrono::milliseconds(100)));
  }
  m_site.links("/", many);
  std::atomic<bool> reached{false};
  std::thread stopper([&reached] {
    // reached records whether the wait saw 4 found pages before running was cleared.
    reached = testkit::wait_until([] { return crawl_state().found_count.load() >= 4; });
    crawl_state().running.store(0);
  });
  crawl(3, 2);
  stopper.join();
  EXPECT_TRUE(reached);
  const std::size_t found = listed().size();
  EXPECT_GE(found, 4u);
  // Fewer than 41 means the stop came before all 40 pages and the start were found.
  EXPECT_LT(found, 41u);
  EXPECT_TRUE(logged("获取URL完成。"));
  // Only a complete crawl is published.
  EXPECT_TRUE(logged("抓取已停止，网站地图未写入，原有的保持不变。使用 --resume 可继续这次抓取。"));
  EXPECT_FALSE(logged("完成。"));
  // m_dir comes from ProcessStateTest; a stopped crawl leaves no sitemap1.xml there.
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "sitemapxml" / "sitemap1.xml"));
}

TEST_F(CrawlRunTest, ClosingEndsEveryThread) {
  build_mesh(m_site, 400);
  // Every mesh page is replaced by a slow page linking only to the next, a chain of 400 pages that
  // cannot finish quickly.
  for (int i = 0; i < 400; ++i) {
    m_site.page("/n" + std::to_string(i) + ".html",
                slow(std::chrono::milliseconds(20), "<a href=\"/n" + std::to_string(i + 1) + ".html\">x</a>"));
  }
  m_values.start_lines = {at("/n0.html")};
  std::atomic<bool> reached{false};
  std::thread closer([&reached] {
    reached = testkit::wait_until([] { return crawl_state().found_count.load() >= 3; });
    // Clearing alive as well as running is how a close is signalled. crawl() returns only after
    // every worker has ended, so active_workers is 0 and no request arrives in the 100 ms that
    // follow.
    crawl_state().alive.store(0);
    crawl_state().running.store(0);
  });
  crawl(100, 4);  // returns only when its workers have ended
  closer.join();
  EXPECT_TRUE(reached);
  EXPECT_EQ(crawl_state().active_workers.load(), 0);
  const std::size_t requested = m_site.requests().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(m_site.requests().size(), requested);
  EXPECT_LT(requested, 400u);
}

// Charsets: a link text is read in the page's charset and
// recorded as UTF-8.
TEST_F(CrawlRunTest, TitlesAreOneLineShownLiterallyAndRecordedInUtf8) {
  const std::string gbk_title = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
  // In link texts, CR, LF and tabs collapse to one space, printf-style "%s %d %n" stays literal,
  // and the GBK bytes are read in the page charset and recorded as UTF-8.
  m_site.links("/", {{"/a.html", "Guide\r\n\t\tBook"}, {"/b.html", "100%s %d %n"}, {"/c.html", gbk_title}});
  for (const char* p : {"/a.html", "/b.html", "/c.html"}) m_site.page(p, FakePage{});
  // Both input and output charsets are GBK, yet the stored record is UTF-8.
  m_values.charset = "GBK";
  m_values.output.charset = "GBK";
  crawl(1, 1);
  const std::vector<std::string> stored = records();
  const std::set<std::string> got(stored.begin(), stored.end());
  EXPECT_TRUE(got.count("1||" + at("/a.html") + "||Guide Book"));
  EXPECT_TRUE(got.count("1||" + at("/b.html") + "||100%s %d %n"));
  EXPECT_TRUE(got.count("1||" + at("/c.html") + "||中文"));
  const auto shown = m_sink->result_lines();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "1||" + at("/c.html") + "||中文"), shown.end());
}

TEST_F(CrawlRunTest, StartAddressMetAgainAsALinkIsNotFetchedAgain) {
  m_site.links("/", {{"/a.html", "A"}});
  // a.html links back to the start, which was recorded at level 0 and is not fetched again.
  m_site.links("/a.html", {{"/", "Home"}});
  crawl(3, 2);
  EXPECT_EQ(m_site.count("/", Method::Get), 1);
  EXPECT_EQ(listed()[at("/")], 0);
}

// True lastmod and the site named as it answers.
TEST_F(CrawlRunTest, ListedPagesKeepTheirServerDateAndTheSiteIsNamedWithItsPort) {
  m_site.links("/", {{"/a.html", "A"}, {"/b.html", "B"}});
  FakePage dated;
  dated.last_modified = "Sun, 06 Nov 1994 08:49:37 GMT";
  m_site.page("/a.html", dated);
  m_site.page("/b.html", FakePage{});
  crawl(2, 2);
  // Only a.html sent Last-Modified, so b.html has no date at all. site_origin keeps the port.
  EXPECT_EQ(page_last_modified(at("/a.html")), std::optional<std::string>("1994-11-06T08:49:37+00:00"));
  EXPECT_EQ(page_last_modified(at("/b.html")), std::nullopt);
  EXPECT_EQ(crawl_state().site_origin(), kSite);
}

TEST_F(CrawlRunTest, OtherPortOfTheSameHostIsAnotherSite) {
  // The site is an origin.
  m_site.links("/", {{"http://127.0.0.1:8001/a.html", "other port"}, {"http://127.0.0.1/b.html", "port 80"},
                     {"/c.html", "same"}});
  // The link without a port means port 80, another origin just like port 8001, so only c.html
  // joins the start.
  m_site.page("/c.html", FakePage{});
  crawl(1, 1);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0}, {at("/c.html"), 1}}));
}

TEST(HostInSite, ExactHostOrSubDomainOfTheBaseDomain) {
  // A host that merely contains the base domain is outside.
  struct Case {
    const char* host;
    const char* site;
    const char* base;
    bool subdomains;
    bool inside;
  };
  // Without subdomains, only the exact site host matches, in any letter case. With them, the base
  // domain and its subdomains match too, but only at a dot boundary. An empty site matches
  // nothing, and neither does an empty host.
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

// A page's title comes from its <title>, or with TitleSource::Link from the
// link it was found by, on every level.
TEST_F(CrawlRunTest, TitlesFollowTheChosenSource) {
  m_site.links("/", {{"/a.html", "LINKTEXT A"}, {"/b.html", "LINKTEXT B"}});
  m_site.page("/a.html", headed("<title>PAGE TITLE A</title>"));
  m_site.page("/b.html", FakePage{});
  // Finds the level-1 record of path and returns the text after its last "||", which is the title.
  const auto record_of = [&](const std::string& path) {
    for (const std::string& r : records()) {
      if (r.starts_with("1||" + at(path) + "||")) return r.substr(r.rfind("||") + 2);
    }
    return std::string("<not listed>");
  };
  // Depth 1 puts a.html and b.html on the last level, where they are read by a head check; depth 2
  // fetches them fully. The titles must come out the same both ways.
  for (int depth : {1, 2}) {
    m_values.titles = TitleSource::Page;
    crawl(depth, 2);
    EXPECT_EQ(record_of("/a.html"), "PAGE TITLE A") << depth;
    EXPECT_EQ(record_of("/b.html"), "LINKTEXT B") << depth;  // no <title>: the link text
    m_values.titles = TitleSource::Link;
    crawl(depth, 2);
    EXPECT_EQ(record_of("/a.html"), "LINKTEXT A") << depth;
    EXPECT_EQ(record_of("/b.html"), "LINKTEXT B") << depth;
  }
}

// The crawl's summary says what became of each start address, so no front
// end has to read it from the log.
TEST_F(CrawlRunTest, SummaryGivesEachStartAddressItsOutcomeAndReason) {
  m_site.links("/", {});
  m_site.page("/gone.html", answer(404));
  m_site.page("/robots.txt", typed("text/plain", "User-agent: *\nDisallow: /private/\n"));
  m_exclude = {"*/skip/*"};
  m_values.start_lines = {at("/"), at("/gone.html"), at("/private/x.html"), at("/skip/y.html"), "ftp://x/",
                          at("/")};
  crawl(1, 1);
  std::map<std::string, std::pair<StartOutcome, std::string>> got;
  for (const StartResult& r : m_outcome.crawl.starts) {
    // Only the first result per address is kept, so the refused duplicate does not overwrite the
    // first "/" entry's Fetched.
    if (!got.count(r.address)) got[r.address] = {r.outcome, r.reason};
  }
  EXPECT_EQ(m_outcome.crawl.starts.size(), 6u);
  EXPECT_EQ(got[at("/")].first, StartOutcome::Fetched);
  EXPECT_EQ(got[at("/gone.html")], std::make_pair(StartOutcome::Failed, std::string("HTTP 404")));
  EXPECT_EQ(got[at("/private/x.html")], std::make_pair(StartOutcome::LeftOut, std::string("robots.txt")));
  // Excluded, but named by the user: crawled all the same (and not there).
  EXPECT_EQ(got[at("/skip/y.html")], std::make_pair(StartOutcome::Failed, std::string("HTTP 404")));
  EXPECT_EQ(got["ftp://x/"].first, StartOutcome::Failed);
  // Given twice: the second is refused, the first keeps its outcome.
  EXPECT_EQ(m_outcome.crawl.starts.back().outcome, StartOutcome::Refused);
  // The two 404 starts make HttpError 2. skipped stays 0 because an excluded start is crawled, not
  // skipped.
  EXPECT_EQ(m_outcome.crawl.left_out[static_cast<std::size_t>(LeftOut::HttpError)], 2);
  EXPECT_EQ(m_outcome.crawl.left_out[static_cast<std::size_t>(LeftOut::Robots)], 1);
  EXPECT_EQ(m_outcome.crawl.skipped, 0);
}

// The defaults are the connect timeout, the receive wait in milliseconds from its seconds
// constant, a 100 ms pause, and the fetch gap constant.
TEST(CrawlOptionsDefaults, AreTheDesignedWaits) {
  const CrawlOptions options;
  EXPECT_EQ(options.transport.limits.connect_seconds, CONNECT_TIMEOUT_S);
  EXPECT_EQ(options.transport.limits.recv_wait_ms, RECV_WAIT_S * 1000);
  EXPECT_EQ(options.transport.limits.pause_ms, 100);
  EXPECT_EQ(options.fetch_gap_ms, kFetchGapMs);
}

TEST(IsHtmlType, HtmlOrNothingIsRead) {
  // An empty type counts as HTML, the match ignores letter case and parameters, and text/plain is
  // not HTML.
  EXPECT_TRUE(is_html_type(""));
  EXPECT_TRUE(is_html_type("text/html"));
  EXPECT_TRUE(is_html_type("Text/HTML; charset=gbk"));
  EXPECT_TRUE(is_html_type("application/xhtml+xml"));
  EXPECT_FALSE(is_html_type("application/pdf"));
  EXPECT_FALSE(is_html_type("image/png"));
  EXPECT_FALSE(is_html_type("text/plain"));
}

// robots.txt. Disallowed addresses are neither fetched nor
// listed; the file is asked once, before the site's first page.
TEST_F(CrawlRunTest, RobotsTxtDisallowIsObeyed) {
  m_site.page("/robots.txt", typed("text/plain", "User-agent: *\nDisallow: /private/\n"));
  m_site.links("/", {{"/a.html", "A"}, {"/private/b.html", "B"}});
  m_site.links("/a.html", {{"/private/c.html", "C"}});
  crawl(2, 2);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0}, {at("/a.html"), 1}}));
  for (const Request& r : m_site.requests()) EXPECT_EQ(r.url.find("/private/"), std::string::npos) << r.url;
  // robots.txt is asked once, although two pages link into the disallowed folder. It never appears
  // in requests(), so the check above covers page requests only.
  EXPECT_EQ(m_site.robots_requests(), 1);
  EXPECT_TRUE(logged("未列出: " + at("/private/b.html") + " (robots.txt)"));
}

TEST_F(CrawlRunTest, IgnoreRobotsCrawlsEverythingWithAWarning) {
  m_site.page("/robots.txt", typed("text/plain", "User-agent: *\nDisallow: /\n"));
  m_site.links("/", {{"/a.html", "A"}});
  m_site.page("/a.html", FakePage{});
  m_values.ignore_robots = true;
  crawl(1, 1);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0}, {at("/a.html"), 1}}));
  // With ignore_robots the file is not even requested.
  EXPECT_EQ(m_site.robots_requests(), 0);
  EXPECT_TRUE(logged_start("警告：已忽略 robots.txt"));
}

TEST_F(CrawlRunTest, RobotsTxtServerErrorCrawlsNothingOfTheSite) {
  // A 503 for robots.txt keeps the whole site out: requests() holds no page request, not even one
  // for the start page.
  m_site.page("/robots.txt", answer(503));
  m_site.links("/", {{"/a.html", "A"}});
  crawl(1, 1);
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(m_site.requests().empty());
  EXPECT_TRUE(logged_start("http://127.0.0.1:8000 的 robots.txt 应答 503"));
}

// What a page says: noindex by meta and by header, nofollow.
TEST_F(CrawlRunTest, NoindexPagesAreNotListedButTheirLinksAreFollowed) {
  m_site.links("/", {{"/meta.html", "M"}, {"/header.html", "H"}, {"/nofollow.html", "N"}});
  FakePage meta;
  // A meta noindex in the head and an X-Robots-Tag header both keep their page off the list, but
  // their links are still followed to level 2. A googlebot nofollow lists the page, but its link
  // is never requested.
  meta.body = "<head><meta name=\"robots\" content=\"noindex\"></head><a href=\"/from-meta.html\">x</a>";
  m_site.page("/meta.html", meta);
  FakePage header;
  header.x_robots_tag = "noindex";
  header.body = "<a href=\"/from-header.html\">y</a>";
  m_site.page("/header.html", header);
  FakePage nofollow;
  nofollow.body = "<head><meta name=googlebot content=nofollow></head><a href=\"/not-followed.html\">z</a>";
  m_site.page("/nofollow.html", nofollow);
  for (const char* p : {"/from-meta.html", "/from-header.html", "/not-followed.html"}) m_site.page(p, FakePage{});
  crawl(2, 2);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0},
                                                  {at("/nofollow.html"), 1},
                                                  {at("/from-meta.html"), 2},
                                                  {at("/from-header.html"), 2}}));
  EXPECT_EQ(m_site.count("/not-followed.html", Method::GetIfHtml) + m_site.count("/not-followed.html", Method::Get), 0);
}

// Canonical: to itself, to another page, to an outside host,
// to a page that is gone (the page is then listed as itself).
TEST_F(CrawlRunTest, CanonicalOfAnotherInSitePageListsThatOne) {
  m_site.links("/", {{"/self.html", "S"}, {"/dup.html?utm=1", "D"}, {"/out.html", "O"}, {"/hdr.html", "H"},
                     {"/orphan.html", "G"}});
  // orphan's canonical answers 404, so orphan is listed as itself.
  m_site.page("/orphan.html", headed("<link rel=canonical href=\"/gone.html\">"));
  m_site.page("/gone.html", answer(404));
  m_site.page("/self.html", headed("<link rel=canonical href=\"/self.html\">"));
  // dup.html is listed at level 2, one below the page that named it. hdr's Link header names
  // self.html, which is already listed, so hdr itself is not. out's canonical is on another host,
  // so out is listed as itself.
  m_site.page("/dup.html?utm=1", headed("<link rel=\"canonical\" href=\"/dup.html\">"));
  m_site.page("/dup.html", FakePage{});
  m_site.page("/out.html", headed("<link rel=canonical href=\"http://elsewhere.invalid/out.html\">"));
  FakePage hdr;
  hdr.link = "<" + at("/self.html") + ">; rel=\"canonical\"";
  m_site.page("/hdr.html", hdr);
  crawl(3, 2);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0},
                                                  {at("/self.html"), 1},
                                                  {at("/out.html"), 1},
                                                  {at("/orphan.html"), 1},
                                                  {at("/dup.html"), 2}}));
  EXPECT_TRUE(logged("未列出: " + at("/dup.html?utm=1") + " (canonical: " + at("/dup.html") + ")"));
  EXPECT_TRUE(logged("规范地址无法列出，按原地址列出: " + at("/orphan.html")));
}

TEST_F(CrawlRunTest, BaseHrefIsWhereLinksResolve) {
  FakePage page;
  // The base href is resolved against the page, so "intro.html" becomes /docs/v2/intro.html.
  page.body = "<head><base href=\"/docs/v2/\"></head><a href=\"intro.html\">I</a>";
  m_site.page("/", page);
  m_site.page("/docs/v2/intro.html", FakePage{});
  crawl(1, 1);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0}, {at("/docs/v2/intro.html"), 1}}));
}

// Addresses are URIs: raw UTF-8 and GBK hrefs, bars, control bytes.
TEST_F(CrawlRunTest, EveryRecordedAddressIsAscii) {
  FakePage utf8;
  utf8.type = "text/html; charset=utf-8";
  // In the expected addresses, non-ASCII bytes, "||" and the control byte are percent-encoded. A
  // raw space becomes %20, the same address as the link already written with %20, so that address
  // is requested once. On the GBK page, the path comes out with the same percent bytes as the
  // UTF-8 page's path, while the query keeps the page's own bytes.
  utf8.body = "<a href=\"/texts/\xE4\xB8\xAD\xE6\x96\x87.html?q=\xE4\xB8\xAD\">U</a>"
              "<a href=\"/a||b.html\">B</a><a href=\"/c\x01" "d.html\">C</a><a href=\"/a b.html\">S1</a>"
              "<a href=\"/a%20b.html\">S2</a><a href=\"/gbk.html\">G</a>";
  m_site.page("/", utf8);
  FakePage gbk;
  gbk.type = "text/html";
  gbk.body = "<head><meta charset=gbk></head><a href=\"/g/\xD6\xD0\xCE\xC4.html?q=\xD6\xD0\">G</a>";
  m_site.page("/gbk.html", gbk);
  for (const char* p : {"/texts/%E4%B8%AD%E6%96%87.html?q=%E4%B8%AD", "/a%7C%7Cb.html", "/c%01d.html",
                        "/a%20b.html", "/g/%E4%B8%AD%E6%96%87.html?q=%D6%D0"}) {
    m_site.page(p, FakePage{});
  }
  crawl(2, 2);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0},
                                                  {at("/texts/%E4%B8%AD%E6%96%87.html?q=%E4%B8%AD"), 1},
                                                  {at("/a%7C%7Cb.html"), 1},
                                                  {at("/c%01d.html"), 1},
                                                  {at("/a%20b.html"), 1},
                                                  {at("/gbk.html"), 1},
                                                  {at("/g/%E4%B8%AD%E6%96%87.html?q=%D6%D0"), 2}}));
  EXPECT_EQ(m_site.count("/a%20b.html", Method::Get) + m_site.count("/a%20b.html", Method::GetIfHtml), 1);
}

// A page of the last level is checked with one request that reads its head:
// noindex and canonical hold there as on every other level.
TEST_F(CrawlRunTest, LastLevelPagesAreHeldToWhatTheirHeadSays) {
  // With depth 1, every link here is on the last level and is checked by a single head-reading
  // request.
  m_site.links("/", {{"/hidden.html", "H"}, {"/dup.html?x=1", "D"}, {"/loop-a.html", "A"}, {"/loop-b.html", "B"},
                     {"/to-gone.html", "G"}, {"/file.pdf", "F"}, {"/titled.html", "link text"},
                     {"/alias.html?x=1", "R"}});
  // The canonical answers with a redirect: its target stands for it.
  m_site.page("/alias.html?x=1", headed("<link rel=canonical href=\"/alias.html\">"));
  m_site.page("/alias.html", moved(301, at("/alias-final.html")));
  m_site.page("/alias-final.html", FakePage{});
  m_site.page("/hidden.html", headed("<meta name=robots content=noindex>"));
  m_site.page("/dup.html?x=1", headed("<link rel=canonical href=\"/dup.html\">"));
  m_site.page("/dup.html", FakePage{});
  // loop-a and loop-b name each other as canonical.
  m_site.page("/loop-a.html", headed("<link rel=canonical href=\"/loop-b.html\">"));
  m_site.page("/loop-b.html", headed("<link rel=canonical href=\"/loop-a.html\">"));
  m_site.page("/to-gone.html", headed("<link rel=canonical href=\"/gone.html\">"));
  m_site.page("/file.pdf", typed("application/pdf", "<title>not read</title>"));
  m_site.page("/titled.html", headed("<title>The page &amp; its title</title>"));
  crawl(1, 2);

  const std::map<std::string, int> got = listed();
  // Seven are listed: "/", dup.html in place of dup.html?x=1, to-gone.html as itself, the PDF,
  // titled.html, alias-final.html standing for alias.html?x=1, and one page of the loop pair.
  for (const char* p : {"/", "/dup.html", "/to-gone.html", "/file.pdf", "/titled.html", "/alias-final.html"}) {
    EXPECT_EQ(got.count(at(p)), 1u) << p;
  }
  EXPECT_EQ(got.count(at("/hidden.html")), 0u);
  EXPECT_EQ(got.count(at("/dup.html?x=1")), 0u);
  EXPECT_EQ(got.count(at("/alias.html?x=1")), 0u);
  // Two pages that name each other: one of them is listed, not both, not neither.
  EXPECT_EQ(got.count(at("/loop-a.html")) + got.count(at("/loop-b.html")), 1u);
  EXPECT_EQ(got.size(), 7u);
  EXPECT_TRUE(logged("未列出: " + at("/hidden.html") + " (noindex)"));
  EXPECT_TRUE(logged("规范地址无法列出，按原地址列出: " + at("/to-gone.html")));
  // Titled by the page, not by the link.
  const std::string titled_record = "1||" + at("/titled.html") + "||The page & its title";
  const auto shown = m_sink->result_lines();
  EXPECT_NE(std::find(shown.begin(), shown.end(), titled_record), shown.end());
  // One request an address.
  for (const Request& r : m_site.requests()) {
    // No request repeats, and every request except the one for the start page is a GetIfHtml
    // check, the canonical and redirect targets included.
    EXPECT_EQ(m_site.count(r.url.substr(kSite.size()), r.method), 1) << r.url;
    if (r.url != at("/")) {
      EXPECT_EQ(r.method, Method::GetIfHtml) << r.url;
    }
  }
}

// An address is never cut to another one: up to 2,048 characters it is
// crawled and listed whole, a longer one is left out and said once, as
// link, redirect target or canonical.
TEST_F(CrawlRunTest, AddressesBeyondTheSitemapLimitAreLeftOutNotCut) {
  // Builds a path that makes kSite + path exactly n characters: the "/", the name, then 'p'
  // padding.
  const auto of_length = [](std::size_t n, const std::string& name) {
    return "/" + name + std::string(n - kSite.size() - 1 - name.size(), 'p');
  };
  const std::string longest = of_length(kUrlMax, "longest");
  const std::string too_long = of_length(kUrlMax + 1, "link");
  const std::string too_long_target = of_length(kUrlMax + 1, "target");
  const std::string too_long_canonical = of_length(kUrlMax + 1, "canonical");
  // kUrlMax is 2048, so longest is listed whole, while each address of kUrlMax + 1 characters is
  // left out.
  ASSERT_EQ(at(longest).size(), 2048u);
  m_site.links("/", {{longest, "L"}, {too_long, "T"}, {"/hop.html", "R"}, {"/named.html", "C"}});
  m_site.links(longest, {{too_long, "T again"}});
  m_site.page(too_long, FakePage{});
  m_site.page("/hop.html", moved(302, at(too_long_target)));
  m_site.page("/named.html", headed("<link rel=canonical href=\"" + too_long_canonical + "\">"));
  crawl(2, 2);

  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0}, {at(longest), 1}, {at("/named.html"), 1}}));
  EXPECT_EQ(m_site.count(too_long, Method::Get) + m_site.count(too_long, Method::GetIfHtml), 0);
  const std::string line = "网址超过2048个字符，未列入网站地图：";
  const auto log = m_sink->log_lines();
  for (const std::string& address : {at(too_long), at(too_long_target), at(too_long_canonical)}) {
    // Each over-long address is logged exactly once, cut to its first 160 characters plus "...",
    // although too_long is linked from two pages.
    EXPECT_EQ(std::count(log.begin(), log.end(), line + address.substr(0, 160) + "..."), 1) << address.substr(0, 40);
  }
  // Three are listed: "/", longest, and named.html as itself because its canonical is too long.
  EXPECT_TRUE(logged_start("已列出 3 个页面，未列出 3 个（网址过长 3）"));
}

// What is cut or passed over on a page is counted and said, never lost unseen.
TEST_F(CrawlRunTest, PageCutAndOverLongHrefsAreCountedAndSaid) {
  // The href is one character over kAnchorSpanMax. The kPageBodyMax spaces push after.html past
  // the body limit, so the cut body no longer holds that link.
  const std::string too_long_href = "/" + std::string(kAnchorSpanMax, 'p');
  FakePage big;
  big.body = "<a href=\"/a.html\">A</a><a href=\"" + too_long_href + "\">L</a><a href=\"" + too_long_href +
             "\">L</a>" + std::string(kPageBodyMax, ' ') + "<a href=\"/after.html\">After</a>";
  m_site.page("/", big);
  m_site.page("/a.html", FakePage{});
  m_site.page("/after.html", FakePage{});
  crawl(1, 1);
  EXPECT_EQ(listed(), (std::map<std::string, int>{{at("/"), 0}, {at("/a.html"), 1}}));
  // The per-page lines give the cut at 1048575 bytes and the 2 over-long hrefs, and the crawl's
  // closing lines repeat both counts.
  EXPECT_TRUE(logged("页面超过 1048575 字节，只读取了前 1048575 字节: " + at("/")));
  EXPECT_TRUE(logged(at("/") + " 中有 2 个链接地址过长，无法完整读取，已跳过。"));
  EXPECT_TRUE(logged("1 个页面超过 1048575 字节，只读取了前面部分。"));
  EXPECT_TRUE(logged("2 个链接地址过长，无法完整读取，已跳过。"));
}

// Each row: the redirects followed before this one, the target, what it means.
TEST(JudgeRedirect, TargetIsFollowedOnlyWhenTheChainMayGoOn) {
  // The scope has one exclude pattern and the kSite origin. chain holds a.html and b.html, the
  // addresses this redirect chain has already passed.
  Scope scope;
  std::string why;
  ASSERT_TRUE(scope.set_patterns({}, {"*/private/*"}, &why));
  scope.set_origin(origin_of(*split_url(kSite + "/")));
  const std::vector<std::string> chain = {at("/a.html"), at("/b.html")};
  const std::string longest = at("/") + std::string(kUrlMax - kSite.size() - 1, 'p');
  struct Case {
    int redirects;
    std::string target;
    RedirectVerdict verdict;
  };
  // Verdicts: at MAX_REDIRECTS the answer is TooMany before any other check. A target that is not
  // http or https on the same origin, unparsable text included, is OutOfSite. A target of exactly
  // kUrlMax characters is followed, one longer is TooLong, an excluded target is Skipped, and a
  // target already in the chain is a Loop.
  const Case cases[] = {
      {0, at("/c.html"), RedirectVerdict::Follow},
      {MAX_REDIRECTS - 1, at("/c.html"), RedirectVerdict::Follow},
      {MAX_REDIRECTS, at("/c.html"), RedirectVerdict::TooMany},
      {0, "http://elsewhere.invalid/c.html", RedirectVerdict::OutOfSite},
      {0, "http://127.0.0.1:8001/c.html", RedirectVerdict::OutOfSite},
      {0, "not an address", RedirectVerdict::OutOfSite},
      {0, "ftp://127.0.0.1:8000/c.html", RedirectVerdict::OutOfSite},
      {0, longest, RedirectVerdict::Follow},
      {0, longest + "p", RedirectVerdict::TooLong},
      {0, at("/private/c.html"), RedirectVerdict::Skipped},
      {0, at("/a.html"), RedirectVerdict::Loop},
      {1, at("/b.html"), RedirectVerdict::Loop},
      // Too many wins over everything else the target is.
      {MAX_REDIRECTS, at("/a.html"), RedirectVerdict::TooMany},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_redirect(c.redirects, c.target, scope, chain), c.verdict)
        << c.redirects << " " << c.target.substr(0, 60);
  }
}

}  // namespace
}  // namespace cartolane
