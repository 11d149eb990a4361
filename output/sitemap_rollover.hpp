// The sitemap files of a generation run: entries are written to
// sitemap1.xml, sitemap2.xml, ... and a new file begins where the current
// one would pass the protocol's caps (50,000 addresses, 50 MiB
// uncompressed), whatever the page size; the index holds at most 50,000
// files. Not thread-safe: one object belongs to one generation run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "output/sitemap_xml.hpp"

namespace cartolane {

class StagedFolder;

struct SitemapCaps {
  std::size_t max_urls = kSitemapMaxUrls;
  std::size_t max_bytes = kSitemapMaxBytes;
  std::size_t max_files = kIndexMaxSitemaps;
};

// The longest path the run forms; a longer file path is a file that cannot
// be created.
inline constexpr std::size_t kRunPathMax = 1022;

class SitemapRollover {
 public:
  // Files are written into folder's staging place; a file that cannot be
  // created or written whole is reported to folder.
  SitemapRollover(StagedFolder& folder, std::string_view encoding, int compress, SitemapCaps caps = {});
  ~SitemapRollover();
  SitemapRollover(const SitemapRollover&) = delete;
  SitemapRollover& operator=(const SitemapRollover&) = delete;

  // Adds one entry, beginning a new file first when it would not fit.
  // false when the index is full: the entry is not listed (said once in
  // the log).
  bool add(std::string_view location, std::string_view lastmod, const char* changefreq, float priority);
  // Closes the last file.
  void finish();
  // Files begun (the index lists them all).
  int files() const { return m_files; }

 private:
  void begin_file();
  void close_file();

  StagedFolder& m_folder;
  std::string m_encoding;
  int m_compress;
  SitemapCaps m_caps;
  sitemap m_xml;
  std::string m_name;  // of the open file, "" when none is open
  int m_files = 0;
  std::size_t m_entries = 0;
  std::size_t m_bytes = 0;
  bool m_index_full = false;
};

}  // namespace cartolane
