#include "ui/desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/testkit.hpp"

namespace cartolane {
namespace {

TEST(AddressInLine, RecordLineGivesExactlyItsAddress) {
  struct Case {
    const char* line;
    bool cut;
    const char* address;
  } cases[] = {
      {"1||http://a.test/x?y=1||标题", true, "http://a.test/x?y=1"},
      {"2||HTTP://A.test/||t", true, "HTTP://A.test/"},
      {"3||http://a.test/p||t||u", true, "http://a.test/p"},
      {"1||http://a.test/only", true, "http://a.test/only"},
      {"no address here", true, ""},
      {"", true, ""},
      {"sitemap:http://www.your_site/sitemapxml/index.xml", false,
       "http://www.your_site/sitemapxml/index.xml"},
      {"但可通过http://www.baidu.com/search/url_submit.html来提交你的网址。", false,
       "http://www.baidu.com/search/url_submit.html来提交你的网址。"},
      {"x||http://a.test/||title", false, "http://a.test/||title"},
      // Today's addresses are mostly https.
      {"https://a.test/", true, "https://a.test/"},
      {"1||HTTPS://a.test/s||t", true, "HTTPS://a.test/s"},
      {"百度：https://ziyuan.baidu.com/ http://x.test/", false, "https://ziyuan.baidu.com/ http://x.test/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_in_line(c.line, c.cut), c.address) << c.line;
  }
}

TEST(AddressInLine, LineIsCutTo510BytesFirst) {
  const std::string head(503, 'a');  // "http://" then ends at byte 510
  EXPECT_EQ(address_in_line(head + "http://xyz", false), "http://");
  EXPECT_EQ(address_in_line(std::string(504, 'a') + "http://xyz", false), "");
  const std::string at_limit = std::string(500, 'a') + "http://x";  // 508 bytes
  EXPECT_EQ(address_in_line(at_limit + "yz", false), "http://xyz");    // 510: whole
  EXPECT_EQ(address_in_line(at_limit + "yzw", false), "http://xyz");   // 511: last byte cut
}

TEST(DesktopOpener, ReplacedOpenerReceivesTheTarget) {
  std::vector<std::string> seen;
  set_desktop_opener([&](const std::string& t) {
    seen.push_back(t);
    return true;
  });
  EXPECT_TRUE(open_in_desktop("http://a.test/%s;$(rm -rf x)"));
  set_desktop_opener(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "http://a.test/%s;$(rm -rf x)");
}

// xdg-open is found on PATH: a stand-in script records its arguments, which
// shows that the target is one argument and never passes through a shell.
TEST(DesktopOpener, StartsXdgOpenWithTheTargetAsOneArgument) {
  testkit::TempDir dir;
  const auto record = dir.path() / "args";
  const auto script = dir.path() / "xdg-open";
  testkit::spit(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + record.string() +
                            "'; done\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);

  const std::string target = "http://a.test/a b;`touch pwned`$(id)|x&y";
  EXPECT_TRUE(open_in_desktop(target));
  EXPECT_FALSE(open_in_desktop("--version"));
  EXPECT_FALSE(open_in_desktop(""));
  ::setenv("PATH", saved.c_str(), 1);

  std::string got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = testkit::slurp(record);
  }
  EXPECT_EQ(got, "[" + target + "]\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(DesktopOpener, MissingOpenerIsReported) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  testkit::TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(open_in_desktop("http://a.test/"));
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace cartolane
