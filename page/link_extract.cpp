#include "page/link_extract.hpp"

#include <algorithm>
#include <cstring>

#include "page/char_refs.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {


// Appends bytes without NULs, up to max bytes in out.
void append_cut(std::string& out, std::string_view bytes, std::size_t max) {
  for (char c : bytes) {
    if (out.size() >= max) return;
    if (c != '\0') out.push_back(c);
  }
}

// A numeric reference becomes its byte when it is ASCII; any other code
// point becomes its UTF-8 bytes percent-encoded, as a browser requests it.
void append_code_point(std::string& out, unsigned long cp) {
  std::string utf8;
  append_utf8(utf8, cp);
  if (utf8.size() == 1) {
    out.push_back(utf8.front());
    return;
  }
  for (const char c : utf8) append_percent_escape(out, static_cast<unsigned char>(c));
}

// An attribute value's references decoded as an address needs them.
std::string decode_href_references(std::string_view value) {
  return decode_references(value, ReferenceContext::Attribute, append_code_point);
}

// Browsers drop white space at both ends of an address, remove tabs and
// line breaks inside it and send a space as %20 (and a form feed as %0C,
// as the URL Standard encodes C0 controls), so no white space is left.
// NUL bytes are dropped first, so they hide no white space at the ends.
std::string clean_address(std::string_view value, std::size_t max) {
  const auto droppable = [](char c) { return is_ascii_space(c) || c == '\0'; };
  while (!value.empty() && droppable(value.front())) value.remove_prefix(1);
  while (!value.empty() && droppable(value.back())) value.remove_suffix(1);
  std::string out;
  out.reserve(std::min(value.size(), max));
  for (char c : value) {
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') continue;
    if (c == ' ' || c == '\f') {
      if (out.size() + 3 > max) break;
      out.append(c == ' ' ? "%20" : "%0C");
      continue;
    }
    if (out.size() >= max) break;
    out.push_back(c);
  }
  return out;
}

bool is_href_at(std::string_view html, std::size_t k) {
  return k + 4 <= html.size() && (html[k] | 0x20) == 'h' && (html[k + 1] | 0x20) == 'r' &&
         (html[k + 2] | 0x20) == 'e' && (html[k + 3] | 0x20) == 'f';
}

// A name "href" that can start an attribute: behind white space, and not
// the start of a longer name ("hreflang"). A longer name cut by the end of
// the span gives no value either, so it never needs to count.
bool is_href_name(std::string_view html, std::size_t k) {
  if (k == 0 || !is_ascii_space(html[k - 1]) || !is_href_at(html, k)) return false;
  const std::size_t j = k + 4;
  return j == html.size() || is_ascii_space(html[j]) || html[j] == '=' || html[j] == '>' || html[j] == '/';
}

// Tags packed close together are found by looking at the next few bytes;
// a library search costs more than it saves there.
constexpr std::size_t kNearBytes = 16;

// html.find(c, from), quicker when c is near.
std::size_t find_byte(std::string_view html, char c, std::size_t from) {
  const std::size_t near_end = std::min(html.size(), from + kNearBytes);
  for (std::size_t pos = from; pos < near_end; ++pos) {
    if (html[pos] == c) return pos;
  }
  return near_end == html.size() ? std::string_view::npos : html.find(c, near_end);
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The position behind the ">" that ends the start tag whose name begins at
// i, read as HTML tokenises a tag: a quoted attribute value runs to its
// matching quote whatever it holds ("<", ">", "<a href=...>"). npos when
// the tag runs to the end of the text.
std::size_t tag_end(std::string_view html, std::size_t i) {
  const std::size_t n = html.size();
  while (i < n && !is_ascii_space(html[i]) && html[i] != '/' && html[i] != '>') ++i;
  for (;;) {
    while (i < n && (is_ascii_space(html[i]) || html[i] == '/')) ++i;
    if (i >= n) return std::string_view::npos;
    if (html[i] == '>') return i + 1;
    ++i;  // the first byte of a name may be "=" or a quote
    while (i < n && !is_ascii_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    while (i < n && is_ascii_space(html[i])) ++i;
    if (i >= n || html[i] != '=') continue;
    ++i;
    while (i < n && is_ascii_space(html[i])) ++i;
    if (i >= n) return std::string_view::npos;
    if (html[i] == '"' || html[i] == '\'') {
      const std::size_t close = html.find(html[i], i + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 1;
    } else {
      while (i < n && !is_ascii_space(html[i]) && html[i] != '>') ++i;
    }
  }
}

// The first "<a" at or after from, any case. Other start tags are passed
// over whole, so markup inside their attribute values is no anchor
// (<link href="data:text/html,<a href=/x>"> names no page /x).
std::size_t find_anchor(std::string_view html, std::size_t from) {
  for (std::size_t pos = find_byte(html, '<', from); pos != std::string_view::npos;
       pos = find_byte(html, '<', pos + 1)) {
    if (pos + 1 >= html.size()) break;
    const char c = html[pos + 1];
    if ((c | 0x20) == 'a') return pos;
    if (is_letter(c)) {
      const std::size_t end = tag_end(html, pos + 1);
      if (end == std::string_view::npos) break;
      pos = end - 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

LinkScanner::LinkScanner(std::string_view html) : m_html(html) {}

// The anchor text starts behind the first ">" at or after resume that is not
// followed (after spaces, CRs and LFs only) by another "<". Every ">" from
// the first one up to that one belongs to one chain, so any later resume
// that lies inside the chain ends at the same text: the chain is kept.
void LinkScanner::find_text_start(std::size_t resume) {
  const std::string_view html = m_html;
  m_chain_valid = true;
  m_chain_from = resume;
  std::size_t p = resume;
  while (true) {
    const std::size_t gt = find_byte(html, '>', p);
    if (gt == std::string_view::npos) {  // no text behind any later anchor either
      m_chain_last_gt = html.size();
      m_text_start = kNoMoreLinks;
      return;
    }
    m_chain_last_gt = gt;
    p = gt + 1;
    while (p < html.size() && (html[p] == ' ' || html[p] == '\r' || html[p] == '\n')) ++p;
    if (p >= html.size() || html[p] != '<') break;
  }
  m_text_start = p;
  m_text_end = html.find('<', p);
  if (m_text_end == std::string_view::npos) m_text_start = kNoMoreLinks;
}

// The first href name at or after from; the search resumes where the last
// one ended while from lies inside the region it covered.
std::size_t LinkScanner::find_href_name(std::size_t from) {
  const std::string_view html = m_html;
  m_name_valid = true;
  m_name_from = from;
  m_name_at = html.size();
  for (std::size_t k = from; k < html.size(); ++k) {
    if ((html[k] | 0x20) == 'h' && is_href_name(html, k)) {
      m_name_at = k;
      break;
    }
  }
  return m_name_at;
}

// The value behind the href name at name: its bytes and the position of
// what ends it (the closing quote, or the white space or ">" behind an
// unquoted value). kNoMoreLinks when nothing can end it or there is no "=".
void LinkScanner::read_value(std::size_t name) {
  if (m_value_name == name) return;
  const std::string_view html = m_html;
  m_value_name = name;
  m_value_end_mark = kNoMoreLinks;
  m_href_valid = false;
  std::size_t j = name + 4;
  while (j < html.size() && is_ascii_space(html[j])) ++j;
  if (j >= html.size() || html[j] != '=') return;
  ++j;
  while (j < html.size() && is_ascii_space(html[j])) ++j;
  if (j >= html.size()) return;
  if (html[j] == '"' || html[j] == '\'') {
    const std::size_t close = html.find(html[j], j + 1);
    if (close == std::string_view::npos) return;
    m_value = html.substr(j + 1, close - j - 1);
    m_value_end_mark = close;
    return;
  }
  std::size_t end = j;
  while (end < html.size() && !is_ascii_space(html[end]) && html[end] != '>') ++end;
  if (end == html.size()) return;
  m_value = html.substr(j, end - j);
  m_value_end_mark = end;
}

std::size_t LinkScanner::next(std::size_t from, std::string& text, std::string& href,
                              std::size_t text_size, std::size_t href_size) {
  text.clear();
  href.clear();
  m_href_too_long = false;
  const std::string_view html = m_html;
  if (from >= html.size()) return kNoMoreLinks;
  const std::size_t anchor = find_anchor(html, from);
  if (anchor == std::string_view::npos) return kNoMoreLinks;
  const std::size_t resume = anchor + 2;

  // The searches are made again only when resume has left the region the
  // last one covered.
  if (!m_chain_valid || resume < m_chain_from || resume > m_chain_last_gt) find_text_start(resume);
  if (m_text_start == kNoMoreLinks) return kNoMoreLinks;
  const std::size_t text_max = text_size == 0 ? 0 : text_size - 1;
  if (m_text_for != m_text_start || m_text_max != text_max) {
    m_text.clear();
    append_cut(m_text, html.substr(m_text_start, m_text_end - m_text_start), text_max);
    m_text_for = m_text_start;
    m_text_max = text_max;
  }
  text = m_text;

  // The anchor span: from behind "<a" to the "<" that ends the text, at
  // most kAnchorSpanMax bytes. The name must lie whole inside it, and the
  // byte before it too.
  const std::size_t span_end = resume + std::min(m_text_end - resume, kAnchorSpanMax);
  const std::size_t name = m_name_valid && m_name_from <= resume + 1 && resume + 1 <= m_name_at
                               ? m_name_at
                               : find_href_name(resume + 1);
  if (name >= html.size() || name + 4 > span_end) return resume;
  read_value(name);
  if (m_value_end_mark == kNoMoreLinks || m_value_end_mark >= span_end || m_value.empty()) {
    m_href_too_long = m_value_end_mark != kNoMoreLinks && m_value_end_mark >= resume + kAnchorSpanMax;
    return resume;
  }
  const std::size_t href_max = href_size == 0 ? 0 : href_size - 1;
  if (!m_href_valid || m_href_max != href_max) {
    m_href = m_value.find('&') == std::string_view::npos ? clean_address(m_value, href_max)
                                                         : clean_address(decode_href_references(m_value), href_max);
    m_href_max = href_max;
    m_href_valid = true;
  }
  href = m_href;
  return resume;
}

std::size_t next_link(std::string_view html, std::size_t from, std::string& text, std::string& href,
                      std::size_t text_size, std::size_t href_size) {
  return LinkScanner(html).next(from, text, href, text_size, href_size);
}

std::string clean_href(std::string_view value, std::size_t max) {
  return clean_address(decode_href_references(value), max);
}

}  // namespace cartolane
