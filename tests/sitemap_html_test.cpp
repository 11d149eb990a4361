// HTML sitemap pages: the template language, the fallback markup and the
// default template.
#include "output/sitemap_html.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/program.hpp"
#include "output/default_template.hpp"
#include "support/home.hpp"
#include "tests/process_state.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;
using testkit::spit;
using testkit::TempDir;

// Home domain that a template must contain, in any letter case, once its site placeholders are
// filled; a template without it is not used and the fallback markup is written instead.
const std::string kHome(HOME_DOMAIN);

// Reads a fixture from fixtures/output and puts kHome in place of every "@HOME_DOMAIN@" token, so
// the golden files match whatever home domain the build uses.
std::string golden(const char* name) {
  std::string text = slurp(testkit::fixtures() / "output" / name);
  const std::string token = "@HOME_DOMAIN@";
  // Each pass searches from the start of the text, so the loop ends only while kHome does not
  // itself contain the token.
  for (std::size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), kHome);
  return text;
}

// ASCII-only upper case: bytes outside a to z, including every byte of a multibyte UTF-8
// character, pass through unchanged.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

using testkit::count_of;

// One crawled address and its title, handed to add_url in the order given.
struct Entry {
  std::string address;
  std::string title;
};

// Writes one page of a run in dir, with the template found there, and
// returns its bytes.
std::string page_in(const TempDir& dir, int total, int current, const std::vector<Entry>& entries,
                    std::string_view host = "www.example.com", std::string_view charset = "UTF-8") {
  // A fresh writer per call, so nothing carries over between pages; the template is looked up in
  // the folder passed as the fourth argument of open_page.
  sitemap_html html;
  const std::string name = dir.dir() + "page.html";
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
  // returning void.
  EXPECT_EQ(html.open_page(name, charset, host, dir.dir(), total, current), 0);
  for (const Entry& e : entries) EXPECT_EQ(html.add_url(e.address, e.title), 0);
  // The page is read only after close_page, which writes what follows the urls loop: the middle
  // text, the pager bodies and the tail.
  html.close_page();
  return slurp(name);
}

// Each test gets its own temporary folder; set_template puts the template there and page() writes
// a page that reads it.
class SitemapHtml : public ::testing::Test {
 protected:
  // An empty text still creates the file, which the tests below treat as an unusable template.
  void set_template(const std::string& text) { spit(m_tmp.path() / kTemplateFileName, text); }
  std::string page(int total, int current, const std::vector<Entry>& entries,
                   std::string_view host = "www.example.com", std::string_view charset = "UTF-8") {
    return page_in(m_tmp, total, current, entries, host, charset);
  }
  TempDir m_tmp;
};

// A quote in the address and markup in the title, so golden comparisons cover the escaping of both
// fields.
const std::vector<Entry> kTwo = {{"http://www.example.com/o'neil", "O'Neil <b>x</b>"},
                                 {"http://www.example.com/b", "B"}};

// No template file in the folder, so this is the fallback markup for page 2 of a run of 3.
TEST_F(SitemapHtml, FallbackPageTwoOfThreeMatchesGoldenBytes) {
  EXPECT_EQ(page(3, 2, kTwo), golden("fallback_page2of3.html"));
}

TEST_F(SitemapHtml, UnusableTemplatesGiveTheFallbackPage) {
  const std::string expected = golden("fallback_page2of3.html");
  // The body holds both loops, so the only reason these templates are refused is the missing or
  // shortened home domain, or the absence of any bytes.
  const std::string body = "<!--{loop urls}-->[{{URL}}]<!--{/loop}--><!--{loop pages}-->p<!--{/loop}-->";
  struct Case {
    const char* why;
    std::string text;
  };
  const Case cases[] = {
      {"zero bytes", ""},
      {"no home domain", "<html>" + body + "</html>"},
      {"home domain cut short", "<html>" + kHome.substr(0, kHome.size() - 1) + body + "</html>"},
  };
  for (const Case& c : cases) {
    set_template(c.text);
    // The case label is streamed into the failure message, so a failing case is named.
    EXPECT_EQ(page(3, 2, kTwo), expected) << c.why;
  }
}

TEST_F(SitemapHtml, HomeDomainInCapitalsIsAccepted) {
  set_template("<!-- " + upper(kHome) + " --><!--{loop urls}-->[{{URL}}]<!--{/loop}-->");
  // Two CR LF at the end: one closes the urls body, and with a total of 1 and no pages loop the
  // pager writes one empty line.
  EXPECT_EQ(page(1, 1, {{"http://www.example.com/a", "A"}}), "<!-- " + upper(kHome) + " -->[http://www.example.com/a]\r\n\r\n");
}

TEST_F(SitemapHtml, HomeDomainMayComeFromTheSiteHost) {
  // The test runs after the site's placeholders are filled.
  set_template("{{SITE_HOST}}<!--{loop urls}-->[{{URL}}]<!--{/loop}-->");
  // {{SITE_HOST}} is filled with a host ending in the home domain, which makes the template
  // usable; a total of 0 writes no pager lines at all.
  EXPECT_EQ(page(0, 1, {{"http://x.example.com/a", "A"}}, "shop." + kHome),
            "shop." + kHome + "[http://x.example.com/a]\r\n");
}

TEST_F(SitemapHtml, SmallTemplatePageMatchesGoldenBytes) {
  // Template lines ending in CR LF reach the page as CR CR LF.
  set_template(golden("template_small.html"));
  // Query characters and a double quote in the address, and tags in the title; the golden bytes
  // fix the template-form escaping of both.
  EXPECT_EQ(page(3, 2,
                 {{"http://www.example.com/o'neil?a=1&b=<2>\"", "<b>O'Neil</b>"},
                  {"http://www.example.com/x", "X"}}),
            golden("template_small_page2of3.html"));
}

// In the fallback form only the double quote of the address becomes &quot;; the angle brackets and
// the apostrophe are written as they come.
TEST_F(SitemapHtml, FallbackAddressQuoteCannotEndTheAttribute) {
  // Deliberately unlike the old markup, which wrote the address as it came:
  // a crawled address with a double quote could add attributes or tags.
  EXPECT_EQ(page(0, 1, {{"http://www.example.com/x\"><script>y'z", "T"}}),
            "<a target=_blank href=\"http://www.example.com/x&quot;><script>y'z\">T</a><br>\r\n");
}

// The fallback form writes this address, which has no double quote, unchanged; the template form
// turns ', ", < and > into entities but keeps & as it is.
TEST_F(SitemapHtml, AddressEscapedInTemplateFormOnly) {
  const std::string address = "http://www.example.com/it's?a=1&b=<x>";
  // Titles are escaped in both forms.
  const std::string title = "<b>T&amp;</b>";
  const std::string shown = "&lt;b&gt;T&amp;amp;&lt;/b&gt;";
  const std::string fallback = page(1, 1, {{address, title}});
  // Finding the raw address in the fallback page shows that its &, ' and <x> were left alone.
  EXPECT_NE(fallback.find("href=\"" + address + "\">" + shown + "</a>"), std::string::npos) << fallback;

  set_template(kHome + "<!--{loop urls}-->{{URL}}|{{TITLE}}<!--{/loop}-->");
  // The double quote appended to the address comes out as &quot; at the end of the URL.
  EXPECT_EQ(page(0, 1, {{address + "\"", title}}),
            kHome + "http://www.example.com/it&apos;s?a=1&b=&lt;x&gt;&quot;|" + shown + "\r\n");
  // & is kept as it is, so an entity already in an address is not doubled.
  EXPECT_EQ(escape_html_address("'\"><&"), "&apos;&quot;&gt;&lt;&");
}

// The template form cuts the address to kHtmlAddressMax bytes before escaping, so the escaped URL
// may be longer than that.
TEST_F(SitemapHtml, EscapedAddressStartsFromTheFirst1022Bytes) {
  set_template(kHome + "<!--{loop urls}-->{{URL}}<!--{/loop}-->");
  const std::string at_limit(kHtmlAddressMax, 'a');
  EXPECT_EQ(page(0, 1, {{at_limit, "t"}}), kHome + at_limit + "\r\n");
  // One byte past the limit: the trailing "b" is dropped.
  EXPECT_EQ(page(0, 1, {{at_limit + "b", "t"}}), kHome + at_limit + "\r\n");
  // kHtmlAddressMax - 1 letters plus "<>": the cut keeps "<" and drops ">", then "<" grows to
  // "&lt;", giving kHtmlAddressMax + 3 bytes.
  EXPECT_EQ(page(0, 1, {{std::string(kHtmlAddressMax - 1, 'a') + "<>", "t"}}),
            kHome + std::string(kHtmlAddressMax - 1, 'a') + "&lt;\r\n");
  // The fallback form takes the address whole.
  set_template("");
  // An empty template falls back, and the fallback form keeps even the byte past the limit.
  EXPECT_NE(page(0, 1, {{at_limit + "b", "t"}}).find(at_limit + "b\">t</a>"), std::string::npos);
}

TEST_F(SitemapHtml, AddressHoldingTitlePlaceholderStaysLiteral) {
  // A crawled address is data: what it holds is never filled in again.
  set_template(kHome + "<!--{loop urls}-->{{URL}}={{TITLE}}<!--{/loop}-->");
  // Filling is a single pass: {{TITLE}} inside the address and {{URL}} inside the title are
  // written literally.
  EXPECT_EQ(page(0, 1, {{"http://www.example.com/?q={{TITLE}}", "T{{URL}}"}}),
            kHome + "http://www.example.com/?q={{TITLE}}=T{{URL}}\r\n");
}

TEST_F(SitemapHtml, PlaceholdersMatchLetterCaseExactly) {
  set_template(kHome + "{{site_host}}<!--{loop urls}-->{{url}}{{URL}}<!--{/loop}-->");
  // Lower-case placeholders are left in the page byte for byte.
  EXPECT_EQ(page(0, 1, {{"http://www.example.com/a", "A"}}),
            kHome + "{{site_host}}{{url}}http://www.example.com/a\r\n");
}

// The home domain sits at the very end, yet the template is used because the check covers the
// whole text.
TEST_F(SitemapHtml, UrlsLoopAtStartGivesNoHeadMiddleOrTail) {
  set_template("<!--{loop urls}-->({{TITLE}})<!--{/loop}-->mid<!--{loop pages}-->[{{PAGE_NUMBER}}]<!--{/loop}-->" +
               kHome);
  // Nothing before the urls loop, no "mid" and no tail; the current page number is wrapped in a
  // curr_page span followed by CR LF, and each pages body ends in CR LF.
  EXPECT_EQ(page(2, 2, {{"http://www.example.com/a", "A"}}),
            "(A)\r\n[1]\r\n[<span class='curr_page'>2</span>\r\n]\r\n");
}

TEST_F(SitemapHtml, WithoutPagesLoopOneEmptyLinePerPageAndNoRest) {
  set_template("head " + kHome + "<!--{loop urls}-->({{TITLE}})<!--{/loop}--> rest of the template");
  // Without a pages loop the text after the urls loop is dropped, and a total of 3 gives three
  // empty lines.
  EXPECT_EQ(page(3, 1, {{"http://www.example.com/a", "A"}}), "head " + kHome + "(A)\r\n\r\n\r\n\r\n");
}

TEST_F(SitemapHtml, PagesLoopRightBehindUrlsLoopDropsTheTail) {
  set_template("head " + kHome +
               "<!--{loop urls}-->({{TITLE}})<!--{/loop}--><!--{loop pages}-->[{{PAGE_URL}}]<!--{/loop}-->tail");
  // The head is written but "tail" is not; {{PAGE_URL}} becomes sitemapN.html.
  EXPECT_EQ(page(1, 1, {{"http://www.example.com/a", "A"}}), "head " + kHome + "(A)\r\n[sitemap1.html]\r\n");
}

TEST_F(SitemapHtml, LoopsInCapitalsGiveTheFilledBodiesAlone) {
  // With capitalised markers the head, "mid" and "tail" are all missing and only the filled bodies
  // remain, unlike the lower-case test above, where the head is written.
  set_template("head " + kHome + "<!--{LOOP URLS}-->({{TITLE}})<!--{/LOOP}-->mid<!--{Loop Pages}-->[{{PAGE_NUMBER}}]<!--{/Loop}-->tail");
  EXPECT_EQ(page(2, 1, {{"http://www.example.com/a", "A"}, {"http://www.example.com/b", "B"}}),
            "(A)\r\n(B)\r\n[<span class='curr_page'>1</span>\r\n]\r\n[2]\r\n");
}

TEST_F(SitemapHtml, PagesLoopFirstIsWrittenRawInTheHead) {
  const std::string pages = "<!--{loop pages}-->[{{PAGE_NUMBER}}]<!--{/loop}-->";
  set_template("top " + kHome + pages + " mid <!--{loop urls}-->({{TITLE}})<!--{/loop}--> end");
  // A pages loop before the urls loop stays unfilled in the head, yet its body still serves as the
  // pager after the urls body; " end" is dropped.
  EXPECT_EQ(page(2, 2, {{"http://www.example.com/a", "A"}}),
            "top " + kHome + pages + " mid (A)\r\n[1]\r\n[<span class='curr_page'>2</span>\r\n]\r\n");
}

TEST_F(SitemapHtml, TemplateWithoutLoopsGivesFallbackLinesAndEmptyPager) {
  // A usable template whose pages body is empty: one empty line per page;
  // no urls body: the fallback address lines; no loop marker: nothing else.
  set_template("<html>" + kHome + "</html>");
  // The fallback line for the address, then two empty pager lines for a total of 2; neither
  // "<html>" nor "</html>" reaches the page.
  EXPECT_EQ(page(2, 1, {{"http://www.example.com/a", "A"}}),
            "<a target=_blank href=\"http://www.example.com/a\">A</a><br>\r\n\r\n\r\n");
}

TEST_F(SitemapHtml, FilledTemplateFarBeyondTheSpareIsHeldWhole) {
  // 200 placeholders of a 500-byte host grow the text by about 100 KB, ten
  // times the room the loader used to keep.
  std::string head = kHome;
  for (int i = 0; i < 200; ++i) head += "{{SITE_HOST}}|";
  set_template(head + "<!--{loop urls}-->{{TITLE}}<!--{/loop}-->|<!--{loop pages}-->{{PAGE_NUMBER}}<!--{/loop}-->END");
  const std::string host(500, 'h');
  std::string expected = kHome;
  for (int i = 0; i < 200; ++i) expected += host + "|";
  // For current page 1 the pages body yields the span with its own CR LF, then the CR LF that ends
  // the body.
  expected += "A\r\n|<span class='curr_page'>1</span>\r\n\r\nEND";
  const std::string got = page(1, 1, {{"http://www.example.com/a", "A"}}, host);
  // Checks that the page really is far past kTemplateSpare, so the comparison covers text growing
  // beyond that room.
  ASSERT_GT(got.size(), kTemplateSpare * 9);
  // EXPECT_TRUE on == keeps a 100 KB mismatch out of the failure output, which prints the two
  // sizes instead.
  EXPECT_TRUE(got == expected) << "sizes " << got.size() << " and " << expected.size();
}

// Host and charset are cut to kHtmlHostMax and kHtmlCharsetMax bytes: values at the limit pass
// whole, and one extra byte on each is dropped.
TEST_F(SitemapHtml, SiteHostAndCharsetAreCut) {
  set_template(kHome + "{{SITE_HOST}}|{{SITE_CHARSET}}<!--{loop urls}-->x<!--{/loop}-->");
  const std::string host(kHtmlHostMax, 'h');
  const std::string charset(kHtmlCharsetMax, 'c');
  // No entries and a total of 0: the page holds only the filled head, with no urls bodies and no
  // pager.
  EXPECT_EQ(page(0, 1, {}, host + "H", charset + "C"), kHome + host + "|" + charset);
  EXPECT_EQ(page(0, 1, {}, host, charset), kHome + host + "|" + charset);
}

// A loop body is kept up to kBodyMax bytes; the extra "X" is dropped.
TEST_F(SitemapHtml, LoopBodyKeptTo10238Bytes) {
  const std::string at_limit(kBodyMax, 'b');
  set_template(kHome + "<!--{loop urls}-->" + at_limit + "<!--{/loop}-->");
  EXPECT_EQ(page(0, 1, {{"http://www.example.com/a", "A"}}), kHome + at_limit + "\r\n");
  set_template(kHome + "<!--{loop urls}-->" + at_limit + "X<!--{/loop}-->");
  EXPECT_EQ(page(0, 1, {{"http://www.example.com/a", "A"}}), kHome + at_limit + "\r\n");
}

TEST_F(SitemapHtml, FilledBodyBeyondBodySizeIsWrittenWhole) {
  // The cut applies to the template body, not to the filled text: kBodyMax - 9 letters plus the
  // 9-byte "{{TITLE}}" is exactly kBodyMax, and the 5000-byte title is written in full.
  set_template(kHome + "<!--{loop urls}-->" + std::string(kBodyMax - 9, 'b') + "{{TITLE}}<!--{/loop}-->");
  const std::string title(5000, 't');
  EXPECT_EQ(page(0, 1, {{"http://www.example.com/a", title}}),
            kHome + std::string(kBodyMax - 9, 'b') + title + "\r\n");
}

// Every open_page reads the template again, so a change between pages shows up on the next page.
TEST_F(SitemapHtml, TemplateIsReadAfreshForEveryPage) {
  sitemap_html html;
  set_template(kHome + "<!--{loop urls}-->one<!--{/loop}-->");
  // A total of 0 means no pager output, so each page is just the head and one urls body.
  ASSERT_EQ(html.open_page(m_tmp.dir() + "p1.html", "UTF-8", "h", m_tmp.dir(), 0, 1), 0);
  html.add_url("http://www.example.com/a", "A");
  html.close_page();
  set_template(kHome + "<!--{loop urls}-->two<!--{/loop}-->");
  ASSERT_EQ(html.open_page(m_tmp.dir() + "p2.html", "UTF-8", "h", m_tmp.dir(), 0, 2), 0);
  html.add_url("http://www.example.com/a", "A");
  html.close_page();
  EXPECT_EQ(slurp(m_tmp.path() / "p1.html"), kHome + "one\r\n");
  EXPECT_EQ(slurp(m_tmp.path() / "p2.html"), kHome + "two\r\n");
}

// Opening p2 without close_page ends p1 where it stands, with the head and urls body but no
// middle, pager or tail; p2, with no add_url, gets the head, "mid", one pages body "p" plus CR LF,
// and "tail".
TEST_F(SitemapHtml, ReopeningClosesThePreviousPageAsItStands) {
  set_template("head " + kHome + "<!--{loop urls}-->u<!--{/loop}-->mid<!--{loop pages}-->p<!--{/loop}-->tail");
  sitemap_html html;
  ASSERT_EQ(html.open_page(m_tmp.dir() + "p1.html", "UTF-8", "h", m_tmp.dir(), 1, 1), 0);
  html.add_url("http://www.example.com/a", "A");
  ASSERT_EQ(html.open_page(m_tmp.dir() + "p2.html", "UTF-8", "h", m_tmp.dir(), 1, 1), 0);
  html.close_page();
  EXPECT_EQ(slurp(m_tmp.path() / "p1.html"), "head " + kHome + "u\r\n");
  EXPECT_EQ(slurp(m_tmp.path() / "p2.html"), "head " + kHome + "midp\r\ntail");
}

// add_url returns -1 before any open_page and after a failed one; the failed open does not create
// the missing folder.
TEST_F(SitemapHtml, PageThatCannotBeCreated) {
  sitemap_html html;
  EXPECT_EQ(html.add_url("http://www.example.com/a", "A"), -1);
  html.close_page();
  EXPECT_EQ(html.open_page(m_tmp.dir() + "missing/p.html", "UTF-8", "h", m_tmp.dir(), 1, 1), -1);
  EXPECT_EQ(html.add_url("http://www.example.com/a", "A"), -1);
  html.close_page();
  EXPECT_FALSE(fs::exists(m_tmp.path() / "missing"));
}

TEST_F(SitemapHtml, PageNameLongerThanLimitIsRefused) {
  std::string dir = m_tmp.dir();
  // Nested 100-byte folders keep each path component short while the whole path nears
  // kHtmlNameMax; stopping 120 bytes short leaves room for the file name.
  while (dir.size() < kHtmlNameMax - 120) {
    dir += std::string(100, 'd') + "/";
    fs::create_directory(dir);
  }
  // The file name takes the remaining bytes less 5 for ".html", so the path is exactly
  // kHtmlNameMax bytes.
  const std::string at_limit = dir + std::string(kHtmlNameMax - dir.size() - 5, 'n') + ".html";
  ASSERT_EQ(at_limit.size(), kHtmlNameMax);
  sitemap_html html;
  EXPECT_EQ(html.open_page(at_limit, "UTF-8", "h", m_tmp.dir(), 1, 1), 0);
  html.close_page();
  EXPECT_TRUE(fs::exists(at_limit));
  // One more 'n' before ".html": kHtmlNameMax + 1 bytes, refused, and no file is made.
  const std::string past = at_limit.substr(0, at_limit.size() - 5) + "n.html";
  EXPECT_EQ(html.open_page(past, "UTF-8", "h", m_tmp.dir(), 1, 1), -1);
  EXPECT_FALSE(fs::exists(past));
}

// ---- the default template ----

// The program folder comes from the shared process-state fixture.
class DefaultTemplate : public testkit::ProcessStateTest {
 protected:
  void set_template(const std::string& text) { spit(m_tmp.path() / kTemplateFileName, text); }
  std::string page(int total, int current, const std::vector<Entry>& entries) {
    return page_in(m_tmp, total, current, entries);
  }
  // Alias for the shared fixture's folder, which is also the program folder where
  // write_default_template_if_missing writes.
  TempDir& m_tmp = m_dir;
};

TEST_F(DefaultTemplate, WrittenWhenMissingWithCrLfLines) {
  ASSERT_TRUE(write_default_template_if_missing());
  const std::string text = slurp(m_tmp.path() / kTemplateFileName);
  EXPECT_EQ(text, default_template_text());
  // Equal counts of CR LF and LF show that every LF has a CR before it, and the count shows one
  // line end per line, including the last, empty one.
  EXPECT_EQ(count_of(text, "\r\n"), default_template_lines().size());
  EXPECT_EQ(count_of(text, "\n"), default_template_lines().size());
  // No CR CR, so no line of the default template carries a CR of its own.
  EXPECT_EQ(text.find("\r\r"), std::string::npos);
  EXPECT_NE(text.find(kHome), std::string::npos);
}

// An existing file, even an empty one, counts as present and is kept, and the call still reports
// success.
TEST_F(DefaultTemplate, NeverOverwritesAnExistingFile) {
  set_template("mine");
  EXPECT_TRUE(write_default_template_if_missing());
  EXPECT_EQ(slurp(m_tmp.path() / kTemplateFileName), "mine");
  set_template("");
  EXPECT_TRUE(write_default_template_if_missing());
  EXPECT_EQ(slurp(m_tmp.path() / kTemplateFileName), "");
}

// The program folder does not exist, so the write fails and false is returned.
TEST_F(DefaultTemplate, FolderThatCannotBeWrittenReportsFailure) {
  set_program_dir(m_tmp.dir() + "missing/");
  EXPECT_FALSE(write_default_template_if_missing());
}

TEST_F(DefaultTemplate, LinesInTheirOrder) {
  const std::vector<std::string>& lines = default_template_lines();
  const std::vector<std::string> expected_in_order = {
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">",
      "<head>",
      "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=EmulateIE7\" />",
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset={{SITE_CHARSET}}\">",
      "<title>{{SITE_HOST}} SiteMap - Generated by Cartolane</title>",
      "</head>",
      "<body>",
      "<div class=\"width:100%\">",
      "\t<div  style=\"\">",
      "\t<!--{loop urls}-->",
      "\t<a href=\"{{URL}}\">{{TITLE}}</a><br>",
      "\t<!--{/loop}-->",
      "\t</div>",
      "\t<br><br><br>",
      "\t<div>",
      "\t<!--{loop pages}-->",
      "\t<a href=\"{{PAGE_URL}}\">{{PAGE_NUMBER}}</a>",
      "\t<!--{/loop}-->",
      "\t</div>",
      "</div>",
      "</body>",
      "</html>",
  };
  std::size_t at = 0;
  // The index is never reset, so each expected line must be found after the previous match; other
  // lines may lie between them.
  for (const std::string& want : expected_in_order) {
    while (at < lines.size() && lines[at] != want) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << want;
    ++at;
  }
  EXPECT_EQ(lines.front(), expected_in_order.front());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "</body>");
  EXPECT_EQ(lines[lines.size() - 2], "</html>");
  // The last line is empty, so the written file ends with a blank line after </html>.
  EXPECT_EQ(lines.back(), "");
}

TEST_F(DefaultTemplate, PagerMarksTheCurrentPage) {
  ASSERT_TRUE(write_default_template_if_missing());
  const std::string text = page(3, 1, {{"http://www.example.com/a'b", "A"}});
  // Template lines end in CR LF, so the pager body reaches the page with CR CR LF.
  const std::string body_head = "\r\r\n\t<a href=\"sitemap";
  // Only the pager bodies begin with href="sitemap, so three matches mean one pager body per page
  // of the run.
  EXPECT_EQ(count_of(text, body_head), 3u) << text;
  // The current page's number is wrapped in the span plus CR LF inside the anchor; each body ends
  // with the template's CR CR LF and tab, then the writer's own CR LF.
  EXPECT_NE(text.find("\r\r\n\t<a href=\"sitemap1.html\"><span class='curr_page'>1</span>\r\n</a>\r\r\n\t\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\r\n\t<a href=\"sitemap2.html\">2</a>\r\r\n\t\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\r\n\t<a href=\"sitemap3.html\">3</a>\r\r\n\t\r\n"), std::string::npos);
  // The template form writes the address's apostrophe as &apos;.
  EXPECT_NE(text.find("\r\r\n\t<a href=\"http://www.example.com/a&apos;b\">A</a><br>\r\r\n\t\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("<title>www.example.com SiteMap - Generated by Cartolane</title>\r\r\n"), std::string::npos);
  EXPECT_NE(text.find("charset=UTF-8\">"), std::string::npos);
  // Head, middle and tail are there: the template was used.
  EXPECT_EQ(text.rfind("</html>\r\r\n\r\r\n"), text.size() - 13);
  // target=_blank appears only in the fallback markup, so its absence shows that the template was
  // used.
  EXPECT_EQ(text.find("target=_blank"), std::string::npos);
}


// ---- Output that no site can break ----

TEST(Pager, ListsFirstLastAndThoseWithinReachOfTheCurrent) {
  // The pager lists page 1, the last page and every page within 9 of the current one; for 100
  // pages with current 50 that is 1, 41 to 59 and 100.
  struct Case {
    int total;
    int current;
    std::vector<int> numbers;
  } const cases[] = {
      {0, 0, {}},
      {1, 1, {1}},
      {3, 2, {1, 2, 3}},
      {21, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
      {100, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100}},
      {100, 50, {1, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 100}},
      {100, 100, {1, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100}},
      {2147483647, 2147483647, {1, 2147483638, 2147483639, 2147483640, 2147483641, 2147483642, 2147483643,
                                2147483644, 2147483645, 2147483646, 2147483647}},
  };
  for (const Case& c : cases) {
    // The last case is at the top of the int range, where current + 9 cannot be represented.
    const std::vector<int> got = pager_numbers(c.total, c.current);
    EXPECT_EQ(got, c.numbers) << c.total << " " << c.current;
    // At most 21 numbers: first, last, and the current with nine on each side.
    EXPECT_LE(got.size(), 21u);
  }
}

// In the fallback pager each of the 21 numbers carries an &nbsp;, links are unquoted, and the
// current page is bold; 41 is the lowest number near 50, so 40 is absent.
TEST_F(SitemapHtml, PagerOfALargeRunListsAtMost21Numbers) {
  const std::string page50 = page(5000, 50, kTwo);
  EXPECT_EQ(count_of(page50, "&nbsp;"), 21u);
  EXPECT_NE(page50.find("<a href=sitemap5000.html>5000</a>"), std::string::npos);
  EXPECT_NE(page50.find("<a href=sitemap50.html><b>50</b></a>"), std::string::npos);
  EXPECT_EQ(page50.find("sitemap40.html"), std::string::npos);
  EXPECT_NE(page50.find("sitemap41.html"), std::string::npos);
}

TEST_F(SitemapHtml, TemplateWithSixtyThousandPlaceholdersIsFilledWhole) {
  // Linear filling: the plain search for every placeholder again from each
  // one found took over a minute here.
  constexpr int kPlaceholders = 60000;
  std::string text = kHome;
  // 30000 pairs give the 60000 placeholders in the head.
  for (int i = 0; i < kPlaceholders / 2; ++i) text += "{{SITE_HOST}}{{SITE_CHARSET}}";
  text += "<!--{loop urls}-->";
  for (int i = 0; i < 500; ++i) text += "{{URL}}{{TITLE}}";
  text += "<!--{/loop}-->";
  set_template(text);
  const std::string got = page(1, 1, {{"http://h.example/u", "T"}}, "h", "UTF-8");
  // With host "h" and charset "UTF-8", each pair is filled to "hUTF-8".
  EXPECT_EQ(count_of(got, "hUTF-8"), static_cast<std::size_t>(kPlaceholders / 2));
  EXPECT_EQ(count_of(got, "http://h.example/uT"), 500u);
}

// Each byte of an invalid UTF-8 sequence becomes one three-byte replacement sequence, while valid
// text passes through; the apostrophe becomes &#39; here, not the &apos; used in addresses.
TEST_F(SitemapHtml, TitleWithInvalidUtf8IsRepaired) {
  struct Case {
    std::string title;
    std::string shown;
  } const cases[] = {
      {"中文页面", "中文页面"},
      {"\xD6\xD0\xCE\xC4", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // GBK bytes
      {"a\xE4\xB8", "a\xEF\xBF\xBD\xEF\xBF\xBD"},                               // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
      {"\xF0\x9F\x98\x80 & \"'<>", "\xF0\x9F\x98\x80 &amp; &quot;&#39;&lt;&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_html_title(c.title), c.shown) << c.title;
  // is_valid_utf8 accepts multibyte text and rejects a lone 0xFF byte.
  EXPECT_TRUE(is_valid_utf8("中文"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
}

TEST_F(SitemapHtml, WriteFailureMakesClosePageReportIt) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  sitemap_html html;
  // /dev/full can be opened, but every write to it fails.
  ASSERT_EQ(html.open_page("/dev/full", "UTF-8", "h", m_tmp.dir(), 1, 1), 0);
  for (int i = 0; i < 2000; ++i) html.add_url("http://h.example/" + std::to_string(i), "T");
  // close_page reports the failed writes once; the second call, with nothing open, reports
  // success.
  EXPECT_FALSE(html.close_page());
  EXPECT_TRUE(html.close_page());
}

}  // namespace
}  // namespace cartolane
