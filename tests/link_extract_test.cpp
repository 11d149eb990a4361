#include "page/link_extract.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/link_reference.hpp"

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

// A quoted attribute value of another tag holds text, not markup: an "<a"
// inside it names no page.
TEST(NextLink, MarkupInsideAnAttributeValueIsNoLink) {
  struct Case {
    const char* html;
    std::vector<Link> links;
  } const cases[] = {
      {"<link rel=canonical href=\"data:text/html,<a href=/x>\"><a href=/y>Y</a>", {{"Y", "/y"}}},
      {"<img alt='<a href=/x>x</a>' src=i.png><a href=/y>Y</a>", {{"Y", "/y"}}},
      {"<div title=\"a>b<a href=/x>\">T</div>", {}},
      {"<meta content = '<A HREF=/x>'/><a href=/y>Y</a>", {{"Y", "/y"}}},
      // An unquoted value ends at white space: what follows is markup again.
      {"<p class=x <a href=/y>Y</a>", {}},
      {"<p class=x><a href=/y>Y</a>", {{"Y", "/y"}}},
      // A value whose quote never closes hides the rest of the page, as in a browser.
      {"<img alt=\"x><a href=/x>X</a>", {}},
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
      // The names titles know are read in an href too; unknown ones stay as written.
      {"/a?c=&copy;&nbsp;&unknown;", "/a?c=%C2%A9%C2%A0&unknown;"},
      {"/a?c=1&copy=2&sect", "/a?c=1&copy=2%C2%A7"},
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
  const std::string at_cap = "/" + std::string(kHrefSize - 2, 'h');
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

// An href too long for the anchor span comes back empty; the scanner says
// so, so the page worker can count it instead of losing it unseen.
TEST(LinkScanner, SaysWhenAnHrefIsTooLongToBeRead) {
  // The value starts 7 bytes into the span; its closing quote must lie inside it.
  const auto page = [](std::size_t n) { return "<a href=\"/" + std::string(n - 1, 'p') + "\">T</a><a href=/b>B</a>"; };
  for (const auto& [length, too_long] : {std::pair{kAnchorSpanMax - 8, false}, std::pair{kAnchorSpanMax - 7, true}}) {
    const std::string html = page(length);
    LinkScanner links(html);
    std::string text, href;
    const std::size_t pos = links.next(0, text, href, kAnchorTextSize, kHrefWhole);
    EXPECT_EQ(links.href_too_long(), too_long) << length;
    EXPECT_EQ(href.size(), too_long ? 0u : length) << length;
    links.next(pos, text, href, kAnchorTextSize, kHrefWhole);
    EXPECT_EQ(href, "/b");
    EXPECT_FALSE(links.href_too_long());  // said for one anchor, not the rest
  }
  // No href, an empty one, or a quote never closed: nothing too long.
  for (const char* html : {"<a name=x>T</a>", "<a href=\"\">T</a>", "<a href=\"/x>T</a>"}) {
    LinkScanner links(html);
    std::string text, href;
    links.next(0, text, href, kAnchorTextSize, kHrefWhole);
    EXPECT_FALSE(links.href_too_long()) << html;
  }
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


// ---- A walk is linear whatever the page holds ----

struct Step {
  std::size_t pos;
  std::string text;
  std::string href;
  bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{" << s.pos << ", \"" << s.text << "\", \"" << s.href << "\"}";
}

// A walk with the linear scanner; with plain, the scan it replaced.
std::vector<Step> walk_steps(std::string_view html, bool plain, std::size_t text_size = kAnchorTextSize,
                             std::size_t href_size = kAnchorTextSize) {
  std::vector<Step> steps;
  std::string text, href;
  LinkScanner scanner(html);
  std::size_t pos = 0;
  while (true) {
    pos = plain ? reference::next_link_plain(html, pos, text, href, text_size, href_size)
                : scanner.next(pos, text, href, text_size, href_size);
    steps.push_back({pos, text, href});
    if (pos == kNoMoreLinks) break;
  }
  return steps;
}

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out.append(piece);
  return out;
}

TEST(LinkScanner, GivesWhatThePlainScanGivesOnHostilePages) {
  const std::string long_span(kAnchorSpanMax, ' ');
  const std::string cases[] = {
      repeat("<a>", 3000),
      repeat("<a>", 3000) + "text<",
      repeat("<a><b>", 2000) + "end</b>",
      repeat("<a href=x>", 1000) + "T<",
      repeat("<a ", 2000) + "href='/far'>T</a>",
      "<a" + long_span + "href=/cut>T</a><a href=/near>N</a>",
      repeat("<a>", 4000) + " href=/late>T<",  // the name inside the span of the last anchors only
      repeat("<a href='", 500) + "'>T<",
      repeat("<a href=\"x' href='y\" ", 300) + ">T<",
      repeat("<a hreflang=en href=/h>", 400) + "T<",
      repeat("<a \n href \n = \n /s >", 300) + "T<",
      repeat("<A HREF=/&amp;x>", 300) + "T&amp;<",
      std::string(5000, '\0') + "<a href=/z>" + std::string(3000, '\0') + "t<",
      repeat("> <a", 3000) + "x<",
      repeat("<a href=a b=", 800) + ">",
  };
  for (const std::string& html : cases) {
    SCOPED_TRACE(html.substr(0, 40));
    EXPECT_EQ(walk_steps(html, false), walk_steps(html, true));
    EXPECT_EQ(walk_steps(html, false, 7, 3), walk_steps(html, true, 7, 3));
  }
}

TEST(LinkScanner, GivesWhatThePlainScanGivesOnRandomPages) {
  // Pages stitched from the pieces the scan reacts to.
  const std::string_view pieces[] = {"<a", "<A", ">", "<", " ", "\n", "\t", "href", "HREF", "=",
                                     "\"", "'", "x", "/p", "&amp;", "lang", "<b>", "\0", "T"};
  std::mt19937 random(20261213);
  for (int round = 0; round < 400; ++round) {
    std::string html;
    const int count = static_cast<int>(random() % 400);
    for (int i = 0; i < count; ++i) {
      const std::string_view piece = pieces[random() % std::size(pieces)];
      html.append(piece.empty() ? std::string_view("\0", 1) : piece);
    }
    const std::size_t text_size = random() % 12;
    const std::size_t href_size = random() % 12;
    ASSERT_EQ(walk_steps(html, false, text_size, href_size), walk_steps(html, true, text_size, href_size))
        << html;
  }
}

TEST(LinkScanner, CallsInAnyOrderGiveWhatNextLinkGives) {
  const std::string html = "<a href=/1>one</a><a><b><a href=/3>three</a> <a name=n>x<a href=/5>";
  LinkScanner scanner(html);
  std::string text, href, one_text, one_href;
  for (std::size_t from : {40u, 0u, 12u, 3u, 60u, 12u, 0u}) {
    EXPECT_EQ(scanner.next(from, text, href), next_link(html, from, one_text, one_href)) << from;
    EXPECT_EQ(text, one_text) << from;
    EXPECT_EQ(href, one_href) << from;
  }
}

// The pages of the benchmark, at full size: a megabyte walks with the links
// they must give (the plain scan took minutes here, so it is compared on the
// small pages above).
TEST(LinkScanner, WalksAMegabyteOfAnchorsOrNestedTags) {
  constexpr std::size_t kMegabyte = 1024 * 1024;
  const std::string anchors = repeat("<a>", kMegabyte) + "end<";
  const std::vector<Step> a = walk_steps(anchors, false);
  ASSERT_EQ(a.size(), kMegabyte / 3 + 2);
  EXPECT_EQ(a.front(), (Step{2, "end", ""}));
  EXPECT_EQ(a[a.size() - 2].text, "end");

  const std::string nested = repeat("<a href=/n><b>", kMegabyte) + "deep</b>";
  const std::vector<Step> n = walk_steps(nested, false);
  ASSERT_EQ(n.size(), (kMegabyte + 13) / 14 + 1);
  // Every anchor's text is the one at the very end; its span is cut at the
  // limit but still holds its own href.
  for (std::size_t i = 0; i + 1 < n.size(); i += 5000) EXPECT_EQ(n[i], (Step{n[i].pos, "deep", "/n"}));
  EXPECT_EQ(n[n.size() - 2].text, "deep");
}

}  // namespace
}  // namespace cartolane
