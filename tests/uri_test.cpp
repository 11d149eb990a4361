// Addresses are URIs.
#include "page/uri.hpp"

#include <gtest/gtest.h>

#include <string>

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
