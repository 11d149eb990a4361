/*
 * Tests how settings are loaded from and saved to config.ini in the program folder, going through
 * the WindowValues holder whose snapshot the window reads. Each case either writes a file and runs
 * load_settings into fresh values, or runs save_settings and then compares the written text or
 * parses it again with IniFile. Loading only replaces values the file gives in a readable form;
 * saving rewrites keys in place and keeps every other line. The last two tests use IniFile on its
 * own.
 */
#include "ui/settings.hpp"

#include <gtest/gtest.h>

#include "core/program.hpp"
#include "tests/process_state.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

using testkit::slurp;
using testkit::spit;
using testkit::TempDir;

// The program folder comes from the shared process-state fixture.
class SettingsFile : public testkit::ProcessStateTest {
 protected:
  void write_config(const std::string& text) { spit(m_dir.path() / "config.ini", text); }
  std::string config() const { return slurp(m_dir.path() / "config.ini"); }
  // Writes the text first and then loads it into new WindowValues, so each case starts from
  // designed values and not from what an earlier case left.
  WindowSnapshot loaded(const std::string& text) {
    write_config(text);
    WindowValues values;
    load_settings(values);
    return values.snapshot();
  }
};

// The exact bytes a save writes when no file exists and the values are untouched. It holds one
// conf section with CRLF endings and keys in a fixed order, with no Include, Exclude or Insecure
// keys.
constexpr const char* kFreshFile =
    "[conf]\r\nThreads=2\r\nLinkDepth=2\r\nCharset=GB2312\r\nUrlsPerPage=10000\r\n"
    "Freq1=2\r\nFreq2=2\r\nFreq3=2\r\nHideResult=0\r\nCompress=1\r\n"
    // The options added since follow the original nine.
    "Verify=1\r\nMaxPages=0\r\nCaFile=\r\nTimeout=120\r\nUserAgent=\r\nIgnoreRobots=0\r\n"
    "Titles=page\r\nLastmod=server\r\nLanguage=\r\n";

// No config.ini is written here, so load_settings must leave values already set alone instead of
// resetting them to designed ones.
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

// The section exists but holds no keys, so every value must come out as designed_snapshot gives
// it.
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

// Text fields are not range-checked on load. 500 threads, depth 0, a negative page size and any
// charset pass through unchanged and are written back as typed.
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

// 0 reads as false and any other readable number as true. Unreadable text such as abc, 1x, 0x or
// true counts as absent, so the designed value stays: hide false, compress true. Blanks around a
// number are trimmed. $10 reads as nonzero and 0x0 as zero.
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

// Indexes 0 to 6 are kept. A readable number outside that range, such as 7, 9 or -1, becomes -1,
// meaning no entry is chosen. Empty, unreadable or overflowing text counts as absent and keeps the
// designed 2. Freq1 is never touched and stays 2.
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

  // An index of -1 must be saved as -1 and not dropped or clamped back into the list.
  const WindowSnapshot s = loaded("[conf]\r\nFreq2=9\r\n");
  WindowValues values;
  values.set(s);
  ASSERT_TRUE(save_settings(values));
  IniFile ini;
  ini.parse(config());
  EXPECT_EQ(ini.read("conf", "Freq2"), "-1");
}

// Section and key names match without regard to case or the blanks around the equals sign. Found
// keys are rewritten in place with their canonical spelling, as in compress = 0 becoming
// Compress=0. Missing keys are added after the section's last key line, before the blank line that
// leads to [tail]. Comments, other sections and unknown keys such as Extra stay. Threads=9 under
// [other] is never taken.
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
            "Verify=1\r\nMaxPages=0\r\nCaFile=\r\nTimeout=120\r\nUserAgent=\r\nIgnoreRobots=0\r\n"
            "Titles=page\r\nLastmod=server\r\nLanguage=\r\n"
            "\r\n"
            "[tail]\r\n"
            "x=y\r\n");
}

// Keys before any section header or under another section are ignored, so Threads stays at the
// designed 2 while LinkDepth is read.
TEST_F(SettingsFile, KeysOutsideSectionConfAreNotRead) {
  const WindowSnapshot s = loaded("Threads=9\n[other]\nThreads=8\n[conf]\nLinkDepth=4\n");
  EXPECT_EQ(s.threads, "2");
  EXPECT_EQ(s.link_depth, "4");
}

// A value holding a line break reads back as only the text before the break, so the rest cannot
// start a new section or key.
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
  // The folder does not exist, and save_settings reports the failure by returning false.
  set_program_dir(m_dir.dir() + "missing/");
  WindowValues values;
  EXPECT_FALSE(save_settings(values));
}

// The new options keep their values through the file.
TEST_F(SettingsFile, NewOptionsRoundTrip) {
  // The patterns include = and ; so the round trip shows those characters survive inside a saved
  // value.
  WindowValues values;
  values.update([](WindowSnapshot& s) {
    s.verify = false;
    s.max_pages = "5000";
    s.include_patterns = {"/docs/", "/a=b;c"};
    s.exclude_patterns = {"/private/"};
    s.ca_file = "/etc/ssl/intranet.pem";
    s.timeout_seconds = "30";
    s.user_agent = "Mozilla/5.0 (compatible; Test)";
    s.ignore_robots = true;
    s.titles = "link";
    s.lastmod = "none";
    s.language = "en";
    s.insecure = true;
  });
  ASSERT_TRUE(save_settings(values));
  WindowValues back;
  load_settings(back);
  const WindowSnapshot s = back.snapshot();
  EXPECT_FALSE(s.verify);
  EXPECT_EQ(s.max_pages, "5000");
  EXPECT_EQ(s.include_patterns, (std::vector<std::string>{"/docs/", "/a=b;c"}));
  EXPECT_EQ(s.exclude_patterns, (std::vector<std::string>{"/private/"}));
  EXPECT_EQ(s.ca_file, "/etc/ssl/intranet.pem");
  EXPECT_EQ(s.timeout_seconds, "30");
  EXPECT_EQ(s.user_agent, "Mozilla/5.0 (compatible; Test)");
  EXPECT_TRUE(s.ignore_robots);
  EXPECT_EQ(s.titles, "link");
  EXPECT_EQ(s.lastmod, "none");
  EXPECT_EQ(s.language, "en");
  // Certificate checks are switched off on the command line only.
  EXPECT_FALSE(s.insecure);
  // Searching for nsecure without its first letter finds the key in either capitalisation.
  EXPECT_EQ(config().find("nsecure"), std::string::npos);
}

// Saving a shorter list must remove the Include keys numbered beyond the new length. Otherwise the
// later load would bring /b/ and /c/ back.
TEST_F(SettingsFile, ShorterPatternListDropsTheEntriesSavedBefore) {
  WindowValues values;
  values.update([](WindowSnapshot& s) { s.include_patterns = {"/a/", "/b/", "/c/"}; });
  ASSERT_TRUE(save_settings(values));
  values.update([](WindowSnapshot& s) { s.include_patterns = {"/z/"}; });
  ASSERT_TRUE(save_settings(values));
  WindowValues back;
  load_settings(back);
  EXPECT_EQ(back.snapshot().include_patterns, (std::vector<std::string>{"/z/"}));
  EXPECT_EQ(config().find("Include2"), std::string::npos);
  // Exclude1 and Exclude2 are both read even with another key between them, and an Insecure key in
  // the file is still ignored.
  const WindowSnapshot hand = loaded("[conf]\r\nExclude1=/x/\r\nInsecure=1\r\nExclude2=/y/\r\n");
  EXPECT_EQ(hand.exclude_patterns, (std::vector<std::string>{"/x/", "/y/"}));
  EXPECT_FALSE(hand.insecure);
}

// Key lookup ignores case, and blanks and surrounding double quotes are stripped from values. An
// empty value gives "", which is distinct from the nullopt returned for a missing key.
TEST(IniFile, ReadsQuotedAndBlankPaddedValues) {
  IniFile ini;
  ini.parse("[conf]\nCharset = \"UTF-8\" \nEmpty=\n");
  EXPECT_EQ(ini.read("conf", "charset"), "UTF-8");
  EXPECT_EQ(ini.read("conf", "Empty"), "");
  EXPECT_EQ(ini.read("conf", "Missing"), std::nullopt);
}

// With no conf section present, write appends the section header and the key after the existing
// lines. The sectionless a=b line is kept first.
TEST(IniFile, WriteAddsSectionWhenMissing) {
  IniFile ini;
  ini.parse("a=b\n");
  ini.write("conf", "Threads", "3");
  EXPECT_EQ(ini.text(), "a=b\n[conf]\nThreads=3\n");
}

}  // namespace
}  // namespace cartolane
