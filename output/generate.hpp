// The generation run: the ResultStore becomes the sitemapxml and sitemap
// folders, then the sitemap-done notice is posted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/output_options.hpp"
#include "output/staged_folder.hpp"
#include "page/url.hpp"
#include "store/link_store.hpp"

namespace cartolane {

// Runs on the caller's thread and returns when every file is written. Two
// runs never overlap: a run that finds another in progress waits for it.
// The run works on a copy of the ResultStore taken at its start; records
// added later belong to the next run.
//
// The files are written into a staging folder beside "sitemap" and
// "sitemapxml" and each folder is published only when all of its files
// were written whole (staged_folder.hpp), so that a stop, a crash, a kill
// or a full disk while writing leaves the previous sitemap as it was. A
// file that cannot be created or written whole is removed and logged as
// kCannotCreate followed by its final path and the reason, its folder
// keeps the previous files, and the log says the sitemap is incomplete.
// A run that finds the program closing (CrawlState::alive cleared), a run
// with no address to list, and a run whose staging folder is a link
// publish nothing and say that the previous sitemap is kept. The notice is
// posted at the end of every run.
//
// Sitemap files are filled to the protocol's limits, 50,000 addresses or
// 50 MiB each, whatever the page size; the HTML pages keep the page size.
// So the two are numbered apart: sitemapN.xml counts the XML files,
// sitemapN.html the pages (sitemap_rollover.hpp). Addresses longer than
// 2,048 characters (as a URI writes them) are left out with a log line.
// Both kinds are written in UTF-8.
//
// <lastmod> follows options.lastmod: Server gives the page's
// Last-Modified (store/page_dates.hpp) when its server sent one that is not
// after the run's start, else the run's date; Run the run's date; None no
// <lastmod> at all. Returns what the run did.
struct GenerationReport;
GenerationReport generate_sitemaps(OutputOptions options);
// True while a run is in progress or waiting for one (the window disables
// its make button).
bool generation_in_progress();

// Files written and failures of the last finished run, for front ends that
// report an exit status. failed counts files that could not be created or
// written whole (and folders that could not be put in place).
struct GenerationReport {
  int pages = 0;
  int records = 0;         // addresses listed in what was published; 0 when nothing was
  int failed = 0;
  int left_out = 0;        // addresses too long for a sitemap
  bool abandoned = false;  // the program closed during the run: nothing published
  bool nothing_listed = false;  // no address to list: nothing published
  bool published = false;  // at least one folder now holds this run's files
  std::vector<FileFailure> failed_files;  // each with its reason (file_error_text)
  std::vector<std::string> written;       // final paths of the files published
  std::string site_origin;  // "scheme://authority" the sitemap names; "" when no crawl named one
};
// The report of the last finished run (the window reads it when the
// sitemap-done notice arrives).
GenerationReport last_generation_report();

// Deletes every file directly inside folder; sub-folders stay. -1 for an
// empty path, else 0.
int clear_folder(const std::string& folder);

// The page size k from the URLs-per-page text: atol, below 1 gives 10000.
int urls_per_page(const std::string& text);

inline constexpr std::string_view kCannotCreate = "无法创建文件：";

inline constexpr std::size_t kRecordFieldMax = 1022;  // a title is cut here
inline constexpr std::size_t kMinAddressLength = 7;   // shorter addresses are dropped
inline constexpr int kDeepestLevel = 9;               // depths outside 0..9 count as 9
inline constexpr std::string_view kUntitled = "UNTITLED";

// A stored record as the run lists it: the depth brought into 0..9, the
// address whole, the title cut to 1022 bytes, an empty title as
// "UNTITLED". nullopt for a record the run drops (an address shorter than
// 7 bytes). Views into the record.
struct RunRecord {
  int depth = 0;
  std::string_view address;
  std::string_view title;
};
std::optional<RunRecord> run_record(const LinkRecordView& record);
// The same for a record's "level||address||title" text.
std::optional<RunRecord> read_run_record(std::string_view line);

// Priority by depth (0..9): 1.0 - depth * 0.1 in double, stored as float.
float depth_priority(int depth);
// Which change-frequency list (1, 2 or 3) a depth (0..9) takes.
int depth_frequency_level(int depth);

}  // namespace cartolane
