// Sitemaps 0.9 files, plain or gzip, and the sitemap index.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "page/url.hpp"
#include "support/text_file.hpp"

namespace cartolane {

inline constexpr std::string_view kSitemapNamespace = "http://www.sitemaps.org/schemas/sitemap/0.9";
inline constexpr std::size_t kSitemapNameMax = 510;  // longest file name accepted, before ".gz"
// Sitemaps protocol limits, per file and per index.
inline constexpr std::size_t kSitemapMaxUrls = 50000;
inline constexpr std::size_t kSitemapMaxBytes = 52428800;  // 50 MiB uncompressed
inline constexpr std::size_t kSitemapMaxLocation = kUrlMax;  // longer addresses are left out
// A location is cut here before escaping: at the protocol's limit, so that
// no address the run accepts is ever cut to another one.
inline constexpr std::size_t kLocationMax = kSitemapMaxLocation;
inline constexpr std::size_t kIndexMaxSitemaps = 50000;
// The encoding every sitemap declares: the protocol requires UTF-8.
inline constexpr std::string_view kSitemapEncoding = "UTF-8";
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
  // lastmod is written as the date in the local time zone.
  int add_url(std::string_view location, std::time_t lastmod, const char* changefreq, float priority);
  // The same with lastmod already in W3C form ("" writes no line).
  int add_entry(std::string_view location, std::string_view lastmod, const char* changefreq,
                float priority);
  // Writes "</urlset>" and closes; nothing when no file is open. false when
  // any write, the flush or the close of the file failed: the file is not
  // whole. (Closing with no file open gives true.)
  bool close();
  // The errno of the open file's first failure (its open, a write or its
  // close), kept after close; 0 when none was told.
  int error() const;
  // Entries and bytes written to the open file, the bytes counted as the
  // plain file holds them (each LF as CR LF, whatever the mode).
  std::size_t entry_count() const { return m_entries; }
  std::size_t byte_count() const { return m_bytes; }
  // The bytes an entry would add, counted the same way.
  std::size_t entry_bytes(std::string_view location, std::string_view lastmod, const char* changefreq,
                          float priority);
  // What close() will still add.
  static std::size_t closing_bytes();
  // The name given to the last open (with ".gz" when compressed).
  const std::string& file_name() const { return m_file_name; }

 private:
  struct Gz;
  void write_text(std::string_view text);
  void format_entry(std::string_view location, std::string_view lastmod, const char* changefreq,
                    float priority);

  TextFileWriter m_plain;
  std::unique_ptr<Gz> m_gz;
  std::string m_file_name;
  int m_compress = 0;
  // A run stamps every entry with one time: its date is formatted once.
  std::time_t m_date_time = 0;
  std::string m_date_text;
  std::string m_entry;  // reused for each entry
  std::size_t m_entries = 0;
  std::size_t m_bytes = 0;
  bool m_failed = false;  // a write to the open file failed
  int m_gz_error = 0;     // errno of the gzip file's first failure
};

// Writes program_dir + "sitemapxml/index.xml" listing sitemap files 1 to
// count on the site host. Returns false when the file cannot be created.
bool write_sitemap_index(int count, std::string_view encoding, int compress);
// The same into path; false also when the file could not be written whole,
// with the errno of the failure in *error when one was told (else 0).
bool write_sitemap_index_to(const std::string& path, int count, std::string_view encoding, int compress,
                            int* error = nullptr);

// The path write_sitemap_index writes to.
std::string sitemap_index_path();

// A location as a URI can hold it: every byte outside printable ASCII
// (controls, space, DEL, non-ASCII) percent-encoded, whatever the record
// holds; everything else unchanged.
std::string uri_safe_location(std::string_view location);

// The XML escaping of a location: & ' " > < in that order.
std::string escape_xml_location(std::string_view location);

// The same characters less the ampersand, when escape_ampersand is false.
std::string escape_markup(std::string_view text, bool escape_ampersand);

// "YYYY-MM-DD" of a time in the local time zone.
std::string local_date_text(std::time_t when);

}  // namespace cartolane
