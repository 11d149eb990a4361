#include "crawl/crawl_controller.hpp"

#include <algorithm>
#include <atomic>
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

}  // namespace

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
    CrawlRun run(std::move(options), std::move(scope));
    outcome.started = run.start_workers() > 0;
    if (!outcome.started) {
      log_message("无法创建抓取线程。");
      run.frontier().stop();
    }
    for (std::size_t i = 0; i < lines.size() && feeding(state) && !run.frontier().done(); ++i) {
      if (contains_nocase(lines[i], HOME_DOMAIN)) continue;
      run.enter_start(complete_start_address(lines[i]));
      pause_ms(kFeedPauseMs);
    }
    run.frontier().end_feeding();
    while (!run.frontier().done() && feeding(state)) pause_ms(kWaitStepMs);
    // A stop has woken every fetch: the workers end within a second, and
    // the sitemap is written of what they had listed by then.
    run.frontier().stop();
    run.join_workers();
    run.settle_canonicals();

    log_message("获取URL完成。");
    for (const std::string& line : run.summary_lines()) log_message("%s", line.c_str());
    outcome.crawl = run.summary();
    log_message("正在生成网站地图SiteMap...");
    outcome.generation = generate_sitemaps(output);
    log_message("完成。");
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
