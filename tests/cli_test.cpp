#include "app/cli.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crawl_state.hpp"
#include "crawl/page_worker.hpp"
#include "support/home.hpp"
#include "tests/nginx_site.hpp"
#include "tests/process_state.hpp"
#include "tests/scripted_server.hpp"
#include "tests/test_pki.hpp"
#include "tests/testkit.hpp"

extern char** environ;

namespace cartolane {
namespace {

using testkit::nginx_not_found;
using testkit::nginx_ok;
using testkit::NginxSite;
using testkit::Script;
using testkit::slurp;
using testkit::spit;
using testkit::TempDir;
namespace fs = std::filesystem;

constexpr auto kCrawlBound = std::chrono::seconds(180);
const std::string kRedirect = "location = /old.html { return 302 /new.html; }";

using testkit::wait_until_idle;

// Sends Ctrl-C presses (20 ms apart, or another signal) once the crawl
// has found 3 pages.
void press_ctrl_c_once_found(int presses, int signal_number) {
  const auto deadline = std::chrono::steady_clock::now() + kCrawlBound;
  while (crawl_state().found_count.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < presses; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(::getpid(), signal_number);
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

// The option names a help text lists, in order: an indented line that
// starts with "-x, --name" or "--name".
std::vector<std::string> listed_options(const std::string& help) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    std::string_view line = std::string_view(help).substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(' ')) continue;
    while (line.starts_with(' ')) line.remove_prefix(1);
    if (line.size() > 4 && line[0] == '-' && line[1] != '-' && line.substr(2, 2) == ", ") line.remove_prefix(4);
    if (!line.starts_with("--")) continue;
    const std::size_t name_end = line.find_first_of(" =", 2);
    out.emplace_back(line.substr(0, name_end));
  }
  return out;
}

TEST_F(CliTest, HelpIsPrintedWithStatusZeroInEitherLanguage) {
  for (const char* flag : {"--help", "-h"}) {
    const CliRun run = run_cli({flag, "--lang", "en"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage: cartolane-cli"), std::string::npos);
    EXPECT_NE(run.out.find("--urls-per-page"), std::string::npos);
    // Defaults are listed beside their options, short forms too.
    EXPECT_NE(run.out.find("-t, --threads N"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[GB2312]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[120]"), std::string::npos) << run.out;
  }
  const CliRun en = run_cli({"--lang", "en", "-h"});
  const CliRun zh = run_cli({"--lang", "zh", "-h"});
  EXPECT_EQ(zh.status, 0);
  EXPECT_EQ(zh.out.rfind("用法: cartolane-cli", 0), 0u) << zh.out;
  // Both list every option, with the same defaults.
  EXPECT_GT(listed_options(en.out).size(), 25u);
  EXPECT_EQ(listed_options(zh.out), listed_options(en.out));
  for (const char* shown : {"[GB2312]", "[120]", "[10000]"}) EXPECT_NE(zh.out.find(shown), std::string::npos) << shown;
  // The page limit also bounds the requests, and the help says so (in
  // lines wrapped to a terminal's width).
  const auto unwrapped = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if ((c == ' ' || c == '\n') && !out.empty() && out.back() == ' ') continue;
      out.push_back(c == '\n' ? ' ' : c);
    }
    return out;
  };
  EXPECT_NE(unwrapped(en.out).find("after 10 x N requests"), std::string::npos) << en.out;
  EXPECT_NE(unwrapped(zh.out).find("发出 10 x N 个请求后也停止"), std::string::npos) << zh.out;
  for (const std::string* help : {&en.out, &zh.out}) {
    for (std::size_t start = 0, end; start < help->size(); start = end + 1) {
      end = help->find('\n', start);
      if (end == std::string::npos) end = help->size();
      EXPECT_FALSE(end > start && (*help)[end - 1] == ' ') << help->substr(start, end - start);
    }
  }
}

TEST_F(CliTest, VersionIsPrintedWithStatusZero) {
  for (const char* flag : {"--version", "-V"}) {
    const CliRun run = run_cli({flag});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("cartolane-cli ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find('.'), std::string::npos) << run.out;
  }
}

// Values out of range are refused, not replaced; every case names the value.
TEST_F(CliTest, OutOfRangeValuesAreRefusedWithStatusTwo) {
  // A CA file must hold PEM certificates: a folder, a key and an endless
  // device are refused before the crawl starts.
  const std::string key_file = m_dir.dir() + "server.key";
  spit(key_file, "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ+Dq5mLr3wX2n0zP6b1kS6p3Y1sJ0c3m8HkQbqk9fRk\n"
                 "-----END PRIVATE KEY-----\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--ca-file", m_dir.dir()}, "not a regular file"},
      {{"--ca-file", "/dev/zero"}, "'/dev/zero' (not a regular file)"},
      {{"--ca-file", key_file}, "'" + key_file + "' (holds no PEM certificate)"},
      {{"--threads", "500"}, "500"},
      {{"-t0"}, "'0'"},
      {{"-d", "101"}, "101"},
      {{"--urls-per-page", "0"}, "'0'"},
      {{"--urls-per-page", "50001"}, "50001"},
      {{"--max-pages", "-1"}, "-1"},
      {{"--timeout", "0"}, "'0'"},
      {{"-T", "3601"}, "3601"},
      {{"--charset", "FOO-NOT-A-CHARSET"}, "FOO-NOT-A-CHARSET"},
      {{"--titles", "heading"}, "heading"},
      {{"--lastmod", "yesterday"}, "yesterday"},
      {{"--lang", "fr"}, "fr"},
      {{"--ca-file", "/nonexistent/ca.pem"}, "/nonexistent/ca.pem"},
      {{"-U", "bad\x01" "agent"}, "'bad\\x01agent'"},
      {{"-q", "-z"}, "-z"},
      {{"--include", ""}, "--include"},
      {{"--include", "re:("}, "'re:(' (missing ): ()"},
  };
  for (const auto& [args, named] : cases) {
    std::vector<std::string> full = {"--dir", m_dir.dir()};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("http://127.0.0.1:1/");
    const CliRun run = run_cli(full);
    EXPECT_EQ(run.status, 2) << args.front();
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(m_dir.path() / "sitemap"));
  // Accepted: the edges of each range, charset labels, short forms, a CA certificate.
  fs::create_directories(m_dir.path() / "pki");
  const testkit::TestPki pki(m_dir.path() / "pki");
  ASSERT_TRUE(pki.ok());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "100", "-d", "100", "-n", "50000", "-T", "3600", "-m", "0"},
        std::vector<std::string>{"-t1", "-d1", "-cBIG5", "--titles=link", "--lastmod", "none"},
        std::vector<std::string>{"-c", "auto", "-i", "/docs/", "-x", "/private/", "-U", "Test/1.0"},
        std::vector<std::string>{"--ca-file", pki.ca_cert().string()}}) {
    std::vector<std::string> full = {"-q", "--dir", m_dir.dir()};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("http://127.0.0.1:1/");
    const CliRun run = run_cli(full);
    EXPECT_NE(run.status, 2) << args.front() << run.err;
  }
}

// Nothing answered: status 1, and the reason for the start address.
TEST_F(CliTest, UnreachableSiteGivesStatusOneAndTheReason) {
  const CliRun run = run_cli({"--lang", "en", "--dir", m_dir.dir(), "http://127.0.0.1:1/"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("start address could not be fetched: http://127.0.0.1:1/"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("no start page could be fetched"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("0 pages fetched"), std::string::npos) << run.err;

  const CliRun zh = run_cli({"--lang", "zh", "--dir", m_dir.dir(), "http://127.0.0.1:1/"});
  EXPECT_EQ(zh.status, 1);
  EXPECT_NE(zh.err.find("起始地址无法获取：http://127.0.0.1:1/"), std::string::npos) << zh.err;
}

// A run that lists nothing replaced a good sitemap with an empty one, and
// a start page redirecting to https on a port without TLS even passed as
// a success ("0 addresses written"). Each publishes nothing, keeps the
// previous sitemap byte for byte and exits 1.
TEST_F(CliTest, RunThatListsNothingKeepsThePreviousSitemapAndGivesStatusOne) {
  const std::string page = nginx_ok("<html><head><title>T</title></head><body><a href=/a.html>A</a></body></html>");
  testkit::ScriptedServer robots_503(Script::reply(page));
  robots_503.route("/robots.txt", Script::reply("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                                                "Connection: close\r\n\r\n"));
  // A start page is crawled whatever the patterns say; one that asks not to
  // be indexed and links nowhere lists nothing.
  testkit::ScriptedServer left_out(Script::reply(
      nginx_ok("<html><head><title>T</title><meta name=robots content=noindex></head><body></body></html>")));
  testkit::ScriptedServer to_https(Script::reply(nginx_not_found()));
  const std::string https_here = "https://127.0.0.1:" + std::to_string(to_https.port()) + "/";
  to_https.route("/", Script::reply(testkit::nginx_redirect(301, https_here)));
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } const cases[] = {
      {"site down", {"http://127.0.0.1:" + std::to_string(testkit::refused_port()) + "/"}},
      {"robots.txt 503", {robots_503.url("/")}},
      {"a noindex start page", {"--include", "/elsewhere/*", left_out.url("/")}},
      {"redirect to https on a port without TLS", {to_https.url("/")}},
  };
  const std::map<std::string, std::string> previous = {
      {"sitemap/index.html", "old"},   {"sitemap/sitemap1.html", "old 1"},
      {"sitemapxml/index.xml", "old"}, {"sitemapxml/sitemap1.xml.gz", "old gz"},
  };
  const auto published = [&] {
    std::map<std::string, std::string> out;
    for (const char* folder : {"sitemap", "sitemapxml"}) {
      for (const auto& e : fs::directory_iterator(m_dir.path() / folder)) {
        out[std::string(folder) + "/" + e.path().filename().string()] = slurp(e.path());
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    testkit::reset_crawl_state();
    for (const auto& [name, text] : previous) {
      fs::create_directories((m_dir.path() / name).parent_path());
      spit(m_dir.path() / name, text);
    }
    std::vector<std::string> args = {"--lang", "en", "--dir", m_dir.dir(), "-d", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = run_cli(args);
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find("the previous sitemap is kept"), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err.find("addresses written"), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(published(), previous) << c.name;
  }
}

// One start address fails, the other is fetched: the sitemap is written
// (status 0) and the failure is still named.
TEST_F(CliTest, OneFailedStartAddressIsNamedButTheRunSucceeds) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  const CliRun run = run_cli({"--lang", "en", "-q", "-o", m_dir.dir(), "-d", "1", site.url("/"),
                              "http://127.0.0.1:1/"});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("start address could not be fetched: http://127.0.0.1:1/"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("addresses written to"), std::string::npos) << run.err;
}

// Quiet: no records, no progress lines; the summary stays.
TEST_F(CliTest, QuietPrintsOnlyTheSummary) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  const CliRun run = run_cli({"--lang", "en", "--quiet", "--dir", m_dir.dir(), "-d", "1", site.url("/")});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.find("Crawling"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Fetching"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("pages fetched"), std::string::npos) << run.err;
}

// The crawl's own log lines follow the language: --lang, else the locale.
TEST_F(CliTest, LogLinesSpeakTheChosenLanguage) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  const CliRun en = run_cli({"--lang", "en", "--dir", m_dir.dir(), "-d", "1", site.url("/")});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_NE(en.err.find("Crawling..."), std::string::npos) << en.err;
  EXPECT_NE(en.err.find("Fetching " + site.url("/")), std::string::npos) << en.err;
  EXPECT_EQ(en.err.find("开始获取URL"), std::string::npos) << en.err;

  testkit::reset_crawl_state();
  const char* saved = std::getenv("LC_ALL");
  const std::string before = saved != nullptr ? saved : "";
  ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
  const CliRun zh = run_cli({"--dir", m_dir.dir(), "-d", "1", site.url("/")});
  if (saved != nullptr) ::setenv("LC_ALL", before.c_str(), 1); else ::unsetenv("LC_ALL");
  ASSERT_TRUE(wait_until_idle());
  EXPECT_NE(zh.err.find("开始获取URL..."), std::string::npos) << zh.err;
  EXPECT_NE(zh.err.find("正在获取 " + site.url("/")), std::string::npos) << zh.err;
}

// Switching a safeguard off is said at the start of the run.
TEST_F(CliTest, InsecureAndIgnoreRobotsPrintAWarning) {
  const CliRun run = run_cli({"--lang", "en", "--insecure", "--ignore-robots", "--dir", m_dir.dir(),
                              "http://127.0.0.1:1/"});
  EXPECT_NE(run.err.find("warning: certificates are not checked"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("warning: robots.txt is not obeyed"), std::string::npos) << run.err;
}

TEST_F(CliTest, NoStartAddressIsRefused) {
  const CliRun run = run_cli({"--lang", "zh", "--dir", m_dir.dir()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("请输入一个或多个网站页面URL"), std::string::npos) << run.err;
  spit(m_dir.path() / "seeds.txt", "\r\n   \r\n");
  EXPECT_EQ(run_cli({"--dir", m_dir.dir()}).status, 1);
}

TEST_F(CliTest, StartAddressOnTheHomeDomainIsRefused) {
  const std::string home = "http://WWW." + std::string(HOME_DOMAIN) + "/";
  const CliRun run = run_cli({"--lang", "zh", "--dir", m_dir.dir(), "http://127.0.0.1:1/", home});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("请输入您自己的网站URL"), std::string::npos) << run.err;
}

TEST_F(CliTest, StartAddressOfAnotherSchemeIsRefused) {
  const CliRun run = run_cli({"--lang", "en", "--dir", m_dir.dir(), "ftp://127.0.0.1:1/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("only http:// and https:// addresses"), std::string::npos) << run.err;
}

TEST_F(CliTest, ProgramFolderThatCannotBeWrittenIsRefused) {
  spit(m_dir.path() / "file", "not a folder");
  const std::string folder = (m_dir.path() / "file" / "sub").string();
  const CliRun run = run_cli({"--lang", "zh", "--dir", folder, "http://127.0.0.1:1/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("无法在程序目录中写入文件："), std::string::npos) << run.err;
  const CliRun en = run_cli({"--lang", "en", "--dir", folder, "http://127.0.0.1:1/"});
  EXPECT_EQ(en.status, 1);
  EXPECT_NE(en.err.find("Cannot write files in the program folder: " + folder), std::string::npos) << en.err;
}

TEST_F(CliTest, RunAgainstNginxWritesBothSitemapFolders) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  const CliRun run = run_cli({"--lang", "zh", "--dir", m_dir.dir(), "--depth", "1", "--threads", "4",
                              "--no-compress", "--charset", "GBK", site.url("/")});
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("共获取页面"), std::string::npos) << run.err;  // the summary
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

// The window's config.ini reaches a scheduled run: its depth and patterns
// hold, a flag wins over a key, and the file is never written.
TEST_F(CliTest, ConfigFileIsReadAndFlagsWinOverIt) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  const std::string config = "[conf]\r\nThreads=2\r\nLinkDepth=1\r\nExclude1=*/docs/*\r\nCompress=0\r\n";
  spit(m_dir.path() / "config.ini", config);
  const CliRun run = run_cli({"--lang", "en", "--dir", m_dir.dir(), site.url("/")});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("1||" + site.url("/about.html") + "||"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(site.url("/docs/guide.html")), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(site.url("/team/people.html")), std::string::npos) << run.out;  // level 2
  EXPECT_TRUE(fs::exists(m_dir.path() / "sitemapxml" / "sitemap1.xml"));             // Compress=0

  testkit::reset_crawl_state();
  const CliRun deeper = run_cli({"--lang", "en", "--dir", m_dir.dir(), "--depth", "2", "--compress", site.url("/")});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(deeper.status, 0) << deeper.err;
  EXPECT_NE(deeper.out.find("2||" + site.url("/team/people.html") + "||"), std::string::npos) << deeper.out;
  EXPECT_EQ(deeper.out.find(site.url("/docs/guide.html")), std::string::npos) << deeper.out;
  EXPECT_TRUE(fs::exists(m_dir.path() / "sitemapxml" / "sitemap1.xml.gz"));
  EXPECT_EQ(slurp(m_dir.path() / "config.ini"), config);

  // --config names another file; an -x on the command line replaces the file's list.
  spit(m_dir.path() / "other.ini", "[conf]\nLinkDepth=1\nExclude1=*/about.html\n");
  testkit::reset_crawl_state();
  const CliRun other = run_cli({"--lang", "en", "--dir", m_dir.dir(), "--config", (m_dir.path() / "other.ini").string(),
                                "-x", "*/news.html*", site.url("/")});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out.find(site.url("/about.html")), std::string::npos) << other.out;
  EXPECT_NE(other.out.find(site.url("/docs/guide.html")), std::string::npos) << other.out;
  EXPECT_EQ(other.out.find(site.url("/news.html")), std::string::npos) << other.out;
}

// A bad value in the file stops the run as a bad flag does, naming the
// file, the line, the key and what is accepted.
TEST_F(CliTest, BadValueInTheConfigFileIsRefusedWithItsLineAndRange) {
  spit(m_dir.path() / "config.ini", "; mine\r\n[conf]\r\nThreads=500\r\nTitles=heading\r\nFreq1=9\r\n");
  const CliRun run = run_cli({"--lang", "en", "--dir", m_dir.dir(), "http://127.0.0.1:1/"});
  EXPECT_EQ(run.status, 2);
  const std::string file = m_dir.dir() + "config.ini";
  EXPECT_NE(run.err.find(file + ":3: Threads: '500' is not accepted; accepted: 1 - 100"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(file + ":4: Titles: 'heading' is not accepted; accepted: page, link"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(file + ":5: Freq1: '9'"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(m_dir.path() / "sitemap"));
  // A file named by --config must be there.
  const CliRun missing = run_cli({"--lang", "en", "--dir", m_dir.dir(), "--config", m_dir.dir() + "none.ini",
                                  "http://127.0.0.1:1/"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.ini"), std::string::npos) << missing.err;
}

// --save-config writes what was read and given, and crawls nothing.
TEST_F(CliTest, SaveConfigWritesTheSettingsAndExits) {
  spit(m_dir.path() / "config.ini", "; mine\r\n[conf]\r\nThreads=3\r\n");
  const CliRun run = run_cli({"--lang", "en", "--dir", m_dir.dir(), "--save-config", "-d", "4", "-x", "/a*",
                              "-x", "/b*", "--no-verify", "--titles", "link"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string saved = slurp(m_dir.path() / "config.ini");
  EXPECT_TRUE(saved.starts_with("; mine\r\n[conf]\r\nThreads=3\r\nLinkDepth=4\r\nCharset=GB2312\r\n")) << saved;
  for (const char* line : {"Exclude1=/a*\r\n", "Exclude2=/b*\r\n", "Verify=0\r\n", "Titles=link\r\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
  }
  EXPECT_FALSE(fs::exists(m_dir.path() / "sitemap"));
}

// "-x /docs/" leaves the folder out; "-i '/docs/*'" keeps the start page
// (named by the user) and crawls the folder.
TEST_F(CliTest, PathPatternsExcludeAndIncludeAFolder) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  const CliRun excluded = run_cli({"--lang", "en", "--dir", m_dir.dir(), "--depth", "2", "--no-compress",
                                   "-x", "/docs/", site.url("/")});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(excluded.status, 0) << excluded.err;
  EXPECT_NE(excluded.out.find(site.url("/about.html")), std::string::npos) << excluded.out;
  EXPECT_EQ(excluded.out.find("/docs/"), std::string::npos) << excluded.out;
  EXPECT_NE(excluded.err.find("skipped by the include/exclude patterns (/docs/: "), std::string::npos)
      << excluded.err;

  const CliRun included = run_cli({"--lang", "en", "--dir", m_dir.dir(), "--depth", "2", "--no-compress",
                                   "-i", "/docs/*", site.url("/")});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(included.status, 0) << included.err;
  EXPECT_NE(included.out.find(site.url("/")), std::string::npos) << included.out;
  EXPECT_NE(included.out.find(site.url("/docs/guide.html")), std::string::npos) << included.out;
  EXPECT_NE(included.out.find(site.url("/docs/api.html")), std::string::npos) << included.out;
  EXPECT_EQ(included.out.find(site.url("/about.html")), std::string::npos) << included.out;
  EXPECT_NE(included.err.find("outside every include: "), std::string::npos) << included.err;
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
  const CliRun run = run_cli({"--lang", "en", "--dir", m_dir.dir(), "--depth", "1", "--no-compress", site.url("/")});
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("could not be created"), std::string::npos) << run.err;
}

TEST_F(CliTest, CtrlCStopsTheCrawlKeepsThePreviousSitemapAndSaysHowToResume) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  std::thread presser(press_ctrl_c_once_found, 1, SIGINT);
  const CliRun run = run_cli({"--lang", "en", "--dir", m_dir.dir(), "--depth", "3", "--threads", "1", "--no-compress",
                           site.url("/")});
  presser.join();
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("stopping"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--resume"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(m_dir.path() / "sitemapxml" / "sitemap1.xml"));
  EXPECT_EQ(crawl_state().alive.load(), 1);
}

// SIGTERM is a Ctrl-C press; without the handler it would end
// this test's process.
TEST_F(CliTest, SigtermStopsTheCrawlLikeCtrlC) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  std::thread presser(press_ctrl_c_once_found, 1, SIGTERM);
  const CliRun run = run_cli({"--dir", m_dir.dir(), "--depth", "3", "--threads", "1", "--no-compress",
                           site.url("/")});
  presser.join();
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("stopping"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(m_dir.path() / "sitemapxml" / "sitemap1.xml"));
  EXPECT_EQ(crawl_state().alive.load(), 1);
  // The handler is gone with the run.
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(CliTest, SecondCtrlCCloses) {
  NginxSite site(testkit::fixtures() / "site", kRedirect);
  ASSERT_TRUE(site.ok()) << site.error();
  std::thread presser(press_ctrl_c_once_found, 2, SIGINT);
  const CliRun run = run_cli({"--dir", m_dir.dir(), "--depth", "3", "--threads", "1", site.url("/")});
  presser.join();
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(crawl_state().alive.load(), 0);
  // Closed before the crawl ended, or (on a loaded machine) just after it.
  EXPECT_TRUE(run.status == 130 || run.status == 0) << run.status << run.err;
}


// ---- the crawl state: resume, re-crawl, changes ----

constexpr int kTreePages = 30;

// A tree of pages: /p0.html links its three children and its parent.
void write_tree_site(const fs::path& root, const std::map<int, std::string>& edits = {}) {
  for (int i = 0; i < kTreePages; ++i) {
    std::string body = "<html><head><title>Page " + std::to_string(i) + "</title></head><body>";
    for (int c = 3 * i + 1; c <= 3 * i + 3 && c < kTreePages; ++c) {
      body += "<a href=\"/p" + std::to_string(c) + ".html\">to " + std::to_string(c) + "</a>";
    }
    if (i > 0) body += "<a href=\"/p" + std::to_string((i - 1) / 3) + ".html\">up</a>";
    const auto edit = edits.find(i);
    body += edit != edits.end() ? edit->second : "<p class=\"a\">Text of page " + std::to_string(i) + "</p>";
    spit(root / ("p" + std::to_string(i) + ".html"), body + "</body></html>");
  }
}

// The page requests of an access log ("GET /p3.html HTTP/1.1" lines), by path.
std::map<std::string, int> page_requests(const std::string& log) {
  std::map<std::string, int> out;
  std::size_t at = 0;
  while ((at = log.find("GET /p", at)) != std::string::npos) {
    const std::size_t end = log.find(' ', at + 4);
    ++out[log.substr(at + 4, end - at - 4)];
    at = end;
  }
  return out;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class CliStateTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write_tree_site(m_root.path());
    testkit::NginxOptions options;
    options.log_connections = true;
    m_site = std::make_unique<NginxSite>(m_root.path(), options);
    // The designed pause between requests leaves time for a kill to land in
    // the middle of a crawl.
  }
  std::vector<std::string> args(const TempDir& dir, std::vector<std::string> more = {}) const {
    std::vector<std::string> out = {"--lang", "en", "--dir", dir.dir(), "--depth", "10", "--threads", "2",
                                    "--no-compress"};
    out.insert(out.end(), more.begin(), more.end());
    out.push_back(m_site->url("/p0.html"));
    return out;
  }
  TempDir m_root;
  std::unique_ptr<NginxSite> m_site;
};

// A crawl in a child process, killed with SIGKILL once the site has
// answered `after` more page requests.
void crawl_and_kill(const std::vector<std::string>& arguments, const NginxSite& site, int after) {
  const std::size_t before = page_requests(site.access_log()).size();
  int seen_before = 0;
  for (const auto& [path, n] : page_requests(site.access_log())) seen_before += n;
  (void)before;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::_exit(cli_main(arguments));
  }
  const auto deadline = std::chrono::steady_clock::now() + kCrawlBound;
  for (;;) {
    int seen = 0;
    for (const auto& [path, n] : page_requests(site.access_log())) seen += n;
    if (seen - seen_before >= after || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

TEST_F(CliStateTest, KilledCrawlKeepsThePublishedSitemapAndResumesToTheUninterruptedResult) {
#if defined(__SANITIZE_THREAD__)
  // The crawl runs in a child forked from this threaded process, which
  // ThreadSanitizer does not follow: the child can hang in its runtime.
  GTEST_SKIP() << "a crawl in a forked child is not run under ThreadSanitizer";
#endif
  TempDir whole;
  const CliRun reference = run_cli(args(whole));
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::vector<std::string> records = sorted_lines(reference.out);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kTreePages));

  // Killed early in a level, later in the crawl, near its end.
  for (const int after : {2, 12, 27}) {
    SCOPED_TRACE(after);
    TempDir dir;
    ASSERT_EQ(run_cli(args(dir)).status, 0);
    const std::string published = slurp(dir.path() / "sitemapxml" / "sitemap1.xml");
    ASSERT_FALSE(published.empty());
    // The site changes, then a crawl of it dies.
    write_tree_site(m_root.path(), {{5, "<p>New text</p>"}});
    crawl_and_kill(args(dir), *m_site, after);
    EXPECT_EQ(slurp(dir.path() / "sitemapxml" / "sitemap1.xml"), published);

    const auto fetched_before = page_requests(m_site->access_log());
    const CliRun resumed = run_cli(args(dir, {"--resume"}));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("Resuming the unfinished crawl"), std::string::npos) << resumed.err;
    EXPECT_EQ(sorted_lines(resumed.out), records);
    EXPECT_EQ(sorted_lines(slurp(dir.path() / "sitemapxml" / "sitemap1.xml")).size(),
              sorted_lines(slurp(whole.path() / "sitemapxml" / "sitemap1.xml")).size());
    // Pages the killed crawl had fetched are not fetched again, but for
    // the few in flight or in its last moments (two threads).
    const auto fetched_after = page_requests(m_site->access_log());
    int again = 0;
    int total = 0;
    for (const auto& [path, n] : fetched_after) {
      const int earlier = fetched_before.count(path) ? fetched_before.at(path) : 0;
      total += n - earlier;
    }
    again = total - (kTreePages - static_cast<int>(after));
    EXPECT_LE(total, kTreePages);
    EXPECT_LE(again, 4) << "requests by the resume: " << total;
    write_tree_site(m_root.path());
  }
}

TEST_F(CliStateTest, ReCrawlReportsExactlyWhatChanged) {
  ASSERT_EQ(run_cli(args(m_dir)).status, 0);
  // Three pages get new text, a fourth only a new class; one page goes.
  write_tree_site(m_root.path(), {{4, "<p>Changed 4</p>"},
                                  {7, "<p>Changed 7</p>"},
                                  {9, "<p>Changed 9</p>"},
                                  {11, "<p class=\"b c\">Text of page 11</p>"}});
  fs::remove(m_root.path() / "p20.html");
  const fs::path changes = m_dir.path() / "changes.txt";
  const CliRun again = run_cli(args(m_dir, {"--changes", changes.string()}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("since the last complete crawl: 0 added, 3 changed, 1 removed, 0 failing"),
            std::string::npos)
      << again.err;
  const std::string base = m_site->url("/");
  EXPECT_EQ(sorted_lines(slurp(changes)),
            sorted_lines("changed\t" + base + "p4.html\nchanged\t" + base + "p7.html\nchanged\t" + base +
                         "p9.html\nremoved\t" + base + "p20.html\n"));
}

// ---- the program as a child process ----

// The first SIGTERM wakes a fetch stuck on a silent server (robots.txt or
// the page itself) instead of waiting out its time-out: the program has
// ended within 2 s. A hang fails the test: the child is killed after 10 s.
TEST(CliProcess, StopDuringASilentFetchEndsTheProgramAtOnce) {
  struct Case {
    const char* name;
    bool robots_answers;  // else robots.txt is the fetch that hangs
  };
  for (const Case c : {Case{"robots.txt", false}, Case{"page", true}}) {
    testkit::ScriptedServer server(testkit::Script::silent());
    if (c.robots_answers) server.route("/robots.txt", testkit::Script::reply(testkit::nginx_not_found()));
    TempDir dir;
    const std::string program = CARTOLANE_CLI_PATH;
    std::vector<std::string> args = {program, "-q", "--dir", dir.dir(), server.url("/")};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << program;

    const std::size_t stuck_at = c.robots_answers ? 2 : 1;
    const bool fetching = server.wait_for_requests(stuck_at, std::chrono::seconds(10));
    ::kill(child, SIGTERM);
    const auto stopped_at = std::chrono::steady_clock::now();
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - stopped_at < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto took = std::chrono::steady_clock::now() - stopped_at;
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(fetching) << c.name;
    ASSERT_EQ(ended, child) << c.name << ": still running 10 s after the stop";
    EXPECT_LT(took, std::chrono::seconds(2)) << c.name;
    EXPECT_TRUE(WIFEXITED(status)) << c.name;
  }
}

}  // namespace
}  // namespace cartolane
