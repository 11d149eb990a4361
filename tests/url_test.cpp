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
      {"http://h:/x", "h", 80, "/x"},  // RFC 3986 3.2.3: an empty port is the default
      {"see http://h/x", "h", 80, "/x"},      // text before the marker is ignored
      {"HTTP://H/X", "H", 80, "/X"},
      {"HTTP://a/?u=http://b/", "b", 80, "/"},  // the lower-case marker wins wherever it stands
      {"http://h/p:8080", "h", 80, "/p:8080"},  // a colon behind the first "/" is no port
      {"http://h?q=1", "h", 80, "/?q=1"},
      {"http://h:65535/", "h", 65535, "/"},
      {"http://h:1/", "h", 1, "/"},
      // HTTPS and IPv6
      {"https://h/a", "h", 443, "/a"},
      {"HTTPS://h:8443", "h", 8443, "/"},
      {"see https://h/x?u=http://g/y", "h", 443, "/x?u=http://g/y"},  // the first marker of either scheme
      {"http://[::1]:8080/x", "::1", 8080, "/x"},
      {"https://[2001:db8::7]/", "2001:db8::7", 443, "/"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.url);
    EXPECT_EQ(p.result, 1) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(p.path, c.path) << c.url;
  }
}

// Ports that name no server and user information are refused where
// the address is parsed, not used as their low 16 bits.
TEST(ParseUrl, RefusesBadPortsUserInformationAndBadLiterals) {
  for (const char* url : {"http://h:0/", "http://h:65536/", "http://h:99999999999/x", "http://h:8080x/p",
                          "http://h:abc/x", "http://h:-1/", "http://h: 80/", "http://user@h/x",
                          "https://user:pass@h/", "http://[::1/", "http://[zz::1]/", "http://[]/",
                          "http://[::1]x/", "http://a[b]/", "http://[127.0.0.1]/"}) {
    const Parsed p = parse(url);
    EXPECT_EQ(p.result, 0) << url;
    EXPECT_EQ(p.host, "untouched") << url;
    EXPECT_EQ(p.port, 80) << url;
    EXPECT_FALSE(split_url(url)) << url;
  }
}

TEST(SplitUrl, SchemeHostPortAndPath) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  } const cases[] = {
      {"http://h/a?x=1#f", "http", "h", 80, "/a?x=1"},
      {"HTTPS://Example.COM", "https", "example.com", 443, "/"},
      {"https://h:8443?q", "https", "h", 8443, "/?q"},
      {"http://h:/x", "http", "h", 80, "/x"},
      {"http://[::1]:8080/x", "http", "::1", 8080, "/x"},
      {"https://[2001:DB8::1]", "https", "2001:db8::1", 443, "/"},
      {"http://127.0.0.1:65535/", "http", "127.0.0.1", 65535, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = split_url(c.url);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->path, c.path);
  }
  for (const char* url : {"ftp://h/", "http:/h/", "//h/x", "see http://h/", "http://", "http:///x",
                          "https://h:0/", "https://h:65536/"}) {
    EXPECT_FALSE(split_url(url)) << url;
  }
}

TEST(SplitUrl, AuthorityAndOriginWriteTheDefaultPortNeverAndLiteralsBracketed) {
  EXPECT_EQ(origin_text(*split_url("http://h:80/x")), "http://h");
  EXPECT_EQ(origin_text(*split_url("https://h:443/x")), "https://h");
  EXPECT_EQ(origin_text(*split_url("https://h:80/x")), "https://h:80");
  EXPECT_EQ(origin_text(*split_url("http://[::1]:8080/")), "http://[::1]:8080");
  EXPECT_EQ(authority_text(*split_url("http://[::1]/")), "[::1]");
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

// The port follows the whole host, however long; only the host is cut.
TEST(ParseUrl, PortOfALongHostIsKeptAndTheHostCut) {
  const std::string name255(255, 'a');
  const Parsed within = parse("http://" + name255 + ":81/x");
  EXPECT_EQ(within.host, name255);
  EXPECT_EQ(within.port, 81);
  const Parsed beyond = parse("http://" + name255 + "b:81/x");
  EXPECT_EQ(beyond.host, name255);
  EXPECT_EQ(beyond.port, 81);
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
                           "data:text/html,x", "news:a.b", "a+b.c-d:x", "https:x"}) {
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
  ASSERT_EQ(resolve_link("", "//other/x", out), 1);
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
  for (const char* page : {"", "ftp://h/", "see http://h/a", "h/a", "http:///a"}) {
    std::string out = "untouched";
    EXPECT_EQ(resolve_link(page, "b.html", out), 0) << page;
    EXPECT_EQ(out, "untouched") << page;
  }
}

// HTTPS. An https link is taken, relative links on an https
// page stay https, and the scheme's default port is not written.
TEST(ResolveLink, HttpsLinksAndPages) {
  struct Case {
    const char* page;
    const char* href;
    const char* expected;
  } const cases[] = {
      {"http://h/d/a.html", "https://h/x", "https://h/x"},
      {"http://h/d/a.html", "HTTPS://h/x#f", "https://h/x"},
      {"https://h/d/a.html", "b.html", "https://h/d/b.html"},
      {"https://h/d/a.html", "//g/x", "https://g/x"},
      {"HTTPS://h:8443/d/", "/x", "https://h:8443/x"},
      {"https://h/d/a.html", "https:b", "https://h/d/b"},
      {"http://h/", "https://h:443/x", "https://h/x"},
      {"http://h/", "http://h:80/x", "http://h/x"},
      {"http://h/", "https://h:80/x", "https://h:80/x"},
      {"http://h/", "http://h:/x", "http://h/x"},
      {"http://[::1]:8080/d/a", "b", "http://[::1]:8080/d/b"},
      {"http://h/", "http://[::1]/", "http://[::1]/"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(resolve_link(c.page, c.href, out), 1) << c.page << " " << c.href;
    EXPECT_EQ(out, c.expected) << c.page << " " << c.href;
  }
}

TEST(ResolveLink, RefusesWhatTheAddressSplitterRefuses) {
  for (const char* href : {"http://user@h/", "//u:p@h/x", "http://h:0/", "https://h:65536/", "http://h:8080x/",
                           "http://[::1/"}) {
    std::string out = "untouched";
    EXPECT_EQ(resolve_link("http://h/", href, out), 0) << href;
    EXPECT_EQ(out, "untouched") << href;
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
