#include "page/url.hpp"

#include <algorithm>
#include <climits>

#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kHttpSchemeCaps = "HTTP://";
// A colon this far into the authority or further never starts a port.
constexpr std::size_t kPortColonReach = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
  if (s.starts_with("//")) {
    const std::size_t end = s.find_first_of("/?#", 2);
    r.has_authority = true;
    r.authority = s.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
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

// Removes the last segment of out and the "/" in front of it.
void pop_segment(std::string& out) {
  const std::size_t slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986 5.2.4: remove dot segments.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    if (in.starts_with("../")) {  // A
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {  // B
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {  // C
      in.remove_prefix(3);
      pop_segment(out);
    } else if (in == "/..") {
      in = "/";
      pop_segment(out);
    } else if (in == "." || in == "..") {  // D
      in = {};
    } else {  // E: the first segment, with its leading "/", moves to out
      const std::size_t end = in.find('/', 1);
      const std::size_t n = end == std::string_view::npos ? in.size() : end;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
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

int parse_url(std::string_view url, std::string* host, int* port, std::string* path) {
  if (port != nullptr) *port = kDefaultPort;
  const std::string_view text = cut(url, kUrlMax);
  std::size_t mark = text.find(kHttpScheme);
  if (mark == std::string_view::npos) mark = text.find(kHttpSchemeCaps);
  if (mark == std::string_view::npos) return 0;
  const std::size_t auth = mark + kHttpScheme.size();
  if (auth >= text.size()) return 0;

  const std::size_t colon = text.find(':', auth);
  const std::size_t slash = text.find('/', auth);
  const bool port_follows = colon != std::string_view::npos && colon - auth < kPortColonReach &&
                            colon + 1 < text.size() && is_digit(text[colon + 1]);
  if (port_follows && (slash == std::string_view::npos || colon < slash)) {
    // With no path at all ("http://h:8080") the path is "/".
    if (host != nullptr) *host = cut(text.substr(auth, colon - auth), kHostMax);
    if (port != nullptr) {
      const std::size_t digits_end = slash == std::string_view::npos ? text.size() : slash;
      const long number = read_leading_number(text.substr(colon + 1, digits_end - colon - 1));
      *port = static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
    }
    if (path != nullptr) *path = slash == std::string_view::npos ? "/" : text.substr(slash);
    return 1;
  }
  if (slash != std::string_view::npos) {
    if (host != nullptr) *host = cut(text.substr(auth, slash - auth), kHostMax);
    if (path != nullptr) *path = text.substr(slash);
    return 1;
  }
  if (host != nullptr) *host = cut(text.substr(auth), kHostMax);
  if (path != nullptr) *path = "/";
  return 1;
}

int resolve_link(std::string_view page, std::string_view href, std::string& out, std::size_t size) {
  if (size == 0) return 0;
  Reference r = split_reference(trim_controls(href));
  if (!r.scheme.empty()) {
    if (!equals_nocase(r.scheme, "http")) return 0;
    // RFC 3986 5.2.2 allows the non-strict reading that browsers use:
    // "http:x" without an authority is relative to an http base.
    if (!r.has_authority) r.scheme = {};
  }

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
    if (!starts_with_nocase(page, kHttpScheme)) return 0;
    const Reference base = split_reference(page);
    if (!base.has_authority) return 0;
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
  // RFC 7230 2.7.1: an http URI with an empty host is invalid.
  if (authority.empty()) return 0;

  std::string result;
  result.reserve(kHttpScheme.size() + authority.size() + path.size() + query.size() + 2);
  result.append(kHttpScheme).append(authority);
  // RFC 3986 6.2.3: for http an empty path is "/".
  result.append(path.empty() ? std::string_view("/") : std::string_view(path));
  if (has_query) result.append("?").append(query);
  if (result.size() > size - 1) result.resize(size - 1);
  out = std::move(result);
  return 1;
}

}  // namespace cartolane
