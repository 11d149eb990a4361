#include "page/url.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace cartolane {
namespace {

struct Parsed {
  int result;
  std::string host;
  int port;
  std::string path;
};

Parsed parse(std::string_view url) {
  Parsed p{0, "untouched", -1, "untouched"};
  p.result = parse_url(url, &p.host, &p.port, &p.path);
  return p;
}

TEST(ParseUrl, SplitsHostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* path;
  } const cases[] = {
      {"http://h/a/b.html?x=1", "h", 80, "/a/b.html?x=1"},
      {"http://h", "h", 80, "/"},
      {"http://h/", "h", 80, "/"},
      {"http://h:8080/x", "h", 8080, "/x"},
      {"http://h:abc/x", "h:abc", 80, "/x"},  // no digit after the colon: the colon stays in the host
      {"http://h:/x", "h:", 80, "/x"},
      {"http://h:8080x/p", "h", 8080, "/p"},  // the leading digits, as atol reads them
      {"see http://h/x", "h", 80, "/x"},      // text before the marker is ignored
      {"HTTP://H/X", "H", 80, "/X"},
      {"HTTP://a/?u=http://b/", "b", 80, "/"},  // the lower-case marker wins wherever it stands
      {"http://h/p:8080", "h", 80, "/p:8080"},  // a colon behind the first "/" is no port
      {"http://h:99999999999/x", "h", INT_MAX, "/x"},
      {"http://user@h/x", "user@h", 80, "/x"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.url);
    EXPECT_EQ(p.result, 1) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(p.path, c.path) << c.url;
  }
}

TEST(ParseUrl, PortWithoutPathGivesRootPath) {
  const Parsed p = parse("http://h:8080");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.host, "h");
  EXPECT_EQ(p.port, 8080);
  EXPECT_EQ(p.path, "/");
}

TEST(ParseUrl, NoMarkerOrNothingBehindItGivesZeroAndWritesOnlyThePort) {
  for (const char* url : {"Http://h/x", "hTTP://h/", "ftp://h/", "", "h/x", "http://", "xx http://"}) {
    const Parsed p = parse(url);
    EXPECT_EQ(p.result, 0) << url;
    EXPECT_EQ(p.host, "untouched") << url;
    EXPECT_EQ(p.path, "untouched") << url;
    EXPECT_EQ(p.port, 80) << url;
  }
}

TEST(ParseUrl, NullOutputsAreSkipped) {
  EXPECT_EQ(parse_url("http://h:81/x", nullptr, nullptr, nullptr), 1);
  std::string host;
  EXPECT_EQ(parse_url("http://h:81/x", &host, nullptr, nullptr), 1);
  EXPECT_EQ(host, "h");
}

TEST(ParseUrl, HostIsCutAt255) {
  const std::string at_cap(kHostMax, 'a');
  EXPECT_EQ(parse("http://" + at_cap + "/x").host, at_cap);
  EXPECT_EQ(parse("http://" + at_cap + "b/x").host, at_cap);
  EXPECT_EQ(parse("http://" + at_cap + "b").host, at_cap);
}

TEST(ParseUrl, PortColonCountsOnlyWithinTheFirst256BytesOfTheAuthority) {
  const std::string name255(255, 'a');
  const Parsed within = parse("http://" + name255 + ":81/x");  // colon at offset 255
  EXPECT_EQ(within.host, name255);
  EXPECT_EQ(within.port, 81);
  const Parsed beyond = parse("http://" + name255 + "b:81/x");  // colon at offset 256
  EXPECT_EQ(beyond.host, name255);
  EXPECT_EQ(beyond.port, 80);
  EXPECT_EQ(beyond.path, "/x");
}

// The path and query are kept whole up to the address limit: a path cut at
// 255 bytes asked the server for another page.
TEST(ParseUrl, KeepsWholePathUpToAddressLimit) {
  const std::string head = "http://h";
  const std::string path_at_cap = "/" + std::string(kUrlMax - head.size() - 1, 'p');
  ASSERT_EQ(head.size() + path_at_cap.size(), kUrlMax);
  EXPECT_EQ(parse(head + path_at_cap).path, path_at_cap);
  EXPECT_EQ(parse(head + path_at_cap + "q").path, path_at_cap);  // one past the limit is cut
  const std::string query = "/a?" + std::string(400, 'q');
  EXPECT_EQ(parse(head + query).path, query);
}

// The reference resolution examples of RFC 3986 section 5.4, base
// "http://a/b/c/d;p?q", with the fragment dropped from every result.
TEST(ResolveLink, Rfc3986NormalExamples) {
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* href;
    const char* expected;
  } const cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},  // RFC 3986 6.2.3: an empty http path is "/"
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(resolve_link(base, c.href, out), 1) << c.href;
    EXPECT_EQ(out, c.expected) << c.href;
  }
}

TEST(ResolveLink, Rfc3986AbnormalExamples) {
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* href;
    const char* expected;
  } const cases[] = {
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g"},
      {"g#s/../x", "http://a/b/c/g"},
      {"http:g", "http://a/b/c/g"},  // the non-strict reading of 5.2.2, as browsers do
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(resolve_link(base, c.href, out), 1) << c.href;
    EXPECT_EQ(out, c.expected) << c.href;
  }
}

TEST(ResolveLink, PageRelativeCases) {
  struct Case {
    const char* page;
    const char* href;
    const char* expected;
  } const cases[] = {
      {"http://h/d/a.html", "b.html", "http://h/d/b.html"},
      {"http://h/d/a.html", "/x", "http://h/x"},
      {"http://h/d/e/a.html", "../x", "http://h/d/x"},
      {"http://h", "a.html", "http://h/a.html"},
      {"http://h", "?q", "http://h/?q"},
      {"http://h/d/?u=/x/y", "b", "http://h/d/b"},  // a "/" in the page's query is no directory
      {"http://h/a#top", "#x", "http://h/a"},
      {"HTTP://h/d/a.html", "b", "http://h/d/b"},
      {"http://h/d/a.html", "  /x\t\r\n", "http://h/x"},
      {"http://h/d/a.html", "c%20d.html", "http://h/d/c%20d.html"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(resolve_link(c.page, c.href, out), 1) << c.page << " " << c.href;
    EXPECT_EQ(out, c.expected) << c.page << " " << c.href;
  }
}

TEST(ResolveLink, QueryOnlyHrefKeepsPagePath) {
  std::string out;
  ASSERT_EQ(resolve_link("http://h/d/a.html", "?p=2", out), 1);
  EXPECT_EQ(out, "http://h/d/a.html?p=2");
  ASSERT_EQ(resolve_link("http://h/d/a.html?p=1", "?p=2", out), 1);
  EXPECT_EQ(out, "http://h/d/a.html?p=2");
}

TEST(ResolveLink, FragmentOnlyHrefIsThePageItself) {
  std::string out;
  ASSERT_EQ(resolve_link("http://h/d/a.html?p=1", "#top", out), 1);
  EXPECT_EQ(out, "http://h/d/a.html?p=1");
}

TEST(ResolveLink, OtherSchemesAreRefused) {
  for (const char* href : {"mailto:a@h", "javascript:void(0)", "JavaScript:go()", "tel:+123", "ftp://h/x",
                           "https://h/x", "HTTPS://h/x", "data:text/html,x", "news:a.b", "a+b.c-d:x"}) {
    std::string out = "untouched";
    EXPECT_EQ(resolve_link("http://h/d/a.html", href, out), 0) << href;
    EXPECT_EQ(out, "untouched") << href;
  }
}

TEST(ResolveLink, TextBeforeAColonThatIsNoSchemeIsARelativePath) {
  std::string out;
  ASSERT_EQ(resolve_link("http://h/d/a.html", "1a:b", out), 1);
  EXPECT_EQ(out, "http://h/d/1a:b");
  ASSERT_EQ(resolve_link("http://h/d/a.html", "./x:y", out), 1);
  EXPECT_EQ(out, "http://h/d/x:y");
}

TEST(ResolveLink, NetworkPathHrefTakesHttp) {
  std::string out;
  ASSERT_EQ(resolve_link("http://h/d/a.html", "//other/x", out), 1);
  EXPECT_EQ(out, "http://other/x");
}

TEST(ResolveLink, CapitalSchemeIsWrittenLowerAndDotSegmentsRemoved) {
  std::string out;
  ASSERT_EQ(resolve_link("http://h/", "HTTP://h/a/../b", out), 1);
  EXPECT_EQ(out, "http://h/b");
  ASSERT_EQ(resolve_link("", "Http://H/x#f", out), 1);
  EXPECT_EQ(out, "http://H/x");
}

TEST(ResolveLink, DotSegmentsNeverClimbAboveTheRoot) {
  std::string out;
  ASSERT_EQ(resolve_link("http://host/a", "/../x", out), 1);
  EXPECT_EQ(out, "http://host/x");
  ASSERT_EQ(resolve_link("http://ab/c/d.html", "../x", out), 1);
  EXPECT_EQ(out, "http://ab/x");
}

// The port of the page is kept for every relative href, root-relative too:
// the link names the same server as the page it stands on.
TEST(ResolveLink, PagePortIsKeptAlsoForRootRelativeHrefs) {
  std::string out;
  ASSERT_EQ(resolve_link("http://h:8080/d/a.html", "/x", out), 1);
  EXPECT_EQ(out, "http://h:8080/x");
  ASSERT_EQ(resolve_link("http://h:8080/d/a.html", "b.html", out), 1);
  EXPECT_EQ(out, "http://h:8080/d/b.html");
  ASSERT_EQ(resolve_link("http://h:8080", "?q", out), 1);
  EXPECT_EQ(out, "http://h:8080/?q");
}

TEST(ResolveLink, EmptyOrForeignPageWithRelativeHrefGivesZero) {
  for (const char* page : {"", "https://h/a", "ftp://h/", "see http://h/a", "h/a", "http:///a"}) {
    std::string out = "untouched";
    EXPECT_EQ(resolve_link(page, "b.html", out), 0) << page;
    EXPECT_EQ(out, "untouched") << page;
  }
}

TEST(ResolveLink, AbsoluteHrefNeedsNoPage) {
  std::string out;
  EXPECT_EQ(resolve_link("", "http://h/a", out), 1);
  EXPECT_EQ(out, "http://h/a");
  EXPECT_EQ(resolve_link("", "http://h", out), 1);
  EXPECT_EQ(out, "http://h/");
}

TEST(ResolveLink, EmptyHostIsRefused) {
  std::string out = "untouched";
  EXPECT_EQ(resolve_link("http://h/", "http:///x", out), 0);
  EXPECT_EQ(resolve_link("http://h/", "///x", out), 0);
  EXPECT_EQ(out, "untouched");
}

TEST(ResolveLink, ResultIsCutToSizeMinusOne) {
  const std::string page = "http://h/";
  // "http://h/" + name: exactly 1022 bytes fit the callers' 1023.
  const std::string name(kResolveSize - 1 - page.size(), 'n');
  std::string out;
  ASSERT_EQ(resolve_link(page, name, out), 1);
  EXPECT_EQ(out, page + name);
  ASSERT_EQ(resolve_link(page, name + "X", out), 1);
  EXPECT_EQ(out, page + name);
  EXPECT_EQ(out.size(), kUrlMax);
  ASSERT_EQ(resolve_link(page, "abcdef", out, 12), 1);
  EXPECT_EQ(out, "http://h/ab");
  out = "untouched";
  EXPECT_EQ(resolve_link(page, "abcdef", out, 0), 0);
  EXPECT_EQ(out, "untouched");
}

}  // namespace
}  // namespace cartolane
