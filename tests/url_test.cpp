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

// Every resolve_link case, one row each: the page, the href, the result
// ("" when refused: 0 and the output untouched) and the output size.
TEST(ResolveLink, Cases) {
  constexpr const char* kRfcBase = "http://a/b/c/d;p?q";
  const std::string long_name(kResolveSize - 1 - std::string_view("http://h/").size(), 'n');
  const std::string long_address = "http://h/" + long_name;
  struct Case {
    std::string what;
    std::string page;
    std::string href;
    std::string expected;
    std::size_t size = kResolveSize;
  } const cases[] = {
      // RFC 3986 5.4.1 normal examples, the fragment dropped from every result.
      {"Rfc3986Normal", kRfcBase, "g", "http://a/b/c/g"},
      {"Rfc3986Normal", kRfcBase, "./g", "http://a/b/c/g"},
      {"Rfc3986Normal", kRfcBase, "g/", "http://a/b/c/g/"},
      {"Rfc3986Normal", kRfcBase, "/g", "http://a/g"},
      {"Rfc3986NormalEmptyHttpPathIsSlash", kRfcBase, "//g", "http://g/"},
      {"Rfc3986Normal", kRfcBase, "?y", "http://a/b/c/d;p?y"},
      {"Rfc3986Normal", kRfcBase, "g?y", "http://a/b/c/g?y"},
      {"Rfc3986Normal", kRfcBase, "#s", "http://a/b/c/d;p?q"},
      {"Rfc3986Normal", kRfcBase, "g#s", "http://a/b/c/g"},
      {"Rfc3986Normal", kRfcBase, "g?y#s", "http://a/b/c/g?y"},
      {"Rfc3986Normal", kRfcBase, ";x", "http://a/b/c/;x"},
      {"Rfc3986Normal", kRfcBase, "g;x", "http://a/b/c/g;x"},
      {"Rfc3986Normal", kRfcBase, "g;x?y#s", "http://a/b/c/g;x?y"},
      {"Rfc3986Normal", kRfcBase, "", "http://a/b/c/d;p?q"},
      {"Rfc3986Normal", kRfcBase, ".", "http://a/b/c/"},
      {"Rfc3986Normal", kRfcBase, "./", "http://a/b/c/"},
      {"Rfc3986Normal", kRfcBase, "..", "http://a/b/"},
      {"Rfc3986Normal", kRfcBase, "../", "http://a/b/"},
      {"Rfc3986Normal", kRfcBase, "../g", "http://a/b/g"},
      {"Rfc3986Normal", kRfcBase, "../..", "http://a/"},
      {"Rfc3986Normal", kRfcBase, "../../", "http://a/"},
      {"Rfc3986Normal", kRfcBase, "../../g", "http://a/g"},
      // RFC 3986 5.4.2 abnormal examples.
      {"Rfc3986Abnormal", kRfcBase, "../../../g", "http://a/g"},
      {"Rfc3986Abnormal", kRfcBase, "../../../../g", "http://a/g"},
      {"Rfc3986Abnormal", kRfcBase, "/./g", "http://a/g"},
      {"Rfc3986Abnormal", kRfcBase, "/../g", "http://a/g"},
      {"Rfc3986Abnormal", kRfcBase, "g.", "http://a/b/c/g."},
      {"Rfc3986Abnormal", kRfcBase, ".g", "http://a/b/c/.g"},
      {"Rfc3986Abnormal", kRfcBase, "g..", "http://a/b/c/g.."},
      {"Rfc3986Abnormal", kRfcBase, "..g", "http://a/b/c/..g"},
      {"Rfc3986Abnormal", kRfcBase, "./../g", "http://a/b/g"},
      {"Rfc3986Abnormal", kRfcBase, "./g/.", "http://a/b/c/g/"},
      {"Rfc3986Abnormal", kRfcBase, "g/./h", "http://a/b/c/g/h"},
      {"Rfc3986Abnormal", kRfcBase, "g/../h", "http://a/b/c/h"},
      {"Rfc3986Abnormal", kRfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"Rfc3986Abnormal", kRfcBase, "g;x=1/../y", "http://a/b/c/y"},
      {"Rfc3986Abnormal", kRfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
      {"Rfc3986Abnormal", kRfcBase, "g?y/../x", "http://a/b/c/g?y/../x"},
      {"Rfc3986Abnormal", kRfcBase, "g#s/./x", "http://a/b/c/g"},
      {"Rfc3986Abnormal", kRfcBase, "g#s/../x", "http://a/b/c/g"},
      {"Rfc3986AbnormalNonStrictSameScheme", kRfcBase, "http:g", "http://a/b/c/g"},
      // Relative to the page.
      {"PageRelative", "http://h/d/a.html", "b.html", "http://h/d/b.html"},
      {"PageRelative", "http://h/d/a.html", "/x", "http://h/x"},
      {"PageRelative", "http://h/d/e/a.html", "../x", "http://h/d/x"},
      {"PageRelative", "http://h", "a.html", "http://h/a.html"},
      {"PageRelative", "http://h", "?q", "http://h/?q"},
      {"SlashInPageQueryIsNoDirectory", "http://h/d/?u=/x/y", "b", "http://h/d/b"},
      {"PageRelative", "http://h/a#top", "#x", "http://h/a"},
      {"PageRelative", "HTTP://h/d/a.html", "b", "http://h/d/b"},
      {"ControlsAndSpacesAtTheEndsIgnored", "http://h/d/a.html", "  /x\t\r\n", "http://h/x"},
      {"PageRelative", "http://h/d/a.html", "c%20d.html", "http://h/d/c%20d.html"},
      {"QueryOnlyHrefKeepsPagePath", "http://h/d/a.html", "?p=2", "http://h/d/a.html?p=2"},
      {"QueryOnlyHrefKeepsPagePath", "http://h/d/a.html?p=1", "?p=2", "http://h/d/a.html?p=2"},
      {"FragmentOnlyHrefIsThePageItself", "http://h/d/a.html?p=1", "#top", "http://h/d/a.html?p=1"},
      {"TextBeforeAColonThatIsNoSchemeIsARelativePath", "http://h/d/a.html", "1a:b", "http://h/d/1a:b"},
      {"TextBeforeAColonThatIsNoSchemeIsARelativePath", "http://h/d/a.html", "./x:y", "http://h/d/x:y"},
      {"NetworkPathHrefTakesThePageScheme", "http://h/d/a.html", "//other/x", "http://other/x"},
      {"NetworkPathHrefWithoutPageTakesHttp", "", "//other/x", "http://other/x"},
      {"SchemeAndHostWrittenLowerDotSegmentsRemoved", "http://h/", "HTTP://h/a/../b", "http://h/b"},
      {"SchemeAndHostWrittenLowerDotSegmentsRemoved", "", "Http://H/x#f", "http://h/x"},
      {"DotSegmentsNeverClimbAboveTheRoot", "http://host/a", "/../x", "http://host/x"},
      {"DotSegmentsNeverClimbAboveTheRoot", "http://ab/c/d.html", "../x", "http://ab/x"},
      {"EscapedDotSegmentsAreDots", "http://h/d/a", "/foo/%2e%2E/x", "http://h/x"},
      {"EscapedDotSegmentsAreDots", "http://h/d/a", "%2e/x/.%2E", "http://h/d/"},
      {"EscapedDotInANameIsNoDotSegment", "http://h/d/a", "/foo%2Ehtml", "http://h/foo%2Ehtml"},
      {"PagePortIsKeptAlsoForRootRelativeHrefs", "http://h:8080/d/a.html", "/x", "http://h:8080/x"},
      {"PagePortIsKeptAlsoForRootRelativeHrefs", "http://h:8080/d/a.html", "b.html", "http://h:8080/d/b.html"},
      {"PagePortIsKeptAlsoForRootRelativeHrefs", "http://h:8080", "?q", "http://h:8080/?q"},
      {"AbsoluteHrefNeedsNoPage", "", "http://h/a", "http://h/a"},
      {"AbsoluteHrefNeedsNoPage", "", "http://h", "http://h/"},
      // https links and pages; the scheme's default port is not written.
      {"Https", "http://h/d/a.html", "https://h/x", "https://h/x"},
      {"Https", "http://h/d/a.html", "HTTPS://h/x#f", "https://h/x"},
      {"Https", "https://h/d/a.html", "b.html", "https://h/d/b.html"},
      {"Https", "https://h/d/a.html", "//g/x", "https://g/x"},
      {"Https", "HTTPS://h:8443/d/", "/x", "https://h:8443/x"},
      {"HttpsWithoutSlashesOnHttpsPageIsRelative", "https://h/d/a.html", "https:b", "https://h/d/b"},
      {"DefaultPortNotWritten", "http://h/", "https://h:443/x", "https://h/x"},
      {"DefaultPortNotWritten", "http://h/", "http://h:80/x", "http://h/x"},
      {"OtherPortWritten", "http://h/", "https://h:80/x", "https://h:80/x"},
      {"EmptyPortIsTheDefault", "http://h/", "http://h:/x", "http://h/x"},
      {"Ipv6Page", "http://[::1]:8080/d/a", "b", "http://[::1]:8080/d/b"},
      {"Ipv6Href", "http://h/", "http://[::1]/", "http://[::1]/"},
      // Browsers' reading of special schemes.
      {"ExtraSlashesAfterTheSchemeIgnored", "http://h/", "http:///x", "http://x/"},
      {"ExtraSlashesWithoutSchemeIgnored", "http://h/", "///x/y", "http://x/y"},
      {"BackslashesAreSlashes", "http://h/", "/\\/\\//x/p\\q?a\\b", "http://x/p/q?a\\b"},
      {"SchemeWithoutSlashesOnAnotherSchemeNamesTheHost", "http://h/d/a", "https:x", "https://x/"},
      {"SchemeWithoutSlashesAndPageNamesTheHost", "", "https:/example.com/", "https://example.com/"},
      {"EmptyUserInformationIsNone", "http://h/", "http://@www.example.com", "http://www.example.com/"},
      {"EmptyUserInformationIsNone", "http://h/", "http://:@www.example.com/a", "http://www.example.com/a"},
      {"Ipv4NumberForms", "http://h/", "http://0x7f.1/", "http://127.0.0.1/"},
      {"Ipv4NumberForms", "http://h/", "http://2130706433:8080", "http://127.0.0.1:8080/"},
      {"Ipv6Shortest", "http://h/", "http://[0:0:0:0:0:0:7f00:1]/", "http://[::7f00:1]/"},
      // The result is cut to size - 1 bytes.
      {"CutToSizeMinusOne", "http://h/", long_name, long_address},
      {"CutToSizeMinusOne", "http://h/", long_name + "X", long_address},
      {"CutToSizeMinusOne", "http://h/", "abcdef", "http://h/ab", 12},
      // Refused.
      {"OtherSchemesRefused", "http://h/d/a.html", "mailto:a@h", ""},
      {"OtherSchemesRefused", "http://h/d/a.html", "javascript:void(0)", ""},
      {"OtherSchemesRefused", "http://h/d/a.html", "JavaScript:go()", ""},
      {"OtherSchemesRefused", "http://h/d/a.html", "tel:+123", ""},
      {"OtherSchemesRefused", "http://h/d/a.html", "ftp://h/x", ""},
      {"OtherSchemesRefused", "http://h/d/a.html", "data:text/html,x", ""},
      {"OtherSchemesRefused", "http://h/d/a.html", "news:a.b", ""},
      {"OtherSchemesRefused", "http://h/d/a.html", "a+b.c-d:x", ""},
      {"RelativeHrefOnNoPageRefused", "", "b.html", ""},
      {"RelativeHrefOnForeignPageRefused", "ftp://h/", "b.html", ""},
      {"RelativeHrefOnForeignPageRefused", "see http://h/a", "b.html", ""},
      {"RelativeHrefOnForeignPageRefused", "h/a", "b.html", ""},
      {"UserInformationRefused", "http://h/", "http://user@h/", ""},
      {"UserInformationRefused", "http://h/", "//u:p@h/x", ""},
      {"PortZeroRefused", "http://h/", "http://h:0/", ""},
      {"PortBeyond65535Refused", "http://h/", "https://h:65536/", ""},
      {"PortNotAllDigitsRefused", "http://h/", "http://h:8080x/", ""},
      {"UnclosedLiteralRefused", "http://h/", "http://[::1/", ""},
      {"EmptyHostRefused", "http://h/", "http://", ""},
      {"EmptyHostRefused", "http://h/", "http://@/x", ""},
      {"EmptyHostRefused", "http://h/", "https:", ""},
      {"Ipv4OutOfRangeRefused", "http://h/", "http://256.256.256.256/", ""},
      {"Ipv6TwoGapsRefused", "http://h/", "http://[0::0::0]/", ""},
      {"ZeroSizeRefused", "http://h/", "abcdef", "", 0},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    const int result = resolve_link(c.page, c.href, out, c.size);
    EXPECT_EQ(result, c.expected.empty() ? 0 : 1) << c.what << ": " << c.page << " " << c.href;
    EXPECT_EQ(out, c.expected.empty() ? "untouched" : c.expected) << c.what << ": " << c.page << " " << c.href;
  }
  EXPECT_EQ(long_address.size(), kUrlMax);
}

}  // namespace
}  // namespace cartolane
