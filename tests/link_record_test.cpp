// The link records and the record splitter.
#include <gtest/gtest.h>

#include <string>

#include "page/link_record.hpp"
#include "support/text.hpp"

namespace cartolane {
namespace {

TEST(LinkRecord, FormatsDepthUrlTitleUnescaped) {
  EXPECT_EQ(make_link_record(1, "http://a.example/x", "链接"), "1||http://a.example/x||链接");
  // A title with "||" and a percent sign is stored unchanged.
  EXPECT_EQ(make_link_record(2, "http://a/", "a||b %s %d"), "2||http://a/||a||b %s %d");
  EXPECT_EQ(make_link_record(12, "http://a/", ""), "12||http://a/||");
}

TEST(LinkRecord, CutAt4099Bytes) {
  const std::string url = "http://a/";
  const std::string prefix = "1||" + url + "||";
  for (std::size_t total : {std::size_t{4099}, std::size_t{4100}, std::size_t{6000}}) {
    const std::string title(total - prefix.size(), 't');
    const std::string record = make_link_record(1, url, title);
    EXPECT_EQ(record.size(), std::min<std::size_t>(total, 4099)) << total;
    // Only the title is cut: the prefix comes through intact in each case.
    EXPECT_EQ(record.substr(0, prefix.size()), prefix);
  }
  // The longest address a sitemap takes and a title of 255 four-byte characters fit whole.
  const std::string longest = "http://a/" + std::string(kUrlMax - 9, 'p');
  const std::string title(255 * 4, 't');
  EXPECT_EQ(make_link_record(12, longest, title), "12||" + longest + "||" + title);
}

TEST(LinkRecord, ValueEndsAtNulAsAPrintfValueDoes) {
  // The view holds 14 bytes, but the NUL at index 9 ends the address, so "junk" never reaches the
  // record.
  EXPECT_EQ(make_link_record(1, std::string_view("http://a/\0junk", 14), "t"), "1||http://a/||t");
}

TEST(SplitRecord, FieldsOfWholeAndShortRecords) {
  struct Case {
    const char* record;
    bool has_level;
    const char* level;
    const char* address;
    const char* title;
  };
  // Without any "||" the whole record is the address and has_level stays false; "||||" still has a
  // separator, so its level, address and title are all empty.
  const Case cases[] = {
      {"2||http://a.example/x||Title", true, "2", "http://a.example/x", "Title"},
      {"2||http://a.example/x||", true, "2", "http://a.example/x", ""},
      {"2||http://a.example/x", true, "2", "http://a.example/x", ""},
      {"http://a.example/x", false, "", "http://a.example/x", ""},
      {"1||http://a.example/||a||b", true, "1", "http://a.example/", "a||b"},  // the title keeps the rest
      {"||||", true, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    const RecordFields f = split_record(c.record);
    EXPECT_EQ(f.has_level, c.has_level) << c.record;
    EXPECT_EQ(f.level, c.level) << c.record;
    EXPECT_EQ(f.address, c.address) << c.record;
    EXPECT_EQ(f.title, c.title) << c.record;
  }
}

// A record made by make_link_record splits back into the same level, address and non-ASCII title.
TEST(SplitRecord, ReadsBackWhatMakeLinkRecordWrote) {
  const std::string record = make_link_record(3, "http://a.example/p?q=1", "标题");
  const RecordFields f = split_record(record);
  EXPECT_EQ(f.level, "3");
  EXPECT_EQ(f.address, "http://a.example/p?q=1");
  EXPECT_EQ(f.title, "标题");
}

}  // namespace
}  // namespace cartolane
