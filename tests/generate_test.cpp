// The generation run: the ResultStore to the sitemapxml and sitemap folders.
#include "output/generate.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/wait.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "output/sitemap_html.hpp"
#include "output/sitemap_xml.hpp"
#include "store/link_store.hpp"
#include "store/page_dates.hpp"
#include "tests/process_state.hpp"
#include "support/language.hpp"
#include "tests/testkit.hpp"

extern char** environ;

namespace cartolane {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;
using testkit::spit;
using testkit::TempDir;

// Reads an expected-output fixture from the output folder of the test fixtures.
std::string golden(const char* name) { return slurp(testkit::fixtures() / "output" / name); }

std::string with_date(std::string text, const std::string& date) {
  // Replaces every 10-character YYYY-MM-DD placeholder with the run's date; the search restarts
  // from the start each time, which ends because a date holds no placeholder.
  for (std::size_t at; (at = text.find("YYYY-MM-DD")) != std::string::npos;) text.replace(at, 10, date);
  return text;
}

// Drops every CR: the gzip sitemaps hold LF line ends where the plain files and the golden files
// hold CR LF.
std::string without_cr(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}

using testkit::count_of;

using testkit::gunzip;
using testkit::xmllint;

// The <url> block of a location in a sitemap text, "" when absent.
std::string entry_for(const std::string& xml, const std::string& loc) {
  // Returns the text from the matching <loc> up to, but not including, </url>, so it covers the
  // entry's later tags; without a </url> the substr runs to the end of the text.
  const std::size_t at = xml.find("<loc>" + loc + "</loc>");
  if (at == std::string::npos) return "";
  const std::size_t end = xml.find("</url>", at);
  return xml.substr(at, end - at);
}

class Generate : public testkit::ProcessStateTest {
 protected:
  // Every test starts with the site host set, a GBK charset setting (the output must still be
  // UTF-8), two addresses per HTML page, three change frequencies and no compression.
  void SetUp() override {
    ProcessStateTest::SetUp();
    crawl_state().set_site_host("www.example.com");
    m_output.charset = "GBK";
    m_output.urls_per_page = 2;
    // By depth, as DepthGivesFrequencyAndPriority shows: depths 0 and 1 take the first value,
    // depth 2 the second, depth 3 and above the third.
    m_output.freq = {"daily", "weekly", "monthly"};
    m_output.compress = false;
  }

  void settings(const std::string& per_page, bool compress) {
    // The page size goes through urls_per_page, so a test can pass the same text a user would type
    // in the setting.
    m_output.urls_per_page = urls_per_page(per_page);
    m_output.compress = compress;
  }
  OutputOptions m_output;
  // A record is one store line of the form depth||address||title; read_run_record decides what a
  // run keeps from it.
  void add(const std::string& record) { store_add(result_store(), record); }
  void add_pages(int n) {
    for (int i = 1; i <= n; ++i) add("1||http://www.example.com/p" + std::to_string(i) + "||P" + std::to_string(i));
  }
  // Runs once and returns the date of the run; a run across midnight is retried.
  std::string run() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string before = local_date_text(std::time(nullptr));
      generate_sitemaps(m_output);
      if (before == local_date_text(std::time(nullptr))) return before;
    }
    return "retried";
  }
  std::vector<std::string> cannot_create_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : m_sink->log_lines())
      if (line.rfind(kCannotCreate, 0) == 0) out.push_back(line);
    return out;
  }
  std::vector<std::string> page_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : m_sink->log_lines())
      if (line.rfind("生成 sitemap", 0) == 0) out.push_back(line);
    return out;
  }
  std::set<std::string> files_in(const fs::path& dir) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  // <url> entries over every plain sitemap file of the run.
  std::size_t urls_in_sitemaps() const {
    std::size_t n = 0;
    // Counts consecutive plain sitemapN.xml files from 1 and stops at the first missing number.
    for (int i = 1; fs::exists(xml_dir() / ("sitemap" + std::to_string(i) + ".xml")); ++i) {
      n += count_of(slurp(xml_dir() / ("sitemap" + std::to_string(i) + ".xml")), "<url>");
    }
    return n;
  }

  // Every file of both output folders, by folder and name.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    // Keys are "sitemapxml/name" or "sitemap/name"; sub-folders are left out, so two snapshots
    // match only when every output file is unchanged.
    for (const fs::path& dir : {xml_dir(), html_dir()}) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) out[dir.filename().string() + "/" + e.path().filename().string()] = slurp(e.path());
      }
    }
    return out;
  }
  // Every XML file of the folder passes xmllint.
  void expect_xml_valid() const {
    for (const auto& e : fs::directory_iterator(xml_dir())) {
      if (e.path().extension() == ".xml") {
        EXPECT_EQ(xmllint(e.path()), 0) << e.path();
      }
    }
  }
  bool logged(const std::string& start) const {
    for (const std::string& line : m_sink->log_lines())
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }
  // The folder a run writes into before it publishes; after a run, whatever its outcome, it must
  // be gone.
  fs::path staging_dir() const { return m_dir.path() / "sitemap-staging"; }

  fs::path xml_dir() const { return m_dir.path() / "sitemapxml"; }
  fs::path html_dir() const { return m_dir.path() / "sitemap"; }
};

TEST_F(Generate, SmallRunMatchesGoldenFiles) {
  // Three records with two per HTML page: two HTML pages, but a single sitemap file, because the
  // sitemap files are not split by page size.
  add("0||http://www.example.com/||Home");
  add("1||http://www.example.com/a&b||A & B");
  add("3||http://www.example.com/deep||");
  const std::string date = run();
  // Sitemap files are filled to the protocol's limits, the
  // page size of 2 applies to the HTML pages.
  EXPECT_EQ(slurp(xml_dir() / "sitemap1.xml"), with_date(golden("run_sitemap1.xml"), date));
  EXPECT_EQ(slurp(xml_dir() / "index.xml"), with_date(golden("run_index.xml"), date));
  EXPECT_EQ(slurp(html_dir() / "sitemap1.html"), golden("run_sitemap1.html"));
  EXPECT_EQ(slurp(html_dir() / "sitemap2.html"), golden("run_sitemap2.html"));
  // The start page is a copy of the first HTML page.
  EXPECT_EQ(slurp(html_dir() / "index.html"), golden("run_sitemap1.html"));
  EXPECT_EQ(files_in(xml_dir()), (std::set<std::string>{"sitemap1.xml", "index.xml"}));
  EXPECT_EQ(files_in(html_dir()), (std::set<std::string>{"sitemap1.html", "sitemap2.html", "index.html"}));
  EXPECT_EQ(page_lines(), (std::vector<std::string>{"生成 sitemap1...", "生成 sitemap2..."}));
  // One notice per run.
  EXPECT_EQ(m_notices.load(), 1);
  const GenerationReport report = last_generation_report();
  EXPECT_EQ(report.pages, 2);
  EXPECT_EQ(report.records, 3);
  EXPECT_EQ(report.failed, 0);
  EXPECT_FALSE(generation_in_progress());
}

TEST_F(Generate, CompressedRunWritesGzipSitemapsAndPlainIndex) {
  // The page size text "2" gives the same two-page split as the fixture's default.
  settings("2", true);
  add("0||http://www.example.com/||Home");
  add("1||http://www.example.com/a&b||A & B");
  add("3||http://www.example.com/deep||");
  const std::string date = run();
  // Only the sitemap files are compressed; index.xml stays plain.
  EXPECT_EQ(files_in(xml_dir()), (std::set<std::string>{"sitemap1.xml.gz", "index.xml"}));
  EXPECT_EQ(gunzip(xml_dir() / "sitemap1.xml.gz"), without_cr(with_date(golden("run_sitemap1.xml"), date)));
  std::string index = with_date(golden("run_index.xml"), date);
  // The index must point at the .xml.gz names, so each ".xml</loc>" of the golden index is
  // rewritten before the comparison.
  for (std::size_t at; (at = index.find(".xml</loc>")) != std::string::npos;) index.replace(at, 10, ".xml.gz</loc>");
  EXPECT_EQ(slurp(xml_dir() / "index.xml"), index);
}

TEST_F(Generate, TwentyFiveRecordsInPagesOfTen) {
  settings("10", false);
  add_pages(25);
  run();
  // One sitemap file holds them all; the pages keep the size.
  EXPECT_EQ(count_of(slurp(xml_dir() / "sitemap1.xml"), "<url>"), 25u);
  EXPECT_FALSE(fs::exists(xml_dir() / "sitemap2.xml"));
  // 25 records at 10 per page: 10, 10 and 5 entries, each counted by its target=_blank link.
  const int expected_entries[] = {10, 10, 5};
  for (int n = 1; n <= 3; ++n) {
    const std::string html = slurp(html_dir() / ("sitemap" + std::to_string(n) + ".html"));
    EXPECT_EQ(count_of(html, "target=_blank"), static_cast<std::size_t>(expected_entries[n - 1])) << n;
    for (int i = 1; i <= 3; ++i) {
      // Each page links to all three pages; only the link to the page itself is bold.
      const std::string plain = "<a href=sitemap" + std::to_string(i) + ".html>" + std::to_string(i) + "</a>&nbsp;\r\n";
      const std::string bold = "<a href=sitemap" + std::to_string(i) + ".html><b>" + std::to_string(i) + "</b></a>&nbsp;\r\n";
      EXPECT_EQ(count_of(html, i == n ? bold : plain), 1u) << n << " " << i;
    }
  }
  EXPECT_EQ(count_of(slurp(xml_dir() / "index.xml"), "<sitemap>"), 1u);
  EXPECT_EQ(slurp(html_dir() / "index.html"), slurp(html_dir() / "sitemap1.html"));
  EXPECT_EQ(page_lines(), (std::vector<std::string>{"生成 sitemap1...", "生成 sitemap2...", "生成 sitemap3..."}));
  // Records keep the store's order across pages.
  const std::string xml = slurp(xml_dir() / "sitemap1.xml");
  EXPECT_LT(xml.find("/p20</loc>"), xml.find("/p21</loc>"));
  // p21 is the first record of page 3, since records 1 to 20 fill the first two pages.
  EXPECT_NE(slurp(html_dir() / "sitemap3.html").find("/p21\""), std::string::npos);
}

TEST_F(Generate, PageBoundaries) {
  struct Case {
    const char* per_page;
    int records;
    int pages;
  };
  const Case cases[] = {
      {"10", 10, 1}, {"10", 11, 2}, {"1", 3, 3}, {"20 words", 25, 2}, {"0", 25, 1}, {"-5", 3, 1}, {"abc", 3, 1},
  };
  for (const Case& c : cases) {
    // Store and log are cleared for each case, so the page lines counted are those of this run
    // only.
    result_store().reset();
    m_sink->clear();
    settings(c.per_page, false);
    add_pages(c.records);
    run();
    const GenerationReport report = last_generation_report();
    EXPECT_EQ(report.pages, c.pages) << c.per_page << " " << c.records;
    EXPECT_EQ(report.records, c.records);
    EXPECT_EQ(page_lines().size(), static_cast<std::size_t>(c.pages));
    EXPECT_TRUE(fs::exists(xml_dir() / "sitemap1.xml"));
    EXPECT_FALSE(fs::exists(xml_dir() / "sitemap2.xml"));
    EXPECT_FALSE(fs::exists(html_dir() / ("sitemap" + std::to_string(c.pages + 1) + ".html")));
    const std::string last = slurp(html_dir() / ("sitemap" + std::to_string(c.pages) + ".html"));
    // The page-number list ends each number with "&nbsp;" and CR LF, so on the last page that mark
    // appears once per page.
    EXPECT_EQ(count_of(last, "&nbsp;\r\n"), static_cast<std::size_t>(c.pages)) << c.per_page;
  }
}

TEST_F(Generate, UrlsPerPageReadLikeAtol) {
  struct Case {
    const char* text;
    int k;
  };
  // Read as atol would: leading blanks and a sign are allowed, digits stop at the first other
  // character, and a result of zero or below (or no digits) gives 10,000; an overflowing value is
  // held at 2,147,483,647.
  const Case cases[] = {{"0", 10000}, {"-5", 10000}, {"abc", 10000}, {"", 10000}, {"20 words", 20},
                        {"  7", 7},   {"+3", 3},      {"1", 1},      {"99999999999999999999", 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(urls_per_page(c.text), c.k) << '"' << c.text << '"';
}

TEST_F(Generate, DepthGivesFrequencyAndPriority) {
  settings("100", false);
  // Depths above 9 and negative depths read as 9 (see ReadRunRecordRules), so d12 and neg take the
  // lowest priority, 0.1, like d9.
  add("12||http://www.example.com/d12||T");
  add("2||http://www.example.com/d2||T");
  add("1||http://www.example.com/d1||T");
  add("0||http://www.example.com/d0||T");
  add("9||http://www.example.com/d9||T");
  add("-4||http://www.example.com/neg||T");
  // " 3abc" reads as depth 3: priority 1.0 − 3 × 0.1 = 0.7, and the third frequency.
  add(" 3abc||http://www.example.com/d3||T");
  // A record with no "||" is a bare address of depth 0: daily, priority 1.0.
  add("http://www.example.com/bare");
  run();
  const std::string xml = slurp(xml_dir() / "sitemap1.xml");
  struct Case {
    const char* loc;
    const char* freq;
    const char* priority;
  };
  const Case cases[] = {
      {"http://www.example.com/d12", "monthly", "0.1"}, {"http://www.example.com/d2", "weekly", "0.8"},
      {"http://www.example.com/d1", "daily", "0.9"},    {"http://www.example.com/d0", "daily", "1.0"},
      {"http://www.example.com/d9", "monthly", "0.1"},  {"http://www.example.com/neg", "monthly", "0.1"},
      {"http://www.example.com/d3", "monthly", "0.7"},  {"http://www.example.com/bare", "daily", "1.0"},
  };
  for (const Case& c : cases) {
    const std::string entry = entry_for(xml, c.loc);
    EXPECT_NE(entry.find(std::string("<changefreq>") + c.freq + "</changefreq>"), std::string::npos) << c.loc;
    EXPECT_NE(entry.find(std::string("<priority>") + c.priority + "</priority>"), std::string::npos) << c.loc;
  }
  EXPECT_FLOAT_EQ(depth_priority(3), 0.7f);
  // The priority must equal the double 1.0 − 3 × 0.1 narrowed to float exactly, not just to within
  // the tolerance of EXPECT_FLOAT_EQ.
  EXPECT_EQ(depth_priority(3), static_cast<float>(1.0 - 3 * 0.1));
}

TEST_F(Generate, RecordLinesSplitIntoAddressAndTitle) {
  settings("100", false);
  add("0||http://www.example.com/notitle");
  add("0||http://www.example.com/empty||");
  // Only the first two "||" separate fields; any later ones stay in the title.
  add("0||http://www.example.com/bars||a||b||c");
  add("0||short||dropped");
  add("0||http://||seven bytes");
  add("http://www.example.com/bare");
  // An address of 23 + 1,010 = 1,033 bytes, more than kRecordFieldMax, must still be listed whole.
  add("0||" + std::string("http://www.example.com/") + std::string(1010, 'x') + "||long address");
  add("0||http://www.example.com/long-title||" + std::string(1030, 't'));
  run();
  const std::string html = slurp(html_dir() / "sitemap1.html");
  EXPECT_NE(html.find("href=\"http://www.example.com/notitle\">UNTITLED</a>"), std::string::npos);
  EXPECT_NE(html.find("href=\"http://www.example.com/empty\">UNTITLED</a>"), std::string::npos);
  EXPECT_NE(html.find("href=\"http://www.example.com/bars\">a||b||c</a>"), std::string::npos);
  EXPECT_NE(html.find("href=\"http://www.example.com/bare\">UNTITLED</a>"), std::string::npos);
  EXPECT_NE(html.find("href=\"http://\">seven bytes</a>"), std::string::npos);
  EXPECT_EQ(html.find("short"), std::string::npos);
  // The title is cut to 1022 bytes; the address is kept whole.
  const std::string address = "http://www.example.com/" + std::string(1010, 'x');
  EXPECT_NE(html.find("href=\"" + address + "\">long address</a>"), std::string::npos);
  EXPECT_NE(html.find("/long-title\">" + std::string(kRecordFieldMax, 't') + "</a>"), std::string::npos);
  EXPECT_NE(slurp(xml_dir() / "sitemap1.xml").find("<loc>" + address + "</loc>"), std::string::npos);
  // Eight records added, the short one dropped: seven listed.
  EXPECT_EQ(last_generation_report().records, 7);
  EXPECT_EQ(count_of(slurp(xml_dir() / "sitemap1.xml"), "<url>"), 7u);
}

// Protocol limits. An address is never cut to another one:
// up to 2,048 characters it is listed whole, beyond that it is left out
// with a log line; the title keeps its cut at 1022 bytes.
TEST_F(Generate, LongAddressesAreListedWholeOrLeftOut) {
  settings("100", false);
  const std::string base = "http://www.example.com/";
  // at_limit is exactly kSitemapMaxLocation characters long; past_limit is one character longer.
  const std::string at_limit = base + std::string(kSitemapMaxLocation - base.size(), 'a');
  const std::string past_limit = base + std::string(kSitemapMaxLocation + 1 - base.size(), 'b');
  // Non-ASCII bytes count as the three characters of their escape.
  const std::string encoded_past = base + std::string((kSitemapMaxLocation - base.size()) / 3, '\xE4') + "c";
  add("0||" + at_limit + "||" + std::string(1030, 't'));
  add("0||" + past_limit + "||B");
  add("0||" + encoded_past + "||C");
  // p1 is the second address kept, so two are listed and two are left out.
  add_pages(1);
  run();
  const std::string xml = slurp(xml_dir() / "sitemap1.xml");
  const std::string html = slurp(html_dir() / "sitemap1.html");
  EXPECT_NE(xml.find("<loc>" + at_limit + "</loc>"), std::string::npos);
  EXPECT_NE(html.find(at_limit + "\">" + std::string(kRecordFieldMax, 't') + "</a>"), std::string::npos);
  EXPECT_EQ(xml.find("bbbb"), std::string::npos);
  EXPECT_EQ(html.find("bbbb"), std::string::npos);
  EXPECT_EQ(xml.find("%E4"), std::string::npos);
  EXPECT_EQ(count_of(xml, "<url>"), 2u);
  EXPECT_EQ(last_generation_report().records, 2);
  EXPECT_EQ(last_generation_report().left_out, 2);
  int logged = 0;
  for (const std::string& line : m_sink->log_lines()) {
    if (line.rfind("网址超过2048个字符，未列入网站地图：" + base, 0) == 0) ++logged;
  }
  EXPECT_EQ(logged, 2);
  EXPECT_EQ(xmllint(xml_dir() / "sitemap1.xml"), 0);
}

TEST_F(Generate, ReadRunRecordRules) {
  struct Case {
    const char* line;
    bool kept;
    int depth;
    const char* address;
    const char* title;
  };
  const Case cases[] = {
      {"3||http://a.example/x||T", true, 3, "http://a.example/x", "T"},
      {"10||http://a.example/x||T", true, 9, "http://a.example/x", "T"},
      {"-1||http://a.example/x||T", true, 9, "http://a.example/x", "T"},
      {"x||http://a.example/x||T", true, 0, "http://a.example/x", "T"},
      {"http://a.example/x", true, 0, "http://a.example/x", "UNTITLED"},
      {"2||http://a.example/x", true, 2, "http://a.example/x", "UNTITLED"},
      {"2||http://a.example/x||", true, 2, "http://a.example/x", "UNTITLED"},
      {"2||http://a.example/x||a||b", true, 2, "http://a.example/x", "a||b"},
      {"2||123456||T", false, 0, "", ""},
      {"2||1234567||T", true, 2, "1234567", "T"},
      {"abc", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    const auto r = read_run_record(c.line);
    ASSERT_EQ(r.has_value(), c.kept) << c.line;
    if (!r) continue;
    EXPECT_EQ(r->depth, c.depth) << c.line;
    EXPECT_EQ(r->address, c.address) << c.line;
    EXPECT_EQ(r->title, c.title) << c.line;
  }
}

TEST_F(Generate, SpecialCharactersGiveWellFormedXml) {
  settings("2", false);
  add("0||http://www.example.com/?a=1&b=2||A & B");
  add("1||http://www.example.com/it's\"<here>\"||<b>bold</b>");
  // Text that already looks like entities is escaped again: &amp; becomes &amp;amp;.
  add("2||http://www.example.com/x?q=&amp;&lt;||entities");
  run();
  for (const char* name : {"sitemap1.xml", "index.xml"}) {
    EXPECT_EQ(xmllint(xml_dir() / name), 0) << name;
  }
  const std::string xml = slurp(xml_dir() / "sitemap1.xml");
  EXPECT_NE(xml.find("<loc>http://www.example.com/it&apos;s&quot;&lt;here&gt;&quot;</loc>"), std::string::npos);
  EXPECT_NE(xml.find("<loc>http://www.example.com/x?q=&amp;amp;&amp;lt;</loc>"), std::string::npos);
}

TEST_F(Generate, UnwritableOutputIsReportedPerFileAndRunGoesOn) {
  // A regular file where the folder should be: not even root can create
  // files beneath it.
  fs::remove(xml_dir());
  // A regular file where the sitemapxml folder should be; the run must report each XML file it
  // cannot create, finish the HTML side and leave the file as it was.
  spit(xml_dir(), "in the way");
  add_pages(3);  // k = 2: two pages
  run();
  // The folder text ends in "/", so the names below join it directly.
  const std::string d = m_dir.dir();
  EXPECT_EQ(cannot_create_lines(),
            (std::vector<std::string>{"无法创建文件：" + d + "sitemapxml/sitemap1.xml",
                                      "无法创建文件：" + d + "sitemapxml/index.xml"}));
  EXPECT_EQ(m_notices.load(), 1);
  const GenerationReport report = last_generation_report();
  EXPECT_EQ(report.failed, 2);
  EXPECT_EQ(report.pages, 2);
  // The HTML side is whole.
  EXPECT_EQ(count_of(slurp(html_dir() / "sitemap1.html"), "target=_blank"), 2u);
  EXPECT_EQ(count_of(slurp(html_dir() / "sitemap2.html"), "target=_blank"), 1u);
  EXPECT_TRUE(fs::exists(html_dir() / "index.html"));
  EXPECT_EQ(slurp(xml_dir()), "in the way");
}

TEST_F(Generate, UnwritableCompressedAndHtmlOutput) {
  settings("2", true);
  fs::remove(xml_dir());
  fs::remove(html_dir());
  spit(xml_dir(), "x");
  spit(html_dir(), "x");
  add_pages(1);
  run();
  const std::string d = m_dir.dir();
  // The order of the lines: the sitemap file, then the HTML page, then the index.
  EXPECT_EQ(cannot_create_lines(),
            (std::vector<std::string>{"无法创建文件：" + d + "sitemapxml/sitemap1.xml.gz",
                                      "无法创建文件：" + d + "sitemap/sitemap1.html",
                                      "无法创建文件：" + d + "sitemapxml/index.xml"}));
  EXPECT_EQ(last_generation_report().failed, 3);
  EXPECT_EQ(m_notices.load(), 1);
}

// A crawl that lists nothing (a site that is down, robots.txt answering
// 503, a start page left out) replaced a good sitemap with an empty one.
TEST_F(Generate, NothingToListPublishesNothingAndKeepsThePreviousSitemap) {
  add_pages(3);
  run();
  const auto previous = snapshot();
  // Five files: sitemap1.xml and index.xml, plus sitemap1.html, sitemap2.html and index.html for
  // three records at two per page.
  ASSERT_EQ(previous.size(), 5u);
  // First a store whose only record the run drops, then an empty store: both must leave the
  // previous sitemap untouched and no staging folder behind.
  for (const bool absent : {false, true}) {
    result_store().reset();
    if (!absent) add("0||short||x");  // a record the run drops
    run();
    EXPECT_EQ(snapshot(), previous) << absent;
    const GenerationReport report = last_generation_report();
    EXPECT_TRUE(report.nothing_listed);
    EXPECT_FALSE(report.published);
    EXPECT_EQ(report.records, 0);
    EXPECT_EQ(report.pages, 0);
    EXPECT_FALSE(fs::exists(staging_dir()));
  }
  EXPECT_TRUE(logged("没有可列入网站地图的网址，未写入任何文件；上一次的网站地图保持不变。"));
  EXPECT_EQ(page_lines().size(), 2u);  // of the first run only
  // Three runs, three notices: a run that publishes nothing still sends one.
  EXPECT_EQ(m_notices.load(), 3);
}

TEST_F(Generate, OldFilesClearedButSubFoldersStay) {
  for (const char* name : {"sitemap1.html", "sitemap7.html", "notes.txt"}) spit(html_dir() / name, "old");
  for (const char* name : {"sitemap7.xml", "sitemap7.xml.gz"}) spit(xml_dir() / name, "old");
  fs::create_directories(html_dir() / "images" / "deep");
  spit(html_dir() / "images" / "logo.png", "png");
  spit(html_dir() / "images" / "deep" / "a.txt", "a");
  fs::create_directory_symlink(html_dir() / "images", html_dir() / "link");
  add_pages(1);
  run();
  // Old top-level files go, even ones with other names such as notes.txt; sub-folders and folder
  // links stay.
  EXPECT_EQ(files_in(html_dir()), (std::set<std::string>{"sitemap1.html", "index.html", "images", "link"}));
  EXPECT_EQ(files_in(xml_dir()), (std::set<std::string>{"sitemap1.xml", "index.xml"}));
  EXPECT_EQ(slurp(html_dir() / "images" / "logo.png"), "png");
  EXPECT_EQ(slurp(html_dir() / "images" / "deep" / "a.txt"), "a");
}

TEST_F(Generate, ClearFolder) {
  // An empty path is refused with -1; a missing folder counts as already cleared.
  EXPECT_EQ(clear_folder(""), -1);
  EXPECT_EQ(clear_folder(m_dir.dir() + "missing"), 0);
  spit(m_dir.path() / "f1", "");
  spit(m_dir.path() / "f2", "");
  fs::create_directory(m_dir.path() / "sub");
  EXPECT_EQ(clear_folder(m_dir.dir()), 0);  // a trailing "/" too
  // Files are removed and folders are kept: the fixture's two output folders and the new sub.
  EXPECT_EQ(files_in(m_dir.path()), (std::set<std::string>{"sitemap", "sitemapxml", "sub"}));
}

TEST_F(Generate, IndexHtmlReplacesAnOldStartPage) {
  // The old start page is longer than the new one, so it must be replaced whole, with no old tail
  // left after the new text.
  spit(html_dir() / "index.html", "an older start page that is longer than the new one ............");
  add_pages(1);
  run();
  EXPECT_EQ(slurp(html_dir() / "index.html"), slurp(html_dir() / "sitemap1.html"));
}

TEST_F(Generate, UsesTheTemplateInTheProgramFolder) {
  spit(m_dir.path() / "sitemap_template.html",
       "<title>{{SITE_HOST}}</title><!-- " + std::string(CARTOLANE_HOME_DOMAIN) +
           " --><!--{loop urls}-->[{{URL}}]<!--{/loop}-->|<!--{loop pages}-->({{PAGE_NUMBER}})<!--{/loop}-->");
  add_pages(3);
  run();
  // Page 2 of 3 records at two per page holds p3; each loop item ends in CR LF, and the current
  // page number is wrapped in a curr_page span.
  EXPECT_EQ(slurp(html_dir() / "sitemap2.html"),
            "<title>www.example.com</title><!-- " + std::string(CARTOLANE_HOME_DOMAIN) +
                " -->[http://www.example.com/p3]\r\n|(1)\r\n(<span class='curr_page'>2</span>\r\n)\r\n");
}

// A sink that notes, on the run's thread, whether a run was in progress,
// and that slows the run down so that a second caller meets it.
class ProbeSink : public CapturingSink {
 public:
  void log_line(std::string line) override {
    // Runs on the generating thread, so a log line seen with no run in progress would mean a line
    // outside a run.
    if (!generation_in_progress()) m_outside.fetch_add(1);
    // The 1 ms pause per line stretches each run, so the second thread's call comes while the
    // first is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CapturingSink::log_line(std::move(line));
  }
  std::atomic<int> m_outside{0};
};

TEST_F(Generate, ConcurrentRunsNeverInterleave) {
  auto probe = std::make_shared<ProbeSink>();
  install_message_sink(probe);
  settings("1", false);
  add_pages(30);
  std::thread a([this] { generate_sitemaps(m_output); });
  std::thread b([this] { generate_sitemaps(m_output); });
  a.join();
  b.join();
  std::vector<std::string> expected;
  // All 30 page lines of one run, then all 30 of the other: the two runs never mix.
  for (int round = 0; round < 2; ++round)
    for (int n = 1; n <= 30; ++n) expected.push_back("生成 sitemap" + std::to_string(n) + "...");
  EXPECT_EQ(probe->log_lines(), expected);
  EXPECT_EQ(probe->m_outside.load(), 0);
  EXPECT_FALSE(generation_in_progress());
  EXPECT_EQ(m_notices.load(), 2);
  // 30 pages at one address each, plus index.html.
  EXPECT_EQ(files_in(html_dir()).size(), 31u);
  EXPECT_EQ(count_of(slurp(xml_dir() / "sitemap1.xml"), "<url>"), 30u);
}

TEST_F(Generate, RecordsAddedDuringARunGoToTheNextRun) {
  // One HTML page is large enough for every record, so all of them are counted in sitemap1.html.
  settings("100000", false);
  add_pages(2000);
  std::atomic<bool> stop{false};
  std::atomic<int> added{2000};
  // Stays below one page of 100000; the sitemap files hold 50,000 each.
  std::thread crawler([&] {
    for (int i = 0; !stop.load() && i < 90000; ++i) {
      const std::string address = "http://www.example.com/new" + std::to_string(i);
      // Only addresses the store takes as new are counted, so added matches what the last run must
      // list.
      if (result_store().add_if_new({2, address, "N"}) == AddOutcome::Added) added.fetch_add(1);
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  for (int round = 0; round < 3; ++round) {
    generate_sitemaps(m_output);
    const GenerationReport report = last_generation_report();
    const std::string xml = slurp(xml_dir() / "sitemap1.xml");
    const std::string html = slurp(html_dir() / "sitemap1.html");
    EXPECT_GE(report.records, 2000);
    // Each run lists exactly what its report counts, even while records keep arriving.
    EXPECT_EQ(urls_in_sitemaps(), static_cast<std::size_t>(report.records));
    EXPECT_EQ(count_of(html, "target=_blank"), static_cast<std::size_t>(report.records));
    // The file ends with the 11 bytes "</urlset>" plus CR LF, so it is complete and not cut off by
    // later additions.
    EXPECT_EQ(xml.rfind("</urlset>\r\n"), xml.size() - 11);
  }
  stop.store(true);
  crawler.join();
  generate_sitemaps(m_output);
  // With the crawler stopped, the last run lists every record added.
  EXPECT_EQ(last_generation_report().records, added.load());
  EXPECT_EQ(urls_in_sitemaps(), static_cast<std::size_t>(added.load()));
}


// ---- Protocol limits ----

TEST_F(Generate, FiftyThousandAndOneAddressesMakeTwoSitemaps) {
  settings("10000", false);
  add_pages(50001);
  run();
  // The first sitemap file is full at kSitemapMaxUrls, and the one address left over goes into a
  // second.
  EXPECT_EQ(count_of(slurp(xml_dir() / "sitemap1.xml"), "<url>"), kSitemapMaxUrls);
  EXPECT_EQ(count_of(slurp(xml_dir() / "sitemap2.xml"), "<url>"), 1u);
  EXPECT_FALSE(fs::exists(xml_dir() / "sitemap3.xml"));
  const std::string index = slurp(xml_dir() / "index.xml");
  EXPECT_EQ(count_of(index, "<sitemap>"), 2u);
  // The HTML pages keep the page size: numbered apart from the sitemaps.
  EXPECT_TRUE(fs::exists(html_dir() / "sitemap6.html"));
  EXPECT_FALSE(fs::exists(html_dir() / "sitemap7.html"));
  // 50,001 records at 10,000 per page: six HTML pages.
  EXPECT_EQ(last_generation_report().pages, 6);
  expect_xml_valid();
}

TEST_F(Generate, SitemapFilesStayWithinFiftyMebibytes) {
  settings("10000", true);
  // 2,000-character addresses: about 2,100 bytes an entry, so 26,000 of
  // them pass 50 MiB within one page of 10,000... and within the first file.
  const std::string pad(1960, 'p');
  constexpr int kRecords = 26000;
  for (int i = 0; i < kRecords; ++i) add("1||http://www.example.com/" + std::to_string(i) + "/" + pad + "||T");
  run();
  std::size_t urls = 0;
  int files = 0;
  for (int n = 1; fs::exists(xml_dir() / ("sitemap" + std::to_string(n) + ".xml.gz")); ++n) {
    const std::string xml = gunzip(xml_dir() / ("sitemap" + std::to_string(n) + ".xml.gz"));
    // Counted as the plain file would hold it: each LF as CR LF.
    EXPECT_LE(xml.size() + count_of(xml, "\n"), kSitemapMaxBytes) << n;
    urls += count_of(xml, "<url>");
    ++files;
    const fs::path plain = m_dir.path() / ("check" + std::to_string(n) + ".xml");
    spit(plain, xml);
    EXPECT_EQ(xmllint(plain), 0) << n;
  }
  EXPECT_EQ(files, 2);
  EXPECT_EQ(urls, static_cast<std::size_t>(kRecords));
  EXPECT_EQ(count_of(slurp(xml_dir() / "index.xml"), "<sitemap>"), 2u);
  EXPECT_EQ(xmllint(xml_dir() / "index.xml"), 0);
}

// ---- UTF-8 output, whatever the records hold ----

TEST_F(Generate, OutputIsUtf8WhateverTheCharsetSetting) {
  settings("10", false);  // the fixture's charset setting is GBK
  // Address bytes are percent-escaped, including the control byte 0x01; the title is UTF-8 with
  // characters that must become entities.
  add("0||http://www.example.com/\xE4\xB8\xAD\x01||\xE4\xB8\xAD\xE6\x96\x87 & <b>");
  // These title bytes are not valid UTF-8, so they are read in the GBK charset setting.
  add("1||http://www.example.com/gbk||\xD6\xD0\xCE\xC4");
  run();
  const std::string xml = slurp(xml_dir() / "sitemap1.xml");
  EXPECT_NE(xml.find("encoding=\"UTF-8\""), std::string::npos);
  EXPECT_NE(xml.find("<loc>http://www.example.com/%E4%B8%AD%01</loc>"), std::string::npos);
  EXPECT_NE(slurp(xml_dir() / "index.xml").find("encoding=\"UTF-8\""), std::string::npos);
  const std::string html = slurp(html_dir() / "sitemap1.html");
  EXPECT_NE(html.find("中文 &amp; &lt;b&gt;"), std::string::npos);
  // A title that is not UTF-8 is read in the charset setting.
  EXPECT_NE(html.find("\">中文</a>"), std::string::npos);
  EXPECT_TRUE(is_valid_utf8(html));
  expect_xml_valid();
}

TEST_F(Generate, SiteCharsetPlaceholderGivesUtf8) {
  spit(m_dir.path() / "sitemap_template.html",
       std::string(CARTOLANE_HOME_DOMAIN) + "[{{SITE_CHARSET}}]<!--{loop urls}-->{{TITLE}}<!--{/loop}-->");
  add_pages(1);
  run();
  // The charset placeholder yields UTF-8 whatever the setting says.
  EXPECT_EQ(slurp(html_dir() / "sitemap1.html").find(std::string(CARTOLANE_HOME_DOMAIN) + "[UTF-8]P1"), 0u);
}

// ---- True lastmod ----

TEST_F(Generate, LastmodFromTheServerOrTheRun) {
  settings("10", false);
  add("0||http://www.example.com/dated||D");
  add("0||http://www.example.com/undated||U");
  add("0||http://www.example.com/malformed||M");
  add("0||http://www.example.com/future||F");
  // Dates are cleared before the test and again after it, so no other test sees these
  // Last-Modified values.
  reset_page_dates();
  note_last_modified("http://www.example.com/future", "Fri, 31 Dec 9999 23:59:59 GMT");
  note_last_modified("http://www.example.com/dated", "Sun, 06 Nov 1994 08:49:37 GMT");
  note_last_modified("http://www.example.com/malformed", "06/11/1994");
  struct Case {
    const char* mode;
    const char* dated;  // "RUN": the run's date; "": no line
    const char* undated;
  } const cases[] = {
      {"server", "1994-11-06T08:49:37+00:00", "RUN"},
      {"run", "RUN", "RUN"},
      {"none", "", ""},
  };
  for (const Case& c : cases) {
    m_output.lastmod = std::string_view(c.mode) == "run"    ? LastmodMode::Run
                       : std::string_view(c.mode) == "none" ? LastmodMode::None
                                                            : LastmodMode::Server;
    const std::string date = run();
    const std::string xml = slurp(xml_dir() / "sitemap1.xml");
    const auto expect_lastmod = [&](const char* loc, std::string want) {
      if (want == "RUN") want = date;
      const std::string entry = entry_for(xml, loc);
      ASSERT_FALSE(entry.empty()) << loc;
      if (want.empty()) {
        EXPECT_EQ(entry.find("<lastmod>"), std::string::npos) << c.mode << " " << loc;
      } else {
        EXPECT_NE(entry.find("<lastmod>" + want + "</lastmod>"), std::string::npos) << c.mode << " " << loc;
      }
    };
    expect_lastmod("http://www.example.com/dated", c.dated);
    expect_lastmod("http://www.example.com/undated", c.undated);
    expect_lastmod("http://www.example.com/malformed", c.undated);
    expect_lastmod("http://www.example.com/future", c.undated);  // a clock ahead of the run's
    expect_xml_valid();
  }
  reset_page_dates();
}

// ---- Output that no site can break ----

TEST_F(Generate, OneAddressPerPageGrowsLinearly) {
  settings("1", false);
  // Total bytes over every file in the HTML folder.
  const auto html_bytes = [&] {
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(html_dir())) total += fs::file_size(e.path());
    return total;
  };
  add_pages(2500);
  run();
  const double half = static_cast<double>(html_bytes());
  result_store().reset();
  add_pages(5000);
  run();
  const double full = static_cast<double>(html_bytes());
  EXPECT_EQ(files_in(html_dir()).size(), 5001u);
  // Every page lists at most 21 numbers: twice the pages, about twice the
  // bytes (every page listing every number made it four times).
  EXPECT_LT(full / half, 2.2);
  EXPECT_LT(full, 5001.0 * 1024);
}

TEST_F(Generate, FullDiskKeepsThePreviousSitemapAndSaysSo) {
  settings("10000", false);
  add_pages(3);
  run();
  const auto previous = snapshot();
  // One HTML page at 10,000 per page: sitemap1.html and index.html, plus the two XML files.
  ASSERT_EQ(previous.size(), 4u);

  // A file-size limit stands in for a full disk: writes past it fail.
  constexpr rlim_t kLimit = 64 * 1024;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  // Ignores SIGXFSZ so that a write past the limit fails with EFBIG instead of ending the process.
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit small = old;
  small.rlim_cur = kLimit;
  // Only the soft limit is lowered, so the old limit can be restored after the run.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  result_store().reset();
  add_pages(3000);  // about 300 KB of sitemap and of page
  generate_sitemaps(m_output);
  // The limit and the signal handler are restored before any assertion, so a failed check cannot
  // leave them in place for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &old_action, nullptr);

  const std::string d = m_dir.dir();
  EXPECT_EQ(cannot_create_lines(),
            (std::vector<std::string>{"无法创建文件：" + d + "sitemapxml/sitemap1.xml（文件超过允许的大小）",
                                      "无法创建文件：" + d + "sitemap/sitemap1.html（文件超过允许的大小）"}));
  EXPECT_TRUE(logged("网站地图不完整：" + d + "sitemapxml"));
  EXPECT_TRUE(logged("网站地图不完整：" + d + "sitemap"));
  const GenerationReport report = last_generation_report();
  EXPECT_EQ(report.failed, 2);
  // Both failures must be reported with errno EFBIG, against the final file names.
  EXPECT_EQ(report.failed_files, (std::vector<FileFailure>{{d + "sitemapxml/sitemap1.xml", EFBIG},
                                                           {d + "sitemap/sitemap1.html", EFBIG}}));
  // Nothing was published: the summary must not count addresses written.
  EXPECT_FALSE(report.published);
  EXPECT_EQ(report.records, 0);
  EXPECT_TRUE(logged("网站地图未写入；上一次的网站地图保持不变。"));
  // Nothing incomplete under a final name: the previous files, untouched.
  EXPECT_EQ(snapshot(), previous);
  EXPECT_FALSE(fs::exists(staging_dir()));
  expect_xml_valid();
}

// A real full disk: a small tmpfs over the program folder, in a child with
// a mount namespace of its own. The reason is named, in the language the
// user chose.
TEST_F(Generate, FullDiskNamesNoSpaceLeftInTheChosenLanguage) {
  TempDir out;
  const fs::path result = out.path() / "result.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The mount is made private first so the tmpfs does not propagate outside the child; when any
    // step is not allowed, exit code 77 makes the parent skip the test.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("cartolane-test", m_dir.dir().c_str(), "tmpfs", 0, "size=256k") != 0) {
      _exit(77);
    }
    // The tmpfs hides the folders below it, so they are created again inside it.
    fs::create_directories(xml_dir());
    fs::create_directories(html_dir());
    add_pages(3);
    // A first run of three pages fits within 256 KiB and is the previous sitemap to keep.
    generate_sitemaps(m_output);
    const auto previous = snapshot();
    set_current_language(Language::English);
    result_store().reset();
    add_pages(5000);  // about 500 KB of sitemap and of pages
    generate_sitemaps(m_output);
    std::string lines;
    for (const std::string& line : m_sink->log_lines()) lines += line + "\n";
    // Log lines go to a folder outside the tmpfs, so the parent can read them after the child
    // exits.
    spit(result, lines);
    const GenerationReport report = last_generation_report();
    const bool kept = previous.size() == 5 && snapshot() == previous && !fs::exists(staging_dir());
    // The child reports through its exit code: 0 only when the previous files are unchanged, no
    // staging folder is left and nothing was published.
    _exit(kept && !report.published && report.records == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small file system";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the previous sitemap changed or the run said it published";
  const std::string lines = slurp(result);
  EXPECT_NE(lines.find("Cannot create the file: " + m_dir.dir() + "sitemap"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" (no space left on the device)\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("The sitemap is not written; the previous sitemap is kept."), std::string::npos) << lines;
  // Every message must be in English, none in the Chinese of the default language.
  EXPECT_EQ(lines.find("无法"), std::string::npos) << lines;
}

TEST_F(Generate, StopWhileWritingKeepsThePreviousSitemap) {
  settings("1", false);
  add_pages(3);
  run();
  const auto previous = snapshot();

  // The program closes while page 20 is written.
  class ClosingSink : public CapturingSink {
   public:
    void log_line(std::string line) override {
      // Setting alive to 0 when the run logs page 20 stands for the program closing halfway
      // through a run.
      if (line == "生成 sitemap20...") crawl_state().alive.store(0);
      CapturingSink::log_line(std::move(line));
    }
  };
  auto sink = std::make_shared<ClosingSink>();
  install_message_sink(sink);
  result_store().reset();
  add_pages(100);
  generate_sitemaps(m_output);
  // The running flag and the fixture's own sink are restored before any check.
  crawl_state().alive.store(1);
  install_message_sink(m_sink);

  EXPECT_TRUE(last_generation_report().abandoned);
  EXPECT_EQ(snapshot(), previous);
  EXPECT_FALSE(fs::exists(staging_dir()));
  // The abandoned run still sends its notice: two runs, two notices.
  EXPECT_EQ(m_notices.load(), 2);
  expect_xml_valid();
}

TEST_F(Generate, KilledWhileWritingKeepsThePreviousSitemap) {
  settings("1", false);
  add_pages(3);
  run();
  const auto previous = snapshot();
  result_store().reset();
  add_pages(20000);

  for (const int signal_number : {SIGTERM, SIGKILL}) {
    // The run happens in a forked child so it can be killed partway; SIGTERM is sent first and
    // SIGKILL second.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      generate_sitemaps(m_output);
      _exit(0);
    }
    // Killed once the run has written a good part of its pages.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      // Waits until the 500th page is in the staging folder, up to 60 seconds; the error_code form
      // keeps a folder that disappears mid-check from throwing.
      if (fs::exists(staging_dir() / "sitemap" / "sitemap500.html", ec)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // If the child exited, the run was never interrupted and the check would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    EXPECT_EQ(snapshot(), previous) << signal_number;
    expect_xml_valid();
  }

  // The next run clears what the killed one left and publishes its own.
  run();
  EXPECT_FALSE(fs::exists(staging_dir()));
  // 20,000 pages of one address each, plus index.html; nothing is left from the killed runs.
  EXPECT_EQ(files_in(html_dir()).size(), 20001u);
  EXPECT_EQ(count_of(slurp(xml_dir() / "sitemap1.xml"), "<url>"), 20000u);
}

TEST_F(Generate, FoldersLeftByAStoppedRunGoBackToTheUser) {
  // A run stopped after the swap and before the user's folders moved over.
  fs::create_directories(staging_dir() / "sitemap" / "images");
  spit(staging_dir() / "sitemap" / "images" / "logo.png", "png");
  spit(staging_dir() / "sitemap" / "sitemap1.html", "old");
  add_pages(1);
  run();
  EXPECT_EQ(slurp(html_dir() / "images" / "logo.png"), "png");
  EXPECT_FALSE(fs::exists(staging_dir()));
  EXPECT_EQ(files_in(html_dir()), (std::set<std::string>{"sitemap1.html", "index.html", "images"}));
}

// Every file below a folder, links shown as "-> target", with its content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      // A link is recorded by its target and not followed, so files it leads to are not listed
      // twice or changed.
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out[rel] = slurp(it->path());
    } else {
      // A folder is recorded as its path followed by "/" with empty content.
      out[rel + "/"] = "";
    }
  }
  return out;
}

// An output folder that is a link to the user's folder (a web root, say)
// is written into: the link stays, the user's files and sub-folders stay,
// the previous run's files are replaced or removed, nothing else is.
TEST_F(Generate, LinkedOutputFoldersAreWrittenIntoAndKeepTheUsersFiles) {
  TempDir web;
  const fs::path xml_target = web.path() / "xml";
  const fs::path html_target = web.path() / "html";
  fs::create_directories(xml_target / "sub");
  fs::create_directories(html_target / "images");
  spit(xml_target / "robots.txt", "user");
  spit(xml_target / "sub" / "keep.xml", "user");
  spit(xml_target / "sitemap7.xml", "old run");
  spit(xml_target / "sitemap1.xml", "old run");
  spit(xml_target / "index.xml", "old run");
  spit(html_target / "notes.txt", "user");
  spit(html_target / "images" / "logo.png", "png");
  spit(html_target / "sitemap9.html", "old run");
  spit(html_target / "sitemap10.html.bak", "user");
  fs::remove_all(xml_dir());
  fs::remove_all(html_dir());
  fs::create_directory_symlink(xml_target, xml_dir());
  fs::create_directory_symlink(html_target, html_dir());

  add_pages(3);  // k = 2: two pages
  run();
  const GenerationReport report = last_generation_report();
  EXPECT_TRUE(report.published);
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(report.records, 3);
  EXPECT_TRUE(fs::is_symlink(xml_dir()));
  EXPECT_TRUE(fs::is_symlink(html_dir()));
  EXPECT_FALSE(fs::exists(staging_dir()));

  const auto xml = tree(xml_target);
  // robots.txt, sub/, sub/keep.xml and the two new files; the old sitemap7.xml is gone.
  EXPECT_EQ(xml.size(), 5u);
  EXPECT_EQ(xml.at("robots.txt"), "user");
  EXPECT_EQ(xml.at("sub/"), "");
  EXPECT_EQ(xml.at("sub/keep.xml"), "user");
  EXPECT_EQ(count_of(xml.at("sitemap1.xml"), "<url>"), 3u);
  EXPECT_EQ(count_of(xml.at("index.xml"), "<sitemap>"), 1u);

  const auto html = tree(html_target);
  // The user's four entries (notes.txt, images/, images/logo.png and sitemap10.html.bak, which is
  // not a name the run writes) plus the two pages and index.html.
  EXPECT_EQ(html.size(), 7u);
  EXPECT_EQ(html.at("notes.txt"), "user");
  EXPECT_EQ(html.at("images/"), "");
  EXPECT_EQ(html.at("images/logo.png"), "png");
  EXPECT_EQ(html.at("sitemap10.html.bak"), "user");
  EXPECT_EQ(count_of(html.at("sitemap1.html"), "target=_blank"), 2u);
  EXPECT_EQ(count_of(html.at("sitemap2.html"), "target=_blank"), 1u);
  EXPECT_EQ(html.at("index.html"), html.at("sitemap1.html"));

  // A second, smaller run removes what only the first one wrote.
  result_store().reset();
  add_pages(1);
  run();
  // One record makes one page, so the page the first run wrote as sitemap2.html is removed.
  EXPECT_EQ(tree(html_target).count("sitemap2.html"), 0u);
  EXPECT_EQ(tree(html_target).at("notes.txt"), "user");
  EXPECT_EQ(tree(xml_target).at("sub/keep.xml"), "user");
}

// A sub-folder of an output folder that is a link keeps its link and the
// files it leads to, whatever the run does with the folder around it.
TEST_F(Generate, LinkedSubFoldersAndTheirFilesStay) {
  TempDir elsewhere;
  spit(elsewhere.path() / "photo.jpg", "jpg");
  fs::create_directories(elsewhere.path() / "deep");
  spit(elsewhere.path() / "deep" / "a.txt", "a");
  fs::create_directory_symlink(elsewhere.path(), html_dir() / "media");
  fs::create_directory_symlink(elsewhere.path(), xml_dir() / "media");
  const auto before = tree(elsewhere.path());
  add_pages(3);
  // Two runs, so the second also clears a folder the first one wrote.
  for (int i = 0; i < 2; ++i) run();
  EXPECT_EQ(tree(elsewhere.path()), before);
  EXPECT_EQ(fs::read_symlink(html_dir() / "media"), elsewhere.path());
  EXPECT_EQ(fs::read_symlink(xml_dir() / "media"), elsewhere.path());
  EXPECT_TRUE(fs::exists(html_dir() / "sitemap2.html"));
}

// A staging folder that is a link is not the run's to clear: it is left
// alone with everything it leads to, and nothing is published.
TEST_F(Generate, LinkedStagingFolderIsRefusedAndLeftAlone) {
  add_pages(3);
  run();
  const auto previous = snapshot();
  TempDir elsewhere;
  fs::create_directories(elsewhere.path() / "sitemap");
  spit(elsewhere.path() / "sitemap" / "sitemap1.html", "user");
  spit(elsewhere.path() / "data.txt", "user");
  const auto before = tree(elsewhere.path());
  // A staging folder that is a link to a folder holding files, one with the name of a page.
  fs::create_directory_symlink(elsewhere.path(), staging_dir());

  result_store().reset();
  add_pages(5);
  run();
  EXPECT_EQ(tree(elsewhere.path()), before);
  EXPECT_TRUE(fs::is_symlink(staging_dir()));
  EXPECT_EQ(snapshot(), previous);
  EXPECT_TRUE(logged("暂存文件夹 " + staging_dir().string() + " 是符号链接或不是文件夹"));
  EXPECT_FALSE(last_generation_report().published);
  EXPECT_EQ(last_generation_report().records, 0);
  // Refusing the staging folder counts as a failure, and the previous sitemap stays.
  EXPECT_GT(last_generation_report().failed, 0);
}

// A link that leads nowhere, or to a file, is no folder: it stays as it
// is and takes no files; the other folder is published.
TEST_F(Generate, LinkToNothingOrToAFileStaysAsItIs) {
  TempDir elsewhere;
  spit(elsewhere.path() / "file", "user");
  fs::remove_all(xml_dir());
  fs::remove_all(html_dir());
  // A folder link to a path that does not exist, and a link to a regular file, in place of the two
  // output folders.
  fs::create_directory_symlink(elsewhere.path() / "missing", xml_dir());
  fs::create_symlink(elsewhere.path() / "file", html_dir());
  add_pages(1);
  run();
  EXPECT_EQ(fs::read_symlink(xml_dir()), elsewhere.path() / "missing");
  EXPECT_EQ(fs::read_symlink(html_dir()), elsewhere.path() / "file");
  // Nothing is created at the missing target.
  EXPECT_FALSE(fs::exists(elsewhere.path() / "missing"));
  EXPECT_EQ(tree(elsewhere.path()), (std::map<std::string, std::string>{{"file", "user"}}));
  EXPECT_FALSE(last_generation_report().published);
}

}  // namespace
}  // namespace cartolane
