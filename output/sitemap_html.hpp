// HTML sitemap pages from the user's template, or the bare fallback markup
// when no usable template exists (missing, empty, or without HOME_DOMAIN).
//
// Template language: "{{SITE_HOST}}" and "{{SITE_CHARSET}}" anywhere; an
// addresses loop "<!--{loop urls}-->" ... "<!--{/loop}-->" with "{{URL}}"
// and "{{TITLE}}"; a pages loop "<!--{loop pages}-->" ... "<!--{/loop}-->"
// with "{{PAGE_URL}}" and "{{PAGE_NUMBER}}". Every LF written is stored as
// CR LF, template bytes included.
//
// Not thread-safe: one object belongs to the thread of one generation run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "page/url.hpp"
#include "support/text_file.hpp"

namespace cartolane {

inline constexpr std::size_t kTemplateSpare = 10240;  // room the loader used to add to the file's size
inline constexpr std::size_t kBodySize = 10240;       // a loop body holds at most 10238 bytes
inline constexpr std::size_t kBodyMax = kBodySize - 2;
inline constexpr std::size_t kHtmlNameMax = 510;      // longest page file name accepted
inline constexpr std::size_t kHtmlFolderMax = 510;
inline constexpr std::size_t kHtmlHostMax = 510;
inline constexpr std::size_t kHtmlCharsetMax = 254;
inline constexpr std::size_t kTemplatePathMax = 1022;
inline constexpr std::size_t kHtmlAddressMax = kUrlMax;  // the escaped form starts from this cut
inline constexpr std::string_view kTemplateFileName = "sitemap_template.html";

class sitemap_html {
 public:
  sitemap_html() = default;
  sitemap_html(const sitemap_html&) = delete;
  sitemap_html& operator=(const sitemap_html&) = delete;

  // Creates the page file, loads the template and writes the head.
  // 0, or -1 when the file cannot be created (a name longer than
  // kHtmlNameMax is refused, never cut to another file's name).
  int open_page(const std::string& file_name, std::string_view charset, std::string_view site_host,
                std::string_view folder, int total_pages, int current_page);
  // Reads folder + "sitemap_template.html" afresh and fills the site's
  // placeholders; no usable template leaves no text, cursor or bodies.
  void load_template();
  // One address of the page; -1 with no page open. The template form
  // escapes the address (escape_html_address); the fallback line keeps it
  // whole, a double quote written as "&quot;" so it cannot end the attribute.
  int add_url(std::string_view address, std::string_view title);
  // Middle, pager and tail, then closes; nothing with no page open.
  void close_page();

 private:
  TextFileWriter m_page;
  std::string m_folder;
  std::string m_site_host;
  std::string m_charset;
  int m_total_pages = 0;
  int m_current_page = 0;
  std::optional<std::string> m_template;      // placeholders of the site filled
  std::optional<std::size_t> m_cursor;        // start of what is still to be written
  std::optional<std::string> m_pages_body;
  std::optional<std::string> m_urls_body;
  std::string m_work;                         // reused for each filled body
};

// The address as the template form writes it: cut to 1022 bytes, then
// ' " > < escaped in that order (an ampersand stays as it is).
std::string escape_html_address(std::string_view address);

}  // namespace cartolane
