// The generation run: the ResultStore becomes the sitemapxml and sitemap
// folders, then the sitemap-done notice is posted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "page/url.hpp"

namespace cartolane {

// Runs on the caller's thread and returns when every file is written. Two
// runs never overlap: a run that finds another in progress waits for it.
// The run works on a copy of the ResultStore taken at its start; records
// added later belong to the next run. A file that cannot be created is
// logged as kCannotCreate followed by its path; the run goes on, and the
// notice is posted at the end of every run.
void generate_sitemaps();

// True while a run is in progress or waiting for one (the window disables
// its make button).
bool generation_in_progress();

// Files written and failures of the last finished run, for front ends that
// report an exit status. failed counts files that could not be created.
struct GenerationReport {
  int pages = 0;
  int records = 0;
  int failed = 0;
};
GenerationReport last_generation_report();

// Deletes every file directly inside folder; sub-folders stay. -1 for an
// empty path, else 0.
int clear_folder(const std::string& folder);

// The page size k from the URLs-per-page text: atol, below 1 gives 10000.
int urls_per_page(const std::string& text);

inline constexpr int kDefaultUrlsPerPage = 10000;
inline constexpr std::string_view kCannotCreate = "无法创建文件：";

inline constexpr int kRecordLineSize = 2047;      // next_line output: a line keeps 2046 bytes
inline constexpr std::size_t kRecordFieldMax = kUrlMax;  // address and title are cut here
inline constexpr std::size_t kMinAddressLength = 7;   // shorter addresses are dropped
inline constexpr std::size_t kRunPathMax = 1022;      // longest path the run forms
inline constexpr int kDeepestLevel = 9;               // depths outside 0..9 count as 9
inline constexpr std::string_view kUntitled = "UNTITLED";

// One store line read as a record: the depth brought into 0..9, the address
// and title each cut to 1022 bytes, an empty title as "UNTITLED". nullopt
// for a line the run drops (an address shorter than 7 bytes).
struct RunRecord {
  int depth = 0;
  std::string_view address;
  std::string_view title;
};
std::optional<RunRecord> read_run_record(std::string_view line);

// Priority by depth (0..9): 1.0 - depth * 0.1 in double, stored as float.
float depth_priority(int depth);
// Which change-frequency list (1, 2 or 3) a depth (0..9) takes.
int depth_frequency_level(int depth);

}  // namespace cartolane
