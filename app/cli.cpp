#include "app/cli.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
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
#include "support/text.hpp"
#include "support/text_file.hpp"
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

// Ctrl-C presses since the handler was installed. Only a lock-free atomic
// may be touched from a signal handler.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int) { g_interrupts.fetch_add(1, std::memory_order_relaxed); }

// Installs the Ctrl-C handler for the life of one run and restores the
// previous one afterwards.
class InterruptHandler {
 public:
  InterruptHandler() {
    g_interrupts.store(0);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = sigaction(SIGINT, &action, &m_previous) == 0;
  }
  ~InterruptHandler() {
    if (m_installed) sigaction(SIGINT, &m_previous, nullptr);
  }
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  struct sigaction m_previous {};
  bool m_installed = false;
};

// Log lines to stderr, found records to stdout; a status line on a terminal
// is cleared before any other line is written over it.
class CliSink : public MessageSink {
 public:
  explicit CliSink(bool status_on_terminal) : m_status_enabled(status_on_terminal) {}

  void log_line(std::string line) override {
    std::lock_guard<std::mutex> hold(m_lock);
    const bool shown = clear_status_locked();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (shown) redraw_status_locked();
  }
  void result_line(std::string line) override {
    std::lock_guard<std::mutex> hold(m_lock);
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
    std::lock_guard<std::mutex> hold(m_lock);
    m_status = text;
    redraw_status_locked();
  }
  void clear_status() {
    std::lock_guard<std::mutex> hold(m_lock);
    clear_status_locked();
    m_status.clear();
  }

 private:
  // true when a status line was there to clear.
  bool clear_status_locked() {
    if (!m_status_shown) return false;
    std::fputs("\r\033[K", stderr);
    m_status_shown = false;
    return true;
  }
  void redraw_status_locked() {
    const std::string line = "\r" + m_status + "\033[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    m_status_shown = true;
  }

  std::mutex m_lock;
  const bool m_status_enabled;
  bool m_status_shown = false;  // guarded by m_lock
  std::string m_status;         // guarded by m_lock
};

struct Options {
  std::vector<std::string> addresses;
  WindowSnapshot values = designed_snapshot();
  std::optional<std::string> dir;
  bool help = false;
};

struct ParseResult {
  Options options;
  std::string error;  // empty when the arguments were accepted
};

void say(const std::string& text) {
  std::string line = std::string(kProgram) + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

const char* usage_text() {
  return "Usage: cartolane-cli [OPTIONS] [START_ADDRESS...]\n"
         "\n"
         "Crawls a web site from its start addresses and writes the sitemap folders\n"
         "'sitemap' (HTML pages) and 'sitemapxml' (Sitemaps 0.9 files and index.xml)\n"
         "into the program folder. Without start addresses, the lines of seeds.txt in\n"
         "the program folder are used.\n"
         "\n"
         "Options (defaults in brackets):\n"
         "  --threads N         thread budget, 1 to 100; other numbers give 2  [2]\n"
         "  --depth N           link levels below the start pages, 1 to 100;\n"
         "                      other numbers give 1  [2]\n"
         "  --subdomains        sub-domains of the site belong to it\n"
         "  --charset NAME      the site's character set  [GB2312]\n"
         "  --urls-per-page N   addresses per sitemap file and page  [10000]\n"
         "  --freq1 NAME        change frequency of first-level links  [daily]\n"
         "  --freq2 NAME        change frequency of second-level links  [daily]\n"
         "  --freq3 NAME        change frequency of deeper links  [daily]\n"
         "                      NAME: always hourly daily weekly monthly yearly never\n"
         "  --compress          gzip the XML sitemap files  [on]\n"
         "  --no-compress       write plain XML sitemap files\n"
         "  --hide-results      do not print the found pages\n"
         "  --dir DIR           the program folder  [the folder of this program]\n"
         "  --help              show this text\n"
         "\n"
         "Progress goes to stderr, found pages to stdout. Ctrl-C stops the crawl and\n"
         "still writes the sitemap of what was found; a second Ctrl-C closes.\n"
         "Exit status: 0 when the sitemap was written, 1 when the run failed or was\n"
         "refused, 2 for a bad option.\n";
}

// A value the window would take as its text, but only when it reads as a
// whole number: the command line refuses what it cannot read.
bool is_number(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<int> frequency_index_of(std::string_view name) {
  for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
    if (equals_nocase(name, kFrequencies[i])) return static_cast<int>(i);
  }
  return std::nullopt;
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
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (const std::size_t eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    auto flag = [&]() -> bool {
      if (inline_value) {
        result.error = "option " + name + " takes no value";
        return false;
      }
      return true;
    };
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 >= args.size()) {
        result.error = "option " + name + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    auto number = [&]() -> std::optional<std::string> {
      std::optional<std::string> v = value();
      if (v && !is_number(*v)) {
        result.error = "option " + name + " needs a number, not '" + *v + "'";
        return std::nullopt;
      }
      return v;
    };

    if (name == "--help" || name == "-h") {
      if (!flag()) return result;
      opt.help = true;
    } else if (name == "--threads") {
      const auto v = number();
      if (!v) return result;
      opt.values.threads = *v;
    } else if (name == "--depth") {
      const auto v = number();
      if (!v) return result;
      opt.values.link_depth = *v;
    } else if (name == "--urls-per-page") {
      const auto v = number();
      if (!v) return result;
      opt.values.urls_per_page = *v;
    } else if (name == "--subdomains") {
      if (!flag()) return result;
      opt.values.allow_subdomains = true;
    } else if (name == "--charset") {
      const auto v = value();
      if (!v) return result;
      if (v->empty()) {
        result.error = "option --charset needs a character set name";
        return result;
      }
      opt.values.charset = *v;
    } else if (name == "--freq1" || name == "--freq2" || name == "--freq3") {
      const auto v = value();
      if (!v) return result;
      const auto index = frequency_index_of(*v);
      if (!index) {
        result.error = "option " + name + " takes always, hourly, daily, weekly, monthly, "
                       "yearly or never, not '" + *v + "'";
        return result;
      }
      opt.values.freq_index[static_cast<std::size_t>(name.back() - '1')] = *index;
    } else if (name == "--compress") {
      if (!flag()) return result;
      opt.values.compress = true;
    } else if (name == "--no-compress") {
      if (!flag()) return result;
      opt.values.compress = false;
    } else if (name == "--hide-results") {
      if (!flag()) return result;
      opt.values.hide_results = true;
    } else if (name == "--dir") {
      const auto v = value();
      if (!v) return result;
      if (v->empty()) {
        result.error = "option --dir needs a folder";
        return result;
      }
      opt.dir = *v;
    } else {
      result.error = "unknown option '" + arg + "' (see --help)";
      return result;
    }
  }
  return result;
}

std::string with_trailing_slash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int cli_main(const std::vector<std::string>& args) {
  ParseResult parsed = parse_arguments(args);
  if (!parsed.error.empty()) {
    say(parsed.error);
    return kExitUsage;
  }
  Options& opt = parsed.options;
  if (opt.help) {
    std::fputs(usage_text(), stdout);
    std::fflush(stdout);
    return kExitWritten;
  }

  const std::string dir = with_trailing_slash(opt.dir ? *opt.dir : executable_dir());
  set_program_dir(dir);

  std::vector<std::string> lines;
  if (opt.addresses.empty()) {
    if (auto seeds = read_text_lines(dir + std::string(kSeedsFile))) lines = std::move(*seeds);
  } else {
    lines = opt.addresses;
  }
  std::erase_if(lines, [](const std::string& line) {
    return std::all_of(line.begin(), line.end(), is_c_space);
  });
  if (lines.empty()) {
    say(std::string(kRefuseNoAddress) + " (no start address given, and no address in " + dir +
        std::string(kSeedsFile) + ")");
    return kExitFailed;
  }
  for (const std::string& line : lines) {
    if (contains_nocase(line, HOME_DOMAIN)) {
      say(std::string(kRefuseHomeDomain) + " (" + line + " is on " + std::string(HOME_DOMAIN) +
          ")");
      return kExitFailed;
    }
  }

  for (const std::string& line : lines) {
    // An address of another scheme would be dropped without a trace and
    // leave an empty sitemap.
    const std::string address = complete_start_address(line);
    if (!address.starts_with("http://") && !address.starts_with("https://")) {
      say("only http:// and https:// addresses can be crawled, not " + line);
      return kExitFailed;
    }
  }

  if (const std::string error = prepare_program_folder(dir); !error.empty()) {
    say(error);
    return kExitFailed;
  }

  opt.values.start_lines = lines;
  window_values().set(opt.values);

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  auto sink = std::make_shared<CliSink>(terminal);
  install_message_sink(sink);
  install_done_notifier([] {});

  CrawlState& state = crawl_state();
  const InterruptHandler interrupts;
  const PressOutcome press = start_press(state, lines, [] { return start_crawl_controller(); });
  if (!press.started) {
    install_message_sink(nullptr);
    say(press.refusal.empty() ? "the crawl could not be started" : press.refusal);
    return kExitFailed;
  }

  bool stopped = false;
  bool closed = false;
  auto next_status = std::chrono::steady_clock::now();
  while (state.controller_active.load() != 0) {
    const int presses = g_interrupts.load();
    if (presses >= 1 && !stopped) {
      stopped = true;
      state.running.store(0);
      sink->log_line("stopping: the sitemap of the pages found so far is being written "
                     "(Ctrl-C again closes)");
    }
    if (presses >= 2) {
      closed = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= next_status) {
      const TickOutcome tick = timer_tick(state);
      if (!tick.skipped) sink->draw_status(tick.panel0 + "  " + tick.panel1);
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
    say("closed before the sitemap was written");
    return kExitClosed;
  }
  const GenerationReport report = last_generation_report();
  if (report.failed > 0) {
    say(std::to_string(report.failed) + " sitemap file(s) could not be created in " + dir +
        "; the sitemap is incomplete");
    return kExitFailed;
  }
  say(std::to_string(report.records) + " addresses written to " + dir + "sitemap/ and " + dir +
      "sitemapxml/");
  return kExitWritten;
}

}  // namespace cartolane
