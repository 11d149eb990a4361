#include "app/cli.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "crawl/crawl_controller.hpp"
#include "output/default_template.hpp"
#include "output/generate.hpp"
#include "page/url.hpp"
#include "support/home.hpp"
#include "support/language.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"
#include "support/thread_safety.hpp"
#include "ui/options.hpp"
#include "ui/progress.hpp"
#include "ui/program_folder.hpp"
#include "ui/start_stop.hpp"

namespace cartolane {

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;     // refused start, unwritable folder, files not created
constexpr int kExitUsage = 2;      // unknown flag or bad value
constexpr int kExitClosed = 130;   // closed by a second Ctrl-C before the sitemap was written
constexpr int kLoopPauseMs = 100;  // how quickly a Ctrl-C or the crawl's end is noticed
constexpr int kStatusPeriodMs = 1000;  // the window's timer period
constexpr std::string_view kProgram = "cartolane-cli";
constexpr std::string_view kSeedsFile = "seeds.txt";

// The crawl's log formats whose lines the end of a run reports on.
constexpr const char* kFetchFailedFormat = "获取URL失败: %s\n";
// Enough to name every failed start address of any sensible run.
constexpr std::size_t kMaxFailuresKept = 10000;

// The fixed text before a format's first conversion.
std::string_view format_prefix(std::string_view format) { return format.substr(0, format.find('%')); }

// Ctrl-C presses since the handler was installed. Only a lock-free atomic
// may be touched from a signal handler.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int) { g_interrupts.fetch_add(1, std::memory_order_relaxed); }

// Installs the Ctrl-C handler for the life of one run and restores the
// previous one afterwards. SIGTERM (a service manager's stop, kill) counts
// as a Ctrl-C press: the first stops the crawl and the sitemap is still
// written, the second closes.
class InterruptHandler {
 public:
  InterruptHandler() {
    g_interrupts.store(0);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      m_installed[i] = sigaction(kSignals[i], &action, &m_previous[i]) == 0;
    }
  }
  ~InterruptHandler() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (m_installed[i]) sigaction(kSignals[i], &m_previous[i], nullptr);
    }
  }
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  static constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};
  std::array<struct sigaction, 2> m_previous{};
  std::array<bool, 2> m_installed{};
};

// Log lines to stderr, found records to stdout; a status line on a terminal
// is cleared before any other line is written over it.
class CliSink : public MessageSink {
 public:
  CliSink(bool status_on_terminal, bool quiet) : m_status_enabled(status_on_terminal), m_quiet(quiet) {}

  void log_line(std::string line) override {
    MutexLock hold(m_lock);
    note_locked(line);
    if (m_quiet) return;
    const bool shown = clear_status_locked();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (shown) redraw_status_locked();
  }
  void result_line(std::string line) override {
    if (m_quiet) return;
    MutexLock hold(m_lock);
    const bool shown = clear_status_locked();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Records appear as they are found, also through a pipe.
    std::fflush(stdout);
    if (shown) redraw_status_locked();
  }
  // The command line draws its own status line from the counters.
  void status_text(int, std::string) override {}

  void draw_status(const std::string& text) {
    if (!m_status_enabled) return;
    MutexLock hold(m_lock);
    m_status = text;
    redraw_status_locked();
  }
  void clear_status() {
    MutexLock hold(m_lock);
    clear_status_locked();
    m_status.clear();
  }

  // The failure line that names address, when the crawl logged one.
  std::optional<std::string> failure_of(const std::string& address) const {
    MutexLock hold(m_lock);
    for (const std::string& line : m_failures) {
      const std::size_t at = line.find(address);
      if (at == std::string::npos) continue;
      // The whole address, not the start of a longer one.
      const std::size_t end = at + address.size();
      if (end == line.size() || line[end] == ' ' || line[end] == '\t' || line[end] == ':' || line[end] == '(') {
        return line;
      }
    }
    return std::nullopt;
  }

 private:
  // Remembers what the end of the run reports on: failed fetches (in
  // either language).
  void note_locked(const std::string& line) REQUIRES(m_lock) {
    for (const char* format : {kFetchFailedFormat, english_format(kFetchFailedFormat)}) {
      if (format != nullptr && line.starts_with(format_prefix(format))) {
        if (m_failures.size() < kMaxFailuresKept) m_failures.push_back(line);
        return;
      }
    }
  }

  // true when a status line was there to clear.
  bool clear_status_locked() REQUIRES(m_lock) {
    if (!m_status_shown) return false;
    std::fputs("\r\033[K", stderr);
    m_status_shown = false;
    return true;
  }
  void redraw_status_locked() REQUIRES(m_lock) {
    const std::string line = "\r" + m_status + "\033[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    m_status_shown = true;
  }

  mutable Mutex m_lock;
  const bool m_status_enabled;
  const bool m_quiet;
  std::vector<std::string> m_failures GUARDED_BY(m_lock);
  bool m_status_shown GUARDED_BY(m_lock) = false;
  std::string m_status GUARDED_BY(m_lock);
};

struct Options {
  std::vector<std::string> addresses;
  WindowSnapshot values = designed_snapshot();
  std::optional<std::string> dir;
  bool help = false;
  bool version = false;
  bool quiet = false;
  std::string changes_file;  // --changes: what the crawl changed, one "kind<TAB>address" a line
};

struct ParseResult {
  Options options;
  std::string error;  // empty when the arguments were accepted
};

void say(const std::string& text) {
  std::string line = std::string(kProgram) + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The help in Chinese, the program's own language; the same options and
// defaults as the English one.
std::string usage_text_zh() {
  const WindowSnapshot d = designed_snapshot();
  return "用法: cartolane-cli [选项] [起始网址...]\n"
         "\n"
         "从起始网址抓取网站，并在程序目录中写入网站地图文件夹 sitemap（HTML 页面）\n"
         "和 sitemapxml（Sitemaps 0.9 文件与 index.xml）。没有给出起始网址时，使用\n"
         "程序目录中 seeds.txt 的各行。\n"
         "\n"
         "选项（方括号内为默认值）:\n"
         "  -t, --threads N        同时抓取的页面数，1 到 100  [" + d.threads + "]\n"
         "  -d, --depth N          起始页面以下的链接层数，1 到 100  [" + d.link_depth + "]\n"
         "  -s, --subdomains       子域名属于本网站  [否]\n"
         "  -c, --charset NAME     未声明编码的页面所用编码（GBK、Big5、UTF-8 等，或 auto）  [" + d.charset + "]\n"
         "  -n, --urls-per-page N  每个 HTML 网站地图页面的网址数，1 到 50000  [" + d.urls_per_page + "]\n"
         "      --freq1 NAME       一级链接的更新频率  [daily]\n"
         "      --freq2 NAME       二级链接的更新频率  [daily]\n"
         "      --freq3 NAME       更深链接的更新频率  [daily]\n"
         "                         NAME: always hourly daily weekly monthly yearly never\n"
         "      --compress         用 gzip 压缩 XML 网站地图文件  [是]\n"
         "      --no-compress      写入不压缩的 XML 网站地图文件\n"
         "      --no-verify        列出找到的每个链接，不检查其是否应答\n"
         "  -m, --max-pages N      列出 N 个页面后停止，0 为不限  [" + d.max_pages + "]\n"
         "                         发出 10 x N 个请求后也停止，未列出的页面\n"
         "                         不会使抓取无休止\n"
         "  -i, --include PATTERN  只抓取匹配的网址（可重复）\n"
         "  -x, --exclude PATTERN  不抓取匹配的网址（可重复）\n"
         "                         PATTERN：/路径 匹配路径和查询，* 为通配符，末尾自带 *\n"
         "                         （-x /library/）；http://… 或 https://… 匹配整个网址；\n"
         "                         re:… 为正则表达式。起始网址总会抓取\n"
         "      --ca-file FILE     另外信任 FILE 中的 CA 证书（PEM）\n"
         "      --insecure         完全不检查证书（不安全）\n"
         "  -T, --timeout SECONDS  等待一个应答的秒数，1 到 3600  [" + d.timeout_seconds + "]\n"
         "  -U, --user-agent TEXT  User-Agent 请求头  [Cartolane/<版本>]\n"
         "      --ignore-robots    不遵守 robots.txt\n"
         "      --titles page|link 页面标题：页面的 <title> 或链接文字  [" + d.titles + "]\n"
         "      --lastmod server|run|none\n"
         "                         lastmod：服务器的 Last-Modified、本次运行的日期，\n"
         "                         或不写  [" + d.lastmod + "]\n"
         "      --lang zh|en       信息的语言  [取自 LANGUAGE、LC_ALL、LC_MESSAGES\n"
         "                         或 LANG]\n"
         "      --hide-results     不打印找到的页面\n"
         "  -q, --quiet            只打印错误和总结\n"
         "  -o, --dir DIR          程序目录  [本程序所在的目录]\n"
         "  -V, --version          显示版本\n"
         "  -h, --help             显示本说明\n"
         "\n"
         "      --resume           继续这些起始地址上次未完成的抓取\n"
         "      --fresh            不使用以前抓取此网站得知的内容\n"
         "      --write-partial    抓取停止时仍按已找到的页面写入网站地图\n"
         "      --changes FILE     写入与上次完整抓取相比的更改：\n"
         "                         每行 added|changed|removed|failing<TAB>地址\n"
         "\n"
         "进度写到 stderr，找到的页面写到 stdout。每个网站的抓取保存在程序目录的 state/\n"
         "中。只有完整的抓取才替换网站地图：Ctrl-C 停止抓取，保留原有的网站地图和这次\n"
         "抓取，--resume 可继续；再按一次 Ctrl-C 退出。\n"
         "退出状态：至少抓取到一个页面并写入网站地图时为 0；没有起始页面能抓取、有文件\n"
         "无法写入或运行被拒绝时为 1；选项或取值错误时为 2；被 Ctrl-C 停止时为 130。\n";
}

std::string usage_text() {
  const WindowSnapshot d = designed_snapshot();
  return "Usage: cartolane-cli [OPTIONS] [START_ADDRESS...]\n"
         "\n"
         "Crawls a web site from its start addresses and writes the sitemap folders\n"
         "'sitemap' (HTML pages) and 'sitemapxml' (Sitemaps 0.9 files and index.xml)\n"
         "into the program folder. Without start addresses, the lines of seeds.txt in\n"
         "the program folder are used.\n"
         "\n"
         "Options (defaults in brackets):\n"
         "  -t, --threads N        pages fetched at once, 1 to 100  [" + d.threads + "]\n"
         "  -d, --depth N          link levels below the start pages, 1 to 100  [" + d.link_depth + "]\n"
         "  -s, --subdomains       sub-domains of the site belong to it  [off]\n"
         "  -c, --charset NAME     the charset of pages that name none (GBK, Big5,\n"
         "                         UTF-8, ... or auto)  [" + d.charset + "]\n"
         "  -n, --urls-per-page N  addresses per HTML sitemap page, 1 to 50000  [" + d.urls_per_page + "]\n"
         "      --freq1 NAME       change frequency of first-level links  [daily]\n"
         "      --freq2 NAME       change frequency of second-level links  [daily]\n"
         "      --freq3 NAME       change frequency of deeper links  [daily]\n"
         "                         NAME: always hourly daily weekly monthly yearly never\n"
         "      --compress         gzip the XML sitemap files  [on]\n"
         "      --no-compress      write plain XML sitemap files\n"
         "      --no-verify        list every link found without checking that it answers\n"
         "  -m, --max-pages N      stop at N listed pages, 0 for no limit  [" + d.max_pages + "]\n"
         "                         and after 10 x N requests, so pages left out\n"
         "                         cannot make the crawl endless\n"
         "  -i, --include PATTERN  crawl only addresses that match (repeatable)\n"
         "  -x, --exclude PATTERN  leave out addresses that match (repeatable)\n"
         "                         PATTERN: /path matches the path and query, * a\n"
         "                         wildcard, a * implied at the end (-x /library/);\n"
         "                         http://... or https://... the whole address;\n"
         "                         re:... a regular expression. Start addresses are\n"
         "                         always crawled\n"
         "      --ca-file FILE     also trust the CA certificate(s) in FILE (PEM)\n"
         "      --insecure         do not check certificates at all (unsafe)\n"
         "  -T, --timeout SECONDS  time allowed for one reply, 1 to 3600  [" + d.timeout_seconds + "]\n"
         "  -U, --user-agent TEXT  the User-Agent header  [Cartolane/<version>]\n"
         "      --ignore-robots    do not obey robots.txt\n"
         "      --titles page|link a page's title: its <title> or the link text  [" + d.titles + "]\n"
         "      --lastmod server|run|none\n"
         "                         lastmod: the server's Last-Modified, the run's\n"
         "                         date, or none  [" + d.lastmod + "]\n"
         "      --lang zh|en       language of the messages  [from LANGUAGE, LC_ALL,\n"
         "                         LC_MESSAGES or LANG]\n"
         "      --hide-results     do not print the found pages\n"
         "  -q, --quiet            print only errors and the summary\n"
         "  -o, --dir DIR          the program folder  [the folder of this program]\n"
         "  -V, --version          show the version\n"
         "  -h, --help             show this text\n"
         "\n"
         "      --resume           go on with the unfinished crawl of these start addresses\n"
         "      --fresh            ignore what earlier crawls of the site learnt\n"
         "      --write-partial    a stopped crawl still writes the sitemap of what it found\n"
         "      --changes FILE     write what changed since the last complete crawl:\n"
         "                         one added|changed|removed|failing<TAB>address line each\n"
         "\n"
         "Progress goes to stderr, found pages to stdout. The crawl of each site is kept\n"
         "in the program folder's state/. Only a complete crawl replaces the sitemap:\n"
         "Ctrl-C stops the crawl, keeps the previous sitemap and the crawl, which\n"
         "--resume continues; a second Ctrl-C closes.\n"
         "Exit status: 0 when the sitemap was written from at least one fetched page;\n"
         "1 when no start page could be fetched, a file could not be written or the\n"
         "run was refused; 2 for a bad option or value; 130 when stopped by Ctrl-C.\n";
}

std::optional<int> frequency_index_of(std::string_view name) {
  for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
    if (equals_nocase(name, kFrequencies[i])) return static_cast<int>(i);
  }
  return std::nullopt;
}

// One option: its short letter (0 for none), its long name, whether it
// takes a value, and what it does with it (returns an error text).
using ApplyOption = std::string (*)(Options&, const std::string&);
struct OptionRule {
  char letter;
  std::string_view name;
  bool takes_value;
  ApplyOption apply;
};

std::string need_number(const char* name, const std::string& value) {
  if (read_decimal(value)) return {};
  return std::string("option ") + name + " needs a number, not '" + value + "'";
}

std::string need_text(const char* name, const std::string& value, const char* what) {
  if (!value.empty()) return {};
  return std::string("option ") + name + " needs " + what;
}

std::string set_frequency(Options& o, std::size_t level, const std::string& v) {
  const auto index = frequency_index_of(v);
  if (!index) {
    return "option --freq" + std::to_string(level + 1) +
           " takes always, hourly, daily, weekly, monthly, yearly or never, not '" + v + "'";
  }
  o.values.freq_index[level] = *index;
  return {};
}

constexpr OptionRule kOptionRules[] = {
    {'h', "help", false, [](Options& o, const std::string&) { o.help = true; return std::string(); }},
    {'V', "version", false, [](Options& o, const std::string&) { o.version = true; return std::string(); }},
    {'q', "quiet", false, [](Options& o, const std::string&) { o.quiet = true; return std::string(); }},
    {'t', "threads", true,
     [](Options& o, const std::string& v) { o.values.threads = v; return need_number("--threads", v); }},
    {'d', "depth", true,
     [](Options& o, const std::string& v) { o.values.link_depth = v; return need_number("--depth", v); }},
    {'n', "urls-per-page", true,
     [](Options& o, const std::string& v) { o.values.urls_per_page = v; return need_number("--urls-per-page", v); }},
    {'s', "subdomains", false,
     [](Options& o, const std::string&) { o.values.allow_subdomains = true; return std::string(); }},
    {'c', "charset", true,
     [](Options& o, const std::string& v) {
       o.values.charset = v;
       return need_text("--charset", v, "a character set name");
     }},
    {0, "freq1", true, [](Options& o, const std::string& v) { return set_frequency(o, 0, v); }},
    {0, "freq2", true, [](Options& o, const std::string& v) { return set_frequency(o, 1, v); }},
    {0, "freq3", true, [](Options& o, const std::string& v) { return set_frequency(o, 2, v); }},
    {0, "compress", false, [](Options& o, const std::string&) { o.values.compress = true; return std::string(); }},
    {0, "no-compress", false,
     [](Options& o, const std::string&) { o.values.compress = false; return std::string(); }},
    {0, "hide-results", false,
     [](Options& o, const std::string&) { o.values.hide_results = true; return std::string(); }},
    {0, "no-verify", false, [](Options& o, const std::string&) { o.values.verify = false; return std::string(); }},
    {'m', "max-pages", true,
     [](Options& o, const std::string& v) { o.values.max_pages = v; return need_number("--max-pages", v); }},
    {'i', "include", true,
     [](Options& o, const std::string& v) {
       o.values.include_patterns.push_back(v);
       return need_text("--include", v, "a pattern");
     }},
    {'x', "exclude", true,
     [](Options& o, const std::string& v) {
       o.values.exclude_patterns.push_back(v);
       return need_text("--exclude", v, "a pattern");
     }},
    {0, "ca-file", true,
     [](Options& o, const std::string& v) {
       o.values.ca_file = v;
       return need_text("--ca-file", v, "a file");
     }},
    {0, "insecure", false, [](Options& o, const std::string&) { o.values.insecure = true; return std::string(); }},
    {'T', "timeout", true,
     [](Options& o, const std::string& v) { o.values.timeout_seconds = v; return need_number("--timeout", v); }},
    {'U', "user-agent", true,
     [](Options& o, const std::string& v) {
       o.values.user_agent = v;
       return need_text("--user-agent", v, "a text");
     }},
    {0, "ignore-robots", false,
     [](Options& o, const std::string&) { o.values.ignore_robots = true; return std::string(); }},
    {0, "resume", false, [](Options& o, const std::string&) { o.values.resume = true; return std::string(); }},
    {0, "fresh", false, [](Options& o, const std::string&) { o.values.fresh = true; return std::string(); }},
    {0, "write-partial", false,
     [](Options& o, const std::string&) { o.values.write_partial = true; return std::string(); }},
    {0, "changes", true,
     [](Options& o, const std::string& v) {
       o.changes_file = v;
       return need_text("--changes", v, "a file");
     }},
    {0, "titles", true, [](Options& o, const std::string& v) { o.values.titles = v; return std::string(); }},
    {0, "lastmod", true, [](Options& o, const std::string& v) { o.values.lastmod = v; return std::string(); }},
    {0, "lang", true,
     [](Options& o, const std::string& v) {
       o.values.language = v;
       return v == "zh" || v == "en" ? std::string() : "option --lang takes zh or en, not '" + v + "'";
     }},
    {'o', "dir", true,
     [](Options& o, const std::string& v) {
       o.dir = v;
       return need_text("--dir", v, "a folder");
     }},
};

const OptionRule* find_long(std::string_view name) {
  for (const OptionRule& s : kOptionRules) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const OptionRule* find_short(char letter) {
  for (const OptionRule& s : kOptionRules) {
    if (s.letter != 0 && s.letter == letter) return &s;
  }
  return nullptr;
}

ParseResult parse_arguments(const std::vector<std::string>& args) {
  ParseResult result;
  Options& opt = result.options;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.empty() || arg.front() != '-' || arg == "-") {
      opt.addresses.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg.starts_with("--")) {
      std::string name = arg.substr(2);
      std::optional<std::string> inline_value;
      if (const std::size_t eq = name.find('='); eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name.resize(eq);
      }
      const OptionRule* rule = find_long(name);
      if (rule == nullptr) {
        result.error = "unknown option '" + arg + "' (see --help)";
        return result;
      }
      std::string value;
      if (!rule->takes_value) {
        if (inline_value) {
          result.error = "option --" + name + " takes no value";
          return result;
        }
      } else if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        result.error = "option --" + name + " needs a value";
        return result;
      }
      result.error = rule->apply(opt, value);
      if (!result.error.empty()) return result;
      continue;
    }
    // Short options: flags may be grouped (-qs); a value follows its letter
    // directly (-t4) or as the next argument (-t 4).
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const OptionRule* rule = find_short(arg[k]);
      if (rule == nullptr) {
        result.error = "unknown option '-" + std::string(1, arg[k]) + "' (see --help)";
        return result;
      }
      std::string value;
      if (rule->takes_value) {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          result.error = "option -" + std::string(1, arg[k]) + " needs a value";
          return result;
        }
        k = arg.size();
      }
      result.error = rule->apply(opt, value);
      if (!result.error.empty()) return result;
    }
  }
  return result;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string changes_line(const std::vector<Change>& changes) {
  std::array<long, 4> n{};
  for (const Change& c : changes) ++n[static_cast<std::size_t>(c.kind)];
  return current_language() == Language::Chinese
             ? "与上次完整抓取相比：新增 " + std::to_string(n[0]) + "，更改 " + std::to_string(n[1]) + "，删除 " +
                   std::to_string(n[2]) + "，失效 " + std::to_string(n[3])
             : "since the last complete crawl: " + std::to_string(n[0]) + " added, " + std::to_string(n[1]) +
                   " changed, " + std::to_string(n[2]) + " removed, " + std::to_string(n[3]) + " failing";
}

// One "kind<TAB>address" line a change, written whole under a temporary
// name and then put in place.
bool write_changes(const std::string& path, const std::vector<Change>& changes) {
  const std::string temporary = path + ".part";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (const Change& c : changes) {
    const std::string line = std::string(change_kind_name(c.kind)) + "\t" + c.address + "\n";
    ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size();
  }
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int cli_main(const std::vector<std::string>& args) {
  ParseResult parsed = parse_arguments(args);
  if (!parsed.error.empty()) {
    say(parsed.error);
    return kExitUsage;
  }
  Options& opt = parsed.options;
  const std::optional<Language> chosen = language_from_name(opt.values.language);
  set_current_language(chosen ? *chosen : language_from_environment());
  if (opt.help) {
    const std::string text = current_language() == Language::Chinese ? usage_text_zh() : usage_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return kExitWritten;
  }
  if (opt.version) {
    std::printf("%s %s\n", std::string(kProgram).c_str(), CARTOLANE_VERSION);
    std::fflush(stdout);
    return kExitWritten;
  }

  const std::vector<std::string> problems = option_problems(opt.values);
  for (const std::string& problem : problems) say(problem);
  if (!problems.empty()) return kExitUsage;

  const WorkingFolders folders = choose_working_folders(opt.dir, executable_dir());
  use_working_folders(folders);
  if (!folders.notice.empty()) say(folders.notice);
  const std::string& dir = folders.data;

  std::vector<std::string> lines;
  if (opt.addresses.empty()) {
    if (auto seeds = read_text_lines(folders.config + std::string(kSeedsFile))) lines = std::move(*seeds);
  } else {
    lines = opt.addresses;
  }
  std::erase_if(lines, [](const std::string& line) {
    return std::all_of(line.begin(), line.end(), is_c_space);
  });
  if (lines.empty()) {
    say(std::string(pick(kRefuseNoAddress.data(), "please give one or more addresses of the site")) +
        pick(" (没有给出起始地址，", " (no start address given, and no address in ") + folders.config +
        std::string(kSeedsFile) + pick(" 中也没有)", ")"));
    return kExitFailed;
  }
  for (const std::string& line : lines) {
    if (contains_nocase(line, HOME_DOMAIN)) {
      say(std::string(pick(kRefuseHomeDomain.data(), "please give the address of your own site")) + " (" + line +
          ")");
      return kExitFailed;
    }
  }

  std::vector<std::string> starts;
  for (const std::string& line : lines) {
    // An address of another scheme would be dropped without a trace and
    // leave an empty sitemap.
    std::string address = complete_start_address(line);
    if (!address.starts_with(kHttpScheme) && !address.starts_with(kHttpsScheme)) {
      say(pick("只能抓取 http:// 或 https:// 地址：", "only http:// and https:// addresses can be crawled, not ") + line);
      return kExitFailed;
    }
    starts.push_back(std::move(address));
  }

  if (const std::string error = prepare_program_folder(dir); !error.empty()) {
    say(error);
    return kExitFailed;
  }

  // Said at the start of every run that weakens a safeguard.
  if (opt.values.insecure) {
    say(pick("警告：不检查证书（--insecure），连接可能被他人冒充或窃听",
             "warning: certificates are not checked (--insecure); anyone on the path can pose as the site"));
  }
  if (opt.values.ignore_robots) {
    say(pick("警告：不遵守 robots.txt（--ignore-robots）",
             "warning: robots.txt is not obeyed (--ignore-robots)"));
  }

  opt.values.start_lines = lines;
  window_values().set(opt.values);

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  auto sink = std::make_shared<CliSink>(terminal && !opt.quiet, opt.quiet);
  install_message_sink(sink);
  install_done_notifier([] {});

  CrawlState& state = crawl_state();
  const InterruptHandler interrupts;
  const auto started_at = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_at).count());
  };
  const PressOutcome press = start_press(state, lines, [] { return start_crawl_controller(); });
  if (!press.started) {
    install_message_sink(nullptr);
    say(press.refusal.empty() ? pick("无法开始抓取", "the crawl could not be started") : press.refusal);
    return kExitFailed;
  }

  bool stopped = false;
  bool closed = false;
  auto next_status = std::chrono::steady_clock::now();
  while (state.controller_active.load() != 0) {
    const int presses = g_interrupts.load();
    if (presses >= 1 && !stopped) {
      stopped = true;
      state.request_stop();
      sink->log_line(opt.values.write_partial
                         ? pick("正在停止：正在生成已获取页面的网站地图（再按 Ctrl-C 退出）",
                                "stopping: the sitemap of the pages found so far is being written "
                                "(Ctrl-C again closes)")
                         : pick("正在停止：抓取状态已保存，可用 --resume 继续（再按 Ctrl-C 退出）",
                                "stopping: the crawl is kept to be resumed with --resume (Ctrl-C again closes)"));
    }
    if (presses >= 2) {
      closed = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= next_status) {
      if (state.alive.load() != 0) sink->draw_status(progress_line(read_progress(state), elapsed()));
      next_status += std::chrono::milliseconds(kStatusPeriodMs);
    }
    pause_ms(kLoopPauseMs);
  }
  sink->clear_status();

  if (closed) {
    // As the window closes: every fetch and loop gives up; a short grace
    // lets a generation run that is nearly done finish.
    close_protocol(state, [] {});
  }
  std::fflush(stdout);
  install_message_sink(nullptr);

  if (state.controller_active.load() != 0) {
    say(pick("网站地图写完之前已退出", "closed before the sitemap was written"));
    return kExitClosed;
  }

  // Why each start address failed, in every case.
  int failed_starts = 0;
  for (const std::string& start : starts) {
    if (const std::optional<std::string> reason = sink->failure_of(start)) {
      ++failed_starts;
      say(pick("起始地址无法获取：", "start address could not be fetched: ") + start + " -- " + *reason);
    }
  }

  const ProgressCounts counts = read_progress(state);
  const GenerationReport report = last_generation_report();
  if (report.abandoned) {
    say(pick("网站地图写完之前已退出，之前的网站地图保持不变",
             "closed while the sitemap was written; the previous sitemap is kept"));
    return kExitClosed;
  }

  say(summary_line(counts, elapsed(), report.records, report.failed));
  const CrawlEnd end = last_crawl_end();
  if (end.compared) say(changes_line(end.changes));
  if (!opt.changes_file.empty() && end.completed && !write_changes(opt.changes_file, end.changes)) {
    say(pick("无法写入更改列表：", "the list of changes could not be written: ") + opt.changes_file);
  }
  if (stopped) {
    // A stopped crawl publishes only when asked to; it can go on later.
    if (!report.published) say(pick("网站地图未写入，上一次的网站地图保持不变", "no sitemap was written; the previous sitemap is kept"));
    say(pick("抓取已停止；用同样的起始地址加 --resume 运行可继续", "the crawl was stopped; run again with the same start addresses and --resume to continue it"));
    return kExitClosed;
  }

  const char* kept = pick("没有写入网站地图，上一次的网站地图保持不变", "nothing was published; the previous sitemap is kept");
  if (report.failed > 0) {
    say(std::to_string(report.failed) + pick(" 个网站地图文件无法在 ", " sitemap file(s) could not be created in ") +
        dir + pick(" 中创建，网站地图不完整", "; the sitemap is incomplete"));
    if (!report.published) say(kept);
    return kExitFailed;
  }
  if (counts.fetched == 0 || failed_starts == static_cast<int>(starts.size())) {
    say(pick("没有一个起始页面能够获取，网站地图里没有内容", "no start page could be fetched; the sitemap lists nothing"));
    if (!report.published) say(kept);
    return kExitFailed;
  }
  if (!report.published) {
    say(report.nothing_listed ? std::string(pick("没有列出任何网址；", "no address was listed; ")) + kept : kept);
    return kExitFailed;
  }
  say(std::to_string(report.records) + pick(" 个地址已写入 ", " addresses written to ") + dir + "sitemap/ " +
      pick("和 ", "and ") + dir + "sitemapxml/");
  return kExitWritten;
}

}  // namespace cartolane
