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
#include "crawl/crawl_controller.hpp"
#include "output/default_template.hpp"
#include "output/generate.hpp"
#include "page/url.hpp"
#include "support/home.hpp"
#include "support/language.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"
#include "support/thread_safety.hpp"
#include "ui/crawl_options.hpp"
#include "ui/options.hpp"
#include "ui/progress.hpp"
#include "ui/program_folder.hpp"
#include "ui/settings.hpp"
#include "ui/settings_table.hpp"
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

 private:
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
  bool m_status_shown GUARDED_BY(m_lock) = false;
  std::string m_status GUARDED_BY(m_lock);
};

void say(const std::string& text) {
  std::string line = std::string(kProgram) + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// One option as given: its row, its value ("1" or "0" for a switch) and
// how it was written.
struct Assignment {
  const OptionRow* row;
  std::string value;
  std::string written;  // "--threads", "--no-compress", ...
};

struct ParseResult {
  std::vector<std::string> addresses;
  std::vector<Assignment> assignments;
  std::string error;  // empty when the arguments were read
};

// The flags as written; values are checked when they are applied.
ParseResult parse_arguments(const std::vector<std::string>& args) {
  ParseResult result;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.empty() || arg.front() != '-' || arg == "-") {
      result.addresses.push_back(arg);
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
      const OptionRow* row = option_by_flag(name);
      std::string value = "1";
      if (row == nullptr && name.starts_with("no-")) {
        row = option_by_flag(std::string_view(name).substr(3));
        if (row != nullptr && !row->negatable) row = nullptr;
        value = "0";
      }
      if (row == nullptr) {
        result.error = "unknown option '" + arg + "' (see --help)";
        return result;
      }
      if (row->type == OptionType::Switch) {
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
      result.assignments.push_back(Assignment{row, std::move(value), "--" + name});
      continue;
    }
    // Short options: flags may be grouped (-qs); a value follows its letter
    // directly (-t4) or as the next argument (-t 4).
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const OptionRow* row = option_by_letter(arg[k]);
      if (row == nullptr) {
        result.error = "unknown option '-" + std::string(1, arg[k]) + "' (see --help)";
        return result;
      }
      std::string value = "1";
      if (row->type != OptionType::Switch) {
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
      result.assignments.push_back(Assignment{row, std::move(value), "--" + std::string(row->flag)});
    }
  }
  return result;
}

// Applies the assignments in order; a list given on the command line
// replaces the list read from the file. Every refusal is said; false when
// there was one.
bool apply_assignments(const std::vector<Assignment>& assignments, SettingValues& values) {
  bool accepted = true;
  std::vector<const OptionRow*> replaced;
  for (const Assignment& a : assignments) {
    if (a.row->type == OptionType::List &&
        std::find(replaced.begin(), replaced.end(), a.row) == replaced.end()) {
      a.row->clear(values);
      replaced.push_back(a.row);
    }
    if (auto refused = apply_option_text(*a.row, a.value, values)) {
      say(pick("选项 ", "option ") + a.written + ": " + *refused);
      accepted = false;
    }
  }
  return accepted;
}

// What the run needs after the settings are read.
struct Options {
  std::vector<std::string> addresses;
  WindowSnapshot values;
  bool quiet = false;
  std::string changes_file;  // --changes: what the crawl changed, one "kind<TAB>address" a line
};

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
  const ParseResult parsed = parse_arguments(args);
  if (!parsed.error.empty()) {
    say(parsed.error);
    return kExitUsage;
  }
  // The language first, so every later message speaks it: --lang, else
  // the environment (a Language key in the file is taken once it is read).
  SettingValues given;
  const bool flags_accepted = [&] {
    std::optional<Language> chosen;
    for (const Assignment& a : parsed.assignments) {
      if (a.row->flag == "lang" && language_from_name(a.value)) chosen = language_from_name(a.value);
    }
    set_current_language(chosen ? *chosen : language_from_environment());
    return apply_assignments(parsed.assignments, given);
  }();
  if (!flags_accepted) return kExitUsage;
  const bool language_given = !given.window.language.empty();
  if (given.program.help) {
    const std::string text = help_text(current_language());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return kExitWritten;
  }
  if (given.program.version) {
    std::printf("%s %s\n", std::string(kProgram).c_str(), CARTOLANE_VERSION);
    std::fflush(stdout);
    return kExitWritten;
  }

  // The folders first: the settings file is one of their files.
  const WorkingFolders folders = choose_working_folders(
      given.program.dir.empty() ? std::nullopt : std::optional<std::string>(given.program.dir), executable_dir());
  use_working_folders(folders);
  const std::string& dir = folders.data;

  // The settings file first, then the flags over it.
  const std::string config = given.program.config.empty() ? settings_path() : given.program.config;
  if (!given.program.config.empty() && file_info(config.c_str()).modified == 0 && !given.program.save_config) {
    say(pick("找不到设置文件：", "settings file not found: ") + config);
    return kExitUsage;
  }
  SettingValues values;
  const std::vector<std::string> file_problems = read_settings_file(config, values, SettingsRead::Checked);
  for (const std::string& problem : file_problems) say(problem);
  if (!file_problems.empty()) return kExitUsage;
  if (!language_given) {
    if (const std::optional<Language> saved = language_from_name(values.window.language)) set_current_language(*saved);
  }
  apply_assignments(parsed.assignments, values);
  const Options opt{parsed.addresses, values.window, values.program.quiet, values.program.changes};

  if (values.program.save_config) {
    if (!write_settings_file(config, values)) {
      say(pick("无法写入设置文件：", "the settings file could not be written: ") + config);
      return kExitFailed;
    }
    say(pick("设置已写入 ", "settings written to ") + config);
    return kExitWritten;
  }

  const std::vector<std::string> problems = option_problems(opt.values);
  for (const std::string& problem : problems) say(problem);
  if (!problems.empty()) return kExitUsage;
  std::string pattern_fault;
  std::optional<CrawlOptions> crawl_options = crawl_options_from(opt.values, &pattern_fault);
  if (!crawl_options) {
    say(pick("无效的地址模式：", "invalid address pattern: ") + pattern_fault);
    return kExitUsage;
  }

  if (!folders.notice.empty()) say(folders.notice);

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

  crawl_options->start_lines = lines;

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
  // The controller hands its outcome over as it ends.
  struct OutcomeBox {
    Mutex lock;
    std::optional<CrawlOutcome> outcome GUARDED_BY(lock);
  };
  const auto box = std::make_shared<OutcomeBox>();
  const PressOutcome press = start_press(state, lines, [&] {
    return start_crawl_controller(std::move(*crawl_options), [box](const CrawlOutcome& outcome) {
      MutexLock hold(box->lock);
      box->outcome = outcome;
    });
  });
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

  CrawlOutcome outcome;
  {
    MutexLock hold(box->lock);
    if (box->outcome) outcome = *box->outcome;
  }
  // Why each start address failed, in every case.
  int failed_starts = 0;
  for (const StartResult& start : outcome.crawl.starts) {
    if (start.outcome != StartOutcome::Failed) continue;
    ++failed_starts;
    say(pick("起始地址无法获取：", "start address could not be fetched: ") + start.address + " -- " + start.reason);
  }

  const ProgressCounts counts = read_progress(state);
  const GenerationReport& report = outcome.generation;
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
