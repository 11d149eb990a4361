#include "output/sitemap_html.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "output/sitemap_xml.hpp"
#include "support/home.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kUrlsLoop = "<!--{loop urls}-->";
constexpr std::string_view kPagesLoop = "<!--{loop pages}-->";
constexpr std::string_view kLoopEnd = "<!--{/loop}-->";

using Fill = std::pair<std::string_view, std::string_view>;

// Replaces every placeholder of fills in body in one pass, so that text put
// in for one placeholder (an address holding "{{TITLE}}") is never taken
// for another. Placeholders match exactly, letter case included. Where each
// placeholder next occurs is kept and searched again only once passed, so
// the cost is linear in the body however many placeholders it holds.
template <std::size_t N>
void fill_into(std::string& out, std::string_view body, const std::array<Fill, N>& fills) {
  out.clear();
  out.reserve(body.size() + 256);
  std::array<std::size_t, N> next{};
  for (std::size_t f = 0; f < N; ++f) next[f] = body.find(fills[f].first);
  std::size_t pos = 0;
  for (;;) {
    std::size_t which = N;
    for (std::size_t f = 0; f < N; ++f) {
      if (next[f] != std::string_view::npos && (which == N || next[f] < next[which])) which = f;
    }
    if (which == N) break;
    const std::size_t at = next[which];
    out.append(body.substr(pos, at - pos));
    out.append(fills[which].second);
    pos = at + fills[which].first.size();
    // A placeholder found inside the one just replaced is searched again
    // from behind it.
    for (std::size_t f = 0; f < N; ++f) {
      if (next[f] != std::string_view::npos && next[f] < pos) next[f] = body.find(fills[f].first, pos);
    }
  }
  out.append(body.substr(pos));
}

// The length of the valid UTF-8 sequence at the start of s, or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Where the loop's end marker leaves the cursor: behind the first end
// marker after the loop marker at `marker`, or none.
std::optional<std::size_t> behind_loop_end(const std::string& text, std::size_t marker,
                                           std::string_view loop) {
  const std::size_t end = text.find(kLoopEnd, marker + loop.size());
  if (end == std::string::npos) return std::nullopt;
  return end + kLoopEnd.size();
}

}  // namespace

std::vector<int> pager_numbers(int total, int current) {
  std::vector<int> numbers;
  if (total < 1) return numbers;
  numbers.push_back(1);
  // Computed in long long: a current page near INT_MAX must not overflow.
  const long long from = std::max(2LL, static_cast<long long>(current) - kPagerReach);
  const long long to = std::min(static_cast<long long>(total) - 1, static_cast<long long>(current) + kPagerReach);
  for (long long i = from; i <= to; ++i) numbers.push_back(static_cast<int>(i));
  if (total > 1) numbers.push_back(total);
  return numbers;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = utf8_sequence(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string escape_html_title(std::string_view title) {
  std::string out;
  out.reserve(title.size() + 16);
  while (!title.empty()) {
    const std::size_t n = utf8_sequence(title);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");  // U+FFFD for each byte that starts no valid sequence
      title.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      switch (title[0]) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&#39;"); break;
        default: out.push_back(title[0]);
      }
    } else {
      out.append(title.substr(0, n));
    }
    title.remove_prefix(n);
  }
  return out;
}

std::string escape_html_address(std::string_view address) {
  return escape_markup(cut(address, kHtmlAddressMax), false);
}

int sitemap_html::open_page(const std::string& file_name, std::string_view charset,
                            std::string_view site_host, std::string_view folder, int total_pages,
                            int current_page) {
  m_total_pages = total_pages;
  m_current_page = current_page;
  m_folder = cut(folder, kHtmlFolderMax);
  m_site_host = cut(site_host, kHtmlHostMax);
  m_charset = cut(charset, kHtmlCharsetMax);

  m_page.close();
  if (file_name.size() > kHtmlNameMax || !m_page.open(file_name)) return -1;

  load_template();

  if (m_cursor) {
    const std::string& text = *m_template;
    const std::size_t marker = text.find(kUrlsLoop, *m_cursor);
    if (marker != std::string::npos && marker > *m_cursor) {
      m_page.write(std::string_view(text).substr(*m_cursor, marker - *m_cursor));
      m_cursor = behind_loop_end(text, marker, kUrlsLoop);
    } else {
      m_cursor.reset();
    }
  }
  return 0;
}

void sitemap_html::load_template() {
  m_template.reset();
  m_cursor.reset();
  m_pages_body.reset();
  m_urls_body.reset();

  std::string path = m_folder;
  path.append(kTemplateFileName);
  if (path.size() > kTemplatePathMax) return;

  const FileInfo& info = file_info(path.c_str());
  if (info.size <= 0 || info.modified == 0) return;
  std::string raw(static_cast<std::size_t>(info.size), '\0');
  const int got = read_file(path.c_str(), raw.data(), info.size);
  if (got <= 0) return;
  raw.resize(static_cast<std::size_t>(got));
  // The template is text: it ends at its first NUL byte, as every search
  // over it would.
  if (const std::size_t nul = raw.find('\0'); nul != std::string::npos) raw.resize(nul);

  // Held in a growing string: the filled text is kept whole however far
  // the substitutions take it beyond the file's size.
  std::string text;
  fill_into(text, raw, std::array<Fill, 2>{Fill{"{{SITE_HOST}}", m_site_host},
                                          Fill{"{{SITE_CHARSET}}", m_charset}});
  if (!contains_nocase(text, HOME_DOMAIN)) return;

  // Loop bodies are found ignoring letter case and kept to kBodyMax bytes.
  m_urls_body = std::string(cut(extract_between(text.c_str(), kUrlsLoop.data(), kLoopEnd.data()), kBodyMax));
  m_pages_body = std::string(cut(extract_between(text.c_str(), kPagesLoop.data(), kLoopEnd.data()), kBodyMax));
  m_template = std::move(text);
  m_cursor = 0;
}

int sitemap_html::add_url(std::string_view address, std::string_view title) {
  if (!m_page.is_open()) return -1;
  if (!m_urls_body || m_urls_body->empty()) {
    m_work.assign("<a target=_blank href=\"");
    // The address goes in whole; only a double quote, which would end the
    // attribute and let crawled text into the markup, is written as "&quot;".
    for (char c : address) {
      if (c == '"') {
        m_work.append("&quot;");
      } else {
        m_work.push_back(c);
      }
    }
    m_work.append("\">");
    m_work.append(escape_html_title(title));
    m_work.append("</a><br>\n");
  } else {
    const std::string escaped = escape_html_address(address);
    const std::string shown = escape_html_title(title);
    fill_into(m_work, *m_urls_body,
              std::array<Fill, 2>{Fill{"{{URL}}", escaped}, Fill{"{{TITLE}}", shown}});
    m_work.push_back('\n');
  }
  m_page.write(m_work);
  return 0;
}

bool sitemap_html::close_page() {
  if (!m_page.is_open()) return true;

  if (m_cursor) {
    const std::string& text = *m_template;
    const std::size_t marker = text.find(kPagesLoop, *m_cursor);
    if (marker != std::string::npos && marker > *m_cursor) {
      m_page.write(std::string_view(text).substr(*m_cursor, marker - *m_cursor));
      m_cursor = behind_loop_end(text, marker, kPagesLoop);
    } else {
      m_cursor.reset();
    }
  }

  std::string pager;
  for (const int i : pager_numbers(m_total_pages, m_current_page)) {
    const std::string n = std::to_string(i);
    const std::string page_url = "sitemap" + n + ".html";
    if (m_pages_body) {
      const std::string number =
          i == m_current_page ? "<span class='curr_page'>" + n + "</span>\n" : n;
      fill_into(m_work, *m_pages_body,
                std::array<Fill, 2>{Fill{"{{PAGE_URL}}", page_url}, Fill{"{{PAGE_NUMBER}}", number}});
      pager.append(m_work);
      pager.push_back('\n');
    } else if (i == m_current_page) {
      pager.append("<a href=" + page_url + "><b>" + n + "</b></a>&nbsp;\n");
    } else {
      pager.append("<a href=" + page_url + ">" + n + "</a>&nbsp;\n");
    }
  }
  m_page.write(pager);

  if (m_cursor) m_page.write(std::string_view(*m_template).substr(*m_cursor));
  return m_page.close();
}

}  // namespace cartolane
