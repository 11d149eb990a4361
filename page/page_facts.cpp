/*
 * Gathers what a fetched page says about itself into one PageFacts: a charset chosen from body,
 * Content-Type and setting; robots directives from meta tags and X-Robots-Tag; a canonical href
 * from the Link header, else the head; the base href; and the decoded title.
 */
#include "page/page_facts.hpp"

#include "support/charset.hpp"

namespace cartolane {

PageFacts read_page_facts(std::string_view body, std::string_view content_type, std::string_view x_robots_tag,
                          std::string_view link, std::string_view setting) {
  PageFacts facts;
  const HeadFacts head = scan_head(body);
  facts.charset = choose_page_charset(body, charset_from_content_type(content_type), head.charset, setting);
  facts.robots = head.robots;
  const RobotsDirectives header = parse_x_robots_tag(x_robots_tag);
  // OR-ing means either source can set noindex or nofollow, and the header can never clear what a
  // meta tag set.
  facts.robots.noindex |= header.noindex;
  facts.robots.nofollow |= header.nofollow;
  // The header is the server's word and also reaches pages without a head.
  facts.canonical = canonical_from_link_header(link);
  if (facts.canonical.empty()) facts.canonical = head.canonical;
  facts.base_href = head.base_href;
  facts.has_title = head.has_title;
  // The title bytes are decoded in the charset chosen above, so that choice must come first.
  if (head.has_title) facts.title = make_title(head.title_raw, facts.charset);
  return facts;
}

}  // namespace cartolane
