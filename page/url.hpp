// Splitting http and https addresses and resolving links against their
// page. No shared state: safe from every worker thread at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cartolane {

inline constexpr std::size_t kHostMax = 255;        // host text kept by parse_url
// The longest address a sitemap may list; the crawl keeps none longer.
inline constexpr std::size_t kUrlMax = 2048;
inline constexpr std::size_t kResolveSize = kUrlMax + 1;  // the callers' output capacity
// A size that cuts nothing: for callers that judge the length themselves.
inline constexpr std::size_t kUncut = std::string_view::npos;
// Says in the log that address is not listed for its length (shown cut).
void log_too_long(std::string_view address);

// The schemes the crawl fetches, as every address is written.
inline constexpr std::string_view kHttpScheme = "http://";
inline constexpr std::string_view kHttpsScheme = "https://";
inline constexpr int kDefaultPort = 80;         // http
inline constexpr int kDefaultTlsPort = 443;     // https
inline constexpr int kMaxPort = 65535;          // a TCP port is 16 bits; 0 names no server

// The pieces of an absolute http or https address.
struct UrlParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 literal without its brackets
  int port = kDefaultPort;  // the scheme's default when the address names none
  std::string path;    // path and query, "/" when empty; the fragment is not kept
};

// Splits an absolute http or https address (scheme in any letter case, at
// the start of url). nullopt for another scheme, an empty host, user
// information ("user:pass@"), a port that is not all digits or lies outside
// 1..65535, or a bracketed host that is no IPv6 literal.
std::optional<UrlParts> split_url(std::string_view url);

// The authority as it goes into an address and a Host header: the host,
// bracketed when it is an IPv6 literal, and ":port" unless the port is the
// scheme's default.
std::string authority_text(const UrlParts& parts);
// The origin of an address, "scheme://authority"; one connection serves one.
std::string origin_text(const UrlParts& parts);

// Splits an http or https address into host (at most 255 bytes; an IPv6
// literal without its brackets), port (the scheme's default when none) and
// path ("/" when none; query included, whole up to the address limit).
// Text before the scheme marker is ignored; a lower-case marker is looked
// for first. Returns 1 for an address, 0 when there is none or its
// authority is refused as split_url refuses it; on 0 host and path are not
// written, port (if given) is already 80. Null outputs are skipped.
int parse_url(std::string_view url, std::string* host, int* port, std::string* path);

// Makes an absolute http or https address from href and the page it stands
// on, as RFC 3986 section 5.2 resolves a reference, read as browsers read
// http and https (URL Standard): "\" is "/", any run of slashes before a
// host is "//", "http:x" is relative on a page of that scheme and names
// the host x otherwise, "%2e" segments are dot segments, empty user
// information is none, and the href's own host is written as
// host_to_ascii writes it. Returns 1 with out set, or 0 (out untouched)
// for an href of another scheme, a relative href with an empty page or a
// page that is not an http or https address, an authority that split_url
// refuses (empty host, user information, a bad port) or a host that
// host_to_ascii refuses, or a size of 0. C0 controls and spaces at both
// ends of href are ignored. The fragment is dropped, dot segments are
// removed (absolute hrefs too), the scheme is written in lower case, the
// scheme's default port is not written, an empty path is written "/", the
// page's authority (port included) is kept for every relative href, and
// the result is cut to size - 1 bytes.
int resolve_link(std::string_view page, std::string_view href, std::string& out,
                 std::size_t size = kResolveSize);

}  // namespace cartolane
