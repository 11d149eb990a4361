// Walking the anchors of a page: a plain text scan, not an HTML parse.
// No shared state: worker threads call it on their own pages at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "page/url.hpp"

namespace cartolane {

inline constexpr std::size_t kAnchorSpanMax = 10239;  // scratch span of one anchor
inline constexpr std::size_t kAnchorTextSize = kUrlMax + 1;  // the worker's text and href capacity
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
std::size_t next_link(std::string_view html, std::size_t from, std::string& text,
                      std::string& href, std::size_t text_size = kAnchorTextSize,
                      std::size_t href_size = kAnchorTextSize);

// An attribute value read as next_link reads an href: character references
// decoded (code points beyond ASCII as UTF-8 percent-escapes), white space
// cleaned, cut to max bytes. For the other address attributes of a page
// (<base href>, <link href>).
std::string clean_href(std::string_view value, std::size_t max = kAnchorTextSize - 1);

}  // namespace cartolane
