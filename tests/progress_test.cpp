/*
 * Checks the text the status bar and the end-of-run summary are built from: elapsed time, the
 * bounded level percentage, and the progress and summary lines read from a CrawlState in both
 * languages. It also checks the option checks on window values. InLanguage sets the current
 * language for one scope and restores it, so one test's language cannot leak into the next.
 */
#include "ui/progress.hpp"

#include <gtest/gtest.h>

#include "support/language.hpp"
#include "ui/options.hpp"

namespace cartolane {
namespace {

class InLanguage {
 public:
  explicit InLanguage(Language l) : m_saved(current_language()) { set_current_language(l); }
  ~InLanguage() { set_current_language(m_saved); }
  InLanguage(const InLanguage&) = delete;
  InLanguage& operator=(const InLanguage&) = delete;

 private:
  Language m_saved;
};

TEST(Progress, ElapsedTimeReadsAsMinutesOrHours) {
  EXPECT_EQ(elapsed_text(0), "0:00");
  EXPECT_EQ(elapsed_text(59), "0:59");
  EXPECT_EQ(elapsed_text(61), "1:01");
  EXPECT_EQ(elapsed_text(3599), "59:59");
  EXPECT_EQ(elapsed_text(3600), "1:00:00");
  // Negative seconds are clamped to 0:00 rather than shown with a minus sign.
  EXPECT_EQ(elapsed_text(-5), "0:00");
}

TEST(Progress, LevelShareIsBoundedAndZeroWhileTheLevelIsUnknown) {
  ProgressCounts c;
  EXPECT_EQ(level_percent(c), 0);
  // 2 of 8 gives 25. A done count of 9 past a total of 8 is capped at 100, and a negative count
  // gives 0. With level_total still 0 the share is 0 rather than a division by zero.
  c.level_total = 8;
  c.level_done = 2;
  EXPECT_EQ(level_percent(c), 25);
  c.level_done = 9;
  EXPECT_EQ(level_percent(c), 100);
  c.level_done = -1;
  EXPECT_EQ(level_percent(c), 0);
}

TEST(Progress, CountsComeFromTheCrawlStateAndReadInBothLanguages) {
  CrawlState state;
  state.pages_fetched = 12;
  state.pages_waiting = 30;
  state.pages_failed = 2;
  state.pages_listed = 10;
  state.pages_left_out = 4;
  state.current_level = 1;
  state.level_total = 4;
  state.level_done = 1;
  const ProgressCounts c = read_progress(state);
  {
    const InLanguage en(Language::English);
    // 65 seconds reads as 1:05. The level part shows 25% from level_done 1 of level_total 4.
    EXPECT_EQ(progress_line(c, 65), "fetched 12  waiting 30  failed 2  listed 10  level 1 25%  elapsed 1:05");
    EXPECT_EQ(summary_line(c, 65, 10, 0), "12 pages fetched, 2 failed, 10 listed, 4 left out in 1:05; 10 addresses written");
    EXPECT_NE(summary_line(c, 65, 10, 3).find("3 files could not be written"), std::string::npos);
    // A run that published nothing (a full disk) never says addresses were written.
    EXPECT_EQ(summary_line(c, 65, 0, 2),
              "12 pages fetched, 2 failed, 10 listed, 4 left out in 1:05; no sitemap written; 2 files could not be written");
  }
  const InLanguage zh(Language::Chinese);
  EXPECT_EQ(progress_line(c, 65), "已获取 12  等待 30  失败 2  已列入 10  第1层 25%  用时 1:05");
  EXPECT_EQ(summary_line(c, 65, 0, 0), "共获取页面 12 个，失败 2 个，列入网站地图 10 个，未列入 4 个，用时 1:05，未写入网站地图");
}

TEST(Options, DesignedValuesPassAndEachBadValueIsNamed) {
  const InLanguage en(Language::English);
  EXPECT_TRUE(option_problems(designed_snapshot()).empty());
  WindowSnapshot s = designed_snapshot();
  s.threads = "0";
  s.link_depth = "101";
  s.charset = "NO-SUCH-CHARSET";
  s.titles = "h1";
  s.include_patterns = {""};
  const std::vector<std::string> problems = option_problems(s);
  // There is one problem per bad field, in field order. The unknown titles value and the empty
  // include pattern are the fourth and fifth.
  ASSERT_EQ(problems.size(), 5u);
  EXPECT_NE(problems[0].find("'0'"), std::string::npos);
  EXPECT_NE(problems[1].find("'101'"), std::string::npos);
  EXPECT_NE(problems[2].find("NO-SUCH-CHARSET"), std::string::npos);
  EXPECT_TRUE(charset_known("GB2312"));
  EXPECT_TRUE(charset_known("utf-8"));
  EXPECT_TRUE(charset_known("Auto"));
  EXPECT_FALSE(charset_known(""));
  EXPECT_TRUE(charset_known("x-gbk"));  // a label browsers take, which iconv itself does not know
  // read_decimal accepts a leading plus sign, but refuses the eleven-digit value and any trailing
  // space.
  EXPECT_EQ(read_decimal("+12"), 12);
  EXPECT_EQ(read_decimal("99999999999"), std::nullopt);
  EXPECT_EQ(read_decimal("1 "), std::nullopt);
}

}  // namespace
}  // namespace cartolane
