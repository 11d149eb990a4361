// The process-wide crawl state and the record and task texts.
#include "core/crawl_state.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "support/no_destroy.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";
constexpr std::string_view kSeparator = "||";

// A "%s" value ends at its first NUL byte.
std::string_view as_c_text(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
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

std::string make_start_task(std::string_view address) {
  std::string task = "0||";
  task.append(as_c_text(address));
  if (task.size() > kTaskTextSize - 1) task.resize(kTaskTextSize - 1);
  return task;
}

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

}  // namespace cartolane
