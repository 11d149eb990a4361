// The process-wide crawl state, the record and task texts, and the start
// and stop protocol.
#include "crawl/crawl_state.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "support/home.hpp"
#include "support/no_destroy.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";
constexpr std::string_view kSeparator = "||";
// close_protocol sleeps ten times for 50 ms, about half a second in all, calling pump after each
// pause.
constexpr int kClosePauses = 10;
constexpr auto kClosePause = std::chrono::milliseconds(50);

// A "%s" value ends at its first NUL byte.
std::string_view as_c_text(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// The formatted text is held to the 64-byte buffer before it is copied into the returned string.
std::string with_number(const char* format, int value) {
  char buffer[64];
  format_bounded(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

std::string CrawlState::site_host() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_site_host;
}

std::string CrawlState::base_domain() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_base_domain;
}

// Both values are cut at a NUL and to kHostSize - 1 before the lock is taken, so the lock covers
// only the two moves.
void CrawlState::set_site(std::string_view host, std::string_view base) {
  std::string h(cut(as_c_text(host), kHostSize - 1));
  std::string b(cut(as_c_text(base), kHostSize - 1));
  std::lock_guard<std::mutex> guard(m_lock);
  m_site_host = std::move(h);
  m_base_domain = std::move(b);
}

void CrawlState::clear_site_host() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_site_host.clear();
  m_base_domain.clear();
}

CrawlState& crawl_state() {
  // Never destroyed: detached workers may still read it while the process exits.
  static NoDestroy<CrawlState> state;
  return state.value;
}

std::string make_link_record(int depth, std::string_view url, std::string_view title) {
  std::string record = std::to_string(depth);
  record.reserve(kRecordSize);
  record.append(kSeparator);
  record.append(as_c_text(url));
  record.append(kSeparator);
  record.append(as_c_text(title));
  if (record.size() > kRecordSize - 1) record.resize(kRecordSize - 1);
  return record;
}

// A start task always has level 0 and no title part.
std::string make_start_task(std::string_view address) {
  std::string task = "0||";
  task.append(as_c_text(address));
  if (task.size() > kTaskTextSize - 1) task.resize(kTaskTextSize - 1);
  return task;
}

// Inline tasks carry level plus kInlineLevelOffset; read_task_text sees a level at or above the
// offset, marks the task inline and subtracts it again.
std::string make_inline_task(int level, std::string_view url, std::string_view title) {
  return make_link_record(level + kInlineLevelOffset, url, title);
}

std::optional<TaskText> read_task_text(std::string_view task) {
  const std::string_view copy = cut(as_c_text(task), kTaskCopySize - 1);
  // The address begins at the first scheme marker of either kind.
  const std::size_t start = std::min(copy.find(kHttpScheme), copy.find(kHttpsScheme));
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = copy.find(kSeparator, start + kHttpScheme.size());
  const std::string_view address =
      copy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);

  // The leading number is clamped to the int range before the cast so a very long number cannot
  // overflow it.
  long level = read_leading_number(copy);
  if (level > INT_MAX) level = INT_MAX;
  if (level < INT_MIN) level = INT_MIN;
  TaskText out;
  out.level = static_cast<int>(level);
  if (out.level >= kInlineLevelOffset) {
    out.is_inline = true;
    out.level -= kInlineLevelOffset;
  }
  out.address = std::string(cut(address, kAddressSize - 1));
  return out;
}

PressOutcome start_press(CrawlState& state, const std::vector<std::string>& start_lines,
                         const std::function<bool()>& launch) {
  PressOutcome out;
  if (start_lines.empty()) {
    out.refusal = std::string(kRefuseNoAddress);
    return out;
  }
  for (const std::string& line : start_lines) {
    if (contains_nocase(line, HOME_DOMAIN)) {
      out.refusal = std::string(kRefuseHomeDomain);
      return out;
    }
  }
  // A press while a crawl runs is a stop: running drops to 0 and the button stays disabled until
  // timer_tick sees the controller and its workers gone.
  if (state.running.load() == 1) {
    state.running.store(0);
    out.button = StartButton{std::string(kCaptionStart), false};
    return out;
  }
  // The previous controller is still in its generation run: a start now
  // would reset the stores under it. The button stays disabled until the
  // timer sees the controller gone.
  if (state.controller_active.load() != 0) {
    out.button = StartButton{std::string(kCaptionStart), false};
    return out;
  }
  // running is set before launch so the new controller's feeding check sees 1; a failed or missing
  // launch puts it back to 0 and re-enables the button.
  state.running.store(1);
  if (launch && launch()) {
    out.button = StartButton{std::string(kCaptionStop), true};
    out.started = true;
  } else {
    state.running.store(0);
    out.button = StartButton{std::string(kCaptionStart), true};
  }
  return out;
}

TickOutcome timer_tick(const CrawlState& state) {
  TickOutcome out;
  if (state.alive.load() == 0) {
    out.skipped = true;
    return out;
  }
  const int found = state.found_count.load();
  const int workers = state.active_workers.load();
  out.count_label = std::to_string(found);
  out.panel0 = with_number("已经获取的页面数：%d", found);
  out.panel1 = with_number("线程数：%d", workers);
  // The button is re-enabled only when running, active workers and controller_active are all zero.
  if (state.running.load() == 0 && workers == 0 && state.controller_active.load() == 0) {
    out.button = StartButton{std::string(kCaptionStart), true};
  }
  return out;
}

std::string make_press(bool store_present, const std::function<void()>& generate) {
  // Without a store nothing is generated and the refusal text is returned; an empty string means
  // no refusal.
  if (!store_present) return std::string(kRefuseNothingFound);
  if (generate) generate();
  return {};
}

void close_protocol(CrawlState& state, const std::function<void()>& pump) {
  // alive is cleared first so timer_tick skips its updates and the controller's feeding check
  // turns false; pump keeps being called while the threads wind down.
  state.alive.store(0);
  state.running.store(0);
  for (int i = 0; i < kClosePauses; ++i) {
    std::this_thread::sleep_for(kClosePause);
    if (pump) pump();
  }
}

}  // namespace cartolane
