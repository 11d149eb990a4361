/*
 * Writes Sitemaps 0.9 urlset files, either plain through TextFileWriter or as gzip streams through
 * zlib, and the sitemapindex that lists them. open resets the per-file state and writes the
 * header. add_url and add_entry format each entry into a reused buffer and pass it to write_text.
 * write_text also keeps a byte count in plain-file terms, so entry_bytes and closing_bytes can
 * predict a file's size before anything is written. close appends the closing tag and reports
 * whether every write and the close succeeded; error keeps the first errno seen.
 */
#include "output/sitemap_xml.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

// zlib's own buffer is 8 KB; a larger one halves the deflate calls for the
// many small entries of a run.
constexpr unsigned kGzipBufferSize = 128 * 1024;

// Builds the XML declaration and the opening root tag with the sitemap namespace, for both urlset
// and sitemapindex.
void append_header(std::string& out, std::string_view encoding, std::string_view root) {
  out.append("<?xml version=\"1.0\" encoding=\"");
  out.append(encoding);
  out.append("\"?>\n<");
  out.append(root);
  out.append(" xmlns=\"");
  out.append(kSitemapNamespace);
  out.append("\">\n");
}

// One digit after the point, rounded, as "%.1f" gives it in the C locale.
// to_chars ignores the process locale, which a desktop toolkit may have set
// to one with a decimal comma.
void append_priority(std::string& out, double priority) {
  // 64 bytes hold any float in fixed form with one decimal, the largest having 39 integer digits;
  // 0.64f gives "0.6".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, priority, std::chars_format::fixed, 1);
  out.append(buf, res.ptr);
}

}  // namespace

// Owns the gzFile: gzclose runs on destruction unless close already closed the handle and cleared
// it.
struct sitemap::Gz {
  gzFile file = nullptr;
  explicit Gz(gzFile f) : file(f) {}
  ~Gz() {
    if (file != nullptr) gzclose(file);
  }
  Gz(const Gz&) = delete;
  Gz& operator=(const Gz&) = delete;
};

sitemap::sitemap() = default;
sitemap::~sitemap() = default;

std::string escape_xml_location(std::string_view location) { return escape_markup(location, true); }

std::string escape_markup(std::string_view text, bool escape_ampersand) {
  std::string out;
  out.reserve(text.size() + 16);
  // One pass gives what the ordered replacements give: each inserted
  // entity is never escaped again, and "&" in the input becomes "&amp;".
  for (char c : text) {
    switch (c) {
      case '&':
        if (escape_ampersand) {
          out.append("&amp;");
        } else {
          out.push_back(c);
        }
        break;
      case '\'': out.append("&apos;"); break;
      case '"': out.append("&quot;"); break;
      case '>': out.append("&gt;"); break;
      case '<': out.append("&lt;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string local_date_text(std::time_t when) {
  std::tm parts{};
  // When localtime_r fails, the text is "0000-00-00" rather than a date.
  if (localtime_r(&when, &parts) == nullptr) return "0000-00-00";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return buf;
}

void sitemap::write_text(std::string_view text) {
  if (text.empty()) return;
  // Counted as the plain file stores it, in either mode: "a\nb" adds 4 bytes, its LF counted twice
  // for CR LF, so plain and gzip runs split at the same points.
  m_bytes += text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (m_compress != 0) {
    // gzwrite gives 0 on an error (and never a short count otherwise).
    if (m_gz && gzwrite(m_gz->file, text.data(), static_cast<unsigned>(text.size())) !=
                    static_cast<int>(text.size())) {
      int code = Z_OK;
      gzerror(m_gz->file, &code);
      // Only the first failure's errno is kept, and only when zlib reports a system error; later
      // failures just mark the file as not whole.
      if (!m_failed && m_gz_error == 0 && code == Z_ERRNO) m_gz_error = errno;
      m_failed = true;
    }
  } else {
    m_plain.write(text);
  }
}

int sitemap::open(const std::string& file_name, std::string_view encoding, int compress) {
  m_compress = compress;
  // A file left open by an earlier open is dropped without its closing tag before the state is
  // reset.
  if (compress != 0) {
    m_gz.reset();
  } else {
    m_plain.close();
  }
  m_failed = false;
  m_gz_error = 0;
  m_entries = 0;
  m_bytes = 0;
  m_file_name = file_name;
  if (compress != 0) m_file_name.append(kGzipSuffix);
  // The limit is checked on the name without ".gz", after m_file_name is set, so file_name() still
  // gives the refused name.
  if (file_name.size() > kSitemapNameMax) return -1;

  if (compress != 0) {
    // Cleared so that a gzopen failure that sets no errno leaves error() at 0.
    errno = 0;
    gzFile f = gzopen(m_file_name.c_str(), "wb");
    if (f == nullptr) {
      m_gz_error = errno;
      return -1;
    }
    // gzbuffer has to come before the first write, which is the header below.
    gzbuffer(f, kGzipBufferSize);
    m_gz = std::make_unique<Gz>(f);
  } else if (!m_plain.open(m_file_name)) {
    return -1;
  }
  std::string header;
  append_header(header, encoding, "urlset");
  write_text(header);
  return 0;
}

std::string uri_safe_location(std::string_view location) {
  std::string out;
  out.reserve(location.size());
  for (char c : location) {
    const auto byte = static_cast<unsigned char>(c);
    // Space (0x20) and DEL (0x7F) fall inside the escaped ranges; '%' passes through, so an
    // address that is already encoded keeps its escapes.
    if (byte <= 0x20 || byte >= 0x7F) {
      append_percent_escape(out, byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void sitemap::format_entry(std::string_view location, std::string_view lastmod, const char* changefreq,
                           float priority) {
  std::string& e = m_entry;
  e.clear();
  e.append("  <url>\n    <loc>");
  // The cut applies to the raw address, so the written location can pass kLocationMax once percent
  // and XML escapes are added.
  e.append(escape_xml_location(uri_safe_location(cut(location, kLocationMax))));
  e.append("</loc>\n");
  if (!lastmod.empty()) {
    e.append("    <lastmod>");
    e.append(lastmod);
    e.append("</lastmod>\n");
  }
  if (changefreq != nullptr) {
    e.append("    <changefreq>");
    e.append(changefreq);
    e.append("</changefreq>\n");
  }
  if (priority > 0.0f) {  // false for NaN too
    e.append("    <priority>");
    append_priority(e, static_cast<double>(priority));
    e.append("</priority>\n");
  }
  e.append("  </url>\n");
}

std::size_t sitemap::entry_bytes(std::string_view location, std::string_view lastmod,
                                 const char* changefreq, float priority) {
  format_entry(location, lastmod, changefreq, priority);
  return m_entry.size() + static_cast<std::size_t>(std::count(m_entry.begin(), m_entry.end(), '\n'));
}

// The tag plus CR LF, as the plain file stores it: 11 bytes.
std::size_t sitemap::closing_bytes() { return std::string_view("</urlset>\r\n").size(); }

int sitemap::add_url(std::string_view location, std::time_t lastmod, const char* changefreq,
                     float priority) {
  // The formatted date is cached per time value, so entries stamped with the same time reuse it.
  if (lastmod > 0 && (lastmod != m_date_time || m_date_text.empty())) {
    m_date_time = lastmod;
    m_date_text = local_date_text(lastmod);
  }
  return add_entry(location, lastmod > 0 ? std::string_view(m_date_text) : std::string_view(), changefreq,
                   priority);
}

int sitemap::add_entry(std::string_view location, std::string_view lastmod, const char* changefreq,
                       float priority) {
  // Only the handle of the mode given to the last open counts, so after a failed open every add is
  // refused.
  const bool open = m_compress != 0 ? m_gz != nullptr : m_plain.is_open();
  if (!open) return -1;
  format_entry(location, lastmod, changefreq, priority);
  write_text(m_entry);
  ++m_entries;
  return 0;
}

bool sitemap::close() {
  bool whole = true;
  if (m_compress != 0) {
    if (!m_gz) return true;
    // The closing tag goes through write_text, so a failed write here also makes the result false.
    write_text("</urlset>\n");
    errno = 0;
    if (gzclose(m_gz->file) != Z_OK) {
      whole = false;
      if (m_gz_error == 0) m_gz_error = errno;
    }
    // Cleared so that the Gz destructor does not close the handle a second time.
    m_gz->file = nullptr;
    m_gz.reset();
  } else {
    if (!m_plain.is_open()) return true;
    write_text("</urlset>\n");
    if (!m_plain.close()) whole = false;
  }
  if (m_failed) whole = false;
  m_failed = false;
  return whole;
}

int sitemap::error() const { return m_compress != 0 ? m_gz_error : m_plain.error(); }

std::string sitemap_index_path() { return program_dir() + "sitemapxml/index.xml"; }

bool write_sitemap_index(int count, std::string_view encoding, int compress) {
  return write_sitemap_index_to(sitemap_index_path(), count, encoding, compress);
}

bool write_sitemap_index_to(const std::string& path, int count, std::string_view encoding, int compress,
                            int* error) {
  if (error != nullptr) *error = 0;
  // Every listed file gets the date the index is written, not a date of its own.
  const std::string date = local_date_text(std::time(nullptr));
  if (path.size() > kIndexPathMax) return false;
  TextFileWriter out;
  if (!out.open(path)) {
    if (error != nullptr) *error = out.error();
    return false;
  }

  // A real host never holds an XML special character; escaping keeps the
  // index well-formed whatever the start address was.
  // The site as it answers: scheme, host and any port that is not the
  // scheme's own.
  const std::string named = crawl_state().site_origin();
  const std::string site = escape_xml_location(named.empty() ? "http://" + crawl_state().site_host() : named);
  std::string text;
  append_header(text, encoding, "sitemapindex");
  for (int i = 1; i <= count; ++i) {
    text.append("  <sitemap>\n    <loc>");
    text.append(site);
    text.append("/sitemapxml/sitemap");
    text.append(std::to_string(i));
    text.append(".xml");
    // Names follow sitemapN.xml, plus ".gz" when compressed: the names the rollover gives its
    // files.
    if (compress != 0) text.append(kGzipSuffix);
    text.append("</loc>\n    <lastmod>");
    text.append(date);
    text.append("</lastmod>\n  </sitemap>\n");
  }
  text.append("</sitemapindex>\n");
  out.write(text);
  const bool whole = out.close();
  if (!whole && error != nullptr) *error = out.error();
  return whole;
}

}  // namespace cartolane
