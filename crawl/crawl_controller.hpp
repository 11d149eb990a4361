// The crawl controller: reset, feeding the start addresses into the
// frontier, the wait for the crawl to end, the generation run, the end.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/crawl_options.hpp"
#include "crawl/page_worker.hpp"
#include "output/generate.hpp"
#include "store/site_state.hpp"

namespace cartolane {

inline constexpr int kFeedPauseMs = 200;   // after each start address
inline constexpr int kWaitStepMs = 100;    // between two looks at the frontier while waiting

// How the last crawl ended, for the front ends.
struct CrawlEnd {
  bool completed = false;  // every level done (or the page limit reached)
  bool stopped = false;    // a stop ended it before that
  long listed = 0;         // what it found to list
  long previous_listed = 0;  // what the published sitemap of the last complete crawl lists
  bool resumed = false;    // it went on with an unfinished crawl
  bool compared = false;   // a completed crawl before it was compared with
  std::vector<Change> changes;
};
CrawlEnd last_crawl_end();

// What a crawl and its generation run ended with.
struct CrawlOutcome {
  bool started = false;  // false when the crawl could not begin (no threads)
  CrawlSummary crawl;
  CrawlEnd end;
  GenerationReport generation;  // empty when nothing was generated (a stopped crawl)
};

// The controller's body; returns after the generation run with running 0.
CrawlOutcome crawl_controller(CrawlOptions options);

// Starts crawl_controller on its own thread; false when no thread could
// be made. controller_active is 1 from here until the controller returns;
// done (when given) is called on that thread with the outcome before
// controller_active clears.
using CrawlDone = std::function<void(const CrawlOutcome&)>;
bool start_crawl_controller(CrawlOptions options, CrawlDone done = {});
// Waits for the last controller started to return (after it has joined its
// workers). Front ends call it before main returns, after a stop or close
// (CrawlState::request_stop, request_close) so that it ends soon.
void join_crawl_controller();

// The specified setting readers: atol of the text, outside 1 to 100 gives
// fallback. The crawl itself takes typed options; these remain for the
// texts of the window's fields.
int read_thread_count(const std::string& text);  // fallback 2
int read_link_depth(const std::string& text);    // fallback 1

// A start line made into its address: white space trimmed, "http://" put
// in front when the line has no scheme, a capital scheme written in lower case.
std::string complete_start_address(std::string_view line);

}  // namespace cartolane
