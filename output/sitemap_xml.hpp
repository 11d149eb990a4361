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
inline constexpr std::size_t kSitemapNameMax = 510;  // longest file name accepted, before ".gz"
inline constexpr std::size_t kLocationMax = 2046;    // a location is cut here before escaping
inline constexpr std::size_t kIndexPathMax = 1023;   // the index path is formed in 1024 bytes
inline constexpr std::string_view kGzipSuffix = ".gz";

// One sitemap file at a time; reopened for each file of a run. Not
// thread-safe: one object belongs to the thread of one generation run.
class sitemap {
 public:
  sitemap();
  ~sitemap();
  sitemap(const sitemap&) = delete;
  sitemap& operator=(const sitemap&) = delete;

  // 0 on success, -1 when the file cannot be created. With compress the
  // name gets ".gz" and the file is a gzip stream (LF line ends); without,
  // a plain file (CR LF line ends). A name longer than kSitemapNameMax is
  // refused (-1, nothing created) rather than cut to another file's name.
  int open(const std::string& file_name, std::string_view encoding, int compress);
  // 0 when written, -1 when no file of the current mode is open.
  // changefreq null: no line; lastmod <= 0 or priority <= 0 (or NaN): no line.
  int add_url(std::string_view location, std::time_t lastmod, const char* changefreq, float priority);
  // Writes "</urlset>" and closes; nothing when no file is open.
  void close();
  // The name given to the last open (with ".gz" when compressed).
  const std::string& file_name() const { return m_file_name; }

 private:
  struct Gz;
  void write_text(std::string_view text);

  TextFileWriter m_plain;
  std::unique_ptr<Gz> m_gz;
  std::string m_file_name;
  int m_compress = 0;
  // A run stamps every entry with one time: its date is formatted once.
  std::time_t m_date_time = 0;
  std::string m_date_text;
  std::string m_entry;  // reused for each entry
};

// Writes program_dir + "sitemapxml/index.xml" listing sitemap files 1 to
// count on the site host. Returns false when the file cannot be created.
bool write_sitemap_index(int count, std::string_view encoding, int compress);

// The path write_sitemap_index writes to.
std::string sitemap_index_path();

// The XML escaping of a location: & ' " > < in that order.
std::string escape_xml_location(std::string_view location);

// The same characters less the ampersand, when escape_ampersand is false.
std::string escape_markup(std::string_view text, bool escape_ampersand);

// "YYYY-MM-DD" of a time in the local time zone.
std::string local_date_text(std::time_t when);

}  // namespace cartolane
