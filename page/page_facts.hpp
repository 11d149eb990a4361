// Everything a fetched page tells about itself, from its head and its
// answer's headers, in one pure function for the page worker.
#pragma once

#include <string>
#include <string_view>

#include "page/head_scan.hpp"

namespace cartolane {

struct PageFacts {
  std::string charset;     // the page's own (iconv name): hrefs and anchor texts read in it
  RobotsDirectives robots; // meta tags and X-Robots-Tag together
  std::string canonical;   // an href: the Link header's, else the head's <link>; "" when none
  std::string base_href;   // an href; "" when none
  bool has_title = false;
  std::string title;       // UTF-8, decoded, folded, at most kTitleMaxChars characters
};

// content_type, x_robots_tag and link are the answer's header values
// ("" when absent); setting is the charset setting (used when the page
// names none).
PageFacts read_page_facts(std::string_view body, std::string_view content_type, std::string_view x_robots_tag,
                          std::string_view link, std::string_view setting);

}  // namespace cartolane
