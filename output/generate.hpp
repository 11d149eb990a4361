// The generation run: the ResultStore becomes the sitemapxml and sitemap
// folders, then the sitemap-done notice is posted.
#pragma once

#include <string>
#include <string_view>

namespace cartolane {

// Runs on the caller's thread and returns when every file is written. Two
// runs never overlap: a run that finds another in progress waits for it.
void generate_sitemaps();

// True while a run is in progress (the window disables its make button).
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

}  // namespace cartolane
