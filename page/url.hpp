// Splitting http addresses and resolving links against their page.
// No shared state: safe from every worker thread at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cartolane {

inline constexpr std::size_t kHostMax = 255;        // host text kept by parse_url
inline constexpr std::size_t kUrlMax = 1022;        // an address: path and query kept whole up to this
inline constexpr std::size_t kResolveSize = kUrlMax + 1;  // the callers' output capacity
// The only scheme the crawl fetches, as every address is written.
inline constexpr std::string_view kHttpScheme = "http://";
inline constexpr int kDefaultPort = 80;

// Splits an http address into host (at most 255 bytes), port (80 when none)
// and path ("/" when none; query included, whole up to the address limit).
// Returns 1 for an http address, 0 when there is none; on 0 host and path
// are not written, port (if given) is already 80. Null outputs are skipped.
int parse_url(std::string_view url, std::string* host, int* port, std::string* path);

// Makes an absolute http address from href and the page it stands on, as
// RFC 3986 section 5.2 resolves a reference (non-strict: "http:x" is
// relative). Returns 1 with out set, or 0 (out untouched) for an href of
// another scheme, a relative href with an empty page or a page that is not
// an http address, an empty host, or a size of 0. C0 controls and spaces at
// both ends of href are ignored. The fragment is dropped, dot segments are
// removed (absolute hrefs too), the scheme is written "http://", an empty
// path is written "/", the page's authority (port included) is kept for
// every relative href, and the result is cut to size - 1 bytes.
int resolve_link(std::string_view page, std::string_view href, std::string& out,
                 std::size_t size = kResolveSize);

}  // namespace cartolane
