/*
 * Reads what a page says about itself from the start of its text. scan_head steps from one "<" to
 * the next over at most kHeadScanMax bytes, passing over comments, doctypes and end tags, and
 * stops at </head> or <body>. Attributes are read through read_tag only for meta, link and base.
 * Script, style, title and textarea contents are jumped over to their end tag, and the first
 * title's raw bytes are kept for make_title to convert, decode and cut later. The first base href,
 * canonical link and charset win, while robots directives from meta tags and X-Robots-Tag headers
 * add up.
 */
#include "page/head_scan.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "page/char_refs.hpp"
#include "page/link_extract.hpp"
#include "page/robots.hpp"
#include "support/charset.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The value is a view into the scanned text, so it is valid only while the html given to scan_head
// lives.
struct Attribute {
  std::string name;  // lower case
  std::string_view value;
};

// One start tag, read from behind "<": its name (lower case) and attributes
// (the first of each name), and the position behind its ">", or npos when
// the tag runs past the end of the text.
struct Tag {
  std::string name;
  std::vector<Attribute> attributes;
  std::size_t end = std::string_view::npos;

  // Exact match against the lower-cased stored names; the pointer is valid only until attributes
  // grows.
  const std::string_view* find(std::string_view attr) const {
    for (const Attribute& a : attributes) {
      if (a.name == attr) return &a.value;
    }
    return nullptr;
  }
};

// Attributes are kept only for the tags whose attributes we read; other
// tags are walked the same way, so a ">" inside their quotes ends nothing.
Tag read_tag(std::string_view t, std::size_t i, bool keep_attributes) {
  Tag tag;
  // i is the first character of the tag name, just behind "<"; a tag that ends before its ">"
  // keeps end at npos.
  const std::size_t name_start = i;
  while (i < t.size() && !is_space(t[i]) && t[i] != '/' && t[i] != '>') ++i;
  tag.name = lower_ascii(t.substr(name_start, i - name_start));
  for (;;) {
    while (i < t.size() && (is_space(t[i]) || t[i] == '/')) ++i;
    if (i >= t.size()) return tag;
    if (t[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    const std::size_t attr_start = i;
    ++i;  // the first character of a name may be "="
    while (i < t.size() && !is_space(t[i]) && t[i] != '/' && t[i] != '>' && t[i] != '=') ++i;
    const std::string_view attr_name = t.substr(attr_start, i - attr_start);
    while (i < t.size() && is_space(t[i])) ++i;
    std::string_view value;
    // An attribute without "=" keeps an empty value but is still found, so `<meta charset>` yields
    // a charset attribute whose value is "".
    if (i < t.size() && t[i] == '=') {
      ++i;
      while (i < t.size() && is_space(t[i])) ++i;
      if (i >= t.size()) return tag;
      if (t[i] == '"' || t[i] == '\'') {
        // A quoted value runs to its matching quote whatever it holds, so a ">" inside it does not
        // end the tag; with no closing quote the tag counts as unterminated.
        const std::size_t close = t.find(t[i], i + 1);
        if (close == std::string_view::npos) return tag;
        value = t.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const std::size_t value_start = i;
        while (i < t.size() && !is_space(t[i]) && t[i] != '>') ++i;
        value = t.substr(value_start, i - value_start);
      }
    }
    if (keep_attributes) {
      std::string lower = lower_ascii(attr_name);
      // Repeated names keep the first, so `<meta name=a name=robots>` reads its name as "a".
      if (!tag.find(lower)) tag.attributes.push_back({std::move(lower), value});
    }
  }
}

// Tokens are split on ASCII white space and compared in any case: "alternate Canonical" holds
// "canonical", "canonical-x" does not.
bool has_token(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_space(list[i])) ++i;
    const std::size_t start = i;
    while (i < list.size() && !is_space(list[i])) ++i;
    if (i > start && equals_nocase(list.substr(start, i - start), token)) return true;
  }
  return false;
}

void add_directive(RobotsDirectives& d, std::string_view word) {
  // Unknown words and the empty pieces between adjacent separators match nothing and are ignored.
  word = trim(word);
  if (equals_nocase(word, "noindex")) {
    d.noindex = true;
  } else if (equals_nocase(word, "nofollow")) {
    d.nofollow = true;
  } else if (equals_nocase(word, "none")) {
    d.noindex = d.nofollow = true;
  }
}

// The crawlers whose directives we obey besides the unnamed ones.
bool names_us(std::string_view agent) {
  return equals_nocase(agent, "robots") || equals_nocase(agent, "googlebot") ||
         equals_nocase(agent, kRobotsProductToken);
}

// Directives of X-Robots-Tag that carry a value after a colon, so that
// the colon does not name a crawler.
bool is_valued_directive(std::string_view word) {
  return equals_nocase(word, "unavailable_after") || equals_nocase(word, "max-snippet") ||
         equals_nocase(word, "max-image-preview") || equals_nocase(word, "max-video-preview");
}

}  // namespace

HeadFacts scan_head(std::string_view html) {
  HeadFacts facts;
  const std::string_view t = html.substr(0, std::min(html.size(), kHeadScanMax));
  bool have_base = false, have_canonical = false, have_charset = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t lt = t.find('<', pos);
    // A "<" as the very last byte has nothing behind it to read.
    if (lt == std::string_view::npos || lt + 1 >= t.size()) break;
    std::size_t p = lt + 1;
    if (t.substr(p).starts_with("!--")) {
      // An unclosed comment hides everything after it, so the scan ends there.
      const std::size_t close = t.find("-->", p + 3);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    if (t[p] == '/') {
      std::size_t e = p + 1;
      while (e < t.size() && is_alpha(t[e])) ++e;
      // Other end tags are passed by their name only; scanning resumes behind it and finds the
      // next "<".
      if (equals_nocase(t.substr(p + 1, e - p - 1), "head")) break;
      pos = e;
      continue;
    }
    if (t[p] == '!' || t[p] == '?') {  // doctype, bogus comment
      const std::size_t close = t.find('>', p);
      if (close == std::string_view::npos) break;
      pos = close + 1;
      continue;
    }
    // A "<" followed by no letter is text ("a < b"); the search resumes behind it.
    if (!is_alpha(t[p])) {
      pos = p;
      continue;
    }
    // The name is read before the tag so that <body> stops the scan and attributes are kept only
    // for the three wanted tags.
    std::size_t name_end = p;
    while (name_end < t.size() && !is_space(t[name_end]) && t[name_end] != '/' && t[name_end] != '>') ++name_end;
    const std::string name = lower_ascii(t.substr(p, name_end - p));
    if (name == "body") break;
    const bool wanted = name == "meta" || name == "link" || name == "base";
    const Tag tag = read_tag(t, p, wanted);
    // A tag that runs past the scanned text ends the scan, as nothing behind it can be placed.
    if (tag.end == std::string_view::npos) break;
    pos = tag.end;

    if (name == "noscript") continue;  // its tags are read like the head's
    if (name == "script" || name == "style" || name == "title" || name == "textarea") {
      // Raw text up to the matching end tag; a title's is the page's title.
      const std::string closing = "</" + name;
      std::size_t close = find_nocase(t, closing, pos);
      if (name == "title" && !facts.has_title) {
        facts.has_title = true;
        // An unclosed title takes the rest of the scanned text, cut to kTitleRawMax bytes.
        const std::size_t stop = close == std::string_view::npos ? t.size() : close;
        facts.title_raw = std::string(cut(t.substr(pos, stop - pos), kTitleRawMax));
      }
      if (close == std::string_view::npos) break;
      // pos lands on the end tag itself, which the end-tag branch then passes over.
      pos = close;
      continue;
    }
    if (name == "base") {
      if (const auto* href = tag.find("href"); href && !have_base) {
        facts.base_href = clean_href(*href);
        have_base = true;
      }
    } else if (name == "link") {
      const auto* rel = tag.find("rel");
      const auto* href = tag.find("href");
      if (rel && href && !have_canonical && has_token(*rel, "canonical")) {
        facts.canonical = clean_href(*href);
        have_canonical = true;
      }
    } else if (name == "meta") {
      const auto* charset = tag.find("charset");
      const auto* equiv = tag.find("http-equiv");
      const auto* content = tag.find("content");
      const auto* meta_name = tag.find("name");
      // In one tag a charset attribute wins over http-equiv; a Content-Type with no charset
      // parameter leaves have_charset false, so a later meta can still set it.
      if (!have_charset && charset) {
        facts.charset = std::string(trim(*charset));
        have_charset = true;
      } else if (!have_charset && equiv && content && equals_nocase(trim(*equiv), "content-type")) {
        facts.charset = charset_from_content_type(*content);
        have_charset = !facts.charset.empty();
      }
      // Only the names that names_us accepts count, and their directives are ORed into what
      // earlier meta tags gave.
      if (meta_name && content && names_us(trim(*meta_name))) {
        const RobotsDirectives d = parse_robots_directives(*content);
        facts.robots.noindex |= d.noindex;
        facts.robots.nofollow |= d.nofollow;
      }
    }
  }
  return facts;
}

RobotsDirectives parse_robots_directives(std::string_view list) {
  RobotsDirectives d;
  std::size_t i = 0;
  // Pieces split at commas and white space: "noindex, nofollow" gives "noindex", "" and
  // "nofollow". The "<=" also reads an empty list, or the empty piece after a trailing separator,
  // which matches nothing.
  while (i <= list.size()) {
    std::size_t end = list.find_first_of(", \t\r\n", i);
    if (end == std::string_view::npos) end = list.size();
    add_directive(d, list.substr(i, end - i));
    i = end + 1;
  }
  return d;
}

RobotsDirectives parse_x_robots_tag(std::string_view header) {
  RobotsDirectives d;
  bool for_us = true;  // directives before any crawler's name are for all
  std::size_t i = 0;
  while (i <= header.size()) {
    std::size_t end = header.find(',', i);
    if (end == std::string_view::npos) end = header.size();
    std::string_view piece = trim(header.substr(i, end - i));
    i = end + 1;
    // For "googlebot: noindex, max-snippet: 20, otherbot: nofollow, none" the first piece applies,
    // max-snippet is skipped without changing for_us, and otherbot turns it off for both nofollow
    // and the unnamed none behind it, so only noindex results.
    if (const std::size_t colon = piece.find(':'); colon != std::string_view::npos) {
      const std::string_view left = trim(piece.substr(0, colon));
      if (is_valued_directive(left)) continue;
      for_us = names_us(left);
      piece = trim(piece.substr(colon + 1));
    }
    if (!for_us) continue;
    const RobotsDirectives one = parse_robots_directives(piece);
    d.noindex |= one.noindex;
    d.nofollow |= one.nofollow;
  }
  return d;
}

std::string canonical_from_link_header(std::string_view header) {
  std::size_t i = 0;
  while (i < header.size()) {
    const std::size_t lt = header.find('<', i);
    if (lt == std::string_view::npos) break;
    // The target is the text between the first "<" and the next ">"; an entry without ">" ends the
    // search.
    const std::size_t gt = header.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    const std::string_view target = header.substr(lt + 1, gt - lt - 1);
    // The parameters run to the next comma outside quotes.
    std::size_t j = gt + 1;
    bool quoted = false;
    // A comma inside quotes belongs to a parameter, so `rel="canonical, x"` does not split the
    // entry.
    while (j < header.size() && (quoted || header[j] != ',')) {
      if (header[j] == '"') quoted = !quoted;
      ++j;
    }
    const std::string_view params = header.substr(gt + 1, j - gt - 1);
    std::size_t k = 0;
    while (k < params.size()) {
      std::size_t semi = params.find(';', k);
      if (semi == std::string_view::npos) semi = params.size();
      const std::string_view param = trim(params.substr(k, semi - k));
      k = semi + 1;
      const std::size_t eq = param.find('=');
      if (eq == std::string_view::npos || !equals_nocase(trim(param.substr(0, eq)), "rel")) continue;
      std::string_view value = trim(param.substr(eq + 1));
      // Surrounding quotes are removed before the token test, so `rel="alternate canonical"`
      // matches; the first matching entry is returned.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (has_token(value, "canonical")) return clean_href(target);
    }
    // j is at the comma after this entry or at the end, so the next entry is read from behind it.
    i = j + 1;
  }
  return {};
}

std::string charset_from_content_type(std::string_view content_type) {
  std::size_t at = 0;
  // at moves behind each "charset" found, so in "x-charset-info; charset=utf-8" the first hit,
  // followed by "-" and not "=", is skipped and the second gives "utf-8".
  while ((at = find_nocase(content_type, "charset", at)) != std::string_view::npos) {
    std::size_t i = at + 7;
    at = i;
    while (i < content_type.size() && is_space(content_type[i])) ++i;
    if (i >= content_type.size() || content_type[i] != '=') continue;
    ++i;
    while (i < content_type.size() && is_space(content_type[i])) ++i;
    if (i < content_type.size() && (content_type[i] == '"' || content_type[i] == '\'')) {
      const std::size_t close = content_type.find(content_type[i], i + 1);
      // An unclosed quote makes the rest of the text the value.
      if (close == std::string_view::npos) return std::string(content_type.substr(i + 1));
      return std::string(content_type.substr(i + 1, close - i - 1));
    }
    const std::size_t start = i;
    while (i < content_type.size() && !is_space(content_type[i]) && content_type[i] != ';' &&
           content_type[i] != ',') {
      ++i;
    }
    // An unquoted value ends at white space, ";" or ",": "text/html; charset=utf-8; x" gives
    // "utf-8".
    return std::string(content_type.substr(start, i - start));
  }
  return {};
}

std::string make_title(std::string_view raw, std::string_view charset) {
  const std::string decoded = decode_references(to_utf8(raw, charset), ReferenceContext::Text);
  std::string out;
  // At most kTitleMaxChars characters of up to four UTF-8 bytes each are kept.
  out.reserve(std::min(decoded.size(), kTitleMaxChars * 4));
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(decoded[i]);
    if (is_space(static_cast<char>(c))) {
      // A space is only noted here and written before the next kept character, so a run folds to
      // one space and white space at either end is dropped.
      pending_space = !out.empty();
      continue;
    }
    // Other control characters are dropped without ending a pending space: "a \x01 b" gives "a b".
    if (c < 0x20 || c == 0x7F) continue;
    // Only lead bytes count as characters; continuation bytes always follow their lead, so the cut
    // never splits a character.
    const bool starts_char = (c & 0xC0) != 0x80;
    if (starts_char) {
      // With 254 characters kept and a space pending, 254 + 1 reaches 255 and the title stops
      // without the space; with no space one more character fits.
      if (chars + (pending_space ? 1 : 0) >= kTitleMaxChars) break;
      if (pending_space) {
        out.push_back(' ');
        ++chars;
        pending_space = false;
      }
      ++chars;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace cartolane
