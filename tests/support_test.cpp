// The text and file utilities, the text-file writer and the display charset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/charset.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

using testkit::slurp;
using testkit::spit;
using testkit::TempDir;

// ---- copy_bounded ----

TEST(CopyBounded, CutsToCapacityAndReturnsFullLength) {
  struct Case {
    const char* src;
    int size;
    const char* expected;
    int result;
  };
  const Case cases[] = {
      {"abcdef", 4, "abc", 6},   // six bytes into four: three and a NUL
      {"ab", 4, "ab", 2},        // fits whole
      {"abc", 4, "abc", 3},      // exactly at the capacity
      {"abcd", 4, "abc", 4},     // one past it
      {"", 4, "", 0},
      {"abc", 1, "", 3},         // room for the terminator only
  };
  for (const Case& c : cases) {
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(copy_bounded(dst, c.src, c.size), c.result) << c.src << " size " << c.size;
    EXPECT_STREQ(dst, c.expected) << c.src << " size " << c.size;
    // Bytes behind the terminator are not touched.
    const std::size_t end = std::strlen(c.expected) + 1;
    for (std::size_t i = end; i < sizeof dst; ++i) EXPECT_EQ(dst[i], 'x') << c.src << " byte " << i;
  }
}

TEST(CopyBounded, NullOrNegativeWritesNothing) {
  char dst[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(copy_bounded(dst, nullptr, 4), 0);
  EXPECT_EQ(copy_bounded(nullptr, "abc", 4), 0);
  EXPECT_EQ(copy_bounded(dst, "abc", -1), 0);
  EXPECT_EQ(copy_bounded(dst, "abc", 0), 3);
  for (char c : dst) EXPECT_EQ(c, 'x');
}

// ---- format_bounded ----

TEST(FormatBounded, CutsAtCapacityAndAlwaysTerminates) {
  char dst[8];
  std::memset(dst, 'x', sizeof dst);
  format_bounded(dst, 4, "%d", 123456);
  EXPECT_STREQ(dst, "123");
  EXPECT_EQ(dst[4], 'x');

  format_bounded(dst, 4, "%s", "abc");  // at the limit
  EXPECT_STREQ(dst, "abc");
  format_bounded(dst, 4, "%s", "abcd");  // one past
  EXPECT_STREQ(dst, "abc");
  format_bounded(dst, 1, "%s", "abcd");
  EXPECT_STREQ(dst, "");
}

TEST(FormatBounded, PercentInValueIsLiteral) {
  char dst[32];
  format_bounded(dst, sizeof dst, "%d||%s", 1, "50% %s %d");
  EXPECT_STREQ(dst, "1||50% %s %d");
}

// ---- comparisons ----

TEST(CompareNocase, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"HELLO", "hello", 0},
      {"Hello", "hELLo", 0},
      {"hell", "hello", -1},          // a proper prefix is smaller
      {"hello", "hell", 1},
      {"", "", 0},
      {"", "a", -1},
      {"[", "a", -1},                 // '[' (0x5B) is not folded: 0x5B < 'a'
      {"\xC4", "\xE4", -1},           // high bytes are not folded
      {"\xFF", "a", 1},               // bytes compare unsigned
      {"@", "`", -1},
  };
  for (const Case& c : cases) {
    const int r = compare_nocase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(compare_nocase("abc", "abd"), 'c' - 'd');
  EXPECT_EQ(compare_nocase("ABC", "abd"), 'c' - 'd');
}

TEST(CompareNocaseN, StopsAfterNPositions) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int sign;
  };
  const Case cases[] = {
      {"abcX", "ABCy", 3, 0},   // differences from the fourth byte on are ignored
      {"abcX", "ABCy", 4, -1},
      {"ab", "ab", 10, 0},      // both end within n
      {"ab", "abc", 10, -1},    // the shorter one is smaller
      {"ab", "abc", 2, 0},
      {"x", "y", 0, 0},         // n 0 compares nothing
  };
  for (const Case& c : cases) {
    const int r = compare_nocase_n(c.a, c.b, c.n);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b << " n " << c.n;
  }
}

TEST(FindNocase, Table) {
  struct Case {
    const char* haystack;
    const char* needle;
    int at;  // -1: not found
  };
  const Case cases[] = {
      {"HELLO WORLD", "world", 6},
      {"hello", "HELLO", 0},
      {"abc", "abcd", -1},   // one byte longer than the haystack, which is its start
      {"abc", "", 0},        // empty needle: the first byte
      {"", "", -1},          // not in an empty haystack
      {"", "a", -1},
      {"aaab", "aab", 1},
      {"xx\xC4\xE4", "\xE4", 3},
      {"x\xC4", "\xE4", -1},  // high bytes never fold
  };
  for (const Case& c : cases) {
    const char* p = find_nocase(c.haystack, c.needle);
    if (c.at < 0) {
      EXPECT_EQ(p, nullptr) << c.haystack << " / " << c.needle;
    } else {
      EXPECT_EQ(p, c.haystack + c.at) << c.haystack << " / " << c.needle;
    }
    // The string_view form agrees, except that an empty needle is found at
    // the start of an empty view as the standard library's find does.
    const std::size_t q = find_nocase(std::string_view(c.haystack), std::string_view(c.needle));
    if (c.at >= 0) {
      EXPECT_EQ(q, static_cast<std::size_t>(c.at)) << c.haystack << " / " << c.needle;
    } else if (*c.needle != '\0') {
      EXPECT_EQ(q, std::string_view::npos) << c.haystack << " / " << c.needle;
    }
  }
  EXPECT_EQ(find_nocase(static_cast<const char*>(nullptr), "a"), nullptr);
  EXPECT_EQ(find_nocase("a", static_cast<const char*>(nullptr)), nullptr);
  char buf[] = "xyHTTP://";
  EXPECT_EQ(find_nocase(buf, "http://"), buf + 2);
}

TEST(StringViewHelpers, FindFromAndEquality) {
  EXPECT_EQ(find_nocase("abcABC", "abc", 1), 3u);
  EXPECT_EQ(find_nocase("abc", "c", 3), std::string_view::npos);
  EXPECT_EQ(find_nocase("abc", "c", 4), std::string_view::npos);
  EXPECT_TRUE(contains_nocase("www.Example.COM", "example.com"));
  EXPECT_FALSE(contains_nocase("example", "examples"));
  EXPECT_TRUE(equals_nocase("ABC", "abc"));
  EXPECT_FALSE(equals_nocase("abc", "abcd"));
  EXPECT_TRUE(starts_with_nocase("HTTP://x", "http://"));
  EXPECT_FALSE(starts_with_nocase("HTT", "http://"));
  EXPECT_EQ(lower_ascii("AbC\xC4Z"), "abc\xC4z");
  // A view with an embedded NUL is searched whole.
  EXPECT_EQ(find_nocase(std::string_view("a\0B", 3), "b"), 2u);
}

TEST(ReadLeadingNumber, ReadsLikeAtolAndSaturates) {
  struct Case {
    const char* text;
    long value;
  };
  const Case cases[] = {
      {"105||http://a", 105},
      {"  \t+7x", 7},
      {"-12", -12},
      {"||http://a", 0},
      {"", 0},
      {"- 5", 0},
      {"0005", 5},
      {"99999999999999999999999", LONG_MAX},
      {"-99999999999999999999999", LONG_MIN},
      {"9223372036854775807", LONG_MAX},
      {"-9223372036854775808", LONG_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(read_leading_number(c.text), c.value) << c.text;
}

// ---- lower_copy, extract_between ----

// A "%XY" escape is read only when both digits are there, in either case,
// and written back with upper-case digits.
TEST(PercentEscape, ReadsWholeEscapesAndWritesUpperCase) {
  const struct {
    std::string_view text;
    std::size_t at;
    int byte;
  } cases[] = {{"%41", 0, 0x41}, {"a%e4b", 1, 0xE4}, {"%Ff", 0, 0xFF}, {"%00", 0, 0},
               {"%4", 0, -1},    {"%4g", 0, -1},   {"%%41", 0, -1},  {"x41", 0, -1}, {"%41", 1, -1}};
  for (const auto& c : cases) EXPECT_EQ(percent_escape_at(c.text, c.at), c.byte) << c.text << " at " << c.at;
  std::string out;
  for (const int b : {0x00, 0x0A, 0x7C, 0xE4, 0xFF}) append_percent_escape(out, static_cast<unsigned char>(b));
  EXPECT_EQ(out, "%00%0A%7C%E4%FF");
}

TEST(LowerCopy, CutsAt1023AndFolds) {
  const std::string text(2000, 'A');
  const char* out = lower_copy(text.c_str());
  EXPECT_EQ(std::strlen(out), 1023u);
  EXPECT_EQ(std::string(out), std::string(1023, 'a'));

  const std::string at_limit(1023, 'B');
  EXPECT_EQ(std::string(lower_copy(at_limit.c_str())), std::string(1023, 'b'));
  EXPECT_STREQ(lower_copy("MiXeD\xC4"), "mixed\xC4");
  EXPECT_STREQ(lower_copy(nullptr), "");
}

TEST(LowerCopy, BufferIsPerThread) {
  const char* mine = lower_copy("MAIN");
  std::thread other([] { EXPECT_STREQ(lower_copy("OTHER"), "other"); });
  other.join();
  EXPECT_STREQ(mine, "main");
}

TEST(ExtractBetween, MarkersIgnoreCase) {
  const char* text = "head<!--{LOOP URLS}--><li>{{url}}</li><!--{/loop}-->tail";
  EXPECT_STREQ(extract_between(text, "<!--{loop urls}-->", "<!--{/loop}-->"), "<li>{{url}}</li>");
  EXPECT_STREQ(extract_between(text, "<!--{loop urls}-->", "<!--{/nothing}-->"), "");
  EXPECT_STREQ(extract_between(text, "<!--{nothing}-->", "<!--{/loop}-->"), "");
  EXPECT_STREQ(extract_between(nullptr, "a", "b"), "");
  EXPECT_STREQ(extract_between("ab", "a", "b"), "");
  // The end marker is searched only behind the start marker.
  EXPECT_STREQ(extract_between("]x[in]", "[", "]"), "in");
}

TEST(ExtractBetween, CutsAt10239) {
  for (std::size_t length : {std::size_t{10239}, std::size_t{10240}, std::size_t{20000}}) {
    const std::string text = "<" + std::string(length, 'z') + ">";
    const char* out = extract_between(text.c_str(), "<", ">");
    EXPECT_EQ(std::strlen(out), std::min<std::size_t>(length, 10239)) << length;
  }
}

// ---- replace_all ----

TEST(ReplaceAll, Table) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    const char* expected;
    int count;
  };
  const Case cases[] = {
      {"a&b&c", "&", "&amp;", "a&amp;b&amp;c", 2},
      {"<{{URL}}>{{URL}}", "{{URL}}", "[{{URL}}]", "<[{{URL}}]>[{{URL}}]", 2},
      {"xAxAx", "A", "", "xxx", 2},
      {"none", "{{URL}}", "x", "none", 0},
      {"aaaa", "aa", "b", "bb", 2},
      {"aaa", "aa", "aaa", "aaaa", 1},
      {"{{a}}", "{{a}}", "long replacement text", "long replacement text", 1},
      {"", "x", "y", "", 0},
      {"Case", "case", "x", "Case", 0},  // exact bytes only
  };
  for (const Case& c : cases) {
    char buffer[128];
    std::strcpy(buffer, c.text);
    EXPECT_EQ(replace_all(buffer, c.find, c.replacement), c.count) << c.text;
    EXPECT_STREQ(buffer, c.expected) << c.text;

    std::string s = c.text;
    EXPECT_EQ(replace_all(s, c.find, c.replacement), c.count) << c.text;
    EXPECT_EQ(s, c.expected) << c.text;
  }
}

TEST(ReplaceAll, EmptyFindReplacesNothing) {
  char buffer[] = "abc";
  EXPECT_EQ(replace_all(buffer, "", "x"), 0);
  EXPECT_STREQ(buffer, "abc");
  std::string s = "abc";
  EXPECT_EQ(replace_all(s, "", "x"), 0);
  EXPECT_EQ(s, "abc");
}

// ---- next_line ----

std::vector<std::string> all_lines(const char* text, int size, const char** last = nullptr) {
  std::vector<std::string> lines;
  std::vector<char> out(static_cast<std::size_t>(size));
  const char* p = text;
  do {
    p = next_line(p, out.data(), size);
    lines.emplace_back(out.data());
    if (p != nullptr && last != nullptr) *last = p;
  } while (p != nullptr);
  return lines;
}

TEST(NextLine, Table) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;  // every output, the last one with a null result
  };
  const Case cases[] = {
      {"a\r\n\r\nb", {"a", "b"}},
      {"a\n", {"a", ""}},
      {"", {""}},
      {"only", {"only"}},
      {"last\r", {"last\r"}},             // no LF: the CR stays
      {"a\rb\r\nc", {"a\rb", "c"}},       // cut at the last CR only
      {"\r\n\r\nx", {"", "x"}},           // a leading empty line is one empty output
      {"a\n\n\n\r\r\nb\n", {"a", "b", ""}},
      {"a\r\r\nb", {"a\r", "b"}},         // CR CR LF: the line keeps its first CR
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_lines(c.text, 64), c.lines) << testing::PrintToString(c.text);
  }
}

TEST(NextLine, PointsAtTheTerminatorAfterTheLastBreak) {
  const char text[] = "a\n";
  char out[8];
  const char* p = next_line(text, out, sizeof out);
  EXPECT_STREQ(out, "a");
  ASSERT_EQ(p, text + 2);
  EXPECT_EQ(*p, '\0');
  EXPECT_EQ(next_line(p, out, sizeof out), nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(next_line(nullptr, out, sizeof out), nullptr);
  EXPECT_STREQ(out, "");
}

TEST(NextLine, CutsLongLinesAtCapacity) {
  // At the limit and one past: 3 and 4 bytes into a buffer of 4.
  EXPECT_EQ(all_lines("abc\nxyz", 4), (std::vector<std::string>{"abc", "xyz"}));
  EXPECT_EQ(all_lines("abcd\nwxyz", 4), (std::vector<std::string>{"abc", "wxy"}));
  // The CR that would have ended the line is cut away with the tail; a CR
  // inside the kept part still cuts.
  EXPECT_EQ(all_lines("ab\rcdef\r\nx", 4), (std::vector<std::string>{"ab", "x"}));
}

// ---- files ----

TEST(FileInfo, MissingPathIsAllZero) {
  TempDir dir;
  const FileInfo& info = file_info((dir.dir() + "missing.txt").c_str());
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(info.modified, 0u);
  EXPECT_EQ(info.mode, 0u);
  EXPECT_EQ(file_info(nullptr).modified, 0u);
}

TEST(FileInfo, ExistingFileAndFolder) {
  TempDir dir;
  spit(dir.path() / "five.txt", "12345");
  const FileInfo& info = file_info((dir.dir() + "five.txt").c_str());
  EXPECT_EQ(info.size, 5);
  EXPECT_NE(info.modified, 0u);
  EXPECT_NE(file_info(dir.path().c_str()).modified, 0u);
  // A record of a missing path after an existing one is cleared again.
  EXPECT_EQ(file_info((dir.dir() + "nope").c_str()).size, 0);
}

TEST(FileInfo, EpochTimestampStillReadsAsExisting) {
  // A file stamped 1970-01-01 00:00 exists; reading its time as 0 would
  // make callers overwrite it as if it were missing.
  TempDir dir;
  const std::string path = dir.dir() + "old.txt";
  spit(path, "x");
  struct utimbuf times {};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
  EXPECT_NE(file_info(path.c_str()).modified, 0u);
}

TEST(ReadFile, StoresAtMostSizeBytes) {
  TempDir dir;
  const std::string path = dir.dir() + "data.bin";
  const std::string content("ab\0cd\r\nef", 9);
  spit(path, content);

  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(read_file(path.c_str(), buffer, 4), 4);  // larger than size: exactly size bytes
  EXPECT_EQ(std::string(buffer, 4), content.substr(0, 4));
  EXPECT_EQ(buffer[4], 'x');  // no terminator added

  EXPECT_EQ(read_file(path.c_str(), buffer, 9), 9);  // exactly the file
  EXPECT_EQ(std::string(buffer, 9), content);
  EXPECT_EQ(read_file(path.c_str(), buffer, sizeof buffer), 9);

  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(read_file((dir.dir() + "missing").c_str(), buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 'x');  // untouched
}

TEST(ReadFile, LargeFileReadWhole) {
  TempDir dir;
  const std::string path = dir.dir() + "big.bin";
  std::string content(300000, 'q');
  content[123456] = '\n';
  spit(path, content);
  std::vector<char> buffer(content.size() + 1, '\0');
  EXPECT_EQ(read_file(path.c_str(), buffer.data(), static_cast<int>(buffer.size())), 300000);
  EXPECT_EQ(std::string(buffer.data(), 300000), content);
}

// ---- text files ----

TEST(TextFileWriter, StoresEachLfAsCrLfLikeTextMode) {
  TempDir dir;
  const std::string path = dir.dir() + "out.txt";
  TextFileWriter writer;
  ASSERT_TRUE(writer.open(path));
  writer.write("a\nb\r\nc");
  writer.print("%d:%s\n", 7, "x\ny");
  writer.write("");
  EXPECT_TRUE(writer.close());
  EXPECT_EQ(slurp(path), "a\r\nb\r\r\nc7:x\r\ny\r\n");
  EXPECT_TRUE(writer.close());  // not open: nothing to do
}

TEST(TextFileWriter, LongPrintIsWrittenWhole) {
  TempDir dir;
  const std::string path = dir.dir() + "long.txt";
  TextFileWriter writer;
  ASSERT_TRUE(writer.open(path));
  const std::string value(5000, 'v');
  writer.print("<%s>\n", value.c_str());
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(slurp(path), "<" + value + ">\r\n");
}

TEST(TextFileWriter, OpenFailsInMissingFolder) {
  TempDir dir;
  TextFileWriter writer;
  EXPECT_FALSE(writer.open(dir.dir() + "no/such/folder.txt"));
  EXPECT_FALSE(writer.is_open());
  writer.write("ignored");
  EXPECT_TRUE(writer.close());
}

TEST(TextFileWriter, FullDeviceIsReportedAtClose) {
  TextFileWriter writer;
  if (!writer.open("/dev/full")) GTEST_SKIP() << "no /dev/full";
  writer.write(std::string(100000, 'x'));
  EXPECT_FALSE(writer.close());
}

TEST(TextLines, RoundTripAndBothLineEnds) {
  TempDir dir;
  const std::string path = dir.dir() + "seeds.txt";
  ASSERT_TRUE(write_text_lines(path, {"http://a/", "", "http://b/"}));
  EXPECT_EQ(slurp(path), "http://a/\r\n\r\nhttp://b/\r\n");
  EXPECT_EQ(read_text_lines(path), (std::vector<std::string>{"http://a/", "", "http://b/"}));

  spit(path, "x\ny\r\nz");
  EXPECT_EQ(read_text_lines(path), (std::vector<std::string>{"x", "y", "z"}));
  spit(path, "");
  EXPECT_EQ(read_text_lines(path), std::vector<std::string>{});
  spit(path, "\n");
  EXPECT_EQ(read_text_lines(path), std::vector<std::string>{""});
  EXPECT_EQ(read_text_lines(dir.dir() + "missing.txt"), std::nullopt);
  EXPECT_FALSE(write_text_lines(dir.dir() + "no/such/x.txt", {"a"}));
}

// ---- display charset ----

TEST(DisplayUtf8, KnownCharsets) {
  struct Case {
    std::string text;
    const char* charset;
    std::string expected;
  };
  const Case cases[] = {
      {"\xD6\xD0\xCE\xC4", "GB2312", "中文"},
      {"\xD6\xD0\xCE\xC4", "gbk", "中文"},
      {"\x81\x30\x81\x30", "GB2312", "\xC2\x80"},     // a four-byte GB18030 code read under GB2312
      {"\x95\x4C", "GB2312", "\xE6\x98\x84"},        // a GBK character outside GB2312, under GB2312
      {"\xA4\xA4\xA4\xE5", "Big5", "中文"},
      {"caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
      {"中文", "UTF-8", "中文"},
      {"中文", "utf8", "中文"},
      {"中文", " Utf-8 ", "中文"},
      {"plain", "no-such-charset", "plain"},
      {"", "GB2312", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_display_utf8(c.text, c.charset), c.expected) << c.charset << " " << c.text;
  }
}

TEST(DisplayUtf8, InvalidBytesBecomeReplacementAndConversionGoesOn) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(to_display_utf8("a\xFF" "b", "UTF-8"), "a" + fffd + "b");
  EXPECT_EQ(to_display_utf8("a\xE4\xB8", "UTF-8"), "a" + fffd + fffd);  // cut at the end
  EXPECT_EQ(to_display_utf8("\xC0\xAFx", "UTF-8"), fffd + fffd + "x");  // an overlong '/' is not a '/'
  EXPECT_EQ(to_display_utf8("\xED\xA0\x80", "UTF-8").find("\xED"), std::string::npos);  // a surrogate
  EXPECT_EQ(to_display_utf8("\xD6\xD0\xFF\xCE\xC4", "GB2312").substr(0, 3), "中");
  EXPECT_NE(to_display_utf8("\xD6\xD0\xFF\xCE\xC4", "GB2312").find(fffd), std::string::npos);
  EXPECT_EQ(to_display_utf8("ab\xD6", "GB2312"), "ab" + fffd);
  EXPECT_EQ(to_display_utf8("x\xD6\xD0", "unknown-set"), "x" + fffd + fffd);
  EXPECT_EQ(to_display_utf8("x\xD6\xD0", ""), "x" + fffd + fffd);
  // A NUL byte is data like any other.
  EXPECT_EQ(to_display_utf8(std::string("a\0b", 3), "UTF-8"), std::string("a\0b", 3));
}

TEST(DisplayUtf8, LongTextGrowsItsOutput) {
  std::string gbk;
  for (int i = 0; i < 5000; ++i) gbk += "\xD6\xD0";
  const std::string out = to_display_utf8(gbk, "GBK");
  EXPECT_EQ(out.size(), 15000u);
}

}  // namespace
}  // namespace cartolane
