// The anchor scan as it was first written: plain searches from the resume
// position on every call, quadratic over a walk of a hostile page. Kept for
// the tests and the fuzz target, which check that the linear scanner gives
// exactly what this gives.
#include "tests/link_reference.hpp"

#include <algorithm>
#include <cstring>

#include "page/char_refs.hpp"
#include "page/link_extract.hpp"

namespace cartolane::reference {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Beyond the last Unicode code point; also stops the accumulation early.
constexpr unsigned long kMaxCodePoint = 0x10FFFF;
constexpr unsigned long kReplacement = 0xFFFD;

// ASCII white space as HTML knows it: space, tab, LF, FF, CR.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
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
  if (cp == 0 || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  unsigned char bytes[4];
  int n = 0;
  if (cp < 0x800) {
    bytes[n++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    bytes[n++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    bytes[n++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  }
  bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  for (int i = 0; i < n; ++i) {
    out.push_back('%');
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
}

// The references of an attribute value, by the page's one decoder (its
// own tests check it); what lies beyond ASCII percent-encoded.
std::string decode_references(std::string_view s) {
  return cartolane::decode_references(s, ReferenceContext::Attribute, append_code_point);
}

// Browsers drop white space at both ends of an address, remove tabs and
// line breaks inside it and send a space as %20 (and a form feed as %0C,
// as the URL Standard encodes C0 controls), so no white space is left.
// NUL bytes are dropped first, so they hide no white space at the ends.
std::string clean_address(std::string_view value, std::size_t max) {
  const auto droppable = [](char c) { return is_space(c) || c == '\0'; };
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

// The value of the first href attribute in span: the name "href" behind
// white space, then "=" (white space around it allowed); a quoted value runs
// to its matching quote, an unquoted one to white space or ">". Empty when
// there is none or it runs to the end of the span.
std::string_view href_value(std::string_view span) {
  std::size_t at = 0;
  while (true) {
    std::size_t name = std::string_view::npos;
    for (std::size_t k = at; k + 4 <= span.size(); ++k) {
      if ((span[k] | 0x20) == 'h' && (span[k + 1] | 0x20) == 'r' && (span[k + 2] | 0x20) == 'e' &&
          (span[k + 3] | 0x20) == 'f' && k > 0 && is_space(span[k - 1])) {
        name = k;
        break;
      }
    }
    if (name == std::string_view::npos) return {};
    std::size_t j = name + 4;
    // A longer name ("hreflang") is another attribute.
    if (j < span.size() && !is_space(span[j]) && span[j] != '=' && span[j] != '>' && span[j] != '/') {
      at = j;
      continue;
    }
    while (j < span.size() && is_space(span[j])) ++j;
    if (j >= span.size() || span[j] != '=') return {};  // "href" without a value
    ++j;
    while (j < span.size() && is_space(span[j])) ++j;
    if (j >= span.size()) return {};
    if (span[j] == '"' || span[j] == '\'') {
      const std::size_t close = span.find(span[j], j + 1);
      if (close == std::string_view::npos) return {};
      return span.substr(j + 1, close - j - 1);
    }
    std::size_t end = j;
    while (end < span.size() && !is_space(span[end]) && span[end] != '>') ++end;
    if (end == span.size()) return {};
    return span.substr(j, end - j);
  }
}

// Where the start tag whose name starts at i ends: behind its ">", the
// ">" and "<" inside quoted attribute values passed over.
std::size_t tag_end(std::string_view html, std::size_t i) {
  enum class State { Name, Between, AttrName, AfterName, BeforeValue, Quoted, Unquoted } state = State::Name;
  char quote = 0;
  for (; i < html.size(); ++i) {
    const char c = html[i];
    switch (state) {
      case State::Name:
      case State::Unquoted:
        if (c == '>') return i + 1;
        if (is_space(c)) state = State::Between;
        else if (c == '/' && state == State::Name) state = State::Between;
        break;
      case State::Between:
        if (c == '>') return i + 1;
        if (!is_space(c) && c != '/') state = State::AttrName;
        break;
      case State::AttrName:
        if (c == '>') return i + 1;
        if (c == '=') state = State::BeforeValue;
        else if (is_space(c)) state = State::AfterName;
        else if (c == '/') state = State::Between;
        break;
      case State::AfterName:
        if (c == '>') return i + 1;
        if (c == '=') state = State::BeforeValue;
        else if (!is_space(c)) state = c == '/' ? State::Between : State::AttrName;
        break;
      case State::BeforeValue:
        if (c == '"' || c == '\'') {
          quote = c;
          state = State::Quoted;
        } else if (c == '>') {
          return i + 1;
        } else if (!is_space(c)) {
          state = State::Unquoted;
        }
        break;
      case State::Quoted:
        if (c == quote) state = State::Between;
        break;
    }
  }
  return std::string_view::npos;
}

// The first "<a" at or after from, any case; other start tags are passed
// over whole.
std::size_t find_anchor(std::string_view html, std::size_t from) {
  for (std::size_t pos = html.find('<', from); pos != std::string_view::npos; pos = html.find('<', pos + 1)) {
    if (pos + 1 >= html.size()) break;
    const char c = html[pos + 1];
    if ((c | 0x20) == 'a') return pos;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      const std::size_t end = tag_end(html, pos + 1);
      if (end == std::string_view::npos) break;
      pos = end - 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t next_link_plain(std::string_view html, std::size_t from, std::string& text, std::string& href,
                      std::size_t text_size, std::size_t href_size) {
  text.clear();
  href.clear();
  if (from >= html.size()) return kNoMoreLinks;
  const std::size_t anchor = find_anchor(html, from);
  if (anchor == std::string_view::npos) return kNoMoreLinks;
  const std::size_t resume = anchor + 2;

  // The text begins behind the first ">" that is not followed (after
  // spaces, CRs and LFs only) by another "<".
  std::size_t p = resume;
  while (true) {
    const std::size_t gt = html.find('>', p);
    if (gt == std::string_view::npos) return kNoMoreLinks;
    p = gt + 1;
    while (p < html.size() && (html[p] == ' ' || html[p] == '\r' || html[p] == '\n')) ++p;
    if (p >= html.size() || html[p] != '<') break;
  }
  const std::size_t lt = html.find('<', p);
  if (lt == std::string_view::npos) return kNoMoreLinks;

  append_cut(text, html.substr(p, lt - p), text_size == 0 ? 0 : text_size - 1);
  const std::string_view span = html.substr(resume, std::min(lt - resume, kAnchorSpanMax));
  const std::string_view value = href_value(span);
  if (value.empty()) return resume;
  const std::size_t max = href_size == 0 ? 0 : href_size - 1;
  href = value.find('&') == std::string_view::npos ? clean_address(value, max)
                                                   : clean_address(decode_references(value), max);
  return resume;
}

}  // namespace cartolane::reference
