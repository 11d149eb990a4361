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
#include <vector>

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
// The escaped form starts from this cut: the longest address a sitemap
// may list, so that no listed address is cut to another one.
inline constexpr std::size_t kHtmlAddressMax = kUrlMax;
// The pager lists the first and the last page and those less than ten
// from the current one: at most 21 numbers, so that the pages of a run
// grow linearly with their number.
inline constexpr int kPagerReach = 9;
// The charset every page is written in and {{SITE_CHARSET}} names.
inline constexpr std::string_view kHtmlCharset = "UTF-8";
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
  // The title is written as escape_html_title gives it, in both forms.
  int add_url(std::string_view address, std::string_view title);
  // Middle, pager and tail, then closes; nothing with no page open. false
  // when any write, the flush or the close failed: the page is not whole.
  bool close_page();
  // The errno of the page's first failure, kept after close_page; 0 when
  // none was told.
  int error() const { return m_page.error(); }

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

// The page numbers the pager of page current lists, in order.
std::vector<int> pager_numbers(int total, int current);

// Whether text is UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// A title as a page shows it: bytes that are not valid UTF-8 each become
// U+FFFD, then & < > " ' are written as character references.
std::string escape_html_title(std::string_view title);

// The address as the template form writes it: cut to kHtmlAddressMax bytes, then
// ' " > < escaped in that order (an ampersand stays as it is).
std::string escape_html_address(std::string_view address);

}  // namespace cartolane
