/*
 * Splits a run's entries across numbered sitemap files, written through one reused sitemap object
 * into the staged folder. add sizes each entry with entry_bytes before writing it. A new file is
 * begun, and the current one closed and its outcome reported to the folder, when no file is open
 * yet, the count cap is reached, or the entry plus the closing tag would pass the byte cap. This
 * goes on until max_files files exist. The destructor calls finish, so the last file is closed
 * even without an explicit call.
 */
#include "output/sitemap_rollover.hpp"

#include "core/channels.hpp"
#include "output/staged_folder.hpp"

namespace cartolane {

SitemapRollover::SitemapRollover(StagedFolder& folder, std::string_view encoding, int compress, SitemapCaps caps)
    : m_folder(folder), m_encoding(encoding), m_compress(compress), m_caps(caps) {}

SitemapRollover::~SitemapRollover() { finish(); }

void SitemapRollover::close_file() {
  if (!m_name.empty()) m_folder.finish(m_name, m_xml.close(), m_xml.error());
  m_name.clear();
}

void SitemapRollover::begin_file() {
  close_file();
  ++m_files;
  m_entries = 0;
  m_bytes = 0;
  const std::string name = "sitemap" + std::to_string(m_files) + ".xml";
  const std::string shown = name + (m_compress != 0 ? std::string(kGzipSuffix) : "");
  // The entries of a file that cannot be created are counted all the same,
  // so that the next file begins where it would have.
  if (!m_folder.usable() || m_folder.live_path(shown).size() > kRunPathMax) {
    m_folder.fail(shown, 0);
  } else if (m_xml.open(m_folder.staged_path(name), m_encoding, m_compress) != 0) {
    m_folder.fail(shown, m_xml.error());
  } else {
    m_name = shown;
    // The count starts from the header bytes that open already wrote, so both caps cover the whole
    // file.
    m_bytes = m_xml.byte_count();
  }
}

bool SitemapRollover::add(std::string_view location, std::string_view lastmod, const char* changefreq,
                          float priority) {
  if (m_index_full) return false;
  const std::size_t entry = m_xml.entry_bytes(location, lastmod, changefreq, priority);
  if (m_files == 0 || m_entries >= m_caps.max_urls || m_bytes + entry + sitemap::closing_bytes() > m_caps.max_bytes) {
    if (static_cast<std::size_t>(m_files) >= m_caps.max_files) {
      close_file();
      log_message("网站地图索引已满（%zu个文件），其余网址未列入。", m_caps.max_files);
      m_index_full = true;
      return false;
    }
    begin_file();
  }
  if (!m_name.empty()) m_xml.add_entry(location, lastmod, changefreq, priority);
  ++m_entries;
  m_bytes += entry;
  return true;
}

void SitemapRollover::finish() { close_file(); }

}  // namespace cartolane
