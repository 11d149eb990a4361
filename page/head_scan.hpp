// What a page says about itself, read from its head: a linear-time text
// scan, not an HTML parse, beside the link scanner. No shared state: worker
// threads call these on their own pages at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cartolane {

// The head ends at </head> or <body>; a page that never says so is read
// this far. Heads with inlined scripts and styles run to a few hundred KB;
// what lies beyond is body text whose <meta>s browsers ignore as well.
inline constexpr std::size_t kHeadScanMax = 512 * 1024;
// A title is cut at this many characters (code points of its UTF-8 form).
inline constexpr std::size_t kTitleMaxChars = 255;
// Raw title bytes kept by the scan: room for 255 characters written as
// long character references and folded white space; the rest is cut anyway.
inline constexpr std::size_t kTitleRawMax = 64 * 1024;

// Robots directives of a page (meta tags and X-Robots-Tag add up).
struct RobotsDirectives {
  bool noindex = false;
  bool nofollow = false;
};

struct HeadFacts {
  std::string base_href;   // the first <base href>, read as an href ("" when none)
  std::string canonical;   // the first <link rel=canonical href>, read as an href
  std::string charset;     // the label of <meta charset> or http-equiv Content-Type
  RobotsDirectives robots;  // <meta name=robots|googlebot|cartolane>
  bool has_title = false;
  std::string title_raw;   // the first <title>'s text as the page has it, at most kTitleRawMax bytes
};

// Scans the head of html: up to </head>, <body> or kHeadScanMax bytes.
// Tags are read as HTML reads them: names and attribute names in any case,
// attributes in any order, values quoted or not; comments, <script> and
// <style> contents are passed over. Linear in the bytes scanned.
HeadFacts scan_head(std::string_view html);

// Robots directives from a list such as a meta content or an X-Robots-Tag
// value: comma-separated, any case; "none" is noindex and nofollow. In a
// header a directive may name its crawler ("googlebot: noindex"): one named
// for another crawler is passed over (the name applies until the next one;
// repeated headers arrive joined with ", ").
RobotsDirectives parse_robots_directives(std::string_view list);
RobotsDirectives parse_x_robots_tag(std::string_view header);

// The target of a Link header's rel="canonical" entry, read as an href
// ("" when none): `<https://h/a>; rel="canonical"`, several entries
// separated by commas.
std::string canonical_from_link_header(std::string_view header);

// The charset parameter of a Content-Type value ("" when none).
std::string charset_from_content_type(std::string_view content_type);

// A title or anchor text as a record keeps it: converted from charset to
// UTF-8 (invalid bytes become U+FFFD), character references decoded, runs
// of ASCII white space folded to one space and dropped at both ends, other
// control characters dropped, cut at kTitleMaxChars characters. Always
// valid UTF-8.
std::string make_title(std::string_view raw, std::string_view charset);

}  // namespace cartolane
