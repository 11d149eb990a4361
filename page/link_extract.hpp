// Walking the anchors of a page: a plain text scan, not an HTML parse.
// No shared state: worker threads call it on their own pages at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "page/url.hpp"

namespace cartolane {

inline constexpr std::size_t kAnchorSpanMax = 10239;  // scratch span of one anchor
inline constexpr std::size_t kAnchorTextSize = 1023;  // the worker's anchor text capacity
inline constexpr std::size_t kHrefSize = kUrlMax + 1;  // an href's capacity unless the caller names one
// Room for any href an anchor span holds once references and spaces are
// written out (each byte becomes at most three): an href read whole.
inline constexpr std::size_t kHrefWhole = 3 * kAnchorSpanMax + 1;
inline constexpr std::size_t kNoMoreLinks = std::string_view::npos;

// Finds the next "<a" (any case) at or after from and gives its anchor text
// (raw, cut to text_size - 1 bytes) and its href (character references
// decoded, cut to href_size - 1; empty when none can be read). Returns the
// position right behind the "<a" to resume from, or kNoMoreLinks.
//
// The href is the first attribute named href (behind any ASCII white space)
// in the anchor span: the bytes from behind the "<a" to the "<" that ends
// the anchor text, at most kAnchorSpanMax of them. A quoted value runs to
// its matching quote, an unquoted one to white space or ">". As browsers
// do, white space at both ends is dropped, tabs and line breaks inside are
// removed, a space becomes %20 and a form feed %0C; so an href never holds
// white space. NUL bytes of the page never reach text or href.
//
// One call is linear in the page. A walk over a whole page uses LinkScanner,
// which gives the same results and keeps the walk linear.
std::size_t next_link(std::string_view html, std::size_t from, std::string& text,
                      std::string& href, std::size_t text_size = kAnchorTextSize,
                      std::size_t href_size = kHrefSize);

// next_link over one page, remembering where its searches ended, so that a
// walk costs time linear in the page whatever it holds (a megabyte of "<a>"
// or of nested tags), not in the page times the number of anchors. Calls
// may come in any order; each gives what next_link gives. The page must
// stay unchanged and alive while the scanner is used. Not thread-safe: one
// scanner per walk.
class LinkScanner {
 public:
  explicit LinkScanner(std::string_view html);
  std::size_t next(std::size_t from, std::string& text, std::string& href,
                   std::size_t text_size = kAnchorTextSize, std::size_t href_size = kHrefSize);
  // Whether the anchor next() gave last has an href value that runs past
  // the anchor span: too long to be read, so its href came back empty.
  bool href_too_long() const { return m_href_too_long; }

 private:
  void find_text_start(std::size_t resume);
  std::size_t find_href_name(std::size_t from);
  void read_value(std::size_t name);

  std::string_view m_html;
  // The last search for anchor text: from m_chain_from through the chain
  // of ">" that ends at m_chain_last_gt, giving the text [start, end).
  bool m_chain_valid = false;
  std::size_t m_chain_from = 0;
  std::size_t m_chain_last_gt = 0;
  std::size_t m_text_start = kNoMoreLinks;
  std::size_t m_text_end = kNoMoreLinks;
  // The anchor text last copied out, for that start and cut.
  std::size_t m_text_for = kNoMoreLinks;
  std::size_t m_text_max = 0;
  std::string m_text;
  // The last search for an href name: from m_name_from, found at m_name_at
  // (the page's size when there is none).
  bool m_name_valid = false;
  std::size_t m_name_from = 0;
  std::size_t m_name_at = 0;
  // The value behind the name at m_value_name, and what ends it.
  std::size_t m_value_name = kNoMoreLinks;
  std::size_t m_value_end_mark = kNoMoreLinks;
  std::string_view m_value;
  bool m_href_valid = false;
  bool m_href_too_long = false;
  std::size_t m_href_max = 0;
  std::string m_href;
};

// An attribute value read as next_link reads an href: character references
// decoded (code points beyond ASCII as UTF-8 percent-escapes), white space
// cleaned, cut to max bytes. For the other address attributes of a page
// (<base href>, <link href>).
std::string clean_href(std::string_view value, std::size_t max = kHrefWhole - 1);

}  // namespace cartolane
