#include "page/url.hpp"

#include <algorithm>
#include <climits>
#include <tuple>
#include <utility>

#include "core/channels.hpp"
#include "page/uri.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kMarker = kHttpScheme;
constexpr std::string_view kMarkerCaps = "HTTP://";
constexpr std::string_view kTlsMarker = kHttpsScheme;
constexpr std::string_view kTlsMarkerCaps = "HTTPS://";
// "[" + the longest IPv6 text form with an IPv4 tail + "]"; more is no literal.
constexpr std::size_t kIpv6LiteralMax = 45;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int default_port(std::string_view scheme) {
  return equals_nocase(scheme, "https") ? kDefaultTlsPort : kDefaultPort;
}

bool is_web_scheme(std::string_view scheme) {
  return equals_nocase(scheme, "http") || equals_nocase(scheme, "https");
}


// An authority split into host and port; the host keeps its letter case
// and, for an IPv6 literal, loses its brackets.
struct Authority {
  std::string_view host;
  bool bracketed = false;
  int port = 0;
};

// RFC 3986 3.2: authority = [ userinfo "@" ] host [ ":" port ]. User
// information is refused (it would put a password into the sitemap and the
// log), as are a port that is not all digits, 0, or above 65535. An empty
// port ("h:") means the default, as 3.2.3 allows.
std::optional<Authority> split_authority(std::string_view text, int fallback_port) {
  if (text.empty() || text.find('@') != std::string_view::npos) return std::nullopt;
  Authority a;
  std::string_view rest;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close > kIpv6LiteralMax + 1) return std::nullopt;
    a.host = text.substr(1, close - 1);
    a.bracketed = true;
    // RFC 4291 2.2 text forms; zone identifiers and IPvFuture are not fetched.
    if (a.host.find(':') == std::string_view::npos ||
        !std::all_of(a.host.begin(), a.host.end(),
                     [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; })) {
      return std::nullopt;
    }
    rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else {
    const std::size_t colon = text.find(':');
    a.host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    if (a.host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  }
  if (a.host.empty()) return std::nullopt;
  if (std::any_of(a.host.begin(), a.host.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  a.port = fallback_port;
  if (!rest.empty()) {
    const std::string_view digits = rest.substr(1);
    if (!digits.empty()) {
      long port = 0;
      for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
        if (port > kMaxPort) return std::nullopt;
      }
      if (port == 0) return std::nullopt;
      a.port = static_cast<int>(port);
    }
  }
  return a;
}

// The authority as written back into an address: the host as it was
// written, and the port unless it is the scheme's default.
std::string authority_of(const Authority& a, int scheme_default) {
  std::string out;
  out.reserve(a.host.size() + 8);
  if (a.bracketed) out += '[';
  out += a.host;
  if (a.bracketed) out += ']';
  if (a.port != scheme_default) out += ":" + std::to_string(a.port);
  return out;
}

// The pieces of a URI reference (RFC 3986 appendix B); the fragment is
// not kept, since no result of ours carries one.
struct Reference {
  std::string_view scheme;  // empty: none
  bool has_authority = false;
  std::string_view authority;
  std::string_view path;
  bool has_query = false;
  std::string_view query;
};

// RFC 3986 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
// Text before a colon that is not a scheme makes a relative path.
bool is_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

Reference split_reference(std::string_view s) {
  Reference r;
  const std::size_t first = s.find_first_of(":/?#");
  if (first != std::string_view::npos && s[first] == ':' && is_scheme(s.substr(0, first))) {
    r.scheme = s.substr(0, first);
    s.remove_prefix(first + 1);
  }
  // http and https pass over any slashes beyond the two of an authority
  // ("///h/x" names host h), as browsers do.
  if (s.starts_with("//")) {
    s.remove_prefix(s.find_first_not_of('/') == std::string_view::npos ? s.size() : s.find_first_not_of('/'));
    const std::size_t end = s.find_first_of("/?#");
    r.has_authority = true;
    r.authority = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  }
  s = s.substr(0, s.find('#'));
  if (const std::size_t q = s.find('?'); q != std::string_view::npos) {
    r.has_query = true;
    r.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  r.path = s;
  return r;
}

// URL Standard: "." and ".." segments, also written with "%2e" (any case).
bool is_single_dot(std::string_view seg) { return seg == "." || equals_nocase(seg, "%2e"); }
bool is_double_dot(std::string_view seg) {
  return seg == ".." || equals_nocase(seg, ".%2e") || equals_nocase(seg, "%2e.") || equals_nocase(seg, "%2e%2e");
}

// RFC 3986 5.2.4 remove dot segments, segment by segment as the URL
// Standard's path state does, so that "%2e" segments are dots too. A
// dot segment at the end leaves the path ending in "/".
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 1);
  if (in.starts_with('/')) in.remove_prefix(1);
  for (;;) {
    const std::size_t slash = in.find('/');
    const std::string_view seg = in.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(seg)) {
      const std::size_t cut_at = out.rfind('/');
      out.erase(cut_at == std::string::npos ? 0 : cut_at);
      if (last) out.push_back('/');
    } else if (is_single_dot(seg)) {
      if (last) out.push_back('/');
    } else {
      out.push_back('/');
      out.append(seg);
    }
    if (last) break;
    in.remove_prefix(slash + 1);
  }
  return out;
}

// RFC 3986 5.2.3: merge a relative path with the base's.
std::string merge_paths(const Reference& base, std::string_view path) {
  if (base.has_authority && base.path.empty()) return "/" + std::string(path);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

// The URL Standard drops C0 controls and spaces at both ends of an href.
std::string_view trim_controls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  const std::size_t mark = url.find("://");
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, mark);
  if (!is_web_scheme(scheme)) return std::nullopt;
  std::string_view rest = url.substr(mark + 3);
  const std::size_t end = rest.find_first_of("/?#");
  const std::optional<Authority> a =
      split_authority(rest.substr(0, end), default_port(scheme));
  if (!a) return std::nullopt;
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  rest = rest.substr(0, rest.find('#'));

  UrlParts parts;
  parts.scheme = lower_ascii(scheme);
  parts.host = lower_ascii(a->host);
  parts.port = a->port;
  if (rest.empty() || rest.front() != '/') parts.path = "/";
  parts.path += rest;
  return parts;
}

std::string authority_text(const UrlParts& parts) {
  Authority a;
  a.host = parts.host;
  a.bracketed = parts.host.find(':') != std::string::npos;
  a.port = parts.port;
  return authority_of(a, default_port(parts.scheme));
}

std::string origin_text(const UrlParts& parts) {
  return parts.scheme + "://" + authority_text(parts);
}

void log_too_long(std::string_view address) {
  constexpr std::size_t kShown = 160;  // enough to tell the address
  const std::string_view shown = cut(address, kShown);
  log_message("网址超过%zu个字符，未列入网站地图：%.*s%s", kUrlMax, static_cast<int>(shown.size()), shown.data(),
              shown.size() < address.size() ? "..." : "");
}

int parse_url(std::string_view url, std::string* host, int* port, std::string* path) {
  if (port != nullptr) *port = kDefaultPort;
  const std::string_view text = cut(url, kUrlMax);
  // The first lower-case marker of either scheme; capitals only when the
  // text holds no lower-case marker at all.
  auto first_of = [&](std::string_view plain, std::string_view tls) {
    const std::size_t a = text.find(plain);
    const std::size_t b = text.find(tls);
    if (b != std::string_view::npos && (a == std::string_view::npos || b < a)) {
      return std::pair{b, tls.size()};
    }
    return std::pair{a, plain.size()};
  };
  auto [mark, marker_size] = first_of(kMarker, kTlsMarker);
  if (mark == std::string_view::npos) std::tie(mark, marker_size) = first_of(kMarkerCaps, kTlsMarkerCaps);
  if (mark == std::string_view::npos) return 0;
  const std::size_t auth = mark + marker_size;
  if (auth >= text.size()) return 0;

  const std::size_t end = text.find_first_of("/?#", auth);
  const std::string_view authority =
      text.substr(auth, end == std::string_view::npos ? std::string_view::npos : end - auth);
  const std::optional<Authority> a =
      split_authority(authority, marker_size == kTlsMarker.size() ? kDefaultTlsPort : kDefaultPort);
  if (!a) return 0;
  if (host != nullptr) *host = cut(a->host, kHostMax);
  if (port != nullptr) *port = a->port;
  if (path != nullptr) {
    const std::string_view rest = end == std::string_view::npos ? std::string_view{} : text.substr(end);
    if (rest.empty() || rest.front() != '/') {
      *path = "/";
      *path += rest;
    } else {
      *path = rest;
    }
  }
  return 1;
}

int resolve_link(std::string_view page, std::string_view href, std::string& out, std::size_t size) {
  if (size == 0) return 0;
  // URL Standard: tabs and line breaks inside are removed; http and https
  // read "\" as "/" before the query.
  std::string_view text = trim_controls(href);
  std::string cleaned;  // only when there is something to clean
  if (text.find_first_of("\t\n\r\\") != std::string_view::npos) {
    cleaned = text;
    std::erase_if(cleaned, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    for (char& c : cleaned) {
      if (c == '?' || c == '#') break;
      if (c == '\\') c = '/';
    }
    text = cleaned;
  }
  Reference r = split_reference(text);
  const bool page_is_web = starts_with_nocase(page, kMarker) || starts_with_nocase(page, kTlsMarker);
  const Reference base = page_is_web ? split_reference(page) : Reference{};
  if (!r.scheme.empty()) {
    if (!is_web_scheme(r.scheme)) return 0;
    // RFC 3986 5.2.2 allows the non-strict reading that browsers use:
    // "http:x" without an authority is relative to a base of that scheme.
    // Without slashes and on a page of another scheme (or none), what
    // follows the scheme is the host: "https:h/x" is https://h/x.
    if (!r.has_authority) {
      if (page_is_web && equals_nocase(r.scheme, base.scheme)) {
        r.scheme = {};
      } else {
        std::string_view rest = r.path;
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const std::size_t end = rest.find('/');
        r.has_authority = true;
        r.authority = rest.substr(0, end);
        r.path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
      }
    }
  }
  // A network-path href ("//host/x") with no usable page takes http.
  const std::string_view scheme = !r.scheme.empty() ? r.scheme : page_is_web ? base.scheme : std::string_view("http");

  std::string_view authority;
  std::string path;
  std::string_view query;
  bool has_query = false;
  // RFC 3986 5.2.2: transform references.
  if (r.has_authority) {
    authority = r.authority;
    path = remove_dot_segments(r.path);
    has_query = r.has_query;
    query = r.query;
  } else {
    if (!page_is_web || !base.has_authority) return 0;
    authority = base.authority;
    if (r.path.empty()) {
      path = remove_dot_segments(base.path);
      has_query = r.has_query || base.has_query;
      query = r.has_query ? r.query : base.query;
    } else {
      path = remove_dot_segments(r.path.starts_with('/') ? std::string(r.path) : merge_paths(base, r.path));
      has_query = r.has_query;
      query = r.query;
    }
  }
  // Empty user information is none ("http://@h/", "http://:@h/"); any
  // other is refused below.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    if (info.empty() || info == ":") authority.remove_prefix(at + 1);
  }
  // RFC 9110 4.2.1: an http URI with an empty host is invalid.
  const int scheme_port = default_port(scheme);
  const std::optional<Authority> a = split_authority(authority, scheme_port);
  if (!a) return 0;
  std::string authority_out;
  if (r.has_authority) {
    // The href's own host as browsers write it: lower case, IDNA, IPv4
    // number forms and IPv6 literals in their one written form.
    const std::optional<std::string> host =
        host_to_ascii(a->bracketed ? "[" + std::string(a->host) + "]" : std::string(a->host));
    if (!host) return 0;
    authority_out = *host;
    if (a->port != scheme_port) authority_out += ":" + std::to_string(a->port);
  } else {
    authority_out = authority_of(*a, scheme_port);
  }

  std::string result;
  result.reserve(kTlsMarker.size() + authority_out.size() + path.size() + query.size() + 2);
  result.append(lower_ascii(scheme)).append("://").append(authority_out);
  // RFC 3986 6.2.3: for http an empty path is "/".
  result.append(path.empty() ? std::string_view("/") : std::string_view(path));
  if (has_query) result.append("?").append(query);
  if (result.size() > size - 1) result.resize(size - 1);
  out = std::move(result);
  return 1;
}

}  // namespace cartolane
