// Sitemaps 0.9 files, plain or gzip, and the sitemap index.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "support/text_file.hpp"

namespace cartolane {

inline constexpr std::string_view kSitemapNamespace = "http://www.sitemaps.org/schemas/sitemap/0.9";
inline constexpr std::size_t kSitemapNameMax = 510;  // file names are cut here before ".gz"
inline constexpr std::size_t kLocationMax = 2046;    // a location is cut here before escaping

// One sitemap file at a time; reopened for each file of a run. One thread.
class sitemap {
 public:
  sitemap();
  ~sitemap();
  sitemap(const sitemap&) = delete;
  sitemap& operator=(const sitemap&) = delete;

  // 0 on success, -1 when the file cannot be created. With compress the
  // name gets ".gz" and the file is a gzip stream (LF line ends); without,
  // a plain file (CR LF line ends).
  int open(const std::string& file_name, std::string_view encoding, int compress);
  // 0 when written, -1 when no file of the current mode is open.
  // changefreq null: no line; lastmod <= 0 or priority <= 0: no line.
  int add_url(std::string_view location, std::time_t lastmod, const char* changefreq, float priority);
  // Writes "</urlset>" and closes; nothing when no file is open.
  void close();
  // The name given to the last open (with ".gz" when compressed).
  const std::string& file_name() const { return m_file_name; }

 private:
  struct Gz;
  TextFileWriter m_plain;
  std::unique_ptr<Gz> m_gz;
  std::string m_file_name;
  int m_compress = 0;
};

// Writes program_dir + "sitemapxml/index.xml" listing sitemap files 1 to
// count on the site host. Returns false when the file cannot be created.
bool write_sitemap_index(int count, std::string_view encoding, int compress);

// The XML escaping of a location: & ' " > < in that order.
std::string escape_xml_location(std::string_view location);

}  // namespace cartolane
