#include "crawl/page_worker.hpp"

#include <array>
#include <limits>
#include <chrono>
#include <ctime>
#include <new>
#include <system_error>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "page/link_extract.hpp"
#include "page/link_record.hpp"
#include "page/content_hash.hpp"
#include "page/page_facts.hpp"
#include "page/uri.hpp"
#include "net/poll.hpp"
#include "page/url.hpp"
#include "store/link_store.hpp"
#include "store/page_dates.hpp"
#include "support/charset.hpp"
#include "support/language.hpp"
#include "support/text.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

constexpr int kStatusOkFirst = 200;
constexpr int kStatusOkLast = 299;
constexpr int kStatusRedirectFirst = 300;
constexpr int kStatusRedirectLast = 399;
constexpr std::size_t kReasonMax = 255;  // a fetch's reason as the log shows it

bool keep_going() {
  const CrawlState& state = crawl_state();
  return state.alive.load() != 0 && state.running.load() != 0;
}

bool is_line_space(char c) { return c == '\r' || c == '\n' || c == '\t'; }

// An empty href or one that only names a fragment points at no new page.
bool href_names_no_page(std::string_view href) { return href.empty() || href.front() == '#'; }

bool is_redirect(int status) { return status >= kStatusRedirectFirst && status <= kStatusRedirectLast; }
bool is_ok(int status) { return status >= kStatusOkFirst && status <= kStatusOkLast; }

std::size_t index_of(LeftOut cause) { return static_cast<std::size_t>(cause); }

const char* cause_text(LeftOut cause) { return left_out_cause_text(cause); }

int as_int(std::size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n); }

// Keeps active_workers at the number of pages being worked on.
class BusySlot {
 public:
  BusySlot() { crawl_state().active_workers.fetch_add(1); }
  ~BusySlot() { crawl_state().active_workers.fetch_sub(1); }
  BusySlot(const BusySlot&) = delete;
  BusySlot& operator=(const BusySlot&) = delete;
};

}  // namespace

const char* left_out_cause_text(LeftOut cause) {
  const std::array<const char*, static_cast<std::size_t>(LeftOut::Count)> names = {
      pick("HTTP错误", "HTTP error"), pick("无法连接或无应答", "no connection or no answer"),
      pick("重定向到网站以外", "redirect out of the site"), pick("重定向循环", "redirect loop"),
      pick("重定向次数过多", "too many redirects"), pick("重定向到已有地址", "redirect to an address already found"),
      pick("robots.txt 禁止", "disallowed by robots.txt"), "noindex", pick("另有规范地址", "another address is canonical"),
      pick("网址过长", "address too long")};
  return names[index_of(cause)];
}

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

// ---- the run ----

CrawlRun::CrawlRun(CrawlOptions options, Scope scope)
    : m_settings(std::move(options)),
      m_scope(std::move(scope)),
      // Without verification the last level's links are listed, not checked.
      // With it, the canonicals named on the last level are checked one
      // level beyond it.
      m_frontier(m_settings.verify ? m_settings.link_depth + 1 : m_settings.link_depth - 1),
      m_robots(m_settings.ignore_robots) {
  // An earlier crawl's stop must not end this one's waits.
  crawl_state().rearm_wakeup();
}

CrawlRun::~CrawlRun() {
  m_frontier.stop();
  join_workers();
}

int CrawlRun::start_workers() {
  int made = 0;
  for (int i = 0; i < m_settings.thread_count; ++i) {
    try {
      m_workers.emplace_back([this] {
        std::unique_ptr<PageSource> source = make_page_source(m_settings.transport);
        PageWorker worker(*this, *source);
        worker.run();
      });
      ++made;
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  return made;
}

void CrawlRun::join_workers() {
  for (std::thread& t : m_workers) {
    if (t.joinable()) t.join();
  }
  m_workers.clear();
}

bool CrawlRun::enter_start(std::string_view address) {
  std::size_t index = 0;
  {
    MutexLock hold(m_start_lock);
    index = m_starts.size();
    m_starts.push_back(StartResult{std::string(address), StartOutcome::Waiting, {}});
  }
  // This entry only: the same address given before keeps its own outcome.
  const auto refuse = [&](StartOutcome outcome, std::string_view why) {
    MutexLock hold(m_start_lock);
    m_starts[index].outcome = outcome;
    m_starts[index].reason = std::string(why);
  };
  const std::optional<UrlParts> parts = split_url(address);
  if (!parts) {
    const char* why = pick("不是可用的 http 或 https 地址", "not a usable http or https address");
    log_message("获取URL失败: %s (%s)\n", std::string(address).c_str(), why);
    refuse(StartOutcome::Failed, why);
    return false;
  }
  if (address.size() > kUrlMax) {
    refuse(StartOutcome::Refused, cause_text(LeftOut::TooLong));
    too_long(address);
    return false;
  }
  // A start address is crawled whatever the patterns say: the user named it.
  if (!enter(0, address, "")) {
    refuse(StartOutcome::Refused, pick("已经给出过", "given before"));
    return false;
  }
  if (!m_settings.verify) list(0, address, "");
  return true;
}

void CrawlRun::restore_from_state() {
  if (m_state == nullptr) return;
  const int level = m_state->level();
  m_frontier.resume_at(level);
  std::vector<SiteState::MetRow> listed;
  m_state->for_each_met([&](const SiteState::MetRow& row) {
    visited_set().add_if_new({row.level, row.address, {}});
    for (const std::string& hop : row.redirects) visited_set().add_if_new({row.level, hop, {}});
    if (row.listed) listed.push_back(row);
  });
  for (const SiteState::MetRow& row : listed) {
    list(row.level, row.final_address.empty() ? row.address : row.final_address, row.title);
  }
  // The level in progress goes on with what it has left; what it found so
  // far waits in the next one.
  for (int at : {level, level + 1}) {
    for (const WaitingEntry& entry : m_state->waiting(at, 0, std::numeric_limits<std::size_t>::max())) {
      m_frontier.push(at, entry.address, entry.title);
    }
  }
}

bool CrawlRun::enter(int level, std::string_view address, std::string_view title) {
  if (visited_set().add_if_new({level, address, {}}) != AddOutcome::Added) return false;
  return m_frontier.push(level, address, title);
}

bool CrawlRun::list(int level, std::string_view address, std::string_view title) {
  CrawlState& state = crawl_state();
  const std::string line_title = one_line_title(title.empty() ? kDefaultAnchorText : title);
  bool limit_now = false;
  {
    MutexLock hold(m_list_lock);
    if (m_limit_reached.load()) return false;
    if (result_store().add_if_new({level, address, line_title}) != AddOutcome::Added) return false;
    const long listed = m_listed.fetch_add(1) + 1;
    state.found_count.fetch_add(1);
    state.pages_listed.fetch_add(1);
    if (m_settings.max_pages > 0 && listed >= m_settings.max_pages) {
      m_limit_reached.store(true);
      limit_now = true;
    }
  }
  // The first start page that answers names the site as it answers: a
  // site that sends http to https is published under https.
  if (level == 0 && !m_origin_named.exchange(true)) {
    if (const std::optional<UrlParts> parts = split_url(address)) state.set_site_origin(origin_text(*parts));
  }
  // Records are UTF-8 from the moment they are made: shown as they are.
  if (!m_settings.hide_results) show_result("%s", make_link_record(level, address, line_title).c_str());
  if (limit_now) {
    m_frontier.stop();
    log_message("已列出 %ld 个页面，达到页面上限，不再发现新页面。", m_settings.max_pages);
  }
  return true;
}

void CrawlRun::leave_out(LeftOut cause, std::string_view address, std::string_view reason) {
  m_left_out[index_of(cause)].fetch_add(1);
  crawl_state().pages_left_out.fetch_add(1);
  const std::string why(cut(reason, kReasonMax));
  // Pages the site itself keeps out were not lost: the line says so.
  const bool site_says = cause == LeftOut::Robots || cause == LeftOut::NoIndex || cause == LeftOut::Canonical;
  if (cause == LeftOut::TooLong) {
    log_too_long(address);
  } else if (site_says) {
    log_message("未列出: %s (%s)\n", std::string(address).c_str(), why.c_str());
  } else {
    log_message("获取URL失败: %s (%s)\n", std::string(address).c_str(), why.c_str());
  }
  note_start(address,
             cause == LeftOut::TooLong ? StartOutcome::Refused
             : site_says               ? StartOutcome::LeftOut
                                       : StartOutcome::Failed,
             cause == LeftOut::TooLong ? std::string_view(cause_text(cause)) : std::string_view(why));
  // A canonical that is itself another page's copy passes the wait on; one
  // that cannot be listed at all hands its pages back.
  if (cause != LeftOut::Canonical && cause != LeftOut::RedirectKnown) release_waiting(address);
}

void CrawlRun::await_canonical(std::string_view canonical, int level, std::string_view page,
                               std::string_view title) {
  {
    MutexLock hold(m_canonical_lock);
    if (!m_failed.contains(canonical)) {
      auto it = m_waiting.find(canonical);
      if (it == m_waiting.end()) it = m_waiting.emplace(std::string(canonical), std::vector<WaitingPage>{}).first;
      it->second.push_back(WaitingPage{level, std::string(page), std::string(title)});
      return;
    }
  }
  // The canonical failed before this page named it.
  list_as_itself(WaitingPage{level, std::string(page), std::string(title)});
}

void CrawlRun::release_waiting(std::string_view canonical) {
  std::vector<WaitingPage> pages;
  {
    MutexLock hold(m_canonical_lock);
    m_failed.emplace(canonical);
    const auto it = m_waiting.find(canonical);
    if (it == m_waiting.end()) return;
    pages.swap(it->second);
    m_waiting.erase(it);
  }
  for (const WaitingPage& page : pages) list_as_itself(page);
}

void CrawlRun::list_as_itself(const WaitingPage& page) {
  // Past the page limit the page stays counted as left out.
  if (!list(page.level, page.address, page.title)) return;
  m_left_out[index_of(LeftOut::Canonical)].fetch_sub(1);
  crawl_state().pages_left_out.fetch_sub(1);
  log_message("规范地址无法列出，按原地址列出: %s\n", page.address.c_str());
}

void CrawlRun::settle_canonicals() {
  std::map<std::string, std::vector<WaitingPage>, std::less<>> waiting;
  std::map<std::string, std::string, std::less<>> redirects;
  {
    MutexLock hold(m_canonical_lock);
    waiting.swap(m_waiting);
    redirects.swap(m_redirects);
  }
  // Where an address leads: the canonical a page waits for, or the target
  // of its redirect.
  std::map<std::string_view, std::string_view> waits_for(redirects.begin(), redirects.end());
  for (const auto& [canonical, pages] : waiting) {
    for (const WaitingPage& page : pages) waits_for.emplace(page.address, canonical);
  }
  // Whether following canonicals and redirects from address reaches a
  // listed page; a loop reaches none.
  const auto reaches_listed = [&](std::string_view address) {
    std::set<std::string_view> seen;
    while (seen.insert(address).second) {
      if (result_store().contains(address)) return true;
      const auto next = waits_for.find(address);
      if (next == waits_for.end()) return false;
      address = next->second;
    }
    return false;
  };
  // In a loop the first page listed here ends the wait of the others.
  for (const auto& [canonical, pages] : waiting) {
    if (reaches_listed(canonical)) continue;
    for (const WaitingPage& page : pages) list_as_itself(page);
  }
}

void CrawlRun::note_redirect(std::string_view from, std::string_view to) {
  MutexLock hold(m_canonical_lock);
  m_redirects.insert_or_assign(std::string(from), std::string(to));
}

void CrawlRun::note_start(std::string_view address, StartOutcome outcome, std::string_view reason) {
  MutexLock hold(m_start_lock);
  for (StartResult& start : m_starts) {
    if (start.address != address) continue;
    // A page read stays read unless the site then keeps it out.
    const bool open = start.outcome == StartOutcome::Waiting ||
                      (start.outcome == StartOutcome::Fetched && outcome == StartOutcome::LeftOut);
    if (open) {
      start.outcome = outcome;
      start.reason = std::string(reason);
    }
  }
}

int CrawlRun::canonical_hops(std::string_view address) const {
  MutexLock hold(m_canonical_lock);
  const auto it = m_chains.find(address);
  return it == m_chains.end() ? 0 : it->second.hops;
}

void CrawlRun::note_canonical_target(std::string_view canonical, std::string_view page_entered, int page_level,
                                     std::string_view page_address, std::string_view page_title) {
  MutexLock hold(m_canonical_lock);
  if (m_chains.contains(canonical)) return;  // the first chain to reach it keeps it
  const auto it = m_chains.find(page_entered);
  ChainLink link = it == m_chains.end()
                       ? ChainLink{0, WaitingPage{page_level, std::string(page_address), std::string(page_title)}}
                       : it->second;
  ++link.hops;
  m_chains.emplace(std::string(canonical), std::move(link));
}

void CrawlRun::cut_canonical_chain(std::string_view page_entered, int page_level, std::string_view page_address,
                                   std::string_view page_title) {
  WaitingPage first{page_level, std::string(page_address), std::string(page_title)};
  {
    MutexLock hold(m_canonical_lock);
    const auto it = m_chains.find(page_entered);
    if (it != m_chains.end()) first = it->second.first;
    // The chain's last page leads to its first: each wait along it ends
    // at a listed page, so none of them is listed as itself.
    if (first.address != page_address) m_redirects.insert_or_assign(std::string(page_address), first.address);
  }
  log_message("规范地址链过长，未再跟踪，按第一个页面列出: %s\n", first.address.c_str());
  if (!list(first.level, first.address, first.title)) return;
  m_left_out[index_of(LeftOut::Canonical)].fetch_sub(1);
  crawl_state().pages_left_out.fetch_sub(1);
}

bool CrawlRun::take_request() {
  if (m_settings.max_pages <= 0) return true;
  const long most = m_settings.max_pages * kRequestsPerLimitPage;
  if (m_requests.fetch_add(1) < most) return true;
  if (!m_request_limit_reached.exchange(true)) {
    m_frontier.stop();
    log_message("已发出 %ld 个请求，达到页面上限的 %ld 倍，不再发出新请求。", most, kRequestsPerLimitPage);
  }
  return false;
}

void CrawlRun::page_cut(std::string_view address) {
  m_pages_cut.fetch_add(1);
  log_message("页面超过 %zu 字节，只读取了前 %zu 字节: %s\n", kPageBodyMax, kPageBodyMax, std::string(address).c_str());
}

void CrawlRun::hrefs_dropped(std::string_view address, long count) {
  m_hrefs_dropped.fetch_add(count);
  log_message("%s 中有 %ld 个链接地址过长，无法完整读取，已跳过。\n", std::string(address).c_str(), count);
}

void CrawlRun::too_long(std::string_view address) {
  // Said once however many pages link to it.
  if (visited_set().add_if_new({-1, address, {}}) != AddOutcome::Added) return;
  leave_out(LeftOut::TooLong, address, "");
}

void CrawlRun::skip(std::string_view address) {
  // The VisitedSet remembers skipped addresses too, so each counts once.
  if (visited_set().add_if_new({-1, address, {}}) != AddOutcome::Added) return;
  m_skipped.fetch_add(1);
  const std::string_view by = m_scope.skipped_by(address);
  MutexLock hold(m_skip_lock);
  ++m_skipped_by[std::string(by)];
}

CrawlSummary CrawlRun::summary() const {
  CrawlSummary s;
  s.listed = m_listed.load();
  s.skipped = m_skipped.load();
  {
    MutexLock hold(m_skip_lock);
    s.skipped_by.assign(m_skipped_by.begin(), m_skipped_by.end());
  }
  for (std::size_t i = 0; i < s.left_out.size(); ++i) s.left_out[i] = m_left_out[i].load();
  s.page_limit_reached = m_limit_reached.load();
  MutexLock hold(m_start_lock);
  s.starts = m_starts;
  s.request_limit_reached = m_request_limit_reached.load();
  s.pages_cut = m_pages_cut.load();
  s.hrefs_dropped = m_hrefs_dropped.load();
  return s;
}

std::vector<std::string> CrawlRun::summary_lines() const {
  const CrawlSummary s = summary();
  long left = 0;
  std::string causes;
  for (std::size_t i = 0; i < s.left_out.size(); ++i) {
    if (s.left_out[i] == 0) continue;
    left += s.left_out[i];
    if (!causes.empty()) causes += pick("，", ", ");
    causes += std::string(cause_text(static_cast<LeftOut>(i))) + " " + std::to_string(s.left_out[i]);
  }
  std::vector<std::string> lines;
  const bool zh = current_language() == Language::Chinese;
  std::string first = zh ? "已列出 " + std::to_string(s.listed) + " 个页面，未列出 " + std::to_string(left) + " 个"
                         : std::to_string(s.listed) + " pages listed, " + std::to_string(left) + " left out";
  if (!causes.empty()) first += zh ? "（" + causes + "）" : " (" + causes + ")";
  first += zh ? "。" : ".";
  lines.push_back(first);
  if (s.skipped > 0) {
    std::string each;
    for (const auto& [pattern, count] : s.skipped_by) {
      if (!each.empty()) each += pick("，", ", ");
      each += pattern.empty() ? std::string(pick("不在任何包含规则内", "outside every include")) : pattern;
      each += (zh ? " " : ": ") + std::to_string(count);
    }
    lines.push_back(zh ? "按包含/排除规则跳过 " + std::to_string(s.skipped) + " 个地址（" + each + "）。"
                       : std::to_string(s.skipped) + " addresses skipped by the include/exclude patterns (" + each + ").");
  }
  if (s.page_limit_reached) {
    lines.push_back(zh ? "已达到页面上限 " + std::to_string(m_settings.max_pages) + "，抓取提前结束。"
                       : "The page limit of " + std::to_string(m_settings.max_pages) + " was reached; the crawl ended early.");
  }
  if (s.request_limit_reached) {
    const std::string most = std::to_string(m_settings.max_pages * kRequestsPerLimitPage);
    lines.push_back(zh ? "已发出 " + most + " 个请求（页面上限的 " + std::to_string(kRequestsPerLimitPage) + " 倍），抓取提前结束。"
                       : "The request limit of " + most + " (" + std::to_string(kRequestsPerLimitPage) +
                             " times the page limit) was reached; the crawl ended early.");
  }
  if (s.pages_cut > 0) {
    lines.push_back(zh ? std::to_string(s.pages_cut) + " 个页面超过 " + std::to_string(kPageBodyMax) + " 字节，只读取了前面部分。"
                       : std::to_string(s.pages_cut) + " pages were longer than " + std::to_string(kPageBodyMax) +
                             " bytes; only their beginning was read.");
  }
  if (s.hrefs_dropped > 0) {
    lines.push_back(zh ? std::to_string(s.hrefs_dropped) + " 个链接地址过长，无法完整读取，已跳过。"
                       : std::to_string(s.hrefs_dropped) + " link addresses were too long to be read whole and were passed over.");
  }
  return lines;
}

RedirectVerdict judge_redirect(int redirects, std::string_view target, const Scope& scope,
                               const std::vector<std::string>& chain) {
  if (redirects >= MAX_REDIRECTS) return RedirectVerdict::TooMany;
  const std::optional<UrlParts> parts = split_url(target);
  const Admission verdict = parts ? scope.admit(target, *parts) : Admission::OutOfSite;
  if (verdict == Admission::OutOfSite) return RedirectVerdict::OutOfSite;
  if (target.size() > kUrlMax) return RedirectVerdict::TooLong;
  if (verdict == Admission::Skipped) return RedirectVerdict::Skipped;
  for (const std::string& seen : chain) {
    if (seen == target) return RedirectVerdict::Loop;
  }
  return RedirectVerdict::Follow;
}

// ---- the worker ----

PageWorker::PageWorker(CrawlRun& run, PageSource& source) : m_run(run), m_source(source) {}

void PageWorker::run() {
  FrontierEntry entry;
  while (m_run.frontier().take(entry, keep_going)) {
    {
      const BusySlot busy;
      process(entry);
    }
    m_run.frontier().finish();
  }
}

bool PageWorker::robots_allow(std::string_view url) {
  return m_run.robots().allowed(url, robots_fetch_from(m_source));
}

Admission PageWorker::admit(std::string_view url, const UrlParts& parts) const {
  return m_run.scope().admit(url, parts);
}

FetchStatus PageWorker::request(std::string_view url, Method method) {
  // A page whose request never went is not recorded: a resumed crawl asks for it.
  const auto stopped = [this] {
    m_record = false;
    return FetchStatus(FetchError::Closing, "the crawl was stopped");
  };
  if (!m_run.take_request()) return stopped();
  if (m_requested) {
    const int gap = m_run.settings().fetch_gap_ms;
    if (gap > 0 && !sleep_until(after_ms(gap), crawl_state().wakeup_fd())) return stopped();
  }
  m_requested = true;
  // robots.txt's Crawl-delay: the least pause between two fetches of an origin.
  if (!m_run.robots().wait_turn(url)) return stopped();
  // A stop during the pauses: no request starts after it.
  if (!keep_going()) return stopped();
  const std::string address(url);
  if (method != Method::Get) {
    log_message("正在检查 %s ...\n", address.c_str());
  } else {
    log_message("正在获取 %s ...\n", address.c_str());
  }
  const auto asked = std::chrono::steady_clock::now();
  FetchStatus got = m_source.exchange(url, method, url, kPageBodyMax, m_answer);
  CrawlState& state = crawl_state();
  if (got.ok()) {
    state.pages_fetched.fetch_add(1);
    m_facts.answer = m_answer.status;
    m_facts.final_address = address;
    m_facts.etag = m_answer.etag;
    m_facts.last_modified = m_answer.last_modified;
    m_facts.size = static_cast<long long>(m_answer.body.size());
    m_facts.answer_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
  } else if (got.code() != FetchError::Closing) {
    state.pages_failed.fetch_add(1);
  } else {
    m_record = false;
  }
  return got;
}

void PageWorker::leave_out(LeftOut cause, std::string_view address, std::string_view reason) {
  m_run.leave_out(cause, address, reason);
  if (m_facts.cause.empty()) m_facts.cause = cause_text(cause);
  // A page the site says is gone (404, 410) was removed; other errors and
  // silence make a page that still exists fail.
  const bool gone = m_facts.answer == 404 || m_facts.answer == 410;
  if ((cause == LeftOut::HttpError && !gone) || cause == LeftOut::NoAnswer) m_facts.failing = true;
}

void PageWorker::process(const FrontierEntry& entry) {
  m_facts = FetchFacts{};
  m_links.clear();
  m_record = m_run.state() != nullptr;
  process_page(entry);
  SiteState* state = m_run.state();
  // A page cut short by a stop is not recorded: a resumed crawl asks again.
  if (state == nullptr || !m_record || !keep_going()) return;
  m_facts.links = std::move(m_links);
  state->record_fetch(entry.address, entry.level, m_facts, static_cast<long long>(std::time(nullptr)));
}

void PageWorker::process_page(const FrontierEntry& entry) {
  const CrawlOptions& settings = m_run.settings();
  // Without verification a page of the last level is never taken; with it,
  // such a page is checked: its links are not followed, but a page's head
  // is read, since it may ask not to be indexed or name its canonical.
  const Method method = entry.level >= settings.link_depth ? Method::GetIfHtml : Method::Get;
  std::string url = entry.address;
  std::vector<std::string> chain{url};
  int redirects = 0;
  // What the address in hand answered, for the window's table.
  const auto answered = [&](std::string_view text) { show_answer(entry.level, url, text); };
  if (!robots_allow(url)) {
    if (!keep_going()) return;  // stopped while robots.txt was read
    // An origin whose robots.txt got no answer is out of reach, not closed by the site.
    const std::string failure = m_run.robots().origin_failure(url);
    if (failure.empty()) {
      answered("robots.txt");
      leave_out(LeftOut::Robots, entry.address, "robots.txt");
    } else {
      crawl_state().pages_failed.fetch_add(1);
      answered(failure);
      leave_out(LeftOut::NoAnswer, entry.address, failure);
    }
    return;
  }

  for (;;) {
    if (!keep_going()) return;
    const FetchStatus got = request(url, method);
    if (!got.ok()) {
      if (got.code() == FetchError::Closing) return;
      const std::string why = got.message().empty() ? std::string(pick("无应答", "no answer")) : got.message();
      answered(why);
      leave_out(LeftOut::NoAnswer, entry.address, why);
      return;
    }
    const int status = m_answer.status;
    if (is_redirect(status) && !m_answer.location.empty()) {
      const std::string target = m_answer.location;
      log_message("重定向: %s -> %s\n", url.c_str(), target.c_str());
      const std::string hop = std::to_string(status) + " → " + target;
      // The hop's answer, with why the chain ends here when it does.
      const auto left_out = [&](LeftOut cause, const std::string& why) {
        answered(hop + " (" + why + ")");
        leave_out(cause, entry.address, why);
      };
      switch (judge_redirect(redirects++, target, m_run.scope(), chain)) {
        case RedirectVerdict::Follow:
          break;
        case RedirectVerdict::TooMany:
          left_out(LeftOut::TooManyRedirects, cause_text(LeftOut::TooManyRedirects));
          return;
        case RedirectVerdict::OutOfSite:
          left_out(LeftOut::RedirectOut, std::string(pick("重定向到网站以外: ", "redirect out of the site: ")) + target);
          return;
        case RedirectVerdict::TooLong:
          answered(hop + " (" + cause_text(LeftOut::TooLong) + ")");
          m_run.too_long(target);
          return;
        case RedirectVerdict::Skipped:
          answered(hop);
          m_run.skip(target);
          return;
        case RedirectVerdict::Loop:
          left_out(LeftOut::RedirectLoop, cause_text(LeftOut::RedirectLoop));
          return;
      }
      if (!robots_allow(target)) {
        if (!keep_going()) return;
        // A target whose origin cannot be reached (no TLS on its port, say)
        // is left out for that, not blamed on a robots.txt never read.
        const std::string failure = m_run.robots().origin_failure(target);
        if (failure.empty()) {
          left_out(LeftOut::Robots, "robots.txt: " + target);
        } else {
          crawl_state().pages_failed.fetch_add(1);
          left_out(LeftOut::NoAnswer, target + ": " + failure);
        }
        return;
      }
      // The target is fetched here, at this level, unless the crawl has it.
      m_run.note_redirect(url, target);
      if (visited_set().add_if_new({entry.level, target, {}}) != AddOutcome::Added) {
        left_out(LeftOut::RedirectKnown,
                 std::string(pick("重定向到已有地址: ", "redirect to an address already found: ")) + target);
        return;
      }
      answered(hop);
      chain.push_back(target);
      m_facts.redirects.push_back(target);
      url = target;
      continue;
    }
    if (is_redirect(status) && !m_answer.bad_location.empty()) {
      const std::string why =
          std::string(pick("重定向到无法使用的地址: ", "redirect to an address that cannot be used: ")) +
          m_answer.bad_location;
      answered(std::to_string(status) + " (" + why + ")");
      m_run.leave_out(LeftOut::HttpError, entry.address, why);
      return;
    }
    if (!is_ok(status)) {
      answered("HTTP " + std::to_string(status));
      leave_out(LeftOut::HttpError, entry.address, "HTTP " + std::to_string(status));
      return;
    }
    read_page(entry, url, m_answer);
    return;
  }
}

void PageWorker::read_page(const FrontierEntry& entry, const std::string& final_url, const Response& answer) {
  const CrawlOptions& settings = m_run.settings();
  if (entry.level == 0) m_run.note_start(entry.address, StartOutcome::Fetched, {});
  if (entry.level < settings.link_depth) log_message("成功: %d字节\n", as_int(answer.body.size()));
  const bool html = is_html_type(answer.content_type);
  if (html && answer.body_cut) m_run.page_cut(final_url);
  const PageFacts facts = read_page_facts(html ? std::string_view(answer.body) : std::string_view{},
                                          answer.content_type, answer.x_robots_tag, answer.link, settings.charset);
  const bool deeper = entry.level < settings.link_depth;
  bool listed_here = true;
  const std::string status = std::to_string(answer.status);
  if (facts.robots.noindex) {
    show_answer(entry.level, final_url, status + " noindex");
    leave_out(LeftOut::NoIndex, final_url, "noindex");
    listed_here = false;
  } else if (!facts.canonical.empty()) {
    // Another in-site address named as this page's own is listed in its
    // place once it answers; one outside the site leaves this page listed.
    std::string canonical;
    const auto href = normalise_href(facts.canonical, facts.charset);
    if (href && resolve_link(final_url, *href, canonical, kUncut) > 0 && canonical != final_url) {
      const std::optional<UrlParts> parts = split_url(canonical);
      const bool in_site = parts && admit(canonical, *parts) == Admission::Admit;
      if (in_site && canonical.size() > kUrlMax) {
        m_run.too_long(canonical);  // no sitemap can hold it: this page stays
      } else if (in_site) {
        show_answer(entry.level, final_url, status + " canonical → " + canonical);
        leave_out(LeftOut::Canonical, final_url, "canonical: " + canonical);
        listed_here = false;
        const std::string& own_title = settings.titles == TitleSource::Page && !facts.title.empty() ? facts.title : entry.title;
        // A canonical is an address like a link: entered a level deeper,
        // so one named beyond the last level is checked and no further
        // canonical followed; nor is one past the hop limit.
        if (entry.level > settings.link_depth || m_run.canonical_hops(entry.address) >= kCanonicalHopsMax) {
          m_run.cut_canonical_chain(entry.address, entry.level, final_url, own_title);
        } else {
          const bool entered = m_run.enter(entry.level + 1, canonical, entry.title);
          if (entered) m_links.push_back({canonical, entry.title});
          if (entered) m_run.note_canonical_target(canonical, entry.address, entry.level, final_url, own_title);
          const bool already_listed = !entered && result_store().contains(canonical);
          if (settings.verify && !already_listed) m_run.await_canonical(canonical, entry.level, final_url, own_title);
        }
      }
    }
  }
  const std::string& title =
      settings.titles == TitleSource::Page && !facts.title.empty() ? facts.title : entry.title;
  if (html) m_facts.content_hash = content_hash(answer.body);
  m_facts.title = title;
  if (listed_here && settings.verify && m_run.list(entry.level, final_url, title)) {
    m_facts.listed = true;
    show_answer(entry.level, final_url, status);
    if (!answer.last_modified.empty()) note_last_modified(final_url, answer.last_modified);
  }
  if (!deeper || !html) return;
  if (facts.robots.nofollow) {
    log_message("不跟踪链接: %s (nofollow)\n", final_url.c_str());
    return;
  }
  std::string base = final_url;
  if (!facts.base_href.empty()) {
    std::string resolved;
    const auto href = normalise_href(facts.base_href, facts.charset);
    if (href && resolve_link(final_url, *href, resolved, kUncut) > 0) base = resolved;
  }
  scan_links(entry.level, base, facts.charset, answer.body);
}

void PageWorker::scan_links(int level, const std::string& page_url, std::string_view charset,
                            const std::string& body) {
  const CrawlOptions& settings = m_run.settings();
  const int link_level = level + 1;
  std::string text;
  std::string href;
  std::string link;
  std::size_t pos = 0;
  LinkScanner links(body);
  long dropped = 0;
  // Hrefs are read whole, so that a long one is left out, never cut to another address.
  while ((pos = links.next(pos, text, href, kAnchorTextSize, kHrefWhole)) != kNoMoreLinks && keep_going()) {
    if (links.href_too_long()) ++dropped;
    if (href_names_no_page(href)) continue;
    // As browsers request it: read in the page's charset, made ASCII.
    const std::optional<std::string> uri = normalise_href(href, charset);
    if (!uri) continue;
    link.clear();
    if (resolve_link(page_url, *uri, link, kUncut) <= 0) continue;
    const std::optional<UrlParts> parts = split_url(link);
    if (!parts) continue;
    const Admission verdict = admit(link, *parts);
    if (verdict == Admission::OutOfSite) continue;
    if (link.size() > kUrlMax) {
      m_run.too_long(link);
      continue;
    }
    if (verdict == Admission::Skipped) {
      m_run.skip(link);
      continue;
    }
    // Most links of a page are known already: nothing more to do for them.
    if (settings.verify && visited_set().contains(link)) continue;
    // A record's title is UTF-8: the link text read in the page's charset.
    text = make_title(text, charset);
    if (text.empty()) text = kDefaultAnchorText;
    if (!settings.verify) {
      if (!robots_allow(link)) continue;  // neither fetched nor listed
      m_run.list(link_level, link, text);
      if (link_level >= settings.link_depth) continue;  // recorded, not crawled
    }
    if (m_run.enter(link_level, link, one_line_title(text))) m_links.push_back({link, one_line_title(text)});
  }
  if (dropped > 0) m_run.hrefs_dropped(page_url, dropped);
}

}  // namespace cartolane
