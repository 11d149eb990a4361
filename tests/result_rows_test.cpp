#include "ui/result_rows.hpp"

#include <gtest/gtest.h>

namespace cartolane {
namespace {

TEST(ResultRows, RecordsAreSplitAtTheFirstTwoSeparators) {
  const auto row = read_result_line("2||http://a.test/x?q=1||Title || with bars");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->level, 2);
  EXPECT_EQ(row->address, "http://a.test/x?q=1");
  EXPECT_EQ(row->title, "Title || with bars");
  const auto untitled = read_result_line("0||http://a.test/");
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "");
  for (const char* bad : {"", "no record here", "x||http://a.test/||t", "1||||t", "1 ||http://a.test/||t"}) {
    EXPECT_FALSE(read_result_line(bad)) << bad;
  }
}

// Addresses are URIs; the table shows them decoded for reading.
TEST(ResultRows, AddressesAreDecodedOnlyWhereReadingKeepsTheirMeaning) {
  struct Case {
    const char* encoded;
    const char* shown;
  };
  const Case cases[] = {
      {"http://a.test/%E4%B8%AD%E6%96%87.html", "http://a.test/中文.html"},
      {"http://a.test/caf%C3%A9?q=%e2%82%ac", "http://a.test/café?q=€"},
      {"http://a.test/a%20b", "http://a.test/a%20b"},          // space stays escaped
      {"http://a.test/a%2Fb%3Fc%23d%25e", "http://a.test/a%2Fb%3Fc%23d%25e"},
      {"http://a.test/%41%7E", "http://a.test/A~"},             // unreserved ASCII reads plainly
      {"http://a.test/%0A%00%7F", "http://a.test/%0A%00%7F"},   // controls stay
      {"http://a.test/%C2%85", "http://a.test/%C2%85"},         // a C1 control stays
      {"http://a.test/%E4%B8", "http://a.test/%E4%B8"},         // cut sequence
      {"http://a.test/%C0%AF", "http://a.test/%C0%AF"},         // overlong
      {"http://a.test/%ED%A0%80", "http://a.test/%ED%A0%80"},   // surrogate
      {"http://a.test/%D6%D0%CE%C4", "http://a.test/%D6%D0%CE%C4"},  // GBK bytes, not UTF-8
      {"http://a.test/%", "http://a.test/%"},
      {"http://a.test/%4", "http://a.test/%4"},
      {"http://a.test/%zz", "http://a.test/%zz"},
      {"http://xn--fiq228c.test/", "http://中文.test/"},        // an IDNA host in its own letters
  };
  for (const Case& c : cases) EXPECT_EQ(decode_address_for_display(c.encoded), c.shown) << c.encoded;
}

}  // namespace
}  // namespace cartolane
