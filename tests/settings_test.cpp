#include "ui/settings.hpp"

#include <gtest/gtest.h>

#include "core/program.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

using testkit::slurp;
using testkit::spit;
using testkit::TempDir;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { set_program_dir(m_dir.dir()); }
  void write_config(const std::string& text) { spit(m_dir.path() / "config.ini", text); }
  std::string config() const { return slurp(m_dir.path() / "config.ini"); }
  WindowSnapshot loaded(const std::string& text) {
    write_config(text);
    WindowValues values;
    load_settings(values);
    return values.snapshot();
  }

  TempDir m_dir;
};

constexpr const char* kFreshFile =
    "[conf]\r\nThreads=2\r\nLinkDepth=2\r\nCharset=GB2312\r\nUrlsPerPage=10000\r\n"
    "Freq1=2\r\nFreq2=2\r\nFreq3=2\r\nHideResult=0\r\nCompress=1\r\n";

TEST_F(SettingsFile, MissingFileKeepsEveryValue) {
  WindowValues values;
  values.update([](WindowSnapshot& s) {
    s.threads = "7";
    s.freq_index = {0, 1, 6};
    s.compress = false;
  });
  load_settings(values);
  const WindowSnapshot s = values.snapshot();
  EXPECT_EQ(s.threads, "7");
  EXPECT_EQ(s.freq_index, (std::array<int, 3>{0, 1, 6}));
  EXPECT_FALSE(s.compress);
}

TEST_F(SettingsFile, FreshSaveWritesNineKeysInOrderWithCrLf) {
  WindowValues values;
  ASSERT_TRUE(save_settings(values));
  EXPECT_EQ(config(), kFreshFile);
}

TEST_F(SettingsFile, FileWithoutKeysGivesDesignedValues) {
  const WindowSnapshot s = loaded("[conf]\r\n");
  const WindowSnapshot d = designed_snapshot();
  EXPECT_EQ(s.threads, d.threads);
  EXPECT_EQ(s.link_depth, d.link_depth);
  EXPECT_EQ(s.charset, d.charset);
  EXPECT_EQ(s.urls_per_page, d.urls_per_page);
  EXPECT_EQ(s.freq_index, d.freq_index);
  EXPECT_EQ(s.hide_results, d.hide_results);
  EXPECT_EQ(s.compress, d.compress);
}

TEST_F(SettingsFile, TextValuesAreTakenAsTypedAndStoredBackUnchanged) {
  const WindowSnapshot s = loaded(
      "[conf]\nThreads=500\nLinkDepth=0\nCharset=Big5\nUrlsPerPage=-3\n");
  EXPECT_EQ(s.threads, "500");
  EXPECT_EQ(s.link_depth, "0");
  EXPECT_EQ(s.charset, "Big5");
  EXPECT_EQ(s.urls_per_page, "-3");

  WindowValues values;
  values.set(s);
  ASSERT_TRUE(save_settings(values));
  IniFile ini;
  ini.parse(config());
  EXPECT_EQ(ini.read("conf", "Threads"), "500");
  EXPECT_EQ(ini.read("conf", "Charset"), "Big5");
}

TEST_F(SettingsFile, TruthValuesAreNumbersAndUnreadableOnesCountAsAbsent) {
  struct Case {
    const char* text;
    bool hide;
    bool compress;
  } cases[] = {
      {"HideResult=0\nCompress=0", false, false},
      {"HideResult=1\nCompress=1", true, true},
      {"HideResult=7\nCompress=-1", true, true},
      {"HideResult=abc\nCompress=abc", false, true},
      {"HideResult=1x\nCompress=0x", false, true},
      {"HideResult=true\nCompress=false", false, true},
      {"HideResult= 1 \nCompress= 0 ", true, false},
      {"HideResult=$10\nCompress=0x0", true, false},
  };
  for (const Case& c : cases) {
    const WindowSnapshot s = loaded(std::string("[conf]\n") + c.text + "\n");
    EXPECT_EQ(s.hide_results, c.hide) << c.text;
    EXPECT_EQ(s.compress, c.compress) << c.text;
  }
}

TEST_F(SettingsFile, FrequencyIndexOutsideTheListChoosesNothingAndSavesMinusOne) {
  struct Case {
    const char* value;
    int index;
  } cases[] = {{"0", 0}, {"6", 6}, {"7", -1}, {"9", -1}, {"-1", -1}, {"x", 2}, {"", 2}, {"99999999999", 2}};
  for (const Case& c : cases) {
    const WindowSnapshot s = loaded(std::string("[conf]\r\nFreq2=") + c.value + "\r\n");
    EXPECT_EQ(s.freq_index[1], c.index) << c.value;
    EXPECT_EQ(s.freq_index[0], 2);
  }

  const WindowSnapshot s = loaded("[conf]\r\nFreq2=9\r\n");
  WindowValues values;
  values.set(s);
  ASSERT_TRUE(save_settings(values));
  IniFile ini;
  ini.parse(config());
  EXPECT_EQ(ini.read("conf", "Freq2"), "-1");
}

TEST_F(SettingsFile, SaveKeepsOtherLinesAndUpdatesKeysInPlace) {
  write_config(
      "; written by hand\r\n"
      "[other]\r\n"
      "Threads=9\r\n"
      "\r\n"
      "[CONF]\r\n"
      "compress = 0\r\n"
      "Extra=kept\r\n"
      "threads=5\r\n"
      "\r\n"
      "[tail]\r\n"
      "x=y\r\n");
  WindowValues values;
  load_settings(values);
  EXPECT_EQ(values.thread_text(), "5");
  EXPECT_FALSE(values.compress());
  ASSERT_TRUE(save_settings(values));
  EXPECT_EQ(config(),
            "; written by hand\r\n"
            "[other]\r\n"
            "Threads=9\r\n"
            "\r\n"
            "[CONF]\r\n"
            "Compress=0\r\n"
            "Extra=kept\r\n"
            "Threads=5\r\n"
            "LinkDepth=2\r\n"
            "Charset=GB2312\r\n"
            "UrlsPerPage=10000\r\n"
            "Freq1=2\r\n"
            "Freq2=2\r\n"
            "Freq3=2\r\n"
            "HideResult=0\r\n"
            "\r\n"
            "[tail]\r\n"
            "x=y\r\n");
}

TEST_F(SettingsFile, KeysOutsideSectionConfAreNotRead) {
  const WindowSnapshot s = loaded("Threads=9\n[other]\nThreads=8\n[conf]\nLinkDepth=4\n");
  EXPECT_EQ(s.threads, "2");
  EXPECT_EQ(s.link_depth, "4");
}

TEST_F(SettingsFile, AValueWithALineBreakStaysOneLine) {
  WindowValues values;
  values.update([](WindowSnapshot& s) { s.charset = "UTF-8\r\n[evil]\r\nThreads=1"; });
  ASSERT_TRUE(save_settings(values));
  IniFile ini;
  ini.parse(config());
  EXPECT_EQ(ini.read("conf", "Charset"), "UTF-8");
  EXPECT_EQ(ini.read("evil", "Threads"), std::nullopt);
}

TEST_F(SettingsFile, UnwritableFolderIsReportedBySave) {
  set_program_dir(m_dir.dir() + "missing/");
  WindowValues values;
  EXPECT_FALSE(save_settings(values));
}

TEST(IniFile, ReadsQuotedAndBlankPaddedValues) {
  IniFile ini;
  ini.parse("[conf]\nCharset = \"UTF-8\" \nEmpty=\n");
  EXPECT_EQ(ini.read("conf", "charset"), "UTF-8");
  EXPECT_EQ(ini.read("conf", "Empty"), "");
  EXPECT_EQ(ini.read("conf", "Missing"), std::nullopt);
}

TEST(IniFile, WriteAddsSectionWhenMissing) {
  IniFile ini;
  ini.parse("a=b\n");
  ini.write("conf", "Threads", "3");
  EXPECT_EQ(ini.text(), "a=b\n[conf]\nThreads=3\n");
}

}  // namespace
}  // namespace cartolane
