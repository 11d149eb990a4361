#include "crawl/crawl_controller.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <chrono>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "crawl/scope.hpp"
#include "net/fetch.hpp"
#include "page/link_record.hpp"
#include "page/url.hpp"
#include "store/link_store.hpp"
#include "store/page_dates.hpp"
#include "store/site_state.hpp"
#include "core/program.hpp"
#include "support/home.hpp"
#include "support/no_destroy.hpp"
#include "support/text.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

inline constexpr int kMinSetting = 1;
inline constexpr int kMaxSetting = 100;
inline constexpr int kThreadFallback = 2;
inline constexpr int kDepthFallback = 1;
inline constexpr std::size_t kCharsetMax = 254;  // the charset setting as the crawl keeps it

int read_setting(const std::string& text, int fallback) {
  const long value = read_leading_number(text);
  return (value < kMinSetting || value > kMaxSetting) ? fallback : static_cast<int>(value);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool feeding(const CrawlState& state) { return state.alive.load() != 0 && state.running.load() != 0; }

// The site from the first start address that names a host.
bool find_site(const std::vector<std::string>& lines, CrawlState& state, SiteOrigin& origin) {
  for (const std::string& line : lines) {
    if (contains_nocase(line, HOME_DOMAIN)) continue;
    const std::optional<UrlParts> parts = split_url(complete_start_address(line));
    if (!parts || parts->host.empty()) continue;
    origin = origin_of(*parts);
    state.set_site_host(cut(origin.host, kHostSize - 1));
    state.set_site_origin(origin_text(*parts));
    log_message("网站: %s", origin.host.c_str());
    return true;
  }
  return false;
}

// Clears controller_active when the controller's thread is done with it,
// however crawl_controller returns.
class ActiveController {
 public:
  ActiveController() = default;
  ~ActiveController() { crawl_state().controller_active.store(0); }
  ActiveController(const ActiveController&) = delete;
  ActiveController& operator=(const ActiveController&) = delete;
};

Mutex g_end_lock;
CrawlEnd g_end GUARDED_BY(g_end_lock);

void set_crawl_end(CrawlEnd end) {
  MutexLock hold(g_end_lock);
  g_end = std::move(end);
}

long long now_seconds() { return static_cast<long long>(std::time(nullptr)); }

// The start lines as the state compares them: one completed address a line.
std::string start_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (contains_nocase(line, HOME_DOMAIN)) continue;
    if (!out.empty()) out += '\n';
    out += complete_start_address(line);
  }
  return out;
}

void log_changes(const std::vector<Change>& changes) {
  std::array<long, 4> counts{};
  for (const Change& change : changes) ++counts[static_cast<std::size_t>(change.kind)];
  log_message("与上次完整抓取相比：新增 %ld，更改 %ld，删除 %ld，失效 %ld。", counts[0], counts[1], counts[2], counts[3]);
}

}  // namespace

CrawlEnd last_crawl_end() {
  MutexLock hold(g_end_lock);
  return g_end;
}

int read_thread_count(const std::string& text) { return read_setting(text, kThreadFallback); }

int read_link_depth(const std::string& text) { return read_setting(text, kDepthFallback); }

std::string complete_start_address(std::string_view line) {
  std::size_t first = 0;
  std::size_t last = line.size();
  while (first < last && is_c_space(line[first])) ++first;
  while (last > first && is_c_space(line[last - 1])) --last;
  const std::string_view trimmed = line.substr(first, last - first);

  for (std::string_view scheme : {kHttpScheme, kHttpsScheme}) {
    if (starts_with_nocase(trimmed, scheme)) {
      std::string out{scheme};
      out += trimmed.substr(scheme.size());
      return out;
    }
  }
  // Another scheme is kept as written: the worker takes only http and https
  // addresses.
  if (trimmed.find("://") != std::string_view::npos) return std::string{trimmed};
  std::string out{kHttpScheme};
  out += trimmed;
  return out;
}

CrawlOutcome crawl_controller(CrawlOptions options) {
  CrawlState& state = crawl_state();
  CrawlOutcome outcome;
  // Out-of-range numbers cannot reach here from a front end; a caller that
  // builds options by hand still gets a crawl that ends.
  options.thread_count = std::clamp(options.thread_count, kMinSetting, kMaxSetting);
  options.link_depth = std::clamp(options.link_depth, kMinSetting, kMaxSetting);
  if (options.max_pages < 0) options.max_pages = 0;
  options.charset = std::string(cut(options.charset, kCharsetMax));

  Scope scope;
  scope.set_patterns(std::move(options.patterns));
  options.patterns = {};
  scope.set_allow_subdomains(options.allow_subdomains);

  store_reset(result_store());
  store_reset(visited_set());
  reset_page_dates();
  forget_refused_certificates();
  state.found_count.store(0);
  state.active_workers.store(0);
  for (std::atomic<int>* counter : {&state.pages_fetched, &state.pages_failed, &state.pages_waiting,
                                    &state.pages_listed, &state.pages_left_out, &state.current_level,
                                    &state.level_total, &state.level_done}) {
    counter->store(0);
  }

  set_crawl_end({});
  log_message("开始获取URL...");
  // The host goes with the crawl: a crawl whose addresses name no host must
  // not keep the previous crawl's site.
  state.set_site_host("");
  state.set_site_origin("");
  SiteOrigin origin;
  if (find_site(options.start_lines, state, origin)) scope.set_origin(origin);

  {
    const std::vector<std::string> lines = options.start_lines;
    const OutputOptions output = options.output;
    const bool write_partial = options.write_partial;
    const StateUse state_use = options.state_use;
    const std::string starts = start_text(lines);
    // The state outlives the run: its workers record into it until joined.
    std::unique_ptr<SiteState> site_state;
    bool resumed = false;
    if (state_use != StateUse::Off && !state.site_origin().empty()) {
      SiteState::Opened opened = SiteState::open(program_dir() + std::string(kStateFolder), state.site_origin());
      if (!opened.message.empty()) log_message("%s", opened.message.c_str());
      if (!opened.state) {
        // Another process crawls this site: two crawls would spoil one state.
        state.running.store(0);
        return outcome;
      }
      site_state = std::move(opened.state);
      const std::optional<std::string> unfinished = site_state->unfinished_starts();
      if (state_use == StateUse::Resume && unfinished && *unfinished == starts) {
        resumed = site_state->begin_crawl(starts, CrawlBegin::Resume, now_seconds());
        log_message("继续上次未完成的抓取（第 %d 层）。", site_state->level());
      } else {
        if (state_use == StateUse::Resume) log_message("没有可继续的抓取，重新开始。");
        site_state->begin_crawl(starts, state_use == StateUse::Fresh ? CrawlBegin::Fresh : CrawlBegin::New,
                                now_seconds());
      }
    }
    CrawlRun run(std::move(options), std::move(scope));
    run.attach_state(site_state.get());
    if (resumed) run.restore_from_state();
    outcome.started = run.start_workers() > 0;
    if (!outcome.started) {
      log_message("无法创建抓取线程。");
      run.frontier().stop();
    }
    for (std::size_t i = 0; !resumed && i < lines.size() && feeding(state) && !run.frontier().done(); ++i) {
      if (contains_nocase(lines[i], HOME_DOMAIN)) continue;
      const std::string address = complete_start_address(lines[i]);
      if (run.enter_start(address) && site_state) site_state->meet_start(address);
      pause_ms(kFeedPauseMs);
    }
    run.frontier().end_feeding();
    int level_noted = resumed ? site_state->level() : 0;
    while (!run.frontier().done() && feeding(state)) {
      pause_ms(kWaitStepMs);
      // Every page of a level is recorded before the frontier leaves it.
      if (site_state && run.frontier().level() != level_noted) {
        level_noted = run.frontier().level();
        site_state->set_level(level_noted);
      }
    }
    // A stop has woken every fetch: the workers end within a second.
    const bool stopped = !feeding(state);
    run.frontier().stop();
    run.join_workers();
    run.settle_canonicals();

    log_message("获取URL完成。");
    for (const std::string& line : run.summary_lines()) log_message("%s", line.c_str());
    outcome.crawl = run.summary();
    CrawlEnd end;
    end.completed = !stopped;
    end.stopped = stopped;
    end.resumed = resumed;
    end.listed = run.summary().listed;
    if (site_state) end.previous_listed = site_state->listed_by_last_completed();
    if (site_state && !stopped) {
      end.compared = site_state->has_completed_crawl();
      end.changes = site_state->complete_crawl(now_seconds());
      if (end.compared) log_changes(end.changes);
    } else if (site_state) {
      site_state->flush();
    }
    outcome.end = end;
    set_crawl_end(end);
    if (stopped && !write_partial) {
      // Only a complete crawl replaces the published sitemap.
      log_message("抓取已停止，网站地图未写入，原有的保持不变。使用 --resume 可继续这次抓取。");
    } else {
      log_message("正在生成网站地图SiteMap...");
      outcome.generation = generate_sitemaps(output);
      log_message("完成。");
    }
  }
  state.running.store(0);
  return outcome;
}

namespace {

// The controller's thread, joined by the front end before main returns.
struct ControllerThread {
  Mutex lock;
  std::thread thread GUARDED_BY(lock);
};

ControllerThread& controller_thread() {
  // Never destroyed: a thread object destroyed unjoined would end the program.
  static NoDestroy<ControllerThread> holder;
  return holder.value;
}

}  // namespace

bool start_crawl_controller(CrawlOptions options, CrawlDone done) {
  CrawlState& state = crawl_state();
  int idle = 0;
  // Refused while the previous controller may still be in its generation
  // run: a new start would reset the stores under it.
  if (!state.controller_active.compare_exchange_strong(idle, 1)) return false;
  ControllerThread& holder = controller_thread();
  MutexLock hold(holder.lock);
  // The previous controller has returned (controller_active was 0).
  if (holder.thread.joinable()) holder.thread.join();
  try {
    holder.thread = std::thread([options = std::move(options), done = std::move(done)]() mutable {
      const ActiveController active;
      const CrawlOutcome outcome = crawl_controller(std::move(options));
      if (done) done(outcome);
    });
  } catch (const std::system_error&) {
    state.controller_active.store(0);
    return false;
  } catch (const std::bad_alloc&) {
    state.controller_active.store(0);
    return false;
  }
  return true;
}

void join_crawl_controller() {
  std::thread finished;
  {
    ControllerThread& holder = controller_thread();
    MutexLock hold(holder.lock);
    finished = std::move(holder.thread);
  }
  if (finished.joinable()) finished.join();
}

}  // namespace cartolane
