#include "output/generate.hpp"

#include <atomic>
#include <climits>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "crawl/link_store.hpp"
#include "output/sitemap_html.hpp"
#include "output/sitemap_xml.hpp"
#include "page/link_record.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::size_t kSettingMax = 254;  // charset and frequency texts are cut here

// Held for a whole run: two runs would write the same files.
std::mutex g_run_lock;
// Callers inside generate_sitemaps, running or waiting.
std::atomic<int> g_callers{0};

std::mutex g_report_lock;
GenerationReport g_report;  // guarded by g_report_lock

struct RunSettings {
  std::string charset;
  std::string freq[3];
  int k = kDefaultUrlsPerPage;
  int compress = 0;
};

RunSettings read_settings() {
  WindowValues& values = window_values();
  RunSettings s;
  s.charset = cut(values.charset(), kSettingMax);
  for (int level = 1; level <= 3; ++level) s.freq[level - 1] = cut(values.frequency(level), kSettingMax);
  s.k = urls_per_page(values.urls_per_page_text());
  s.compress = values.compress() ? 1 : 0;
  return s;
}

// Walks the store text line by line as next_line gives it, so that a line
// longer than 2046 bytes is cut; a last line without a line end counts.
template <typename Handle>
void walk_records(const std::string& text, Handle&& handle) {
  std::vector<char> line(kRecordLineSize);
  const char* pos = text.c_str();
  for (;;) {
    line[0] = '\0';
    const char* next = next_line(pos, line.data(), kRecordLineSize);
    if (line[0] != '\0') {
      if (auto record = read_run_record(line.data())) handle(*record);
    }
    if (next == nullptr) break;
    pos = next;
  }
}

void report_cannot_create(const std::string& path, int& failed) {
  log_message("%s%s", kCannotCreate.data(), path.c_str());
  ++failed;
}

GenerationReport run_once() {
  GenerationReport report;
  sitemap xml;
  sitemap_html html;
  const std::time_t start = std::time(nullptr);
  const std::string dir = program_dir();

  clear_folder(dir + "sitemapxml");
  clear_folder(dir + "sitemap");

  const RunSettings settings = read_settings();
  const std::string site_host = crawl_state().site_host();
  const std::string text = result_store().copy_text();

  long long accepted = 0;
  walk_records(text, [&](const RunRecord&) { ++accepted; });
  const long long total_pages_ll = (accepted + settings.k - 1) / settings.k;
  const int total_pages = total_pages_ll > INT_MAX ? INT_MAX : static_cast<int>(total_pages_ll);

  long long counted = 0;
  int pages = 0;
  walk_records(text, [&](const RunRecord& r) {
    if (counted % settings.k == 0) {
      ++pages;
      log_message("生成 sitemap%d...", pages);
      xml.close();
      html.close_page();
      const std::string n = std::to_string(pages);
      const std::string xml_path = dir + "sitemapxml/sitemap" + n + ".xml";
      if (xml_path.size() > kRunPathMax ||
          xml.open(xml_path, settings.charset, settings.compress) != 0) {
        report_cannot_create(settings.compress != 0 ? xml_path + std::string(kGzipSuffix) : xml_path,
                             report.failed);
      }
      const std::string html_path = dir + "sitemap/sitemap" + n + ".html";
      if (html_path.size() > kRunPathMax ||
          html.open_page(html_path, settings.charset, site_host, dir, total_pages, pages) != 0) {
        report_cannot_create(html_path, report.failed);
      }
    }
    ++counted;
    html.add_url(r.address, r.title);
    xml.add_url(r.address, start, settings.freq[depth_frequency_level(r.depth) - 1].c_str(),
                depth_priority(r.depth));
  });

  xml.close();
  html.close_page();
  if (!write_sitemap_index(pages, settings.charset, settings.compress)) {
    report_cannot_create(sitemap_index_path(), report.failed);
  }

  namespace fs = std::filesystem;
  const fs::path first_page = dir + "sitemap/sitemap1.html";
  std::error_code ec;
  if (fs::is_regular_file(first_page, ec)) {
    const std::string start_page = dir + "sitemap/index.html";
    if (!fs::copy_file(first_page, start_page, fs::copy_options::overwrite_existing, ec)) {
      report_cannot_create(start_page, report.failed);
    }
  }

  report.pages = pages;
  report.records = counted > INT_MAX ? INT_MAX : static_cast<int>(counted);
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
  r.address = cut(r.address, kRecordFieldMax);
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

void generate_sitemaps() {
  struct Caller {
    Caller() { ++g_callers; }
    ~Caller() { --g_callers; }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
  };
  std::optional<Caller> caller(std::in_place);  // counts while waiting too
  std::lock_guard run(g_run_lock);
  const GenerationReport report = run_once();
  {
    std::lock_guard lock(g_report_lock);
    g_report = report;
  }
  caller.reset();
  // Posted under the run lock, so that notices keep the order of the runs.
  post_sitemap_done();
}

}  // namespace cartolane
