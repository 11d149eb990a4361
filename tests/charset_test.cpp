// Charsets. A page's charset is its own; records are UTF-8.
#include "support/charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cartolane {
namespace {

TEST(Charset, LabelsAsBrowsersRead) {
  struct Case {
    const char* label;
    const char* name;
  } const cases[] = {
      {"utf-8", "UTF-8"},     {" UTF8 ", "UTF-8"},       {"auto", "UTF-8"},     {"\"utf-8\"", "UTF-8"},
      {"gb2312", "GB18030"},  {"GBK", "GB18030"},        {"x-gbk", "GB18030"},  {"gb18030", "GB18030"},
      {"big5", "BIG5-HKSCS"}, {"iso-8859-1", "WINDOWS-1252"}, {"us-ascii", "WINDOWS-1252"},
      {"shift_jis", "SHIFT_JIS"}, {"windows-1251", "WINDOWS-1251"}, {"euc-kr", "EUC-KR"},
      {"no-such-charset", ""}, {"", ""}, {"utf-8; x", ""}, {"../../etc/passwd", ""},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_from_label(c.label), c.name) << c.label;
}

// BOM > Content-Type header > <meta> > the setting, as browsers choose.
TEST(Charset, PageCharsetPrecedence) {
  struct Case {
    const char* body;
    const char* header;
    const char* meta;
    const char* setting;
    const char* chosen;
  } const cases[] = {
      {"\xEF\xBB\xBF<html>", "gbk", "big5", "GB2312", "UTF-8"},
      {"\xFF\xFE<\0h\0", "gbk", "", "GB2312", "UTF-16LE"},
      {"<html>", "gbk", "utf-8", "UTF-8", "GB18030"},
      {"<html>", "", "utf-8", "GB2312", "UTF-8"},
      {"<html>", "nonsense", "big5", "GB2312", "BIG5-HKSCS"},  // an unknown label is passed over
      {"<html>", "", "utf-16", "GB2312", "UTF-8"},             // a page read as ASCII is no UTF-16
      {"<html>", "", "", "GB2312", "GB18030"},
      {"<html>", "", "", "auto", "UTF-8"},
      {"<html>", "", "", "", "UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_page_charset(c.body, c.header, c.meta, c.setting), c.chosen) << c.header << "/" << c.meta;
  }
}

// A page that names no charset: valid UTF-8 beyond ASCII reads as UTF-8
// whatever the setting; any other page keeps the setting.
TEST(Charset, UndeclaredUtf8PageIsReadAsUtf8UnderEverySetting) {
  const std::string utf8_page = "<title>Caf\xC3\xA9 \xE2\x80\x94 \xC3\x9C" "berblick</title>";  // Café — Überblick
  const std::string gbk_page = "<title>\xD6\xD0\xCE\xC4</title>";                                // 中文 in GBK
  const std::string ascii_page = "<title>Plain</title>";
  // Cut at the page limit inside a character: still UTF-8.
  const std::string cut_utf8_page = "<p>\xE4\xB8\xAD\xE6\x96";
  for (const std::string_view setting : kCharsetChoices) {
    const std::string as_set = charset_from_label(setting);
    SCOPED_TRACE(std::string(setting));
    EXPECT_EQ(choose_page_charset(utf8_page, "", "", setting), "UTF-8");
    EXPECT_EQ(choose_page_charset(cut_utf8_page, "", "", setting), "UTF-8");
    EXPECT_EQ(choose_page_charset(gbk_page, "", "", setting), as_set);
    EXPECT_EQ(choose_page_charset(ascii_page, "", "", setting), as_set);
    // Declared: the declaration wins, even over bytes that look like UTF-8.
    EXPECT_EQ(choose_page_charset(utf8_page, "gbk", "", setting), "GB18030");
    EXPECT_EQ(choose_page_charset(utf8_page, "", "big5", setting), "BIG5-HKSCS");
    EXPECT_EQ(choose_page_charset("\xEF\xBB\xBF" + gbk_page, "", "", setting), "UTF-8");
  }
  EXPECT_EQ(to_utf8("Caf\xC3\xA9", choose_page_charset(utf8_page, "", "", "GB2312")), "Caf\xC3\xA9");
}

TEST(Charset, IsUtf8IsStrict) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("\xE4\xB8\xAD\xF0\x9F\x98\x80"));
  EXPECT_TRUE(is_utf8("a\xE4\xB8"));        // cut at the end
  EXPECT_FALSE(is_utf8("a\xE4\xB8" "b"));    // cut in the middle
  EXPECT_FALSE(is_utf8("\xC0\xAF"));         // overlong
  EXPECT_FALSE(is_utf8("\xED\xA0\x80"));     // surrogate
  EXPECT_FALSE(is_utf8("\xD6\xD0\xCE\xC4"));  // GBK
  EXPECT_FALSE(is_utf8("a\x80"));             // a lone continuation byte at the end
}

TEST(Charset, ToUtf8NeverLeavesInvalidBytes) {
  EXPECT_EQ(to_utf8("\xD6\xD0\xCE\xC4", "GBK"), "\xE4\xB8\xAD\xE6\x96\x87");  // 中文
  EXPECT_EQ(to_utf8("\xA4\xA4\xA4\xE5", "big5"), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(to_utf8("\x93quote\x94", "iso-8859-1"), "\xE2\x80\x9Cquote\xE2\x80\x9D");  // read as windows-1252
  EXPECT_EQ(to_utf8("a\xD6", "GBK"), "a\xEF\xBF\xBD");                          // a cut sequence
  // The old 5-byte form, surrogates and overlong forms are not UTF-8.
  std::string five_replacements;
  for (int i = 0; i < 5; ++i) five_replacements += "\xEF\xBF\xBD";
  EXPECT_EQ(to_utf8("\xF9\xB9\xB9\xB9\xB9", "UTF-8"), five_replacements);
  EXPECT_EQ(to_utf8("\xED\xA0\x80", "UTF-8"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8("\xC0\xAF", "UTF-8"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8("\xE4\xB8\xAD", "UTF-8"), "\xE4\xB8\xAD");
  EXPECT_EQ(to_utf8("x\xE9", "no-such"), "x\xEF\xBF\xBD");
}

TEST(Charset, FromUtf8WritesWhatTheCharsetCannotHoldAsReference) {
  EXPECT_EQ(from_utf8("\xE4\xB8\xAD\xE6\x96\x87", "GBK"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(from_utf8("a\xE4\xB8\xAD" "b", "iso-8859-1"), "a%26%2320013%3Bb");
  EXPECT_EQ(from_utf8("\xE4\xB8\xAD", "UTF-8"), "\xE4\xB8\xAD");
  EXPECT_EQ(from_utf8("\xFF" "a", "GBK"), "?a");
}

}  // namespace
}  // namespace cartolane
