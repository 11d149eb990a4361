#include "crawl/crawl_controller.hpp"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/window_values.hpp"
#include "crawl/link_store.hpp"
#include "crawl/page_worker.hpp"
#include "output/generate.hpp"
#include "page/url.hpp"
#include "support/home.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

inline constexpr int kMinSetting = 1;
inline constexpr int kMaxSetting = 100;
inline constexpr int kThreadFallback = 2;
inline constexpr int kDepthFallback = 1;
inline constexpr std::string_view kHttp = "http://";
inline constexpr std::string_view kWww = "www.";

int read_setting(const std::string& text, int fallback) {
  const long value = read_leading_number(text);
  return (value < kMinSetting || value > kMaxSetting) ? fallback : static_cast<int>(value);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool feeding(const CrawlState& state) { return state.alive.load() != 0 && state.running.load() != 0; }

// Takes the site from the first start address that names a host.
void take_site_from(std::string_view address, CrawlState& state) {
  std::string host;
  if (parse_url(address, &host, nullptr, nullptr) != 1 || host.empty()) return;
  const std::string folded = lower_ascii(cut(host, kHostSize - 1));
  const std::string_view base = std::string_view(folded).starts_with(kWww)
                                    ? std::string_view(folded).substr(kWww.size())
                                    : std::string_view(folded);
  state.set_site(folded, base);
  log_message("网站: %s", folded.c_str());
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
  while (first < last && is_blank(line[first])) ++first;
  while (last > first && is_blank(line[last - 1])) --last;
  const std::string_view trimmed = line.substr(first, last - first);

  if (starts_with_nocase(trimmed, kHttp)) {
    std::string out{kHttp};
    out += trimmed.substr(kHttp.size());
    return out;
  }
  // Another scheme is kept as written: the worker takes only http addresses.
  if (trimmed.find("://") != std::string_view::npos) return std::string{trimmed};
  std::string out{kHttp};
  out += trimmed;
  return out;
}

void crawl_controller() {
  CrawlState& state = crawl_state();
  WindowValues& values = window_values();

  state.thread_count.store(read_thread_count(values.thread_text()));
  state.link_depth.store(read_link_depth(values.link_depth_text()));
  state.allow_subdomains.store(values.allow_subdomains() ? 1 : 0);

  store_reset(result_store());
  store_reset(visited_set());
  state.found_count.store(0);
  state.active_workers.store(0);

  log_message("开始获取URL...");
  // The base domain goes with the host: a crawl whose addresses name no
  // host must not match sub-domains of the previous crawl's site.
  state.set_site("", "");

  // The list is read anew before each line: lines added during the crawl count.
  for (int i = 0; i < values.start_line_count() && feeding(state); ++i) {
    const std::string line = values.start_line(i);
    if (contains_nocase(line, HOME_DOMAIN)) continue;

    const std::string address = complete_start_address(line);
    if (state.site_host().empty()) take_site_from(address, state);

    start_counted_worker(make_start_task(address));
    pause_ms(kFeedPauseMs);
    while (state.active_workers.load() >= state.thread_count.load() && feeding(state)) {
      pause_ms(kPollPauseMs);
    }
  }

  while (state.active_workers.load() > 0 && feeding(state)) pause_ms(kPollPauseMs);

  log_message("获取URL完成。");
  log_message("正在生成网站地图SiteMap...");
  generate_sitemaps();
  release_page_buffers();
  log_message("完成。");
  state.running.store(0);
}

bool start_crawl_controller() {
  CrawlState& state = crawl_state();
  int idle = 0;
  // Refused while the previous controller may still be in its generation
  // run: a new start would reset the stores under it.
  if (!state.controller_active.compare_exchange_strong(idle, 1)) return false;
  try {
    std::thread([] {
      const ActiveController active;
      crawl_controller();
    }).detach();
  } catch (const std::system_error&) {
    state.controller_active.store(0);
    return false;
  } catch (const std::bad_alloc&) {
    state.controller_active.store(0);
    return false;
  }
  return true;
}

}  // namespace cartolane
