#include "page/content_hash.hpp"

#include "support/fingerprint.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the tag that opens at `at` ('<'), quoted attribute values read
// whole; the page's end when it is not closed.
std::size_t tag_end(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return html.size();
}

// Whether the tag at `at` opens an element named name (<script, <SCRIPT ...).
bool opens(std::string_view html, std::size_t at, std::string_view name) {
  if (!starts_with_nocase(html.substr(at + 1), name)) return false;
  const std::size_t after = at + 1 + name.size();
  return after >= html.size() || is_blank(html[after]) || html[after] == '>' || html[after] == '/';
}

// Past the element's end tag (</name ...>); the page's end when there is none.
std::size_t past_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    if (starts_with_nocase(html.substr(i + 2), name)) return tag_end(html, i);
  }
  return html.size();
}

// Past the comment, script, style or tag that starts at i; i itself when
// text starts there (a '<' not followed by a tag's first character is text).
std::size_t markup_at(std::string_view html, std::size_t i) {
  if (html[i] != '<' || i + 1 >= html.size()) return i;
  if (html.substr(i, 4) == "<!--") {
    const std::size_t end = html.find("-->", i + 4);
    return end == std::string_view::npos ? html.size() : end + 3;
  }
  for (std::string_view raw : {std::string_view("script"), std::string_view("style")}) {
    if (opens(html, i, raw)) return past_end_tag(html, tag_end(html, i), raw);
  }
  const char next = html[i + 1];
  if (is_letter(next) || next == '/' || next == '!' || next == '?') return tag_end(html, i);
  return i;
}

}  // namespace

std::uint64_t content_hash(std::string_view html) {
  Fingerprint64 f;
  bool space_due = false;  // a run of white space (or markup) waits to be written as one space
  bool any = false;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t markup_end = markup_at(html, i);
    if (markup_end != i) {
      i = markup_end;
      space_due = any;
      continue;
    }
    const char c = html[i++];
    if (is_blank(c)) {
      space_due = any;
    } else {
      if (space_due) f.add(' ');
      f.add(c);
      space_due = false;
      any = true;
    }
  }
  const std::uint64_t h = f.value();
  return h == 0 ? 1 : h;
}

}  // namespace cartolane
