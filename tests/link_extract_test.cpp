#include "page/link_extract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace cartolane {
namespace {

struct Link {
  std::string text;
  std::string href;
  bool operator==(const Link&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Link& l) {
  return os << "{\"" << l.text << "\", \"" << l.href << "\"}";
}

// Every anchor of a page, as the page worker walks them.
std::vector<Link> walk(std::string_view html) {
  std::vector<Link> links;
  std::string text, href;
  for (std::size_t pos = next_link(html, 0, text, href); pos != kNoMoreLinks;
       pos = next_link(html, pos, text, href)) {
    links.push_back({text, href});
  }
  return links;
}

// The first anchor only.
Link first(std::string_view html) {
  std::string text = "stale", href = "stale";
  if (next_link(html, 0, text, href) == kNoMoreLinks) return {"<none>", "<none>"};
  return {text, href};
}

TEST(NextLink, ReturnsPositionRightBehindTheAnchorStart) {
  const std::string html = "xx <A href='/x'>Home</a> tail";
  std::string text, href;
  EXPECT_EQ(next_link(html, 0, text, href), 5u);
  EXPECT_EQ(text, "Home");
  EXPECT_EQ(href, "/x");
  EXPECT_EQ(next_link(html, 5, text, href), kNoMoreLinks);
  EXPECT_EQ(text, "");
  EXPECT_EQ(href, "");
}

TEST(NextLink, CasesThatHoldAsTheScanWasDesigned) {
  struct Case {
    const char* html;
    std::vector<Link> links;
  } const cases[] = {
      {"<a href='/x'>Home</a>", {{"Home", "/x"}}},
      // The first anchor's span reaches into the second.
      {"<a name=top></a><a href='/y'>Y</a>", {{"Y", "/y"}, {"Y", "/y"}}},
      {"<A HREF='b.html'>\r\n  Next page</A>", {{"Next page", "b.html"}}},
      // An image link takes the text behind it.
      {"<a href=/x><img src=y.gif></a> More<b>", {{"More", "/x"}}},
      {"<a name=top>Top</a>", {{"Top", ""}}},
      {"<a href='/x'>Tom &amp; Jerry </a>", {{"Tom &amp; Jerry ", "/x"}}},
      {"<a href=/x>", {}},
      {"<a href=/x>text without end", {}},
      {"no anchors <b>here</b>", {}},
      {"", {}},
      // Tabs are not skipped in front of the text.
      {"<a href=x>\tT</a>", {{"\tT", "x"}}},
      // Other tags beginning with "<a" are visited too.
      {"<abbr title=t>A</abbr><area href=\"/m\">M<", {{"A", ""}, {"M", "/m"}}},
      {"<a href=\"/a\">A</a> <a href=\"/b\">B</a>", {{"A", "/a"}, {"B", "/b"}}},
      {"<a href=\"\">E</a>", {{"E", ""}}},
      {"<a href>E</a>", {{"E", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.html), c.links) << c.html;
}

TEST(NextLink, HrefAfterAnyAsciiWhiteSpace) {
  for (const char* html : {"<a\nhref=x>T</a>", "<a\thref=x>T</a>", "<a\r\nhref=x>T</a>", "<a\fhref=x>T</a>",
                           "<a class=c\n   href=x>T</a>", "<a href = x >T</a>", "<a href=\n'x'>T</a>"}) {
    EXPECT_EQ(first(html), (Link{"T", "x"})) << html;
  }
}

TEST(NextLink, HrefMustBeAnAttributeName) {
  EXPECT_EQ(first("<a hreflang=en href=\"/de/\">D</a>"), (Link{"D", "/de/"}));
  EXPECT_EQ(first("<a data-href=\"/no\" href=\"/yes\">D</a>"), (Link{"D", "/yes"}));
  EXPECT_EQ(first("<a class=\"x\"href=\"/no\">D</a>"), (Link{"D", ""}));
}

TEST(NextLink, QuotedValueRunsToItsMatchingQuote) {
  struct Case {
    const char* html;
    const char* href;
  } const cases[] = {
      {"<a href=\"o'neil.html\">O</a>", "o'neil.html"},
      {"<a href='say \"hi\".html'>O</a>", "say%20\"hi\".html"},
      {"<a href='a b'>O</a>", "a%20b"},
      {"<a href=\"a>b\">O</a>", "a>b"},
      {"<a href=\"/x\"class=c>O</a>", "/x"},
      {"<a href=\"/never closed>O</a>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(first(c.html).href, c.href) << c.html;
}

TEST(NextLink, UnquotedValueRunsToWhiteSpaceOrTagEnd) {
  struct Case {
    const char* html;
    const char* href;
  } const cases[] = {
      {"<a href=/x?a='1'>O</a>", "/x?a='1'"},
      {"<a href=/x class=c>O</a>", "/x"},
      {"<a href=/x\tclass=c>O</a>", "/x"},
      {"<a href=o\"neil>O</a>", "o\"neil"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(c.html).href, c.href) << c.html;
}

TEST(NextLink, WhiteSpaceInValueHandledAsBrowsersDo) {
  struct Case {
    const char* html;
    const char* href;
  } const cases[] = {
      {"<a href=\"  /x  \">O</a>", "/x"},
      {"<a href=\"\n\t/x\r\n\">O</a>", "/x"},
      {"<a href=\"/very/long\n    /path\">O</a>", "/very/long%20%20%20%20/path"},
      {"<a href=\"/a\tb\rc\nd\">O</a>", "/abcd"},
      {"<a href=\"/my page.html\">O</a>", "/my%20page.html"},
      {"<a href=\"\f/x\f\">O</a>", "/x"},
      {"<a href=\"/a\fb\">O</a>", "/a%0Cb"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(c.html).href, c.href) << c.html;
}

TEST(NextLink, CharacterReferencesInHrefAreDecoded) {
  struct Case {
    const char* value;
    const char* href;
  } const cases[] = {
      {"/a?x=1&amp;y=2", "/a?x=1&y=2"},
      {"/a?x=1&#38;y=2", "/a?x=1&y=2"},
      {"/a?x=1&#x26;y=2", "/a?x=1&y=2"},
      {"/a?x=1&#X26;y=2", "/a?x=1&y=2"},
      {"/a?q=&lt;&gt;&quot;&apos;", "/a?q=<>\"'"},
      {"/a?q=&AMP;&LT;&GT;&QUOT;", "/a?q=&<>\""},
      {"/a?x=1&amp", "/a?x=1&"},          // a legacy reference without ";" at the end
      {"/a?x=1&amp/b", "/a?x=1&/b"},      // ... or before another character
      {"/a?x=1&lt=2", "/a?x=1&lt=2"},     // ... but not before "=", as in an attribute
      {"/a?x=1&ampy=2", "/a?x=1&ampy=2"},  // ... nor before a letter
      {"/a?x&apos", "/a?x&apos"},          // &apos needs its ";"
      {"/a?c=&copy;&nbsp;", "/a?c=&copy;&nbsp;"},  // other named references as written
      {"/a?x=1&y=2", "/a?x=1&y=2"},
      {"/a&#;&#x;", "/a&#;&#x;"},
      {"/a&#32;b", "/a%20b"},
      {"/a&#9;b", "/ab"},
      {"/caf&#233;", "/caf%C3%A9"},       // non-ASCII as UTF-8, percent-encoded
      {"/&#x4E2D;", "/%E4%B8%AD"},
      {"/&#x1F600;", "/%F0%9F%98%80"},
      {"/&#0;", "/%EF%BF%BD"},
      {"/&#xD800;", "/%EF%BF%BD"},
      {"/&#99999999999999999999;", "/%EF%BF%BD"},
      {"/&#47x", "//x"},  // a numeric reference without ";"
  };
  for (const auto& c : cases) {
    const std::string html = std::string("<a href=\"") + c.value + "\">T</a>";
    EXPECT_EQ(first(html).href, c.href) << c.value;
  }
}

TEST(NextLink, AnchorTextStaysRaw) {
  EXPECT_EQ(first("<a href=/x>Tom &amp; Jerry </a>").text, "Tom &amp; Jerry ");
  EXPECT_EQ(first("<a href=/x>  a\tb \r\n</a>").text, "a\tb \r\n");
}

TEST(NextLink, NulBytesNeverReachTheOutputs) {
  const std::string html("<a href=\"/a\0b\">A\0B</a>", 22);
  EXPECT_EQ(first(html), (Link{"AB", "/ab"}));
}

// Found by fuzzing: NUL bytes in front of white space at the value's ends.
TEST(NextLink, NulBytesDoNotShieldWhiteSpaceAtTheEnds) {
  const std::string html("<a href=\"\0\0\f\f/x\f\0\">T</a>", 24);
  EXPECT_EQ(first(html).href, "/x");
  const std::string fuzzed(
      "\x3c\x80\x80\x3c\xb4\x61\xc7\x3c\x61\xc7\x20\x68\x72\x65\x66\x3d\x22\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0c\x0c\x0c\x0c\x0c\x0c\x0c\x0c\x0c\x8e\x26\x61\x3f\xa2"
      "\x3d\x31\x01\x00\x00\x03\x26\x61\x70\x6f\x73\x22\x86\x9e\xc3\xc1\xd0\x92\x93\x3e\x42\x3c\x2f"
      "\x41\x0c",
      69);
  const std::vector<Link> links = walk(fuzzed);
  EXPECT_EQ(links.size(), 1u);
  for (const Link& link : links) EXPECT_EQ(link.href, "\x8e&a?\xa2=1\x01\x03&apos") << link.text;
}

TEST(NextLink, TextIsCutToTextSizeMinusOne) {
  const std::string at_cap(kAnchorTextSize - 1, 't');
  EXPECT_EQ(first("<a href=/x>" + at_cap + "</a>"), (Link{at_cap, "/x"}));
  EXPECT_EQ(first("<a href=/x>" + at_cap + "u</a>"), (Link{at_cap, "/x"}));
  std::string text, href;
  next_link("<a href=/x>Hello</a>", 0, text, href, 3, 2);
  EXPECT_EQ(text, "He");
  EXPECT_EQ(href, "/");
  next_link("<a href=/x>Hello</a>", 0, text, href, 0, 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(href, "");
}

TEST(NextLink, HrefIsCutToHrefSizeMinusOne) {
  const std::string at_cap = "/" + std::string(kAnchorTextSize - 2, 'h');
  EXPECT_EQ(first("<a href=\"" + at_cap + "\">T</a>").href, at_cap);
  EXPECT_EQ(first("<a href=\"" + at_cap + "x\">T</a>").href, at_cap);
  // A space is never cut in the middle of its %20.
  std::string text, href;
  next_link("<a href=\"/a b\">T</a>", 0, text, href, 10, 5);
  EXPECT_EQ(href, "/a");
  // Found by fuzzing: a cut behind a form feed left white space at the end.
  static constexpr char kFuzzed[] = "<a@\xc7 href=\"\f(\f\x01\0\f,\f\f\f\"\x86>B</A>";
  const std::string fuzzed(kFuzzed, sizeof kFuzzed - 1);
  next_link(fuzzed, 0, text, href, 10, 5);
  EXPECT_EQ(href, "(%0C");
}

TEST(NextLink, HrefMustLieInsideTheAnchorSpan) {
  // The span runs from behind "<a" to the "<" that ends the text; the value
  // of "href=x" ends at the ">" with index k + 6.
  const auto html_with_pad = [](std::size_t k) { return "<a" + std::string(k, ' ') + "href=x>T</a>"; };
  EXPECT_EQ(first(html_with_pad(kAnchorSpanMax - 7)).href, "x");  // ">" at the last index of the span
  EXPECT_EQ(first(html_with_pad(kAnchorSpanMax - 6)).href, "");   // one past
  EXPECT_EQ(first(html_with_pad(kAnchorSpanMax - 6)).text, "T");
}

TEST(NextLink, WalksEveryAnchorOfAPageInOrder) {
  const std::string page =
      "<html><head><title>t</title><link href=/s.css></head><body>\n"
      "<ul class=\"nav\">\n"
      "  <li><a href=\"/\" class=\"home\">首页</a></li>\n"
      "  <li><A\n     HREF='news/list.html?page=2&amp;sort=date'\n     title=\"News\">新闻</A></li>\n"
      "  <li><a href=\"mailto:x@example.com\">Mail</a></li>\n"
      "</ul>\n<p>See <a href=\"#top\">top</a>.</p></body></html>";
  const std::vector<Link> expected = {
      {"首页", "/"},
      {"新闻", "news/list.html?page=2&sort=date"},
      {"Mail", "mailto:x@example.com"},
      {"top", "#top"},
  };
  EXPECT_EQ(walk(page), expected);
}

TEST(NextLink, StartingAtOrPastTheEndGivesNothing) {
  std::string text = "stale", href = "stale";
  EXPECT_EQ(next_link("<a href=x>T</a>", 15, text, href), kNoMoreLinks);
  EXPECT_EQ(next_link("<a href=x>T</a>", 99, text, href), kNoMoreLinks);
  EXPECT_EQ(text, "");
  EXPECT_EQ(href, "");
}

}  // namespace
}  // namespace cartolane
