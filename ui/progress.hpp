// The crawl's progress as both front ends show it: one copy of the
// counters, the status-line text and the summary at the end of a run.
#pragma once

#include <string>

#include "core/crawl_state.hpp"

namespace cartolane {

struct ProgressCounts {
  int fetched = 0;
  int waiting = 0;
  int failed = 0;
  int listed = 0;
  int left_out = 0;
  int found = 0;
  int level = 0;
  int level_total = 0;
  int level_done = 0;
  int threads = 0;
};

ProgressCounts read_progress(const CrawlState& state);

// "0:07" or "1:02:03".
std::string elapsed_text(long long seconds);

// The share of the current level done, 0 to 100; 0 while the level's size
// is unknown.
int level_percent(const ProgressCounts& counts);

// Fetched, waiting, failed, listed.
std::string progress_counts_text(const ProgressCounts& counts);
// The current level with its share done, and the elapsed time.
std::string progress_level_text(const ProgressCounts& counts, long long elapsed_seconds);
// One line: both of the above.
std::string progress_line(const ProgressCounts& counts, long long elapsed_seconds);

// The end-of-run summary: the counts, the time and the files written.
std::string summary_line(const ProgressCounts& counts, long long elapsed_seconds, int written,
                         int files_failed);

}  // namespace cartolane
