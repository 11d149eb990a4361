// Addresses are URIs.
#include "page/uri.hpp"

#include <gtest/gtest.h>

#include <string>

#include "page/link_extract.hpp"
#include "page/url.hpp"

namespace cartolane {
namespace {

std::string norm(std::string_view href, std::string_view charset = "UTF-8") {
  return normalise_href(href, charset).value_or("<none>");
}

TEST(NormaliseHref, RawUtf8AndGbkHrefs) {
  struct Case {
    const char* href;
    const char* charset;
    const char* expected;
  } const cases[] = {
      // Path: UTF-8 escapes whatever the page's charset.
      {"/texts/\xE4\xB8\xAD\xE6\x96\x87.html", "UTF-8", "/texts/%E4%B8%AD%E6%96%87.html"},
      {"/texts/\xD6\xD0\xCE\xC4.html", "GBK", "/texts/%E4%B8%AD%E6%96%87.html"},
      {"/texts/\xD6\xD0\xCE\xC4.html", "gb2312", "/texts/%E4%B8%AD%E6%96%87.html"},
      // Query: in the page's charset.
      {"/s?q=\xE4\xB8\xAD\xE6\x96\x87", "UTF-8", "/s?q=%E4%B8%AD%E6%96%87"},
      {"/s?q=\xD6\xD0\xCE\xC4", "GBK", "/s?q=%D6%D0%CE%C4"},
      {"/\xD6\xD0?\xD6\xD0", "GBK", "/%E4%B8%AD?%D6%D0"},
      // A GBK trail byte that is "\" or "|" in ASCII belongs to its character.
      {"/\x81\x5C.html", "GBK", "/%E4%B9%97.html"},  // U+4E57
      {"/\x81\x7C", "GBK", "/%E4%BA%85"},  // U+4E85
      // Invalid bytes of a UTF-8 page: U+FFFD, never a raw byte.
      {"/caf\xE9", "UTF-8", "/caf%EF%BF%BD"},
      // Latin-1 page: path in UTF-8, query in the page's charset.
      {"/caf\xE9?q=caf\xE9", "iso-8859-1", "/caf%C3%A9?q=caf%E9"},
      // A character the query's charset cannot hold is written as browsers
      // do, escaped, so the rest of the query is kept.
      {"/s?id=\xE4\xB8\xAD&x=1", "UTF-8", "/s?id=%E4%B8%AD&x=1"},
      {"/s?id=\xFF&x=1", "Shift_JIS", "/s?id=%26%2365533%3B&x=1"},
      // Absolute hrefs and fragments.
      {"http://h/\xE4\xB8\xAD#\xE4\xB8\xAD", "UTF-8", "http://h/%E4%B8%AD#%E4%B8%AD"},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.href, c.charset), c.expected) << c.href;
}

TEST(NormaliseHref, ControlBytesBarsAndDelimiters) {
  struct Case {
    const char* href;
    const char* expected;
  } const cases[] = {
      {"/a||b", "/a%7C%7Cb"},
      {"/a?x=1||y=2", "/a?x=1%7C%7Cy=2"},
      {"/a|b#c|d", "/a%7Cb#c%7Cd"},
      {"/a\x01" "b\x1F" "c\x7F", "/a%01b%1Fc%7F"},
      {"/a\tb\nc", "/abc"},  // tabs and line breaks are removed, as browsers do
      {"/\"<>^`{}[]", "/%22%3C%3E%5E%60%7B%7D%5B%5D"},
      {"/a?q=\"<x>\\", "/a?q=%22%3Cx%3E%5C"},
      {"a\\b\\c.html", "a/b/c.html"},    // browsers read "\" as "/" in the path
      {"/100%", "/100%25"},             // a "%" that starts no escape
      {"/a%zzb", "/a%25zzb"},
      {"/a%2fb%e4%B8%ad", "/a%2Fb%E4%B8%AD"},
      {"/a-._~!$&'()*+,;=:@/?x=y&z", "/a-._~!$&'()*+,;=:@/?x=y&z"},  // allowed as they are
      {"", ""},
      {"#top", "#top"},
      {"?page=2", "?page=2"},
  };
  for (const auto& c : cases) {
    const std::string out = norm(c.href);
    EXPECT_EQ(out, c.expected) << c.href;
    for (char ch : out) EXPECT_TRUE(static_cast<unsigned char>(ch) > 0x20 && static_cast<unsigned char>(ch) < 0x7F) << c.href;
  }
}

// The same page reached as "/a b" and "/a%20b" is one address.
TEST(NormaliseHref, SpaceAndItsEscapeAreOneAddress) {
  std::string a, b, c;
  ASSERT_EQ(resolve_link("http://h/dir/", norm("/a b"), a), 1);
  ASSERT_EQ(resolve_link("http://h/dir/", norm("/a%20b"), b), 1);
  ASSERT_EQ(resolve_link("http://h/dir/", norm("/a%20B"), c), 1);
  EXPECT_EQ(a, "http://h/a%20b");
  EXPECT_EQ(a, b);
  EXPECT_EQ(norm("/x%2a"), norm("/x%2A"));
}

TEST(NormaliseHref, InternationalHosts) {
  struct Case {
    const char* href;
    const char* charset;
    const char* expected;
  } const cases[] = {
      {"http://\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95/\xE9\xA1\xB5", "UTF-8",
       "http://xn--fsqu00a.xn--0zwm56d/%E9%A1%B5"},  // 例子.测试/页
      {"//\xC0\xFD\xD7\xD3.\xB2\xE2\xCA\xD4/", "GBK", "//xn--fsqu00a.xn--0zwm56d/"},
      {"http://B\xC3\xBC" "cher.example:8080/a", "UTF-8", "http://xn--bcher-kva.example:8080/a"},
      {"http://fa\xC3\x9F.example/", "UTF-8", "http://xn--fa-hia.example/"},  // non-transitional: ß kept
      {"HTTP://WWW.Example.COM/A", "UTF-8", "HTTP://www.example.com/A"},
      {"http://%E4%BE%8B%E5%AD%90.example/", "UTF-8", "http://xn--fsqu00a.example/"},
      {"http://user@h.example/", "UTF-8", "http://user@h.example/"},
      {"http://[::1]:8080/x", "UTF-8", "http://[::1]:8080/x"},
      {"http://a b.example/", "UTF-8", "<none>"},
      {"http://h.example:80x/", "UTF-8", "<none>"},
      {"http://\xE2\x80\xAE.example/", "UTF-8", "<none>"},  // a bidi control is no letter
      {"http://b%C3%BCcher.example%00.x.example/", "UTF-8", "<none>"},  // not cut at its NUL
      {"mailto:\xE4\xB8\xAD@example.com", "UTF-8", "mailto:\xE4\xB8\xAD@example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.href, c.charset), c.expected) << c.href;
}

// The way a link takes in the crawl: the href as the scanner reads it from
// an anchor of a UTF-8 page, made a URI, resolved against its page. ""
// when the crawl drops it.
std::string crawl_link(std::string_view page, std::string_view href) {
  std::string html = "<a href=\"";
  for (char c : href) {
    if (c == '&') {
      html += "&amp;";
    } else if (c == '"') {
      html += "&quot;";
    } else {
      html += c;
    }
  }
  html += "\">t</a>";
  std::string text, scanned;
  LinkScanner scanner(html);
  if (scanner.next(0, text, scanned, kAnchorTextSize, kHrefWhole) == kNoMoreLinks) return "<no anchor>";
  const std::optional<std::string> uri = normalise_href(scanned, "UTF-8");
  if (!uri) return "";
  std::string out;
  if (resolve_link(page, *uri, out, kUncut) <= 0 || !split_url(out)) return "";
  return out;
}

struct BrowserCase {
  const char* page;
  const char* href;
  const char* expected;  // "" when refused
};

// Links of http and https pages as the URL Standard reads them: the
// address a browser requests, or nothing where a browser refuses the link.
TEST(LinkAsBrowsersRead, HttpAndHttpsLinks) {
  constexpr const char* kPage = "http://example.org/foo/bar";
  constexpr const char* kTlsPage = "https://example.org/a/b";
  const BrowserCase cases[] = {
      // White space and controls: dropped at the ends, tabs and line breaks anywhere.
      {kPage, "  http://example.com/  ", "http://example.com/"},
      {kPage, "\x01/x\x1F", "http://example.org/x"},
      {kPage, "http://ex\tample.com/p\na\rth", "http://example.com/path"},
      // Special schemes: "\" is "/", any number of slashes before the host.
      {kPage, "///example.org/path", "http://example.org/path"},
      {kPage, "/\\/\\//example.org/path", "http://example.org/path"},
      {kPage, "\\\\server\\file", "http://server/file"},
      {kPage, "http:\\\\www.example.com\\a\\b", "http://www.example.com/a/b"},
      {kPage, "http:/\\/\\/example.com", "http://example.com/"},
      {kPage, "https:////example.com///x", "https://example.com///x"},
      {kPage, "\\x", "http://example.org/x"},
      {kPage, "/a\\b/../c", "http://example.org/a/c"},
      // A scheme without slashes: relative on a page of that scheme, the host otherwise.
      {kPage, "http:foo.com", "http://example.org/foo/foo.com"},
      {kPage, "http:/example.com/", "http://example.org/example.com/"},
      {kPage, "HTTP:/x", "http://example.org/x"},
      {kPage, "http:", "http://example.org/foo/bar"},
      {kPage, "http::@c:29", "http://example.org/foo/:@c:29"},
      {kPage, "http:a:@www.example.com", "http://example.org/foo/a:@www.example.com"},
      {kPage, "https:example.com/", "https://example.com/"},
      {kPage, "https:/example.com/", "https://example.com/"},
      {"", "https:/example.com/", "https://example.com/"},
      {"", "https:example.com/", "https://example.com/"},
      {"", "HTTPS:example.com?q=1", "https://example.com/?q=1"},
      {kTlsPage, "https:x", "https://example.org/a/x"},
      {kTlsPage, "http:x", "http://x/"},
      {kPage, "https:", ""},
      {"", "http:/", ""},
      // Relative forms.
      {kPage, ".", "http://example.org/foo/"},
      {kPage, "..", "http://example.org/"},
      {kPage, "x", "http://example.org/foo/x"},
      {kPage, "?x", "http://example.org/foo/bar?x"},
      {kPage, "//a", "http://a/"},
      {kPage, "//a:8080", "http://a:8080/"},
      {kTlsPage, "//x/y", "https://x/y"},
      {kPage, "//", ""},
      // User information: empty is none.
      {kPage, "http://@www.example.com", "http://www.example.com/"},
      {kPage, "http://:@www.example.com/a", "http://www.example.com/a"},
      {kPage, "http://@/www.example.com", ""},
      {kPage, "http://a@/x", ""},
      // Hosts: lower case, escapes decoded, international names as IDNA.
      {kPage, "http://ExAmPlE.CoM", "http://example.com/"},
      {kPage, "http://%e2%98%83", "http://xn--n3h/"},
      {kPage, "https://%e2%98%83", "https://xn--n3h/"},
      {kPage, "http://\xE2\x98\x83.net/", "http://xn--n3h.net/"},
      {kPage, "http://%41.com", "http://a.com/"},
      {kPage, "http://\xEF\xBC\xA7\xEF\xBC\xAF.com/", "http://go.com/"},  // full-width letters
      {kPage, "http://fa\xC3\x9F.example/", "http://xn--fa-hia.example/"},
      {kPage, "http://ex%2Fample.com", ""},
      {kPage, "http://a b/", ""},
      {kPage, "http://a<b/", ""},
      {kPage, "http://a%00b/", ""},
      {kPage, "http://[www.example.com]/", ""},
      {kPage, "http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", ""},  // full-width "%41"
      // IPv4 hosts in every number form, written as four decimals.
      {kPage, "http://0x7f.1/", "http://127.0.0.1/"},
      {kPage, "http://2130706433/", "http://127.0.0.1/"},
      {kPage, "http://127.1/", "http://127.0.0.1/"},
      {kPage, "http://0177.0.0.1/", "http://127.0.0.1/"},
      {kPage, "http://0x7F000001:8080/", "http://127.0.0.1:8080/"},
      {kPage, "http://127.0.0.1./", "http://127.0.0.1/"},
      {kPage, "http://192.168.257/", "http://192.168.1.1/"},
      {kPage, "http://192.168.0x101/", "http://192.168.1.1/"},
      {kPage, "http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
      {kPage, "http://4294967295/", "http://255.255.255.255/"},
      {kPage, "http://0x/", "http://0.0.0.0/"},
      {kPage, "http://256/", "http://0.0.1.0/"},
      {kPage, "http://09.com/", "http://09.com/"},
      {kPage, "http://1.2.3.4.com/", "http://1.2.3.4.com/"},
      {kPage, "http://4294967296/", ""},
      {kPage, "http://0x100000000/", ""},
      {kPage, "http://256.256.256.256/", ""},
      {kPage, "http://1.2.3.256.0/", ""},
      {kPage, "http://1.2.3.08/", ""},
      {kPage, "http://1.2.3.4.5/", ""},
      {kPage, "http://foo.0x4/", ""},
      {kPage, "http://foo.09/", ""},
      {kPage, "http://foo.0x/", ""},
      {kPage, "http://0..0x300/", ""},
      // IPv6 literals: validated, written in their shortest form.
      {kPage, "http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {kPage, "http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
      {kPage, "http://[::ffff:192.168.0.1]:81/", "http://[::ffff:c0a8:1]:81/"},
      {kPage, "http://[1:0::]/", "http://[1::]/"},
      {kPage, "http://[::]/", "http://[::]/"},
      {kPage, "http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {kPage, "http://[0:1:0:1:0:1:0:1]/", "http://[0:1:0:1:0:1:0:1]/"},
      {kPage, "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {kPage, "http://[0001:0002::00a0]/", "http://[1:2::a0]/"},
      {kPage, "http://[0::0::0]/", ""},
      {kPage, "http://[1::2::3]/", ""},
      {kPage, "http://[::1.2.3.]/", ""},
      {kPage, "http://[::1.2.3]/", ""},
      {kPage, "http://[::1.2.3.4.5]/", ""},
      {kPage, "http://[::1.2.3.08]/", ""},
      {kPage, "http://[::1.2.3.4x]/", ""},
      {kPage, "http://[::%31]/", ""},
      {kPage, "http://[::1%25eth0]/", ""},
      {kPage, "http://[1:2:3:4:5:6:7:8:9]/", ""},
      {kPage, "http://[1:2:3:4:5:6:7]/", ""},
      {kPage, "http://[:1]/", ""},
      {kPage, "http://[1:]/", ""},
      {kPage, "http://[12345::1]/", ""},
      {kPage, "http://[1:2:3:4:5:6:7:1.2.3.4]/", ""},
      // Ports: the default not written, another kept, a bad one refused.
      {kPage, "http://example.com:80/", "http://example.com/"},
      {kPage, "https://example.com:443/", "https://example.com/"},
      {kPage, "http://example.com:0080/", "http://example.com/"},
      {kPage, "https://example.com:80/", "https://example.com:80/"},
      {kPage, "http://example.com:/", "http://example.com/"},
      {kPage, "http://example.com:65535/", "http://example.com:65535/"},
      {kPage, "http://example.com:65536/", ""},
      {kPage, "http://example.com: 21/", ""},
      {kPage, "http://f:b/c", ""},
      {kPage, "http://f:999999/c", ""},
      // Paths: dot segments (escaped ones too), the path escape set.
      {kPage, "/foo/%2e%2e/x", "http://example.org/x"},
      {kPage, "/foo/%2E/bar", "http://example.org/foo/bar"},
      {kPage, "/foo/.%2e/bar", "http://example.org/bar"},
      {kPage, "/foo/%2e./bar", "http://example.org/bar"},
      {kPage, "/foo/bar/..", "http://example.org/foo/"},
      {kPage, "/foo/../../..", "http://example.org/"},
      {kPage, "/foo/..bar", "http://example.org/foo/..bar"},
      {kPage, "/./.foo", "http://example.org/.foo"},
      {kPage, "/foo/bar//baz", "http://example.org/foo/bar//baz"},
      {kPage, "/a;b=c/d", "http://example.org/a;b=c/d"},
      {kPage, "/\xE4\xBD\xA0\xE5\xA5\xBD", "http://example.org/%E4%BD%A0%E5%A5%BD"},
      {kPage, "/foo bar", "http://example.org/foo%20bar"},
      {kPage, "/\"quote", "http://example.org/%22quote"},
      {kPage, "/a<b>c", "http://example.org/a%3Cb%3Ec"},
      {kPage, "/a`b{c}d", "http://example.org/a%60b%7Bc%7Dd"},
      {kPage, "/a'b!$&()*+,;=:@~", "http://example.org/a'b!$&()*+,;=:@~"},
      {kPage, "/caf\xE9", "http://example.org/caf%EF%BF%BD"},  // not UTF-8: U+FFFD
      // Queries: the special-query escape set, "'" included.
      {kPage, "?a'b", "http://example.org/foo/bar?a%27b"},
      {kPage, "?a\"b", "http://example.org/foo/bar?a%22b"},
      {kPage, "?a<b>", "http://example.org/foo/bar?a%3Cb%3E"},
      {kPage, "?a[]=1&b[x]=2", "http://example.org/foo/bar?a[]=1&b[x]=2"},
      {kPage, "?q=\xE4\xB8\xAD", "http://example.org/foo/bar?q=%E4%B8%AD"},
      {kPage, "?a b", "http://example.org/foo/bar?a%20b"},
      {kPage, "??a=b/../c", "http://example.org/foo/bar??a=b/../c"},
      {kPage, "http://example.com/?", "http://example.com/?"},
      // Schemes a page links to but the crawl does not fetch.
      {kPage, "ftp://example.com/x", ""},
      {kPage, "mailto:a@example.com", ""},
      {kPage, "javascript:alert(1)", ""},
      {kPage, "ws://example.com/", ""},
      {kPage, "file:///etc/passwd", ""},
  };
  for (const BrowserCase& c : cases) EXPECT_EQ(crawl_link(c.page, c.href), c.expected) << c.page << " " << c.href;
}

// Where this program writes a link otherwise than a browser, by choice:
// fragments dropped (a sitemap lists pages), user information refused (no
// password in a sitemap or log), port 0 refused (it names no server), a
// lone "%" written %25 and escapes upper-cased (one spelling per address),
// "\^`{|}" escaped everywhere and "[]" in paths (RFC 3986 allows them
// raw nowhere there), hosts only of letters, digits, "-", "_" and ".".
TEST(LinkAsBrowsersRead, OurDeliberateChoices) {
  constexpr const char* kPage = "http://example.org/foo/bar";
  struct Case {
    const char* href;
    const char* ours;
    const char* browser;
  } const cases[] = {
      {"/x#y", "http://example.org/x", "http://example.org/x#y"},
      {"http://example.com/#", "http://example.com/", "http://example.com/#"},
      {"http://user:pass@foo:21/bar;par?b#c", "", "http://user:pass@foo:21/bar;par?b#c"},
      {"http://a@example.com/", "", "http://a@example.com/"},
      {"http://example.com:0/", "", "http://example.com:0/"},
      {"/foo%", "http://example.org/foo%25", "http://example.org/foo%"},
      {"/foo/%2e%2", "http://example.org/foo/%2E%252", "http://example.org/foo/%2e%2"},
      {"?%zz", "http://example.org/foo/bar?%25zz", "http://example.org/foo/bar?%zz"},
      {"/a%2fb", "http://example.org/a%2Fb", "http://example.org/a%2fb"},
      {"/a^b|c", "http://example.org/a%5Eb%7Cc", "http://example.org/a^b|c"},
      {"/a[b]c", "http://example.org/a%5Bb%5Dc", "http://example.org/a[b]c"},
      {"?a`b{c}|d^", "http://example.org/foo/bar?a%60b%7Bc%7D%7Cd%5E", "http://example.org/foo/bar?a`b{c}|d^"},
      {"/p?a\\b", "http://example.org/p?a%5Cb", "http://example.org/p?a\\b"},
      {"http://a{b}.com/", "", "http://a{b}.com/"},
      {"http://a!b.com/", "", "http://a!b.com/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crawl_link(kPage, c.href), c.ours) << c.href << " (a browser: " << c.browser << ")";
  }
}

TEST(DecodeForDisplay, ReadableAndReversible) {
  struct Case {
    const char* address;
    const char* shown;
  } const cases[] = {
      {"http://xn--fsqu00a.xn--0zwm56d/%E9%A1%B5?q=%E4%B8%AD", "http://\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95/\xE9\xA1\xB5?q=\xE4\xB8\xAD"},
      {"http://h/s?q=%D6%D0%CE%C4", "http://h/s?q=%D6%D0%CE%C4"},  // GBK bytes: left as they are
      {"http://h/a%20b%7C%7Cc%2F", "http://h/a%20b%7C%7Cc%2F"},    // ASCII escapes stay
      {"http://xn--bcher-kva.example:8080/", "http://b\xC3\xBC" "cher.example:8080/"},
      {"http://h/plain", "http://h/plain"},
      {"/rel/%E4%B8%AD", "/rel/\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_for_display(c.address), c.shown) << c.address;
  // What is shown normalises back to the address.
  EXPECT_EQ(norm(decode_for_display("http://xn--fsqu00a.xn--0zwm56d/%E9%A1%B5")),
            "http://xn--fsqu00a.xn--0zwm56d/%E9%A1%B5");
}

}  // namespace
}  // namespace cartolane
