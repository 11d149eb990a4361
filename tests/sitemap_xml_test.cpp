// XML sitemaps, their gzip form and the sitemap index.
#include "output/sitemap_xml.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>

#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "tests/process_state.hpp"
#include "tests/testkit.hpp"

// POSIX has a program declare environ itself; it is passed to posix_spawnp so that localedef
// inherits this process's environment.
extern char** environ;

namespace cartolane {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;
using testkit::TempDir;

// 2023-11-14 22:13:20 UTC: the 14th in UTC, already the 15th in UTC+8.
constexpr std::time_t kStamp = 1700000000;

// Sets TZ and calls tzset so that local-time conversions use the given zone, then restores the
// previous TZ, or unsets it, on destruction.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // The value is copied, because setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) m_old = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (m_old.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", m_old.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string m_old;
};

using testkit::gunzip;

// Unlike the HTML golden files, these are compared as they are, with no token replaced.
std::string golden(const char* name) { return slurp(testkit::fixtures() / "output" / name); }

// Drops every CR, so the plain golden can be compared with the LF-only gzip text.
std::string without_cr(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}

// The calls behind sitemap_small.xml: every optional line, both present and
// absent, and every character XML needs escaped.
void write_small(sitemap& s) {
  s.add_url("http://www.example.com/", kStamp, "daily", 1.0f);
  s.add_url("http://www.example.com/a?x=1&y='2'\"<b>&amp;z", kStamp, "weekly", 0.9f);
  // A timestamp of 0, a null change frequency and a priority of 0 leave out all the optional
  // lines.
  s.add_url("http://www.example.com/min", 0, nullptr, 0.0f);
  // An empty change frequency string, as distinct from the null one above.
  s.add_url("http://www.example.com/e", kStamp, "", 0.1f);
}

TEST(SitemapXml, PlainFileMatchesGoldenBytes) {
  // In UTC, kStamp falls on the 14th.
  TimeZone utc("UTC");
  TempDir tmp;
  sitemap s;
  ASSERT_EQ(s.open(tmp.dir() + "s.xml", "UTF-8", 0), 0);
  write_small(s);
  s.close();
  EXPECT_EQ(slurp(tmp.path() / "s.xml"), golden("sitemap_small.xml"));
  EXPECT_EQ(s.file_name(), tmp.dir() + "s.xml");
}

TEST(SitemapXml, GzipFileHoldsTheSameTextWithLfLineEnds) {
  TimeZone utc("UTC");
  TempDir tmp;
  sitemap s;
  ASSERT_EQ(s.open(tmp.dir() + "s.xml", "UTF-8", 1), 0);
  write_small(s);
  s.close();
  // With compress set to 1, only the name with ".gz" appended is written.
  EXPECT_FALSE(fs::exists(tmp.path() / "s.xml"));
  const std::string raw = slurp(tmp.path() / "s.xml.gz");
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f);  // RFC 1952 2.3.1: gzip magic
  EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8b);
  EXPECT_EQ(gunzip(tmp.path() / "s.xml.gz"), golden("sitemap_small_gz.xml"));
  // The gzip golden is the plain golden with every CR removed.
  EXPECT_EQ(golden("sitemap_small_gz.xml"), without_cr(golden("sitemap_small.xml")));
  EXPECT_EQ(s.file_name(), tmp.dir() + "s.xml.gz");
}

TEST(SitemapXml, LastModIsTheLocalDate) {
  // POSIX TZ offsets have the opposite sign, so "CST-8" is eight hours east of UTC, where kStamp
  // is the 15th and a day later the 16th.
  TimeZone east("CST-8");
  TempDir tmp;
  sitemap s;
  ASSERT_EQ(s.open(tmp.dir() + "s.xml", "UTF-8", 0), 0);
  s.add_url("http://www.example.com/", kStamp, nullptr, 0.0f);
  s.add_url("http://www.example.com/b", kStamp + 86400, nullptr, 0.0f);
  s.close();
  const std::string text = slurp(tmp.path() / "s.xml");
  EXPECT_NE(text.find("<lastmod>2023-11-15</lastmod>"), std::string::npos) << text;
  EXPECT_NE(text.find("<lastmod>2023-11-16</lastmod>"), std::string::npos) << text;
}

TEST(SitemapXml, OpenAndCloseAloneGiveThreeLines) {
  TempDir tmp;
  sitemap s;
  ASSERT_EQ(s.open(tmp.dir() + "s.xml", "GB2312", 0), 0);
  s.close();
  s.close();  // harmless
  // Only the XML declaration with the given encoding, the urlset root and its closing tag, each
  // followed by CR LF.
  EXPECT_EQ(slurp(tmp.path() / "s.xml"),
            "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
            "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\r\n"
            "</urlset>\r\n");
}

// add_url fails before open and again after close, and nothing is created.
TEST(SitemapXml, AddUrlWithoutOpenFileWritesNothing) {
  TempDir tmp;
  sitemap s;
  EXPECT_EQ(s.add_url("http://www.example.com/", kStamp, "daily", 1.0f), -1);
  s.close();
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  ASSERT_EQ(s.open(tmp.dir() + "s.xml", "UTF-8", 0), 0);
  s.close();
  EXPECT_EQ(s.add_url("http://www.example.com/", kStamp, "daily", 1.0f), -1);
}

TEST(SitemapXml, FileThatCannotBeCreatedFailsOpen) {
  TempDir tmp;
  // Both the plain and the gzip form fail to open inside a missing folder.
  for (int compress : {0, 1}) {
    sitemap s;
    EXPECT_EQ(s.open(tmp.dir() + "missing/s.xml", "UTF-8", compress), -1);
    EXPECT_EQ(s.add_url("http://www.example.com/", kStamp, "daily", 1.0f), -1);
    s.close();
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A priority line is written only when the priority is above 0, which NaN and negatives fail; it
// is rounded to one decimal, so 0.04 gives 0.0.
TEST(SitemapXml, PriorityWrittenWithOneDecimal) {
  struct Case {
    float priority;
    const char* line;  // nullptr: no priority line
  };
  const Case cases[] = {
      {1.0f, "<priority>1.0</priority>"},
      {0.9f, "<priority>0.9</priority>"},
      {0.1f, "<priority>0.1</priority>"},
      {static_cast<float>(1.0 - 3 * 0.1), "<priority>0.7</priority>"},
      {0.04f, "<priority>0.0</priority>"},  // above 0: the line is written
      {0.0f, nullptr},
      {-0.5f, nullptr},
      {std::numeric_limits<float>::quiet_NaN(), nullptr},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    sitemap s;
    ASSERT_EQ(s.open(tmp.dir() + "p.xml", "UTF-8", 0), 0);
    s.add_url("http://www.example.com/", 0, nullptr, c.priority);
    s.close();
    const std::string text = slurp(tmp.path() / "p.xml");
    if (c.line != nullptr) {
      EXPECT_NE(text.find(std::string("    ") + c.line + "\r\n"), std::string::npos) << c.priority;
    } else {
      EXPECT_EQ(text.find("priority"), std::string::npos) << c.priority;
    }
  }
}

// A locale whose decimal point is a comma: an installed one, or one built
// with localedef into folder (found through LOCPATH). Empty when neither.
std::string decimal_comma_locale(const TempDir& folder) {
  // Tries installed locales first; setlocale returns null for a name that is not installed and
  // otherwise switches the process's LC_NUMERIC.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) return name;
  }
  const std::string out = folder.dir() + "de_DE.UTF-8";
  std::string prog = "localedef", i = "-i", src = "de_DE", f = "-f", charmap = "UTF-8", target = out;
  char* argv[] = {prog.data(), i.data(), src.data(), f.data(), charmap.data(), target.data(), nullptr};
  pid_t pid = 0;
  int status = 0;
  // Any failure to spawn, to wait, an abnormal exit or a non-zero exit status gives an empty
  // result.
  if (posix_spawnp(&pid, "localedef", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "";
  }
  ::setenv("LOCPATH", folder.path().c_str(), 1);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return "de_DE.UTF-8";
  ::unsetenv("LOCPATH");
  return "";
}

TEST(SitemapXml, PriorityIgnoresADecimalCommaLocale) {
  // A desktop toolkit sets the user's locale at start; "%.1f" would then
  // write "0,9", which no search engine reads as a priority.
  TempDir tmp;
  const std::string locale = decimal_comma_locale(tmp);
  if (locale.empty()) GTEST_SKIP() << "no locale with a decimal comma available";
  char probe[16];
  // The probe confirms that printf now writes a comma, so the check below really runs under a
  // decimal-comma locale.
  std::snprintf(probe, sizeof probe, "%.1f", 0.9);
  EXPECT_STREQ(probe, "0,9");
  sitemap s;
  ASSERT_EQ(s.open(tmp.dir() + "p.xml", "UTF-8", 0), 0);
  s.add_url("http://www.example.com/", 0, nullptr, 0.9f);
  s.close();
  // The C numeric locale and LOCPATH are restored before the check, so later tests run unaffected.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  EXPECT_NE(slurp(tmp.path() / "p.xml").find("<priority>0.9</priority>"), std::string::npos);
}

TEST(SitemapXml, MinimalEntryIsThreeLines) {
  TempDir tmp;
  sitemap s;
  ASSERT_EQ(s.open(tmp.dir() + "s.xml", "UTF-8", 0), 0);
  EXPECT_EQ(s.add_url("http://www.example.com/x", 0, nullptr, 0.0f), 0);
  s.close();
  const std::string text = slurp(tmp.path() / "s.xml");
  // Two-space <url> indent, four-space <loc> indent, and nothing else when all optional fields are
  // empty.
  EXPECT_NE(text.find("\r\n  <url>\r\n    <loc>http://www.example.com/x</loc>\r\n  </url>\r\n</urlset>\r\n"),
            std::string::npos)
      << text;
}

TEST(SitemapXml, EscapingIsOrderedAndNeverDoubled) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"&'\"><", "&amp;&apos;&quot;&gt;&lt;"},
      {"a&amp;b", "a&amp;amp;b"},
      {"&lt;", "&amp;lt;"},
      {"plain", "plain"},
      {"", ""},
  };
  // & is escaped in the same pass as the others, so the & of a produced entity is never escaped
  // again, while an & already in the input always is.
  for (const Case& c : cases) EXPECT_EQ(escape_xml_location(c.in), c.out) << c.in;
}

TEST(SitemapXml, LocationCutBeforeEscapingThenWrittenWhole) {
  TempDir tmp;
  const std::string at_limit(kLocationMax, 'a');
  const std::string past = at_limit + "b";
  // The cut falls before the escaping: 2045 bytes and "&" become 2049 bytes.
  const std::string grown = std::string(kLocationMax - 1, 'a') + "&";
  sitemap s;
  ASSERT_EQ(s.open(tmp.dir() + "s.xml", "UTF-8", 0), 0);
  s.add_url(at_limit, 0, nullptr, 0.0f);
  s.add_url(past, 0, nullptr, 0.0f);
  // After the cut keeps the final "&", the "<<<" lies wholly past the limit and is dropped.
  s.add_url(grown + "<<<", 0, nullptr, 0.0f);
  s.close();
  const std::string text = slurp(tmp.path() / "s.xml");
  const std::string loc = "<loc>" + at_limit + "</loc>";
  const std::size_t first = text.find(loc);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(loc, first + 1), std::string::npos);  // the 2047th byte was cut
  EXPECT_EQ(text.find("b</loc>"), std::string::npos);
  // The escaped location is longer than kLocationMax and is written whole.
  EXPECT_NE(text.find("<loc>" + std::string(kLocationMax - 1, 'a') + "&amp;</loc>"), std::string::npos);
}

TEST(SitemapXml, FileNameLongerThanLimitIsRefusedNotCut) {
  TempDir tmp;
  // Nested folders make a path of exactly kSitemapNameMax bytes possible
  // beneath the 255-byte limit of one name.
  std::string dir = tmp.dir();
  while (dir.size() < kSitemapNameMax - 120) {
    dir += std::string(100, 'd') + "/";
    fs::create_directory(dir);
  }
  const std::string at_limit = dir + std::string(kSitemapNameMax - dir.size() - 4, 'n') + ".xml";
  ASSERT_EQ(at_limit.size(), kSitemapNameMax);
  // A name of exactly kSitemapNameMax bytes opens in both forms, even though ".gz" then adds 3
  // bytes.
  for (int compress : {0, 1}) {
    sitemap s;
    EXPECT_EQ(s.open(at_limit, "UTF-8", compress), 0);
    s.close();
    EXPECT_TRUE(fs::exists(compress != 0 ? at_limit + ".gz" : at_limit));

    const std::string past = at_limit.substr(0, at_limit.size() - 4) + "n.xml";
    EXPECT_EQ(s.open(past, "UTF-8", compress), -1);
    EXPECT_FALSE(fs::exists(past));
    // The refused name was not cut down to the limit and opened.
    EXPECT_FALSE(fs::exists(past.substr(0, kSitemapNameMax)));
    // After a refused open nothing is open, so add_url fails.
    EXPECT_EQ(s.add_url("http://www.example.com/", 0, nullptr, 0.0f), -1);
  }
}

// The program folder (with sitemapxml/) and the crawl state come from the
// shared process-state fixture.
class SitemapIndex : public testkit::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    // Index locations are built from this host and the sitemapxml folder.
    crawl_state().set_site_host("www.example.com");
  }
  fs::path index() const { return m_tmp.path() / "sitemapxml" / "index.xml"; }
  TempDir& m_tmp = m_dir;
};

// The index takes its date from the clock: the golden file says YYYY-MM-DD.
// A run across midnight is retried once.
std::string index_with_date(int count, const char* encoding, int compress, const fs::path& path,
                            std::string& date) {
  // A differing date before and after the write means midnight passed, so the write is repeated;
  // if both attempts differ, date is left as it was.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string before = local_date_text(std::time(nullptr));
    EXPECT_TRUE(write_sitemap_index(count, encoding, compress));
    const std::string after = local_date_text(std::time(nullptr));
    if (before == after) {
      date = before;
      break;
    }
  }
  return slurp(path);
}

std::string with_date(std::string text, const std::string& date) {
  // 10 is the length of "YYYY-MM-DD"; every occurrence is replaced.
  for (std::size_t at; (at = text.find("YYYY-MM-DD")) != std::string::npos;) text.replace(at, 10, date);
  return text;
}

TEST_F(SitemapIndex, ThreeCompressedFilesMatchGoldenBytes) {
  std::string date;
  // Three compressed entries, with GB2312 in the XML declaration.
  const std::string text = index_with_date(3, "GB2312", 1, index(), date);
  EXPECT_EQ(text, with_date(golden("index_three_gz.xml"), date));
}

TEST_F(SitemapIndex, NoFilesGiveRootOnly) {
  ASSERT_TRUE(write_sitemap_index(0, "UTF-8", 0));
  EXPECT_EQ(slurp(index()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\r\n"
            "</sitemapindex>\r\n");
}

TEST_F(SitemapIndex, PlainNamesWithoutGz) {
  ASSERT_TRUE(write_sitemap_index(2, "UTF-8", 0));
  const std::string text = slurp(index());
  EXPECT_NE(text.find("<loc>http://www.example.com/sitemapxml/sitemap2.xml</loc>\r\n"), std::string::npos);
  // With compress at 0, no location carries ".gz".
  EXPECT_EQ(text.find(".gz"), std::string::npos);
}

TEST_F(SitemapIndex, FolderMissingReportsFailure) {
  // Without the sitemapxml folder the index cannot be written: false, and no file.
  fs::remove(m_tmp.path() / "sitemapxml");
  EXPECT_FALSE(write_sitemap_index(1, "UTF-8", 0));
  EXPECT_FALSE(fs::exists(index()));
}


// ---- Every file is well-formed and checked ----

TEST(SitemapXml, LocationIsAlwaysAUri) {
  struct Case {
    std::string location;
    const char* written;
  } const cases[] = {
      {"http://a.example/plain?q=1", "http://a.example/plain?q=1"},
      {"http://a.example/\xE4\xB8\xAD", "http://a.example/%E4%B8%AD"},  // raw UTF-8
      {"http://a.example/\xD6\xD0", "http://a.example/%D6%D0"},         // raw GBK
      {"http://a.example/a b\t\x01\x7F", "http://a.example/a%20b%09%01%7F"},
      {"http://a.example/%41&x", "http://a.example/%41&amp;x"},         // escapes stay, XML still escaped
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string name = tmp.dir() + "s.xml";
    sitemap s;
    ASSERT_EQ(s.open(name, kSitemapEncoding, 0), 0);
    // add_entry takes the lastmod as text; an empty one gives no lastmod line.
    s.add_entry(c.location, "", nullptr, 0.0f);
    ASSERT_TRUE(s.close());
    const std::string xml = slurp(name);
    EXPECT_NE(xml.find(std::string("<loc>") + c.written + "</loc>"), std::string::npos) << xml;
    // With kSitemapEncoding, the declaration says UTF-8.
    EXPECT_NE(xml.find("encoding=\"UTF-8\""), std::string::npos);
  }
}

TEST(SitemapXml, LastmodInW3cFormAndCountsOfTheOpenFile) {
  TempDir tmp;
  const std::string name = tmp.dir() + "s.xml";
  sitemap s;
  ASSERT_EQ(s.open(name, kSitemapEncoding, 0), 0);
  // After open, byte_count holds the header bytes alone.
  const std::size_t header = s.byte_count();
  // entry_bytes gives the exact size of an entry before it is written, so the file size is header
  // + entries + closing_bytes().
  const std::size_t entry = s.entry_bytes("http://a.example/", "1994-11-06T08:49:37+00:00", "daily", 0.5f);
  s.add_entry("http://a.example/", "1994-11-06T08:49:37+00:00", "daily", 0.5f);
  EXPECT_EQ(s.entry_count(), 1u);
  EXPECT_EQ(s.byte_count(), header + entry);
  ASSERT_TRUE(s.close());
  const std::string xml = slurp(name);
  EXPECT_EQ(xml.size(), header + entry + sitemap::closing_bytes());
  // The lastmod text is written as given, in W3C datetime form with its offset.
  EXPECT_NE(xml.find("    <lastmod>1994-11-06T08:49:37+00:00</lastmod>\r\n"), std::string::npos);
}

// A full disk: /dev/full takes the file and fails every write.
TEST(SitemapXml, WriteFailureMakesCloseReportAnIncompleteFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir tmp;
  for (const int compress : {0, 1}) {
    const std::string name = tmp.dir() + "full" + std::to_string(compress) + ".xml";
    // A link to /dev/full under the name open will use, with ".gz" added for the compressed form,
    // so open succeeds and every write fails.
    fs::create_symlink("/dev/full", compress != 0 ? name + ".gz" : name);
    sitemap s;
    ASSERT_EQ(s.open(name, kSitemapEncoding, compress), 0) << compress;
    for (int i = 0; i < 2000; ++i) s.add_entry("http://a.example/" + std::to_string(i), "", "daily", 0.5f);
    // close reports the failed writes; a second close, with nothing open, reports success.
    EXPECT_FALSE(s.close()) << compress;
    EXPECT_TRUE(s.close()) << "nothing left open";
  }
  TempDir ok;
  sitemap s;
  // A normal compressed file closes with true, so a false above comes from the failing writes.
  ASSERT_EQ(s.open(ok.dir() + "ok.xml", kSitemapEncoding, 1), 0);
  EXPECT_TRUE(s.close());
}

TEST_F(SitemapIndex, WriteFailureIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // write_sitemap_index_to writes to the given path: false when the writes fail, true in an
  // ordinary folder.
  EXPECT_FALSE(write_sitemap_index_to("/dev/full", 3, kSitemapEncoding, 0));
  EXPECT_TRUE(write_sitemap_index_to(m_dir.dir() + "index.xml", 3, kSitemapEncoding, 0));
}

}  // namespace
}  // namespace cartolane
