// What a page says about itself and its title.
#include "page/head_scan.hpp"
#include "page/char_refs.hpp"
#include "page/page_facts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cartolane {
namespace {

TEST(HeadScan, ReadsEveryFactOfATypicalHead) {
  // The page holds every fact scan_head reports, and its second title sits after </head>, so only
  // the first title counts.
  const HeadFacts f = scan_head(
      "<!DOCTYPE html>\n<html><head>\n<meta charset=\"gbk\">\n"
      "<title>  新闻 &amp; 评论\n  首页 </title>\n"
      "<base href=\"http://h/sub/\">\n"
      "<meta name=\"robots\" content=\"noindex, follow\">\n"
      "<link rel=\"canonical\" href=\"http://h/a?x=1&amp;y=2\">\n"
      "</head><body><title>not this</title></body></html>");
  // scan_head keeps the charset name as written; read_page_facts is where names such as gbk are
  // reported as GB18030.
  EXPECT_EQ(f.charset, "gbk");
  EXPECT_TRUE(f.has_title);
  // The title comes back raw, with its spaces, newline and undecoded &amp; intact; make_title does
  // the decoding and folding later.
  EXPECT_EQ(f.title_raw, "  新闻 &amp; 评论\n  首页 ");
  EXPECT_EQ(f.base_href, "http://h/sub/");
  // Attribute values are decoded, so the href's &amp; becomes a plain & in the canonical.
  EXPECT_EQ(f.canonical, "http://h/a?x=1&y=2");
  EXPECT_TRUE(f.robots.noindex);
  // Only the token "nofollow" sets nofollow; "follow" is read and sets nothing.
  EXPECT_FALSE(f.robots.nofollow);
}

// Attribute order, name case, quoting style and whitespace around "=" make no difference, and
// markup inside a quoted value of another element is never taken as a tag.
TEST(HeadScan, AttributesInAnyOrderCaseAndQuoting) {
  // rel is matched as a whole token of a space-separated list, so "alternate canonical" counts and
  // "canonicalx" does not. A canonical without href gives nothing, and a later canonical never
  // replaces the first. The href is cleaned: outer whitespace is dropped and an inner space is
  // written as %20.
  struct Case {
    const char* head;
    const char* canonical;
  } const cases[] = {
      {"<link href=/c rel=canonical>", "/c"},
      {"<LINK REL='Canonical' HREF='/c'>", "/c"},
      {"<link\n\trel = \"canonical\"\n\thref = \"/c\" />", "/c"},
      {"<link rel=\"alternate canonical\" href=\"/c\">", "/c"},
      {"<link rel=\"stylesheet\" href=\"/s.css\"><link rel=canonical href=\"/c\">", "/c"},
      {"<link rel=canonicalx href=/x>", ""},
      {"<link rel=canonical>", ""},
      {"<link rel=canonical href=\"/first\"><link rel=canonical href=\"/second\">", "/first"},
      {"<link data-x='>' rel=canonical href=/c>", "/c"},      // ">" inside quotes ends nothing
      {"<link rel=canonical href=\" /a b\t\">", "/a%20b"},    // cleaned as an href
      {"<div title=\"<link rel=canonical href=/no>\"><link rel=canonical href=/c>", "/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_head(c.head).canonical, c.canonical) << c.head;
  }
}

// Text inside comments, script and style never becomes a fact, even when it looks like a tag, and
// "a<b" inside a script starts no tag.
TEST(HeadScan, CommentsScriptsAndStylesArePassedOver) {
  // The second script's end tag is in mixed case with a space before ">", yet it still closes the
  // script, so the real title and base after it are read.
  const HeadFacts f = scan_head(
      "<head><!-- <base href=\"/no/\"> <title>no</title> -->"
      "<script>var s = '<meta name=robots content=noindex>'; if (a<b) {}</script>"
      "<style>/* <link rel=canonical href=/no> */</style>"
      "<SCRIPT type=text/javascript>document.write('<title>no</title>')</ScRiPt >"
      "<title>yes</title><base href=/yes/></head>");
  EXPECT_FALSE(f.robots.noindex);
  EXPECT_EQ(f.canonical, "");
  EXPECT_EQ(f.title_raw, "yes");
  EXPECT_EQ(f.base_href, "/yes/");
}

// The head ends at </head> or at a body start tag in any case and with attributes, and nothing
// after that point is read.
TEST(HeadScan, StopsAtTheEndOfTheHead) {
  EXPECT_EQ(scan_head("<head></head><meta name=robots content=noindex>").robots.noindex, false);
  EXPECT_EQ(scan_head("<head><body><link rel=canonical href=/x>").canonical, "");
  EXPECT_EQ(scan_head("<head><BODY class=x><base href=/x>").base_href, "");
  // No head end at all: read up to the limit, and not one byte beyond.
  std::string page = "<html><head>" + std::string(kHeadScanMax - 12 - 8, ' ') + "<base href=/x>";
  // "<html><head>" is 12 bytes and "<base href=/x>" is 14, so this page is kHeadScanMax + 6 bytes
  // and the base tag crosses the limit; a tag cut by the limit yields nothing.
  EXPECT_EQ(scan_head(page).base_href, "");
  // Taking off 14 instead gives a page of exactly kHeadScanMax bytes whose last byte is the tag's
  // ">", so the base is found.
  page = "<html><head>" + std::string(kHeadScanMax - 12 - 14, ' ') + "<base href=/x>";
  ASSERT_EQ(page.size(), kHeadScanMax);
  EXPECT_EQ(scan_head(page).base_href, "/x");
}

// Robots metas named robots, googlebot or cartolane count, in any case, and any other name,
// description included, is ignored. "none" sets both flags, tokens must match whole, and flags
// from several metas add together.
TEST(HeadScan, RobotsMetaNames) {
  struct Case {
    const char* head;
    bool noindex;
    bool nofollow;
  } const cases[] = {
      {"<meta name=robots content=noindex>", true, false},
      {"<meta name=ROBOTS content=\"NOFOLLOW\">", false, true},
      {"<meta content=\"none\" name=\"googlebot\">", true, true},
      {"<meta name=cartolane content=\"noindex,nofollow\">", true, true},
      {"<meta name=otherbot content=noindex>", false, false},
      {"<meta name=robots content=\"index, follow\">", false, false},
      {"<meta name=robots content=\"noindexx\">", false, false},
      {"<meta name=robots content=noindex><meta name=googlebot content=nofollow>", true, true},
      {"<meta name=description content=\"noindex nofollow\">", false, false},
  };
  for (const auto& c : cases) {
    const HeadFacts f = scan_head(c.head);
    EXPECT_EQ(f.robots.noindex, c.noindex) << c.head;
    EXPECT_EQ(f.robots.nofollow, c.nofollow) << c.head;
  }
}

// A charset comes from meta charset, trimmed of spaces, or from the charset parameter of an
// http-equiv content-type, quoted or bare. The first one found wins, a content-type without a
// charset does not block a later meta charset, and a name=charset meta declares nothing.
TEST(HeadScan, MetaCharsetForms) {
  struct Case {
    const char* head;
    const char* charset;
  } const cases[] = {
      {"<meta charset=utf-8>", "utf-8"},
      {"<META CHARSET=\" GB2312 \">", "GB2312"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">", "gbk"},
      {"<meta content='text/html;charset=\"big5\"' http-equiv=content-type>", "big5"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html\"><meta charset=utf-8>", "utf-8"},
      {"<meta charset=utf-8><meta charset=gbk>", "utf-8"},
      {"<meta name=charset content=gbk>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_head(c.head).charset, c.charset) << c.head;
}

// Input cut off at any point ends the scan without a base and without failing.
TEST(HeadScan, BrokenHeadsEndTheScanQuietly) {
  for (const char* head : {"<", "<title>no end", "<meta charset=\"utf-8", "<!-- open", "<script>x",
                           "<base href=", "</", "<!", "<a", "< title>x</title>"}) {
    const HeadFacts f = scan_head(head);
    EXPECT_EQ(f.base_href, "") << head;
  }
  // An unclosed title keeps the text up to the end of the input.
  EXPECT_EQ(scan_head("<title>no end").title_raw, "no end");
  // A "<" followed by a space does not start a tag, so no title is seen.
  EXPECT_FALSE(scan_head("< title>x</title>").has_title);
}

// Directives match in any case. A "name:" prefix naming a crawler scopes what follows to that
// crawler until the next prefix, so otherbot's directives are dropped while googlebot's nofollow
// counts. unavailable_after and max-snippet are valued directives, not crawler names, so the
// directive after them still applies.
TEST(HeaderFacts, XRobotsTag) {
  struct Case {
    const char* header;
    bool noindex;
    bool nofollow;
  } const cases[] = {
      {"noindex", true, false},
      {"NoIndex, NoFollow", true, true},
      {"none", true, true},
      {"googlebot: noindex", true, false},
      {"otherbot: noindex, nofollow", false, false},
      {"otherbot: noindex, googlebot: nofollow", false, true},
      {"unavailable_after: 25 Jun 2010 15:00:00 PST, noindex", true, false},
      {"max-snippet: 20, nofollow", false, true},
      {"cartolane: none", true, true},
      {"", false, false},
      {"all", false, false},
  };
  for (const auto& c : cases) {
    const RobotsDirectives d = parse_x_robots_tag(c.header);
    EXPECT_EQ(d.noindex, c.noindex) << c.header;
    EXPECT_EQ(d.nofollow, c.nofollow) << c.header;
  }
}

TEST(HeaderFacts, LinkHeaderCanonical) {
  struct Case {
    const char* header;
    const char* canonical;
  } const cases[] = {
      {"<http://h/a>; rel=\"canonical\"", "http://h/a"},
      {"<http://h/a>; rel=canonical", "http://h/a"},
      {"<http://h/s.css>; rel=preload; as=style, <http://h/b>; REL=\"Canonical\"", "http://h/b"},
      {"<http://h/x,y>; rel=\"alternate\"; title=\"a, b\", <http://h/c>; rel=\"canonical\"", "http://h/c"},
      {"<http://h/a>; rel=\"alternate\"", ""},
      {"<http://h/a; rel=canonical", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_from_link_header(c.header), c.canonical) << c.header;
}

// The parameter name matches in any case with spaces around "=", the value ends at the next ";"
// and loses its quotes, and a charset with no value yields empty.
TEST(HeaderFacts, ContentTypeCharset) {
  EXPECT_EQ(charset_from_content_type("text/html; charset=UTF-8"), "UTF-8");
  EXPECT_EQ(charset_from_content_type("text/html;charset=\"gbk\""), "gbk");
  EXPECT_EQ(charset_from_content_type("text/html; Charset = big5 ; q=1"), "big5");
  EXPECT_EQ(charset_from_content_type("text/html"), "");
  EXPECT_EQ(charset_from_content_type("text/html; charset"), "");
}

// One decoder reads references in attribute values and in text; the two
// differ only where HTML makes them differ.
TEST(CharacterReferences, AttributeAndTextModes) {
  // In attribute mode a name matched without ";" is left alone when a letter, digit or "="
  // follows, so "&lt=2" survives in a query while text mode gives "<=2"; "&amp-x" decodes in both
  // because "-" is none of these. Only "not" matches in "&notin;", so the "i" blocks it in
  // attributes. apos and hellip need their ";", and code points zero, surrogate and out of range
  // become U+FFFD.
  struct Case {
    const char* in;
    const char* attribute;
    const char* text;
  } const cases[] = {
      {"a&amp;b&#38;c&#x26;d", "a&b&c&d", "a&b&c&d"},
      {"&lt;&GT;&quot;&apos;", "<>\"'", "<>\"'"},
      {"x&copy;y", "x\xC2\xA9y", "x\xC2\xA9y"},
      // A legacy name without ";" before "=" or a letter or digit: no reference in an attribute.
      {"?a=1&lt=2", "?a=1&lt=2", "?a=1<=2"},
      {"&copyright", "&copyright", "\xC2\xA9right"},
      {"&amp1", "&amp1", "&1"},
      {"&amp-x", "&-x", "&-x"},
      {"&amp", "&", "&"},
      // The longest known name that starts here.
      {"&notin;", "&notin;", "\xC2\xACin;"},
      {"&not;", "\xC2\xAC", "\xC2\xAC"},
      // Names that need their ";", unknown names, bare "&".
      {"&apos &hellip &hellip;", "&apos &hellip \xE2\x80\xA6", "&apos &hellip \xE2\x80\xA6"},
      {"&bogus; & &; &#; &#x;", "&bogus; & &; &#; &#x;", "&bogus; & &; &#; &#x;"},
      {"&#0;&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#x1F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_references(c.in, ReferenceContext::Attribute), c.attribute) << c.in;
    EXPECT_EQ(decode_references(c.in, ReferenceContext::Text), c.text) << c.in;
  }
  // The writer decides the form of each decoded character.
  const CodePointWriter brackets = [](std::string& out, unsigned long cp) { out += "[" + std::to_string(cp) + "]"; };
  EXPECT_EQ(decode_references("a&amp;&#233;b", ReferenceContext::Attribute, brackets), "a[38][233]b");
}

// make_title decodes in text mode, so "&copy 2026" works without ";". It folds runs of spaces, CR,
// LF and tab into one space and trims both ends. It then converts from the given charset to UTF-8
// and drops control bytes such as 0x01 and 0x7F.
TEST(MakeTitle, DecodesFoldsAndConverts) {
  // Bytes invalid in the charset become U+FFFD; "auto" reads these bytes as UTF-8 does, and GBK
  // bytes read the same under GBK and gb2312.
  struct Case {
    const char* raw;
    const char* charset;
    const char* title;
  } const cases[] = {
      {"  Tom &amp; Jerry\r\n\t  &lt;b&gt; ", "UTF-8", "Tom & Jerry <b>"},
      {"&quot;x&quot; &#39;y&#x27; &copy 2026 &eacute;t&eacute;", "UTF-8", "\"x\" 'y' \xC2\xA9 2026 \xC3\xA9t\xC3\xA9"},
      {"a&nbsp;b&hellip;&mdash;&unknown;&", "UTF-8", "a\xC2\xA0" "b\xE2\x80\xA6\xE2\x80\x94&unknown;&"},
      {"&#0;&#xD800;&#x110000;", "UTF-8", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xD0\xC2\xCE\xC5", "GBK", "\xE6\x96\xB0\xE9\x97\xBB"},          // 新闻
      {"\xD0\xC2\xCE\xC5", "gb2312", "\xE6\x96\xB0\xE9\x97\xBB"},
      {"caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "UTF-8", "caf\xEF\xBF\xBD"},                           // invalid: replaced, never kept
      {"caf\xE9", "auto", "caf\xEF\xBF\xBD"},
      {"a\x01" "b\x7F" "c", "UTF-8", "abc"},
      {"", "UTF-8", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(make_title(c.raw, c.charset), c.title) << c.raw;
}

// A title is cut at 255 characters, not bytes.
TEST(MakeTitle, CutAtCharactersNotBytes) {
  std::string chinese;
  // kTitleMaxChars + 1 characters of three bytes each, so a cut by characters keeps kTitleMaxChars
  // * 3 bytes and never splits one.
  for (std::size_t i = 0; i < kTitleMaxChars + 1; ++i) chinese += "\xE4\xB8\xAD";  // 中
  const std::string title = make_title(chinese, "UTF-8");
  EXPECT_EQ(title.size(), kTitleMaxChars * 3);
  // A title already at the limit is kept whole.
  EXPECT_EQ(make_title(chinese.substr(0, kTitleMaxChars * 3), "UTF-8").size(), kTitleMaxChars * 3);
  const std::string ascii(kTitleMaxChars + 1, 'x');
  EXPECT_EQ(make_title(ascii, "UTF-8"), ascii.substr(0, kTitleMaxChars));
  // A folded space counts; the cut never leaves one at the end.
  EXPECT_EQ(make_title(std::string(kTitleMaxChars - 2, 'x') + "   y", "UTF-8"),
            std::string(kTitleMaxChars - 2, 'x') + " y");
  // kTitleMaxChars - 1 x's plus the folded space fill the limit, so "y" is cut off and the space
  // left at the end is trimmed.
  EXPECT_EQ(make_title(std::string(kTitleMaxChars - 1, 'x') + "   y", "UTF-8"),
            std::string(kTitleMaxChars - 1, 'x'));
  // Trailing spaces fold and trim away, leaving exactly kTitleMaxChars x's.
  EXPECT_EQ(make_title(std::string(kTitleMaxChars, 'x') + "   ", "UTF-8"), std::string(kTitleMaxChars, 'x'));
}

// Pages declaring GBK, UTF-8 and nothing, by header and by meta.
TEST(PageFacts, CharsetAndTitleFromHeaderMetaOrSetting) {
  const std::string gbk_title = "\xD0\xC2\xCE\xC5";  // 新闻 in GBK
  const std::string utf8_title = "\xE6\x96\xB0\xE9\x97\xBB";
  // A header charset beats the setting, a meta charset beats the setting, and the setting applies
  // when nothing is declared. A UTF-8 byte order mark beats even a gbk header, and gbk and gb2312
  // are both reported as GB18030.
  struct Case {
    std::string body;
    const char* content_type;
    const char* setting;
    const char* charset;
  } const cases[] = {
      {"<title>" + gbk_title + "</title>", "text/html; charset=gbk", "UTF-8", "GB18030"},
      {"<meta charset=gbk><title>" + gbk_title + "</title>", "text/html", "UTF-8", "GB18030"},
      {"<title>" + gbk_title + "</title>", "text/html", "GB2312", "GB18030"},
      {"<title>" + utf8_title + "</title>", "text/html; charset=utf-8", "GB2312", "UTF-8"},
      {"<meta http-equiv=Content-Type content='text/html; charset=utf-8'><title>" + utf8_title + "</title>",
       "", "GB2312", "UTF-8"},
      {"<title>" + utf8_title + "</title>", "", "auto", "UTF-8"},
      {"\xEF\xBB\xBF<title>" + utf8_title + "</title>", "text/html; charset=gbk", "GB2312", "UTF-8"},
  };
  for (const auto& c : cases) {
    // After the body come the Content-Type, X-Robots-Tag and Link headers, then the charset
    // setting; whatever the source charset, each title must arrive as the same UTF-8 text.
    const PageFacts f = read_page_facts(c.body, c.content_type, "", "", c.setting);
    EXPECT_EQ(f.charset, c.charset) << c.body;
    EXPECT_TRUE(f.has_title);
    EXPECT_EQ(f.title, utf8_title) << c.body;
  }
}

// Header robots flags add to meta flags, a Link header canonical replaces one from the head, and
// an empty non-HTML body leaves only the header facts.
TEST(PageFacts, HeadersAddToTheHead) {
  const std::string body =
      "<head><meta name=robots content=nofollow><link rel=canonical href=/head><base href=/b/></head>";
  PageFacts f = read_page_facts(body, "", "noindex", "", "UTF-8");
  EXPECT_TRUE(f.robots.noindex);
  EXPECT_TRUE(f.robots.nofollow);
  EXPECT_EQ(f.canonical, "/head");
  EXPECT_EQ(f.base_href, "/b/");
  // The head's canonical /head loses to the Link header here, while the robots flags fall back to
  // the meta's nofollow alone.
  f = read_page_facts(body, "", "", "<http://h/header>; rel=canonical", "UTF-8");
  EXPECT_FALSE(f.robots.noindex);
  EXPECT_EQ(f.canonical, "http://h/header");
  f = read_page_facts("", "application/pdf", "none", "</doc>; rel=\"canonical\"", "UTF-8");
  EXPECT_TRUE(f.robots.noindex && f.robots.nofollow);
  // A relative Link header target is returned as written.
  EXPECT_EQ(f.canonical, "/doc");
  EXPECT_FALSE(f.has_title);
}

// A title holding the characters markup gives meaning to arrives decoded.
TEST(PageFacts, TitleWithMarkupCharacters) {
  // References are decoded once, so &quot;, &amp;, &lt; and &gt; come out as literal characters,
  // and "<C>" is not dropped as a tag.
  const PageFacts f = read_page_facts("<title>A &quot;B&quot; &amp; &lt;C&gt; 'D'</title>", "", "", "", "UTF-8");
  EXPECT_EQ(f.title, "A \"B\" & <C> 'D'");
}

}  // namespace
}  // namespace cartolane
