// Everything a crawl is told, typed: made once by a front end from its
// settings (ui/crawl_options.hpp) and passed by value to the controller,
// the workers, each worker's fetcher and the generation run. Nothing below
// the front ends reads a setting any other way.
#pragma once

#include <string>
#include <vector>

#include "crawl/scope.hpp"
#include "net/fetch.hpp"
#include "output/output_options.hpp"

namespace cartolane {

// A worker's pause between two of its requests. With the transport's
// 100 ms per read it keeps one worker to a few requests a second.
inline constexpr int kFetchGapMs = 200;

// Where a listed page's title comes from: its own <title> (a page without
// one keeps the link text), or always the text of the link it was found by.
enum class TitleSource { Page, Link };

// How a crawl uses the site's lasting state (state/ in the program folder).
enum class StateUse {
  Keep,    // a new crawl, compared with the last completed one and kept
  Resume,  // the unfinished crawl of the same start addresses goes on
  Fresh,   // a new crawl that ignores what the state knows; kept when complete
  Off,     // no state at all
};

struct CrawlOptions {
  std::vector<std::string> start_lines;  // as the user gave them; completed by the controller
  int thread_count = 2;
  int link_depth = 2;
  bool allow_subdomains = false;
  bool verify = true;       // list only addresses that answered 2xx
  long max_pages = 0;       // stop discovery at this many listed pages; 0: no limit
  bool hide_results = false;
  std::string charset = "GB2312";  // a page's charset when it names none
  TitleSource titles = TitleSource::Page;
  bool ignore_robots = false;  // crawl and list what robots.txt keeps from crawlers
  AddressPatterns patterns;    // include and exclude, compiled
  int fetch_gap_ms = kFetchGapMs;
  TransportOptions transport;  // every worker's fetcher is made with these
  OutputOptions output;        // the generation run at the crawl's end
  StateUse state_use = StateUse::Keep;
  bool write_partial = false;  // a stopped crawl still writes the sitemap of what it found
};

}  // namespace cartolane
