#include "app/cli.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/crawl_state.hpp"
#include "support/home.hpp"
#include "tests/nginx_site.hpp"
#include "tests/process_state.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

using testkit::NginxSite;
using testkit::slurp;
using testkit::spit;
using testkit::TempDir;
namespace fs = std::filesystem;

constexpr auto kCrawlBound = std::chrono::seconds(180);
const std::string kRedirect = "location = /old.html { return 302 /new.html; }";

using testkit::wait_until_idle;

// Sends Ctrl-C presses (20 ms apart) once the crawl has found 3 pages.
void press_ctrl_c_once_found(int presses) {
  const auto deadline = std::chrono::steady_clock::now() + kCrawlBound;
  while (crawl_state().found_count.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < presses; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(::getpid(), SIGINT);
  }
}

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

CliRun run_cli(const std::vector<std::string>& args) {
  CliRun run;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run.status = cli_main(args);
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

// The command line prepares the program folder itself.
class CliTest : public testkit::ProcessStateTest {
 protected:
  CliTest() { m_make_output_folders = false; }
};

TEST_F(CliTest, BadArgumentsAreRefusedWithAMessageAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "http://127.0.0.1/"},
      {"-x"},
      {"--threads"},
      {"--threads", "abc", "http://127.0.0.1/"},
      {"--threads", "7x", "http://127.0.0.1/"},
      {"--depth", "", "http://127.0.0.1/"},
      {"--depth=two", "http://127.0.0.1/"},
      {"--urls-per-page", "many", "http://127.0.0.1/"},
      {"--freq1", "sometimes", "http://127.0.0.1/"},
      {"--freq3"},
      {"--charset", "", "http://127.0.0.1/"},
      {"--hide-results=yes", "http://127.0.0.1/"},
      {"--dir"},
  };
  for (const auto& args : cases) {
    const CliRun run = run_cli(args);
    EXPECT_EQ(run.status, 2) << args.front();
    EXPECT_NE(run.err.find("cartolane-cli: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(args.front().substr(0, args.front().find('='))), std::string::npos)
        << run.err;
  }
  EXPECT_FALSE(fs::exists(m_dir.path() / "sitemap"));
}

TEST_F(CliTest, HelpIsPrintedWithStatusZero) {
  const CliRun run = run_cli({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage: cartolane-cli"), std::string::npos);
  EXPECT_NE(run.out.find("--urls-per-page"), std::string::npos);
}

TEST_F(CliTest, NoStartAddressIsRefused) {
  const CliRun run = run_cli({"--dir", m_dir.dir()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("请输入一个或多个网站页面URL"), std::string::npos) << run.err;
  spit(m_dir.path() / "seeds.txt", "\r\n   \r\n");
  EXPECT_EQ(run_cli({"--dir", m_dir.dir()}).status, 1);
}

TEST_F(CliTest, StartAddressOnTheHomeDomainIsRefused) {
  const std::string home = "http://WWW." + std::string(HOME_DOMAIN) + "/";
  const CliRun run = run_cli({"--dir", m_dir.dir(), "http://127.0.0.1:1/", home});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("请输入您自己的网站URL"), std::string::npos) << run.err;
}

TEST_F(CliTest, StartAddressOfAnotherSchemeIsRefused) {
  const CliRun run = run_cli({"--dir", m_dir.dir(), "ftp://127.0.0.1:1/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("only http:// and https:// addresses"), std::string::npos) << run.err;
}

TEST_F(CliTest, ProgramFolderThatCannotBeWrittenIsRefused) {
  spit(m_dir.path() / "file", "not a folder");
  const CliRun run = run_cli({"--dir", (m_dir.path() / "file" / "sub").string(), "http://127.0.0.1:1/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("无法在程序目录中写入文件："), std::string::npos) << run.err;
}

TEST_F(CliTest, RunAgainstNginxWritesBothSitemapFolders) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  const CliRun run = run_cli({"--dir", m_dir.dir(), "--depth", "1", "--threads", "500", "--no-compress",
                           "--charset", "GBK", site.url("/")});
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(crawl_state().thread_count.load(), 2);  // 500 is outside 1 to 100
  EXPECT_TRUE(fs::exists(m_dir.path() / "sitemap" / "index.html"));
  EXPECT_TRUE(fs::exists(m_dir.path() / "sitemapxml" / "index.xml"));
  EXPECT_TRUE(fs::exists(m_dir.path() / "sitemapxml" / "sitemap1.xml"));
  EXPECT_TRUE(fs::exists(m_dir.path() / "sitemap_template.html"));
  EXPECT_FALSE(fs::exists(m_dir.path() / "seeds.txt"));
  EXPECT_FALSE(fs::exists(m_dir.path() / "config.ini"));
  EXPECT_NE(run.out.find("1||" + site.url("/about.html") + "||About us\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("开始获取URL..."), std::string::npos);
  EXPECT_NE(run.err.find("完成。"), std::string::npos);
  EXPECT_EQ(run.out.find("正在获取"), std::string::npos);  // log lines stay on stderr
}

TEST_F(CliTest, SeedsFileAndHiddenResultsAndCompression) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  spit(m_dir.path() / "seeds.txt", site.url("/") + "\r\n");
  const CliRun run = run_cli({"--dir", m_dir.dir(), "--depth", "1", "--hide-results"});
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(fs::exists(m_dir.path() / "sitemapxml" / "sitemap1.xml.gz"));
  EXPECT_GT(crawl_state().found_count.load(), 0);
}

TEST_F(CliTest, SitemapFileThatCannotBeCreatedGivesStatusOne) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  // A folder where the first sitemap file belongs: the generation cannot
  // create the file, and the run must not pass as a success.
  fs::create_directories(m_dir.path() / "sitemapxml" / "sitemap1.xml");
  const CliRun run = run_cli({"--dir", m_dir.dir(), "--depth", "1", "--no-compress", site.url("/")});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("could not be created"), std::string::npos) << run.err;
}

TEST_F(CliTest, CtrlCStopsTheCrawlAndStillWritesTheSitemap) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  std::thread presser(press_ctrl_c_once_found, 1);
  const CliRun run = run_cli({"--dir", m_dir.dir(), "--depth", "3", "--threads", "1", "--no-compress",
                           site.url("/")});
  presser.join();
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("stopping"), std::string::npos) << run.err;
  const std::string xml = slurp(m_dir.path() / "sitemapxml" / "sitemap1.xml");
  EXPECT_NE(xml.find("<loc>"), std::string::npos);
  std::size_t locs = 0;
  for (std::size_t p = xml.find("<loc>"); p != std::string::npos; p = xml.find("<loc>", p + 1)) ++locs;
  EXPECT_LT(locs, 14u);  // the crawl was cut short of the 14 addresses within depth 3
  EXPECT_EQ(crawl_state().alive.load(), 1);
}

TEST_F(CliTest, SecondCtrlCCloses) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  std::thread presser(press_ctrl_c_once_found, 2);
  const CliRun run = run_cli({"--dir", m_dir.dir(), "--depth", "3", "--threads", "1", site.url("/")});
  presser.join();
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(crawl_state().alive.load(), 0);
  // Closed either before the generation ended or just after it.
  EXPECT_TRUE(run.status == 130 || run.status == 0) << run.status << run.err;
}

}  // namespace
}  // namespace cartolane
