#include "output/generate.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "crawl/link_store.hpp"
#include "output/page_dates.hpp"
#include "output/sitemap_html.hpp"
#include "output/sitemap_xml.hpp"
#include "page/link_record.hpp"
#include "page/url.hpp"
#include "support/charset.hpp"
#include "support/language.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSettingMax = 254;  // frequency texts are cut here
// The run writes here, beside the published folders, and swaps each folder
// in only when it is complete: a stop, a crash or a kill while writing
// leaves the previous sitemap whole.
constexpr std::string_view kStagingFolder = "sitemap-staging";
constexpr std::string_view kXmlFolder = "sitemapxml";
constexpr std::string_view kHtmlFolder = "sitemap";
constexpr std::string_view kOldFolderPrefix = "old-";

// Held for a whole run: two runs would write the same files.
std::mutex g_run_lock;
// Callers inside generate_sitemaps, running or waiting.
std::atomic<int> g_callers{0};

std::mutex g_report_lock;
GenerationReport g_report;  // guarded by g_report_lock

struct RunSettings {
  std::string charset;  // the site's charset, for titles that are not UTF-8
  std::string freq[3];
  int k = kDefaultUrlsPerPage;
  int compress = 0;
  LastmodMode lastmod = LastmodMode::Server;
};

RunSettings run_settings(const OutputOptions& options) {
  RunSettings s;
  s.charset = cut(options.charset, kSettingMax);
  for (std::size_t i = 0; i < 3; ++i) s.freq[i] = cut(options.freq[i], kSettingMax);
  s.k = options.urls_per_page < 1 ? kDefaultUrlsPerPage : options.urls_per_page;
  s.compress = options.compress ? 1 : 0;
  s.lastmod = options.lastmod;
  return s;
}

// Walks the store text line by line; empty lines are skipped and a last
// line without a line end counts. Lines are taken whole: an address is
// never cut to another one.
template <typename Handle>
void walk_records(const std::string& text, Handle&& handle) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (auto record = read_run_record(line)) handle(*record);
  }
}

// The length of uri_safe_location(address) without building it.
std::size_t uri_safe_length(std::string_view address) {
  std::size_t n = address.size();
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) n += 2;
  }
  return n;
}

bool listable(const RunRecord& r) { return uri_safe_length(r.address) <= kSitemapMaxLocation; }

// Titles are UTF-8 when the crawl made the record; one that is not is read
// in the site's charset (each invalid byte then shows as U+FFFD).
std::string title_utf8(std::string_view title, std::string_view charset) {
  if (is_valid_utf8(title)) return std::string(title);
  return to_display_utf8(title, charset);
}

// One output folder of the run: written under staging, published to live.
struct Folder {
  fs::path live;
  fs::path staged;
  bool usable = true;  // live is a folder, or can become one
  bool failed = false;  // a file of this run could not be written whole
};

void report_cannot_create(const std::string& path, GenerationReport& report, const char* reason) {
  log_message("%s%s", kCannotCreate.data(), path.c_str());
  ++report.failed;
  report.failures.push_back(FileFailure{path, reason});
}

const char* not_created() { return pick("无法创建", "could not be created"); }
const char* not_whole() { return pick("未能完整写入", "could not be written whole"); }

// Moves the user's sub-folders (and links to folders) of from into to,
// where the name is free there.
// A link to a folder is a sub-folder too: it may point into a folder moved
// just before it, so a second pass looks again.
void adopt_subfolders(const fs::path& from, const fs::path& to) {
  constexpr int kPasses = 2;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) folders.push_back(it->path());
    }
    for (const fs::path& folder : folders) {
      const fs::path target = to / folder.filename();
      std::error_code exists_ec;
      if (fs::exists(fs::symlink_status(target, exists_ec))) continue;
      std::error_code move_ec;
      fs::rename(folder, target, move_ec);
    }
  }
}

// Removes an old or stale output folder: its files, then the folder if
// that left it empty. Sub-folders are the user's and are never removed.
void remove_output_folder(const fs::path& folder) {
  clear_folder(folder.string());
  std::error_code ec;
  fs::remove(folder, ec);  // fails, harmlessly, while anything is left
}

// What an earlier run left in the staging folder when it was stopped: the
// user's sub-folders go back where they came from, the rest goes.
void clear_stale_staging(const fs::path& staging, const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(staging, ec)) return;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    std::string name = entry.filename().string();
    if (name.rfind(kOldFolderPrefix, 0) == 0) name.erase(0, kOldFolderPrefix.size());
    const fs::path live = dir / name;
    std::error_code type_ec;
    if ((name == kXmlFolder || name == kHtmlFolder) && fs::is_directory(live, type_ec)) {
      adopt_subfolders(entry, live);
    }
    remove_output_folder(entry);
  }
  fs::remove(staging, ec);
}

// A file of the run whose name a sub-folder of the live folder already
// holds cannot be published there: reported like a file that could not be
// created, and the folder keeps its previous files.
void check_name_clashes(Folder& folder, GenerationReport& report) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder.staged, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::error_code type_ec;
    if (fs::is_directory(folder.live / name, type_ec)) {
      folder.failed = true;
      report_cannot_create((folder.live / name).string(), report,
                           pick("同名文件夹已存在", "a folder of that name is in the way"));
    }
  }
}

// Puts the staged folder in the place of the live one. Where the kernel
// can swap two folders in one step, the live path is never missing;
// elsewhere the old folder is moved aside first. The previous folder's
// sub-folders move into the new one; its files go.
bool publish(Folder& folder, const fs::path& staging) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder.live, ec))) {
    fs::rename(folder.staged, folder.live, ec);
    return !ec;
  }
  fs::path old = folder.staged;
  if (::renameat2(AT_FDCWD, folder.staged.c_str(), AT_FDCWD, folder.live.c_str(), RENAME_EXCHANGE) != 0) {
    old = staging / (std::string(kOldFolderPrefix) + folder.live.filename().string());
    fs::rename(folder.live, old, ec);
    if (ec) return false;
    fs::rename(folder.staged, folder.live, ec);
    if (ec) {
      std::error_code back;
      fs::rename(old, folder.live, back);
      return false;
    }
  }
  adopt_subfolders(old, folder.live);
  remove_output_folder(old);
  return true;
}

bool abandoned() { return crawl_state().alive.load() == 0; }

// "YYYY-MM-DDThh:mm:ss+00:00" of a time.
std::string w3c_utc_text(std::time_t when) {
  std::tm parts{};
  if (gmtime_r(&when, &parts) == nullptr) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return buf;
}

GenerationReport run_once(const OutputOptions& options) {
  GenerationReport report;
  // As the index names the site.
  report.site_origin = crawl_state().site_origin();
  if (report.site_origin.empty() && !crawl_state().site_host().empty()) {
    report.site_origin = "http://" + crawl_state().site_host();
  }
  sitemap xml;
  sitemap_html html;
  const std::time_t start = std::time(nullptr);
  const std::string dir = program_dir();
  const std::string run_date = local_date_text(start);
  const std::string run_utc = w3c_utc_text(start);

  const fs::path staging = fs::path(dir) / kStagingFolder;
  clear_stale_staging(staging, dir);
  Folder folders[2];
  Folder& xml_folder = folders[0];
  Folder& html_folder = folders[1];
  xml_folder.live = fs::path(dir) / kXmlFolder;
  html_folder.live = fs::path(dir) / kHtmlFolder;
  for (Folder& f : folders) {
    f.staged = staging / f.live.filename();
    std::error_code ec;
    const fs::file_status st = fs::status(f.live, ec);
    // Something else standing where the folder belongs stays as it is.
    f.usable = !fs::exists(st) || fs::is_directory(st);
    if (f.usable) fs::create_directories(f.staged, ec);
  }
  const std::string xml_live = xml_folder.live.string() + "/";
  const std::string html_live = html_folder.live.string() + "/";
  const std::string xml_staged = xml_folder.staged.string() + "/";
  const std::string html_staged = html_folder.staged.string() + "/";

  const RunSettings settings = run_settings(options);
  const std::string site_host = crawl_state().site_host();
  const std::string text = result_store().copy_text();

  long long accepted = 0;
  walk_records(text, [&](const RunRecord& r) {
    if (listable(r)) ++accepted;
  });
  const long long total_pages_ll = (accepted + settings.k - 1) / settings.k;
  const int total_pages = total_pages_ll > INT_MAX ? INT_MAX : static_cast<int>(total_pages_ll);

  // A file is finished: kept when whole, else removed and reported.
  const auto finish = [&](bool whole, Folder& folder, const std::string& staged, const std::string& live) {
    if (whole) return;
    std::error_code ec;
    fs::remove(staged, ec);
    folder.failed = true;
    report_cannot_create(live, report, not_whole());
  };
  std::string xml_name;  // of the open sitemap file, without the folder
  std::string html_name;
  const auto finish_xml = [&] {
    if (!xml_name.empty()) finish(xml.close(), xml_folder, xml_staged + xml_name, xml_live + xml_name);
    xml_name.clear();
  };
  const auto finish_html = [&] {
    if (!html_name.empty()) finish(html.close_page(), html_folder, html_staged + html_name, html_live + html_name);
    html_name.clear();
  };

  long long counted = 0;
  int pages = 0;
  int xml_files = 0;
  std::size_t file_entries = 0;
  std::size_t file_bytes = 0;
  bool index_full = false;
  bool stopped = false;
  walk_records(text, [&](const RunRecord& r) {
    if (stopped || (stopped = abandoned())) return;
    if (!listable(r)) {
      ++report.left_out;
      log_too_long(r.address);
      return;
    }
    const bool new_page = counted % settings.k == 0;
    ++counted;
    if (new_page) log_message("生成 sitemap%d...", pages + 1);

    std::string lastmod;
    if (settings.lastmod == LastmodMode::Run) {
      lastmod = run_date;
    } else if (settings.lastmod == LastmodMode::Server) {
      // A date after the run's start is a server clock that runs ahead;
      // W3C dates in UTC compare as text.
      const std::optional<std::string> served = page_last_modified(r.address);
      lastmod = served && *served <= run_utc ? *served : run_date;
    }
    const char* freq = settings.freq[depth_frequency_level(r.depth) - 1].c_str();
    const float priority = depth_priority(r.depth);

    // Sitemap files are filled to the protocol's limits; the page size is
    // for people and applies to the HTML pages only.
    const std::size_t entry = xml.entry_bytes(r.address, lastmod, freq, priority);
    if (xml_files == 0 || file_entries >= kSitemapMaxUrls ||
        file_bytes + entry + sitemap::closing_bytes() > kSitemapMaxBytes) {
      finish_xml();
      if (static_cast<std::size_t>(xml_files) >= kIndexMaxSitemaps) {
        if (!index_full) {
          log_message("网站地图索引已满（%zu个文件），其余网址未列入。", kIndexMaxSitemaps);
          index_full = true;
        }
      } else {
        ++xml_files;
        file_entries = 0;
        file_bytes = 0;
        const std::string name = "sitemap" + std::to_string(xml_files) + ".xml";
        const std::string live = xml_live + name + (settings.compress != 0 ? std::string(kGzipSuffix) : "");
        if (!xml_folder.usable || live.size() > kRunPathMax ||
            xml.open(xml_staged + name, kSitemapEncoding, settings.compress) != 0) {
          if (xml_folder.usable) xml_folder.failed = true;
          report_cannot_create(live, report, not_created());
        } else {
          xml_name = xml.file_name().substr(xml_staged.size());
          file_bytes = xml.byte_count();
        }
      }
    }
    if (new_page) {
      ++pages;
      finish_html();
      const std::string name = "sitemap" + std::to_string(pages) + ".html";
      const std::string live = html_live + name;
      if (!html_folder.usable || live.size() > kRunPathMax ||
          html.open_page(html_staged + name, kHtmlCharset, site_host, dir, total_pages, pages) != 0) {
        if (html_folder.usable) html_folder.failed = true;
        report_cannot_create(live, report, not_created());
      } else {
        html_name = name;
      }
    }

    const std::string title = title_utf8(r.title, settings.charset);
    html.add_url(uri_safe_location(r.address), title);
    if (!index_full) {
      xml.add_entry(r.address, lastmod, freq, priority);
      ++file_entries;
      file_bytes += entry;
    }
  });

  finish_xml();
  finish_html();
  report.pages = pages;
  report.records = counted > INT_MAX ? INT_MAX : static_cast<int>(counted);

  if (stopped || abandoned()) {
    // Closing: nothing of this run is published.
    log_message("程序关闭，网站地图未写完；上一次的网站地图保持不变。");
    report.abandoned = true;
    clear_stale_staging(staging, dir);
    return report;
  }

  const std::string index_live = xml_live + "index.xml";
  if (!xml_folder.usable || !write_sitemap_index_to(xml_staged + "index.xml", xml_files, kSitemapEncoding,
                                                     settings.compress)) {
    std::error_code ec;
    fs::remove(xml_staged + "index.xml", ec);
    if (xml_folder.usable) xml_folder.failed = true;
    report_cannot_create(index_live, report, not_created());
  }

  std::error_code ec;
  if (html_folder.usable && fs::is_regular_file(html_staged + "sitemap1.html", ec)) {
    if (!fs::copy_file(html_staged + "sitemap1.html", html_staged + "index.html",
                       fs::copy_options::overwrite_existing, ec)) {
      fs::remove(html_staged + "index.html", ec);
      html_folder.failed = true;
      report_cannot_create(html_live + "index.html", report, not_created());
    }
  }

  for (Folder& f : folders) {
    if (!f.usable) continue;
    if (!f.failed) check_name_clashes(f, report);
    if (f.failed) {
      log_message("网站地图不完整：%s 中有文件未能写入，保留上一次的文件。", f.live.string().c_str());
      continue;
    }
    std::vector<std::string> names;
    std::error_code list_ec;
    for (fs::directory_iterator it(f.staged, list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
      std::error_code type_ec;
      if (!it->is_directory(type_ec)) names.push_back(it->path().filename().string());
    }
    if (publish(f, staging)) {
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) report.written.push_back((f.live / name).string());
    } else {
      f.failed = true;
      ++report.failed;
      report.failures.push_back(
          FileFailure{f.live.string(), pick("无法用新文件替换该文件夹", "the folder could not be replaced")});
      log_message("网站地图不完整：无法用新文件替换 %s，保留上一次的文件。", f.live.string().c_str());
    }
  }
  clear_stale_staging(staging, dir);
  return report;
}

}  // namespace

std::optional<RunRecord> read_run_record(std::string_view line) {
  RunRecord r;
  const RecordFields fields = split_record(line);
  r.address = fields.address;
  r.title = fields.title;
  if (fields.has_level) {
    const long depth = read_leading_number(fields.level);
    r.depth = depth < 0 || depth > kDeepestLevel ? kDeepestLevel : static_cast<int>(depth);
  }
  r.title = cut(r.title, kRecordFieldMax);
  if (r.address.size() < kMinAddressLength) return std::nullopt;
  if (r.title.empty()) r.title = kUntitled;
  return r;
}

float depth_priority(int depth) { return static_cast<float>(1.0 - depth * 0.1); }

int depth_frequency_level(int depth) {
  if (depth <= 1) return 1;
  if (depth == 2) return 2;
  return 3;
}

int urls_per_page(const std::string& text) {
  const long k = read_leading_number(text);
  if (k < 1) return kDefaultUrlsPerPage;
  return k > INT_MAX ? INT_MAX : static_cast<int>(k);
}

int clear_folder(const std::string& folder) {
  if (folder.empty()) return -1;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A sub-folder, or a link to one, stays with everything in it.
    if (it->is_directory(type_ec)) continue;
    files.push_back(it->path());
  }
  for (const fs::path& file : files) {
    std::error_code remove_ec;
    fs::remove(file, remove_ec);  // a file that cannot go is left, as before
  }
  return 0;
}

bool generation_in_progress() { return g_callers.load() > 0; }

GenerationReport last_generation_report() {
  std::lock_guard lock(g_report_lock);
  return g_report;
}

GenerationReport generate_sitemaps(OutputOptions options) {
  struct Caller {
    Caller() { ++g_callers; }
    ~Caller() { --g_callers; }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
  };
  std::optional<Caller> caller(std::in_place);  // counts while waiting too
  std::lock_guard run(g_run_lock);
  GenerationReport report = run_once(options);
  {
    std::lock_guard lock(g_report_lock);
    g_report = report;
  }
  caller.reset();
  // Posted under the run lock, so that notices keep the order of the runs.
  post_sitemap_done();
  return report;
}

}  // namespace cartolane
