// The crawl of one site: a frontier of addresses taken level by level by at
// most thread_count worker threads, each with its own connection. A worker
// fetches a page (following redirects it judges itself), lists it when it
// answered 2xx, and puts the in-site links it has not met into the next
// level. A page of the last level is checked: listed when live and its
// head allows, its links not followed.
#pragma once

#include <set>
#include <map>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crawl/crawl_options.hpp"
#include "crawl/frontier.hpp"
#include "crawl/page_source.hpp"
#include "crawl/robots_cache.hpp"
#include "crawl/scope.hpp"
#include "net/fetch.hpp"
#include "net/http.hpp"
#include "store/site_state.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

inline constexpr std::string_view kDefaultAnchorText = "链接";
// The body read of a page: the 1 MB page cut.
inline constexpr std::size_t kPageBodyMax = static_cast<std::size_t>(kPageBufferLen);
// A canonical that names a canonical in turn is followed this many hops
// from the page that named the first one; a site whose every page names
// another (a session parameter in the canonical, say) ends there.
inline constexpr int kCanonicalHopsMax = 5;
// With a page limit, a crawl also ends after this many requests per page
// of the limit: pages left out never count toward the limit, so without it
// a site of endless left-out pages would never end.
inline constexpr long kRequestsPerLimitPage = 10;

// Why a found address is not in the sitemap.
enum class LeftOut {
  HttpError,         // the final answer was 4xx or 5xx (or another non-2xx)
  NoAnswer,          // no connection, no usable reply
  RedirectOut,       // a redirect to another host or port
  RedirectLoop,      // a redirect back to an address of the same chain
  TooManyRedirects,  // more than MAX_REDIRECTS
  RedirectKnown,     // a redirect to an address the crawl already has
  Robots,            // robots.txt keeps crawlers from it
  NoIndex,           // the page asks search engines not to list it
  Canonical,         // the page names another address of the site as its own
  TooLong,           // longer than a sitemap may list (kUrlMax)
  Count,
};

// A cause's name in the current language, as the summary counts it.
const char* left_out_cause_text(LeftOut cause);

// What became of one start address.
enum class StartOutcome {
  Waiting,  // never taken: the crawl was stopped or ended first
  Fetched,  // answered, and its page was read
  LeftOut,  // the site keeps it out (robots.txt, noindex, canonical)
  Failed,   // no usable answer, an error status, a broken redirect, not a usable address
  Refused,  // not crawled: outside the patterns, too long, or given twice
};
struct StartResult {
  std::string address;
  StartOutcome outcome = StartOutcome::Waiting;
  std::string reason;  // why, for every outcome but Waiting and Fetched
};

// What a crawl ended with: every start address's outcome and the counts by
// cause. Front ends read this, never the log.
struct CrawlSummary {
  long listed = 0;
  long skipped = 0;  // addresses judged out by the patterns
  // skipped by pattern, as the user wrote it; "" for outside every include
  std::vector<std::pair<std::string, long>> skipped_by;
  std::array<long, static_cast<std::size_t>(LeftOut::Count)> left_out{};
  bool page_limit_reached = false;
  std::vector<StartResult> starts;  // in the order they were entered
  bool request_limit_reached = false;
  long pages_cut = 0;      // HTML pages read only up to the page cut
  long hrefs_dropped = 0;  // hrefs too long to be read whole
};

// What a redirect's target means for the chain of addresses that led to it
// (the robots.txt verdict and whether the crawl has the target already are
// asked afterwards, by the worker).
enum class RedirectVerdict {
  Follow,      // fetch the target next, in place of the address
  TooMany,     // this would be redirect number MAX_REDIRECTS + 1
  OutOfSite,   // another host or port, or no usable address
  TooLong,     // in the site, but longer than a sitemap may list
  Skipped,     // excluded by the patterns
  Loop,        // an address of the chain again
};
// redirects: how many redirects the chain has followed before this one;
// chain: the addresses fetched so far, the first one first.
RedirectVerdict judge_redirect(int redirects, std::string_view target, const Scope& scope,
                               const std::vector<std::string>& chain);

class CrawlRun {
 public:
  CrawlRun(CrawlOptions options, Scope scope);
  ~CrawlRun();  // stops the frontier and joins the workers
  CrawlRun(const CrawlRun&) = delete;
  CrawlRun& operator=(const CrawlRun&) = delete;

  const CrawlOptions& settings() const { return m_settings; }
  const Scope& scope() const { return m_scope; }
  // The site's lasting state, when the crawl keeps one: set by the
  // controller before the workers start.
  void attach_state(SiteState* state) { m_state = state; }
  SiteState* state() const { return m_state; }
  // A resumed crawl: the stores, the frontier and the counts as the state
  // left them. Before the workers start.
  void restore_from_state();
  Frontier& frontier() { return m_frontier; }
  RobotsCache& robots() { return m_robots; }

  // Starts the worker threads; the number made (0 when none could be).
  int start_workers();
  // Waits until every worker has returned.
  void join_workers();

  // A start address: judged, entered at level 0 once, and without
  // verification listed at once. false when it was refused or known.
  bool enter_start(std::string_view address);

  // Enters address at level (once per crawl); false when it was known.
  bool enter(int level, std::string_view address, std::string_view title);
  // Records a listed page (once per address); false when already listed or
  // the page limit has been reached.
  bool list(int level, std::string_view address, std::string_view title);
  void leave_out(LeftOut cause, std::string_view address, std::string_view reason);
  void skip(std::string_view address);
  // What became of a start address (nothing for another address): a
  // fetch is noted once; a leave-out may follow it.
  void note_start(std::string_view address, StartOutcome outcome, std::string_view reason);
  // An in-site address longer than kUrlMax: left out, said once.
  void too_long(std::string_view address);
  // A page that named canonical as its own waits for it: when canonical
  // cannot be listed (no answer, an error, outside the site) the page is
  // listed as itself after all.
  void await_canonical(std::string_view canonical, int level, std::string_view page, std::string_view title);
  // After the workers have ended: a page still waiting for a canonical
  // that was not listed (a loop of canonicals, a stopped crawl) is listed
  // as itself, unless the canonical waits in turn for one that was.
  void settle_canonicals();
  // A redirect the crawl followed or met: a page waiting for from as its
  // canonical is settled by to.
  void note_redirect(std::string_view from, std::string_view to);

  // How many canonical hops led to address from the page that named the
  // first canonical of its chain (0: address was not entered as a canonical).
  int canonical_hops(std::string_view address) const;
  // canonical was entered as the canonical of page (address as entered,
  // then as listed): one hop further along page's chain.
  void note_canonical_target(std::string_view canonical, std::string_view page_entered, int page_level,
                             std::string_view page_address, std::string_view page_title);
  // page (entered as page_entered, answered as page_address) names a
  // canonical that is not followed: the chain's first page (page itself
  // when it starts none) is listed after all and every page of the chain
  // ends its wait there.
  void cut_canonical_chain(std::string_view page_entered, int page_level, std::string_view page_address,
                           std::string_view page_title);

  // One more request; false once a crawl with a page limit has made
  // kRequestsPerLimitPage times as many (the frontier is then stopped).
  bool take_request();
  // An HTML page longer than the page cut was read only up to it.
  void page_cut(std::string_view address);
  // hrefs of address too long to be read whole were passed over.
  void hrefs_dropped(std::string_view address, long count);

  CrawlSummary summary() const;
  // The closing lines of the log: how many listed, left out by cause, skipped.
  std::vector<std::string> summary_lines() const;

 private:
  CrawlOptions m_settings;
  Scope m_scope;
  SiteState* m_state = nullptr;
  Frontier m_frontier;
  RobotsCache m_robots;
  std::vector<std::thread> m_workers;

  Mutex m_list_lock;  // one listing at a time, so the page limit is exact
  std::atomic<long> m_listed{0};
  std::atomic<long> m_skipped{0};
  mutable Mutex m_skip_lock;
  std::map<std::string, long, std::less<>> m_skipped_by GUARDED_BY(m_skip_lock);
  std::array<std::atomic<long>, static_cast<std::size_t>(LeftOut::Count)> m_left_out{};
  std::atomic<bool> m_limit_reached{false};
  std::atomic<bool> m_origin_named{false};  // a start page has named the site's origin
  mutable Mutex m_start_lock;
  std::vector<StartResult> m_starts GUARDED_BY(m_start_lock);
  std::atomic<long> m_requests{0};
  std::atomic<bool> m_request_limit_reached{false};
  std::atomic<long> m_pages_cut{0};
  std::atomic<long> m_hrefs_dropped{0};

  struct WaitingPage {
    int level;
    std::string address;
    std::string title;
  };
  // Lists the pages that waited for canonical (which will not be listed).
  void release_waiting(std::string_view canonical);
  void list_as_itself(const WaitingPage& page);
  mutable Mutex m_canonical_lock;
  std::map<std::string, std::vector<WaitingPage>, std::less<>> m_waiting GUARDED_BY(m_canonical_lock);
  std::set<std::string, std::less<>> m_failed GUARDED_BY(m_canonical_lock);  // left out, not by the site's wish
  std::map<std::string, std::string, std::less<>> m_redirects GUARDED_BY(m_canonical_lock);  // from -> to
  struct ChainLink {
    int hops;           // canonical hops from first
    WaitingPage first;  // the page that named the chain's first canonical
  };
  std::map<std::string, ChainLink, std::less<>> m_chains GUARDED_BY(m_canonical_lock);  // canonical -> its chain
};

// One worker thread's part: takes entries until the frontier is done.
class PageWorker {
 public:
  PageWorker(CrawlRun& run, PageSource& source);
  void run();
  // One entry, start to end, then its record in the site's state.
  void process(const FrontierEntry& entry);

 private:
  void process_page(const FrontierEntry& entry);
  // Every candidate address (link, redirect target) passes here before it
  // enters the frontier or is requested.
  Admission admit(std::string_view url, const UrlParts& parts) const;
  // Where a fetched page's answer is read: listing, then its links.
  void read_page(const FrontierEntry& entry, const std::string& final_url, const Response& answer);
  // Links resolve against base (the page, or its <base href>); hrefs are
  // read in the page's charset.
  void scan_links(int level, const std::string& base, std::string_view charset, const std::string& body);
  // robots.txt's verdict on url, its origin's file fetched through this worker's source.
  bool robots_allow(std::string_view url);
  // One request, with the pause between two requests of this worker;
  // Closing, and nothing sent, when the crawl stops before it starts.
  FetchStatus request(std::string_view url, Method method);

  // Leaves an address out, and notes why for the page's record.
  void leave_out(LeftOut cause, std::string_view address, std::string_view reason);

  CrawlRun& m_run;
  PageSource& m_source;
  Response m_answer;  // reused from page to page
  bool m_requested = false;
  // What the page in hand taught, for the site's state: filled while it is
  // processed, recorded when it is done (a stop leaves it unrecorded, so a
  // resumed crawl fetches it again).
  FetchFacts m_facts;
  std::vector<StoredLink> m_links;  // the addresses the page entered, in order
  bool m_record = false;
};

// Each run of CR, LF and tab becomes one space.
std::string one_line_title(std::string_view title);

}  // namespace cartolane
