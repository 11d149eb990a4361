// The link records and task texts, and the record splitter.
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
    EXPECT_EQ(record.substr(0, prefix.size()), prefix);
  }
  // The longest address a sitemap takes and a title of 255 four-byte characters fit whole.
  const std::string longest = "http://a/" + std::string(kUrlMax - 9, 'p');
  const std::string title(255 * 4, 't');
  EXPECT_EQ(make_link_record(12, longest, title), "12||" + longest + "||" + title);
}

TEST(LinkRecord, ValueEndsAtNulAsAPrintfValueDoes) {
  EXPECT_EQ(make_link_record(1, std::string_view("http://a/\0junk", 14), "t"), "1||http://a/||t");
}

TEST(StartTask, LevelZeroAndCutAt10239) {
  EXPECT_EQ(make_start_task("http://a.example/"), "0||http://a.example/");
  EXPECT_EQ(make_start_task(std::string(10236, 'x')).size(), 10239u);  // at the limit
  EXPECT_EQ(make_start_task(std::string(10237, 'x')).size(), 10239u);  // one past
}

TEST(TaskText, Table) {
  struct Case {
    std::string task;
    bool dropped;
    int level;
    bool is_inline;
    std::string address;
  };
  const Case cases[] = {
      {"105||http://a/x||t", false, 5, true, "http://a/x"},   // inline, level 5, uncounted
      {"5||http://a/x||t", false, 5, false, "http://a/x"},    // counted, level 5
      {"0||http://a/", false, 0, false, "http://a/"},         // a start task: no title part
      {"100||http://a/", false, 0, true, "http://a/"},
      {"99||http://a/", false, 99, false, "http://a/"},
      {"1||HTTP://A/x||t", true, 0, false, ""},               // capitals only: dropped
      {"1||ftp://a/||t", true, 0, false, ""},
      {"", true, 0, false, ""},
      {"2||http://a/||x||y||z", false, 2, false, "http://a/"},  // a title with "||"
      {"  +3||http://a/", false, 3, false, "http://a/"},     // read like atol
      {"x||http://a/", false, 0, false, "http://a/"},        // no number: level 0
      {"1||HTTP://a/ http://b/||t", false, 1, false, "http://b/"},  // first lower-case scheme
      {"99999999999||http://a/", false, 2147483547, true, "http://a/"},  // saturated, not wrapped
      // HTTPS
      {"1||https://a/x||t", false, 1, false, "https://a/x"},
      {"1||https://a/?u=http://b/||t", false, 1, false, "https://a/?u=http://b/"},  // the first marker of either
  };
  for (const Case& c : cases) {
    const auto task = read_task_text(c.task);
    ASSERT_EQ(!task.has_value(), c.dropped) << c.task;
    if (!task) continue;
    EXPECT_EQ(task->level, c.level) << c.task;
    EXPECT_EQ(task->is_inline, c.is_inline) << c.task;
    EXPECT_EQ(task->address, c.address) << c.task;
  }
}

TEST(TaskText, InlineTaskRoundTrips) {
  const std::string task = make_inline_task(5, "http://a/p", "t||u");
  EXPECT_EQ(task, "105||http://a/p||t||u");
  const auto read = read_task_text(task);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->level, 5);
  EXPECT_TRUE(read->is_inline);
  EXPECT_EQ(read->address, "http://a/p");
}

TEST(TaskText, AddressCutAt2048) {
  for (std::size_t length : {std::size_t{2048}, std::size_t{2049}}) {
    const std::string address = "http://a/" + std::string(length - 9, 'p');
    const auto task = read_task_text("1||" + address + "||t");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->address, address.substr(0, 2048)) << length;
  }
}

TEST(TaskText, OnlyTheFirst4098BytesAreRead) {
  // A scheme whose last byte would be byte 4099 lies outside the copy the
  // worker reads; one byte earlier it is whole, and the address is cut there.
  EXPECT_FALSE(read_task_text("1||" + std::string(4089, 'x') + "http://a/"));
  const auto inside = read_task_text("1||" + std::string(4088, 'x') + "http://a/");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->address, "http://");
  // The address ends where the copy ends.
  const std::string long_tail = "1||http://a/" + std::string(6000, 'p');
  EXPECT_EQ(read_task_text(long_tail)->address.size(), 2048u);
}

// ---- state ----

TEST(SplitRecord, FieldsOfWholeAndShortRecords) {
  struct Case {
    const char* record;
    bool has_level;
    const char* level;
    const char* address;
    const char* title;
  };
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

TEST(SplitRecord, ReadsBackWhatMakeLinkRecordWrote) {
  const std::string record = make_link_record(3, "http://a.example/p?q=1", "标题");
  const RecordFields f = split_record(record);
  EXPECT_EQ(f.level, "3");
  EXPECT_EQ(f.address, "http://a.example/p?q=1");
  EXPECT_EQ(f.title, "标题");
}

}  // namespace
}  // namespace cartolane
