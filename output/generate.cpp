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
#include "output/sitemap_html.hpp"
#include "output/sitemap_rollover.hpp"
#include "output/sitemap_xml.hpp"
#include "output/staged_folder.hpp"
#include "page/link_record.hpp"
#include "page/url.hpp"
#include "store/link_store.hpp"
#include "store/page_dates.hpp"
#include "support/charset.hpp"
#include "support/text.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSettingMax = 254;  // frequency texts are cut here
constexpr std::string_view kXmlFolder = "sitemapxml";
constexpr std::string_view kHtmlFolder = "sitemap";

// Held for a whole run: two runs would write the same files.
Mutex g_run_lock;
// Callers inside generate_sitemaps, running or waiting.
std::atomic<int> g_callers{0};

Mutex g_report_lock;
GenerationReport g_report GUARDED_BY(g_report_lock);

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

// Walks the records of a snapshot in their order, as the run reads them.
template <typename Handle>
void walk_records(const LinkSnapshot& records, Handle&& handle) {
  for (const LinkRecordView record : records) {
    if (auto r = run_record(record)) handle(*r);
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

bool abandoned() { return crawl_state().alive.load() == 0; }

GenerationReport run_once(const OutputOptions& options) {
  GenerationReport report;
  // As the index names the site.
  report.site_origin = crawl_state().site_origin();
  if (report.site_origin.empty() && !crawl_state().site_host().empty()) {
    report.site_origin = "http://" + crawl_state().site_host();
  }
  sitemap_html html;
  const std::time_t start = std::time(nullptr);
  const std::string dir = program_dir();
  const std::string run_date = local_date_text(start);
  const PageDate run_utc = utc_page_date(start);

  const RunSettings settings = run_settings(options);
  const std::string site_host = crawl_state().site_host();
  const LinkSnapshot text = result_store().snapshot();

  long long accepted = 0;
  walk_records(text, [&](const RunRecord& r) {
    if (listable(r)) ++accepted;
  });
  if (accepted == 0) {
    // A crawl that found nothing (a site that is down, a start page left
    // out) must not replace a sitemap that lists something.
    for (const LinkRecordView record : text) {
      if (const auto r = run_record(record); r && !listable(*r)) {
        ++report.left_out;
        log_too_long(r->address);
      }
    }
    report.nothing_listed = true;
    log_message("没有可列入网站地图的网址，未写入任何文件；上一次的网站地图保持不变。");
    return report;
  }

  const std::optional<fs::path> staging = open_staging(dir);
  if (!staging) {
    ++report.failed;
    return report;
  }
  StagedFolder xml_folder(fs::path(dir) / kXmlFolder, *staging);
  StagedFolder html_folder(fs::path(dir) / kHtmlFolder, *staging);
  SitemapRollover xml(xml_folder, kSitemapEncoding, settings.compress);

  const long long total_pages_ll = (accepted + settings.k - 1) / settings.k;
  const int total_pages = total_pages_ll > INT_MAX ? INT_MAX : static_cast<int>(total_pages_ll);

  std::string html_name;  // of the open page, "" when none is open
  const auto finish_html = [&] {
    if (!html_name.empty()) html_folder.finish(html_name, html.close_page(), html.error());
    html_name.clear();
  };

  long long counted = 0;
  int pages = 0;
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
      // A date after the run's start is a server clock that runs ahead.
      const std::optional<PageDate> served = page_date(r.address);
      lastmod = served && *served <= run_utc ? w3c_text(*served) : run_date;
    }
    const char* freq = settings.freq[depth_frequency_level(r.depth) - 1].c_str();
    const float priority = depth_priority(r.depth);

    // Sitemap files are filled to the protocol's limits; the page size is
    // for people and applies to the HTML pages only.
    xml.add(r.address, lastmod, freq, priority);
    if (new_page) {
      ++pages;
      finish_html();
      const std::string name = "sitemap" + std::to_string(pages) + ".html";
      if (!html_folder.usable() || html_folder.live_path(name).size() > kRunPathMax) {
        html_folder.fail(name, 0);
      } else if (html.open_page(html_folder.staged_path(name), kHtmlCharset, site_host, dir, total_pages, pages) !=
                 0) {
        html_folder.fail(name, html.error());
      } else {
        html_name = name;
      }
    }
    html.add_url(uri_safe_location(r.address), title_utf8(r.title, settings.charset));
  });

  xml.finish();
  finish_html();
  report.pages = pages;

  if (stopped || abandoned()) {
    // Closing: nothing of this run is published.
    log_message("程序关闭，网站地图未写完；上一次的网站地图保持不变。");
    report.abandoned = true;
    clear_staging(*staging, dir);
    return report;
  }

  if (xml_folder.usable()) {
    int error = 0;
    const std::string index = xml_folder.staged_path("index.xml");
    if (!write_sitemap_index_to(index, xml.files(), kSitemapEncoding, settings.compress, &error)) {
      xml_folder.fail("index.xml", error);
    }
  } else {
    xml_folder.fail("index.xml", 0);
  }

  std::error_code ec;
  if (html_folder.usable() && fs::is_regular_file(html_folder.staged_path("sitemap1.html"), ec)) {
    if (!fs::copy_file(html_folder.staged_path("sitemap1.html"), html_folder.staged_path("index.html"),
                       fs::copy_options::overwrite_existing, ec)) {
      html_folder.fail("index.html", ec.value());
    }
  }

  for (StagedFolder* f : {&xml_folder, &html_folder}) {
    if (!f->usable()) continue;
    if (f->failed()) {
      log_message("网站地图不完整：%s 中有文件未能写入，保留上一次的文件。", f->live().string().c_str());
      continue;
    }
    std::vector<std::string> names;
    std::error_code list_ec;
    for (fs::directory_iterator it(f->staged_path(""), list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
      std::error_code type_ec;
      if (!it->is_directory(type_ec)) names.push_back(it->path().filename().string());
    }
    const bool done = f->publish();
    if (f->changed()) report.published = true;
    if (done) {
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) report.written.push_back((f->live() / name).string());
      continue;
    }
    if (!f->linked()) {
      log_message("网站地图不完整：无法用新文件替换 %s，保留上一次的文件。", f->live().string().c_str());
    } else {
      // Written in place: the files before the one that failed are new.
      log_message("网站地图不完整：%s 中有文件未能替换，其余文件已更新。", f->live().string().c_str());
    }
  }
  for (const StagedFolder* f : {&xml_folder, &html_folder}) {
    report.failed += static_cast<int>(f->failures().size());
    report.failed_files.insert(report.failed_files.end(), f->failures().begin(), f->failures().end());
  }
  if (report.published) {
    report.records = counted > INT_MAX ? INT_MAX : static_cast<int>(counted);
  } else {
    log_message("网站地图未写入；上一次的网站地图保持不变。");
  }
  clear_staging(*staging, dir);
  return report;
}

}  // namespace

std::optional<RunRecord> run_record(const LinkRecordView& record) {
  RunRecord r;
  r.address = record.address;
  r.depth = record.level < 0 || record.level > kDeepestLevel ? kDeepestLevel : record.level;
  r.title = cut(record.title, kRecordFieldMax);
  if (r.address.size() < kMinAddressLength) return std::nullopt;
  if (r.title.empty()) r.title = kUntitled;
  return r;
}

std::optional<RunRecord> read_run_record(std::string_view line) {
  const RecordFields fields = split_record(line);
  int level = 0;
  if (fields.has_level) {
    const long depth = read_leading_number(fields.level);
    level = depth < 0 || depth > kDeepestLevel ? kDeepestLevel : static_cast<int>(depth);
  }
  return run_record({level, fields.address, fields.title});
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
  MutexLock lock(g_report_lock);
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
  MutexLock run(g_run_lock);
  GenerationReport report = run_once(options);
  {
    MutexLock lock(g_report_lock);
    g_report = report;
  }
  caller.reset();
  // Posted under the run lock, so that notices keep the order of the runs.
  post_sitemap_done();
  return report;
}

}  // namespace cartolane
