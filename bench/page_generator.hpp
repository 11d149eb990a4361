// The benchmarks' page generator: a site of numbered pages (/p/N.html),
// each made from its number, linking its neighbours and either its
// children (a tree) or pages scattered over the whole site.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartolane::bench {

struct SiteShape {
  long pages = 0;
  int links = 0;             // links per page besides the neighbours
  bool tree = false;         // links to the children 10N+1..10N+10 (else scattered)
  long body_bytes = 0;       // padding up to this size
};

// The links of page n: its neighbours and either its children or pages
// scattered over the whole site.
inline std::vector<long> links_of(const SiteShape& s, long n) {
  std::vector<long> out;
  if (n + 1 < s.pages) out.push_back(n + 1);
  if (n > 0) out.push_back(n - 1);
  for (int k = 1; k <= s.links; ++k) {
    const long to = s.tree ? n * s.links + k
                           : static_cast<long>((static_cast<std::uint64_t>(n) * 2654435761u + static_cast<std::uint64_t>(k) * 40503u) %
                                               static_cast<std::uint64_t>(s.pages));
    if (to >= 0 && to < s.pages) out.push_back(to);
  }
  return out;
}

// version: a page's text as it changes (1 is the first); the links stay.
inline std::string page_text(const SiteShape& s, long n, int version = 1) {
  std::string body = "<html><head><title>P" + std::to_string(n) + "</title></head><body>\n";
  if (version > 1) body += "<p>Edition " + std::to_string(version) + "</p>\n";
  for (long to : links_of(s, n)) {
    body += "<a href=\"/p/" + std::to_string(to) + ".html\">Page " + std::to_string(to) + "</a>\n";
  }
  if (static_cast<long>(body.size()) < s.body_bytes) {
    body += "<p>";
    body.append(static_cast<std::size_t>(s.body_bytes) - body.size(), 'x');
  }
  return body + "</body></html>\n";
}

}  // namespace cartolane::bench
