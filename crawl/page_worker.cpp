#include "crawl/page_worker.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <vector>
#include <system_error>
#include <thread>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/window_values.hpp"
#include "crawl/link_store.hpp"
#include "page/link_extract.hpp"
#include "page/url.hpp"
#include "support/charset.hpp"
#include "support/no_destroy.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

inline constexpr std::size_t kCharsetMax = 254;  // the charset setting as the worker keeps it

std::mutex g_limits_lock;
FetchLimits g_limits;  // guarded by g_limits_lock

// Lowers active_workers exactly once when a counted worker ends, whichever
// way it leaves.
class CountedSlot {
 public:
  explicit CountedSlot(bool counted) : m_counted(counted) {}
  ~CountedSlot() {
    if (m_counted) crawl_state().active_workers.fetch_sub(1);
  }
  CountedSlot(const CountedSlot&) = delete;
  CountedSlot& operator=(const CountedSlot&) = delete;

 private:
  bool m_counted;
};

// Page buffers kept for the next page: a buffer taken fresh from the system
// costs a page fault for each of its 256 pages once the fetch fills it;
// one reused is already mapped. At most one buffer per possible worker is
// kept, and the controller lets them go when its crawl has ended.
inline constexpr std::size_t kMaxIdleBuffers = 100;

class PageBufferPool {
 public:
  // A buffer with room for a whole page; throws std::bad_alloc.
  std::string take() {
    std::string buffer;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_idle.empty()) {
        buffer = std::move(m_idle.back());
        m_idle.pop_back();
      }
    }
    buffer.reserve(static_cast<std::size_t>(kPageBufferLen) + 1);
    return buffer;
  }
  void give(std::string buffer) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_idle.size() < kMaxIdleBuffers) m_idle.push_back(std::move(buffer));
  }
  void clear() {
    std::vector<std::string> dropped;
    std::lock_guard<std::mutex> hold(m_lock);
    dropped.swap(m_idle);
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_idle;  // guarded by m_lock
};

PageBufferPool& page_buffers() {
  static PageBufferPool pool;
  return pool;
}

// Gives the page buffer back to the pool when the page is done.
class PageBuffer {
 public:
  explicit PageBuffer(std::string buffer) : m_buffer(std::move(buffer)) {}
  ~PageBuffer() { page_buffers().give(std::move(m_buffer)); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  std::string& text() { return m_buffer; }

 private:
  std::string m_buffer;
};

bool is_line_space(char c) { return c == '\r' || c == '\n' || c == '\t'; }

// Each run of CR, LF and tab becomes one space, so a record is always one
// line of the store text and the generation run never reads a piece of a
// title as an address.
std::string one_line_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  bool in_run = false;
  for (char c : title) {
    if (is_line_space(c)) {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

// An empty href or one that only names a fragment points at no new page.
bool href_names_no_page(std::string_view href) { return href.empty() || href.front() == '#'; }

bool keep_going(const CrawlState& state) {
  return state.alive.load() != 0 && state.running.load() != 0;
}

}  // namespace

void release_page_buffers() { page_buffers().clear(); }

void set_worker_fetch_limits(const FetchLimits& limits) {
  std::lock_guard<std::mutex> hold(g_limits_lock);
  g_limits = limits;
}

FetchLimits worker_fetch_limits() {
  std::lock_guard<std::mutex> hold(g_limits_lock);
  return g_limits;
}

bool host_in_site(std::string_view host, std::string_view site_host, std::string_view base_domain,
                  bool allow_subdomains) {
  if (host.empty()) return false;
  if (!allow_subdomains) return equals_nocase(host, site_host);
  if (base_domain.empty()) return false;
  if (equals_nocase(host, base_domain)) return true;
  if (host.size() <= base_domain.size()) return false;
  const std::size_t dot = host.size() - base_domain.size() - 1;
  return host[dot] == '.' && equals_nocase(host.substr(dot + 1), base_domain);
}

namespace {

// Each counted worker runs on a thread of its own, as if started detached;
// a thread that has finished its task waits a little for the next one
// instead of ending. Making and unmapping a thread per page cost more CPU
// than fetching and walking the page.
class WorkerThreads {
 public:
  // Runs task on an idle thread or a new detached one; false when no thread
  // could be made.
  bool start(std::string task) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Every queued task has an idle thread of its own waiting for it.
      if (m_idle > m_queue.size()) {
        m_queue.push_back(std::move(task));
        m_ready.notify_one();
        return true;
      }
    }
    try {
      std::thread([this](std::string first) { serve(std::move(first)); }, std::move(task)).detach();
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  static constexpr auto kIdleKeep = std::chrono::seconds(2);

  void serve(std::string task) {
    for (;;) {
      page_worker(std::move(task));
      std::unique_lock<std::mutex> hold(m_lock);
      ++m_idle;
      const bool got = m_ready.wait_for(hold, kIdleKeep, [this] { return !m_queue.empty(); });
      --m_idle;
      if (!got) return;
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<std::string> m_queue;  // guarded by m_lock
  std::size_t m_idle = 0;           // guarded by m_lock: threads waiting for a task
};

WorkerThreads& worker_threads() {
  // Never destroyed: idle threads may still wait on it while the process exits.
  static NoDestroy<WorkerThreads> threads;
  return threads.value;
}

}  // namespace

bool start_counted_worker(std::string task) {
  CrawlState& state = crawl_state();
  // Counted from before the thread exists, so the controller's waits never
  // miss a worker that has not begun to run.
  state.active_workers.fetch_add(1);
  if (!worker_threads().start(std::move(task))) {
    state.active_workers.fetch_sub(1);
    return false;
  }
  return true;
}

void page_worker(std::string task) {
  CrawlState& state = crawl_state();
  const std::string_view copy = cut(task, kTaskCopySize - 1);
  // A counted task gives its slot back even when it is dropped below: its
  // starter raised the count, and the controller's final wait needs it back.
  const CountedSlot slot(read_leading_number(copy) < kInlineLevelOffset);

  const std::optional<TaskText> parsed = read_task_text(copy);
  if (!parsed) return;
  const std::string& address = parsed->address;
  const int level = parsed->level;

  const std::string charset{cut(window_values().charset(), kCharsetMax)};

  const int link_level = level + 1;
  const int depth = state.link_depth.load();
  if (link_level > depth || link_level < 0) return;

  std::optional<PageBuffer> buffer;
  try {
    buffer.emplace(page_buffers().take());
  } catch (const std::bad_alloc&) {
    log_message("error: malloc html text\n");
    return;
  }
  std::string& page = buffer->text();

  log_message("正在获取 %s ...\n", address.c_str());
  const int n = http_get(address, page, kPageBufferLen, address, 0, worker_fetch_limits());
  if (n <= 0) {
    log_message("获取URL失败: %s\n", address.c_str());
    return;
  }
  if (page.size() > static_cast<std::size_t>(n)) page.resize(static_cast<std::size_t>(n));
  log_message("成功: %d字节\n", n);

  const bool allow_subdomains = state.allow_subdomains.load() != 0;
  const int thread_count = state.thread_count.load();
  std::string text;
  std::string href;
  std::string link;
  std::size_t pos = 0;
  while ((pos = next_link(page, pos, text, href)) != kNoMoreLinks && keep_going(state)) {
    if (href_names_no_page(href)) continue;
    if (text.empty()) text = kDefaultAnchorText;

    link.clear();
    if (resolve_link(address, href, link) <= 0) continue;
    std::string host;
    if (parse_url(link, &host, nullptr, nullptr) != 1 || host.empty()) continue;
    // Taken per link: the controller may set the site while this worker runs.
    if (!host_in_site(host, state.site_host(), state.base_domain(), allow_subdomains)) continue;

    const std::string title = one_line_title(text);
    const std::string record = make_link_record(link_level, link, title);
    if (result_store().add_if_new(link, link_level, record) == AddOutcome::Added) {
      state.found_count.fetch_add(1);
      // A hidden pane drops the line anyway; the conversion is skipped then.
      if (!window_values().hide_results()) {
        show_result("%s", to_display_utf8(record, charset).c_str());
      }
    }

    if (link_level >= depth) continue;  // the last level is recorded, not crawled

    const AddOutcome visit = visited_set().add_if_new(link, link_level, link);
    // A page met again nearer the start is crawled again from there, so the
    // link depth counts the shortest path whatever the thread timing.
    if (visit != AddOutcome::Added && visit != AddOutcome::Shallower) continue;

    if (state.active_workers.load() >= thread_count) {
      page_worker(make_inline_task(link_level, link, title));
    } else {
      start_counted_worker(record);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kHandOnPauseMs));
  }
}

}  // namespace cartolane
